// usage_format.h: a program's usage figures (console/reports/
// session_usage.h) in the tool's formats: JSON (what `usage --json` prints
// and the status pages read), CSV rows and columns for a terminal.
#ifndef QUORVA_CONSOLE_CLI_USAGE_FORMAT_H_
#define QUORVA_CONSOLE_CLI_USAGE_FORMAT_H_

#include <string>
#include <vector>

#include "console/model/program_entry.h"
#include "console/reports/session_usage.h"

namespace cli {

// "hour", "day", "week", "user", or "all" for the whole range.
const char* usage_by_name(console::UsageBy by);

// One program's figures as one JSON object: the program's number, label
// and Limit, whether it has a session log, the range, the lines read, the
// periods (and the users, by user), the recorded waits, their lengths in
// bins ("wait_bins": up_to seconds, null for the last) and each what-if.
// Times are local ("2025-03-10T09:00:00"), wait lengths in seconds.
std::string usage_json(const console::ProgramEntry& e,
                       const console::UsageQuery& q,
                       const console::UsageFigures& f);

// CSV: the header, then a row per period, per user, or per Limit (the
// recorded waits first) for what_if; with `program`, the program's number
// and label come first.
enum class UsageTable { kPeriods, kUsers, kWaits };
std::string usage_csv_header(UsageTable t, bool program);
std::vector<std::string> usage_csv_rows(UsageTable t, bool program,
                                        const console::ProgramEntry& e,
                                        const console::UsageFigures& f);

// The same rows as cells for aligned_columns(), header first (with
// `program`, the label first), and which columns are numbers.
std::vector<std::vector<std::string>> usage_cells(UsageTable t, bool program,
                                                  const console::ProgramEntry& e,
                                                  const console::UsageFigures& f,
                                                  console::UsageBy by,
                                                  bool header);
std::vector<bool> usage_right(UsageTable t, bool program);

// A wait for a terminal: "0:45", "12:05", "1:02:03".
std::string wait_text(uint32_t seconds);

}  // namespace cli

#endif  // QUORVA_CONSOLE_CLI_USAGE_FORMAT_H_
