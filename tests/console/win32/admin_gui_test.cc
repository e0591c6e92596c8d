// admin_gui_test.cc: administering metering through VEXDESK's dialogs under
// Wine, with the stubs it copies started natively (a Linux program on the
// share) and under Wine (a Windows program) while the list is watched.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "console/model/config.h"
#include "console/model/program_entry.h"
#include "console/win32/resource.h"
#include "tests/console/cli/tool_run.h"
#include "tests/console/win32/gui_driver.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kMainCaption = "VEXDESK Plus v2.00.15";
constexpr const char* kAddCaption = "Add a new program to QUORVA";
constexpr const char* kEditCaption = "Edit License Count";
// The console stub's line for a user who waits for a slot.
constexpr const char* kWaitingText = "Waiting for the program to be available";

// The native build's kit, for a console directory whose users run Linux.
const std::string kNativeKit = "Z:" QUORVA_SOURCE_DIR "/build/native/kit";

std::string beside_test(const std::string& name) {
  return console::beside_executable(plat::executable_path(), name);
}

void set_text(HWND dlg, int id, const std::string& text) {
  SendMessageA(GetDlgItem(dlg, id), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>(text.c_str()));
}

// A real program for Linux users: it marks its start and end beside itself
// and runs until its release file appears (or its folder is gone).
const char kLinuxProgram[] =
    "#!/bin/sh\n"
    "d=$(dirname \"$0\")\n"
    ": > \"$d/$1.started\"\n"
    "while [ ! -e \"$d/$1.release\" ] && [ -d \"$d\" ]; do sleep 0.05; done\n"
    ": > \"$d/$1.ended\"\n";

class AdminGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under the Unix /tmp, which Wine's Z: drive and the native stubs
    // both reach by the same DOS path.
    root_ = "Z:\\tmp\\quorva-gui-" + std::to_string(plat::current_process_id()) +
            "-" + std::to_string(GetTickCount());
    con_ = root_ + "\\VEX";
    log_ = root_ + "\\LOG";
    apps_ = root_ + "\\APPS";
    for (const std::string& d : {root_, con_, log_, apps_}) {
      ASSERT_EQ(plat::make_directory(d), 0) << d;
    }
    ASSERT_TRUE(plat::path_exists(kNativeKit + "/QUORVA.DOS"))
        << "the native build's kit is needed: " << kNativeKit;
    // Linux users' stub for DOS-type programs, Windows users' for WIN.
    copy(kNativeKit + "/QUORVA.DOS", con_ + "\\QUORVA.DOS");
    copy(kNativeKit + "/QUORVA.LOG", con_ + "\\QUORVA.LOG");
    copy(kNativeKit + "/QUORVA.MET", con_ + "\\QUORVA.MET");
    copy(beside_test("..\\kit\\QUORVA.WIN"), con_ + "\\QUORVA.WIN");
    copy(beside_test("VEXDESK.EXE"), con_ + "\\VEXDESK.EXE");
    ASSERT_EQ(console::write_config(con_ + "\\QUORVA.CFG", log_), console::ConfigWrite::kOk);
  }
  void TearDown() override {
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(root_, ec)) {
      plat::set_attributes(e.path().string(), plat::kAttrNormal);
    }
    std::filesystem::remove_all(root_, ec);
  }

  void copy(const std::string& from, const std::string& to) {
    ASSERT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE)) << from;
  }
  std::string app(const std::string& name) const { return apps_ + "\\" + name; }

  void add_linux_program(const std::string& name) {
    testsupport::write_text(app(name), kLinuxProgram);
    // Executable for the Linux users, as a program there would be.
    ASSERT_EQ(plat::copy_access("Z:\\bin\\sh", app(name)), 0);
  }

  // Fills Install Metering's fields and presses SAVE.
  // `owner` is the main dialog (IDC_INSTALL) or a suite console
  // (IDC_MEMBER_INSTALL).
  void install(gui::Console& vex, HWND owner, const std::string& name, int type,
               const std::string& limit, int install_id = IDC_INSTALL) {
    gui::command(owner, install_id);
    HWND add = vex.wait_window(kAddCaption);
    ASSERT_NE(add, nullptr);
    set_text(add, IDC_PROGRAM_NAME, name);
    set_text(add, IDC_PROGRAM_PATH, apps_);
    set_text(add, IDC_LIMIT, limit);
    set_text(add, IDC_SCAN_TIME, "1");
    SendMessageA(GetDlgItem(add, IDC_TYPE), CB_SETCURSEL, static_cast<WPARAM>(type), 0);
    gui::command(add, IDOK);
    ASSERT_TRUE(testsupport::wait_until([&] { return !vex.has_window(kAddCaption); }))
        << "the install failed";
  }

  // A start of a program on the share under Wine (a Windows stub).
  plat::Process start(const std::string& name, const std::string& arg) {
    plat::Process p;
    EXPECT_EQ(plat::spawn_process(app(name), {arg}, &p), 0);
    return p;
  }
  // A start by a Linux user: through the Unix shell, since Wine keeps a
  // Unix program it starts itself open until the starter ends, and a stub
  // copy held open could not be deleted by Remove Metering. What the stub
  // tells its user (on standard error) and the program's own output land in
  // <arg>.out beside the program.
  plat::Process start_native(const std::string& name, const std::string& arg) {
    std::string unix_path = app(name).substr(2);
    std::replace(unix_path.begin(), unix_path.end(), '\\', '/');
    std::string out = unix_path.substr(0, unix_path.rfind('/') + 1) + arg + ".out";
    plat::Process p;
    EXPECT_EQ(plat::spawn_process("Z:\\bin\\sh",
                                  {"-c", "exec " + unix_path + " " + arg + " >" + out + " 2>&1"},
                                  &p),
              0);
    return p;
  }
  // True once the stub started with `arg` tells its user that it waits.
  bool says_waiting(const std::string& arg) {
    return testsupport::wait_until([&] {
      return plat::path_exists(app(arg + ".out")) &&
             testsupport::read_text(app(arg + ".out")).find(kWaitingText) !=
                 std::string::npos;
    });
  }
  bool marked(const std::string& file) const { return plat::path_exists(app(file)); }

  // The text of a message box the console shows within `ms`, answered with
  // OK; empty when none came.
  std::string box_text(gui::Console& vex, int ms) {
    HWND box = vex.wait_window("QUORVA", ms);
    if (box == nullptr) return std::string();
    std::string text;
    for (const std::string& t : gui::child_texts(box)) {
      if (t != "OK" && !t.empty()) text += t;
    }
    gui::command(box, IDOK);
    testsupport::wait_until([&] { return !vex.has_window("QUORVA"); });
    return text;
  }

  bool wait_row(HWND main, int i, const std::string& text) {
    HWND list = GetDlgItem(main, IDC_PROGRAM_LIST);
    return testsupport::wait_until([&] {
      gui::press_key(list, VK_F3);
      return gui::list_row(list, i) == text;
    }, 20000);
  }

  std::string root_, con_, log_, apps_;
};

TEST_F(AdminGuiTest, InstallRunRaiseClearRemoveThroughTheDialogs) {
  add_linux_program("tool");
  copy(beside_test("stub_testprog.exe"), app("WP.EXE"));
  const std::string tool_script = testsupport::read_text(app("tool"));

  gui::Console vex(con_);
  HWND main = vex.wait_window(kMainCaption);
  ASSERT_NE(main, nullptr);
  HWND list = GetDlgItem(main, IDC_PROGRAM_LIST);

  // The Linux program, typed in capitals as the edit shows it.
  install(vex, main, "TOOL", console::kTypeDos, "1");
  ASSERT_EQ(gui::list_rows(list),
            std::vector<std::string>{"TOOL         \tDOS\t1\t0\t0\t0\t0\t0\t0"});
  // Its own name keeps its case on disk, and so do the names formed from it.
  for (const char* n : {"tool", "tool.@@@", "tool.~LK"}) {
    std::vector<plat::DirEntry> found;
    ASSERT_EQ(plat::find_files(app(n), plat::kAttrHidden, &found), 0);
    ASSERT_EQ(found.size(), 1u) << n;
    EXPECT_EQ(found[0].name, n);
  }

  plat::Process a = start_native("tool", "a");
  ASSERT_TRUE(testsupport::wait_until([&] { return marked("a.started"); }))
      << "the stub copy runs for a Linux user";
  EXPECT_TRUE(wait_row(main, 0, "TOOL         \tDOS\t1\t1\t0\t1\t0\t0\t1"));

  // A second user waits at Limit 1 ...
  plat::Process b = start_native("tool", "b");
  ASSERT_TRUE(says_waiting("b"));
  EXPECT_FALSE(marked("b.started"));
  // ... until the Limit is raised to 2.
  SendMessageA(list, LB_SETCURSEL, 0, 0);
  gui::command(main, IDC_EDIT_METERING);
  HWND edit = vex.wait_window(kEditCaption);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(gui::window_text(GetDlgItem(edit, IDC_PROGRAM_NAME)), "TOOL");
  // Only the Limit can be changed.
  for (int id : {IDC_PROGRAM_NAME, IDC_DESCRIPTION, IDC_PROGRAM_PATH, IDC_MODULE_NAME,
                 IDC_TYPE, IDC_SCAN_TIME, IDC_LOG_OFF, IDC_LOG_ON, IDC_TIMEOUT,
                 IDC_VIRUS_OFF, IDC_VIRUS_ON, IDC_VIOLATIONS_OFF, IDC_VIOLATIONS_ON}) {
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(edit, id))) << id;
  }
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(edit, IDC_LIMIT)));
  set_text(edit, IDC_LIMIT, "2");
  gui::command(edit, IDOK);
  ASSERT_TRUE(testsupport::wait_until([&] { return !vex.has_window(kEditCaption); }));
  EXPECT_TRUE(testsupport::wait_until([&] { return marked("b.started"); }, 15000))
      << "the waiting user starts once the Limit allows";
  EXPECT_TRUE(wait_row(main, 0, "TOOL         \tDOS\t2\t2\t0\t2\t1\t0\t2"));

  // A Windows program, started through its stub under Wine.
  install(vex, main, "WP.EXE", console::kTypeWin, "1");
  std::string release = app("wp.release");
  plat::set_env("QTEST_WAIT", release);
  plat::Process w = start("WP.EXE", "w");
  plat::unset_env("QTEST_WAIT");
  EXPECT_TRUE(wait_row(main, 1, "WP.EXE       \tWIN\t1\t1\t0\t1\t0\t0\t1"));

  for (const char* r : {"a.release", "b.release", "wp.release"}) {
    testsupport::write_text(app(r), "");
  }
  // (Wine's handle of a Unix process does not wait for it: its marks do.)
  EXPECT_TRUE(testsupport::wait_until([&] { return marked("a.ended") && marked("b.ended"); }));
  plat::wait_process(a);
  plat::wait_process(b);
  plat::wait_process(w);
  EXPECT_TRUE(wait_row(main, 0, "TOOL         \tDOS\t2\t0\t0\t2\t1\t0\t2"));

  // Clear Log for the selected program: its counters go to zero.
  SendMessageA(list, LB_SETCURSEL, 0, 0);
  gui::command(main, IDM_CLEAR_LOG);
  EXPECT_TRUE(wait_row(main, 0, "TOOL         \tDOS\t2\t0\t0\t0\t0\t0\t0"));
  EXPECT_TRUE(wait_row(main, 1, "WP.EXE       \tWIN\t1\t0\t0\t1\t0\t0\t1"));

  // Remove Metering: the program is itself again, and runs unmetered.
  SendMessageA(list, LB_SETCURSEL, 0, 0);
  gui::command(main, IDC_REMOVE);
  HWND warn = vex.wait_window("Warning");
  ASSERT_NE(warn, nullptr);
  gui::command(warn, IDOK);
  EXPECT_EQ(box_text(vex, 3000), "") << "no message";
  ASSERT_TRUE(testsupport::wait_until([&] { return gui::list_rows(list).size() == 1; }))
      << gui::list_rows(list).size() << " rows; warning open: " << vex.has_window("Warning")
      << "; kept file: " << plat::path_exists(app("tool.@@@"));
  EXPECT_EQ(gui::list_row(list, 0).substr(0, 13), "WP.EXE       ");
  EXPECT_EQ(testsupport::read_text(app("tool")), tool_script);
  EXPECT_FALSE(plat::path_exists(app("tool.@@@")));
  EXPECT_FALSE(plat::path_exists(app("tool.~LK")));
  EXPECT_FALSE(plat::path_exists(log_ + "\\0.@DT"));
  testsupport::write_text(app("c.release"), "");
  plat::Process c = start_native("tool", "c");
  EXPECT_TRUE(testsupport::wait_until([&] { return marked("c.ended"); }));
  plat::kill_process(c);
  plat::wait_process(c);
  EXPECT_FALSE(plat::path_exists(log_ + "\\0.AUD")) << "nothing meters it now";

  gui::command(main, IDM_EXIT);
  EXPECT_EQ(vex.wait_exit(), 0);
  std::vector<uint8_t> lmt = testsupport::read_bytes(con_ + "\\QUORVA.LMT");
  ASSERT_EQ(lmt.size(), 157u);
  EXPECT_STREQ(console::decode_entry(lmt.data(), lmt.size()).program_name, "WP.EXE");
}

namespace {

std::string unix_path(const std::string& dos) {
  std::string p = dos.substr(2);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// "mode uid gid" of a file as the host sees it (octal mode).
std::string host_owner_and_mode(const std::string& dos) {
  admintest::Result r =
      admintest::run_host_program("/usr/bin/stat", {"-c", "%a %u %g", unix_path(dos)});
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return r.rc == 0 ? out : "stat failed: " + r.err;
}

bool host_shell(const std::string& script) {
  return admintest::run_host_program("/bin/sh", {"-c", script}).rc == 0;
}

}  // namespace

// Linux programs installed from the console under Wine: Wine's own rename
// would drop the moved program's execute bits, and its access lists would
// make the stub copy writable by the group. Each keeps exactly its users:
// the program its mode, owner and group; the stub copy the same users who
// may run it and nobody more who may write it. Then a Linux user who is
// not the administrator starts each.
TEST_F(AdminGuiTest, LinuxProgramsKeepTheirModesAndRunForTheirUsers) {
  constexpr int kUsersGroup = 100;  // Debian's "users"
  const std::string other = "65534";  // nobody
  add_linux_program("WP.EXE");
  add_linux_program("tool");
  ASSERT_TRUE(host_shell("chmod 0755 '" + unix_path(app("WP.EXE")) + "' && chgrp " +
                         std::to_string(kUsersGroup) + " '" + unix_path(app("tool")) +
                         "' && chmod 0750 '" + unix_path(app("tool")) + "'"));
  const std::string wp_mode = "755 0 0";
  const std::string tool_mode = "750 0 " + std::to_string(kUsersGroup);
  ASSERT_EQ(host_owner_and_mode(app("WP.EXE")), wp_mode);
  ASSERT_EQ(host_owner_and_mode(app("tool")), tool_mode);

  gui::Console vex(con_);
  HWND main = vex.wait_window(kMainCaption);
  ASSERT_NE(main, nullptr);
  install(vex, main, "WP.EXE", console::kTypeDos, "2");
  install(vex, main, "TOOL", console::kTypeDos, "2");

  EXPECT_EQ(host_owner_and_mode(app("WP.@@@")), wp_mode) << "the moved program";
  EXPECT_EQ(host_owner_and_mode(app("WP.EXE")), wp_mode) << "its stub copy";
  EXPECT_EQ(host_owner_and_mode(app("tool.@@@")), tool_mode);
  EXPECT_EQ(host_owner_and_mode(app("tool")), tool_mode);

  // The other user: everybody else for WP.EXE, a member of the group
  // "users" for tool. The share lets that user write the marks and the
  // log directory's files.
  ASSERT_TRUE(host_shell("chmod 0777 '" + unix_path(apps_) + "' '" + unix_path(log_) +
                         "' && chmod 0666 '" + unix_path(log_) + "'/*"));
  for (const char* name : {"WP.EXE", "tool"}) {
    SCOPED_TRACE(name);
    const std::string mark = std::string(name) == "WP.EXE" ? "w" : "t";
    const std::string group = std::string(name) == "WP.EXE" ? other
                                                            : std::to_string(kUsersGroup);
    plat::Process p;
    ASSERT_EQ(plat::spawn_process(
                  "Z:\\bin\\sh",
                  {"-c", "exec setpriv --reuid=" + other + " --regid=" + group +
                             " --clear-groups " + unix_path(app(name)) + " " + mark},
                  &p),
              0);
    EXPECT_TRUE(testsupport::wait_until([&] { return marked(mark + ".started"); }))
        << "the Linux user's start runs the program";
    testsupport::write_text(app(mark + ".release"), "");
    EXPECT_TRUE(testsupport::wait_until([&] { return marked(mark + ".ended"); }));
    plat::wait_process(p);
  }
  gui::command(main, IDM_EXIT);
  EXPECT_EQ(vex.wait_exit(), 0);
}

namespace {

BOOL CALLBACK first_edit(HWND wnd, LPARAM lp) {
  char cls[32] = {};
  GetClassNameA(wnd, cls, sizeof cls);
  if (lstrcmpiA(cls, "Edit") == 0 && IsWindowVisible(wnd)) {
    *reinterpret_cast<HWND*>(lp) = wnd;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// Browse opens where the program is to be found: in the directory typed in
// Program Path, else at the root of the log directory's drive, not in the
// console's working directory. A name relative to where the file dialog
// opened is picked, and the path it leads to lands in Program Path.
TEST_F(AdminGuiTest, BrowseOpensInTheTypedPathOrOnTheLogDirectorysDrive) {
  testsupport::write_text(app("PICKME.EXE"), "MZ");
  gui::Console vex(con_);
  HWND main = vex.wait_window(kMainCaption);
  ASSERT_NE(main, nullptr);
  const struct {
    std::string typed_path;
    std::string relative_name;
  } cases[] = {
      {apps_, "PICKME.EXE"},
      {"", apps_.substr(3) + "\\PICKME.EXE"},  // from Z:\, the log's drive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative_name);
    gui::command(main, IDC_INSTALL);
    HWND add = vex.wait_window(kAddCaption);
    ASSERT_NE(add, nullptr);
    set_text(add, IDC_PROGRAM_PATH, c.typed_path);
    gui::command(add, IDC_BROWSE_PROGRAM);
    HWND find = vex.wait_window("Find Program Name");
    ASSERT_NE(find, nullptr);
    HWND name = nullptr;
    ASSERT_TRUE(testsupport::wait_until([&] {
      EnumChildWindows(find, first_edit, reinterpret_cast<LPARAM>(&name));
      return name != nullptr;
    }));
    SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(c.relative_name.c_str()));
    gui::command(find, IDOK);
    EXPECT_TRUE(testsupport::wait_until([&] { return !vex.has_window("Find Program Name"); }, 5000))
        << "the name was not found where the dialog opened";
    if (vex.has_window("Find Program Name")) {
      gui::command(find, IDCANCEL);
      testsupport::wait_until([&] { return !vex.has_window("Find Program Name"); });
    }
    EXPECT_EQ(gui::window_text(GetDlgItem(add, IDC_PROGRAM_NAME)), "PICKME.EXE");
    // (The field shows its text in capitals.)
    std::string path = gui::window_text(GetDlgItem(add, IDC_PROGRAM_PATH));
    EXPECT_EQ(lstrcmpiA(path.c_str(), apps_.c_str()), 0) << path;
    gui::command(add, IDCANCEL);
    ASSERT_TRUE(testsupport::wait_until([&] { return !vex.has_window(kAddCaption); }));
  }
  gui::command(main, IDM_EXIT);
  EXPECT_EQ(vex.wait_exit(), 0);
}

// The console under Wine, as root with umask 022, meters a program in a
// log directory for all users; three other users then start it natively,
// each under their own uid: every file the console created there that the
// stubs write is theirs to write, so each start is counted and logged
// under its user's login name, and what the stubs only read (the Limit) is
// the console's alone to write.
TEST_F(AdminGuiTest, WhatTheConsoleCreatesServesEveryUserOfTheLogDirectory) {
  ASSERT_TRUE(host_shell("chmod 1777 " + unix_path(log_)));
  testsupport::write_text(app("hello"), "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(plat::copy_access("Z:\\bin\\sh", app("hello")), 0);
  {
    gui::Console vex(con_);
    HWND main = vex.wait_window(kMainCaption);
    ASSERT_NE(main, nullptr);
    install(vex, main, "HELLO", console::kTypeDos, "3");
    gui::command(main, IDM_EXIT);
    EXPECT_EQ(vex.wait_exit(), 0);
  }
  std::string out = unix_path(root_);
  ASSERT_TRUE(host_shell(
      "umask 022; for u in 2 3 65534; do setpriv --reuid=$u --regid=$u "
      "--clear-groups " + unix_path(app("hello")) + " >/dev/null 2>&1; "
      "echo $?; done > " + out + "/starts; "
      "cd " + unix_path(log_) + " && stat -c '%n %a %u' * > " + out + "/modes"));
  EXPECT_EQ(testsupport::read_text(root_ + "\\starts"), "0\n0\n0\n");
  EXPECT_EQ(testsupport::read_text(root_ + "\\modes"),
            "0.@@1 666 0\n0.@DT 644 0\n0.@QU 666 0\n0.AUD 666 0\n0.LOG 666 0\n"
            "0.SES 666 0\n");
  std::vector<uint8_t> stats = testsupport::read_bytes(log_ + "\\0.LOG");
  ASSERT_GE(stats.size(), 8u);
  EXPECT_EQ(stats[6] | stats[7] << 8, 3) << "accesses";
  std::string audit = testsupport::read_text(log_ + "\\0.AUD");
  for (const char* user : {",bin,", ",sys,", ",nobody,"}) {
    EXPECT_NE(audit.find(user), std::string::npos) << audit;
  }
}

TEST_F(AdminGuiTest, MessagesKeepTheDialogOpenAndAKilledConsoleKeepsItsTable) {
  copy(beside_test("stub_testprog.exe"), app("WP.EXE"));
  gui::Console vex(con_);
  HWND main = vex.wait_window(kMainCaption);
  ASSERT_NE(main, nullptr);
  HWND list = GetDlgItem(main, IDC_PROGRAM_LIST);

  gui::command(main, IDC_INSTALL);
  HWND add = vex.wait_window(kAddCaption);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(gui::window_text(GetDlgItem(add, IDC_LIMIT)), "1");
  EXPECT_EQ(gui::window_text(GetDlgItem(add, IDC_SCAN_TIME)), "15");
  EXPECT_EQ(gui::window_text(GetDlgItem(add, IDC_TYPE)), "WIN");
  set_text(add, IDC_PROGRAM_NAME, "none.exe");
  EXPECT_EQ(gui::window_text(GetDlgItem(add, IDC_PROGRAM_NAME)), "NONE.EXE") << "an upper-case edit";
  set_text(add, IDC_PROGRAM_PATH, apps_);
  gui::command(add, IDOK);
  HWND box = vex.wait_window("File not Found");
  ASSERT_NE(box, nullptr);
  std::vector<std::string> texts = gui::child_texts(box);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Invalid Program Name or Path"),
            texts.end());
  gui::command(box, IDOK);
  ASSERT_TRUE(testsupport::wait_until([&] { return !vex.has_window("File not Found"); }));
  ASSERT_TRUE(vex.has_window(kAddCaption)) << "the dialog stays open";
  EXPECT_EQ(gui::window_text(GetDlgItem(add, IDC_PROGRAM_NAME)), "NONE.EXE") << "as typed";

  set_text(add, IDC_PROGRAM_NAME, "WP.EXE");
  gui::command(add, IDOK);
  ASSERT_TRUE(testsupport::wait_until([&] { return !vex.has_window(kAddCaption); }));
  ASSERT_EQ(gui::list_rows(list).size(), 1u);

  // F12, answered with Cancel, then Yes: the entry leaves the list only.
  SendMessageA(list, LB_SETCURSEL, 0, 0);
  gui::press_key(list, VK_F12);
  HWND warn = vex.wait_window("Warning");
  ASSERT_NE(warn, nullptr);
  gui::command(warn, IDCANCEL);
  ASSERT_TRUE(testsupport::wait_until([&] { return !vex.has_window("Warning"); }));
  EXPECT_EQ(gui::list_rows(list).size(), 1u);

  // The console is killed: the install is on disk all the same.
  vex.kill();
  std::vector<uint8_t> lmt = testsupport::read_bytes(con_ + "\\QUORVA.LMT");
  ASSERT_EQ(lmt.size(), 157u);
  EXPECT_STREQ(console::decode_entry(lmt.data(), lmt.size()).program_name, "WP.EXE");
  EXPECT_FALSE(plat::path_exists(con_ + "\\QUORVA.LM$"));

  gui::Console again(con_);
  main = again.wait_window(kMainCaption);
  ASSERT_NE(main, nullptr);
  list = GetDlgItem(main, IDC_PROGRAM_LIST);
  ASSERT_EQ(gui::list_rows(list).size(), 1u);
  SendMessageA(list, LB_SETCURSEL, 0, 0);
  gui::press_key(list, VK_F12);
  warn = again.wait_window("Warning");
  ASSERT_NE(warn, nullptr);
  gui::command(warn, IDOK);
  ASSERT_TRUE(testsupport::wait_until([&] { return gui::list_rows(list).empty(); }));
  EXPECT_EQ(testsupport::read_bytes(con_ + "\\QUORVA.LMT").size(), 0u);
  EXPECT_TRUE(plat::path_exists(app("WP.@@@"))) << "its metering stays";
  gui::command(main, IDM_EXIT);
  EXPECT_EQ(again.wait_exit(), 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Suites: a Linux program and a Windows program in one suite, through
// Install Suite, the suite console and its member dialogs.

namespace {

constexpr const char* kSuiteCaption = "Add Suite / Group";
// The caption of the Windows stub's waiting window.
constexpr const char* kStubWaitingCaption = "QUORVA";
constexpr const char* kConsoleCaption = "Suite / Group";

HWND open_suite_console(gui::Console& vex, HWND main) {
  SendMessageA(GetDlgItem(main, IDC_PROGRAM_LIST), LB_SETCURSEL, 0, 0);
  gui::command(main, IDC_EDIT_METERING);
  return vex.wait_window(kConsoleCaption);
}

bool gone(const gui::Console& vex, const char* caption) {
  return testsupport::wait_until([&] { return !vex.has_window(caption); });
}

// Files the Windows member's real program leaves in its folder: <pid>.run
// when it starts, <pid>.end when it ends.
int files_beside(const std::string& dir, const char* pattern) {
  std::vector<plat::DirEntry> found;
  plat::find_files(dir + "\\" + pattern, 0, &found);
  return static_cast<int>(found.size());
}

}  // namespace

TEST_F(AdminGuiTest, ASuiteOfTwoMembersSharesOneLimit) {
  add_linux_program("tool");
  copy(beside_test("stub_testprog.exe"), app("WP.EXE"));
  const std::string tool_script = testsupport::read_text(app("tool"));
  gui::Console vex(con_);
  HWND main = vex.wait_window(kMainCaption);
  ASSERT_NE(main, nullptr);
  HWND list = GetDlgItem(main, IDC_PROGRAM_LIST);

  gui::command(main, IDC_INSTALL_SUITE);
  HWND add = vex.wait_window(kSuiteCaption);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(gui::window_text(GetDlgItem(add, IDC_LIMIT)), "1");
  EXPECT_EQ(gui::window_text(GetDlgItem(add, IDC_SCAN_TIME)), "15");
  EXPECT_EQ(gui::window_text(GetDlgItem(add, IDC_TIMEOUT)), "");
  EXPECT_EQ(SendMessageA(GetDlgItem(add, IDC_LOG_ON), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageA(GetDlgItem(add, IDC_VIRUS_OFF), BM_GETCHECK, 0, 0), BST_CHECKED);
  set_text(add, IDC_DESCRIPTION, "Office Suite Programs");
  set_text(add, IDC_SCAN_TIME, "1");
  gui::command(add, IDOK);
  ASSERT_TRUE(gone(vex, kSuiteCaption)) << box_text(vex, 500);
  ASSERT_EQ(gui::list_rows(list),
            std::vector<std::string>{"Office Suite \tGRP\t1\t0\t0\t0\t0\t0\t0"});

  // The suite console: its settings, then two members.
  HWND con = open_suite_console(vex, main);
  ASSERT_NE(con, nullptr);
  EXPECT_EQ(gui::window_text(GetDlgItem(con, IDC_DESCRIPTION)), "Office Suite Progra");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(con, IDC_DESCRIPTION)));
  EXPECT_EQ(gui::window_text(GetDlgItem(con, IDC_SCAN_TIME)), "1");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(con, IDC_SCAN_TIME)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(con, IDC_LIMIT)));
  EXPECT_EQ(SendMessageA(GetDlgItem(con, IDC_SUITE_LOG_ON), BM_GETCHECK, 0, 0), BST_CHECKED);
  install(vex, con, "TOOL", console::kTypeDos, "", IDC_MEMBER_INSTALL);
  install(vex, con, "WP.EXE", console::kTypeWin, "", IDC_MEMBER_INSTALL);
  HWND members = GetDlgItem(con, IDC_MEMBER_LIST);
  const std::vector<std::string> both = {"TOOL         \tDOS", "WP.EXE       \tWIN"};
  EXPECT_EQ(gui::list_rows(members), both);
  EXPECT_TRUE(plat::path_exists(app("tool.~00")));
  EXPECT_TRUE(plat::path_exists(app("WP.~00")));
  // The Linux member and its stub copy keep the program's users (see
  // LinuxProgramsKeepTheirModesAndRunForTheirUsers).
  EXPECT_EQ(host_owner_and_mode(app("tool.@@@")), "755 0 0");
  EXPECT_EQ(host_owner_and_mode(app("tool")), "755 0 0");

  // Escape closes it and writes the member list; reopened, it lists both.
  gui::command(con, IDCANCEL);
  ASSERT_TRUE(gone(vex, kConsoleCaption));
  EXPECT_EQ(testsupport::read_bytes(con_ + "\\QUORVA.00").size(), 2u * 157);
  con = open_suite_console(vex, main);
  ASSERT_NE(con, nullptr);
  members = GetDlgItem(con, IDC_MEMBER_LIST);
  EXPECT_EQ(gui::list_rows(members), both);
  // F12 on a member asks first; Cancel keeps it.
  SendMessageA(members, LB_SETCURSEL, 1, 0);
  gui::press_key(members, VK_F12);
  HWND warn = vex.wait_window("Warning");
  ASSERT_NE(warn, nullptr);
  gui::command(warn, IDCANCEL);
  ASSERT_TRUE(gone(vex, "Warning"));
  EXPECT_EQ(gui::list_rows(members), both);
  gui::command(con, IDCANCEL);
  ASSERT_TRUE(gone(vex, kConsoleCaption));

  // The Linux member runs; the Windows member, started under Wine, waits
  // for the suite's one slot.
  plat::Process a = start_native("tool", "a");
  ASSERT_TRUE(testsupport::wait_until([&] { return marked("a.started"); }));
  EXPECT_TRUE(wait_row(main, 0, "Office Suite \tGRP\t1\t1\t0\t1\t0\t0\t1"));
  plat::set_env("QTEST_WAIT", app("wp.release"));
  plat::set_env("QTEST_OUT", apps_);
  plat::Process w = start("WP.EXE", "w");
  plat::unset_env("QTEST_WAIT");
  plat::unset_env("QTEST_OUT");
  ASSERT_NE(gui::wait_window_of(GetProcessId(reinterpret_cast<HANDLE>(w.handle)),
                                kStubWaitingCaption),
            nullptr)
      << "the Windows member shows its waiting window";
  EXPECT_EQ(files_beside(apps_, "*.run"), 0) << "the Windows member waits";

  // The suite console's SAVE raises the Limit, and the waiter runs.
  con = open_suite_console(vex, main);
  ASSERT_NE(con, nullptr);
  set_text(con, IDC_LIMIT, "2");
  gui::command(con, IDOK);
  ASSERT_TRUE(gone(vex, kConsoleCaption)) << box_text(vex, 500);
  EXPECT_TRUE(testsupport::wait_until([&] { return files_beside(apps_, "*.run") == 1; }, 30000));
  EXPECT_TRUE(wait_row(main, 0, "Office Suite \tGRP\t2\t2\t0\t2\t1\t0\t2"));

  for (const char* r : {"a.release", "wp.release"}) testsupport::write_text(app(r), "");
  // Bounded waits first, so that a member that never ends fails the test.
  ASSERT_TRUE(testsupport::wait_until([&] { return marked("a.ended"); }));
  ASSERT_TRUE(testsupport::wait_until([&] { return files_beside(apps_, "*.end") == 1; }));
  plat::wait_process(a);
  plat::wait_process(w);
  EXPECT_TRUE(wait_row(main, 0, "Office Suite \tGRP\t2\t0\t0\t2\t1\t0\t2"));

  // Both members removed in the console, then the emptied suite.
  con = open_suite_console(vex, main);
  ASSERT_NE(con, nullptr);
  members = GetDlgItem(con, IDC_MEMBER_LIST);
  for (size_t left : {1u, 0u}) {
    SendMessageA(members, LB_SETCURSEL, 0, 0);
    gui::command(con, IDC_MEMBER_REMOVE);
    warn = vex.wait_window("Warning");
    ASSERT_NE(warn, nullptr);
    gui::command(warn, IDOK);
    ASSERT_TRUE(gone(vex, "Warning")) << left << " left: " << box_text(vex, 500);
    EXPECT_EQ(gui::list_rows(members).size(), left);
  }
  gui::command(con, IDCANCEL);
  ASSERT_TRUE(gone(vex, kConsoleCaption));
  EXPECT_EQ(testsupport::read_text(app("tool")), tool_script);
  EXPECT_FALSE(plat::path_exists(app("WP.@@@")));
  EXPECT_FALSE(plat::path_exists(app("WP.~00")));
  SendMessageA(list, LB_SETCURSEL, 0, 0);
  gui::command(main, IDC_REMOVE);
  warn = vex.wait_window("Warning");
  ASSERT_NE(warn, nullptr);
  gui::command(warn, IDOK);
  ASSERT_TRUE(testsupport::wait_until([&] { return gui::list_rows(list).empty(); }))
      << box_text(vex, 500);
  EXPECT_FALSE(plat::path_exists(log_ + "\\0.@DT"));
  EXPECT_FALSE(plat::path_exists(con_ + "\\QUORVA.00"));
  gui::command(main, IDM_EXIT);
  EXPECT_EQ(vex.wait_exit(), 0);
}
