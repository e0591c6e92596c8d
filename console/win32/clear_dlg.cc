// clear_dlg.cc: F12 in the main list, dialog 101 "Warning": the selected
// entry leaves the table; its files and its metering stay.
#include <windows.h>

#include "console/clearing.h"
#include "console/win32/app.h"
#include "console/win32/resource.h"

namespace console {

INT_PTR CALLBACK CLEAR(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
          drop_selected_row(dlg, drop_entry);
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
