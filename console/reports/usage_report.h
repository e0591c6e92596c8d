// usage_report.h: the usage report, a program's whole audit log as its
// window shows it, and the same log paginated for "Print Usage Report".
#ifndef QUORVA_CONSOLE_REPORTS_USAGE_REPORT_H_
#define QUORVA_CONSOLE_REPORTS_USAGE_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/model/program_entry.h"
#include "console/reports/report_pages.h"
#include "platform/platform.h"

namespace console {

// The most text load_usage_text() gives by default (the printed usage
// report's read): beyond this a log gives its newest part, from the first
// line start within the last kUsageTextLimit bytes. The usage window's
// list reads the whole log, since it costs only its index.
inline constexpr size_t kUsageTextLimit = size_t{32} << 20;

enum class UsageStatus {
  kOk,
  kNotOpened,  // empty window, no message
  kNoMemory,   // "Not enough memory.", empty window
  kShortRead,  // "Error reading %s.", what was read is shown
};

// What the usage window says when it cannot show the whole log.
inline constexpr const char* kUsageNoMemory = "Not enough memory.";
// "Error reading %s." with the log's full path.
std::string usage_read_error(const std::string& path);

struct UsageText {
  UsageStatus status = UsageStatus::kNotOpened;
  std::string text;       // as the edit control takes it
  uint64_t skipped = 0;   // bytes at the start of the log not shown
};

// Ready for a multi-line edit control: every line end (CR LF, or a lone LF
// or CR) becomes CR LF, and a NUL, which would end the control's text
// there, becomes a blank. All other bytes stay as the stubs wrote them.
std::string usage_window_text(const std::string& log_bytes);

// Reads the log (read-only, deny-none) as it is at this moment.
UsageText load_usage_text(const std::string& path,
                          size_t limit = kUsageTextLimit);

// The usage window's rows: where each line of a usage text (as
// load_usage_text gives it, every line ending in CR LF but maybe the last)
// starts, so that a list can show any row at once without laying out the
// others, and the longest line's length for its width.
struct UsageLines {
  std::vector<size_t> starts;  // one per line, in order
  size_t widest = 0;           // characters of the longest line
  size_t count() const { return starts.size(); }
};
UsageLines index_usage_lines(const std::string& text);
// Line i of the text without its CR LF; empty for a row beyond the last.
std::string_view usage_line(const std::string& text, const UsageLines& lines,
                            size_t i);

// The log's lines as usage_print_lines(usage_window_text(log), 0) gives
// them, read in pieces so that memory stays bounded whatever the log's
// size (any user can grow it): `piece` gets each line, a line longer than
// kUsageLinePiece bytes in consecutive pieces, `first` on a line's first
// piece and `last` on its final one. Reads the log (read-only, deny-none)
// up to its length at the start. kNotOpened calls nothing; kShortRead
// when the log could not be read to that length (what was read went to
// `piece`); kOk otherwise.
inline constexpr size_t kUsageLinePiece = size_t{1} << 16;
UsageStatus stream_usage_lines(
    const std::string& path,
    const std::function<void(const std::string& text, bool first, bool last)>&
        piece);

// The log's lines for printing, each cut into pieces of at most
// `max_chars` characters (0: not cut) so that nothing runs off the page.
std::vector<std::string> usage_print_lines(const std::string& text,
                                           size_t max_chars);

// The heading of every page: "QUORVA v2.00 Plus ... Usage Report ...
// Date:MM/DD/YY", "Program: <subject>   Page n of m", and a rule.
std::vector<std::string> usage_report_heading(const ProgramEntry& e,
                                              const plat::DateTime& today,
                                              int page, int pages);

// The printed usage report: at x 50, y 50, one line per log line (cut at
// max_chars), as many pages as it takes, each with the heading.
std::vector<ReportPage> usage_report_pages(const ProgramEntry& e,
                                           const std::string& text,
                                           const plat::DateTime& today,
                                           int line_height, int page_height,
                                           size_t max_chars);

}  // namespace console

#endif  // QUORVA_CONSOLE_REPORTS_USAGE_REPORT_H_
