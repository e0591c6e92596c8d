// vexdesk_dlg.cc: the main dialog: the program list and its header, the
// five-second refresh, the keys of the list and the command dispatch.
#include <windows.h>

#include <string>

#include "console/admin/clearing.h"
#include "console/model/console_state.h"
#include "console/model/refresh.h"
#include "console/win32/app.h"
#include "console/win32/reports.h"
#include "console/win32/resource.h"
#include "console/win32/suite_dialogs.h"

namespace console {
namespace {

bool g_auto_refresh = true;
WNDPROC g_list_proc = nullptr;

HWND list_of(HWND dlg) { return GetDlgItem(dlg, IDC_PROGRAM_LIST); }

// The rows the tool's list shows too (list_rows()).
void add_rows(HWND list, const ConsoleState& s) {
  for (const std::string& row : list_rows(s)) {
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
  }
}

void refresh_list(HWND dlg) {
  ConsoleState& s = *app().state;
  HWND list = list_of(dlg);
  LRESULT top = SendMessageA(list, LB_GETTOPINDEX, 0, 0);
  LRESULT sel = SendMessageA(list, LB_GETCURSEL, 0, 0);
  SendMessageA(list, WM_SETREDRAW, FALSE, 0);
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  // The list shows zeros for what could not be read, silently: the
  // administrator cannot act on a statistics file that is out of reach.
  refresh_all(s);
  add_rows(list, s);
  if (sel != LB_ERR) SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(sel), 0);
  if (top != LB_ERR) SendMessageA(list, LB_SETTOPINDEX, static_cast<WPARAM>(top), 0);
  SendMessageA(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  rebuild_users_list();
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
  ConsoleState& s = *app().state;
  if (needs_entries && s.programs.count == 0) return false;
  LRESULT sel = SendMessageA(list_of(dlg), LB_GETCURSEL, 0, 0);
  if (sel == LB_ERR || sel >= s.programs.count) return false;
  s.selected_index = static_cast<uint16_t>(sel);
  return true;
}

void end_console(HWND dlg) {
  EndDialog(dlg, 1);
  PostQuitMessage(0);
}

void open_dialog(HWND dlg, int id, DLGPROC proc) {
  DialogBoxParamA(app().instance, MAKEINTRESOURCEA(id), dlg, proc, 0);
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
      PostMessageA(dlg, kMsgClearEntry, 0, 0);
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

// The columns' starts in pixels from where a row's text begins, from the
// dialog's base units: the header and the rows are both drawn here with
// these stops, so every title stands over its own column at any font.
void column_stops(HWND dlg, INT stops[kListColumns]) {
  for (int i = 0; i < kListColumns; ++i) {
    RECT du = {kListLayout[i].start, 0, 0, 0};
    MapDialogRect(dlg, &du);
    stops[i] = du.left;
  }
}

// A list row leaves this much before its text.
constexpr int kRowTextMargin = 2;

// The header, title by title at the columns' stops; its text stays the
// static's own.
void draw_header(HWND dlg, const DRAWITEMSTRUCT* di) {
  HDC dc = di->hDC;
  HBRUSH bg = reinterpret_cast<HBRUSH>(
      SendMessageA(dlg, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                   reinterpret_cast<LPARAM>(di->hwndItem)));
  FillRect(dc, &di->rcItem, bg ? bg : GetSysColorBrush(COLOR_BTNFACE));
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(dlg, WM_GETFONT, 0, 0));
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  TEXTMETRICA tm;
  GetTextMetricsA(dc, &tm);
  // The rows' text origin (the list's client edge) in the header.
  POINT origin = {0, 0};
  MapWindowPoints(list_of(dlg), di->hwndItem, &origin, 1);
  INT stops[kListColumns];
  column_stops(dlg, stops);
  for (int i = 0; i < kListColumns; ++i) {
    const ListColumn& c = kListLayout[i];
    int x = origin.x + kRowTextMargin + stops[i];
    TextOutA(dc, x, di->rcItem.top, c.top, lstrlenA(c.top));
    TextOutA(dc, x, di->rcItem.top + tm.tmHeight, c.title, lstrlenA(c.title));
  }
  SelectObject(dc, old);
}

// A row of the list, its tab-separated columns at the same stops.
void draw_row(HWND dlg, const DRAWITEMSTRUCT* di) {
  HDC dc = di->hDC;
  bool selected = (di->itemState & ODS_SELECTED) != 0;
  FillRect(dc, &di->rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  if (di->itemID != static_cast<UINT>(-1)) {
    char text[256];
    LRESULT n = SendMessageA(di->hwndItem, LB_GETTEXTLEN, di->itemID, 0);
    if (n >= 0 && n < static_cast<LRESULT>(sizeof text)) {
      SendMessageA(di->hwndItem, LB_GETTEXT, di->itemID, reinterpret_cast<LPARAM>(text));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
      INT stops[kListColumns];
      column_stops(dlg, stops);
      int x = di->rcItem.left + kRowTextMargin;
      TabbedTextOutA(dc, x, di->rcItem.top, text, static_cast<int>(n),
                     kListColumns - 1, stops + 1, x);
    }
  }
  if (di->itemState & ODS_FOCUS) DrawFocusRect(dc, &di->rcItem);
}

void on_open(HWND dlg) {
  App& a = app();
  a.main_dialog = dlg;
  HICON icon = LoadIconA(a.instance, "VEXDESKW");
  SendMessageA(dlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageA(dlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  HWND list = list_of(dlg);
  g_list_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
      list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(list_subclass)));

  Outcome o = load_console_table(*a.state);
  show_outcome(dlg, o);
  if (!o.ok) {
    end_console(dlg);
    return;
  }
  refresh_all(*a.state);
  add_rows(list, *a.state);
  g_auto_refresh = true;
  SetTimer(dlg, kRefreshTimerId, kRefreshPeriodMs, nullptr);
  SetDlgItemTextA(dlg, IDC_UPDATE_STATE, load_string(IDS_UPDATE_ON).c_str());
}

void clear_and_refresh(HWND dlg, const Outcome& o) {
  show_outcome(dlg, o);
  if (o.ok) request_refresh();
}

void on_command(HWND dlg, WORD id, WORD code) {
  App& a = app();
  ConsoleState& s = *a.state;
  switch (id) {
    case IDOK:
    case IDC_EDIT_METERING:
      if (take_selection(dlg, true)) {
        if (s.programs.entries[s.selected_index].type == kTypeSuite) {
          open_dialog(dlg, IDD_SUITECON, SUITECON);
        } else {
          open_dialog(dlg, IDD_CHANGE, CHANGE);
        }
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
      open_dialog(dlg, IDD_ENVCONFIG, ENVCONFIG);
      if (a.ending) end_console(dlg);
      break;
    case IDM_TOGGLE_UPDATE:
      toggle_refresh(dlg);
      break;
    case IDM_UPDATE:
      PostMessageA(dlg, WM_TIMER, kRefreshTimerId, 0);
      break;
    case IDC_INSTALL:
      open_dialog(dlg, IDD_PROGADD, PROGADD);
      break;
    case IDC_REMOVE:
      if (take_selection(dlg, true)) open_dialog(dlg, IDD_PROGDEL, PROGDEL);
      break;
    case IDM_CLEAR_LOG:
      if (take_selection(dlg, false)) clear_and_refresh(dlg, clear_log(s, s.selected_index));
      break;
    case IDM_CLEAR_ALL:
      if (s.programs.count > 0) clear_and_refresh(dlg, clear_all_logs(s));
      break;
    case IDC_INSTALL_SUITE:
      open_dialog(dlg, IDD_NEWSUITE, NEWSUITE);
      break;
    case IDM_PRINT_LOG_INFO:
      print_limit_report(dlg);
      break;
    case IDM_EXPORT:
      export_log_info(dlg);
      break;
    case IDM_PRINT_LICENSE:
      if (take_selection(dlg, false)) print_license_report(dlg);
      break;
    case IDM_DISPLAY_LICENSE:
      if (take_selection(dlg, false)) display_license_report(dlg);
      break;
    case IDM_DISPLAY_USAGE:
      if (take_selection(dlg, false)) display_usage_report();
      break;
    case IDM_PRINT_USAGE:
      if (take_selection(dlg, false)) print_usage_report(dlg);
      break;
    case IDC_USERS:
      if (take_selection(dlg, true)) show_current_users(dlg);
      break;
    case IDM_CONTENTS:
      break;
  }
}

}  // namespace

HWND main_list() { return list_of(app().main_dialog); }

void request_refresh() {
  if (app().main_dialog) PostMessageA(app().main_dialog, kMsgRefreshRequest, 0, 0);
}

INT_PTR CALLBACK VEXDESK(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      on_open(dlg);
      return TRUE;
    case WM_TIMER:
    case kMsgRefreshRequest:
      refresh_list(dlg);
      return TRUE;
    case kMsgClearEntry:
      if (take_selection(dlg, true)) open_dialog(dlg, IDD_CLEAR, CLEAR);
      return TRUE;
    case WM_MEASUREITEM: {
      // One line of the dialog's font per row.
      MEASUREITEMSTRUCT* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      HDC dc = GetDC(dlg);
      HGDIOBJ old = SelectObject(
          dc, reinterpret_cast<HFONT>(SendMessageA(dlg, WM_GETFONT, 0, 0)));
      TEXTMETRICA tm;
      GetTextMetricsA(dc, &tm);
      SelectObject(dc, old);
      ReleaseDC(dlg, dc);
      mi->itemHeight = static_cast<UINT>(tm.tmHeight);
      return TRUE;
    }
    case WM_DRAWITEM: {
      const DRAWITEMSTRUCT* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      if (di->CtlType == ODT_STATIC) draw_header(dlg, di);
      if (di->CtlType == ODT_LISTBOX) draw_row(dlg, di);
      return TRUE;
    }
    case WM_DESTROY:
      // Also when the dialog goes with its owner (a close sent from
      // outside): the console still ends, and saves its table.
      KillTimer(dlg, kRefreshTimerId);
      app().main_dialog = nullptr;
      PostQuitMessage(0);
      return FALSE;
    case WM_VKEYTOITEM:
      // Keys the subclass did not take: the list's own handling.
      return -1;
    case WM_CHARTOITEM:
      // A typed character (Enter's too) moves to the next row whose label
      // starts with it, or nowhere. Left unanswered, the dialog's 0 would
      // send the selection to the first row.
      return -1;
    case WM_COMMAND:
      on_command(dlg, LOWORD(wp), HIWORD(wp));
      return TRUE;
  }
  return FALSE;
}

}  // namespace console
