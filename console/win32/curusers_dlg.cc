// curusers_dlg.cc: dialog 118 "Current Users": the user ids holding the
// selected entry's slots, sorted by the list, and below them the users
// waiting, in their order; both rebuilt by every refresh of the main
// dialog while the dialog is open.
#include <windows.h>

#include <string>
#include <vector>

#include "console/model/console_state.h"
#include "console/model/current_users.h"
#include "console/win32/app.h"
#include "console/win32/reports.h"
#include "console/win32/resource.h"

namespace console {
namespace {

void fill(HWND list) {
  ConsoleState& s = *app().state;
  const ProgramEntry* e = selected_entry(s);
  if (!e) return;
  for (const std::string& id : current_users(s.log_dir, *e, s.slots)) {
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(id.c_str()));
  }
}

void fill_waiting(HWND list) {
  ConsoleState& s = *app().state;
  const ProgramEntry* e = selected_entry(s);
  if (!e) return;
  std::vector<metering::QueueRecord> waiting = waiting_users(s.log_dir, *e, s.slots);
  for (size_t i = 0; i < waiting.size(); ++i) {
    std::string row = waiting_row(i + 1, waiting[i]);
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
  }
}

// Refills a list, keeping its selection and scroll position.
void rebuild(HWND list, void (*fill_list)(HWND)) {
  LRESULT top = SendMessageA(list, LB_GETTOPINDEX, 0, 0);
  LRESULT sel = SendMessageA(list, LB_GETCURSEL, 0, 0);
  SendMessageA(list, WM_SETREDRAW, FALSE, 0);
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  fill_list(list);
  if (sel != LB_ERR) SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(sel), 0);
  if (top != LB_ERR) SendMessageA(list, LB_SETTOPINDEX, static_cast<WPARAM>(top), 0);
  SendMessageA(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

}  // namespace

INT_PTR CALLBACK CURUSERS(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      HWND list = GetDlgItem(dlg, IDC_USER_LIST);
      app().users_list = list;
      fill(list);
      fill_waiting(GetDlgItem(dlg, IDC_WAIT_LIST));
      SetFocus(GetDlgItem(dlg, IDOK));
      return FALSE;  // the focus is on the default button
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
        case IDCANCEL:
          EndDialog(dlg, LOWORD(wp));
          return TRUE;
      }
      break;
    case WM_DESTROY:
      app().users_list = nullptr;
      return FALSE;
  }
  return FALSE;
}

void show_current_users(HWND main) {
  App& a = app();
  a.users_open = true;
  DialogBoxParamA(a.instance, MAKEINTRESOURCEA(IDD_CURUSERS), main, CURUSERS, 0);
  a.users_open = false;
  a.users_list = nullptr;
}

void rebuild_users_list() {
  App& a = app();
  HWND list = a.users_list;
  if (!a.users_open || !list) return;
  rebuild(list, fill);
  rebuild(GetDlgItem(GetParent(list), IDC_WAIT_LIST), fill_waiting);
}

}  // namespace console
