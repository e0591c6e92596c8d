// suitedel_dlg.cc: removing the selected member, dialog 111 "Warning".
#include <windows.h>

#include "console/suites.h"
#include "console/win32/app.h"
#include "console/win32/resource.h"
#include "console/win32/suite_dialogs.h"

namespace console {

INT_PTR CALLBACK SUITEDEL(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
          // After a refusal the warning stays, for Cancel.
          if (drop_selected_member(dlg, remove_member)) EndDialog(dlg, 1);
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
