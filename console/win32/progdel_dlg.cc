// progdel_dlg.cc: Remove Metering, dialog 106 "Warning".
#include <windows.h>

#include "console/remove.h"
#include "console/win32/app.h"
#include "console/win32/resource.h"

namespace console {

INT_PTR CALLBACK PROGDEL(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
          // After a refusal the warning stays, for Cancel.
          if (drop_selected_row(dlg, remove_metering)) EndDialog(dlg, 1);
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
