// wait_test.cc: the stub's wait on its own, pass by pass: a fake clock that
// moves only when the fake front end pauses, a lock watch the test fires,
// and real slot, data and queue files, with the other users' slots held by
// handles of this process and their places by processes of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "metering/program_record.h"
#include "metering/slot_file.h"
#include "metering/wait_queue.h"
#include "platform/platform.h"
#include "stub/wait.h"
#include "tests/metering/metering_test_util.h"
#include "tests/support/test_support.h"

namespace {

using stub::Say;
using stub::WaitEnd;

// Where the share cannot hold a queue (kPlain), in the queue looking on a
// timer (kPolled, as on Windows), and in the queue sleeping in a watch.
enum class Mode { kPlain, kPolled, kWatched };
const char* mode_name(Mode m) {
  return m == Mode::kPlain ? "plain" : m == Mode::kPolled ? "polled" : "watched";
}
constexpr Mode kModes[] = {Mode::kPlain, Mode::kPolled, Mode::kWatched};

class FakeClock final : public stub::Clock {
 public:
  int64_t ms = 0;
  int64_t seconds() override { return 1700000000 + ms / 1000; }
  int64_t monotonic_ms() override { return ms; }
};

// Past this many pauses a wait that should have ended is given up, so a
// fault shows as a failed expectation, never as a test that hangs.
constexpr int kMaxPasses = 5000;

class FakeFrontend final : public stub::Frontend {
 public:
  struct Said {
    Say kind;
    std::string text;
    int64_t at_ms;
  };
  FakeFrontend(FakeClock& clock, int64_t step_ms)
      : clock_(clock), step_ms_(step_ms) {}

  void say(Say kind, const std::string& text) override {
    said.push_back({kind, text, clock_.ms});
  }
  void flush() override {}
  void begin_wait() override {
    if (on_begin) on_begin();
  }
  void end_wait() override { ended = true; }
  bool cancel_requested() override {
    return passes >= kMaxPasses || (esc && esc(passes));
  }
  void pause() override {
    ++passes;
    clock_.ms += step_ms_;
    if (on_pause) on_pause(passes);
  }

  // The texts of one kind, in order; those containing `part` only.
  std::vector<Said> of(Say kind, const std::string& part = "") const {
    std::vector<Said> out;
    for (const Said& s : said) {
      if (s.kind == kind && s.text.find(part) != std::string::npos) {
        out.push_back(s);
      }
    }
    return out;
  }
  // The position of the first text of a kind, or -1.
  int first(Say kind, const std::string& part = "") const {
    for (size_t i = 0; i < said.size(); ++i) {
      if (said[i].kind == kind && said[i].text.find(part) != std::string::npos) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  std::vector<Said> said;
  int passes = 0;
  bool ended = false;
  std::function<void()> on_begin;
  std::function<void(int pass)> on_pause;  // after the clock has moved
  std::function<bool(int pass)> esc;

 private:
  FakeClock& clock_;
  int64_t step_ms_;
};

class FakeWatch final : public stub::Watch {
 public:
  bool start(plat::File&, const std::vector<Range>& r) override {
    ++starts;
    if (!can_start || r.empty()) return false;
    ranges = r;
    running_ = true;
    fired_ = failed_ = false;
    return true;
  }
  bool running() const override { return running_; }
  bool fired() const override { return fired_; }
  bool failed() const override { return failed_; }
  void stop() override { running_ = fired_ = failed_ = false; }
  void fire(bool fail = false) {
    if (!running_) return;
    fired_ = true;
    failed_ = fail;
  }

  bool can_start = true;
  int starts = 0;
  std::vector<Range> ranges;

 private:
  bool running_ = false, fired_ = false, failed_ = false;
};

metering::ProgramRecord record(int16_t limit, int16_t scan_time) {
  metering::ProgramRecord rec;
  rec.limit = limit;
  rec.real_program_name = "WP.@@@";
  rec.module_name = "WP";
  rec.statistics_path = "F:\\LOG\\7.LOG";
  rec.scan_time = scan_time;
  rec.checksum[0] = 0x1234;
  return rec;
}

// One program's files in a scratch folder, the other users' slot holder,
// and a wait over them.
struct WaitShare {
  explicit WaitShare(Mode mode, int16_t scan_time = 1, int64_t step_ms = 250)
      : ui(clock, step_ms) {
    mtest::make_slot_file(slots, metering::kSlotFileSize);
    EXPECT_EQ(metering::write_program_record(data, record(1, scan_time)), 0);
    // A folder where the queue file belongs: no queue can be made.
    if (mode == Mode::kPlain) {
      std::filesystem::create_directory(metering::queue_file_path(slots));
    }
    watch.can_start = mode == Mode::kWatched;
    EXPECT_EQ(metering::slot_call(waiter, metering::kSlotOpen, slots,
                                  metering::kSlotQuietOpen, nullptr),
              0);
    EXPECT_EQ(metering::slot_console_open(holder, slots), 0);
    rq.limit = 1;
    rq.scan_time = scan_time;
    rq.debug = true;
    rq.slot_file = slots;
    rq.data_file = data;
    rq.real_program_name = "WP.@@@";
    rq.slot_user_id = metering::make_slot_user_id("TESTER");
    rq.user_id = "TESTER";
    rq.extra_info = "ROOM 9";
  }
  ~WaitShare() {
    metering::slot_call(holder, metering::kSlotClose, "", 1, nullptr);
    metering::slot_call(waiter, metering::kSlotClose, "", 1, nullptr);
  }

  void hold() {
    ASSERT_EQ(metering::slot_call(holder, metering::kSlotAcquire, "", 1, nullptr), 0);
  }
  // The other user's slot goes back; a watch on it would fire.
  void free_slot() {
    metering::slot_call(holder, metering::kSlotRelease, "", 1, nullptr);
    watch.fire();
  }
  // True when a newcomer could take slot 0 now (and gives it back).
  bool slot_free_now() {
    metering::SlotHandle probe;
    if (metering::slot_console_open(probe, slots) != 0) return false;
    bool took = metering::slot_call(probe, metering::kSlotAcquire, "", 1,
                                    nullptr) == 0;
    metering::slot_call(probe, metering::kSlotClose, "", 1, nullptr);
    return took;
  }
  stub::WaitOutcome wait() {
    return stub::take_slot(rq, stub::WaitSeams{clock, ui, waiter, watch});
  }
  std::vector<int64_t> attempt_times() const {
    std::vector<int64_t> out;
    for (auto& s : ui.of(Say::kInfo, "Tries/Second Count")) out.push_back(s.at_ms);
    return out;
  }

  testsupport::TempDir dir;
  std::string slots = dir.join("7.@@1");
  std::string data = dir.join("7.@DT");
  FakeClock clock;
  FakeFrontend ui;
  FakeWatch watch;
  metering::SlotHandle waiter;  // the stub's
  metering::SlotHandle holder;  // another user's
  stub::WaitRequest rq;
};

// Two attempts before the waiting lines: a slot freed between the first
// (before the wait) and the second is a start without waiting; one freed
// later is a start after waiting, the lines said once.
TEST(Wait, TheLinesComeAfterTheSecondFailedAttempt) {
  for (Mode mode : kModes) {
    for (bool before_second : {true, false}) {
      SCOPED_TRACE(std::string(mode_name(mode)) +
                   (before_second ? ", freed before the second attempt"
                                  : ", freed later"));
      WaitShare w(mode);
      ASSERT_NO_FATAL_FAILURE(w.hold());
      if (before_second) {
        w.ui.on_begin = [&] { w.free_slot(); };
      } else {
        w.ui.on_pause = [&](int pass) {
          if (pass == 8) w.free_slot();
        };
      }
      stub::WaitOutcome out = w.wait();
      EXPECT_EQ(out.end, WaitEnd::kTaken);
      EXPECT_EQ(out.waited, !before_second);
      EXPECT_TRUE(w.waiter.held);
      EXPECT_EQ(w.ui.of(Say::kWaiting).size(), before_second ? 0u : 1u);
      if (!before_second) {
        EXPECT_LT(w.ui.first(Say::kInfo, "Tries/Second"), w.ui.first(Say::kWaiting))
            << "the second attempt came before the lines";
        EXPECT_GE(w.ui.passes, 8);
      }
      EXPECT_FALSE(w.slot_free_now());
    }
  }
}

// Without a queue the attempts follow the clock in whole seconds: the
// first two at once, then at the first second past the last attempt plus
// the Scan Time. Each attempt's line counts the passes since the last.
TEST(Wait, WithoutAQueueTheAttemptsComeOncePerScanTime) {
  WaitShare w(Mode::kPlain, /*scan_time=*/3);
  ASSERT_NO_FATAL_FAILURE(w.hold());
  w.ui.esc = [](int pass) { return pass >= 40; };
  stub::WaitOutcome out = w.wait();
  EXPECT_EQ(out.end, WaitEnd::kAborted);
  EXPECT_EQ(w.attempt_times(), (std::vector<int64_t>{0, 250, 4000, 8000}));
  std::vector<std::string> counts;
  for (auto& s : w.ui.of(Say::kInfo, "Tries/Second Count")) counts.push_back(s.text);
  EXPECT_EQ(counts, (std::vector<std::string>{
                        "Tries/Second Count 0\n", "Tries/Second Count 0\n",
                        "Tries/Second Count 14\n", "Tries/Second Count 15\n"}));
  ASSERT_EQ(w.ui.of(Say::kWaiting).size(), 1u);
  EXPECT_EQ(w.ui.of(Say::kWaiting)[0].at_ms, 250) << "before the third attempt";
  EXPECT_TRUE(w.ui.of(Say::kPlace).empty()) << "no queue, no place";
}

// Behind a waiter that came first the slots are not tried, a free one
// neither; once that waiter is gone (killed: its place ends with it) the
// wait moves to the front and takes the slot.
TEST(Wait, AWaiterBehindAnotherLeavesTheSlotsToItUntilItIsGone) {
  for (Mode mode : {Mode::kPolled, Mode::kWatched}) {
    SCOPED_TRACE(mode_name(mode));
    WaitShare w(mode);
    std::string ready = w.dir.join("ready"), stop = w.dir.join("stop");
    plat::Process first = testsupport::spawn_child(
        "queue_waiter", {w.slots, "FIRST", ready, stop});
    std::string ticket_place = mtest::await_file(ready);
    ASSERT_FALSE(ticket_place.empty());
    const int first_place = std::stoi(ticket_place.substr(ticket_place.find(' ') + 1));
    bool free_while_behind = false;
    w.ui.on_pause = [&](int pass) {
      if (pass != 20) return;
      free_while_behind = w.slot_free_now();
      plat::kill_process(first);
      plat::wait_process(first);
      w.watch.fire();
    };
    stub::WaitOutcome out = w.wait();
    EXPECT_TRUE(free_while_behind) << "a slot was taken from behind";
    EXPECT_EQ(out.end, WaitEnd::kTaken);
    EXPECT_TRUE(out.waited);
    EXPECT_GE(w.ui.passes, 20) << "not before the first one was gone";
    std::vector<std::string> places;
    for (auto& s : w.ui.of(Say::kPlace)) places.push_back(s.text);
    EXPECT_EQ(places, (std::vector<std::string>{"           1 user ahead of you\n",
                                                "           You are next\n"}));
    if (mode == Mode::kWatched) {
      ASSERT_EQ(w.watch.ranges.size(), 1u);
      EXPECT_EQ(w.watch.ranges[0].offset,
                metering::kQueuePlaceOffset + static_cast<uint64_t>(first_place))
          << "behind, it watched the first one's place";
    }
    EXPECT_TRUE(metering::queue_waiters(w.holder.file, w.slots).empty())
        << "it left the queue";
  }
}

// Esc ends the wait, also in the pass whose attempt took a slot: that slot
// goes back at once, the place is given up, the slot file closed, and the
// user told.
TEST(Wait, EscEndsTheWaitAndGivesBackASlotJustTaken) {
  for (Mode mode : kModes) {
    for (bool just_taken : {false, true}) {
      SCOPED_TRACE(std::string(mode_name(mode)) +
                   (just_taken ? ", in the pass that took a slot" : ", all held"));
      WaitShare w(mode, /*scan_time=*/0, /*step_ms=*/1000);
      ASSERT_NO_FATAL_FAILURE(w.hold());
      w.ui.on_pause = [&](int pass) {
        if (just_taken && pass == 5) w.free_slot();
      };
      w.ui.esc = [&](int pass) { return pass >= 5; };
      stub::WaitOutcome out = w.wait();
      EXPECT_EQ(out.end, WaitEnd::kAborted);
      EXPECT_EQ(w.ui.passes, 5) << "it ended in the pass after the 5th pause";
      EXPECT_FALSE(w.waiter.open) << "the slot file is closed";
      EXPECT_TRUE(w.ui.ended);
      ASSERT_FALSE(w.ui.said.empty());
      EXPECT_EQ(w.ui.said.back().kind, Say::kNotice);
      EXPECT_EQ(w.ui.said.back().text,
                "           Waiting Aborted. Please Try Later\n");
      EXPECT_EQ(w.ui.of(Say::kInfo, "Access Tries: 7\n").size(), 1u);
      EXPECT_EQ(w.slot_free_now(), just_taken);
      EXPECT_EQ(mtest::status_byte(w.slots, 0),
                just_taken ? metering::kSlotFree : metering::kSlotInUse);
      EXPECT_FALSE(metering::queue_has_waiters(w.holder.file));
    }
  }
}

// The record's Timeout ends a wait as its minutes run out; a slot taken in
// that same pass beats it.
TEST(Wait, TheTimeoutEndsTheWaitUnlessASlotComesInTime) {
  for (Mode mode : kModes) {
    for (bool freed_at_the_end : {false, true}) {
      SCOPED_TRACE(std::string(mode_name(mode)) +
                   (freed_at_the_end ? ", a slot at the last second" : ""));
      WaitShare w(mode, /*scan_time=*/0, /*step_ms=*/1000);
      w.rq.timeout = 1;
      ASSERT_NO_FATAL_FAILURE(w.hold());
      w.ui.on_pause = [&](int pass) {
        if (freed_at_the_end && pass == 60) w.free_slot();
      };
      stub::WaitOutcome out = w.wait();
      EXPECT_EQ(w.clock.ms, 60000);
      if (freed_at_the_end) {
        EXPECT_EQ(out.end, WaitEnd::kTaken);
        EXPECT_TRUE(w.waiter.held);
        EXPECT_TRUE(w.ui.of(Say::kNotice).empty());
      } else {
        EXPECT_EQ(out.end, WaitEnd::kTimedOut);
        EXPECT_FALSE(w.waiter.open);
        EXPECT_EQ(w.ui.of(Say::kNotice, "Waiting Timed Out. Please Try Later").size(),
                  1u);
      }
    }
  }
}

// Rewrites the data file with one field changed.
void edit_data(const std::string& data, void (*edit)(metering::ProgramRecord*)) {
  metering::ProgramRecord rec;
  ASSERT_EQ(metering::read_program_record(data, &rec, metering::kProgramRecordSize), 0);
  edit(&rec);
  ASSERT_EQ(metering::write_program_record(data, rec), 0);
}

// The data file read again while the user waits. Only a file that is gone
// or names another program ends the wait; a raised Limit lets the user in
// at once; a file cut to a few bytes (Limit 0) or emptied, and what a
// failed update or a peer console leaves (a Checksum, a Suite Number, the
// name's case), wait on.
TEST(Wait, ARecordThatChangesWhileTheUserWaits) {
  enum Stage { kBeforeRelease, kAfterRelease, kAfterRestore };
  struct Case {
    const char* what;
    void (*change)(const std::string& data);
    WaitEnd end;
    Stage stage;     // when it ends: the slot frees at pass 40, the record
                     // comes back whole (Limit 1) at pass 80
    int16_t limit;   // the Limit it ends with
  };
  const Case cases[] = {
      {"a raised Limit",
       [](const std::string& d) { edit_data(d, [](metering::ProgramRecord* r) { r->limit = 2; }); },
       WaitEnd::kTaken, kBeforeRelease, 2},
      {"removed", [](const std::string& d) { plat::remove_file(d); },
       WaitEnd::kRemoved, kBeforeRelease, 1},
      {"another program's",
       [](const std::string& d) {
         edit_data(d, [](metering::ProgramRecord* r) { r->real_program_name = "K2.@@@"; });
       },
       WaitEnd::kReused, kBeforeRelease, 1},
      {"the name in lower case",
       [](const std::string& d) {
         edit_data(d, [](metering::ProgramRecord* r) { r->real_program_name = "wp.@@@"; });
       },
       WaitEnd::kTaken, kAfterRelease, 1},
      {"another checksum",
       [](const std::string& d) { edit_data(d, [](metering::ProgramRecord* r) { r->checksum[0] ^= 1; }); },
       WaitEnd::kTaken, kAfterRelease, 1},
      {"another suite number",
       [](const std::string& d) { edit_data(d, [](metering::ProgramRecord* r) { r->suite_number = 3; }); },
       WaitEnd::kTaken, kAfterRelease, 1},
      {"cut to 4 bytes",
       [](const std::string& d) {
         std::vector<uint8_t> b = testsupport::read_bytes(d);
         b.resize(4);
         testsupport::write_bytes(d, b);
       },
       WaitEnd::kTaken, kAfterRestore, 1},
      {"emptied",
       [](const std::string& d) { testsupport::write_bytes(d, {}); },
       WaitEnd::kTaken, kAfterRelease, 1},
  };
  for (Mode mode : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode_name(mode)) + ", " + c.what);
      WaitShare w(mode);
      ASSERT_NO_FATAL_FAILURE(w.hold());
      w.ui.on_pause = [&](int pass) {
        if (pass == 4) c.change(w.data);
        if (pass == 40) w.free_slot();
        if (pass == 80) {
          EXPECT_EQ(metering::write_program_record(w.data, record(1, 1)), 0);
          w.watch.fire();
        }
      };
      stub::WaitOutcome out = w.wait();
      EXPECT_EQ(out.end, c.end);
      EXPECT_EQ(out.limit, c.limit);
      const Stage stage = w.ui.passes < 40   ? kBeforeRelease
                          : w.ui.passes < 80 ? kAfterRelease
                                             : kAfterRestore;
      EXPECT_EQ(stage, c.stage) << "ended after " << w.ui.passes << " pauses";
      EXPECT_EQ(w.waiter.open, c.end == WaitEnd::kTaken);
      EXPECT_TRUE(w.ui.of(Say::kNotice).empty()) << "the caller says it";
    }
  }
}

// Each wake of the watch is a look, with its count line; a watch that
// fails leaves the waiter looking for itself, on a timer.
TEST(Wait, AWatchThatWakesAndOneThatFails) {
  {
    SCOPED_TRACE("wakes twice, nothing free");
    WaitShare w(Mode::kWatched, /*scan_time=*/15);
    ASSERT_NO_FATAL_FAILURE(w.hold());
    w.ui.on_pause = [&](int pass) {
      if (pass == 3 || pass == 6) w.watch.fire();
    };
    w.ui.esc = [](int pass) { return pass >= 9; };
    EXPECT_EQ(w.wait().end, WaitEnd::kAborted);
    EXPECT_EQ(w.attempt_times(), (std::vector<int64_t>{0, 750, 1500}))
        << "the first look, and one at each wake";
    EXPECT_EQ(w.watch.starts, 3);
    ASSERT_EQ(w.watch.ranges.size(), 1u);
    EXPECT_EQ(w.watch.ranges[0].offset, metering::kLockAreaOffset)
        << "the first waiter watches the slots' locks";
  }
  {
    SCOPED_TRACE("fails");
    WaitShare w(Mode::kWatched, /*scan_time=*/15);
    ASSERT_NO_FATAL_FAILURE(w.hold());
    w.ui.on_pause = [&](int pass) {
      if (pass == 3) w.watch.fire(/*fail=*/true);
      if (pass == 10) {
        metering::slot_call(w.holder, metering::kSlotRelease, "", 1, nullptr);
      }
    };
    stub::WaitOutcome out = w.wait();
    EXPECT_EQ(out.end, WaitEnd::kTaken);
    EXPECT_LE(w.ui.passes, 12) << "taken at a look on the timer";
    EXPECT_EQ(w.watch.starts, 1) << "not watched again";
  }
}

}  // namespace
