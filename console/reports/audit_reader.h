// audit_reader.h: the information report's figures for one month, read
// from a program's audit log.
//
// How lines are read (the reader is stricter than a plain fgets loop in two
// ways, both of which only matter for lines a stub did not write, or for
// the long lines a stub does write):
//  - A line is everything up to its line feed, however long; a CR before
//    the LF is dropped, as text mode does. A line longer than 99 characters
//    is still one line: its count and event word are read where they are,
//    and its tail is never taken for a line of its own. Only the first
//    kAuditLineKeep bytes of a line are looked at; the six fields read lie
//    far within them in every line a stub writes.
//  - A line counts only when it starts with a real MM/DD/YY date (digits,
//    with slashes at 2 and 5); anything else falls outside the period.
// The rest follows the logs as they lie on the shares, written by every
// stub and read by every report: a run of commas is one
// separator, so an empty field moves the later fields forward; field 5 is
// the user count, field 6 the event word; every line of the period raises
// its day's peak, and every line whose event word is not exactly "CANCEL"
// is an access, and a violation when its count exceeds the limit. The
// average is the sum of the 31 day peaks over 31, whatever the month.
// Beside the console's figures the scan counts what license administrators
// call denials: the starts that had to wait (event word exactly "WAIT-RUN")
// and the waits given up ("CANCEL"), among the same lines of the period.
//
// Figures are 32-bit: a busy month has more than 32767 starts.
#ifndef QUORVA_CONSOLE_REPORTS_AUDIT_READER_H_
#define QUORVA_CONSOLE_REPORTS_AUDIT_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/reports/report_month.h"

namespace console {

inline constexpr int kReportDays = 31;
inline constexpr size_t kAuditLineKeep = 4096;

struct AuditFigures {
  bool log_opened = false;  // false: the log could not be opened
  int32_t day_peaks[kReportDays] = {};  // index 0 is day 1
  int32_t graph_scale = 1;  // the limit, at least 1, raised by any day peak
  int32_t peak_usage = 0;
  int32_t violations = 0;
  int32_t total_access = 0;
  double average_peak = 0;
  int32_t waited = 0;     // WAIT-RUN lines
  int32_t cancelled = 0;  // CANCEL lines
};

// A scan in progress: feed it the log's bytes in pieces of any size.
struct AuditScan {
  ReportMonth month;
  int32_t limit = 0;
  AuditFigures figures;
  std::string line;  // the current line, its first kAuditLineKeep bytes
};

void audit_scan_begin(AuditScan* scan, const ReportMonth& month,
                      int16_t limit);
void audit_scan_feed(AuditScan* scan, const char* data, size_t size);
// Takes a last line without its line feed, and computes the average.
AuditFigures audit_scan_finish(AuditScan* scan);

// The figures of a whole log held in memory.
AuditFigures audit_figures_of_text(const std::string& text,
                                   const ReportMonth& month, int16_t limit);

// Opens the log (read-only, deny-none) and scans it. A log that cannot be
// opened gives the starting figures with log_opened false; a read error
// ends the scan with what was read.
AuditFigures read_audit_figures(const std::string& path,
                                const ReportMonth& month, int16_t limit);

// Several months in one pass over the log (a yearly report reads the file
// once, not twelve times): the months must come in ascending order of
// their start keys, each as make_report_month() gives it; element i of the
// result holds the figures of months[i], exactly as a scan of that month
// alone would give them.
struct AuditMonthsScan {
  std::vector<AuditScan> months;
  std::string line;
};

void audit_months_begin(AuditMonthsScan* scan,
                        const std::vector<ReportMonth>& months, int16_t limit);
void audit_months_feed(AuditMonthsScan* scan, const char* data, size_t size);
std::vector<AuditFigures> audit_months_finish(AuditMonthsScan* scan);

std::vector<AuditFigures> audit_months_of_text(
    const std::string& text, const std::vector<ReportMonth>& months,
    int16_t limit);
std::vector<AuditFigures> read_audit_months(
    const std::string& path, const std::vector<ReportMonth>& months,
    int16_t limit);

// One month's figures read from the end of a log, for a view that shows
// them every few seconds while every user can grow the log without bound.
// A first reading goes back from the end, a piece at a time, until
// kAuditOlderRun dated lines in a row lie before the month (or the file's
// start): stubs append in date order, so that run marks where the month
// begins. The reading keeps its place, and the next reading of the same
// month and limit in the same file reads only what was appended since: a
// reading costs the month's bytes once and then what was written since.
// Starting afresh when the file is another (replaced), shorter (cut) or
// its last bytes read are no longer those kept (rewritten).
// The figures are those of a scan of the whole log but for dated lines of
// the month that lie before such a run (a workstation whose clock was a
// month ahead): only a whole scan counts those.
inline constexpr int kAuditOlderRun = 256;

struct AuditTail {
  size_t piece = 64 * 1024;  // how much one read takes
  // The place kept from the last reading.
  bool kept = false;
  plat::FileId id;
  int month = 0, year = 0;
  int16_t limit = 0;
  uint64_t end = 0;   // bytes of the file read so far
  std::string last;   // up to kAuditTailCheck bytes before `end`
  AuditScan scan;     // the month's lines before `end`, the last one open
  uint64_t bytes_read = 0;  // what the last reading read
};
inline constexpr size_t kAuditTailCheck = 64;

// Opens the log (read-only, deny-none, not through a link) and returns the
// month's figures as read_audit_figures() would, reading as described above.
// A log that cannot be opened gives the starting figures with log_opened
// false and forgets the place.
AuditFigures read_audit_tail(AuditTail* tail, const std::string& path,
                             const ReportMonth& month, int16_t limit);

// True when a line starts with a real MM/DD/YY date (digits, slashes at 2
// and 5): the lines the reports can place in a period.
bool audit_line_dated(const std::string& line);

}  // namespace console

#endif  // QUORVA_CONSOLE_REPORTS_AUDIT_READER_H_
