// status_site.h: the read-only status pages of `quorva-admin serve`, as
// requests and responses independent of any HTTP library.
//
// Every figure comes from the same operations the tool's commands use:
// /api/status is `status --json`, /metrics is `status --prometheus`, and a
// program's graph is the console's report geometry drawn as SVG. No request
// changes a file of the share.
#ifndef QUORVA_CONSOLE_CLI_STATUS_SITE_H_
#define QUORVA_CONSOLE_CLI_STATUS_SITE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "console/cli/http.h"
#include "console/model/program_entry.h"
#include "console/reports/audit_reader.h"
#include "console/reports/report_graph.h"
#include "console/reports/session_usage.h"

namespace cli {

// The port `serve` listens on unless --listen names another.
inline constexpr int kServePort = 8470;

// How long the status figures of one reading serve further requests.
inline constexpr int64_t kStatusCacheMs = 1000;

// How many months' audit readings a program's pages keep their place in
// (viewers of other months than the current one), and for how many
// programs.
inline constexpr size_t kAuditMonthsKept = 4;
inline constexpr size_t kAuditProgramsKept = 256;

// The headers every answer of the pages carries; the HTTP server gives
// them to the answers it makes itself as well (a request refused before it
// reached the pages).
const std::vector<std::pair<std::string, std::string>>& security_headers();

// True for the pages that read a program's audit or session log, which
// may take long: the HTTP server answers them with workers of their own,
// so that the overview and the scrapes never wait behind them.
bool reads_logs(const std::string& path);

// The chart library the usage pages draw with, where Debian's
// libjs-chart.js installs it; the pages serve it as /static/chart.js
// (their own origin, as the security policy wants).
inline constexpr const char* kChartScriptPath =
    "/usr/share/javascript/chart.js/chart.min.js";

// The weeks the usage pages cover unless ?weeks= says otherwise (up to
// kUsageMaxWeeks), ending today.
inline constexpr int kUsageWeeks = 4;
inline constexpr int kUsageMaxWeeks = 53;

// How a program's page reads its month from the audit log:
// console::read_audit_tail(), unless a test passes its own.
using AuditTailReader = console::AuditFigures (*)(console::AuditTail*,
                                                  const std::string& path,
                                                  const console::ReportMonth&,
                                                  int16_t limit);

class StatusSite {
 public:
  // `console_dir` is the console directory with its separator (as the
  // session sets it); `token` the secret a client must present, "" for
  // none. `now_ms` reads a monotonic clock, `read_tail` the audit log
  // (tests pass their own); `chart_script` is the chart library's file.
  StatusSite(std::string console_dir, std::string token,
             int64_t (*now_ms)() = nullptr, AuditTailReader read_tail = nullptr,
             std::string chart_script = kChartScriptPath);

  // Answers one request; safe to call from several threads at once. The
  // overview, /api/status and /metrics wait for nothing but a reading of
  // the status figures; a program's page reads its audit log under a lock
  // of that program's own.
  HttpResponse handle(const HttpRequest& request);

 private:
  struct Snapshot {
    int error_status = 0;  // 0, or the status of the failure in `error`
    std::string error;
    std::string log_dir;
    std::vector<console::ProgramEntry> entries;
  };
  // The places kept in one program's audit log, the newest month first.
  struct AuditPlaces {
    std::mutex mu;
    std::vector<console::AuditTail> months;
  };
  // The table with fresh figures, at most kStatusCacheMs old.
  std::shared_ptr<const Snapshot> snapshot();
  bool authorized(const HttpRequest& r) const;
  HttpResponse overview();
  HttpResponse program_page(const HttpRequest& r, bool json);
  HttpResponse usage_page(const HttpRequest& r, bool json);
  // A program's usage figures, read again only when its session log's
  // length, the range or the query changed since the last reading.
  std::shared_ptr<const console::UsageFigures> usage_figures(
      const std::string& log_dir, const console::ProgramEntry& e,
      const console::UsageQuery& q);
  HttpResponse program_usage(const HttpRequest& r);
  HttpResponse chart_script();
  console::AuditFigures month_figures(const std::string& log_dir,
                                      const console::ProgramEntry& e,
                                      const console::ReportMonth& month);

  std::string console_dir_;
  std::string token_;
  int64_t (*now_ms_)();
  AuditTailReader read_tail_;
  struct UsageReading {
    int64_t length = -1;
    std::shared_ptr<const console::UsageFigures> figures;
  };
  std::mutex usage_mu_;
  std::map<std::string, UsageReading> usage_;  // by program and query
  std::string chart_path_;
  std::mutex chart_mu_;
  std::string chart_;  // the library, once read
  // One reading of the status figures at a time; the others wait for it
  // and share it.
  std::mutex snap_mu_;
  std::shared_ptr<const Snapshot> snap_;
  int64_t snap_ms_ = 0;
  std::mutex audit_mu_;  // guards audit_ (the map, not the places)
  std::map<int, std::shared_ptr<AuditPlaces>> audit_;
};

// Text from the shared files for HTML (element text and quoted attribute
// values alike): read as Latin-1, control characters shown as '?', and
// & < > " ' escaped.
std::string html_text(const std::string& text);

// The graph as an SVG element: the bars, axes, ticks, limit line and dates
// of `g`, in a viewBox of `width` by `height`.
std::string graph_svg(const console::GraphGeometry& g,
                      const console::GraphStyle& style, int width, int height);

// The base64 text of an Authorization "Basic" header, decoded; false when
// it is not base64.
bool decode_base64(const std::string& text, std::string* out);

}  // namespace cli

#endif  // QUORVA_CONSOLE_CLI_STATUS_SITE_H_
