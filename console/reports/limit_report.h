// limit_report.h: the printed limit report and the comma-separated export
// of every ProgramTable entry, with the counters of the last refresh.
#ifndef QUORVA_CONSOLE_REPORTS_LIMIT_REPORT_H_
#define QUORVA_CONSOLE_REPORTS_LIMIT_REPORT_H_

#include <span>
#include <string>
#include <vector>

#include "console/model/program_entry.h"
#include "console/reports/report_pages.h"
#include "platform/platform.h"

namespace console {

// "DOS", "WIN", "WN2", "DS2", "DS3" for Types 0 to 4, "???" for any other.
// Not the main list's names: a suite (3) is "DS2" here, "GRP" there.
const char* report_type_code(uint8_t type);

// A text field without its trailing blanks.
std::string trimmed_field(const char* field, size_t width);

// The three heading lines; the first carries today's date as MM/DD/YY.
std::vector<std::string> limit_report_heading(const plat::DateTime& today);

// One entry's line: "%-12.12s  %3.3s     %4.4d       %4.4d     %4.4d   %4.4d
// %4.4d    %4.4d" (name cut to 12; counters at least four digits, longer
// ones in full).
std::string limit_report_line(const ProgramEntry& e);

// The whole report at x 50, y 50: the heading and as many entry lines as
// the page holds, continued on further pages with the heading repeated, so
// no entry is lost however long the table.
std::vector<ReportPage> limit_report_pages(std::span<const ProgramEntry> table,
                                           const plat::DateTime& today,
                                           int line_height, int page_height);

// The export's header line, without its line end.
extern const char* const kExportHeader;

// One field as spreadsheet programs read it: as it is, or within double
// quotes (each quote doubled) when it holds a comma, a quote or a line end,
// so that every line has the header's eleven columns.
std::string csv_field(const std::string& text);

// One entry's line, without its line end: name, module, path, description,
// type code, limit, peak usage, over, tries, cancels, total access.
std::string export_line(const ProgramEntry& e);

// The header and one line per entry.
std::vector<std::string> export_lines(std::span<const ProgramEntry> table);

// Writes the lines to `path`, each ending in CR LF, replacing an existing
// file (its attributes are cleared first). Returns 0 or the DOS error of
// the open, or kErrGeneralFailure for a short write.
int write_export(const std::string& path,
                 const std::vector<std::string>& lines);

}  // namespace console

#endif  // QUORVA_CONSOLE_REPORTS_LIMIT_REPORT_H_
