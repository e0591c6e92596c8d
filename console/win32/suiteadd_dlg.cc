// suiteadd_dlg.cc: a new member of the open suite, dialog 110 "Add a new
// program to QUORVA" (the program fields without the settings, which the
// member takes from its suite).
#include <windows.h>

#include "console/admin/suites.h"
#include "console/win32/app.h"
#include "console/win32/program_fields.h"
#include "console/win32/resource.h"
#include "console/win32/suite_dialogs.h"

namespace console {

INT_PTR CALLBACK SUITEADD(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      init_program_fields(dlg, kTypeWin);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK: {
          ConsoleState& s = *app().state;
          finish_add(dlg, add_member(s, read_form(dlg)), s.members, member_list(),
                     member_row);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dlg, 1);
          return TRUE;
      }
      return browse_command(dlg, LOWORD(wp));
  }
  return FALSE;
}

}  // namespace console
