// app.h: what every console dialog shares for the whole run: instance,
// directories, the two tables and the main dialog's selection.
#ifndef QUORVA_CONSOLE_WIN32_APP_H_
#define QUORVA_CONSOLE_WIN32_APP_H_

#include <windows.h>

#include <string>

#include "console/program_table.h"

namespace console {

// The main dialog's timer and the refresh request other dialogs may post
// (a WM_TIMER with any id does the same).
inline constexpr UINT_PTR kRefreshTimerId = 1;
inline constexpr UINT kRefreshPeriodMs = 5000;
inline constexpr UINT kMsgRefreshRequest = WM_APP + 1;

struct App {
  HINSTANCE instance = nullptr;
  HWND owner = nullptr;           // the hidden VEXDESKW window
  std::string console_dir;        // with its trailing backslash
  std::string cfg_path;
  std::string lmt_path;
  std::string log_dir;
  ProgramTable* programs = nullptr;
  ProgramTable* members = nullptr;
  bool table_loaded = false;      // only a loaded table is saved at exit
  bool ending = false;            // a dialog asked the console to end
  uint16_t selected_index = 0;
  bool users_open = false;
  HWND users_list = nullptr;
};

App& app();

// A message box as every console failure shows it: caption "QUORVA", one OK
// button, owned by `owner` (the dialog that failed; null for none).
void show_error(HWND owner, const std::string& text);
// A string resource.
std::string load_string(UINT id);

// Dialog and window procedures.
INT_PTR CALLBACK VEXDESK(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR CALLBACK VEXCFG(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR CALLBACK ENVCONFIG(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR CALLBACK ABOUT(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK MAINWNDPROC(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK USAGEPROC2(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace console

#endif  // QUORVA_CONSOLE_WIN32_APP_H_
