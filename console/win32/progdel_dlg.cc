// progdel_dlg.cc: Remove Metering, dialog 106 "Warning".
#include <windows.h>

#include "console/admin/remove.h"
#include "console/win32/app.h"

namespace console {

INT_PTR CALLBACK PROGDEL(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  // After a refusal the warning stays, for Cancel.
  return warning_procedure(dlg, msg, wp, WarningList::kPrograms, remove_metering, true);
}

}  // namespace console
