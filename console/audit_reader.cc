// audit_reader.cc: scanning an audit log for the information report.
#include "console/audit_reader.h"

#include <algorithm>
#include <vector>

#include "metering/audit_log.h"

namespace console {

namespace {

// Turns the text of an audit log into the figures of one report month without holding the whole
// log in memory. An AuditScan carries the month, the limit, the unfinished line and the running
// figures. It has to be begun, then fed with blocks that may split a line anywhere, then finished.
// Each completed line goes through take_line, which updates the figures; the text and file readers
// both drive this same sequence.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with_date(const std::string& line) {
  if (line.size() < 8 || line[2] != '/' || line[5] != '/') return false;
  for (size_t i : {0, 1, 3, 4, 6, 7}) {
    if (!is_digit(line[i])) return false;
  }
  return true;
}

void take_line(AuditScan* scan) {
  const std::string& line = scan->line;
  if (!scan->month.matches_dates || !starts_with_date(line)) return;
  uint32_t key = metering::audit_date_key(line);
  uint32_t start = scan->month.start_key;
  // Keys are unsigned: without the first test an earlier day would wrap to a huge index into
  // day_peaks.
  if (key < start || key > start + (kReportDays - 1)) return;
  metering::AuditLine a = metering::parse_audit_line(line);
  AuditFigures& f = scan->figures;
  int32_t& day = f.day_peaks[key - start];
  day = std::max<int32_t>(day, a.count);
  f.graph_scale = std::max(f.graph_scale, day);
  f.peak_usage = std::max(f.peak_usage, day);
  // Other dated lines can raise a day's peak, but only starts count as accesses or violations.
  if (a.is_start) {
    ++f.total_access;
    if (metering::audit_is_violation(a, scan->limit)) ++f.violations;
  }
}

}  // namespace

void audit_scan_begin(AuditScan* scan, const ReportMonth& month,
                      int16_t limit) {
  scan->month = month;
  scan->limit = limit;
  scan->figures = AuditFigures();
  // The scale starts at the limit, or 1 below that, and only grows.
  scan->figures.graph_scale = limit < 1 ? 1 : limit;
  scan->line.clear();
}

void audit_scan_feed(AuditScan* scan, const char* data, size_t size) {
  const char* end = data + size;
  while (data < end) {
    const char* lf = std::find(data, end, '\n');
    // The kept line never exceeds kAuditLineKeep; the surplus is dropped, yet its line feed still
    // ends it.
    size_t room = kAuditLineKeep - scan->line.size();
    scan->line.append(data, std::min(room, static_cast<size_t>(lf - data)));
    if (lf == end) return;
    take_line(scan);
    scan->line.clear();
    data = lf + 1;
  }
}

AuditFigures audit_scan_finish(AuditScan* scan) {
  // A last line without a line feed still counts.
  if (!scan->line.empty()) take_line(scan);
  scan->line.clear();
  AuditFigures& f = scan->figures;
  double sum = 0;
  for (int32_t p : f.day_peaks) sum += p;
  f.average_peak = sum / kReportDays;
  return f;
}

AuditFigures audit_figures_of_text(const std::string& text,
                                   const ReportMonth& month, int16_t limit) {
  AuditScan scan;
  audit_scan_begin(&scan, month, limit);
  audit_scan_feed(&scan, text.data(), text.size());
  AuditFigures f = audit_scan_finish(&scan);
  f.log_opened = true;
  return f;
}

AuditFigures read_audit_figures(const std::string& path,
                                const ReportMonth& month, int16_t limit) {
  AuditScan scan;
  audit_scan_begin(&scan, month, limit);
  plat::File f;
  plat::OpenMode mode;  // read-only, deny-none, existing
  if (plat::open_file(path, mode, &f) != 0) return audit_scan_finish(&scan);
  std::vector<char> buf(1 << 16);
  long n;
  while ((n = plat::read_file(f, buf.data(), buf.size())) > 0) {
    audit_scan_feed(&scan, buf.data(), static_cast<size_t>(n));
  }
  plat::close_file(f);
  AuditFigures figures = audit_scan_finish(&scan);
  figures.log_opened = true;
  return figures;
}

}  // namespace console
