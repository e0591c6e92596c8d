// small_dlgs.cc: the setup dialog, the configuration dialog for
// QUORVA.ENV, the About box and the usage-report window procedure.
#include <windows.h>

#include "console/config.h"
#include "console/win32/app.h"
#include "console/win32/resource.h"

namespace console {
namespace {

// Runs three modal dialogs and the usage window's messages. The setup and configuration dialogs
// read their fields through item_text, hand the text to the functions that store it, and close
// with 1 once it is stored. Failed writes in either dialog, and Cancel in setup, go through
// end_from, which ends the whole console.
std::string item_text(HWND dlg, int id, int max_chars) {
  // The buffer holds 255 characters and the NUL, so max_chars must not exceed 255. GetDlgItemTextA
  // counts the NUL in its limit, hence the + 1: a max_chars of 6 reads up to six characters.
  char buf[256] = {};
  GetDlgItemTextA(dlg, id, buf, max_chars + 1);
  return buf;
}

// Ending the console from a dialog: post the quit message and close it.
void end_from(HWND dlg) {
  // PostQuitMessage only leaves a quit request for the thread's message loop, so EndDialog still
  // runs and gives the dialog's caller 0.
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
          // A failed write is not offered for another try, unlike an empty path, which keeps the
          // dialog open.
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

INT_PTR CALLBACK ENVCONFIG(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      EnvNames names;
      // A failed open is reported, but the dialog still comes up, with the fields filled from
      // names as open_env left it.
      if (open_env(app().log_dir, &names) == EnvOpen::kFailed) {
        show_error(dlg, load_string(IDS_ENV_OPEN_ERROR));
      }
      SetDlgItemTextA(dlg, IDC_NETWORK_ID_VAR, names.network_id.c_str());
      SetDlgItemTextA(dlg, IDC_EXTRA_INFO_VAR, names.extra_info.c_str());
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK: {
          EnvNames names;
          names.network_id = item_text(dlg, IDC_NETWORK_ID_VAR,
                                       static_cast<int>(kEnvEditMax));
          names.extra_info = item_text(dlg, IDC_EXTRA_INFO_VAR,
                                       static_cast<int>(kEnvEditMax));
          if (!save_env(app().log_dir, names)) {
            show_error(dlg, load_string(IDS_ENV_WRITE_ERROR));
            end_from(dlg);
            return TRUE;
          }
          EndDialog(dlg, 1);
          return TRUE;
        }
        case IDCANCEL:
          // Cancel closes only this dialog and writes nothing; the console goes on.
          EndDialog(dlg, 0);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

INT_PTR CALLBACK ABOUT(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      // Esc and the close box arrive as IDCANCEL, so they close the box just as OK does.
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        EndDialog(dlg, 1);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

// Each usage window acts on its own edit control (child IDC_USAGE_EDIT), so
// several open reports do not steer one another's edit.
LRESULT CALLBACK USAGEPROC2(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  HWND edit = GetDlgItem(wnd, IDC_USAGE_EDIT);
  switch (msg) {
    case WM_SIZE:
      // Sizing messages can arrive while the window is being created, before it has the child, so
      // edit may be null.
      if (edit) {
        MoveWindow(edit, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
      }
      return 0;
    case WM_SETFOCUS:
      if (edit) SetFocus(edit);
      return 0;
    case WM_COMMAND:
      // For a control's notification the low word is its id and the high word the code. Running
      // out of memory and reaching the text limit both show the same message.
      if (LOWORD(wp) == IDC_USAGE_EDIT &&
          (HIWORD(wp) == EN_ERRSPACE || HIWORD(wp) == EN_MAXTEXT)) {
        MessageBoxA(GetFocus(), load_string(IDS_OUT_OF_MEMORY).c_str(),
                    load_string(IDS_USAGE_CAPTION).c_str(), MB_ICONSTOP);
        return 0;
      }
      break;
  }
  return DefWindowProcA(wnd, msg, wp, lp);
}

}  // namespace console
