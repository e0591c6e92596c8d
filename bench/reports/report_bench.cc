// report_bench.cc: times the information report's scan of a large audit log
// (1,000,000 lines by default, three months of them, a third in the month
// reported) and compares it with awk computing the same figures by the
// same rules; then times loading a 10 MB log for the usage window.
//
//   reports_bench [lines]       (under Wine: cmake/wine-run.sh PREFIX ...;
//                                there is no awk there, so that part says so)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/reports/audit_log_gen.h"
#include "bench/support/bench_util.h"
#include "console/reports/audit_reader.h"
#include "console/reports/report_month.h"
#include "console/reports/usage_report.h"
#include "platform/platform.h"

namespace {

using bench::Clock;
using bench::millis_since;

// The same rules as the reader: a line counts when it starts with a real
// MM/DD/YY date of the period; runs of commas are one separator; field 5 is
// the count, field 6 the event word.
const char kAwkScript[] = R"AWK(
BEGIN { FS = ",+"; start = year * 10000 + month * 100 + 1 }
{ sub(/\r$/, "") }
/^[0-9][0-9]\/[0-9][0-9]\/[0-9][0-9]/ {
  key = substr($0, 7, 2) * 10000 + substr($0, 1, 2) * 100 + substr($0, 4, 2)
  if (key < start || key > start + 30) next
  d = key - start; c = $5 + 0
  if (c > peak[d]) peak[d] = c
  if (c > top) top = c
  if ($6 != "CANCEL") { access++; if (c > limit) violations++ }
}
END {
  for (i = 0; i < 31; i++) sum += peak[i]
  printf "%d %d %d %.6f\n", top, violations, access, sum / 31
}
)AWK";

bool write_all(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  long lines = bench::count_arg(argc, argv, 1000000);
  namespace fs = std::filesystem;
  bench::ScratchDir scratch("reports-bench");
  const fs::path& dir = scratch.path();
  const std::string log_path = (dir / "7.AUD").string();
  const int16_t limit = 8;

  std::string log = bench::make_audit_log(lines);
  if (!write_all(log_path, log)) {
    std::fprintf(stderr, "reports_bench: cannot write %s\n", log_path.c_str());
    return 1;
  }
  std::printf("audit log: %ld lines, %.1f MB\n", lines, log.size() / 1e6);

  console::ReportMonth month = console::make_report_month(10, 94);
  console::AuditFigures f;
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    Clock::time_point t = Clock::now();
    f = console::read_audit_figures(log_path, month, limit);
    best = std::min(best, millis_since(t, 1));
  }
  std::printf("%-40s %10.1f ms  (best of 3; %.0f ns/line)\n",
              "information report, figures", best, best * 1e6 / lines);
  std::printf("  peak %d, violations %d, accesses %d, average %.6f\n",
              f.peak_usage, f.violations, f.total_access, f.average_peak);

  const std::string script = (dir / "report.awk").string();
  const std::string out = (dir / "awk.out").string();
  write_all(script, kAwkScript);
  std::string command = "awk -v year=94 -v month=10 -v limit=" +
                        std::to_string(limit) + " -f \"" + script + "\" \"" +
                        log_path + "\" > \"" + out + "\"";
  Clock::time_point t = Clock::now();
  int rc = std::system(command.c_str());
  double awk_ms = millis_since(t, 1);
  int status = 0;
  if (rc != 0) {
    std::printf("awk: not run here (status %d)\n", rc);
  } else {
    std::ifstream in(out);
    int peak = -1, violations = -1, access = -1;
    double average = -1;
    in >> peak >> violations >> access >> average;
    bool same = peak == f.peak_usage && violations == f.violations &&
                access == f.total_access &&
                std::abs(average - f.average_peak) < 1e-6;
    std::printf("%-40s %10.1f ms  (one run)\n", "awk, the same figures", awk_ms);
    std::printf("  peak %d, violations %d, accesses %d, average %.6f: %s\n",
                peak, violations, access, average,
                same ? "the same" : "DIFFERENT");
    if (!same) status = 1;
  }

  // The usage window's text of a 10 MB log (CR LF kept, NULs made blanks).
  std::string ten(log.substr(0, std::min<size_t>(log.size(), 10000000)));
  write_all(log_path, ten);
  best = 1e30;
  size_t shown = 0;
  for (int round = 0; round < 3; ++round) {
    Clock::time_point u = Clock::now();
    console::UsageText text = console::load_usage_text(log_path);
    best = std::min(best, millis_since(u, 1));
    shown = text.text.size();
  }
  std::printf("%-40s %10.1f ms  (best of 3; %.1f MB)\n",
              "usage report text, 10 MB log", best, shown / 1e6);

  return status;
}
