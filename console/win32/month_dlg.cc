// month_dlg.cc: the month dialog 119 "Report Information", which asks for
// the reporting month of the information report.
#include <windows.h>

#include "console/reports/report_month.h"
#include "console/win32/app.h"
#include "console/win32/reports.h"
#include "console/win32/resource.h"

namespace console {

// Turns a typed month into a ReportMonth for the caller. ask_report_month passes its result
// pointer as the dialog parameter, WM_INITDIALOG keeps it in the window's user data, and OK writes
// through it only when the text parses. The dialog's result, 1 or 0, tells the caller whether a
// month was stored.
INT_PTR CALLBACK REPORTMONTH(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrA(dlg, GWLP_USERDATA, lp);
      HWND edit = GetDlgItem(dlg, IDC_MONTH_TEXT);
      SendMessageA(edit, EM_LIMITTEXT, kMonthTextMax, 0);
      SetWindowTextA(edit, month_field_text(plat::local_now()).c_str());
      // Selects the whole proposed month, so typing replaces it.
      SendMessageA(edit, EM_SETSEL, 0, -1);
      SetFocus(edit);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK: {
          auto* month = reinterpret_cast<ReportMonth*>(
              GetWindowLongPtrA(dlg, GWLP_USERDATA));
          std::optional<ReportMonth> m = parse_month_text(
              item_text(dlg, IDC_MONTH_TEXT, kMonthTextMax), plat::local_now());
          if (m && month) *month = *m;
          // Text that does not parse ends the dialog with 0, as Cancel does.
          EndDialog(dlg, m ? 1 : 0);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dlg, 0);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

bool ask_report_month(HWND owner, ReportMonth* month) {
  // Comparing with 1 also counts a dialog that could not be created as no month given.
  return DialogBoxParamA(app().instance, MAKEINTRESOURCEA(IDD_MONTH), owner,
                         REPORTMONTH, reinterpret_cast<LPARAM>(month)) == 1;
}

}  // namespace console
