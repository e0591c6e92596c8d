// print_probe: prints two pages of text on the default printer, as the
// console's reports will (the standard print dialog asked only for the
// default printer's device context), for the print harness's own test.
#include <windows.h>
#include <commdlg.h>

#include <cstdio>

#include "console/reports/info_report.h"

int main() {
  PRINTDLGA pd = {};
  pd.lStructSize = sizeof pd;
  pd.Flags = PD_RETURNDEFAULT | PD_RETURNDC;
  if (!PrintDlgA(&pd) || pd.hDC == nullptr) {
    std::printf("print_probe: no default printer (dialog error %lx)\n",
                CommDlgExtendedError());
    return 1;
  }
  HDC dc = pd.hDC;
  TEXTMETRICA tm;
  GetTextMetricsA(dc, &tm);
  std::printf("print_probe: page %d x %d at %d dpi, character height %ld\n",
              GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES),
              GetDeviceCaps(dc, LOGPIXELSY), tm.tmHeight);
  DOCINFOA doc = {};
  doc.cbSize = sizeof doc;
  doc.lpszDocName = console::kPrintJobName;
  int rc = 0;
  if (StartDocA(dc, &doc) <= 0) {
    std::printf("print_probe: StartDoc failed (%lu)\n", GetLastError());
    rc = 2;
  } else {
    for (int page = 1; page <= 2 && rc == 0; ++page) {
      if (StartPage(dc) <= 0) rc = 3;
      char text[64];
      std::snprintf(text, sizeof text, "QUORVA print probe, page %d of 2", page);
      TextOutA(dc, 50, 50, text, lstrlenA(text));
      TextOutA(dc, 50, 50 + tm.tmHeight, "Program:      Type: License:", 28);
      Rectangle(dc, 50, 300, 50 + 400 * page, 500);
      if (EndPage(dc) <= 0) rc = 4;
    }
    if (EndDoc(dc) <= 0 && rc == 0) rc = 5;
  }
  DeleteDC(dc);
  if (pd.hDevMode) GlobalFree(pd.hDevMode);
  if (pd.hDevNames) GlobalFree(pd.hDevNames);
  std::printf("print_probe: %s\n", rc == 0 ? "printed" : "failed");
  return rc;
}
