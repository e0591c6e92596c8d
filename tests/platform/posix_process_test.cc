// Child programs on POSIX: signals, inherited descriptors, start errors.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

// Builds the command tail that makes this test program run the named child. The arguments are
// quoted so that they survive splitting; the name is not, so it must contain no blanks.
std::string child_tail(const std::string& name,
                       const std::vector<std::string>& args = {}) {
  std::string tail = "--child " + name;
  for (const std::string& a : args) tail += " " + plat::quote_argument(a);
  return tail;
}

// Sends `args[0]` to the parent (the waiting stub), then dies of it itself.
TEST_CHILD(signal_parent_and_self) {
  int sig = std::stoi(args.at(0));
  // The parent comes first, because raise normally ends this process. In the other order the
  // parent would never get the signal.
  kill(getppid(), sig);
  raise(sig);
  return 0;
}

// Lists its open descriptors into the file named first.
TEST_CHILD(list_fds) {
  std::string out;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return 3;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // The directory stream holds a descriptor of its own, which must not count as an inherited
    // one.
    if (name == "." || name == ".." || std::stoi(name) == dirfd(d)) continue;
    out += name + " ";
  }
  closedir(d);
  testsupport::write_text(args.at(0), out);
  return 0;
}

// Exit 0 when no signal is ignored or blocked (the sanitizer runtime may
// catch some, so caught ones are allowed).
TEST_CHILD(check_signals) {
  // With a null set nothing is changed and the current mask is only read.
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  // Covers the standard signals 1 to 31. The exit code tells the two failures apart: 10 for a
  // blocked signal, 20 for an ignored one.
  for (int sig = 1; sig < 32; ++sig) {
    if (sigismember(&mask, sig)) return 10;
    struct sigaction sa;
    sigaction(sig, nullptr, &sa);
    if (sa.sa_handler == SIG_IGN) return 20;
  }
  return 0;
}

TEST(PosixRunChildTest, CtrlCEndsTheChildAndNotTheWaitingParent) {
  struct Case {
    int sig;
    int how;
  } cases[] = {{SIGINT, plat::kEndCtrlC}, {SIGQUIT, plat::kEndAbnormal}};
  for (const Case& c : cases) {
    plat::ChildResult r;
    // A value the child cannot leave behind, so the 0 expected below shows that run_child filled
    // in the result. Death by a signal is told by `how` and not by the exit code.
    r.exit_code = 99;
    ASSERT_EQ(plat::run_child(plat::executable_path(),
                              child_tail("signal_parent_and_self",
                                         {std::to_string(c.sig)}),
                              {}, &r),
              0);
    EXPECT_EQ(r.how, c.how) << "signal " << c.sig;
    EXPECT_EQ(r.exit_code, 0);
  }
  // Still here, and our own dispositions are back.
  struct sigaction sa;
  // run_child has to withstand the signal while it waits and then put the old disposition back.
  // The check relies on SIGINT being at its default when the test starts.
  sigaction(SIGINT, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

TEST(PosixRunChildTest, ChildGetsDefaultSignalsAndAnEmptyMask) {
  // Ignored signals and the blocked mask both survive fork and exec. Unless run_child resets them
  // for the child, check_signals would find SIGPIPE ignored or SIGUSR1 blocked.
  struct sigaction ignore {}, old_pipe;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, &old_mask);
  plat::ChildResult r;
  int rc = plat::run_child(plat::executable_path(),
                           child_tail("check_signals"), {}, &r);
  // The process state is put back before anything is asserted, since a failed ASSERT returns at
  // once and would leave later tests with SIGPIPE ignored.
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(PosixRunChildTest, AChildKilledByAnotherSignalIsAbnormal) {
  // SIGKILL from the child itself: no handler can be involved.
  plat::ChildResult r;
  ASSERT_EQ(plat::run_child("/bin/sh", "-c \"kill -9 $$\"", {}, &r), 0);
  EXPECT_EQ(r.how, plat::kEndAbnormal);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(PosixRunChildTest, TheChildSeesOnlyTheStandardDescriptors) {
  testsupport::TempDir dir;
  plat::File kept, inheritable;
  plat::OpenMode mode;
  mode.access = plat::Access::kReadWrite;
  mode.disposition = plat::Disposition::kCreateAlways;
  ASSERT_EQ(plat::open_file(dir.join("a"), mode, &kept), 0);
  // Set between the two opens, so that "b" is marked inheritable and "a" is not.
  mode.inherit = true;
  ASSERT_EQ(plat::open_file(dir.join("b"), mode, &inheritable), 0);
  std::string out = dir.join("fds.txt");
  plat::ChildResult r;
  ASSERT_EQ(plat::run_child(plat::executable_path(),
                            child_tail("list_fds", {out}), {}, &r),
            0);
  ASSERT_EQ(r.exit_code, 0);
  // run_child passes neither file, not even the inheritable one.
  EXPECT_EQ(testsupport::read_text(out), "0 1 2 ");

  // spawn_process passes handles marked inheritable, and only those.
  plat::Process p = testsupport::spawn_child("list_fds", {out});
  ASSERT_EQ(plat::wait_process(p), 0);
  std::string listed = testsupport::read_text(out);
  // Numbers are matched with a space on both sides, so that descriptor 3 is not found inside "13
  // ".
  std::string in_fd = std::to_string(inheritable.native()) + " ";
  std::string kept_fd = std::to_string(kept.native()) + " ";
  EXPECT_NE((" " + listed).find(" " + in_fd), std::string::npos) << listed;
  EXPECT_EQ((" " + listed).find(" " + kept_fd), std::string::npos) << listed;
}

TEST(PosixRunChildTest, StartFailuresAreReportedWithDosCodes) {
  testsupport::TempDir dir;
  // The two files fail for opposite reasons: text.exe may be executed but has no format the system
  // can load, while plain.exe is a valid script without execute permission.
  std::string text = dir.join("text.exe");
  testsupport::write_text(text, "\x01\x02 not a program\n");
  std::string plain = dir.join("plain.exe");
  testsupport::write_text(plain, "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod(text.c_str(), 0755), 0);
  ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
  struct Case {
    std::string program;
    int rc;
  } cases[] = {
      {dir.join("missing"), plat::kErrFileNotFound},
      {dir.join("nodir/prog"), plat::kErrPathNotFound},
      {text, plat::kErrBadFormat},
      {plain, plat::kErrAccessDenied},
      {dir.path(), plat::kErrAccessDenied},
  };
  for (const Case& c : cases) {
    plat::ChildResult r;
    // The preset must survive, because a program that never started has no exit code to report.
    r.exit_code = 77;
    EXPECT_EQ(plat::run_child(c.program, "", {}, &r), c.rc) << c.program;
    EXPECT_EQ(r.exit_code, 77) << c.program;
  }
  int err = 0;
  // exec_in_place returns only when it fails, and here the error is the host's errno and not a DOS
  // code.
  EXPECT_EQ(plat::exec_in_place(dir.join("missing"), "a b", &err), -1);
  EXPECT_EQ(err, ENOENT);
}

TEST_CHILD(exec_to_args) {
  int err = 0;
  plat::exec_in_place(plat::executable_path(),
                      child_tail("write_args", {args.at(0), "one", "two 2"}),
                      &err);
  // Reached only if the exec failed. The offset keeps the result away from the 0 that write_args
  // returns.
  return 100 + err;
}

TEST(PosixRunChildTest, ExecInPlaceReplacesTheProcess) {
  testsupport::TempDir dir;
  std::string out = dir.join("args.txt");
  // The 0 can only come from write_args, which took over the process. That child is defined in
  // process_test.cc, so both files must be linked into the same test program.
  EXPECT_EQ(testsupport::run_child_process("exec_to_args", {out}), 0);
  EXPECT_EQ(testsupport::read_text(out), "[one]\n[two 2]\n");
}

}  // namespace
