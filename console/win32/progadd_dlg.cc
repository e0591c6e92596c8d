// progadd_dlg.cc: Install Metering, dialog 102 "Add a new program to
// QUORVA".
#include <windows.h>

#include "console/refresh.h"
#include "console/win32/app.h"
#include "console/win32/program_fields.h"
#include "console/win32/resource.h"

namespace console {

INT_PTR CALLBACK PROGADD(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      init_program_fields(dlg, kTypeWin);
      set_form_defaults(dlg);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK: {
          ConsoleState& s = *app().state;
          Outcome o = install_program(s, read_form(dlg));
          show_outcome(dlg, o);
          if (o.ok) {
            // The new entry is the table's last; its row ends the list.
            const ProgramEntry& e = s.programs.entries[s.programs.count - 1];
            SendMessageA(main_list(), LB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(format_row(e).c_str()));
            EndDialog(dlg, 1);
          }
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dlg, 1);
          return TRUE;
        case IDC_BROWSE_PROGRAM:
          browse(dlg, false);
          return TRUE;
        case IDC_BROWSE_MODULE:
          browse(dlg, true);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace console
