// reports_fixture.h: a console directory and log directory for VEXDESK
// under test, with the table, audit logs and slot holders a report test
// prepares, and the steps of driving the console's report commands.
#ifndef QUORVA_TESTS_CONSOLE_WIN32_REPORTS_FIXTURE_H_
#define QUORVA_TESTS_CONSOLE_WIN32_REPORTS_FIXTURE_H_

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "console/model/program_entry.h"
#include "tests/console/win32/gui_driver.h"
#include "tests/support/test_support.h"

namespace reports_gui {

inline constexpr const char* kMainCaption = "VEXDESK Plus v2.00.15";
inline constexpr int kMainList = 1008;

console::ProgramEntry entry(const std::string& name, int16_t number,
                            int16_t limit, uint8_t allow_violations = 0);

// "MM/DD/YY,HH:MM:SS,USER,INFO,count,EVENT, F:\APPS\WP.EXE" and CR LF, as a
// stub writes it.
std::string audit_line(const std::string& date, const std::string& user,
                       int count, const std::string& event);

class ReportsGuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void write_table(const std::vector<console::ProgramEntry>& entries);
  std::string audit_log(int n) const;
  std::string slot_file(int n) const;
  void write_slots(int n);
  // A user who takes a slot as the stub does (the first free of n).
  void user(int program, const std::string& id, int n);

  // Starts the console and waits for its main dialog; null on failure.
  HWND start();
  HWND list() const { return GetDlgItem(main_, kMainList); }
  void select(int row);
  // Posts a command to the main dialog (a modal dialog it opens would
  // block a sent one) and waits for the window it opens.
  HWND command_opens(int id, const std::string& caption);
  // Waits until the main dialog has handled everything posted so far.
  bool settle(int timeout_ms = 60000);
  // Closes a dialog with a command and waits until it is gone.
  void close(HWND dlg, int id, const std::string& caption);
  // Ends the console with Exit and checks it ended.
  void exit_console();

  testsupport::TempDir root_;
  std::string con_ = root_.path() + "\\vex";
  std::string log_ = root_.path() + "\\log";
  std::unique_ptr<gui::Console> vex_;
  HWND main_ = nullptr;
  std::vector<plat::Process> holders_;
};

}  // namespace reports_gui

#endif  // QUORVA_TESTS_CONSOLE_WIN32_REPORTS_FIXTURE_H_
