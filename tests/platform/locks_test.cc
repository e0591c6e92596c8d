// Byte-range locks with the DOS rules, across real processes and handles.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

using plat::LockResult;

plat::File open_rw(const std::string& path) {
  plat::File f;
  plat::OpenMode mode;
  mode.access = plat::Access::kReadWrite;
  mode.disposition = plat::Disposition::kOpenAlways;
  EXPECT_EQ(plat::open_file(path, mode, &f), 0) << path;
  return f;
}

// Holds one byte of FILE until STOP exists (or until killed); READY tells
// the parent the lock is in place.
TEST_CHILD(lock_holder) {
  plat::File f = open_rw(args.at(0));
  uint64_t offset = std::stoull(args.at(1));
  if (plat::lock_range(f, offset, 1) != LockResult::kLocked) return 3;
  testsupport::write_text(args.at(2), "ready");
  while (!plat::path_exists(args.at(3))) plat::sleep_ms(5);
  return 0;
}

struct Holder {
  plat::Process process;
  std::string stop;
};

Holder start_holder(const testsupport::TempDir& dir, const std::string& file,
                    uint64_t offset) {
  std::string ready = dir.join("ready" + std::to_string(offset));
  Holder h;
  h.stop = dir.join("stop" + std::to_string(offset));
  h.process = testsupport::spawn_child(
      "lock_holder", {file, std::to_string(offset), ready, h.stop});
  EXPECT_TRUE(testsupport::wait_until([&] { return plat::path_exists(ready); }))
      << "holder never took its lock";
  return h;
}

TEST(LocksTest, AnotherProcessHoldsItsByteUntilItIsKilled) {
  testsupport::TempDir dir;
  std::string file = dir.join("SLOTS.@@1");
  testsupport::write_bytes(file, std::vector<uint8_t>(10, 0));
  Holder holder = start_holder(dir, file, 5);

  plat::File mine = open_rw(file);
  EXPECT_EQ(plat::lock_range(mine, 5, 1), LockResult::kBusy);
  EXPECT_EQ(plat::lock_range(mine, 3, 4), LockResult::kBusy) << "overlap";
  EXPECT_EQ(plat::lock_range(mine, 6, 1), LockResult::kLocked);
  EXPECT_EQ(plat::lock_range(mine, 4, 1), LockResult::kLocked);

  plat::kill_process(holder.process);
  plat::ChildResult r;
  plat::wait_process(holder.process, &r);
  EXPECT_NE(r.how, plat::kEndNormal);
  // The system drops a dead holder's locks with its handles.
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return plat::lock_range(mine, 5, 1) == LockResult::kLocked; }));
}

TEST(LocksTest, AHolderThatEndsNormallyReleasesToo) {
  testsupport::TempDir dir;
  std::string file = dir.join("slots");
  Holder holder = start_holder(dir, file, 9);
  plat::File mine = open_rw(file);
  EXPECT_EQ(plat::lock_range(mine, 9, 1), LockResult::kBusy);
  // A waiting lock gets the byte once the holder is gone.
  testsupport::write_text(holder.stop, "");
  EXPECT_EQ(plat::lock_range_wait(mine, 9, 1, 20000), LockResult::kLocked);
  EXPECT_EQ(plat::wait_process(holder.process), 0);
}

TEST(LocksTest, TheSameHandleCannotLockAHeldByteTwice) {
  testsupport::TempDir dir;
  plat::File f = open_rw(dir.join("f"));
  ASSERT_EQ(plat::lock_range(f, 5, 1), LockResult::kLocked);
  EXPECT_EQ(plat::lock_range(f, 5, 1), LockResult::kBusy);
  EXPECT_EQ(plat::lock_range(f, 4, 3), LockResult::kBusy);
  EXPECT_EQ(plat::lock_range(f, 6, 1), LockResult::kLocked);

  // Unlock needs the exact bounds of a held range.
  EXPECT_EQ(plat::unlock_range(f, 5, 2), plat::kErrLockViolation);
  EXPECT_EQ(plat::unlock_range(f, 7, 1), plat::kErrLockViolation);
  EXPECT_EQ(plat::unlock_range(f, 5, 1), 0);
  EXPECT_EQ(plat::unlock_range(f, 5, 1), plat::kErrLockViolation);
  EXPECT_EQ(plat::lock_range(f, 5, 1), LockResult::kLocked);
}

TEST(LocksTest, TwoHandlesOfOneProcessConflict) {
  testsupport::TempDir dir;
  std::string path = dir.join("f");
  plat::File a = open_rw(path);
  plat::File b = open_rw(path);
  ASSERT_EQ(plat::lock_range(a, 5, 1), LockResult::kLocked);
  EXPECT_EQ(plat::lock_range(b, 5, 1), LockResult::kBusy);
  EXPECT_EQ(plat::lock_range_wait(b, 5, 1, 30), LockResult::kBusy);

  ASSERT_EQ(plat::unlock_range(a, 5, 1), 0);
  EXPECT_EQ(plat::lock_range(b, 5, 1), LockResult::kLocked);
  EXPECT_EQ(plat::lock_range(a, 5, 1), LockResult::kBusy);

  // Closing drops every lock of the handle, and only its own: a third
  // handle closing does not release b's byte.
  {
    plat::File c = open_rw(path);
    EXPECT_EQ(plat::lock_range(c, 8, 1), LockResult::kLocked);
  }
  EXPECT_EQ(plat::lock_range(a, 5, 1), LockResult::kBusy);
  EXPECT_EQ(plat::lock_range(a, 8, 1), LockResult::kLocked);
  EXPECT_EQ(plat::close_file(b), 0);
  EXPECT_EQ(plat::lock_range(a, 5, 1), LockResult::kLocked);
}

TEST(LocksTest, LocksBeyondTheEndOfTheFileLeaveTheDataReadable) {
  testsupport::TempDir dir;
  std::string path = dir.join("data");
  testsupport::write_text(path, "abc");
  plat::File a = open_rw(path);
  plat::File b = open_rw(path);
  ASSERT_EQ(plat::lock_range(a, plat::kMutexByte, 1), LockResult::kLocked);
  ASSERT_EQ(plat::lock_range(a, 5000, 1), LockResult::kLocked);
  EXPECT_EQ(plat::lock_range(b, plat::kMutexByte, 1), LockResult::kBusy);
  EXPECT_EQ(plat::lock_range(b, 5000, 1), LockResult::kBusy);
  char buf[3];
  EXPECT_EQ(plat::read_at(b, 0, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(plat::file_length(a), 3) << "a lock does not extend the file";
}

TEST(LocksTest, ClosedHandlesAreRefused) {
  plat::File f;
  EXPECT_EQ(plat::lock_range(f, 0, 1), LockResult::kError);
  EXPECT_EQ(plat::unlock_range(f, 0, 1), plat::kErrInvalidHandle);
  EXPECT_EQ(plat::close_file(f), -1);
}

// Every system gets the same ranges: none empty, none past INT64_MAX.
TEST(LocksTest, RangesNoSystemCanTakeAreRefused) {
  testsupport::TempDir dir;
  plat::File f = open_rw(dir.join("f"));
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  struct Case {
    uint64_t offset, length;
    LockResult want;
  };
  for (const Case& c : {Case{0, 0, LockResult::kError},
                        Case{kMax, 1, LockResult::kError},
                        Case{1, kMax, LockResult::kError},
                        Case{UINT64_MAX, 2, LockResult::kError},
                        Case{kMax - 1, 1, LockResult::kLocked},
                        Case{0, kMax, LockResult::kBusy}}) {
    EXPECT_EQ(plat::lock_range(f, c.offset, c.length), c.want)
        << c.offset << "+" << c.length;
  }
}

}  // namespace

// A watch answers when another process lets go of a byte, also by dying,
// and only then; it gives the byte back at once, and stops while its other
// waits still block. Windows has no watch: the callers look for themselves.
TEST(LockWatchTest, FiresWhenAHolderLetsGoOrDies) {
  testsupport::TempDir dir;
  std::string file = dir.join("slots");
  Holder five = start_holder(dir, file, 5);
  Holder seven = start_holder(dir, file, 7);
  plat::File mine = open_rw(file);
  plat::LockWatch watch;
#ifdef _WIN32
  EXPECT_FALSE(watch.start(mine, {{5, 1}, {7, 1}}));
  EXPECT_FALSE(watch.running());
  for (Holder* h : {&five, &seven}) {
    testsupport::write_text(h->stop, "");
    EXPECT_EQ(plat::wait_process(h->process), 0);
  }
#else
  ASSERT_TRUE(watch.start(mine, {{5, 1}, {7, 1}}));
  plat::sleep_ms(200);
  EXPECT_FALSE(watch.fired()) << "both bytes are still held";

  plat::kill_process(seven.process);
  plat::wait_process(seven.process);
  ASSERT_TRUE(testsupport::wait_until([&] { return watch.fired(); }));
  EXPECT_FALSE(watch.failed());
  plat::File other = open_rw(file);
  EXPECT_EQ(plat::lock_range(other, 7, 1), LockResult::kLocked)
      << "the watch kept the byte it found free";
  EXPECT_EQ(plat::unlock_range(other, 7, 1), 0);
  EXPECT_EQ(plat::lock_range(mine, 5, 1), LockResult::kBusy);
  watch.stop();  // byte 5's wait still blocks: it is called off
  EXPECT_FALSE(watch.running());

  // Again, for a holder that simply lets go.
  ASSERT_TRUE(watch.start(mine, {{5, 1}}));
  testsupport::write_text(five.stop, "");
  EXPECT_EQ(plat::wait_process(five.process), 0);
  EXPECT_TRUE(testsupport::wait_until([&] { return watch.fired(); }));
#endif
  watch.stop();
  watch.stop();
}

// What a watch cannot do it refuses before it starts: the handle's own
// lock (which the system would grant the handle again), nothing to watch,
// a range no lock can take, a closed handle.
TEST(LockWatchTest, RefusesWhatItCannotWatch) {
  testsupport::TempDir dir;
  plat::File mine = open_rw(dir.join("f"));
  ASSERT_EQ(plat::lock_range(mine, 3, 1), LockResult::kLocked);
  plat::LockWatch watch;
  EXPECT_FALSE(watch.start(mine, {{1, 1}, {3, 1}}));
  EXPECT_FALSE(watch.start(mine, {{2, 4}}));
  EXPECT_FALSE(watch.start(mine, {}));
  EXPECT_FALSE(watch.start(mine, {{9, 0}}));
  std::vector<plat::LockWatch::Range> many(plat::LockWatch::kMaxRanges + 1,
                                           plat::LockWatch::Range{100, 1});
  EXPECT_FALSE(watch.start(mine, many));
  plat::File closed;
  EXPECT_FALSE(watch.start(closed, {{1, 1}}));
  EXPECT_FALSE(watch.running());
  EXPECT_FALSE(watch.fired());
  // The byte the handle holds stays held: nothing unlocked it.
  plat::File other = open_rw(dir.join("f"));
  EXPECT_EQ(plat::lock_range(other, 3, 1), LockResult::kBusy);
}
