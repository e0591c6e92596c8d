// vexcfg_dlg.cc: the setup dialog "VEXDESK Setup", which asks for the log
// directory on the first run and writes QUORVA.CFG.
#include <windows.h>

#include "console/model/config.h"
#include "console/win32/app.h"
#include "console/win32/resource.h"

namespace console {
namespace {

// Ending the console from a dialog: post the quit message and close it.
void end_from(HWND dlg) {
  app().ending = true;
  PostQuitMessage(0);
  EndDialog(dlg, 0);
}

}  // namespace

INT_PTR CALLBACK VEXCFG(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK: {
          std::string path = setup_log_directory(
              item_text(dlg, IDC_LOG_PATH, static_cast<int>(kSetupInputMax)));
          if (path.empty()) {
            // Nothing that names a directory: ask again.
            show_error(dlg, load_string(IDS_SETUP_EMPTY));
            SetFocus(GetDlgItem(dlg, IDC_LOG_PATH));
            return TRUE;
          }
          ConfigWrite w = write_config(app().cfg_path, path);
          if (w != ConfigWrite::kOk) {
            show_error(dlg, config_write_message(w));
            end_from(dlg);
            return TRUE;
          }
          EndDialog(dlg, 1);
          return TRUE;
        }
        case IDCANCEL:
          end_from(dlg);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace console
