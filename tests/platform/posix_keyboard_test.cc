// Keys from a pseudo-terminal: no echo, one at a time, and the terminal
// mode given back on keyboard_end() and when the process dies of a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

bool terminal_is_cooked(const struct termios& t) {
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

// Reads keys until 'q' and writes their codes and the terminal's mode
// after keyboard_end() to the file named first.
TEST_CHILD(key_reader) {
  plat::keyboard_begin();
  std::printf("READY\n");
  std::fflush(stdout);
  std::string codes;
  for (int waited = 0; waited < 20000; waited += 2) {
    if (!plat::key_waiting()) {
      plat::sleep_ms(2);
      continue;
    }
    int k = plat::read_key();
    codes += std::to_string(k) + " ";
    if (k == 'q') break;
  }
  plat::keyboard_end();
  struct termios t;
  tcgetattr(0, &t);
  codes += terminal_is_cooked(t) ? "cooked" : "raw";
  codes += plat::key_waiting() ? " waiting" : " none";
  testsupport::write_text(args.at(0), codes);
  return 0;
}

// Takes the keyboard and waits to be killed.
TEST_CHILD(key_holder) {
  plat::keyboard_begin();
  std::printf("READY\n");
  std::fflush(stdout);
  for (;;) plat::sleep_ms(50);
}

// A child of this test program on a new pseudo-terminal, as its controlling
// terminal; the parent keeps the slave open to read its mode afterwards.
struct PtyChild {
  int master = -1;
  int slave = -1;
  pid_t pid = -1;
  std::string output;

  PtyChild(const std::string& name, const std::vector<std::string>& args) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    std::string exe = plat::executable_path();
    pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      std::vector<std::string> all = {exe, "--child", name};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& s : all) argv.push_back(s.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
  }
  ~PtyChild() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }

  // Collects what the child wrote, for up to `ms`, until `marker` shows.
  bool read_until(const std::string& marker, int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 10) {
      if (output.find(marker) != std::string::npos) return true;
      struct pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
        char buf[256];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) output.append(buf, static_cast<size_t>(n));
      }
    }
    return output.find(marker) != std::string::npos;
  }

  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

TEST(KeyboardTest, KeysArriveOneByOneWithoutEcho) {
  testsupport::TempDir dir;
  std::string out = dir.join("keys.txt");
  PtyChild child("key_reader", {out});
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.read_until("READY")) << child.output;
  // Non-canonical: the keys count without Enter.
  ASSERT_EQ(write(child.master, "a\x1bq", 3), 3);
  int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  child.read_until("never", 200);
  EXPECT_EQ(child.output.find('a'), std::string::npos)
      << "echoed: " << child.output;
  EXPECT_EQ(testsupport::read_text(out), "97 27 113 cooked none");
  struct termios t;
  ASSERT_EQ(tcgetattr(child.slave, &t), 0);
  EXPECT_TRUE(terminal_is_cooked(t));
}

TEST(KeyboardTest, TheModeIsRestoredWhenTheProcessDiesOfASignal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    PtyChild child("key_holder", {});
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(child.read_until("READY")) << child.output;
    struct termios t;
    ASSERT_EQ(tcgetattr(child.slave, &t), 0);
    EXPECT_FALSE(terminal_is_cooked(t)) << "key mode while the child runs";
    kill(child.pid, sig);
    int status = child.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
        << "the signal is re-raised, status " << status;
    ASSERT_EQ(tcgetattr(child.slave, &t), 0);
    EXPECT_TRUE(terminal_is_cooked(t)) << "signal " << sig;
  }
}

TEST(KeyboardTest, WithoutATerminalNoKeyArrives) {
  // The test program itself may run under a terminal; a child without one
  // answers for the case of a stub started from a service or a pipe.
  testsupport::TempDir dir;
  std::string out = dir.join("keys.txt");
  plat::Process p;
  // setsid(1) leaves the child without a controlling terminal.
  ASSERT_EQ(plat::spawn_process("/usr/bin/setsid",
                                {"--wait", plat::executable_path(), "--child",
                                 "no_tty_keys", out},
                                &p),
            0);
  EXPECT_EQ(plat::wait_process(p), 0);
  EXPECT_EQ(testsupport::read_text(out), "none -1");
}

TEST_CHILD(no_tty_keys) {
  plat::keyboard_begin();
  std::string s = plat::key_waiting() ? "waiting" : "none";
  s += " " + std::to_string(plat::read_key());
  plat::keyboard_end();
  testsupport::write_text(args.at(0), s);
  return 0;
}

}  // namespace
