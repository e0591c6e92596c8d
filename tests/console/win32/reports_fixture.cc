// reports_fixture.cc: the report tests' console (see reports_fixture.h).
#include "tests/console/win32/reports_fixture.h"

#include <cstdio>

#include "console/model/config.h"
#include "console/win32/resource.h"
#include "metering/slot_file.h"

namespace reports_gui {

// Builds the world a report test runs in and drives the console through it. SetUp makes the
// console and log directories, copies the executable and writes a config naming the log directory.
// A test then writes its table, logs and slot files and calls start, which stores the main window
// handle that the later steps use. Helper processes collect in one list, which TearDown stops and
// waits for.
console::ProgramEntry entry(const std::string& name, int16_t number,
                            int16_t limit, uint8_t allow_violations) {
  return gui::program_entry(name, number, limit, allow_violations);
}

std::string audit_line(const std::string& date, const std::string& user,
                       int count, const std::string& event) {
  char buf[160];
  // The precision in %-3.3d pads the count with zeros: 3 gives "003", 999 stays "999". A line
  // longer than 159 characters would be cut, losing its CR LF.
  std::snprintf(buf, sizeof buf, "%s,09:15:02,%s,SALES,%-3.3d,%s, F:\\APPS\\WP.EXE\r\n",
                date.c_str(), user.c_str(), count, event.c_str());
  return buf;
}

void ReportsGuiTest::SetUp() {
  // A failed assertion here skips the test body, but TearDown still runs.
  ASSERT_EQ(plat::make_directory(con_), 0) << con_;
  ASSERT_EQ(plat::make_directory(log_), 0) << log_;
  std::string exe = console::beside_executable(plat::executable_path(), "VEXDESK.EXE");
  ASSERT_TRUE(CopyFileA(exe.c_str(), (con_ + "\\VEXDESK.EXE").c_str(), FALSE))
      << "VEXDESK.EXE must be built beside the test: " << exe;
  ASSERT_EQ(console::write_config(con_ + "\\QUORVA.CFG", log_),
            console::ConfigWrite::kOk);
}

void ReportsGuiTest::TearDown() {
  vex_.reset();  // a console a failed test left running is ended
  // Helpers get this path when they start, so the file must exist before the waits below.
  testsupport::write_text(log_ + "\\stop", "stop");
  for (plat::Process& p : holders_) EXPECT_EQ(plat::wait_process(p), 0);
}

void ReportsGuiTest::write_table(const std::vector<console::ProgramEntry>& entries) {
  std::vector<uint8_t> file;
  for (const console::ProgramEntry& e : entries) {
    uint8_t b[console::kProgramEntrySize];
    console::encode_entry(e, b);
    // Entry i starts at byte i * kProgramEntrySize, with no header before it.
    file.insert(file.end(), b, b + sizeof b);
  }
  testsupport::write_bytes(con_ + "\\QUORVA.LMT", file);
}

std::string ReportsGuiTest::audit_log(int n) const {
  return log_ + "\\" + std::to_string(n) + ".AUD";
}

std::string ReportsGuiTest::slot_file(int n) const {
  return log_ + "\\" + std::to_string(n) + ".@@1";
}

void ReportsGuiTest::write_slots(int n) {
  // The tests keep status bytes from 1024 and 8-byte user ids from 2048, so 1024 slots end at 2048
  // + 8 * 1024 = 10240.
  testsupport::write_bytes(slot_file(n), std::vector<uint8_t>(10240, 0));
}

void ReportsGuiTest::user(int program, const std::string& id, int n) {
  // Taken before the push, the list's size gives each user its own ready file: ready0, then
  // ready1.
  std::string ready = log_ + "\\ready" + std::to_string(holders_.size());
  // Stored before the wait, so TearDown also collects a helper that never got ready.
  holders_.push_back(testsupport::spawn_child(
      "slot_user", {slot_file(program), ready, log_ + "\\stop", id, std::to_string(n)}));
  ASSERT_TRUE(testsupport::wait_until([&] { return plat::path_exists(ready); }))
      << id << " took no slot";
}

HWND ReportsGuiTest::start() {
  vex_ = std::make_unique<gui::Console>(con_);
  main_ = vex_->wait_window(kMainCaption);
  return main_;
}

void ReportsGuiTest::select(int row) {
  // Sent, not posted, so the row is selected before any later command; LB_SETCURSEL itself raises
  // no LBN_SELCHANGE.
  SendMessageA(list(), LB_SETCURSEL, static_cast<WPARAM>(row), 0);
}

HWND ReportsGuiTest::command_opens(int id, const std::string& caption) {
  gui::command(main_, id);
  return vex_->wait_window(caption);
}

bool ReportsGuiTest::settle(int timeout_ms) {
  DWORD_PTR r = 0;
  return SendMessageTimeoutA(main_, WM_NULL, 0, 0, SMTO_NORMAL,
                             static_cast<UINT>(timeout_ms), &r) != 0;
}

void ReportsGuiTest::close(HWND dlg, int id, const std::string& caption) {
  gui::command(dlg, id);
  // Waits on the caption, not the handle: a second window with the same caption would keep this
  // from succeeding.
  EXPECT_TRUE(testsupport::wait_until([&] { return !vex_->has_window(caption); }))
      << caption << " stays open";
}

void ReportsGuiTest::exit_console() {
  gui::command(main_, IDM_EXIT);
  EXPECT_EQ(vex_->wait_exit(), 0);
}

}  // namespace reports_gui
