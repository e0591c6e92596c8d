// print_gui_test.cc: the printed reports end to end. VEXDESK prints
// through the standard print dialog on the private printer of
// tests/print/with-printer.sh; each test writes what its job must show
// into the folder QUORVA_PRINT_OUT names (expect-*.txt), and print_check.py
// reads the job's pages, as text and pictures, against it once every job
// is through. A run prints exactly the jobs expected: a cancelled print
// dialog or a missing log prints nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/reports/report_month.h"
#include "console/win32/resource.h"
#include "tests/console/win32/reports_fixture.h"
#include "tests/support/test_support.h"

namespace reports_gui {
namespace {

// The folder of the jobs, as this (Windows) program reaches it.
std::string out_dir() {
  const char* unix_path = std::getenv("QUORVA_PRINT_OUT");
  if (!unix_path || !*unix_path) return std::string();
  return testsupport::wine_path(unix_path);
}

class PrintGuiTest : public ReportsGuiTest {
 protected:
  void SetUp() override {
    ReportsGuiTest::SetUp();
    ASSERT_FALSE(out_dir().empty()) << "run under print_check.sh (QUORVA_PRINT_OUT)";
  }
  // What one job must show: "job REGEX" (on its first page, names the
  // job), "pages N", "find REGEX" (somewhere), "once REGEX" (exactly
  // once), "page K REGEX", "colour R,G,B" (in a page's picture).
  void expect(const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    testsupport::write_text(out_dir() + "\\expect-" + name + ".txt", text);
  }
  // Posts the command, answers the month dialog when there is one, then
  // the print dialog with `answer` (IDOK or IDCANCEL), and waits until the
  // console has printed.
  void print(int command, const std::string& month, int answer = IDOK) {
    gui::command(main_, command);
    if (!month.empty()) {
      HWND m = vex_->wait_window("Report Information");
      ASSERT_NE(m, nullptr);
      SendMessageA(GetDlgItem(m, IDC_MONTH_TEXT), WM_SETTEXT, 0,
                   reinterpret_cast<LPARAM>(month.c_str()));
      gui::command(m, IDOK);
    }
    HWND dlg = vex_->wait_window("Print");
    ASSERT_NE(dlg, nullptr) << "no print dialog";
    gui::command(dlg, answer);
    ASSERT_TRUE(testsupport::wait_until([&] { return !vex_->has_window("Print"); }));
    ASSERT_TRUE(settle());
  }
};

TEST_F(PrintGuiTest, InformationReportOnOnePage) {
  write_table({entry("WP.EXE", 0, 2), entry("CALC.EXE", 1, 1)});
  testsupport::write_text(audit_log(0),
                          audit_line("10/03/94", "JOE", 3, "RUN") +
                              audit_line("10/04/94", "ANN", 1, "RUN") +
                              audit_line("10/10/94", "BOB", 7, "CANCEL") +
                              audit_line("11/01/94", "JOE", 9, "RUN"));
  expect("information", {
      "job Information Report for WP\\.EXE from 10/01/94 to 11/01/94",
      "pages 1",
      "find QUORVA Plus v2\\.00 Report",
      "find License Limit:\\s+2",
      "find Peak Usage:\\s+7",
      "find Violations:\\s+1",
      "find Total Access:\\s+2",
      "find Avg\\. Peak Usage:\\s+0\\.4",
      "find 10/01/94",
      "find 11/01/94",
      // Day 3 over the limit (even): light grey; day 10 (odd): grey.
      "colour 230,230,230",
      "colour 200,200,200",
      "colour 255,0,0",
  });
  ASSERT_NE(start(), nullptr);
  select(0);
  print(114, "10/94");
  // Cancelled, and a program without an audit log: nothing printed.
  print(114, "10/94", IDCANCEL);
  select(1);
  gui::command(main_, IDM_PRINT_LICENSE);
  HWND m = vex_->wait_window("Report Information");
  ASSERT_NE(m, nullptr);
  gui::command(m, IDOK);
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return !vex_->has_window("Report Information"); }));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(vex_->has_window("Print")) << "no log, no print dialog";
  exit_console();
}

TEST_F(PrintGuiTest, LimitReportOfAFullTableOnTwoPages) {
  std::vector<console::ProgramEntry> table;
  for (int16_t n = 0; n < 100; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "P%03d.EXE", n);
    console::ProgramEntry e = entry(name, n, static_cast<int16_t>(1 + n % 7));
    e.type = static_cast<uint8_t>(n % 5);
    table.push_back(e);
  }
  write_table(table);
  // Counters as the refresh reads them: 12345 accesses are printed whole.
  testsupport::write_bytes(log_ + "\\7.LOG", {3, 0, 4, 0, 1, 0, 0x39, 0x30, 2, 0, 0, 0});
  std::string date = console::date_mm_dd_yy(plat::local_now());
  std::vector<std::string> want = {
      "job QUORVA v2\\.00 Plus\\s+License Report\\s+Date:" + date,
      "pages 2",
      "find P007\\.EXE\\s+WN2\\s+0001\\s+0003\\s+0002\\s+0004\\s+0001\\s+12345",
      "find P003\\.EXE\\s+DS2\\s+0004",
  };
  for (int page : {1, 2}) {
    std::string p = "page " + std::to_string(page) + " ";
    want.push_back(p + "QUORVA v2\\.00 Plus\\s+License Report\\s+Date:" + date);
    want.push_back(p + "Program:\\s+Type:\\s+License:\\s+Peak Usage:\\s+Over:\\s+"
                       "Tries:\\s+Cancels:\\s+Total Access:");
    want.push_back(p + "-{79}");
  }
  for (const console::ProgramEntry& e : table) {
    want.push_back(std::string("once ") + e.program_name);  // nothing lost, nothing twice
  }
  expect("limit", want);
  ASSERT_NE(start(), nullptr);
  print(106, "");
  exit_console();
}

TEST_F(PrintGuiTest, UsageReportPaginatedWithHeadingAndPageNumbers) {
  std::string log;
  std::vector<std::string> want = {
      "job QUORVA v2\\.00 Plus\\s+Usage Report\\s+Date:",
      "pages 2",
      "page 1 Program: WP\\.EXE\\s+Page 1 of 2",
      "page 2 Program: WP\\.EXE\\s+Page 2 of 2",
      "page 2 QUORVA v2\\.00 Plus\\s+Usage Report",
  };
  for (int i = 0; i < 100; ++i) {
    char user[16];
    std::snprintf(user, sizeof user, "U%03d", i);
    log += audit_line("10/03/94", user, 1 + i % 3, i % 10 == 9 ? "CANCEL" : "RUN");
    want.push_back(std::string("once ") + user + ",SALES");
  }
  // A line longer than the page is wide goes on, cut, on the next line.
  log += "10/04/94,10:00:00,LONG," + std::string(120, 'x') + ",001,RUN, TAILEND\r\n";
  want.push_back("once TAILEND");
  testsupport::write_text(audit_log(0), log);
  expect("usage", want);
  write_table({entry("WP.EXE", 0, 2)});
  ASSERT_NE(start(), nullptr);
  select(0);
  print(113, "");
  exit_console();
}

}  // namespace
}  // namespace reports_gui
