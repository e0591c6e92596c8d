// report_print.cc: the printed reports: the information report, the limit
// report and the usage report, on the printer the standard print dialog
// gives, in one job named "QUORVA v2.00 Plus Report" each.
#include <windows.h>
#include <commdlg.h>

#include <span>
#include <vector>

#include "console/reports/audit_reader.h"
#include "console/model/console_state.h"
#include "console/reports/info_report.h"
#include "console/reports/limit_report.h"
#include "console/reports/report_graph.h"
#include "console/reports/usage_report.h"
#include "console/win32/app.h"
#include "console/win32/report_painter.h"
#include "console/win32/reports.h"

namespace console {
namespace {

// The printed reports' font: fixed pitch, so that the limit report's
// columns stand under their titles and an audit line keeps its shape, at
// 10 points, smaller when 80 characters would not fit across the page.
// (A printer's default font today is the system's, proportional and large.)
constexpr int kPrintPoints = 10;
constexpr int kPrintColumns = 80;
constexpr int kPageMargin = 50;  // where the lines start, in device units

HFONT make_font(int height) {
  return CreateFontA(-height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                     ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, "Courier New");
}

// A printer chosen in the standard print dialog, asking only for a device
// context, and released with its device settings when it goes.
class Printer {
 public:
  explicit Printer(HWND owner) {
    pd_.lStructSize = sizeof pd_;
    pd_.hwndOwner = owner;
    pd_.Flags = PD_RETURNDC;
    if (!PrintDlgA(&pd_)) pd_.hDC = nullptr;
    if (dc()) choose_font();
  }
  ~Printer() {
    if (font_) DeleteObject(font_);
    if (pd_.hDC) DeleteDC(pd_.hDC);
    if (pd_.hDevMode) GlobalFree(pd_.hDevMode);
    if (pd_.hDevNames) GlobalFree(pd_.hDevNames);
  }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  HDC dc() const { return pd_.hDC; }
  int line_height() const { return tm_.tmHeight; }
  int page_height() const { return GetDeviceCaps(dc(), VERTRES); }
  // Characters of the font across the page between the two margins.
  size_t columns() const {
    int room = GetDeviceCaps(dc(), HORZRES) - 2 * kPageMargin;
    int w = tm_.tmAveCharWidth > 0 ? tm_.tmAveCharWidth : 1;
    return room > w ? static_cast<size_t>(room / w) : 1;
  }

  // Starts the job, then each page: false when the printer refused (the
  // job is then abandoned; printer errors are not reported).
  bool start() {
    DOCINFOA doc = {};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = kPrintJobName;
    started_ = StartDocA(dc(), &doc) > 0;
    return started_;
  }
  bool start_page() {
    if (StartPage(dc()) <= 0) return fail();
    // Some drivers reset the DC's objects at every page.
    if (font_) SelectObject(dc(), font_);
    return true;
  }
  bool end_page() { return EndPage(dc()) > 0 || fail(); }
  void finish() {
    if (started_) EndDoc(dc());
    started_ = false;
  }

 private:
  void choose_font() {
    int height = MulDiv(kPrintPoints, GetDeviceCaps(dc(), LOGPIXELSY), 72);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (font_) DeleteObject(font_);
      font_ = make_font(height);
      if (font_) SelectObject(dc(), font_);
      GetTextMetricsA(dc(), &tm_);
      int room = GetDeviceCaps(dc(), HORZRES) - 2 * kPageMargin;
      int wanted = tm_.tmAveCharWidth * kPrintColumns;
      if (wanted <= room || wanted <= 0 || room <= 0) break;
      height = MulDiv(height, room, wanted);
    }
  }
  bool fail() {
    if (started_) AbortDoc(dc());
    started_ = false;
    return false;
  }

  PRINTDLGA pd_ = {};
  HFONT font_ = nullptr;
  TEXTMETRICA tm_ = {};
  bool started_ = false;
};

void print_pages(Printer& p, const std::vector<ReportPage>& pages) {
  if (!p.start()) return;
  for (const ReportPage& page : pages) {
    if (!p.start_page()) return;
    paint_page_lines(p.dc(), page);
    if (!p.end_page()) return;
  }
  p.finish();
}

}  // namespace

void print_license_report(HWND main) {
  ProgramEntry* selected = selected_entry(*app().state);
  if (!selected) return;
  ProgramEntry e = *selected;
  ReportMonth month;
  if (!ask_report_month(main, &month)) return;
  AuditFigures f = read_audit_figures(selected_audit_log(), month, e.limit);
  if (!f.log_opened) return;  // nothing is printed without the log
  // This print dialog has no owner.
  Printer p(nullptr);
  if (!p.dc() || !p.start() || !p.start_page()) return;
  GraphStyle style = printer_graph_style();
  paint_information_report(
      p.dc(), printed_report_text(e, month, f, figure_formats()),
      layout_graph(kPrintedGraphFrame, f, e.limit, month, style), style);
  if (p.end_page()) p.finish();
}

void print_limit_report(HWND main) {
  const ConsoleState& s = *app().state;
  Printer p(main);
  if (!p.dc()) return;
  std::span<const ProgramEntry> table(s.programs.entries, s.programs.count);
  print_pages(p, limit_report_pages(table, plat::local_now(), p.line_height(),
                                    p.page_height()));
}

void print_usage_report(HWND main) {
  ProgramEntry* selected = selected_entry(*app().state);
  if (!selected) return;
  ProgramEntry e = *selected;
  std::string path = selected_audit_log();
  UsageText u = load_usage_text(path);
  // Without a log nothing is printed, as for the information report.
  if (!usage_text_usable(main, u, path)) return;
  Printer p(main);
  if (!p.dc()) return;
  print_pages(p, usage_report_pages(e, u.text, plat::local_now(),
                                    p.line_height(), p.page_height(),
                                    p.columns()));
}

}  // namespace console
