// session.h: one run of the administration tool: its arguments, the
// console's state on the console directory, the lock, and the output.
#ifndef QUORVA_CONSOLE_CLI_SESSION_H_
#define QUORVA_CONSOLE_CLI_SESSION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/cli/admin.h"
#include "console/cli/args.h"
#include "console/model/console_lock.h"
#include "console/model/console_state.h"
#include "console/admin/install.h"
#include "console/reports/report_month.h"

namespace cli {

struct Session {
  Session(const Host& h, const Parsed& a) : host(h), args(a) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Host& host;
  const Parsed& args;
  console::ConsoleState state;
  console::ConsoleLock lock;

  // A line on standard output (the host's line end added), or raw bytes.
  void line(const std::string& text) const;
  void raw(const std::string& bytes) const;
  // A warning on standard error (the run goes on).
  void warn(const std::string& text) const;
  // A refusal or failure: its one line on standard error; returns 1.
  int fail(const std::string& text) const;
  // The outcome's messages as one line; returns 1.
  int fail(const console::Outcome& o) const;
  // A usage error; returns 2.
  int usage(const std::string& problem) const;
};

// The outcome's messages on one line: each text with its line breaks made
// blanks, a caption other than "QUORVA" before it, joined by "; ".
std::string outcome_line(const console::Outcome& o);

// Sets the console directory from --console and reads QUORVA.CFG. For a
// change, also takes the console lock (refusing while VEXDESK holds it),
// loads QUORVA.LMT as the console does (an empty one is created when it is
// missing) and refreshes the figures, as the console's list has them when
// a command is given (a program in use is refused; zeros where nothing
// could be read, as there). For reading, a missing QUORVA.LMT is an empty
// table, and the figures are those of the file until the command refreshes
// what it shows (console::refresh_all, refresh_entry), failing on what it
// could not read. Returns 0, or the exit status after the message.
int open_console(Session& s, bool for_change);

// A changing command's console lock (waiting for the tool's commands before
// it, refusing while VEXDESK runs), and the report of the lock's state
// after an attempt: 0 when held, else the exit status after the message.
int lock_for_change(Session& s, const std::string& cfg);
int lock_result(Session& s, const std::string& cfg);
// Only the console directory and QUORVA.CFG's path (for setup).
void set_console_dir(Session& s);
std::string config_path(const Session& s);

// The table position of PROGRAM: a program number, else a label as the main
// list shows it (without its padding; case does not matter), else the
// Program Name of an entry labelled by its description. Returns 0, or the
// exit status after the message.
int find_program(Session& s, const std::string& text, uint16_t* index);

// Option values, checked; each returns 0 or the usage status (2) after
// the message. An absent option leaves *out as it was.
int text_option(Session& s, const char* name, size_t max, std::string* out);
int number_option(Session& s, const char* name, int low, int high,
                  std::optional<int>* out);
int switch_option(Session& s, const char* name, bool* out);

// MM/YY (or MM/YYYY): month 1 to 12, the year kept as two digits.
std::optional<console::ReportMonth> parse_month_arg(const std::string& text);
// MM/DD/YY (or MM/DD/YYYY): the date key YY * 10000 + MM * 100 + DD.
std::optional<uint32_t> parse_date_arg(const std::string& text);
// A day as `usage` takes it: MM/DD/YY (70-99 in the 1900s, else the
// 2000s), MM/DD/YYYY or YYYY-MM-DD, in 1900-2099: its first second in
// local seconds (console/reports/session_usage.h).
std::optional<int64_t> parse_day_arg(const std::string& text);

// The Install Metering form from the options (a suite member's: only the
// program fields), checked as strictly as the dialog's fields limit what
// can be typed: texts no longer than the edits take, numbers within what
// the entry keeps. The settings alone (Install Suite's). Each returns 0 or
// the usage status after the message.
int program_form(Session& s, bool member, console::ProgramForm* f);
int settings_form(Session& s, console::ProgramForm* f);

// After an operation: its messages on standard error (a failure, or the
// table that could not be saved, gives 1), else `done` on standard output.
int finish(Session& s, const console::Outcome& o, const std::string& done);

// An entry's label without its padding.
std::string label_of(const console::ProgramEntry& e);

// The commands.
int cmd_status(Session& s);
int cmd_users(Session& s);
int cmd_queue(Session& s);
int cmd_report(Session& s);
int cmd_log(Session& s);
int cmd_usage(Session& s);
int cmd_export(Session& s);
int cmd_install(Session& s);
int cmd_edit(Session& s);
int cmd_remove(Session& s);
int cmd_clear(Session& s);
int cmd_drop(Session& s);
int cmd_suite_create(Session& s);
int cmd_suite_add(Session& s);
int cmd_suite_remove(Session& s);
int cmd_suite_list(Session& s);
int cmd_setup(Session& s);
int cmd_env(Session& s);
int cmd_serve(Session& s);
int cmd_doctor(Session& s);

// The lock holder that `doctor` starts: this tool run with the hidden
// switch doctor::kHoldLockSwitch before these arguments.
int run_lock_holder(const std::vector<std::string>& args);

}  // namespace cli

#endif  // QUORVA_CONSOLE_CLI_SESSION_H_
