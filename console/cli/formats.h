// formats.h: the administration tool's output formats: JSON values, CSV
// fields, the Prometheus text exposition and columns aligned for a terminal.
#ifndef QUORVA_CONSOLE_CLI_FORMATS_H_
#define QUORVA_CONSOLE_CLI_FORMATS_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "console/model/program_entry.h"
#include "metering/wait_queue.h"
#include "console/reports/audit_reader.h"

namespace cli {

// The shared files hold 8-bit texts in the workstations' code page; the
// tool reads them as Latin-1, so that JSON and Prometheus, which want
// UTF-8, get valid text whatever the bytes.
std::string latin1_to_utf8(const std::string& text);

// A JSON string literal (quotes included): UTF-8 from latin1_to_utf8(),
// the quote, the backslash and control characters escaped.
std::string json_string(const std::string& text);

// A double as JSON and CSV give it: the shortest text that reads back as
// the same number.
std::string exact_number(double value);

// A Prometheus label value: backslash, double quote and line feed escaped,
// in UTF-8.
std::string prometheus_label(const std::string& text);

// A text from the shared files for a terminal: control characters (but
// the tab), DEL and the C1 controls 0x80-0x9F shown as '?'. Any user can
// write the log directory's files, and an escape sequence in a user id or
// an audit line would otherwise reach the administrator's terminal as a
// command to it (0x9B alone is CSI on an 8-bit terminal, and U+009B on a
// UTF-8 one).
std::string terminal_text(const std::string& text);

// Seconds since 1970 as UTC in ISO 8601 ("2026-12-24T07:40:00Z"), or ""
// for a time the calendar cannot show.
std::string utc_time_text(int64_t seconds);

// The waiters of a queue as `queue --json` gives them: an array of objects
// with position (1 first), user_id, extra_info and since (UTC), an object
// a line when `newline` is given, else all on one line.
std::string queue_json(const std::vector<metering::QueueRecord>& waiting,
                       const std::string& newline);

// Rows of cells laid out in columns for a terminal: every column as wide as
// its widest cell, two blanks between columns, numbers (the columns marked
// in `right`) aligned to the right. The first row is the header.
std::vector<std::string> aligned_columns(
    const std::vector<std::vector<std::string>>& rows,
    const std::vector<bool>& right);

// Tab stops as the console's report draws them, for a terminal: each tab
// moves to the next multiple of `width` characters.
std::string expand_tabs(const std::string& text, size_t width);

// The status of every entry (the main list's rows, refreshed), in the
// tool's four formats: a JSON array of objects, CSV with a header line, the
// Prometheus text exposition (lines end in a line feed on every system) and
// columns for a terminal. Whoever shows the status (the status command, the
// status page) calls these, so every reader sees the same figures.
std::string status_json(std::span<const console::ProgramEntry> entries,
                        const std::string& newline);
// One element of status_json()'s array, on one line.
std::string status_object(const console::ProgramEntry& e);
std::string status_csv(std::span<const console::ProgramEntry> entries,
                       const std::string& newline);
std::string status_prometheus(std::span<const console::ProgramEntry> entries);
std::vector<std::string> status_table(
    std::span<const console::ProgramEntry> entries);

// One month's information report as `report --json` gives it: the limit,
// the figures, the daily peaks, the waits and the period's dates.
std::string report_json(const console::ReportMonth& m,
                        const console::AuditFigures& f, int limit);

}  // namespace cli

#endif  // QUORVA_CONSOLE_CLI_FORMATS_H_
