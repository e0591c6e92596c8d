// suitedel_dlg.cc: removing the selected member, dialog 111 "Warning".
#include <windows.h>

#include "console/admin/suites.h"
#include "console/win32/app.h"
#include "console/win32/suite_dialogs.h"

namespace console {

INT_PTR CALLBACK SUITEDEL(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  // After a refusal the warning stays, for Cancel.
  return warning_procedure(dlg, msg, wp, WarningList::kMembers, remove_member, true);
}

}  // namespace console
