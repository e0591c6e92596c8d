// Stopping a lock watch on POSIX when signals are scarce or a thread does
// not answer: stop() must neither need the user's quota of queued signals
// nor wait for ever.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

using plat::LockResult;

plat::File open_rw(const std::string& path) {
  plat::File f;
  plat::OpenMode mode{.access = plat::Access::kReadWrite,
                      .disposition = plat::Disposition::kOpenAlways};
  EXPECT_EQ(plat::open_file(path, mode, &f), 0) << path;
  return f;
}

// Holds byte 0 of FILE until STOP exists; READY says it does.
TEST_CHILD(watch_byte_holder) {
  plat::File f = open_rw(args.at(0));
  if (plat::lock_range(f, 0, 1) != LockResult::kLocked) return 3;
  testsupport::write_text(args.at(1), "ready");
  while (!plat::path_exists(args.at(2))) plat::sleep_ms(5);
  return 0;
}

// Starts and stops a watch on the held byte ROUNDS times with no quota for
// queued signals at all, as when stuck processes of the same user have
// used it up; DONE says every stop returned.
TEST_CHILD(starved_stopper) {
  struct rlimit none = {0, 0};
  if (setrlimit(RLIMIT_SIGPENDING, &none) != 0) return 4;
  plat::File f = open_rw(args.at(0));
  int rounds = std::stoi(args.at(1));
  plat::LockWatch watch;
  for (int i = 0; i < rounds; ++i) {
    if (!watch.start(f, {{0, 1}})) return 5;
    if (i % 2) plat::sleep_ms(1);  // in its wait, or not there yet
    watch.stop();
  }
  testsupport::write_text(args.at(2), "done");
  return 0;
}

// Watches the held byte, writes the id of the watch's thread to TID, once
// GO exists stops the watch and writes STOPPED, and once DETACHED exists
// waits for that thread to end.
TEST_CHILD(frozen_watcher) {
  plat::File f = open_rw(args.at(0));
  plat::LockWatch watch;
  if (!watch.start(f, {{0, 1}})) return 5;
  std::string tid;
  for (int tries = 0; tid.empty() && tries < 1000; ++tries) {
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return 7;
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] != '.' && std::stol(e->d_name) != getpid()) {
        tid = e->d_name;
      }
    }
    closedir(d);
    if (tid.empty()) plat::sleep_ms(1);
  }
  if (tid.empty()) return 8;
  testsupport::write_text(args.at(1), tid);
  while (!plat::path_exists(args.at(2))) plat::sleep_ms(5);
  watch.stop();
  testsupport::write_text(args.at(3), "stopped");
  // Once it may run again, the thread that was given up on ends by itself.
  while (!plat::path_exists(args.at(4))) plat::sleep_ms(5);
  bool alone = testsupport::wait_until([] {
    int threads = 0;
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return false;
    while (struct dirent* e = readdir(d)) threads += e->d_name[0] != '.';
    closedir(d);
    return threads == 1;
  });
  return alone ? 0 : 9;
}

class HeldByte {
 public:
  HeldByte() : file(dir.join("slots")), release_(dir.join("release")) {
    std::string ready = dir.join("ready");
    holder_ = testsupport::spawn_child("watch_byte_holder",
                                       {file, ready, release_});
    EXPECT_TRUE(
        testsupport::wait_until([&] { return plat::path_exists(ready); }));
  }
  ~HeldByte() {
    testsupport::write_text(release_, "");
    plat::wait_process(holder_);
  }
  testsupport::TempDir dir;
  std::string file;

 private:
  std::string release_;
  plat::Process holder_;
};

// Ends a child that did not finish in time, then reaps it.
int finish(plat::Process& p, bool in_time) {
  if (!in_time) plat::kill_process(p);
  return plat::wait_process(p);
}

TEST(LockWatchPosixTest, StopsWithoutAnyQuotaForQueuedSignals) {
  HeldByte held;
  std::string done = held.dir.join("done");
  plat::Process p = testsupport::spawn_child("starved_stopper",
                                             {held.file, "40", done});
  bool in_time =
      testsupport::wait_until([&] { return plat::path_exists(done); }, 60000);
  EXPECT_TRUE(in_time) << "a stop never returned";
  EXPECT_EQ(finish(p, in_time), 0);
}

// A watch thread that cannot run (held by a tracer here, by a file server
// that answers nothing in the field) keeps no stop() waiting past its
// patience; the thread ends by itself once it runs again.
TEST(LockWatchPosixTest, GivesUpOnAThreadThatNeverAnswers) {
  HeldByte held;
  std::string tid_file = held.dir.join("tid");
  std::string go = held.dir.join("go");
  std::string stopped = held.dir.join("stopped");
  std::string detached = held.dir.join("detached");
  plat::Process p = testsupport::spawn_child(
      "frozen_watcher", {held.file, tid_file, go, stopped, detached});
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return plat::path_exists(tid_file); }));
  pid_t tid = std::stoi(testsupport::read_text(tid_file));
  ASSERT_EQ(ptrace(PTRACE_SEIZE, tid, nullptr, nullptr), 0) << errno;
  ASSERT_EQ(ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr), 0) << errno;
  int status = 0;
  ASSERT_EQ(waitpid(tid, &status, __WALL), tid);
  ASSERT_TRUE(WIFSTOPPED(status));

  testsupport::write_text(go, "");
  bool in_time = testsupport::wait_until(
      [&] { return plat::path_exists(stopped); }, 60000);
  EXPECT_TRUE(in_time) << "stop() waited for a thread that cannot run";
  EXPECT_EQ(ptrace(PTRACE_DETACH, tid, nullptr, nullptr), 0) << errno;
  testsupport::write_text(detached, "");
  EXPECT_EQ(finish(p, in_time), 0);
}

}  // namespace
