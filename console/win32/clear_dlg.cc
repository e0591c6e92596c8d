// clear_dlg.cc: F12 in the main list, dialog 101 "Warning": the selected
// entry leaves the table; its files and its metering stay.
#include <windows.h>

#include "console/admin/clearing.h"
#include "console/win32/app.h"

namespace console {

INT_PTR CALLBACK CLEAR(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  return warning_procedure(dlg, msg, wp, WarningList::kPrograms, drop_entry, false);
}

}  // namespace console
