// stub_posix_test.cc: what only a POSIX host can show: Esc and other keys
// through a pseudo-terminal, Ctrl-C meant for the child, the in-place start
// in the stub's own process, children ended by signals, and a Linux stub and
// a Windows stub under Wine metering one program within one Limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "metering/audit_log.h"
#include "metering/names.h"
#include "metering/slot_file.h"
#include "platform/platform.h"
#include "stub/exec.h"
#include "stub/status.h"
#include "tests/stub/share.h"
#include "tests/support/shell_posix.h"
#include "tests/support/test_support.h"

namespace {

using stubtest::Share;
using stubtest::ShareOptions;

using testsupport::EnvVar;

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos;
       p = text.find(part, p + 1)) {
    ++n;
  }
  return n;
}

// A program run on a fresh pseudo-terminal as its controlling terminal.
class Terminal {
 public:
  explicit Terminal(const std::string& program) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0; }

  // Reads what the program wrote (CRs dropped) until `part` has appeared
  // `times` times after offset `from`, or the program is gone.
  bool wait_for(const std::string& part, int times = 1, size_t from = 0) {
    for (int i = 0; i < 1200; ++i) {
      if (count_of(output_.substr(std::min(from, output_.size())), part) >=
          times) {
        return true;
      }
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[512];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        for (ssize_t k = 0; k < n; ++k) {
          if (buf[k] != '\r') output_.push_back(buf[k]);
        }
      }
    }
    return false;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }
  termios modes() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  bool running() {
    int status;
    return waitpid(pid_, &status, WNOHANG) == 0;
  }
  // The exit status, or -1 when it did not end normally.
  int wait_exit() {
    wait_for("\x01never");  // drain what is left until the end
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// Limit 0 never frees: the stub waits until Esc, whether the data file says
// 0 or is cut so short (4 bytes) that its Limit reads as 0; other keys,
// cursor keys included, are swallowed; the terminal does not echo while
// waiting and is restored afterwards.
TEST(StubTerminal, EscEndsTheWaitOtherKeysDoNothing) {
  for (bool cut_short : {false, true}) {
    SCOPED_TRACE(cut_short ? "data file of 4 bytes" : "Limit 0");
    Share share(ShareOptions{.limit = static_cast<int16_t>(cut_short ? 1 : 0),
                             .scan_time = 0,
                             .allow_violations = 1});
    std::string stub = share.add_program("prog", stubtest::quorva_stub(),
                                         stubtest::test_program());
    if (cut_short) {
      std::vector<uint8_t> head = testsupport::read_bytes(share.data_file);
      head.resize(4);
      testsupport::write_bytes(share.data_file, head);
    }
    EnvVar out("QTEST_OUT", share.out_dir);
    EnvVar dbq("DBQUORVA", "ON");
    EnvVar user("QTEST_USER", "PAT");
    Terminal t(stub);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("(Press <ESC> to abort)")) << t.output();
    // Its place, alone in the queue, before the keys (the line has an x).
    ASSERT_TRUE(t.wait_for("You are next\n")) << t.output();
    EXPECT_EQ(t.modes().c_lflag & (ECHO | ICANON), 0u);

    size_t mark = t.output().size();
    t.type("x\n \x1b[A");  // the last is the cursor-up key
    // Two more attempts after the keys: they were read and did nothing.
    ASSERT_TRUE(t.wait_for("Tries/Second Count", 2, mark)) << t.output();
    EXPECT_TRUE(t.running());
    EXPECT_EQ(t.output().find('x', mark), std::string::npos) << "echoed";
    EXPECT_EQ(t.output().find("Aborted"), std::string::npos);

    t.type("\x1b");
    ASSERT_TRUE(t.wait_for("           Waiting Aborted. Please Try Later\n"))
        << t.output();
    EXPECT_EQ(t.wait_exit(), stub::kExitCancelled) << t.output();
    EXPECT_NE(t.output().find("Access Tries: "), std::string::npos);
    EXPECT_EQ(t.modes().c_lflag & (ECHO | ICANON),
              static_cast<tcflag_t>(ECHO | ICANON));

    EXPECT_TRUE(share.runs().empty());
    metering::UsageStats st = share.stats();
    EXPECT_EQ(st.peak, 0);  // set to the Limit
    EXPECT_EQ(st.waits, 1);
    EXPECT_EQ(st.cancels, 1);
    EXPECT_EQ(st.accesses, 0);
    std::string audit = share.audit_text();
    EXPECT_EQ(count_of(audit, ",PAT,**UNKNOWN**,025,CANCEL, " + stub + "\r\n"), 1)
        << audit;
  }
}

// A user who gives up with Esc leaves the queue at once: the one behind
// is next without waiting for a Scan Time, and gets the slot.
TEST(StubTerminal, EscLeavesTheQueueAndTheNextMovesUp) {
  Share share(ShareOptions{.limit = 1, .scan_time = 15});
  std::string stub = share.add_program("prog", stubtest::quorva_stub(),
                                       stubtest::test_program());
  EnvVar out("QTEST_OUT", share.out_dir);
  metering::SlotHandle holder;
  ASSERT_EQ(metering::slot_console_open(holder, share.slot_file), 0);
  ASSERT_EQ(metering::slot_call(holder, metering::kSlotAcquire, "", 1, nullptr), 0);
  Terminal first(stub);
  ASSERT_TRUE(first.wait_for("You are next\n")) << first.output();
  testsupport::TempDir outputs;
  plat::Process second =
      stubtest::start_captured(stub, {"second"}, outputs.join("second"));
  auto second_output = [&] { return stubtest::read_output(outputs.join("second")); };
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return second_output().find("1 user ahead of you\n") != std::string::npos; }))
      << second_output();

  first.type("\x1b");
  ASSERT_TRUE(first.wait_for("Waiting Aborted. Please Try Later\n")) << first.output();
  EXPECT_EQ(first.wait_exit(), stub::kExitCancelled);
  int64_t gone = plat::monotonic_ms();
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return second_output().find("You are next\n") != std::string::npos; }))
      << second_output();
  EXPECT_LT(plat::monotonic_ms() - gone, 5000) << "moved up only at a Scan Time";
  metering::slot_call(holder, metering::kSlotRelease, "", 1, nullptr);
  EXPECT_EQ(plat::wait_process(second), 0);
  ASSERT_EQ(share.runs().size(), 1u);
  EXPECT_NE(share.runs()[0].find("[second]"), std::string::npos);
  EXPECT_EQ(share.stats().cancels, 1);
}

// Ctrl-C on the terminal reaches the stub and its program together: the
// program ends, the stub lives on, gives the slot back and ends as the
// program did (128 + SIGINT, as a shell reports it).
TEST(StubTerminal, StubSurvivesCtrlCMeantForTheProgram) {
  Share share(ShareOptions{.limit = 1});
  std::string stub = share.add_program("prog", stubtest::quorva_stub(),
                                       stubtest::test_program());
  stubtest::ReleaseFile release(share.out_dir + "\\release");  // ^C first
  EnvVar out("QTEST_OUT", share.out_dir);
  EnvVar wait("QTEST_WAIT", release.path());
  Terminal t(stub);
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(testsupport::wait_until([&] { return share.runs().size() == 1; }));
  EXPECT_EQ(share.slot_bytes()[metering::kStatusAreaOffset], metering::kSlotInUse);
  t.type("\x03");
  EXPECT_EQ(t.wait_exit(), 128 + SIGINT) << t.output();
  EXPECT_EQ(share.slot_bytes()[metering::kStatusAreaOffset], metering::kSlotFree);
  EXPECT_EQ(count_of(share.audit_text(), ",001,RUN, "), 1);
}

TEST(StubDos2Posix, ProgramRunsInTheStubsOwnProcess) {
  Share share;
  std::string stub = share.add_program("prog", stubtest::quorva_dos2_stub(),
                                       stubtest::test_program());
  EnvVar out("QTEST_OUT", share.out_dir);
  plat::Process p;
  ASSERT_EQ(plat::spawn_process(stub, {}, &p), 0);
  long pid = static_cast<long>(p.handle);
  EXPECT_EQ(plat::wait_process(p), 0);
  ASSERT_EQ(share.runs().size(), 1u);
  EXPECT_EQ(share.runs()[0].rfind("pid=" + std::to_string(pid) + "\n", 0), 0u)
      << share.runs()[0];
}

// Both stubs end as their program did: its exit code, or 128 + the signal
// that ended it, as a shell reports it; a build or a script that runs a
// metered tool sees its failures.
TEST(StubExitStatus, TheProgramsOwnStatusIsPassedOn) {
  struct Case {
    const char* name;
    const char* exit_code;  // QTEST_EXIT
    const char* end;        // QTEST_END, nullptr: a normal end
    int status;
  };
  const Case cases[] = {
      {"success", "0", nullptr, 0},
      {"exit 3", "3", nullptr, 3},
      {"exit 255", "255", nullptr, 255},
      {"killed by SIGABRT", "0", "abort", 128 + SIGABRT},
      {"killed by SIGINT", "0", "sigint", 128 + SIGINT},
  };
  for (bool dos2 : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(dos2 ? "QUORVA-DOS2: " : "QUORVA: ") + c.name);
      Share share;
      std::string stub = share.add_program(
          "prog", dos2 ? stubtest::quorva_dos2_stub() : stubtest::quorva_stub(),
          stubtest::test_program());
      EnvVar out("QTEST_OUT", share.out_dir);
      EnvVar code("QTEST_EXIT", c.exit_code);
      EnvVar end("QTEST_END", c.end ? c.end : "");
      pid_t pid = fork();
      if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(stub.c_str(), stub.c_str(), static_cast<char*>(nullptr));
        _exit(99);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      // QUORVA-DOS2 is the program by then: a signal ends the process
      // itself, which a shell reports as 128 + the signal.
      int seen = WIFEXITED(status)     ? WEXITSTATUS(status)
                 : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                       : -1;
      EXPECT_EQ(WIFEXITED(status), !dos2 || !c.end) << "the stub itself died";
      EXPECT_EQ(seen, c.status);
      EXPECT_EQ(share.runs().size(), 1u);
      if (!dos2) {
        EXPECT_EQ(share.slot_bytes()[metering::kStatusAreaOffset],
                  metering::kSlotFree);
      }
    }
  }
}

// What a shell pipe gets from a metered program is the program's output,
// byte for byte; the banner and the stub's other lines are on standard
// error.
TEST(StubStreams, StandardOutputCarriesOnlyTheProgramsOutput) {
  Share share;
  std::string stub = share.add_program("prog", stubtest::quorva_stub(),
                                       stubtest::test_program());
  std::string real = metering::real_program_path(stub, "WP.@@@");
  testsupport::TempDir tmp;
  EnvVar dbq("DBQUORVA", "ON");  // the debug lines too
  auto piped = [&](const std::string& program, const std::string& err) {
    return testsupport::run_shell("'" + program + "' 'one two' x 2>'" + err + "' | cat").out;
  };
  std::string direct = piped(real, tmp.join("direct.err"));
  ASSERT_EQ(direct, "[one two]\n[x]\n");
  EXPECT_EQ(piped(stub, tmp.join("stub.err")), direct);
  std::string err = testsupport::read_text(tmp.join("stub.err"));
  EXPECT_EQ(err.rfind("QUORVA v3.00 launch stub\n", 0), 0u) << err;
  EXPECT_NE(err.find("Metering by QUORVA-API v3.00.1\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("Concurrent User Limit:1\n"), std::string::npos) << err;

  // A failure message is on standard error too, and the pipe stays empty.
  plat::remove_file(share.stats_file);
  EXPECT_EQ(piped(stub, tmp.join("fail.err")), "");
  EXPECT_NE(testsupport::read_text(tmp.join("fail.err"))
                .find("Unable to locate QUORVA log file:"),
            std::string::npos);
}

TEST(ExecPosix, HowTheChildEndedIsTheHighByte) {
  struct Case {
    const char* end;
    int how;
  };
  const Case cases[] = {{"sigint", plat::kEndCtrlC}, {"abort", plat::kEndAbnormal}};
  testsupport::TempDir tmp;
  std::string prog = tmp.join("PROG.EXE");
  std::filesystem::copy_file(stubtest::test_program(), prog);
  stub::CommandProcessor none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    EnvVar end("QTEST_END", c.end);
    stub::ExecResult r = stub::execute_with(none, prog, ">" + stubtest::dos(tmp.join("o.txt")));
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.status >> 8, c.how) << std::hex << r.status;
  }
}

// Out of the box (no QUORVA.ENV) a Windows user's start is logged under
// their login name, as a Linux user's is: under Wine the Unix user's.
TEST(StubInterop, AWindowsStartWithoutQuorvaEnvLogsTheLoginName) {
  ASSERT_TRUE(testsupport::windows_program_exists("QUORVA.EXE"))
      << "build the win32 tree first: " << testsupport::windows_bin_dir();
  Share share(ShareOptions{.env_file = false});
  std::string bin = testsupport::windows_bin_dir();
  std::string windows_stub = share.add_program(
      "win", bin + "/QUORVA.EXE", bin + "/stub_testprog.exe");
  std::string linux_stub = share.add_program("lin", stubtest::quorva_stub(),
                                             stubtest::test_program());
  EnvVar out("QTEST_OUT", share.out_dir);
  std::string output;
  EXPECT_EQ(stubtest::run_captured(QUORVA_WINE_RUN,
                                   {bin + "/../wineprefix", windows_stub},
                                   &output),
            0)
      << output;
  EXPECT_EQ(stubtest::run_captured(linux_stub, {}, &output), 0) << output;
  std::vector<std::string> lines = share.audit_lines();
  ASSERT_EQ(lines.size(), 2u) << share.audit_text();
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  for (const std::string& line : lines) {
    EXPECT_EQ(metering::parse_audit_line(line).fields[2], pw->pw_name) << line;
  }
}

// One program metered through two suite members: a Linux stub and a
// Windows stub under Wine share one Limit of 1.
TEST(StubInterop, LinuxAndWindowsStubsShareOneLimit) {
  ASSERT_TRUE(testsupport::windows_program_exists("QUORVA.EXE"))
      << "build the win32 tree first: " << testsupport::windows_bin_dir();
  ASSERT_TRUE(testsupport::windows_program_exists("stub_testprog.exe"));
  Share share(ShareOptions{.limit = 1, .scan_time = 0});
  std::string bin = testsupport::windows_bin_dir();
  std::string linux_stub = share.add_program("lin", stubtest::quorva_stub(),
                                             stubtest::test_program());
  std::string windows_stub = share.add_program(
      "win", bin + "/QUORVA.EXE", bin + "/stub_testprog.exe");
  stubtest::ReleaseFile release(share.out_dir + "\\release");
  EnvVar out("QTEST_OUT", share.out_dir);
  EnvVar wait("QTEST_WAIT", release.path());
  EnvVar user("QTEST_USER", "MIXED");

  testsupport::TempDir outputs;
  plat::Process lin =
      stubtest::start_captured(linux_stub, {"from-linux"}, outputs.join("lin"));
  ASSERT_TRUE(testsupport::wait_until([&] { return share.runs().size() == 1; }));
  plat::Process win = stubtest::start_captured(
      QUORVA_WINE_RUN, {bin + "/../wineprefix", windows_stub, "from-windows"},
      outputs.join("win"));
  auto win_output = [&] { return stubtest::read_output(outputs.join("win")); };
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        return win_output().find("Waiting for the program to be available") !=
               std::string::npos;
      },
      180000))
      << win_output();
  EXPECT_EQ(share.runs().size(), 1u);  // still only the Linux program

  release.release();
  EXPECT_EQ(plat::wait_process(lin), 0);
  EXPECT_EQ(plat::wait_process(win), 0) << win_output();
  std::vector<std::string> runs = share.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(count_of(runs[0] + runs[1], "[from-linux]\n"), 1);
  EXPECT_EQ(count_of(runs[0] + runs[1], "[from-windows]\n"), 1);
  std::string audit = share.audit_text();
  EXPECT_EQ(count_of(audit, ",MIXED,**UNKNOWN**,001,RUN, " + linux_stub), 1)
      << audit;
  EXPECT_EQ(count_of(audit, ",MIXED,**UNKNOWN**,001,WAIT-RUN, "), 1) << audit;
  metering::UsageStats st = share.stats();
  EXPECT_EQ(st.accesses, 2);
  EXPECT_EQ(st.waits, 1);
  EXPECT_EQ(st.peak, 1);
  EXPECT_EQ(share.slot_bytes()[metering::kStatusAreaOffset], metering::kSlotFree);
}

}  // namespace
