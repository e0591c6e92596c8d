// console_lock_posix_test.cc: a user who may only read QUORVA.CFG cannot
// keep the console or the tool from their lock by locking it shared.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "console/model/console_lock.h"
#include "platform/platform.h"
#include "tests/support/other_user.h"
#include "tests/support/test_support.h"

namespace console {
namespace {

using testsupport::TempDir;

// A process of another user that holds a read lock on all of `path`
// through a read-only descriptor until it is killed; ended with the test.
class SharedHolder {
 public:
  // Returns once the child has reported its lock through the pipe or has ended without one;
  // holding() tells which. Tests must check it before relying on the lock.
  explicit SharedHolder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // Opened before the change of user, so the other user needs no access of its own to the
      // directory. The group has to change first, since after setuid the process may no longer
      // change it.
      int fd = open(path.c_str(), O_RDONLY);
      if (fd < 0 || setgid(testsupport::kOtherUid) != 0 ||
          setuid(testsupport::kOtherUid) != 0) {
        _exit(2);
      }
      struct flock fl;
      // An F_OFD_ command demands that l_pid be 0, which this clearing provides.
      std::memset(&fl, 0, sizeof fl);
      fl.l_type = F_RDLCK;
      fl.l_whence = SEEK_SET;  // l_start 0, l_len 0: every byte, on and on
      if (fcntl(fd, F_OFD_SETLK, &fl) != 0) _exit(3);
      if (write(ready[1], "r", 1) != 1) _exit(4);
      pause();
      _exit(0);
    }
    // The parent gives up its own write end before reading. Otherwise a child that exits early
    // would never cause an end of file, and the read would wait forever.
    close(ready[1]);
    char c = 0;
    holding_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~SharedHolder() { end(); }
  bool holding() const { return holding_; }
  // May be called twice, as the test and then the destructor do: pid_ becomes -1 after the first
  // call. Waiting for the killed child means its descriptor, and with it the lock, is gone on
  // return.
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

TEST(ConsoleLockPosixTest, ASharedLockOfAReaderBlocksNobody) {
  if (!testsupport::can_be_other_user()) GTEST_SKIP() << "needs root";
  TempDir dir;
  std::string cfg = dir.join("QUORVA.CFG");
  testsupport::write_text(cfg, std::string(120, ' '));
  SharedHolder reader(cfg);
  ASSERT_TRUE(reader.holding());

  plat::File f;
  plat::OpenMode rw{.access = plat::Access::kReadWrite};
  ASSERT_EQ(plat::open_file(cfg, rw, &f), 0);
  // A plain attempt at the byte does fail against the reader, so the kHeld results below can't
  // come from a missing lock.
  EXPECT_EQ(plat::lock_range(f, kConsoleLockByte, 1), plat::LockResult::kBusy)
      << "the reader's lock is there";
  EXPECT_EQ(plat::lock_holder(f, kConsoleLockByte, 1), plat::LockHolder::kShared);
  plat::close_file(f);

  ConsoleLock tool;
  take_tool_lock(cfg, 100, &tool);
  EXPECT_EQ(tool.state, ConsoleLockState::kHeld);
  ConsoleLock console;
  // With a wait of 0 the console has no time to outlast the reader, which still runs.
  take_console_lock(cfg, 0, &console);
  EXPECT_EQ(console.state, ConsoleLockState::kHeld);
  release_console_lock(&console);
  release_console_lock(&tool);

  reader.end();
  ASSERT_EQ(plat::open_file(cfg, rw, &f), 0);
  // With the reader gone and both locks released, nothing may be left on the byte.
  EXPECT_EQ(plat::lock_holder(f, kConsoleLockByte, 1), plat::LockHolder::kNone);
  plat::close_file(f);
}

TEST(ConsoleLockPosixTest, AnExclusiveLockIsTheConsoles) {
  TempDir dir;
  std::string cfg = dir.join("QUORVA.CFG");
  testsupport::write_text(cfg, std::string(120, ' '));
  ConsoleLock held;
  take_console_lock(cfg, 0, &held);
  ASSERT_TRUE(held.held());
  plat::File f;
  plat::OpenMode rw{.access = plat::Access::kReadWrite};
  // A second opening in the same process has to see the first one's lock, and finds it on the
  // console's byte alone.
  ASSERT_EQ(plat::open_file(cfg, rw, &f), 0);
  EXPECT_EQ(plat::lock_holder(f, kConsoleLockByte, 1), plat::LockHolder::kExclusive);
  EXPECT_EQ(plat::lock_holder(f, kToolLockByte, 1), plat::LockHolder::kNone);
  plat::close_file(f);
  release_console_lock(&held);
}

}  // namespace
}  // namespace console
