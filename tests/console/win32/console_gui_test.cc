// The console's dialogs under Wine: list rows from prepared files and held
// slots, the refresh and its keys, setup, single instance and exit.
#include <gtest/gtest.h>

#include <windows.h>


#include "console/model/config.h"
#include "console/model/program_table.h"
#include "console/model/refresh.h"
#include "console/win32/app.h"
#include "console/win32/resource.h"
#include "tests/console/win32/gui_driver.h"
#include "tests/support/test_support.h"

namespace {

using console::ProgramEntry;
using testsupport::TempDir;

constexpr const char* kMainCaption = "VEXDESK Plus v2.00.15";
// The suite console's member list is looked up by this same id further down, so both lists have to
// keep it.
constexpr int kList = IDC_PROGRAM_LIST;
constexpr int kUpdateState = IDC_UPDATE_STATE;

// Packs each value as 16 bits, low byte first, to match the counters in a statistics file: 250
// becomes FA 00, and six values make 12 bytes. Higher bits are dropped.
std::vector<uint8_t> words(std::initializer_list<int> ws) {
  std::vector<uint8_t> b;
  for (int w : ws) {
    b.push_back(static_cast<uint8_t>(w & 0xFF));
    b.push_back(static_cast<uint8_t>((w >> 8) & 0xFF));
  }
  return b;
}

ProgramEntry entry(const char* name, int16_t number, int16_t limit,
                   uint8_t allow_violations = 0) {
  return gui::program_entry(name, number, limit, allow_violations);
}

// Gives each test its own console directory and log directory. Files and slot holders are prepared
// first and the console is started afterwards, so its first refresh already sees them. A console
// local to a test body is destroyed before TearDown runs.
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::path_exists(root_.path())) << root_.path();
    ASSERT_EQ(plat::make_directory(con_), 0) << con_;
    ASSERT_EQ(plat::make_directory(log_), 0);
    std::string exe = console::beside_executable(plat::executable_path(),
                                                 "VEXDESK.EXE");
    // The console runs from a copy in con_, the directory where the tests also put its
    // configuration and table, so one test's files never reach another's.
    ASSERT_TRUE(CopyFileA(exe.c_str(), (con_ + "\\VEXDESK.EXE").c_str(), FALSE))
        << "VEXDESK.EXE must be built beside the test: " << exe;
  }
  void TearDown() override {
    // Every holder was given this path by hold() as its signal to end. It must exist before the
    // waits below, which would otherwise block on holders that are still running.
    testsupport::write_text(log_ + "\\stop", "stop");
    for (plat::Process& p : holders_) EXPECT_EQ(plat::wait_process(p), 0);
  }

  // Without this file the console opens its Setup dialog instead of the main one, which the setup
  // tests rely on.
  void write_cfg() { ASSERT_EQ(console::write_config(cfg_, log_), console::ConfigWrite::kOk); }
  // Writes the entries back to back with no header, 157 bytes each, so three entries make 471
  // bytes and an empty vector makes an empty file.
  void write_lmt(const std::vector<ProgramEntry>& entries) {
    std::vector<uint8_t> file;
    for (const ProgramEntry& e : entries) {
      uint8_t b[console::kProgramEntrySize];
      console::encode_entry(e, b);
      file.insert(file.end(), b, b + sizeof b);
    }
    testsupport::write_bytes(lmt_, file);
    // Set last, since a read-only file could not be opened for the write above. The console then
    // has to cope with the attribute when it saves the table at exit.
    plat::set_attributes(lmt_, plat::kAttrReadOnly);
  }
  void write_stats(int n, const std::vector<uint8_t>& bytes) {
    testsupport::write_bytes(log_ + "\\" + std::to_string(n) + ".LOG", bytes);
  }
  std::string slot_file(int n) { return log_ + "\\" + std::to_string(n) + ".@@1"; }
  // Builds a slot file in which the byte at 1024 + slot marks a slot as taken; {5} sets byte 1029.
  // Nobody holds these slots, so they are stale. Call it before hold(), because it rewrites the
  // whole file and would wipe the marks of slots already held.
  void write_slots(int n, const std::vector<int>& stale) {
    std::vector<uint8_t> b(10240, 0);
    for (int s : stale) b[1024 + s] = 1;
    testsupport::write_bytes(slot_file(n), b);
  }
  void hold(int n, const std::vector<std::string>& slots) {
    // The name is taken from the holder count before the push below, so successive calls wait for
    // ready0, ready1 and so on, and never for an earlier holder's file.
    std::string ready = log_ + "\\ready" + std::to_string(holders_.size());
    std::vector<std::string> args = {slot_file(n), ready, log_ + "\\stop"};
    args.insert(args.end(), slots.begin(), slots.end());
    holders_.push_back(testsupport::spawn_child("slot_holder", args));
    // Returning before the holder reports would let the console's first refresh count too few
    // users.
    ASSERT_TRUE(testsupport::wait_until([&] { return plat::path_exists(ready); }));
  }
  uint8_t status(int n, int slot) {
    plat::File f;
    // A value that is neither free (0) nor taken (1), so a failed read cannot pass for a real
    // status.
    uint8_t b = 0xEE;
    EXPECT_EQ(plat::open_file(slot_file(n), plat::OpenMode(), &f), 0);
    EXPECT_EQ(plat::read_at(f, 1024 + slot, &b, 1), 1);
    plat::close_file(f);
    return b;
  }
  // Waits until row `i` of the list reads `text`.
  bool wait_row(HWND list, size_t i, const std::string& text, int ms = 20000) {
    // Only polls and presses no key, so the change has to come from the console's timer or from a
    // key sent beforehand. The default limit leaves room for a timer refresh.
    return testsupport::wait_until(
        [&] { return gui::list_row(list, static_cast<int>(i)) == text; }, ms);
  }

  // Must stay the first member: the paths below are built from it, and members are initialised in
  // order of declaration.
  TempDir root_;
  std::string con_ = root_.path() + "\\vex";
  std::string log_ = root_.path() + "\\log";
  std::string cfg_ = con_ + "\\QUORVA.CFG";
  std::string lmt_ = con_ + "\\QUORVA.LMT";
  std::vector<plat::Process> holders_;
};

TEST_F(GuiTest, RowsFromPreparedFilesAndExitWritesTheTable) {
  write_cfg();
  ProgramEntry suite = entry("OFFICE", 1, 10);
  console::set_field(suite.description, sizeof suite.description,
                     "Office Suite Programs");
  // Makes the row show the description instead of OFFICE, cut to the 13 characters of the label
  // column: "Office Suite ".
  suite.label_from_description = 1;
  suite.type = console::kTypeSuite;
  suite.suite_number = 1;
  write_lmt({entry("WP.EXE", 0, 3, 1), suite, entry("CALC.EXE", 2, 2)});
  // The row shows these in another order: the fifth word, 2, comes right after the current users,
  // followed by 3, 4, 1 and 250. The current users are not in this file; they are counted from the
  // held slots.
  write_stats(0, words({3, 4, 1, 250, 2, 0}));
  write_stats(1, words({5, 0, 0, 17}));  // the stub's 8-byte form
  write_slots(0, {5});                     // slot 5: stale
  // Three held slots give three current users. Slot 27 lies far past the Limit of 3, so the count
  // has to cover more than the first slots.
  hold(0, {"0", "1", "27"});

  gui::Console vex(con_);
  HWND dlg = vex.wait_window(kMainCaption);
  ASSERT_NE(dlg, nullptr);
  HWND list = GetDlgItem(dlg, kList);
  std::vector<std::string> expected = {
      "WP.EXE       \tDOS\t3\t3\t2\t3\t4\t1\t250",
      "Office Suite \tGRP\t10\t0\t0\t5\t0\t0\t17",
      "CALC.EXE     \tDOS\t2\t0\t0\t0\t0\t0\t0",
  };
  // Compared without waiting, so the list must already be filled when the main dialog can be
  // found. Program 1 has no slot file and program 2 has no files at all; both show zeros in place
  // of an error.
  EXPECT_EQ(gui::list_rows(list), expected);
  EXPECT_EQ(gui::window_text(GetDlgItem(dlg, kUpdateState)), "UPDATE:ON");
  EXPECT_EQ(status(0, 5), 0) << "the stale slot is swept by the refresh";
  // The sweep may clear only marks without a holder; this one is held and has to survive.
  EXPECT_EQ(status(0, 27), 1);

  gui::command(dlg, IDM_EXIT);  // &Exit
  EXPECT_EQ(vex.wait_exit(), 0);
  std::vector<uint8_t> saved = testsupport::read_bytes(lmt_);
  // Three entries of 157 bytes: the table is rewritten whole, without growing.
  ASSERT_EQ(saved.size(), 471u);
  uint8_t attr = 0;
  ASSERT_EQ(plat::get_attributes(lmt_, &attr), 0);
  EXPECT_TRUE(attr & plat::kAttrReadOnly);
  ProgramEntry wp = console::decode_entry(saved.data(), 157);
  EXPECT_STREQ(wp.program_name, "WP.EXE");
  EXPECT_EQ(wp.current_users, 3);  // the statistics of the last refresh
  EXPECT_EQ(wp.total_access, 250);
  // The third entry starts at 2 * 157 = 314.
  EXPECT_EQ(console::decode_entry(saved.data() + 314, 157).program_number, 2);
}

// Where ink starts on one pixel row of a screen grab, per column window.
struct Grab {
  // Row by row from the top left, with red, green and blue in bits 16-23, 8-15 and 0-7.
  std::vector<uint32_t> px;
  int width = 0, height = 0;
  bool dark(int x, int y) const {
    uint32_t p = px[static_cast<size_t>(y) * width + x];
    int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    // Dark means an average below 110 per channel, a sum under 330: black text counts, while mid
    // grey (128 each, 384) does not.
    return r + g + b < 3 * 110;
  }
  // The leftmost x in [from, to) with dark pixels in rows [top, bottom).
  int first_ink(int from, int to, int top, int bottom) const {
    // Goes column by column, so the first hit is the leftmost one. The bounds are clamped to the
    // grab because dark() does not check them; a window without ink gives -1.
    for (int x = std::max(from, 0); x < std::min(to, width); ++x) {
      for (int y = std::max(top, 0); y < std::min(bottom, height); ++y) {
        if (dark(x, y)) return x;
      }
    }
    return -1;
  }
};

Grab grab_screen(const RECT& r) {
  Grab g;
  g.width = r.right - r.left;
  g.height = r.bottom - r.top;
  g.px = gui::screen_pixels(r);
  return g;
}

// Each title of the header stands over its own column: its ink starts where
// the numbers below it start (a header that shifts the titles from OVER on
// one column to the right fails here).
TEST_F(GuiTest, EveryTitleStandsOverItsOwnColumn) {
  write_cfg();
  // Every column of the row starts with the same digit.
  ProgramEntry e = entry("8WP.EXE", 0, 8);
  write_lmt({e});
  write_stats(0, words({8, 8, 8, 8, 8, 0}));
  write_slots(0, {});
  hold(0, {"0"});
  gui::Console vex(con_);
  HWND dlg = vex.wait_window(kMainCaption);
  ASSERT_NE(dlg, nullptr);
  HWND list = GetDlgItem(dlg, kList);
  ASSERT_TRUE(wait_row(list, 0, "8WP.EXE      \tDOS\t8\t1\t8\t8\t8\t8\t8"));
  // Takes the selection off the row: a highlight bar behind the text could be read as ink.
  SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  SetForegroundWindow(dlg);
  // The grab reads the screen itself, so the dialog has to be in front and fully painted by then.
  plat::sleep_ms(500);

  // The list is 320 dialog units wide: that gives the columns' starts.
  RECT lr, lc;
  GetWindowRect(list, &lr);
  GetClientRect(list, &lc);
  POINT origin = {0, 0};
  ClientToScreen(list, &origin);
  // Converts horizontal dialog units to pixels at the current font: a list 640 pixels wide gives
  // 2.0.
  double px_per_du = (lr.right - lr.left) / 320.0;
  LRESULT item = SendMessageA(list, LB_GETITEMHEIGHT, 0, 0);
  // One grab covers the header above the list and the list's first row, so titles and numbers
  // share the same x coordinates. At 2.0 pixels per unit it starts 25 * 2.0 * 1.6 = 80 pixels
  // above the list.
  RECT area = {lr.left, lr.top - static_cast<LONG>(25 * px_per_du * 1.6), lr.right,
               origin.y + static_cast<LONG>(item)};
  Grab g = grab_screen(area);
  // Inside the row, clear of a focus rectangle around it.
  int row_top = origin.y - area.top + 2;
  int row_bottom = row_top + static_cast<int>(item) - 4;
  // The header's second line (the header is the dialog's first child, and
  // its lines are as high as the rows).
  RECT hr;
  GetWindowRect(GetWindow(dlg, GW_CHILD), &hr);
  int title_top = hr.top - area.top + static_cast<int>(item);
  int title_bottom = title_top + static_cast<int>(item);
  std::vector<int> starts;
  // Column starts are relative to the list's client area; adding origin.x - area.left, the width
  // of the left border, turns them into x positions in the grab.
  for (const console::ListColumn& c : console::kListLayout) {
    starts.push_back(origin.x - area.left + static_cast<int>(c.start * px_per_du));
  }
  // An end for the last column, so that starts[c + 1] below is valid for every column.
  starts.push_back(g.width);
  for (int c = 0; c < console::kListColumns; ++c) {
    SCOPED_TRACE(console::kListLayout[c].title);
    // (Not the list's border on the left.)
    int from = std::max<int>(starts[c] - 4, origin.x - area.left + 1);
    // Both ends are moved 4 pixels to the left, so a glyph that begins slightly early is still
    // found and neighbouring windows do not overlap.
    int to = starts[c + 1] - 4;
    int title = g.first_ink(from, to, title_top, title_bottom);
    int number = g.first_ink(from, to, row_top, row_bottom);
    // Checked separately, because two missing inks would both be -1 and pass the comparison below.
    ASSERT_GE(title, 0);
    ASSERT_GE(number, 0);
    // Two pixels of play, since different glyphs leave different blank space on their left.
    EXPECT_LE(std::abs(title - number), 2) << "title at " << title << ", column at " << number;
  }
  gui::command(dlg, IDM_EXIT);
  EXPECT_EQ(vex.wait_exit(), 0);
}

TEST_F(GuiTest, F2StopsAndResumesRefreshAndF3RefreshesAtOnce) {
  write_cfg();
  write_lmt({entry("WP.EXE", 0, 3)});
  write_stats(0, words({1, 0, 0, 10}));
  gui::Console vex(con_);
  HWND dlg = vex.wait_window(kMainCaption);
  ASSERT_NE(dlg, nullptr);
  HWND list = GetDlgItem(dlg, kList);
  HWND state = GetDlgItem(dlg, kUpdateState);
  ASSERT_TRUE(wait_row(list, 0, "WP.EXE       \tDOS\t3\t0\t0\t1\t0\t0\t10"));

  gui::press_key(list, VK_F2);
  // Read at once, without polling, so the key must have been handled by the time press_key
  // returns. The menu command at the end of this test is posted and has to be waited for.
  EXPECT_EQ(gui::window_text(state), "UPDATE:OFF");
  // Changed only after the timer is off; written earlier, a last refresh could show 11 and fail
  // the check below.
  write_stats(0, words({1, 0, 0, 11}));
  // No refresh comes with the timer stopped: none within one refresh period
  // and a margin.
  EXPECT_FALSE(testsupport::wait_until(
      [&] {
        return gui::list_rows(list)[0] != "WP.EXE       \tDOS\t3\t0\t0\t1\t0\t0\t10";
      },
      static_cast<int>(console::kRefreshPeriodMs) + 2000));

  gui::press_key(list, VK_F3);
  EXPECT_TRUE(wait_row(list, 0, "WP.EXE       \tDOS\t3\t0\t0\t1\t0\t0\t11", 5000));
  // F3 refreshes once and leaves the timer stopped.
  EXPECT_EQ(gui::window_text(state), "UPDATE:OFF");

  gui::press_key(list, VK_F2);
  EXPECT_EQ(gui::window_text(state), "UPDATE:ON");
  write_stats(0, words({1, 0, 0, 12}));
  EXPECT_TRUE(wait_row(list, 0, "WP.EXE       \tDOS\t3\t0\t0\t1\t0\t0\t12"))
      << "the timer refreshes again";

  gui::command(dlg, IDM_TOGGLE_UPDATE);  // Toggle Update from the menu (posted)
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return gui::window_text(state) == "UPDATE:OFF"; }));
}

TEST_F(GuiTest, SelectionAndTopRowSurviveARefresh) {
  write_cfg();
  std::vector<ProgramEntry> entries;
  // Sixty rows are meant to overfill the list, so that there is a scroll position to preserve.
  for (int16_t n = 0; n < 60; ++n) {
    std::string name = "P" + std::to_string(n) + ".EXE";
    entries.push_back(entry(name.c_str(), n, 1));
  }
  write_lmt(entries);
  gui::Console vex(con_);
  HWND dlg = vex.wait_window(kMainCaption);
  ASSERT_NE(dlg, nullptr);
  HWND list = GetDlgItem(dlg, kList);
  ASSERT_EQ(gui::list_rows(list).size(), 60u);
  SendMessageA(list, LB_SETCURSEL, 40, 0);
  SendMessageA(list, LB_SETTOPINDEX, 33, 0);
  // Read back because the list box may not scroll as far as asked; the check below makes sure it
  // scrolled at all.
  LRESULT top = SendMessageA(list, LB_GETTOPINDEX, 0, 0);
  ASSERT_GT(top, 0);

  // Only the last row changes. Once its 7 shows, the refresh has reached the end of the list, and
  // the selection and top row can be judged.
  write_stats(59, words({0, 0, 0, 7}));
  gui::press_key(list, VK_F3);
  ASSERT_TRUE(wait_row(list, 59, "P59.EXE      \tDOS\t1\t0\t0\t0\t0\t0\t7"));
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 40);
  EXPECT_EQ(SendMessageA(list, LB_GETTOPINDEX, 0, 0), top);
  gui::command(dlg, IDCANCEL);
  EXPECT_EQ(vex.wait_exit(), 0);
}

// Keys typed on the display, through the X server: Enter and a double click
// edit the row the user chose, a typed letter moves to the next row whose
// label starts with it (or nowhere), in the main list and in the suite
// console's member list.
TEST_F(GuiTest, KeysAndDoubleClickActOnTheChosenRow) {
  write_cfg();
  ProgramEntry suite = entry("Office Suite", 4, 2);
  suite.type = console::kTypeSuite;
  suite.suite_number = 4;
  // The order matters for the letter keys: SHEET (1) and SCAN (3) share a first letter with CALC
  // between them, and the suite is row 4.
  write_lmt({entry("WP.EXE", 0, 1), entry("SHEET.EXE", 1, 1), entry("CALC.EXE", 2, 1),
             entry("SCAN.EXE", 3, 1), suite});
  std::vector<uint8_t> members;
  for (const char* name : {"ALPHA.EXE", "BETA.EXE", "BRAVO.EXE"}) {
    uint8_t b[console::kProgramEntrySize];
    console::encode_entry(entry(name, 4, 2), b);
    members.insert(members.end(), b, b + sizeof b);
  }
  // The suite number gives the extension in two digits: suite 4 has its members in QUORVA.04.
  testsupport::write_bytes(con_ + "\\QUORVA.04", members);

  gui::Console vex(con_);
  HWND dlg = vex.wait_window(kMainCaption);
  ASSERT_NE(dlg, nullptr);
  HWND list = GetDlgItem(dlg, kList);
  ASSERT_EQ(gui::list_rows(list).size(), 5u);
  auto selected = [&](HWND l) { return SendMessageA(l, LB_GETCURSEL, 0, 0); };
  // Returns an empty string when the dialog edits the expected program and otherwise what was
  // seen, so a failure prints it. It closes the dialog with Cancel, leaving the Limit alone and
  // the main window free for the next keys.
  auto edit_shows = [&](const std::string& name) {
    HWND edit = vex.wait_window("Edit License Count", 10000);
    if (edit == nullptr) return std::string("no Edit License Count");
    std::string shown = gui::window_text(GetDlgItem(edit, IDC_PROGRAM_NAME));
    gui::command(edit, IDCANCEL);
    testsupport::wait_until([&] { return !vex.has_window("Edit License Count"); });
    return shown == name ? std::string() : "edits " + shown;
  };

  ASSERT_TRUE(gui::x_keys(kMainCaption, {"Home", "Down"}));
  EXPECT_EQ(selected(list), 1);
  ASSERT_TRUE(gui::x_keys(kMainCaption, {"Return"}));
  EXPECT_EQ(edit_shows("SHEET.EXE"), "");
  EXPECT_EQ(selected(list), 1) << "Enter keeps the selection";

  // Each step starts from the row the previous one left, here row 1. The search begins below the
  // current row and wraps: s goes 1 to 3, then past the end to 1. Inserting or reordering steps
  // changes the rows expected after them.
  const struct {
    const char* key;
    LRESULT row;
  } letters[] = {
      {"s", 3},  // SCAN, the next S after SHEET
      {"s", 1},  // round again to SHEET
      {"c", 2},  // CALC
      {"z", 2},  // no label starts with Z: nothing moves
      {"o", 4},  // the suite's label
      {"w", 0},
  };
  for (const auto& l : letters) {
    ASSERT_TRUE(gui::x_keys(kMainCaption, {l.key}));
    EXPECT_EQ(selected(list), l.row) << "after " << l.key;
  }
  // The last letter left row 0, so two Downs reach CALC on row 2.
  ASSERT_TRUE(gui::x_keys(kMainCaption, {"Down", "Down", "Return"}));
  EXPECT_EQ(edit_shows("CALC.EXE"), "");
  ASSERT_TRUE(gui::x_click_row(list, 3, 2));
  EXPECT_EQ(edit_shows("SCAN.EXE"), "");
  EXPECT_EQ(selected(list), 3);

  // The suite's row: Enter opens its console; its member list.
  ASSERT_TRUE(gui::x_keys(kMainCaption, {"End", "Return"}));
  HWND con = vex.wait_window("Suite / Group");
  ASSERT_NE(con, nullptr);
  HWND member_list = GetDlgItem(con, kList);
  ASSERT_EQ(gui::list_rows(member_list).size(), 3u);
  // A click into the list gives it the keys.
  ASSERT_TRUE(gui::x_click_row(member_list, 2, 1));
  EXPECT_EQ(selected(member_list), 2);
  ASSERT_TRUE(gui::x_keys("Suite / Group", {"Home", "Down"}));
  EXPECT_EQ(selected(member_list), 1);
  const struct {
    const char* key;
    LRESULT row;
  } member_letters[] = {{"b", 2}, {"b", 1}, {"z", 1}, {"a", 0}};
  for (const auto& l : member_letters) {
    ASSERT_TRUE(gui::x_keys("Suite / Group", {l.key}));
    EXPECT_EQ(selected(member_list), l.row) << "after " << l.key;
  }
  gui::command(con, IDCANCEL);
  ASSERT_TRUE(testsupport::wait_until([&] { return !vex.has_window("Suite / Group"); }));
  // Closing the suite console leaves the main list on the suite's row.
  EXPECT_EQ(selected(list), 4);
  gui::command(dlg, IDCANCEL);
  EXPECT_EQ(vex.wait_exit(), 0);
}

TEST_F(GuiTest, SetupWritesTheConfigByItsRules) {
  gui::Console vex(con_);
  HWND setup = vex.wait_window("VEXDESK Setup");
  ASSERT_NE(setup, nullptr);
  HWND edit = GetDlgItem(setup, IDC_LOG_PATH);
  EXPECT_EQ(gui::window_text(edit), "");
  // The path is to be cut at the blank and to lose its trailing backslash, which leaves the stored
  // value ending in \METER\DATA.
  std::string typed = log_ + "\\METER\\DATA\\ more";
  SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
  gui::command(setup, IDOK);

  HWND dlg = vex.wait_window(kMainCaption);
  ASSERT_NE(dlg, nullptr);
  std::vector<uint8_t> cfg = testsupport::read_bytes(cfg_);
  ASSERT_EQ(cfg.size(), 120u);
  std::string stored = log_ + "\\METER\\DATA";
  EXPECT_EQ(std::string(cfg.begin(), cfg.begin() + stored.size()), stored);
  // The rest of the 120 bytes must be zero, so nothing of the part cut off may remain in the file.
  for (size_t i = stored.size(); i < cfg.size(); ++i) ASSERT_EQ(cfg[i], 0);
  EXPECT_TRUE(plat::path_exists(log_ + "\\METER\\DATA"));
  EXPECT_EQ(gui::list_rows(GetDlgItem(dlg, kList)).size(), 0u);

  gui::command(dlg, IDM_EXIT);
  EXPECT_EQ(vex.wait_exit(), 0);
  EXPECT_EQ(testsupport::read_bytes(lmt_).size(), 0u);
  uint8_t attr = 0;
  // Proves that the table exists, which an empty read alone might not: leaving with no programs
  // still writes a read-only file of zero bytes.
  ASSERT_EQ(plat::get_attributes(lmt_, &attr), 0);
  EXPECT_TRUE(attr & plat::kAttrReadOnly);
}

TEST_F(GuiTest, SetupRefusesAnEmptyPathAndCancelEndsWithFFFF) {
  gui::Console vex(con_);
  HWND setup = vex.wait_window("VEXDESK Setup");
  ASSERT_NE(setup, nullptr);
  // With its trailing backslash dropped, this path is empty.
  SendMessageA(GetDlgItem(setup, IDC_LOG_PATH), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>("\\"));
  gui::command(setup, IDOK);
  HWND box = vex.wait_window("QUORVA");
  ASSERT_NE(box, nullptr) << "a lone backslash is refused with a message";
  gui::command(box, IDOK);
  ASSERT_TRUE(testsupport::wait_until([&] { return !vex.has_window("QUORVA"); }));
  EXPECT_TRUE(vex.has_window("VEXDESK Setup"));
  EXPECT_FALSE(plat::path_exists(cfg_));

  gui::command(setup, IDCANCEL);
  // Leaving Setup without a configuration ends with 0xFFFF, where a normal Exit gives 0.
  EXPECT_EQ(vex.wait_exit(), 0xFFFF);
  EXPECT_FALSE(plat::path_exists(cfg_));
  EXPECT_FALSE(plat::path_exists(lmt_)) << "no main dialog, no table";
}

TEST_F(GuiTest, SecondStartSaysAlreadyRunningAndLeavesTheFirst) {
  write_cfg();
  write_lmt({entry("WP.EXE", 0, 3)});
  gui::Console first(con_);
  HWND dlg = first.wait_window(kMainCaption);
  ASSERT_NE(dlg, nullptr);

  // Same directory as the first console, which is still running.
  gui::Console second(con_);
  HWND box = second.wait_window("QUORVA");
  ASSERT_NE(box, nullptr);
  std::vector<std::string> texts = gui::child_texts(box);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "VEXDESK is already running"),
            texts.end());
  EXPECT_FALSE(second.has_window(kMainCaption));
  gui::command(box, IDOK);
  EXPECT_EQ(second.wait_exit(), 0);

  EXPECT_TRUE(first.running());
  EXPECT_EQ(gui::list_rows(GetDlgItem(dlg, kList)).size(), 1u);
  gui::command(dlg, IDM_EXIT);
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST_F(GuiTest, TableThatCannotBeOpenedEndsWithoutWriting) {
  write_cfg();
  // A directory in the table's place makes opening it fail. That it is still a directory at the
  // end shows that nothing was written over it.
  ASSERT_EQ(plat::make_directory(lmt_), 0);
  gui::Console vex(con_);
  HWND box = vex.wait_window("QUORVA");
  ASSERT_NE(box, nullptr);
  std::vector<std::string> texts = gui::child_texts(box);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "ACCESS ERROR Opening QUORVA.LMT"),
            texts.end());
  gui::command(box, IDOK);
  EXPECT_EQ(vex.wait_exit(), 0);
  uint8_t attr = 0;
  ASSERT_EQ(plat::get_attributes(lmt_, &attr), 0);
  EXPECT_TRUE(attr & plat::kAttrDirectory);
}

TEST_F(GuiTest, ConfigurationDialogCreatesAndSavesTheEnvFile) {
  write_cfg();
  write_lmt({});
  gui::Console vex(con_);
  HWND dlg = vex.wait_window(kMainCaption);
  ASSERT_NE(dlg, nullptr);
  gui::command(dlg, IDM_SET_CONFIGURATION);  // Set Configuration
  HWND env = vex.wait_window("Quorva Configuration");
  ASSERT_NE(env, nullptr);
  std::string path = log_ + "\\QUORVA.ENV";
  // Merely opening the dialog creates the file, 100 zero bytes, before anything is saved.
  EXPECT_EQ(testsupport::read_bytes(path), std::vector<uint8_t>(100, 0));
  EXPECT_EQ(gui::window_text(GetDlgItem(env, IDC_NETWORK_ID_VAR)), "");
  SendMessageA(GetDlgItem(env, IDC_NETWORK_ID_VAR), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>("USERNAMEFIELD1"));
  SendMessageA(GetDlgItem(env, IDC_EXTRA_INFO_VAR), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>("DEPT"));
  gui::command(env, IDOK);
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return !vex.has_window("Quorva Configuration"); }));
  std::vector<uint8_t> b = testsupport::read_bytes(path);
  ASSERT_EQ(b.size(), 100u);
  // The 14 characters typed are cut to 12. Each field is read up to its first zero byte, so this
  // also checks that the name is terminated; the second field starts at byte 50.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[0])), "USERNAMEFIEL");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[50])), "DEPT");
  EXPECT_TRUE(vex.running());
  gui::command(dlg, IDM_EXIT);
  EXPECT_EQ(vex.wait_exit(), 0);
}

}  // namespace

namespace {

// Waits for a message box of the console and reads its text; answers OK.
std::string answer_box(const gui::Console& vex) {
  HWND box = vex.wait_window("QUORVA");
  // A text no check expects, so a box that never came shows up in the failure output.
  if (box == nullptr) return "<no message box>";
  std::string found;
  for (const std::string& t : gui::child_texts(box)) {
    // Skips the button's caption and other child texts. If no text starts this way, the result is
    // empty.
    if (t.rfind("ERROR", 0) == 0 || t.rfind("Error", 0) == 0) found = t;
  }
  gui::command(box, IDOK);
  // The console's boxes share one caption. Without this wait, a second call could find the box
  // just answered instead of the next one.
  testsupport::wait_until([&] { return !vex.has_window("QUORVA"); });
  return found;
}

TEST_F(GuiTest, ConfigFileThatCannotBeCreatedEndsTheConsole) {
  ASSERT_EQ(plat::make_directory(cfg_), 0);  // no file can take its place
  gui::Console vex(con_);
  HWND setup = vex.wait_window("VEXDESK Setup");
  ASSERT_NE(setup, nullptr);
  std::string typed = log_ + "\\METER";
  SendMessageA(GetDlgItem(setup, IDC_LOG_PATH), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>(typed.c_str()));
  gui::command(setup, IDOK);
  EXPECT_EQ(answer_box(vex), "ERROR-041 Unable to create Config File");
  // The same exit code as a cancelled Setup, and again no table is written, since the main dialog
  // never opened.
  EXPECT_EQ(vex.wait_exit(), 0xFFFF);
  EXPECT_FALSE(plat::path_exists(lmt_));
}

TEST_F(GuiTest, EnvFileThatCannotBeWrittenEndsTheConsoleSavingTheTable) {
  write_cfg();
  write_lmt({entry("WP.EXE", 0, 3)});
  // A directory under this name makes both steps fail: creating the file when the dialog opens,
  // and writing it on OK. Only the second failure ends the console.
  ASSERT_EQ(plat::make_directory(log_ + "\\QUORVA.ENV"), 0);
  gui::Console vex(con_);
  HWND dlg = vex.wait_window(kMainCaption);
  ASSERT_NE(dlg, nullptr);
  gui::command(dlg, IDM_SET_CONFIGURATION);
  EXPECT_EQ(answer_box(vex), "Error Opening QUORVA.ENV");
  HWND env = vex.wait_window("Quorva Configuration");
  ASSERT_NE(env, nullptr) << "the dialog stays open";
  gui::command(env, IDOK);
  EXPECT_EQ(answer_box(vex), "ERROR Unable to write Quorva Environment File");
  // Unlike a failed Setup, this ends with 0, because the main dialog was already open and its
  // table is saved on the way out.
  EXPECT_EQ(vex.wait_exit(), 0);
  EXPECT_EQ(testsupport::read_bytes(lmt_).size(), 157u) << "saved as at Exit";
}

}  // namespace
