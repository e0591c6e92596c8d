// wait_queue_test.cc: the wait queue on its own: its records against
// bytes written by hand, tickets handed out from the header as it is
// found, and places held by waiters in processes of their own, alive,
// leaving, and killed.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "metering/slot_file.h"
#include "metering/wait_queue.h"
#include "tests/metering/metering_test_util.h"
#include "tests/support/test_support.h"

namespace {

using metering::QueuePlace;
using metering::QueueRecord;

void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_text(std::vector<uint8_t>& b, size_t at, const std::string& text) {
  std::memcpy(b.data() + at, text.data(), text.size());
}

uint32_t get_u32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return v;
}

TEST(QueueRecords, EncodeAndDecodeTheLayoutByteForByte) {
  struct Case {
    QueueRecord record;
    std::vector<uint8_t> bytes;  // by hand: ticket, since, two texts
    std::string user_id_read;    // as a decode gives it back
  };
  std::vector<uint8_t> a(metering::kQueueRecordSize, 0);
  put_u32(a, 0, 1);
  put_text(a, 16, "JSMITH");
  put_text(a, 66, "SALES");
  std::vector<uint8_t> b(metering::kQueueRecordSize, 0);
  put_u32(b, 0, 0xFFFFFFFFu);
  put_u32(b, 8, 0x89ABCDEFu);  // since 0x0000001289ABCDEF
  put_u32(b, 12, 0x12u);
  put_text(b, 16, std::string(49, 'U'));  // the field's last byte is its NUL
  std::vector<uint8_t> c(metering::kQueueRecordSize, 0);
  put_u32(c, 0, 300);
  put_u32(c, 8, 0xFFFFFFFFu);  // since -1: before 1970, still shown
  put_u32(c, 12, 0xFFFFFFFFu);
  const Case cases[] = {
      {{1, 0, "JSMITH", "SALES"}, a, "JSMITH"},
      {{0xFFFFFFFFu, 0x1289ABCDEFLL, std::string(60, 'U'), ""}, b,
       std::string(49, 'U')},
      {{300, -1, "", ""}, c, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.record.ticket);
    uint8_t out[metering::kQueueRecordSize];
    std::memset(out, 0xEE, sizeof out);  // every byte is written
    metering::encode_queue_record(k.record, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + sizeof out), k.bytes);
    // Reserved bytes are not read.
    std::vector<uint8_t> in = k.bytes;
    for (size_t at : {4, 5, 6, 7, 116, 127}) in[at] = 0xEE;
    QueueRecord r = metering::decode_queue_record(in.data());
    EXPECT_EQ(r.ticket, k.record.ticket);
    EXPECT_EQ(r.since, k.record.since);
    EXPECT_EQ(r.user_id, k.user_id_read);
    EXPECT_EQ(r.extra_info, k.record.extra_info);
  }
  EXPECT_EQ(metering::queue_file_path("F:\\LOG\\12.@@1"), "F:\\LOG\\12.@QU");
  EXPECT_EQ(metering::queue_file_path("/srv/log/-3.@@1"), "/srv/log/-3.@QU");
}

class WaitQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mtest::make_slot_file(slots_, metering::kSlotFileSize);
    ASSERT_EQ(metering::slot_console_open(h_, slots_), 0);
    ASSERT_EQ(metering::slot_console_open(other_, slots_), 0);
  }
  void TearDown() override {
    for (Waiter& w : waiters_) {
      plat::kill_process(w.process);
      plat::wait_process(w.process);
    }
    metering::slot_call(h_, metering::kSlotClose, "", 0, nullptr);
    metering::slot_call(other_, metering::kSlotClose, "", 0, nullptr);
  }

  struct Waiter {
    plat::Process process;
    std::string stop;
    uint32_t ticket = 0;
    int place = -1;
  };

  // A waiter in a process of its own, once it holds its place.
  Waiter& start_waiter(const std::string& user) {
    Waiter w;
    std::string ready = dir_.join("ready." + user);
    w.stop = dir_.join("stop." + user);
    w.process = testsupport::spawn_child("queue_waiter",
                                         {slots_, user, ready, w.stop});
    std::string said = mtest::await_file(ready);
    size_t blank = said.find(' ');
    if (blank != std::string::npos) {
      w.ticket = static_cast<uint32_t>(std::stoul(said.substr(0, blank)));
      w.place = std::stoi(said.substr(blank + 1));
    }
    waiters_.push_back(std::move(w));
    return waiters_.back();
  }
  void kill(Waiter& w) {
    plat::kill_process(w.process);
    plat::wait_process(w.process);
  }
  int stop(Waiter& w) {
    mtest::signal_file(w.stop);
    return plat::wait_process(w.process);
  }

  std::vector<uint8_t> queue_bytes() {
    std::vector<uint8_t> b = testsupport::read_bytes(queue_);
    b.resize(metering::kQueueFileSize, 0);
    return b;
  }
  uint32_t ticket_at(int place) {
    return get_u32(queue_bytes(),
                   metering::kQueueHeaderSize + place * metering::kQueueRecordSize);
  }
  bool joined(QueuePlace* me, const std::string& user = "ME") {
    QueueRecord who;
    who.since = 77;
    who.user_id = user;
    return metering::queue_join(h_.file, slots_, who, me);
  }

  testsupport::TempDir dir_;
  std::string slots_ = dir_.join("7.@@1");
  std::string queue_ = metering::queue_file_path(slots_);
  metering::SlotHandle h_;
  // A newcomer's handle: it sees the places h_ holds (a handle never sees
  // its own locks).
  metering::SlotHandle other_;
  std::deque<Waiter> waiters_;  // references stay valid
};

// The ticket comes from the header as the file holds it; the record goes
// to the ticket's place and leaving empties it.
TEST_F(WaitQueueTest, JoinTakesTheHeadersTicketAndLeaveEmptiesTheRecord) {
  struct Case {
    const char* what;
    bool file;           // a queue file is there before the join
    const char* magic;
    uint32_t next;       // the header's next ticket
    uint32_t ticket;     // the one handed out
    uint32_t next_after;
  };
  const Case cases[] = {
      {"no queue file", false, "", 0, 1, 2},
      {"a new header", true, "QUORVAQ1", 0, 1, 2},
      {"ticket 300", true, "QUORVAQ1", 300, 300, 301},
      {"the last ticket wraps to 1", true, "QUORVAQ1", 0xFFFFFFFFu, 0xFFFFFFFFu, 1},
      {"a foreign header starts again", true, "QUORVAQ2", 99, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::remove_file(queue_);
    if (c.file) {
      std::vector<uint8_t> header(metering::kQueueHeaderSize, 0);
      put_text(header, 0, c.magic);
      put_u32(header, 8, c.next);
      testsupport::write_bytes(queue_, header);
    }
    QueuePlace me;
    ASSERT_TRUE(joined(&me, "JOINER"));
    EXPECT_EQ(me.ticket, c.ticket);
    EXPECT_EQ(me.place, static_cast<int>(c.ticket % metering::kQueuePlaces));
    std::vector<uint8_t> bytes = queue_bytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "QUORVAQ1");
    EXPECT_EQ(get_u32(bytes, 8), c.next_after);
    QueueRecord r = metering::decode_queue_record(
        bytes.data() + metering::kQueueHeaderSize +
        me.place * metering::kQueueRecordSize);
    EXPECT_EQ(r.ticket, c.ticket);
    EXPECT_EQ(r.since, 77);
    EXPECT_EQ(r.user_id, "JOINER");
    EXPECT_TRUE(metering::queue_has_waiters(other_.file));
    metering::queue_leave(h_.file, &me);
    EXPECT_EQ(ticket_at(me.place), 0u);
    EXPECT_FALSE(metering::queue_has_waiters(other_.file));
  }
}

// Three waiters in processes of their own, then this one: each counts and
// sees those ahead; a killed one counts until a probe reaches it, which
// empties its record; one that leaves empties its own.
TEST_F(WaitQueueTest, PlacesHeldByOtherProcessesAndTheDeadOnesRecords) {
  Waiter& w1 = start_waiter("W1");
  Waiter& w2 = start_waiter("W2");
  Waiter& w3 = start_waiter("W3");
  EXPECT_LT(w1.ticket, w2.ticket);
  EXPECT_LT(w2.ticket, w3.ticket);
  QueuePlace me;
  ASSERT_TRUE(joined(&me));
  EXPECT_EQ(me.ticket, w3.ticket + 1);

  EXPECT_EQ(metering::queue_ahead(h_.file, me, 3), 3);
  metering::QueueView v = metering::queue_view(h_.file, me);
  EXPECT_EQ(v.ahead, 3);
  EXPECT_EQ(v.front_place, w1.place);
  EXPECT_EQ(v.next_place, w3.place);
  std::vector<QueueRecord> listed = metering::queue_waiters(h_.file, slots_);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0].user_id, "W1");
  EXPECT_EQ(listed[0].extra_info, "room W1");
  EXPECT_EQ(listed[2].user_id, "W3");
  EXPECT_EQ(listed[3].user_id, "ME");

  kill(w2);
  EXPECT_EQ(metering::queue_waiters(h_.file, slots_).size(), 3u)
      << "the console lists the live ones";
  EXPECT_EQ(ticket_at(w2.place), w2.ticket) << "a listing changes nothing";
  EXPECT_EQ(metering::queue_ahead(h_.file, me, 0), 3) << "not probed: counted";
  EXPECT_EQ(metering::queue_ahead(h_.file, me, 1), 3) << "only W3 probed";
  EXPECT_EQ(ticket_at(w2.place), w2.ticket);
  EXPECT_EQ(metering::queue_ahead(h_.file, me, 3), 2);
  EXPECT_EQ(ticket_at(w2.place), 0u) << "the dead one's record emptied";

  kill(w1);  // the front: the view probes from the oldest end too
  v = metering::queue_view(h_.file, me);
  EXPECT_EQ(v.ahead, 1);
  EXPECT_EQ(v.front_place, w3.place);
  EXPECT_EQ(v.next_place, w3.place);
  EXPECT_EQ(ticket_at(w1.place), 0u);

  EXPECT_EQ(stop(w3), 0);
  EXPECT_EQ(ticket_at(w3.place), 0u) << "it emptied its own record";
  v = metering::queue_view(h_.file, me);
  EXPECT_EQ(v.ahead, 0);
  EXPECT_EQ(v.front_place, -1);
  EXPECT_TRUE(metering::queue_has_waiters(other_.file));
  metering::queue_leave(h_.file, &me);
  EXPECT_FALSE(metering::queue_has_waiters(other_.file));
  EXPECT_TRUE(metering::queue_waiters(h_.file, slots_).empty());
  EXPECT_EQ(metering::queue_ahead(h_.file, me, 3), -1) << "no longer joined";
}

// A ticket whose place a waiter kQueuePlaces tickets older still holds is
// passed over: the newcomer takes the next one.
TEST_F(WaitQueueTest, ATicketWhosePlaceIsHeldIsPassedOver) {
  Waiter& old = start_waiter("OLD");
  ASSERT_EQ(old.ticket, 1u);
  std::vector<uint8_t> bytes = testsupport::read_bytes(queue_);
  put_u32(bytes, 8, 1 + metering::kQueuePlaces);  // the same place again
  testsupport::write_bytes(queue_, bytes);
  QueuePlace me;
  ASSERT_TRUE(joined(&me));
  EXPECT_EQ(me.ticket, 2u + metering::kQueuePlaces);
  EXPECT_EQ(me.place, 2);
  EXPECT_EQ(ticket_at(1), 1u) << "the older waiter's record is its own";
  EXPECT_EQ(metering::queue_ahead(h_.file, me, 1), 1);
  metering::queue_leave(h_.file, &me);
  EXPECT_EQ(stop(old), 0);
}

}  // namespace
