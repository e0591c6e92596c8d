// console_lock_gui_test.cc: a real VEXDESK under Wine holds its console
// directory's lock from start to exit, also across its saves of
// QUORVA.LMT: the administration tool's changing commands, the Windows one
// and the native one, refuse meanwhile and succeed once it has ended, and
// the console then lists what the tool changed.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "console/model/config.h"
#include "console/model/console_lock.h"
#include "console/model/program_table.h"
#include "console/win32/resource.h"
#include "tests/console/cli/tool_run.h"
#include "tests/console/console_share.h"
#include "tests/console/win32/gui_driver.h"
#include "tests/support/test_support.h"

namespace {

using admintest::Result;

// Builds a throwaway console directory, fills its program table with the two command line tools,
// then runs the real GUI on that directory and tries the tools against it. SetUp lays out the
// tree; windows_tool and native_tool point their commands at the same directory, each in its own
// path form. The single test goes through refusal, a save, refusal again, exit and success, and
// each stage depends on the table the one before left behind. Results are judged by exit codes,
// error text, files on disk and rows read from the live list box.
constexpr const char* kMainCaption = "VEXDESK Plus v2.00.15";
constexpr const char* kNativeTool = QUORVA_SOURCE_DIR "/build/native/bin/quorva-admin";
constexpr int kList = IDC_PROGRAM_LIST;

// Drops the drive letter and colon and turns the slashes, so "Z:\tmp\a" becomes "/tmp/a". That
// names the same file only for Wine's Z: drive, which maps to the Unix root; the path must have at
// least two characters.
std::string unix_path(const std::string& z_path) {
  std::string p = z_path.substr(2);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

class ConsoleLockGuiTest : public ::testing::Test {
 protected:
  // A fatal assertion here skips the test body, but TearDown still runs and clears what was made
  // so far.
  void SetUp() override {
    // Under the Unix /tmp, which the native tool reaches too.
    root_ = "Z:\\tmp\\quorva-lock-" + std::to_string(plat::current_process_id()) + "-" +
            std::to_string(GetTickCount());
    con_ = root_ + "\\VEX";
    // Parents come before children in this list, as the last three directories lie inside root_.
    for (const std::string& d : {root_, con_, root_ + "\\LOG", root_ + "\\APPS"}) {
      ASSERT_EQ(plat::make_directory(d), 0) << d;
    }
    for (const char* name : {"QUORVA.DOS", "QUORVA.WIN"}) {
      testsupport::write_bytes(con_ + "\\" + name, ctest::tiny_exe("a stub template"));
    }
    testsupport::write_bytes(con_ + "\\QUORVA.LOG", std::vector<uint8_t>(12, 0));
    testsupport::write_bytes(con_ + "\\QUORVA.MET", std::vector<uint8_t>(10240, 0));
    for (const char* p : {"WP.EXE", "CALC.EXE", "DRAW.EXE"}) {
      testsupport::write_text(root_ + "\\APPS\\" + p, p);
    }
    // The copy must sit in the console directory, because gui::Console starts VEXDESK.EXE from
    // there.
    ASSERT_TRUE(CopyFileA(console::beside_executable(plat::executable_path(), "VEXDESK.EXE").c_str(),
                          (con_ + "\\VEXDESK.EXE").c_str(), FALSE));
    ASSERT_EQ(console::write_config(con_ + "\\QUORVA.CFG", root_ + "\\LOG"),
              console::ConfigWrite::kOk);
    ASSERT_TRUE(plat::path_exists(kNativeTool)) << "the native build is needed: " << kNativeTool;
  }
  // Attributes are reset first because Windows will not delete a read-only file, which would leave
  // the tree behind.
  void TearDown() override {
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(root_, ec)) {
      plat::set_attributes(e.path().string(), plat::kAttrNormal);
    }
    std::filesystem::remove_all(root_, ec);
  }

  Result windows_tool(std::vector<std::string> args) {
    args.insert(args.begin(), {"--console", con_});
    return admintest::run_program(admintest::tool_path(), args);
  }
  // A native process knows no drive letters, so the directory goes to it in Unix form.
  Result native_tool(std::vector<std::string> args) {
    args.insert(args.begin(), {"--console", unix_path(con_)});
    return admintest::run_host_program(kNativeTool, args);
  }
  // Both tools get the same command; only the form of the --path value differs.
  Result install(bool native, const std::string& name) {
    std::vector<std::string> a = {"install", "--name", name, "--path",
                                  native ? unix_path(root_ + "\\APPS") : root_ + "\\APPS"};
    return native ? native_tool(a) : windows_tool(a);
  }
  // Counts whole entries by file size, so it sees what was saved and not what a console holds in
  // memory.
  uint16_t entries_on_disk() {
    return static_cast<uint16_t>(testsupport::read_bytes(con_ + "\\QUORVA.LMT").size() /
                                 console::kProgramEntrySize);
  }

  std::string root_, con_;
};

TEST_F(ConsoleLockGuiTest, ToolsRefuseWhileTheConsoleRunsAndAcrossItsSaves) {
  // One install by each tool, before any console runs, gives a table of two: WP.EXE as entry 0 and
  // CALC.EXE as entry 1.
  ASSERT_EQ(install(false, "WP.EXE").rc, 0);
  ASSERT_EQ(install(true, "CALC.EXE").rc, 0);
  {
    gui::Console vex(con_);
    ASSERT_TRUE(vex.started());
    HWND main = vex.wait_window(kMainCaption);
    ASSERT_NE(main, nullptr);
    HWND list = GetDlgItem(main, kList);
    // The main window can be visible before its list is filled, hence the wait for both rows.
    ASSERT_TRUE(testsupport::wait_until([&] { return gui::list_rows(list).size() == 2; }));

    // Tries an install and an edit with each tool, then a status, which must still work. It
    // changes nothing when the refusals hold, so it can be called repeatedly.
    auto expect_refused = [&](const char* when) {
      for (bool native : {false, true}) {
        SCOPED_TRACE(std::string(when) + (native ? ", native tool" : ", Windows tool"));
        Result r = install(native, "DRAW.EXE");
        EXPECT_EQ(r.rc, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(console::kConsoleRunning), std::string::npos) << r.err;
        Result edit = native ? native_tool({"edit", "0", "--limit", "9"})
                             : windows_tool({"edit", "0", "--limit", "9"});
        EXPECT_EQ(edit.rc, 1) << edit.err;
        // Reading goes on.
        Result status = native ? native_tool({"status", "--csv"})
                               : windows_tool({"status", "--csv"});
        EXPECT_EQ(status.rc, 0) << status.err;
      }
      // A refused install must leave the program file where it was and no DRAW.@@@ beside it.
      EXPECT_TRUE(plat::path_exists(root_ + "\\APPS\\DRAW.EXE"));
      EXPECT_FALSE(plat::path_exists(root_ + "\\APPS\\DRAW.@@@"));
    };
    expect_refused("the console just started");

    // F12 and Yes: the console saves its table, a new QUORVA.LMT in the
    // old one's place; its lock holds on.
    SendMessageA(list, LB_SETCURSEL, 1, 0);
    gui::press_key(list, VK_F12);
    HWND warning = vex.wait_window("Warning");
    ASSERT_NE(warning, nullptr);
    gui::command(warning, IDOK);
    // The button press is only posted, so the file is polled until it shrinks from two entries to
    // one.
    ASSERT_TRUE(testsupport::wait_until([&] { return entries_on_disk() == 1; }));
    expect_refused("after the console saved its table");

    // The exit must be complete before the tools are tried again, since the lock lasts as long as
    // the process.
    gui::command(main, IDM_EXIT);  // &Exit
    EXPECT_EQ(vex.wait_exit(), 0);
  }
  // Now the tools may change the table, and the next console lists it.
  Result r = install(true, "DRAW.EXE");
  EXPECT_EQ(r.rc, 0) << r.err;
  r = windows_tool({"edit", "WP.EXE", "--limit", "4"});
  EXPECT_EQ(r.rc, 0) << r.err;
  gui::Console vex(con_);
  HWND main = vex.wait_window(kMainCaption);
  ASSERT_NE(main, nullptr);
  HWND list = GetDlgItem(main, kList);
  // Two installed, CALC.EXE removed and DRAW.EXE added again makes two rows.
  ASSERT_TRUE(testsupport::wait_until([&] { return gui::list_rows(list).size() == 2; }));
  std::vector<std::string> rows = gui::list_rows(list);
  // The name is padded to 13 characters; with a tab, "WIN", a tab, "4" and a tab that makes the 20
  // compared. The 4 proves that the edit made between the two consoles was read.
  EXPECT_EQ(rows[0].substr(0, 20), "WP.EXE       \tWIN\t4\t");
  EXPECT_EQ(rows[1].substr(0, 18), "DRAW.EXE     \tWIN\t");
  // The second console must hold the lock as well, this time against a drop.
  r = native_tool({"drop", "DRAW.EXE"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find(console::kConsoleRunning), std::string::npos) << r.err;
  gui::command(main, IDM_EXIT);
  EXPECT_EQ(vex.wait_exit(), 0);
}

}  // namespace
