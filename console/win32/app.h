// app.h: what every console dialog shares for the whole run: the portable
// console state, the instance, the hidden owner window and the main list.
#ifndef QUORVA_CONSOLE_WIN32_APP_H_
#define QUORVA_CONSOLE_WIN32_APP_H_

#include <windows.h>

#include <string>

#include "console/model/console_state.h"

namespace console {

// The main dialog's timer and the refresh request other dialogs may post
// (a WM_TIMER with any id does the same).
inline constexpr UINT_PTR kRefreshTimerId = 1;
inline constexpr UINT kRefreshPeriodMs = 5000;
inline constexpr UINT kMsgRefreshRequest = WM_APP + 1;
// F12 in the main list: the key posts it, so that the warning's own message
// loop does not run inside the key's handling.
inline constexpr UINT kMsgClearEntry = WM_APP + 2;

struct App {
  HINSTANCE instance = nullptr;
  HWND owner = nullptr;        // the hidden VEXDESKW window
  HWND main_dialog = nullptr;  // dialog 104 while it runs
  std::string cfg_path;
  ConsoleState* state = nullptr;
  bool ending = false;         // a dialog asked the console to end
  bool users_open = false;
  HWND users_list = nullptr;
};

App& app();

// A message box as every console failure shows it: caption "QUORVA", one OK
// button, owned by `owner` (the dialog that failed; null for none).
void show_error(HWND owner, const std::string& text);
// Every message of an outcome, one box each, with its own caption.
void show_outcome(HWND owner, const Outcome& o);
// A string resource.
std::string load_string(UINT id);
// The text of a dialog's control, at most `max_chars` characters.
std::string item_text(HWND dlg, int id, int max_chars);
// Asks the main dialog to rebuild its list at once.
void request_refresh();
// The main dialog's list of programs.
HWND main_list();

// The procedure of the Warning dialogs that take the selected row out of a
// list (F12 and Remove Metering in the main list, F12 and Remove in the
// suite console's member list). Yes runs `op` on the list's selected index,
// shows its messages and, when it succeeded, deletes the row; the warning
// then closes, but after a refusal stays open for Cancel when
// `stay_after_refusal`. Cancel closes it.
enum class WarningList { kPrograms, kMembers };
INT_PTR warning_procedure(HWND dlg, UINT msg, WPARAM wp, WarningList list,
                          Outcome (*op)(ConsoleState&, uint16_t),
                          bool stay_after_refusal);

// Dialog and window procedures.
INT_PTR CALLBACK VEXDESK(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR CALLBACK VEXCFG(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR CALLBACK ENVCONFIG(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR CALLBACK ABOUT(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR CALLBACK PROGADD(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR CALLBACK CHANGE(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR CALLBACK PROGDEL(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR CALLBACK CLEAR(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK MAINWNDPROC(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK USAGEPROC2(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace console

#endif  // QUORVA_CONSOLE_WIN32_APP_H_
