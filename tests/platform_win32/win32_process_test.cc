// Win32 backend: child programs, inherited handles, redirection, exit status.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/platform_win32/win32_test_util.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

std::string child_tail(const std::string& name,
                       const std::vector<std::string>& args) {
  std::string tail = "--child " + name;
  for (const auto& a : args) tail += " " + plat::quote_argument(a);
  return tail;
}

// Ends with exactly the exit code given (decimal or 0x hex).
TEST_CHILD(win32_exit_with) {
  ExitProcess(static_cast<UINT>(std::strtoul(args[0].c_str(), nullptr, 0)));
}

TEST_CHILD(win32_crash) {
  volatile int* p = nullptr;
  *p = 1;
  return 0;
}

TEST(Win32RunChild, ExitStatusMapping) {
  std::string self = plat::executable_path();
  struct Case {
    const char* code;
    int exit_code;
    int how;
  } cases[] = {
      {"0x1FE", 0xFE, plat::kEndNormal},  // only the low byte is the code
      {"0xC000013A", 0, plat::kEndCtrlC},
      {"0xC0000005", 0, plat::kEndAbnormal},
      {"0xC0000409", 0, plat::kEndAbnormal},
  };
  for (const Case& c : cases) {
    plat::ChildResult r;
    r.exit_code = r.how = -5;
    ASSERT_EQ(plat::run_child(self, child_tail("win32_exit_with", {c.code}), {},
                              &r),
              0)
        << c.code;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.code;
    EXPECT_EQ(r.how, c.how) << c.code;
  }
  plat::ChildResult r;
  ASSERT_EQ(plat::run_child(self, child_tail("win32_crash", {}), {}, &r), 0);
  EXPECT_EQ(r.how, plat::kEndAbnormal);
}

TEST(Win32RunChild, StartFailuresAreNotRuns) {
  TempDir dir;
  std::string text = dir.join("NOTPROG.EXE");
  testsupport::write_text(text, "this is not a program\r\n");
  struct Case {
    std::string program;
    int expected;
  } cases[] = {
      {dir.join("NODIR\\MISSING.EXE"), plat::kErrPathNotFound},
      {text, plat::kErrBadFormat},
  };
  for (const Case& c : cases) {
    plat::ChildResult r;
    r.exit_code = -5;
    EXPECT_EQ(plat::run_child(c.program, "", {}, &r), c.expected) << c.program;
    EXPECT_EQ(r.exit_code, -5) << "a child that did not start left a result";
  }
}

// Copies stdin to stdout, writes a line to stderr and tells whether a key
// seems to be waiting.
TEST_CHILD(win32_echo) {
  int c;
  while ((c = std::getchar()) != EOF) std::putchar(c);
  std::fprintf(stderr, "to stderr\n");
  std::printf("key=%d\n", plat::key_waiting() ? 1 : 0);
  return 3;
}

TEST(Win32RunChild, ErrorRedirectionAndNoKeysFromAFile) {
  TempDir dir;
  std::string in = dir.join("IN.TXT"), out = dir.join("OUT.TXT"),
              err = dir.join("ERR.TXT");
  testsupport::write_text(in, "x\x1b\n");  // an Esc in the input file
  plat::File fin, fout, ferr;
  plat::OpenMode w;
  w.access = plat::Access::kWrite;
  w.disposition = plat::Disposition::kCreateAlways;
  ASSERT_EQ(plat::open_file(in, plat::OpenMode{}, &fin), 0);
  ASSERT_EQ(plat::open_file(out, w, &fout), 0);
  ASSERT_EQ(plat::open_file(err, w, &ferr), 0);
  plat::StdHandles h{&fin, &fout, &ferr};
  plat::ChildResult r;
  ASSERT_EQ(plat::run_child(plat::executable_path(),
                            child_tail("win32_echo", {}), h, &r),
            0);
  EXPECT_EQ(r.exit_code, 3);
  plat::close_file(fout);
  plat::close_file(ferr);
  std::string got;
  for (char c : testsupport::read_text(out)) {
    if (c != '\r') got += c;  // the C runtime writes text mode
  }
  // Standard input is a file, not a console: no key may ever arrive.
  EXPECT_EQ(got, "x\x1b\nkey=0\n");
  EXPECT_NE(testsupport::read_text(err).find("to stderr"), std::string::npos);
}

// Exits 0 when the handle value args[0] names the file args[1] in this
// process, 1 when it does not.
TEST_CHILD(win32_has_handle) {
  HANDLE h = reinterpret_cast<HANDLE>(
      static_cast<intptr_t>(std::strtoll(args[0].c_str(), nullptr, 0)));
  BY_HANDLE_FILE_INFORMATION mine, theirs;
  if (!GetFileInformationByHandle(h, &theirs)) return 1;
  HANDLE f = CreateFileA(args[1].c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 2;
  BOOL ok = GetFileInformationByHandle(f, &mine);
  CloseHandle(f);
  if (!ok) return 2;
  return mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
                 mine.nFileIndexHigh == theirs.nFileIndexHigh &&
                 mine.nFileIndexLow == theirs.nFileIndexLow
             ? 0
             : 1;
}

TEST(Win32Inheritance, OnlyMarkedHandlesPassAndRunChildPassesOnlyStd) {
  TempDir dir;
  std::string closed_path = dir.join("PRIVATE.DAT");
  std::string marked_path = dir.join("SLOTS.@@1");
  plat::File closed, marked;
  plat::OpenMode m;
  m.access = plat::Access::kReadWrite;
  m.disposition = plat::Disposition::kCreateAlways;
  ASSERT_EQ(plat::open_file(closed_path, m, &closed), 0);
  ASSERT_EQ(plat::open_file(marked_path, m, &marked), 0);
  ASSERT_EQ(plat::set_inheritable(marked, true), 0);
  auto value = [](const plat::File& f) {
    return std::to_string(static_cast<long long>(f.native()));
  };

  // spawn_process passes what is marked, and nothing else.
  EXPECT_EQ(testsupport::run_child_process(
                "win32_has_handle", {value(closed), closed_path}), 1);
  EXPECT_EQ(testsupport::run_child_process(
                "win32_has_handle", {value(marked), marked_path}), 0);

  // run_child gives the child its three standard handles only.
  std::string self = plat::executable_path();
  for (const plat::File* f : {&closed, &marked}) {
    const std::string& path = f == &closed ? closed_path : marked_path;
    plat::ChildResult r;
    ASSERT_EQ(plat::run_child(self,
                              child_tail("win32_has_handle", {value(*f), path}),
                              {}, &r),
              0);
    EXPECT_EQ(r.exit_code, 1) << path;
  }
  ASSERT_EQ(plat::set_inheritable(marked, false), 0);
  EXPECT_EQ(testsupport::run_child_process(
                "win32_has_handle", {value(marked), marked_path}), 1);
}

// Exits 10 when byte args[1] of args[0] is locked by someone, 20 when this
// process could take it.
TEST_CHILD(win32_probe_lock) {
  plat::File f;
  plat::OpenMode m;
  m.access = plat::Access::kReadWrite;
  if (plat::open_file(args[0], m, &f) != 0) return 30;
  return plat::lock_range(f, std::stoull(args[1]), 1) ==
                 plat::LockResult::kBusy
             ? 10
             : 20;
}

// Locks a slot byte, marks the file inheritable and replaces itself with a
// probe of that byte; its own exit status must be the probe's.
TEST_CHILD(win32_exec_holder) {
  plat::File f;
  plat::OpenMode m;
  m.access = plat::Access::kReadWrite;
  m.disposition = plat::Disposition::kOpenAlways;
  if (plat::open_file(args[0], m, &f) != 0) return 40;
  if (plat::lock_range(f, 3, 1) != plat::LockResult::kLocked) return 41;
  if (plat::set_inheritable(f, true) != 0) return 42;
  int error = 0;
  plat::exec_in_place(plat::executable_path(),
                      child_tail("win32_probe_lock", {args[0], "3"}), &error);
  return 43;
}

TEST(Win32ExecInPlace, SlotLockLastsForTheReplacementAndStatusPassesOn) {
  TempDir dir;
  std::string slots = dir.join("SLOTS.@@1");
  EXPECT_EQ(testsupport::run_child_process("win32_exec_holder", {slots}), 10);
  // Once the chain has ended the byte is free again.
  EXPECT_EQ(testsupport::run_child_process("win32_probe_lock", {slots, "3"}),
            20);

  int error = 0;
  EXPECT_EQ(plat::exec_in_place(dir.join("MISSING.EXE"), "", &error), -1);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

TEST(Win32Processes, KillAndWait) {
  TempDir dir;
  plat::Process p = testsupport::spawn_child("win32_idle", {});
  plat::kill_process(p);
  plat::ChildResult r;
  EXPECT_EQ(plat::wait_process(p, &r), -1);
  EXPECT_EQ(r.how, plat::kEndAbnormal);
  EXPECT_EQ(p.handle, -1);
  EXPECT_EQ(plat::wait_process(p), -1);
  plat::Process missing;
  EXPECT_EQ(plat::spawn_process(dir.join("NONE.EXE"), {}, &missing),
            plat::kErrFileNotFound);
}

TEST_CHILD(win32_idle) {
  Sleep(60000);
  return 0;
}

}  // namespace

namespace {

// Sends Ctrl-C to every process of its console, itself included, and waits
// for the default handler to end it.
TEST_CHILD(win32_ctrl_c_target) {
  SetConsoleCtrlHandler(nullptr, FALSE);
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 98;
  Sleep(20000);
  return 99;
}

// Runs the target on a console of its own. Exits 60 + how the target ended
// when it came back from a target that Ctrl-C ended, 70 + the target's
// status when the target ended by itself, 50 when it could not start it.
TEST_CHILD(win32_ctrl_c_parent) {
  FreeConsole();
  if (!AllocConsole()) return 51;
  plat::ChildResult r;
  if (plat::run_child(plat::executable_path(),
                      child_tail("win32_ctrl_c_target", {}), {}, &r) != 0) {
    return 50;
  }
  if (r.how == plat::kEndNormal && (r.exit_code == 98 || r.exit_code == 99)) {
    return 70 + r.exit_code - 98;
  }
  return 60 + r.how;
}

TEST(Win32RunChild, CtrlCEndsTheChildAndNotTheWaitingParent) {
  // Wine's default Ctrl-C handler ends the process with status 0 where
  // Windows uses STATUS_CONTROL_C_EXIT; the parent must survive either way.
  int expected = 60 + (under_wine() ? plat::kEndNormal : plat::kEndCtrlC);
  EXPECT_EQ(testsupport::run_child_process("win32_ctrl_c_parent"), expected);
}

}  // namespace

namespace {

INPUT_RECORD key_event(bool down, char c, WORD vk) {
  INPUT_RECORD r = {};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down;
  r.Event.KeyEvent.wRepeatCount = 1;
  r.Event.KeyEvent.wVirtualKeyCode = vk;
  r.Event.KeyEvent.uChar.AsciiChar = c;
  return r;
}

// On a console of its own, types keys into its input and reads them back:
// exits 0 when they come as expected, else the number of the failed step.
TEST_CHILD(win32_console_keys) {
  FreeConsole();
  if (!AllocConsole()) return 1;
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  SetStdHandle(STD_INPUT_HANDLE, in);
  DWORD mode;
  if (!GetConsoleMode(in, &mode)) return 40;  // a console without input
  plat::keyboard_begin();
  if (plat::key_waiting() || plat::read_key() != -1) return 2;
  INPUT_RECORD keys[] = {
      key_event(true, 0, VK_SHIFT),  key_event(true, 'X', 'X'),
      key_event(false, 'X', 'X'),    key_event(false, 0, VK_SHIFT),
      key_event(true, 0, VK_F1),     key_event(false, 0, VK_F1),
      key_event(true, 27, VK_ESCAPE),  // as Windows delivers Esc
      key_event(true, 0, VK_ESCAPE),   // as Wine's terminal console does
      key_event(false, 0, VK_ESCAPE),
  };
  DWORD written = 0;
  if (!WriteConsoleInputA(in, keys, ARRAYSIZE(keys), &written) ||
      written != ARRAYSIZE(keys)) {
    return 3;
  }
  if (!plat::key_waiting() || !plat::key_waiting()) return 4;  // peeks only
  const int expected[] = {'X', 0, 27, 27};
  for (int k : expected) {
    if (plat::read_key() != k) return 5;
  }
  if (plat::key_waiting() || plat::read_key() != -1) return 6;
  plat::keyboard_end();
  return 0;
}

TEST(Win32Keyboard, ConsoleKeysArriveOneAtATime) {
  int rc = testsupport::run_child_process("win32_console_keys");
  if (rc == 40 && under_wine()) {
    // Wine without a terminal makes consoles with no input; the native
    // interop test types into a Wine console through a terminal instead.
    GTEST_SKIP() << "Wine console without input";
  }
  EXPECT_EQ(rc, 0);
}

// Announces that it polls, then echoes key codes until Esc (exit 0) or
// until 60 seconds have passed (exit 1). Started by the native interop
// test on a terminal.
TEST_CHILD(win32_tty_keys) {
  plat::keyboard_begin();
  plat::key_waiting();
  std::printf("READY\n");
  std::fflush(stdout);
  for (int i = 0; i < 6000; ++i) {
    while (plat::key_waiting()) {
      int k = plat::read_key();
      std::printf("KEY %d\n", k);
      std::fflush(stdout);
      if (k == 27) {
        plat::keyboard_end();
        return 0;
      }
    }
    Sleep(10);
  }
  return 1;
}

}  // namespace
