// license_report_dlg.cc: the information report on screen, dialog 123
// "License Report", painted from the report's geometry on every paint.
#include <windows.h>

#include "console/reports/audit_reader.h"
#include "console/model/console_state.h"
#include "console/reports/info_report.h"
#include "console/reports/report_graph.h"
#include "console/win32/app.h"
#include "console/win32/report_painter.h"
#include "console/win32/reports.h"
#include "console/win32/resource.h"
#include "metering/names.h"

namespace console {
namespace {

// What the dialog paints from, computed once when it opens.
struct ScreenReport {
  // A copy, so the picture keeps its values even if the table's entry changes while the dialog is
  // open.
  ProgramEntry entry;
  ReportMonth month;
  AuditFigures figures;
  ReportTextLayout text;
};

// Lays the graph out anew from the current client rectangle, but takes the figures from r, so
// painting never reads the audit log.
void paint(HWND dlg, const ScreenReport& r) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(dlg, &ps);
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(dlg, WM_GETFONT, 0, 0));
  // WM_GETFONT gives null when the dialog uses the system font; the context then keeps its own
  // font, and old stays null, so nothing is put back.
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  RECT rc;
  GetClientRect(dlg, &rc);
  GraphStyle style = screen_graph_style();
  GraphGeometry g = layout_graph({rc.left, rc.top, rc.right, rc.bottom},
                                 r.figures, r.entry.limit, r.month, style);
  paint_information_report(dc, r.text, g, style);
  if (old) SelectObject(dc, old);
  EndPaint(dlg, &ps);
}

}  // namespace

FigureFormats figure_formats() {
  FigureFormats f;
  // A string missing from the table keeps the built-in format.
  auto take = [](UINT id, std::string* format) {
    std::string s = load_string(id);
    if (!s.empty()) *format = s;
  };
  take(IDS_PEAK_USAGE, &f.peak_usage);
  take(IDS_VIOLATIONS, &f.violations);
  take(IDS_TOTAL_ACCESS, &f.total_access);
  take(IDS_AVERAGE_PEAK, &f.average_peak);
  return f;
}

// Returns an empty name when no entry is selected.
std::string selected_audit_log() {
  ConsoleState& s = *app().state;
  const ProgramEntry* e = selected_entry(s);
  return e ? metering::audit_log_name(s.log_dir, e->program_number)
           : std::string();
}

INT_PTR CALLBACK LICENSEREPORT(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      // The caller's ScreenReport pointer is kept here for WM_PAINT; the dialog does not own it.
      SetWindowLongPtrA(dlg, GWLP_USERDATA, lp);
      return TRUE;
    case WM_PAINT: {
      auto* r = reinterpret_cast<const ScreenReport*>(
          GetWindowLongPtrA(dlg, GWLP_USERDATA));
      // Without a report, FALSE passes the paint to the default handling, which also validates the
      // window so that WM_PAINT does not keep coming.
      if (!r) break;
      paint(dlg, *r);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
        case IDCANCEL:
        case IDM_EXIT:
          EndDialog(dlg, LOWORD(wp));
          return TRUE;
      }
      break;
  }
  return FALSE;
}

// Gathers everything before the dialog opens: entry, month, figures, then the text built from all
// three.
void display_license_report(HWND main) {
  ProgramEntry* e = selected_entry(*app().state);
  if (!e) return;
  ScreenReport r;
  r.entry = *e;
  // Without a month, nothing is read and no report opens.
  if (!ask_report_month(main, &r.month)) return;
  r.figures = read_audit_figures(selected_audit_log(), r.month, r.entry.limit);
  r.text = screen_report_text(r.entry, r.month, r.figures, figure_formats());
  // Passing the address of a local works because the call is modal: r outlives the dialog.
  DialogBoxParamA(app().instance, MAKEINTRESOURCEA(IDD_LICENSE_REPORT), main,
                  LICENSEREPORT, reinterpret_cast<LPARAM>(&r));
}

}  // namespace console
