// clearsuite_dlg.cc: F12 in the suite console's member list, dialog 124
// "Warning": the member leaves the member table; its metering stays.
#include <windows.h>

#include "console/admin/suites.h"
#include "console/win32/app.h"
#include "console/win32/suite_dialogs.h"

namespace console {

INT_PTR CALLBACK CLEARSUITE(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  return warning_procedure(dlg, msg, wp, WarningList::kMembers, drop_suite_member, false);
}

}  // namespace console
