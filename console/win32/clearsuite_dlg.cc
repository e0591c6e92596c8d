// clearsuite_dlg.cc: F12 in the suite console's member list, dialog 124
// "Warning": the member leaves the member table; its metering stays.
#include <windows.h>

#include "console/suites.h"
#include "console/win32/app.h"
#include "console/win32/resource.h"
#include "console/win32/suite_dialogs.h"

namespace console {

INT_PTR CALLBACK CLEARSUITE(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
          drop_selected_member(dlg, drop_suite_member);
          EndDialog(dlg, 1);
          return TRUE;
        case IDCANCEL:
          EndDialog(dlg, 1);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace console
