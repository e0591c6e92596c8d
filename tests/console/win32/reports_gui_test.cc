// reports_gui_test.cc: VEXDESK's report commands and current-users dialog
// under Wine, driven by window messages: the month dialog and the painted
// report, usage windows, the export's save dialog, and the users holding a
// program's slots, with real slot holders, kept up to date by the refresh.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/reports/report_month.h"
#include "console/win32/resource.h"
#include "metering/slot_file.h"
#include "tests/console/win32/reports_fixture.h"

namespace reports_gui {
namespace {

constexpr int kUsers = IDC_USERS;
constexpr int kUserList = IDC_USER_LIST;
constexpr int kWaitList = IDC_WAIT_LIST;
constexpr int kUsageEdit = IDC_USAGE_EDIT;

// Every visible top-level window of a process with that caption, in the
// order they were created (oldest first).
std::vector<HWND> windows_of(DWORD pid, const std::string& caption) {
  struct Search {
    DWORD pid;
    std::string caption;
    std::vector<HWND> found;
  } s{pid, caption, {}};
  EnumWindows(
      [](HWND w, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        DWORD p = 0;
        GetWindowThreadProcessId(w, &p);
        if (p == s->pid && IsWindowVisible(w) && gui::window_text(w) == s->caption) {
          s->found.push_back(w);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  // EnumWindows goes from the top of the Z order: the newest first.
  std::reverse(s.found.begin(), s.found.end());
  return s.found;
}

// The whole text of an edit control of another process.
std::string edit_text(HWND edit) {
  LRESULT n = SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0);
  std::wstring w(static_cast<size_t>(n) + 1, L'\0');
  SendMessageW(edit, WM_GETTEXT, w.size(), reinterpret_cast<LPARAM>(w.data()));
  std::string s;
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    s += static_cast<char>(w[i] < 0x100 ? w[i] : '?');
  }
  return s;
}

void set_text(HWND wnd, const std::string& text) {
  SendMessageA(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// What the screen shows of a window's client area.
std::vector<uint32_t> client_pixels(HWND wnd, int* width) {
  RECT rc;
  GetClientRect(wnd, &rc);
  MapWindowPoints(wnd, nullptr, reinterpret_cast<POINT*>(&rc), 2);
  *width = rc.right - rc.left;
  return gui::screen_pixels(rc);
}

size_t count_colour(const std::vector<uint32_t>& px, uint8_t r, uint8_t g, uint8_t b) {
  uint32_t want = (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
  return std::count_if(px.begin(), px.end(),
                       [&](uint32_t p) { return (p & 0xFFFFFF) == want; });
}

// ---------------------------------------------------------------------------
// Current users

class CurrentUsersGuiTest : public ReportsGuiTest {
 protected:
  HWND open_users(int row) {
    select(row);
    return command_opens(kUsers, "Current Users");
  }
  std::vector<std::string> shown(HWND users) {
    return gui::list_rows(GetDlgItem(users, kUserList));
  }
  void mark_in_use(int program, int slot, const std::string& id) {
    plat::File f;
    plat::OpenMode mode;
    mode.access = plat::Access::kReadWrite;
    ASSERT_EQ(plat::open_file(slot_file(program), mode, &f), 0);
    uint8_t in_use = 1;
    plat::write_at(f, 1024 + slot, &in_use, 1);
    plat::write_at(f, 2048 + 8 * slot, metering::make_slot_user_id(id).data(), 8);
    plat::close_file(f);
  }
  uint8_t status(int program, int slot) {
    plat::File f;
    uint8_t b = 0xEE;
    EXPECT_EQ(plat::open_file(slot_file(program), plat::OpenMode(), &f), 0);
    plat::read_at(f, 1024 + slot, &b, 1);
    plat::close_file(f);
    return b;
  }
};

TEST_F(CurrentUsersGuiTest, HoldersSortedAndANewOneWithinOneRefresh) {
  write_table({entry("WP.EXE", 0, 5), entry("CAD.EXE", 1, 2, 1),
               entry("CALC.EXE", 2, 2, 0)});
  for (int n : {0, 1, 2}) write_slots(n);
  user(0, "JOE", 5);
  user(0, "ANN", 5);
  user(0, "BOB", 5);
  // MARY holds slot 20 of both two-slot programs: a violation slot, seen
  // only where Allow Violations is on.
  for (int n : {1, 2}) {
    mark_in_use(n, 20, "MARY");
    holders_.push_back(testsupport::spawn_child(
        "slot_holder", {slot_file(n), log_ + "\\held" + std::to_string(n),
                        log_ + "\\stop", "20"}));
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return plat::path_exists(log_ + "\\held" + std::to_string(n)); }));
  }
  // Two users wait for WP, in this order: listed below the holders.
  for (const char* who : {"SUE", "TIM"}) {
    std::string ready = log_ + "\\queued" + who;
    holders_.push_back(testsupport::spawn_child(
        "queue_waiter", {slot_file(0), ready, log_ + "\\stop", who,
                         who[0] == 'S' ? "HR" : "", "1798099200"}));
    ASSERT_TRUE(testsupport::wait_until([&] { return plat::path_exists(ready); }));
  }
  ASSERT_NE(start(), nullptr);

  // With the refresh off nothing sweeps: slot 3 stays marked in use with
  // nobody holding its lock, and is not listed.
  gui::press_key(list(), VK_F2);
  mark_in_use(0, 3, "GHOST");
  HWND users = open_users(0);
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(shown(users), (std::vector<std::string>{"ANN", "BOB", "JOE"}));
  EXPECT_EQ(gui::list_rows(GetDlgItem(users, kWaitList)),
            (std::vector<std::string>{"1. SUE (HR)", "2. TIM"}));
  EXPECT_EQ(status(0, 3), 1) << "the listing changes nothing";

  // Refresh on again: ZED's start shows within one refresh period.
  gui::press_key(list(), VK_F2);
  user(0, "ZED", 5);
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return shown(users).size() == 4; }, 5000 + 3000));
  EXPECT_EQ(shown(users), (std::vector<std::string>{"ANN", "BOB", "JOE", "ZED"}));
  close(users, IDOK, "Current Users");

  users = open_users(1);
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(shown(users), std::vector<std::string>{"MARY"});
  EXPECT_EQ(gui::list_rows(GetDlgItem(users, kWaitList)),
            std::vector<std::string>{});
  close(users, IDCANCEL, "Current Users");
  users = open_users(2);
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(shown(users), std::vector<std::string>{});
  close(users, IDOK, "Current Users");
  exit_console();
}

// ---------------------------------------------------------------------------
// The information report on screen

TEST_F(ReportsGuiTest, MonthDialogThenThePaintedReport) {
  write_table({entry("WP.EXE", 0, 2)});
  testsupport::write_text(audit_log(0),
                          audit_line("10/03/94", "JOE", 3, "RUN") +
                              audit_line("10/04/94", "ANN", 1, "RUN"));
  ASSERT_NE(start(), nullptr);
  select(0);
  HWND month = command_opens(116, "Report Information");
  ASSERT_NE(month, nullptr);
  EXPECT_EQ(gui::window_text(GetDlgItem(month, IDC_MONTH_TEXT)),
            console::month_field_text(plat::local_now()));
  set_text(GetDlgItem(month, IDC_MONTH_TEXT), "10/94");
  gui::command(month, IDOK);
  HWND report = vex_->wait_window("License Report");
  ASSERT_NE(report, nullptr);
  // The graph is laid out in whatever client area the dialog has, and the
  // dialog's size follows its font, which depends on the fonts installed:
  // a roomy window keeps each bar several pixels high whatever they are.
  SetWindowPos(report, nullptr, 0, 0, 640, 560,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Wine may move another process's window a moment later.
  ASSERT_TRUE(testsupport::wait_until([&] {
    RECT rc;
    GetClientRect(report, &rc);
    return rc.bottom - rc.top >= 450;
  })) << "the report kept its size";
  // What the screen shows of it: the bars' colours (day 3 over the limit,
  // even: dark red; day 4 within, odd: blue; the rest dark blue or blue on
  // the baseline) and the red limit line.
  int w = 0;
  std::vector<uint32_t> px;
  ASSERT_TRUE(testsupport::wait_until([&] {
    RedrawWindow(report, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    px = client_pixels(report, &w);
    return count_colour(px, 200, 0, 0) > 0 && count_colour(px, 0, 0, 255) > 0;
  }, 10000)) << "no dark red and blue bars on the screen";
  EXPECT_GT(count_colour(px, 255, 0, 0), static_cast<size_t>(w / 2))
      << "the limit line runs across the graph";
  close(report, IDOK, "License Report");

  // A text without its year part acts as cancelled: no report.
  month = command_opens(116, "Report Information");
  ASSERT_NE(month, nullptr);
  set_text(GetDlgItem(month, IDC_MONTH_TEXT), "12");
  gui::command(month, IDOK);
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return !vex_->has_window("Report Information"); }));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(vex_->has_window("License Report"));
  exit_console();
}

// ---------------------------------------------------------------------------
// The usage report

TEST_F(ReportsGuiTest, UsageWindowsEachWithItsSnapshotAndItsOwnEdit) {
  write_table({entry("WP.EXE", 0, 2), entry("CALC.EXE", 1, 1),
               entry("DRAW.EXE", 2, 1)});
  std::string first = audit_line("10/03/94", "JOE", 1, "RUN") +
                      audit_line("10/03/94", "ANN", 1, "CANCEL");
  testsupport::write_text(audit_log(0), first);
  testsupport::write_text(audit_log(1), "");  // never started
  ASSERT_NE(start(), nullptr);
  select(0);
  ASSERT_NE(command_opens(115, "Usage Report"), nullptr);
  ASSERT_TRUE(settle());
  std::string more = audit_line("10/04/94", "BOB", 2, "WAIT-RUN");
  testsupport::write_text(audit_log(0), first + more);
  gui::command(main_, IDM_DISPLAY_USAGE);
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return windows_of(vex_->pid(), "Usage Report").size() == 2; }));
  ASSERT_TRUE(settle());
  std::vector<HWND> wins = windows_of(vex_->pid(), "Usage Report");
  HWND old_edit = GetDlgItem(wins[0], kUsageEdit);
  HWND new_edit = GetDlgItem(wins[1], kUsageEdit);
  ASSERT_NE(old_edit, nullptr);
  ASSERT_NE(new_edit, nullptr);
  EXPECT_EQ(edit_text(old_edit), first);
  EXPECT_EQ(edit_text(new_edit), first + more);
  EXPECT_EQ(GetWindowLongA(old_edit, GWL_STYLE) & ES_READONLY, ES_READONLY);

  // Resizing the older window fits its own edit to it, not the newer's.
  RECT before;
  GetWindowRect(new_edit, &before);
  SetWindowPos(wins[0], nullptr, 0, 0, 420, 260, SWP_NOMOVE | SWP_NOZORDER);
  RECT client, edit_rc, after;
  ASSERT_TRUE(testsupport::wait_until([&] {
    GetClientRect(wins[0], &client);
    GetWindowRect(old_edit, &edit_rc);
    return edit_rc.right - edit_rc.left == client.right &&
           edit_rc.bottom - edit_rc.top == client.bottom;
  })) << "the old window's edit fills its client area";
  GetWindowRect(new_edit, &after);
  EXPECT_TRUE(EqualRect(&before, &after));

  // An empty log and a missing one: empty windows without a message.
  for (int row : {1, 2}) {
    select(row);
    gui::command(main_, IDM_DISPLAY_USAGE);
    ASSERT_TRUE(testsupport::wait_until([&] {
      return windows_of(vex_->pid(), "Usage Report").size() == static_cast<size_t>(row + 2);
    })) << row;
    ASSERT_TRUE(settle());
    HWND wnd = windows_of(vex_->pid(), "Usage Report").back();
    EXPECT_EQ(edit_text(GetDlgItem(wnd, kUsageEdit)), "") << row;
  }
  EXPECT_TRUE(windows_of(vex_->pid(), "Error").empty());
  EXPECT_TRUE(windows_of(vex_->pid(), "").size() <= 1) << "no caption-less box";
  exit_console();
}

// ---------------------------------------------------------------------------
// The export

TEST_F(ReportsGuiTest, ExportThroughTheSaveDialog) {
  console::ProgramEntry wp = entry("WP.EXE", 0, 3);
  console::set_field(wp.description, sizeof wp.description, "Word, Version 6");
  console::set_field(wp.module_name, sizeof wp.module_name, "WINWORD");
  console::ProgramEntry suite = entry("OFFICE", 1, 10);
  suite.type = console::kTypeSuite;
  write_table({wp, suite});
  testsupport::write_bytes(log_ + "\\0.LOG", {3, 0, 4, 0, 1, 0, 250, 0, 2, 0, 0, 0});
  ASSERT_NE(start(), nullptr);
  HWND save = command_opens(107, "Save As");
  ASSERT_NE(save, nullptr);
  // The proposed name stands in the dialog's name field.
  std::string proposed = console::export_file_name(plat::local_now());
  HWND name_field = nullptr;
  ASSERT_TRUE(testsupport::wait_until([&] {
    for (HWND c = GetWindow(save, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      std::vector<HWND> stack = {c};
      while (!stack.empty()) {
        HWND w = stack.back();
        stack.pop_back();
        char cls[32] = {};
        GetClassNameA(w, cls, sizeof cls);
        if (lstrcmpiA(cls, "Edit") == 0 && gui::window_text(w) == proposed) {
          name_field = w;
          return true;
        }
        for (HWND k = GetWindow(w, GW_CHILD); k; k = GetWindow(k, GW_HWNDNEXT)) {
          stack.push_back(k);
        }
      }
    }
    return false;
  }, 10000)) << "no field holds " << proposed;
  std::string out = con_ + "\\OUT.CSV";
  set_text(name_field, out);
  gui::command(save, IDOK);
  ASSERT_TRUE(testsupport::wait_until([&] { return plat::path_exists(out); }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(testsupport::read_text(out),
            "Program Name, Module Name, Program Path, Program Description, "
            "Type, License Limit, Peak Usage,Over,Tries, Cancels, Total Access\r\n"
            "WP.EXE,WINWORD,F:\\APPS,\"Word, Version 6\",DOS,3,3,2,4,1,250\r\n"
            "OFFICE,,F:\\APPS,,DS2,10,0,0,0,0,0\r\n");
  exit_console();
}

}  // namespace
}  // namespace reports_gui
