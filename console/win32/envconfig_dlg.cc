// envconfig_dlg.cc: the configuration dialog "Quorva Configuration", which
// edits QUORVA.ENV, the names of the two identity variables.
#include <windows.h>

#include "console/model/config.h"
#include "console/win32/app.h"
#include "console/win32/resource.h"

namespace console {

// Loads the two variable names into the edits when the dialog opens and saves them on OK. Both
// directions go through a local EnvNames and the state's log directory, so Cancel leaves nothing
// to undo. A successful save ends the dialog with 1, while Cancel and a failed save end it with 0.
INT_PTR CALLBACK ENVCONFIG(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      metering::EnvNames names;
      // A failed open is reported, yet the dialog still comes up, showing whatever names then
      // holds.
      if (open_env(app().state->log_dir, &names) == EnvOpen::kFailed) {
        show_error(dlg, load_string(IDS_ENV_OPEN_ERROR));
      }
      SetDlgItemTextA(dlg, IDC_NETWORK_ID_VAR, names.user_id_var.c_str());
      SetDlgItemTextA(dlg, IDC_EXTRA_INFO_VAR, names.extra_info_var.c_str());
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK: {
          metering::EnvNames names;
          // No text limit is set on these edits, so the bound is applied here, when the text is
          // read.
          names.user_id_var = item_text(dlg, IDC_NETWORK_ID_VAR,
                                        static_cast<int>(kEnvEditMax));
          names.extra_info_var = item_text(dlg, IDC_EXTRA_INFO_VAR,
                                           static_cast<int>(kEnvEditMax));
          if (!save_env(app().state->log_dir, names)) {
            show_error(dlg, load_string(IDS_ENV_WRITE_ERROR));
            // The console ends as after Exit, saving its table.
            app().ending = true;
            // The quit message ends the outer message loop, while EndDialog is still needed to
            // close this modal dialog.
            PostQuitMessage(0);
            EndDialog(dlg, 0);
            return TRUE;
          }
          EndDialog(dlg, 1);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dlg, 0);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace console
