// usage_wnd.cc: the window procedure of class USAGE, the usage report's
// window, which an edit control fills.
#include <windows.h>

#include "console/win32/app.h"
#include "console/win32/resource.h"

namespace console {

// Each usage window acts on its own edit control (child IDC_USAGE_EDIT), so
// several open reports do not steer one another's edit.
LRESULT CALLBACK USAGEPROC2(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  HWND edit = GetDlgItem(wnd, IDC_USAGE_EDIT);
  switch (msg) {
    case WM_SIZE:
      if (edit) {
        MoveWindow(edit, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
      }
      return 0;
    case WM_SETFOCUS:
      if (edit) SetFocus(edit);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wp) == IDC_USAGE_EDIT &&
          (HIWORD(wp) == EN_ERRSPACE || HIWORD(wp) == EN_MAXTEXT)) {
        MessageBoxA(GetFocus(), load_string(IDS_OUT_OF_MEMORY).c_str(),
                    load_string(IDS_USAGE_CAPTION).c_str(), MB_ICONSTOP);
        return 0;
      }
      break;
  }
  return DefWindowProcA(wnd, msg, wp, lp);
}

}  // namespace console
