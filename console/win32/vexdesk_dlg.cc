// vexdesk_dlg.cc: the main dialog: the program list, its five-second
// refresh, the keys of the list and the command dispatch.
#include <windows.h>

#include "console/refresh.h"
#include "console/win32/app.h"
#include "console/win32/resource.h"

namespace console {
namespace {

bool g_auto_refresh = true;
WNDPROC g_list_proc = nullptr;

HWND list_of(HWND dlg) { return GetDlgItem(dlg, IDC_PROGRAM_LIST); }

void add_row(HWND list, const ProgramEntry& e) {
  SendMessageA(list, LB_ADDSTRING, 0,
               reinterpret_cast<LPARAM>(format_row(e).c_str()));
}

void refresh_list(HWND dlg) {
  App& a = app();
  HWND list = list_of(dlg);
  LRESULT top = SendMessageA(list, LB_GETTOPINDEX, 0, 0);
  LRESULT sel = SendMessageA(list, LB_GETCURSEL, 0, 0);
  SendMessageA(list, WM_SETREDRAW, FALSE, 0);
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  for (uint16_t i = 0; i < a.programs->count; ++i) {
    refresh_entry(a.log_dir, &a.programs->entries[i]);
    add_row(list, a.programs->entries[i]);
  }
  if (sel != LB_ERR) SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(sel), 0);
  if (top != LB_ERR) SendMessageA(list, LB_SETTOPINDEX, static_cast<WPARAM>(top), 0);
  SendMessageA(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

void toggle_refresh(HWND dlg) {
  if (g_auto_refresh) {
    KillTimer(dlg, kRefreshTimerId);
    g_auto_refresh = false;
    SetDlgItemTextA(dlg, IDC_UPDATE_STATE, load_string(IDS_UPDATE_OFF).c_str());
  } else {
    SetTimer(dlg, kRefreshTimerId, kRefreshPeriodMs, nullptr);
    g_auto_refresh = true;
    SetDlgItemTextA(dlg, IDC_UPDATE_STATE, load_string(IDS_UPDATE_ON).c_str());
  }
}

// Takes the list's selection as the selected index; false when the command
// needs a row and there is none (or the table is empty).
bool take_selection(HWND dlg, bool needs_entries) {
  App& a = app();
  if (needs_entries && a.programs->count == 0) return false;
  LRESULT sel = SendMessageA(list_of(dlg), LB_GETCURSEL, 0, 0);
  if (sel == LB_ERR || sel >= a.programs->count) return false;
  a.selected_index = static_cast<uint16_t>(sel);
  return true;
}

void end_console(HWND dlg) {
  EndDialog(dlg, 1);
  PostQuitMessage(0);
}

// The keys the list hands to the dialog; true when the key was handled.
bool list_key(HWND dlg, WPARAM vk) {
  switch (vk) {
    case VK_RETURN:
      PostMessageA(dlg, WM_COMMAND, IDC_EDIT_METERING, 0);
      return true;
    case VK_INSERT:
      PostMessageA(dlg, WM_COMMAND, IDC_INSTALL, 0);
      return true;
    case VK_DELETE:
      PostMessageA(dlg, WM_COMMAND, IDC_REMOVE, 0);
      return true;
    case VK_F2:
      toggle_refresh(dlg);
      return true;
    case VK_F3:
      PostMessageA(dlg, WM_TIMER, kRefreshTimerId, 0);
      return true;
    case VK_F12:
      if (take_selection(dlg, true)) {
        // Clearing one entry (dialog IDD_CLEAR) comes with its own work.
      }
      return true;
    default:
      return false;
  }
}

LRESULT CALLBACK list_subclass(HWND list, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_GETDLGCODE: {
      // Enter must reach the list itself, not the dialog's default button.
      LRESULT code = CallWindowProcA(g_list_proc, list, msg, wp, lp);
      const MSG* m = reinterpret_cast<const MSG*>(lp);
      if (m && m->message == WM_KEYDOWN && m->wParam == VK_RETURN) {
        code |= DLGC_WANTALLKEYS;
      }
      return code;
    }
    case WM_KEYDOWN:
      if (list_key(GetParent(list), wp)) return 0;
      break;
  }
  return CallWindowProcA(g_list_proc, list, msg, wp, lp);
}

void on_open(HWND dlg) {
  App& a = app();
  HICON icon = LoadIconA(a.instance, "VEXDESKW");
  SendMessageA(dlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageA(dlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  HWND list = list_of(dlg);
  g_list_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
      list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(list_subclass)));

  LoadResult r = load_table(a.lmt_path, a.programs,
                            [&](uint16_t, ProgramEntry& e) {
                              refresh_entry(a.log_dir, &e);
                              add_row(list, e);
                            });
  if (!r.ok) {
    std::string text = table_open_error_message(r.dos_error);
    if (!text.empty()) show_error(dlg, text);
    end_console(dlg);
    return;
  }
  a.table_loaded = true;
  g_auto_refresh = true;
  SetTimer(dlg, kRefreshTimerId, kRefreshPeriodMs, nullptr);
  SetDlgItemTextA(dlg, IDC_UPDATE_STATE, load_string(IDS_UPDATE_ON).c_str());
}

void on_command(HWND dlg, WORD id, WORD code) {
  App& a = app();
  switch (id) {
    case IDOK:
    case IDC_EDIT_METERING:
      if (take_selection(dlg, true)) {
        // Type 3 opens IDD_SUITECON, others IDD_CHANGE: both come with the
        // editing work.
      }
      break;
    case IDC_PROGRAM_LIST:
      if (code == LBN_DBLCLK) on_command(dlg, IDC_EDIT_METERING, 0);
      break;
    case IDCANCEL:
    case IDM_EXIT:
      end_console(dlg);
      break;
    case IDM_ABOUT:
      DialogBoxParamA(a.instance, "AboutBox", dlg, ABOUT, 0);
      break;
    case IDM_SET_CONFIGURATION:
      DialogBoxParamA(a.instance, MAKEINTRESOURCEA(IDD_ENVCONFIG), dlg,
                      ENVCONFIG, 0);
      if (a.ending) end_console(dlg);
      break;
    case IDM_TOGGLE_UPDATE:
      toggle_refresh(dlg);
      break;
    case IDM_UPDATE:
      PostMessageA(dlg, WM_TIMER, kRefreshTimerId, 0);
      break;
    case IDM_PRINT_LOG_INFO:  // limit report, printed
    case IDM_EXPORT:          // comma-separated export
    case IDC_INSTALL:         // IDD_PROGADD
    case IDC_INSTALL_SUITE:   // IDD_NEWSUITE
      break;
    case IDM_CLEAR_LOG:        // IDD_CLEAR for the selected entry
    case IDM_PRINT_LICENSE:    // IDD_MONTH, then the printed report
    case IDM_DISPLAY_LICENSE:  // IDD_MONTH, then IDD_LICENSE_REPORT
    case IDM_DISPLAY_USAGE:    // a USAGE window for the selected entry
      take_selection(dlg, false);
      break;
    case IDM_CLEAR_ALL:  // clearing every entry
      break;
    case IDC_REMOVE:  // IDD_PROGDEL
      take_selection(dlg, true);
      break;
    case IDC_USERS:  // IDD_CURUSERS, with the users-dialog-open flag set
      take_selection(dlg, true);
      break;
    case IDM_CONTENTS:
    case IDM_PRINT_USAGE:
      break;
  }
}

}  // namespace

INT_PTR CALLBACK VEXDESK(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      on_open(dlg);
      return TRUE;
    case WM_TIMER:
    case kMsgRefreshRequest:
      refresh_list(dlg);
      return TRUE;
    case WM_DESTROY:
      // Also when the dialog goes with its owner (a close sent from
      // outside): the console still ends, and saves its table.
      KillTimer(dlg, kRefreshTimerId);
      PostQuitMessage(0);
      return FALSE;
    case WM_VKEYTOITEM:
      // Keys the subclass did not take: the list's own handling.
      return -1;
    case WM_COMMAND:
      on_command(dlg, LOWORD(wp), HIWORD(wp));
      return TRUE;
  }
  return FALSE;
}

}  // namespace console
