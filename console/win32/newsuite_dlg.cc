// newsuite_dlg.cc: Install Suite, dialog 112 "Add Suite / Group".
#include <windows.h>

#include "console/model/refresh.h"
#include "console/admin/suites.h"
#include "console/win32/app.h"
#include "console/win32/program_fields.h"
#include "console/win32/resource.h"
#include "console/win32/suite_dialogs.h"

namespace console {

INT_PTR CALLBACK NEWSUITE(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      // The program fields' limits and defaults; the dialog has only the
      // suite's among them.
      init_program_fields(dlg, kTypeWin);
      set_form_defaults(dlg);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK: {
          ConsoleState& s = *app().state;
          finish_add(dlg, create_suite(s, read_form(dlg)), s.programs, main_list(),
                     format_row);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dlg, 1);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace console
