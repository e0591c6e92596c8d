// Fuzz target: the audit-log reader and the usage report's text take any
// bytes (long lines, no line ends, NULs, lines of commas only) and keep
// their figures consistent, however the bytes arrive.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "console/reports/audit_reader.h"
#include "console/reports/report_graph.h"
#include "console/reports/usage_report.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace console;

bool same(const AuditFigures& a, const AuditFigures& b) {
  return std::equal(a.day_peaks, a.day_peaks + kReportDays, b.day_peaks) &&
         a.graph_scale == b.graph_scale && a.peak_usage == b.peak_usage &&
         a.violations == b.violations && a.total_access == b.total_access &&
         a.average_peak == b.average_peak && a.waited == b.waited &&
         a.cancelled == b.cancelled;
}

// The month of the input's first line when it starts with a date, so that
// mutated lines of any seed land in the period; else October 94.
ReportMonth month_for(const std::string& text) {
  plat::DateTime today{1994, 10, 3};
  std::string mm_yy = text.size() >= 8 ? text.substr(0, 2) + "/" +
                                             text.substr(6, 2)
                                       : std::string("10/94");
  return parse_month_text(mm_yy, today).value_or(make_report_month(10, 94));
}

void check_figures(const AuditFigures& f, int16_t limit) {
  int32_t top = 0;
  double sum = 0;
  for (int32_t p : f.day_peaks) {
    FUZZ_CHECK(p >= 0);
    top = std::max(top, p);
    sum += p;
  }
  FUZZ_CHECK(f.peak_usage == top);
  FUZZ_CHECK(f.graph_scale == std::max<int32_t>(std::max<int32_t>(limit, 1), top));
  FUZZ_CHECK(f.violations >= 0 && f.violations <= f.total_access);
  FUZZ_CHECK(f.average_peak == sum / kReportDays);
  FUZZ_CHECK(f.waited >= 0 && f.waited <= f.total_access);
  FUZZ_CHECK(f.cancelled >= 0);
}

void check_graph(const AuditFigures& f, int16_t limit, const ReportMonth& m) {
  Rect client{0, 0, 660, 400};
  GraphGeometry g = layout_graph(client, f, limit, m, screen_graph_style());
  // One tick pair per drawn unit, and the units fit the frame's height.
  FUZZ_CHECK(g.ticks.size() <= 2u * (client.bottom + 1) + kReportDays + 1);
  for (const GraphBar& bar : g.bars) {
    FUZZ_CHECK(bar.rect.bottom == g.y0);
    FUZZ_CHECK(bar.rect.top <= g.y0 && bar.rect.top >= g.ytop);
  }
}

void check_usage_text(const std::string& log) {
  std::string t = usage_window_text(log);
  for (size_t i = 0; i < t.size(); ++i) {
    FUZZ_CHECK(t[i] != '\0');
    if (t[i] == '\r') FUZZ_CHECK(i + 1 < t.size() && t[i + 1] == '\n');
    if (t[i] == '\n') FUZZ_CHECK(i > 0 && t[i - 1] == '\r');
  }
  for (const std::string& line : usage_print_lines(t, 100)) {
    FUZZ_CHECK(line.size() <= 100);
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ReportMonth month = month_for(text);
  int16_t limit = size > 0 ? static_cast<int16_t>(data[size / 2] % 8) : 2;
  AuditFigures whole = audit_figures_of_text(text, month, limit);
  check_figures(whole, limit);

  // Fed in three pieces with seams chosen by the input itself.
  size_t a = size > 0 ? data[0] % (size + 1) : 0;
  size_t b = a + (size > 1 ? data[1] % (size - a + 1) : 0);
  AuditScan scan;
  audit_scan_begin(&scan, month, limit);
  audit_scan_feed(&scan, text.data(), a);
  audit_scan_feed(&scan, text.data() + a, b - a);
  audit_scan_feed(&scan, text.data() + b, size - b);
  FUZZ_CHECK(same(audit_scan_finish(&scan), whole));

  // The same month among its neighbours, in one pass, gives the same.
  if (month.matches_dates) {
    std::vector<ReportMonth> months;
    for (int d = -1; d <= 1; ++d) {
      int m = month.month + d, y = month.year;
      if (m < 1) {
        m = 12;
        --y;
      } else if (m > 12) {
        m = 1;
        ++y;
      }
      if (y >= 0 && y <= 99) months.push_back(make_report_month(m, y));
    }
    std::vector<AuditFigures> each = audit_months_of_text(text, months, limit);
    for (size_t i = 0; i < months.size(); ++i) {
      FUZZ_CHECK(same(each[i], audit_figures_of_text(text, months[i], limit)));
    }
  }

  check_graph(whole, limit, month);
  check_usage_text(text);
  return 0;
}
