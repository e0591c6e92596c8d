// progadd_dlg.cc: Install Metering, dialog 102 "Add a new program to
// QUORVA".
#include <windows.h>

#include "console/model/refresh.h"
#include "console/win32/app.h"
#include "console/win32/program_fields.h"
#include "console/win32/resource.h"

namespace console {

// Collects a new program's fields and installs it on OK. The installation runs before finish_add,
// which gets the table by reference and so finds the new entry at its end. A failure keeps the
// dialog open.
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
          finish_add(dlg, install_program(s, read_form(dlg)), s.programs,
                     main_list(), format_row);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dlg, 1);
          return TRUE;
      }
      // Reached for commands other than OK and Cancel; false means it was not a Browse button.
      return browse_command(dlg, LOWORD(wp));
  }
  return FALSE;
}

}  // namespace console
