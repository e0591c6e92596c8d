// reports_gui_test.cc: VEXDESK's report commands and current-users dialog
// under Wine, driven by window messages: the month dialog and the painted
// report, usage windows, the export's save dialog, and the users holding a
// program's slots, with real slot holders, kept up to date by the refresh.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "console/reports/report_month.h"
#include "console/win32/resource.h"
#include "metering/slot_file.h"
#include "tests/console/win32/list_view_reader.h"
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

// What a usage window's list shows, every row and its CR LF, as the log's
// text reads.
std::string list_text(HWND list) {
  std::string s;
  long n = gui::list_view_count(list);
  for (long i = 0; i < n; ++i) s += gui::list_view_row(list, static_cast<int>(i)).value_or("?") + "\r\n";
  return s;
}

// The rightmost column in `r` (screen) darker than the background, as
// an offset from its left; -1 when nothing is drawn there.
int ink_right(const RECT& r) {
  std::vector<uint32_t> px = gui::screen_pixels(r);
  int width = r.right - r.left, right = -1;
  for (size_t i = 0; i < px.size(); ++i) {
    uint32_t p = px[i];
    int luma = ((p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff)) / 3;
    if (luma < 128) right = std::max(right, static_cast<int>(i % width));
  }
  return right;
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
  // MARY holds slot 20 of both two-slot programs, beyond their Limit: she
  // runs them, and is listed with Allow Violations on or off.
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
  EXPECT_EQ(shown(users), std::vector<std::string>{"MARY"});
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

TEST_F(ReportsGuiTest, UsageWindowsEachWithItsSnapshotAndItsOwnList) {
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
  EXPECT_EQ(list_text(old_edit), first);
  EXPECT_EQ(list_text(new_edit), first + more);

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
    EXPECT_EQ(list_text(GetDlgItem(wnd, kUsageEdit)), "") << row;
  }
  EXPECT_TRUE(windows_of(vex_->pid(), "Error").empty());
  EXPECT_TRUE(windows_of(vex_->pid(), "").size() <= 1) << "no caption-less box";
  exit_console();
}

TEST_F(ReportsGuiTest, ATenMegabyteLogAtOnceEveryLineReadableInAFixedFont) {
  write_table({entry("WP.EXE", 0, 2)});
  // Rows 1 and 2 as wide as each other in a fixed-pitch font only.
  const std::string thin(40, 'i'), wide(40, 'M');
  // Row 3 longer than any buffer a list paints through.
  const std::string longest(600, 'W');
  std::string log = audit_line("10/01/94", "FIRST", 1, "RUN") + thin + "\r\n" + wide + "\r\n" +
                    longest + "\r\n";
  std::string body;
  for (int i = 0; body.size() < (size_t{10} << 20); ++i) {
    body += audit_line("10/02/94", "USER" + std::to_string(i % 50), i % 1000,
                       i % 7 ? "RUN" : "WAIT-RUN");
  }
  const std::string last = audit_line("10/31/94", "LAST", 999, "CANCEL");
  log += body + last;
  const long lines = static_cast<long>(std::count(log.begin(), log.end(), '\n'));
  testsupport::write_text(audit_log(0), log);
  ASSERT_NE(start(), nullptr);
  select(0);
  HWND wnd = command_opens(115, "Usage Report");
  ASSERT_NE(wnd, nullptr);
  HWND usage = GetDlgItem(wnd, kUsageEdit);
  ASSERT_NE(usage, nullptr);
  ASSERT_TRUE(testsupport::wait_until([&] { return gui::list_view_count(usage) == lines; }))
      << gui::list_view_count(usage) << " rows of " << lines;
  EXPECT_EQ(gui::list_view_row(usage, 0).value_or("?") + "\r\n",
            audit_line("10/01/94", "FIRST", 1, "RUN"));
  EXPECT_EQ(gui::list_view_row(usage, static_cast<int>(lines - 1)).value_or("?") + "\r\n", last);
  EXPECT_EQ(gui::window_text(wnd), "Usage Report");

  // The list fills the client area from its top left corner at once, so
  // its first row is at the top and its scroll bars are inside it.
  RECT client, list_rc;
  GetClientRect(wnd, &client);
  MapWindowPoints(wnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
  GetWindowRect(usage, &list_rc);
  EXPECT_TRUE(EqualRect(&client, &list_rc))
      << "client " << client.left << "," << client.top << "," << client.right << ","
      << client.bottom << " list " << list_rc.left << "," << list_rc.top << ","
      << list_rc.right << "," << list_rc.bottom;
  LONG style = GetWindowLongA(usage, GWL_STYLE);
  EXPECT_TRUE(style & WS_VSCROLL) << "a vertical scroll bar for 10 MB";
  std::optional<RECT> row0 = gui::list_view_row_rect(usage, 0);
  ASSERT_TRUE(row0);
  EXPECT_LE(row0->top - client.top, 4) << "the first row at the top";

  // The rows in a fixed-pitch font: 40 i and 40 M end at the same column.
  ASSERT_TRUE(settle());
  std::optional<RECT> r1 = gui::list_view_row_rect(usage, 1), r2 = gui::list_view_row_rect(usage, 2);
  ASSERT_TRUE(r1 && r2);
  RECT band1 = {client.left, r1->top, client.right - GetSystemMetrics(SM_CXVSCROLL), r1->bottom};
  RECT band2 = {client.left, r2->top, client.right - GetSystemMetrics(SM_CXVSCROLL), r2->bottom};
  int thin_right = -1, wide_right = -1;
  ASSERT_TRUE(testsupport::wait_until([&] {
    thin_right = ink_right(band1);
    wide_right = ink_right(band2);
    return thin_right > 0 && wide_right > 0;
  })) << "the rows are drawn";
  EXPECT_GT(wide_right, 40 * 4) << "forty characters";
  EXPECT_NEAR(thin_right, wide_right, 8) << "i and M as wide as each other";
  EXPECT_EQ(gui::list_view_row(usage, 3).value_or("?"), longest);

  // The longest row scrolls into view to its end, painted whole.
  EXPECT_TRUE(GetWindowLongA(usage, GWL_STYLE) & WS_HSCROLL) << "600 characters are wider";
  DWORD_PTR r;
  SendMessageTimeoutA(usage, LVM_SCROLL, 100000, 0, SMTO_BLOCK, 5000, &r);
  std::optional<RECT> r3 = gui::list_view_row_rect(usage, 3);
  ASSERT_TRUE(r3);
  RECT band3 = {client.left, r3->top, client.right - GetSystemMetrics(SM_CXVSCROLL), r3->bottom};
  int end_right = -1;
  EXPECT_TRUE(testsupport::wait_until([&] {
    end_right = ink_right(band3);
    return end_right > band3.right - band3.left - 30;
  })) << "the row's end is drawn at " << end_right << " of " << band3.right - band3.left;

  // The last line scrolled into view lies inside the client area, above
  // the horizontal scroll bar.
  SendMessageTimeoutA(usage, LVM_ENSUREVISIBLE, lines - 1, FALSE, SMTO_BLOCK, 5000, &r);
  EXPECT_GT(gui::list_view_top(usage), lines - 100);
  std::optional<RECT> end = gui::list_view_row_rect(usage, static_cast<int>(lines - 1));
  ASSERT_TRUE(end);
  RECT rows;  // the list's own client area: without its scroll bars
  GetClientRect(usage, &rows);
  MapWindowPoints(usage, nullptr, reinterpret_cast<POINT*>(&rows), 2);
  EXPECT_LT(rows.bottom, client.bottom) << "the horizontal scroll bar inside the window";
  EXPECT_LT(rows.right, client.right) << "the vertical scroll bar inside the window";
  EXPECT_GE(end->top, rows.top);
  EXPECT_LE(end->bottom, rows.bottom) << "the last row above the horizontal scroll bar";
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
