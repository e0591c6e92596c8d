// slot_file_test.cc: the slot-file layer, within one process and between
// real processes (holders, killed holders, racing takers).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "metering/slot_file.h"
#include "tests/metering/metering_test_util.h"
#include "tests/support/test_support.h"

using metering::SlotHandle;
using metering::SlotVariant;
using metering::slot_call;

namespace {

constexpr SlotVariant kBoth[] = {SlotVariant::kQuorva,
                                 SlotVariant::kQuorvaDos2};

// Captures the layer's output for the lifetime of the object.
class OutputCapture {
 public:
  OutputCapture() {
    previous_ = metering::set_slot_output(
        [this](const std::string& s) { text_ += s; });
  }
  ~OutputCapture() { metering::set_slot_output(previous_); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  metering::SlotOutput previous_;
};

int16_t open_quiet(SlotHandle& h, const std::string& path) {
  return slot_call(h, metering::kSlotOpen, path, metering::kSlotQuietOpen,
                   nullptr);
}

int16_t acquire(SlotHandle& h, int16_t n, const std::string& uid = "TESTER") {
  metering::SlotUserId id = metering::make_slot_user_id(uid);
  return slot_call(h, metering::kSlotAcquire, "", n, id.data());
}

int16_t count(SlotHandle& h, int16_t n) {
  return slot_call(h, metering::kSlotCountOp, "", n, nullptr);
}

int16_t release(SlotHandle& h) {
  return slot_call(h, metering::kSlotRelease, "", 0, nullptr);
}

int16_t close_slots(SlotHandle& h, int16_t n) {
  return slot_call(h, metering::kSlotClose, "", n, nullptr);
}

// A process holding slots until told to stop (or killed): either through
// the layer ("layer": one acquire, retried) or by locking a range of lock
// bytes directly and marking them in use ("raw"), which puts a holder on
// any slot the test wants.
struct Holder {
  plat::Process process;
  std::string stop;
};

}  // namespace

// args: path variant user-id ready stop [then: release|exit]
TEST_CHILD(slot_holder) {
  SlotHandle h;
  h.variant = mtest::variant_from_name(args[1]);
  if (open_quiet(h, args[0]) != 0) return 10;
  int16_t rc = -1;
  for (int i = 0; i < 12000 && rc != 0; ++i) {
    rc = acquire(h, 1024, args[2]);
    if (rc != 0) plat::sleep_ms(5);
  }
  if (rc != 0) return 11;
  mtest::signal_file(args[3], std::to_string(h.slot_index));
  if (!testsupport::wait_until([&] { return plat::path_exists(args[4]); },
                               120000)) {
    return 12;
  }
  if (args.size() > 5 && args[5] == "exit") return 0;  // no release, no close
  if (release(h) != 1) return 13;
  return close_slots(h, 1024) == 0 ? 0 : 14;
}

// args: path first count user-id ready stop
TEST_CHILD(raw_locker) {
  plat::File f;
  plat::OpenMode mode;
  mode.access = plat::Access::kReadWrite;
  if (plat::open_file(args[0], mode, &f) != 0) return 10;
  int first = std::stoi(args[1]), n = std::stoi(args[2]);
  metering::SlotUserId id = metering::make_slot_user_id(args[3]);
  for (int i = first; i < first + n; ++i) {
    if (plat::lock_range(f, i, 1) != plat::LockResult::kLocked) return 11;
    uint8_t one = 1;
    plat::write_at(f, 1024 + i, &one, 1);
    plat::write_at(f, 2048 + 8 * i, id.data(), id.size());
  }
  mtest::signal_file(args[4], "locked");
  testsupport::wait_until([&] { return plat::path_exists(args[5]); }, 120000);
  return 0;
}

namespace {

class SlotFileTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  std::string slots_ = dir_.join("7.@@1");

  std::string name(const std::string& base) {
    return dir_.join(base + "." + std::to_string(serial_++));
  }

  // Starts a layer holder and waits until it holds; returns its slot.
  int start_holder(Holder* out, SlotVariant v, const std::string& uid,
                   const std::string& then = "release") {
    std::string ready = name("ready");
    out->stop = name("stop");
    out->process = testsupport::spawn_child(
        "slot_holder",
        {slots_, mtest::variant_name(v), uid, ready, out->stop, then});
    std::string text = mtest::await_file(ready);
    return text.empty() ? -1 : std::stoi(text);
  }

  void start_raw(Holder* out, int first, int n, const std::string& uid) {
    std::string ready = name("ready");
    out->stop = name("stop");
    out->process = testsupport::spawn_child(
        "raw_locker", {slots_, std::to_string(first), std::to_string(n), uid,
                       ready, out->stop});
    EXPECT_EQ(mtest::await_file(ready), "locked");
  }

  int stop(Holder& h) {
    mtest::signal_file(h.stop);
    return plat::wait_process(h.process);
  }

  int serial_ = 0;
};

TEST_F(SlotFileTest, OpenPrintsTheIdentificationOfEachBuild) {
  mtest::make_slot_file(slots_, 10240);
  struct Case {
    SlotVariant variant;
    int16_t n;
    const char* expected;
  } cases[] = {
      {SlotVariant::kQuorva, 3,
       "Metering by QUORVA-API v3.00.1\n"
       "Concurrent use metering for network programs\n\n\n"},
      {SlotVariant::kQuorvaDos2, 3,
       "Metering by QUORVA-API v3.00\n"
       "Concurrent use metering for network programs\n\n\n"},
      {SlotVariant::kQuorva, -222, ""},
      {SlotVariant::kQuorvaDos2, -222, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(mtest::variant_name(c.variant)) + " n=" +
                 std::to_string(c.n));
    OutputCapture out;
    SlotHandle h;
    h.variant = c.variant;
    ASSERT_EQ(slot_call(h, metering::kSlotOpen, slots_, c.n, nullptr), 0);
    EXPECT_EQ(out.text(), c.expected);
    EXPECT_EQ(close_slots(h, c.n), 0);
  }
  // The console's open is silent.
  OutputCapture out;
  SlotHandle h;
  ASSERT_EQ(metering::slot_console_open(h, slots_), 0);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(close_slots(h, 3), 0);
}

TEST_F(SlotFileTest, ResultsOutsideTheOpenState) {
  SlotHandle h;
  // Nothing open: every operation but open answers -2.
  EXPECT_EQ(close_slots(h, 3), -2);
  EXPECT_EQ(acquire(h, 3), -2);
  EXPECT_EQ(release(h), -2);
  EXPECT_EQ(count(h, 3), -2);
  EXPECT_EQ(metering::slot_verified_count(h, 3), -2);
  std::string uid;
  EXPECT_FALSE(metering::slot_first_holder(h, 3, &uid));
  // A missing file cannot be opened, and open never creates it.
  EXPECT_EQ(open_quiet(h, slots_), -1);
  EXPECT_FALSE(h.open);
  EXPECT_FALSE(plat::path_exists(slots_));
  // Open twice: -2, the first stays usable.
  mtest::make_slot_file(slots_, 10240);
  ASSERT_EQ(open_quiet(h, slots_), 0);
  EXPECT_EQ(open_quiet(h, slots_), -2);
  EXPECT_EQ(release(h), 0);  // nothing held
  EXPECT_EQ(acquire(h, 3), 0);
  EXPECT_EQ(slot_call(h, 99, "", 3, nullptr), -1);  // unknown operation
  EXPECT_EQ(close_slots(h, 3), 0);
  EXPECT_EQ(close_slots(h, 3), -2);
}

TEST_F(SlotFileTest, FirstAcquireTakesSlotZeroAndAnotherProcessSlotOne) {
  mtest::make_slot_file(slots_, 10240);
  SlotHandle h;
  ASSERT_EQ(open_quiet(h, slots_), 0);
  ASSERT_EQ(acquire(h, 5, "JOHNSMITH-ADMIN"), 0);
  EXPECT_EQ(h.slot_index, 0);
  EXPECT_EQ(mtest::status_byte(slots_, 0), 1);
  EXPECT_EQ(mtest::stored_user_id(slots_, 0), "JOHNSMIT");

  Holder other;
  EXPECT_EQ(start_holder(&other, SlotVariant::kQuorva, "ANN"), 1);
  EXPECT_EQ(mtest::stored_user_id(slots_, 1), "ANN");
  EXPECT_EQ(stop(other), 0);
  EXPECT_EQ(mtest::status_byte(slots_, 1), 0);  // given back

  EXPECT_EQ(release(h), 1);
  EXPECT_EQ(mtest::status_byte(slots_, 0), 0);
  EXPECT_EQ(mtest::stored_user_id(slots_, 0), "JOHNSMIT");  // last holder kept
  EXPECT_EQ(close_slots(h, 5), 0);
}

TEST_F(SlotFileTest, AcquireTwiceGivesMinusThreeAndHoldsNothingNew) {
  for (SlotVariant v : kBoth) {
    SCOPED_TRACE(mtest::variant_name(v));
    mtest::make_slot_file(slots_, 10240);
    SlotHandle h;
    h.variant = v;
    ASSERT_EQ(open_quiet(h, slots_), 0);
    ASSERT_EQ(acquire(h, 4), 0);
    EXPECT_EQ(acquire(h, 4), -3);
    EXPECT_EQ(h.slot_index, 0);
    std::vector<uint8_t> st = mtest::status_area(slots_);
    EXPECT_EQ(std::count(st.begin(), st.end(), 1), 1);
    // Slot 1 is still free for somebody else.
    SlotHandle other;
    ASSERT_EQ(open_quiet(other, slots_), 0);
    EXPECT_EQ(acquire(other, 4), 0);
    EXPECT_EQ(other.slot_index, 1);
    EXPECT_EQ(close_slots(other, 4), 0);
    EXPECT_EQ(close_slots(h, 4), 0);
  }
}

TEST_F(SlotFileTest, OwnSlotCountsInBothBuilds) {
  for (SlotVariant v : kBoth) {
    SCOPED_TRACE(mtest::variant_name(v));
    mtest::make_slot_file(slots_, 10240);
    SlotHandle h;
    h.variant = v;
    ASSERT_EQ(open_quiet(h, slots_), 0);
    EXPECT_EQ(count(h, 3), 0);
    ASSERT_EQ(acquire(h, 3), 0);
    EXPECT_EQ(count(h, 3), 1);
    EXPECT_EQ(metering::slot_verified_count(h, 3), 1);
    EXPECT_EQ(mtest::status_byte(slots_, 0), 1);  // not swept as stale
    EXPECT_EQ(close_slots(h, 3), 0);
  }
}

TEST_F(SlotFileTest, SlotCountsOutsideOneTo1024TouchNothingBeyondTheAreas) {
  // All 1024 slots marked in use, none locked, in a file that ends right
  // after the status area.
  std::map<int, uint8_t> all;
  for (int i = 0; i < 1024; ++i) all[i] = 1;
  struct Case {
    int16_t n;
    int expect_acquire;
    int expect_count_quorva;
    int expect_swept;  // slots the DOS2 count resets
  } cases[] = {
      {0, -1, 0, 0},
      {-5, -1, 0, 0},
      {-222, -1, 0, 0},
      {1024, 0, 1024, 1024},
      {2000, 0, 1024, 1024},
      {32767, 0, 1024, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n=" + std::to_string(c.n));
    mtest::make_slot_file(slots_, 2048, all);
    SlotHandle quorva;
    ASSERT_EQ(open_quiet(quorva, slots_), 0);
    EXPECT_EQ(count(quorva, c.n), c.expect_count_quorva);
    EXPECT_EQ(close_slots(quorva, c.n), 0);  // took nothing: no sweep

    SlotHandle dos2;
    dos2.variant = SlotVariant::kQuorvaDos2;
    ASSERT_EQ(open_quiet(dos2, slots_), 0);
    EXPECT_EQ(count(dos2, c.n), 0);  // all stale
    std::vector<uint8_t> st = mtest::status_area(slots_);
    EXPECT_EQ(std::count(st.begin(), st.end(), 0), c.expect_swept);
    EXPECT_EQ(mtest::length_of(slots_), 2048);
    EXPECT_EQ(close_slots(dos2, c.n), 0);

    SlotHandle taker;
    ASSERT_EQ(open_quiet(taker, slots_), 0);
    EXPECT_EQ(acquire(taker, c.n), c.expect_acquire);
    if (c.expect_acquire == 0) {
      EXPECT_EQ(taker.slot_index, 0);
    }
    EXPECT_EQ(close_slots(taker, c.n), 0);
    // Only slot 0's user id may have been written.
    EXPECT_LE(mtest::length_of(slots_), c.expect_acquire == 0 ? 2056 : 2048);
  }
}

TEST_F(SlotFileTest, AllSlotsHeldGivesMinusOneAndLeavesTheHandleOpen) {
  mtest::make_slot_file(slots_, 10240);
  Holder raw;
  start_raw(&raw, 0, 1024, "RAW");
  SlotHandle h;
  ASSERT_EQ(open_quiet(h, slots_), 0);
  EXPECT_EQ(acquire(h, 3), -1);
  EXPECT_EQ(acquire(h, 2000), -1);  // clamped to the 1024 that exist
  EXPECT_FALSE(h.held);
  EXPECT_EQ(mtest::length_of(slots_), 10240);
  EXPECT_EQ(stop(raw), 0);
  EXPECT_EQ(acquire(h, 3), 0);  // the caller may simply try again
  EXPECT_EQ(close_slots(h, 3), 0);
}

TEST_F(SlotFileTest, ShortFileReadsAsFreeAndGrowsOnlyByWrites) {
  mtest::make_slot_file(slots_, 0);
  SlotHandle h;
  ASSERT_EQ(open_quiet(h, slots_), 0);
  ASSERT_EQ(acquire(h, 3, "BOB"), 0);
  EXPECT_EQ(h.slot_index, 0);
  EXPECT_EQ(mtest::status_byte(slots_, 0), 1);
  EXPECT_EQ(mtest::stored_user_id(slots_, 0), "BOB");
  EXPECT_EQ(mtest::length_of(slots_), 2048 + 8);
  EXPECT_EQ(close_slots(h, 3), 0);
}

TEST_F(SlotFileTest, StaleSlotIsTakenOnlyWhenNothingElseIsFree) {
  // Slot 1 is stale: marked in use, nobody holds its lock.
  mtest::make_slot_file(slots_, 10240, {{1, 1}});
  SlotHandle a, b, c, d;
  for (SlotHandle* h : {&a, &b, &c, &d}) ASSERT_EQ(open_quiet(*h, slots_), 0);
  ASSERT_EQ(acquire(a, 3), 0);
  EXPECT_EQ(a.slot_index, 0);
  ASSERT_EQ(acquire(b, 3), 0);
  EXPECT_EQ(b.slot_index, 2);  // first pass skips the stale slot
  ASSERT_EQ(acquire(c, 3), 0);
  EXPECT_EQ(c.slot_index, 1);  // second pass takes it over
  EXPECT_EQ(acquire(d, 3), -1);
  for (SlotHandle* h : {&a, &b, &c, &d}) EXPECT_EQ(close_slots(*h, 3), 0);
}

TEST_F(SlotFileTest, KilledHolderLeavesAStaleSlotForTheNextTakerAndSweep) {
  for (SlotVariant v : kBoth) {
    SCOPED_TRACE(mtest::variant_name(v));
    mtest::make_slot_file(slots_, 10240);
    auto kill_a_holder = [&] {
      Holder victim;
      ASSERT_EQ(start_holder(&victim, v, "VICTIM"), 0);
      plat::kill_process(victim.process);
      plat::wait_process(victim.process);
      EXPECT_EQ(mtest::status_byte(slots_, 0), 1);  // stale
    };

    // With one slot only the second pass can take it over.
    kill_a_holder();
    SlotHandle heir;
    heir.variant = v;
    ASSERT_EQ(open_quiet(heir, slots_), 0);
    ASSERT_EQ(acquire(heir, 1, "HEIR"), 0);
    EXPECT_EQ(heir.slot_index, 0);
    EXPECT_EQ(mtest::stored_user_id(slots_, 0), "HEIR");
    EXPECT_EQ(close_slots(heir, 1), 0);
    EXPECT_EQ(mtest::status_byte(slots_, 0), 0);

    // With more slots the stale one is passed over, then swept: by the
    // close in QUORVA, by the count in QUORVA-DOS2.
    kill_a_holder();
    SlotHandle next;
    next.variant = v;
    ASSERT_EQ(open_quiet(next, slots_), 0);
    ASSERT_EQ(acquire(next, 3), 0);
    EXPECT_EQ(next.slot_index, 1);
    if (v == SlotVariant::kQuorva) {
      EXPECT_EQ(count(next, 3), 2);  // a pure read counts the stale slot
      EXPECT_EQ(mtest::status_byte(slots_, 0), 1);
    } else {
      EXPECT_EQ(count(next, 3), 1);
      EXPECT_EQ(mtest::status_byte(slots_, 0), 0);
    }
    EXPECT_EQ(close_slots(next, 3), 0);
    EXPECT_EQ(mtest::status_byte(slots_, 0), 0);
    EXPECT_EQ(mtest::status_byte(slots_, 1), 0);
  }
}

TEST_F(SlotFileTest, QuorvaCloseSweepsStaleSlotsAfterTakingOne) {
  // Slots 2 and 5 stale, slot 3 held by a running process, slot 7 stale but
  // beyond the slot count.
  mtest::make_slot_file(slots_, 10240, {{2, 1}, {5, 1}, {7, 1}});
  Holder live;
  start_raw(&live, 3, 1, "LIVE");
  {
    // A stub that only waited and gave up changes no status byte.
    SlotHandle waiter;
    ASSERT_EQ(open_quiet(waiter, slots_), 0);
    EXPECT_EQ(count(waiter, 6), 3);  // a pure read: stale slots counted
    EXPECT_EQ(close_slots(waiter, 6), 0);
    EXPECT_EQ(mtest::status_byte(slots_, 2), 1);
    EXPECT_EQ(mtest::status_byte(slots_, 5), 1);
  }
  SlotHandle h;
  ASSERT_EQ(open_quiet(h, slots_), 0);
  ASSERT_EQ(acquire(h, 6), 0);
  EXPECT_EQ(h.slot_index, 0);
  EXPECT_EQ(count(h, 6), 4);
  EXPECT_EQ(close_slots(h, 6), 0);
  std::vector<uint8_t> st = mtest::status_area(slots_);
  std::vector<uint8_t> first8(st.begin(), st.begin() + 8);
  EXPECT_EQ(first8, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(stop(live), 0);
}

TEST_F(SlotFileTest, Dos2CountVerifiesLocksAndSweepsStaleSlots) {
  // Slots 0 and 1 locked and marked, slot 2 marked without a lock.
  mtest::make_slot_file(slots_, 10240, {{2, 1}});
  Holder live;
  start_raw(&live, 0, 2, "LIVE");
  SlotHandle h;
  h.variant = SlotVariant::kQuorvaDos2;
  ASSERT_EQ(open_quiet(h, slots_), 0);
  EXPECT_EQ(count(h, 5), 2);
  EXPECT_EQ(mtest::status_byte(slots_, 2), 0);
  EXPECT_EQ(mtest::status_byte(slots_, 0), 1);
  EXPECT_EQ(mtest::status_byte(slots_, 1), 1);
  // A DOS2 close never sweeps, even after taking a slot.
  mtest::make_slot_file(dir_.join("other.@@1"), 10240, {{4, 1}});
  SlotHandle taker;
  taker.variant = SlotVariant::kQuorvaDos2;
  ASSERT_EQ(open_quiet(taker, dir_.join("other.@@1")), 0);
  ASSERT_EQ(acquire(taker, 5), 0);
  EXPECT_EQ(close_slots(taker, 5), 0);
  EXPECT_EQ(mtest::status_byte(dir_.join("other.@@1"), 4), 1);
  EXPECT_EQ(close_slots(h, 5), 0);
  EXPECT_EQ(stop(live), 0);
}

TEST_F(SlotFileTest, VerifiedCountIsTheConsolesCountAndSweep) {
  // Held: 0 and 20 (beyond a Limit of 2, inside Limit + 25); stale: 1, 21.
  mtest::make_slot_file(slots_, 10240, {{1, 1}, {21, 1}});
  Holder a, b;
  start_raw(&a, 0, 1, "A");
  start_raw(&b, 20, 1, "B");
  SlotHandle console;
  ASSERT_EQ(metering::slot_console_open(console, slots_), 0);
  EXPECT_EQ(metering::slot_verified_count(console, 2), 1);
  EXPECT_EQ(mtest::status_byte(slots_, 1), 0);
  EXPECT_EQ(mtest::status_byte(slots_, 21), 1);  // outside N: untouched
  EXPECT_EQ(metering::slot_verified_count(console, 27), 2);
  EXPECT_EQ(mtest::status_byte(slots_, 21), 0);
  EXPECT_EQ(close_slots(console, 27), 0);
  EXPECT_EQ(stop(a), 0);
  EXPECT_EQ(stop(b), 0);
}

TEST_F(SlotFileTest, HolderListingFollowsLocksNotStatusBytes) {
  // JOE, ANN, BOB hold slots 0-2; slot 3 is stale with an old id; MARY
  // holds slot 20; slot 4 holds an 8-character id.
  mtest::make_slot_file(slots_, 10240, {{3, 1}});
  {
    plat::File f;
    plat::OpenMode mode;
    mode.access = plat::Access::kReadWrite;
    ASSERT_EQ(plat::open_file(slots_, mode, &f), 0);
    ASSERT_EQ(plat::write_at(f, 2048 + 8 * 3, "GHOST", 5), 5);
    plat::close_file(f);
  }
  Holder joe, ann, bob, mary, longid;
  start_raw(&joe, 0, 1, "JOE");
  start_raw(&ann, 1, 1, "ANN");
  start_raw(&bob, 2, 1, "BOB");
  start_raw(&longid, 4, 1, "ABCDEFGHIJ");
  start_raw(&mary, 20, 1, "MARY");

  auto listing = [&](int n) {
    SlotHandle console;
    std::vector<std::string> ids;
    EXPECT_EQ(metering::slot_console_open(console, slots_), 0);
    std::string uid;
    for (bool found = metering::slot_first_holder(console, n, &uid); found;
         found = metering::slot_next_holder(console, n, &uid)) {
      ids.push_back(uid);
    }
    EXPECT_FALSE(metering::slot_next_holder(console, n, &uid));
    EXPECT_EQ(close_slots(console, n), 0);
    return ids;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(listing(2), (V{"JOE", "ANN"}));
  EXPECT_EQ(listing(5), (V{"JOE", "ANN", "BOB", "ABCDEFGH"}));
  EXPECT_EQ(listing(27), (V{"JOE", "ANN", "BOB", "ABCDEFGH", "MARY"}));
  EXPECT_EQ(listing(0), V{});
  // The listing changes nothing in the file.
  EXPECT_EQ(mtest::status_byte(slots_, 3), 1);

  for (Holder* h : {&joe, &ann, &bob, &mary, &longid}) EXPECT_EQ(stop(*h), 0);
  EXPECT_EQ(listing(27), V{});

  // The console's own handle lists a slot it holds itself.
  SlotHandle self;
  ASSERT_EQ(open_quiet(self, slots_), 0);
  ASSERT_EQ(acquire(self, 5, "SELF"), 0);
  std::string uid;
  ASSERT_TRUE(metering::slot_first_holder(self, 5, &uid));
  EXPECT_EQ(uid, "SELF");
  EXPECT_EQ(close_slots(self, 5), 0);
}

// args: path limit rounds dir id variant
TEST_CHILD(slot_racer) {
  const std::string path = args[0], dir = args[3], id = args[4];
  const int limit = std::stoi(args[1]), rounds = std::stoi(args[2]);
  SlotHandle h;
  h.variant = mtest::variant_from_name(args[5]);
  if (open_quiet(h, path) != 0) return 10;
  metering::SlotUserId uid = metering::make_slot_user_id(id);
  for (int r = 0; r < rounds; ++r) {
    int tries = 0;
    while (slot_call(h, metering::kSlotAcquire, "", static_cast<int16_t>(limit),
                     uid.data()) != 0) {
      if (++tries > 60000) return 11;
      plat::sleep_ms(1);
    }
    if (h.slot_index < 0 || h.slot_index >= limit) return 12;
    // Only one process may be inside a slot at a time: the marker is
    // created exclusively and removed before the slot is given back.
    std::string marker = dir + "/inside." + std::to_string(h.slot_index);
    plat::File m;
    plat::OpenMode mode;
    mode.access = plat::Access::kReadWrite;
    mode.disposition = plat::Disposition::kCreateNew;
    if (plat::open_file(marker, mode, &m) != 0) return 13;
    plat::close_file(m);
    plat::sleep_ms(3);
    if (plat::remove_file(marker) != 0) return 14;
    if (slot_call(h, metering::kSlotRelease, "", static_cast<int16_t>(limit),
                  nullptr) != 1) {
      return 15;
    }
    plat::sleep_ms(1);
  }
  return slot_call(h, metering::kSlotClose, "", static_cast<int16_t>(limit),
                   nullptr) == 0
             ? 0
             : 16;
}

TEST_F(SlotFileTest, RacingProcessesNeverHoldMoreThanTheLimit) {
  constexpr int kProcesses = 8, kLimit = 3, kRounds = 15;
  for (SlotVariant v : kBoth) {
    SCOPED_TRACE(mtest::variant_name(v));
    mtest::make_slot_file(slots_, 10240);
    std::vector<plat::Process> racers;
    for (int i = 0; i < kProcesses; ++i) {
      racers.push_back(testsupport::spawn_child(
          "slot_racer",
          {slots_, std::to_string(kLimit), std::to_string(kRounds), dir_.path(),
           "R" + std::to_string(i), mtest::variant_name(v)}));
    }
    // Meanwhile the console's verified count never sees more than the Limit.
    SlotHandle console;
    ASSERT_EQ(metering::slot_console_open(console, slots_), 0);
    int most = 0;
    for (int i = 0; i < 200; ++i) {
      int c = metering::slot_verified_count(console, 1024);
      ASSERT_GE(c, 0);
      most = std::max(most, c);
      plat::sleep_ms(1);
    }
    EXPECT_LE(most, kLimit);
    EXPECT_EQ(close_slots(console, 1024), 0);
    for (plat::Process& p : racers) EXPECT_EQ(plat::wait_process(p), 0);
    std::vector<uint8_t> st = mtest::status_area(slots_);
    EXPECT_EQ(std::count(st.begin(), st.end(), 0), 1024);  // all given back
  }
}

}  // namespace
