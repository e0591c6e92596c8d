// Native interop: keys typed on a terminal reach a Windows program under Wine.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

// Reads from the terminal until `needle` has appeared or `timeout_ms` passed.
bool read_until(int master, std::string* out, const std::string& needle,
                int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 100) {
    if (out->find(needle) != std::string::npos) return true;
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[512];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out->append(buf, static_cast<size_t>(n));
    }
  }
  return out->find(needle) != std::string::npos;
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

  std::string out;
  bool ready = read_until(master, &out, "READY", 120000);
  if (ready) {
    ASSERT_EQ(write(master, "q", 1), 1);
    ready = read_until(master, &out, "KEY 113", 20000);
    ASSERT_EQ(write(master, "\033", 1), 1);
    read_until(master, &out, "KEY 27", 20000);
  }
  int status = 0;
  if (!ready || out.find("KEY 27") == std::string::npos) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  close(master);

  EXPECT_TRUE(ready) << out;
  EXPECT_NE(out.find("KEY 113"), std::string::npos) << out;
  EXPECT_NE(out.find("KEY 27"), std::string::npos) << out;
  // The typed "q" itself never shows on the terminal.
  EXPECT_EQ(out.find('q'), std::string::npos) << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
}

}  // namespace
