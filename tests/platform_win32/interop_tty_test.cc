// Native interop: keys typed on a terminal reach a Windows program under Wine.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"

namespace {

// What the terminal shows, without the control sequences Wine's console
// writes around every character (cursor on and off, erase, moves).
std::string visible(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\033') {
      if (raw[i] != '\r') out += raw[i];
      continue;
    }
    if (i + 1 < raw.size() && raw[i + 1] == '[') {
      i += 2;
      size_t start = i;
      while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7E)) ++i;
      // Blanks come as "cursor forward".
      if (i < raw.size() && raw[i] == 'C') {
        int n = std::atoi(raw.substr(start, i - start).c_str());
        out.append(n > 0 ? n : 1, ' ');
      }
    } else {
      ++i;
    }
  }
  return out;
}

// Reads from the terminal until `needle` shows or `timeout_ms` has passed.
bool read_until(int master, std::string* raw, const std::string& needle,
                int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 100) {
    if (visible(*raw).find(needle) != std::string::npos) return true;
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[512];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      raw->append(buf, static_cast<size_t>(n));
    }
  }
  return visible(*raw).find(needle) != std::string::npos;
}

// Wine's console turns the terminal's own echo off on its own schedule, a
// moment after the program may already be polling; a key typed before that
// is echoed by the terminal itself, outside the program. Waits for it.
bool terminal_echo_off(int master, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    termios t;
    if (tcgetattr(master, &t) == 0 && !(t.c_lflag & ECHO)) return true;
    usleep(10000);
  }
  return false;
}

TEST(Win32KeyboardInterop, KeysTypedOnTheTerminalArriveWithoutEcho) {
  const std::string exe = "platform_win32_test.exe";
  ASSERT_TRUE(testsupport::windows_program_exists(exe))
      << "build the win32 tree first: " << testsupport::windows_bin_dir();
  std::string bin = testsupport::windows_bin_dir();
  std::string prefix = bin + "/../wineprefix";
  std::string program = bin + "/" + exe;
  std::string runner = QUORVA_SOURCE_DIR "/cmake/wine-run.sh";

  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    close(slave);
    execl("/bin/sh", "sh", runner.c_str(), prefix.c_str(), program.c_str(),
          "--child", "win32_tty_keys", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);

  std::string raw;
  bool ready = read_until(master, &raw, "READY", 120000);
  if (ready) {
    EXPECT_TRUE(terminal_echo_off(master, 20000));
    ASSERT_EQ(write(master, "q", 1), 1);
    ready = read_until(master, &raw, "KEY 113", 20000);
    ASSERT_EQ(write(master, "\033", 1), 1);
    read_until(master, &raw, "KEY 27", 20000);
  }
  std::string out = visible(raw);
  int status = 0;
  if (out.find("KEY 27") == std::string::npos) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  close(master);

  EXPECT_TRUE(ready) << out;
  // In this order, whatever Wine itself may print in between.
  const size_t npos = std::string::npos;
  size_t ready_at = out.find("READY\n");
  size_t q_at = out.find("KEY 113\n", ready_at == npos ? 0 : ready_at);
  size_t esc_at = out.find("KEY 27", q_at == npos ? 0 : q_at);
  EXPECT_TRUE(ready_at != npos && q_at != npos && esc_at != npos)
      << testing::PrintToString(raw);
  // The typed "q" itself never shows on the terminal.
  EXPECT_EQ(out.find('q'), std::string::npos) << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << " " << testing::PrintToString(raw);
}

}  // namespace
