// about_dlg.cc: the About box.
#include <windows.h>

#include "console/win32/app.h"

namespace console {

// Closes the box with result 1 on OK or Cancel alike; other messages return FALSE, leaving them to
// the system's dialog handling.
INT_PTR CALLBACK ABOUT(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        EndDialog(dlg, 1);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace console
