// suitecon_dlg.cc: the suite console, dialog 109 "Suite / Group": the
// selected suite's settings, its Limit, and its members.
#include <windows.h>

#include <string>

#include "console/admin/suites.h"
#include "console/win32/app.h"
#include "console/win32/resource.h"
#include "console/win32/suite_dialogs.h"

namespace console {
namespace {

constexpr int kLimitEditMax = 6;
// F12 in the member list: the key posts it, so that the warning's own
// message loop does not run inside the key's handling.
constexpr UINT kMsgClearMember = WM_APP + 3;

HWND g_members = nullptr;

void open_member_dialog(HWND dlg, int id, DLGPROC proc) {
  DialogBoxParamA(app().instance, MAKEINTRESOURCEA(id), dlg, proc, 0);
}

// Takes the member list's selection as the selected member; false when no
// member is selected.
bool take_member(HWND dlg) {
  ConsoleState& s = *app().state;
  LRESULT sel = SendDlgItemMessageA(dlg, IDC_MEMBER_LIST, LB_GETCURSEL, 0, 0);
  if (sel == LB_ERR || sel >= s.members.count) return false;
  s.member_index = static_cast<uint16_t>(sel);
  return true;
}

void show_suite(HWND dlg, const ProgramEntry& suite) {
  SetDlgItemTextA(dlg, IDC_DESCRIPTION,
                  field_text(suite.description)
                      .c_str());
  SendDlgItemMessageA(dlg, IDC_LIMIT, EM_LIMITTEXT, kLimitEditMax, 0);
  SetDlgItemInt(dlg, IDC_LIMIT, static_cast<UINT>(suite.limit), TRUE);
  SetDlgItemInt(dlg, IDC_SCAN_TIME, static_cast<UINT>(suite.scan_time), TRUE);
  CheckRadioButton(dlg, IDC_LOG_OFF, IDC_SUITE_LOG_ON,
                   suite.log_off == 1 ? IDC_LOG_OFF : IDC_SUITE_LOG_ON);
}

void close_console(HWND dlg) {
  show_outcome(dlg, close_suite_console(*app().state));
  g_members = nullptr;
  EndDialog(dlg, 1);
}

}  // namespace

HWND member_list() { return g_members; }

INT_PTR CALLBACK SUITECON(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  ConsoleState& s = *app().state;
  switch (msg) {
    case WM_INITDIALOG: {
      Outcome o = open_suite_console(s, s.selected_index);
      show_outcome(dlg, o);
      const ProgramEntry* suite = open_suite_entry(s);
      if (!suite) {
        EndDialog(dlg, 1);
        return TRUE;
      }
      show_suite(dlg, *suite);
      g_members = GetDlgItem(dlg, IDC_MEMBER_LIST);
      for (const std::string& row : member_rows(s)) {
        SendMessageA(g_members, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
      }
      return TRUE;
    }
    case kMsgClearMember:
      if (take_member(dlg)) open_member_dialog(dlg, IDD_CLEARSUITE, CLEARSUITE);
      return TRUE;
    case WM_VKEYTOITEM:
      if (LOWORD(wp) == VK_F12) {
        PostMessageA(dlg, kMsgClearMember, 0, 0);
        return -2;  // handled
      }
      return -1;  // the list's own handling
    case WM_CHARTOITEM:
      // The list's own search for the next member starting with the typed
      // character; the dialog's 0 would select the first member.
      return -1;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK: {
          Outcome o = store_suite_limit(s, item_text(dlg, IDC_LIMIT, kLimitEditMax));
          show_outcome(dlg, o);
          if (!o.ok) return TRUE;  // the console stays open
          request_refresh();
          close_console(dlg);
          return TRUE;
        }
        case IDCANCEL:
          close_console(dlg);
          return TRUE;
        case IDC_MEMBER_INSTALL:
          open_member_dialog(dlg, IDD_SUITEADD, SUITEADD);
          return TRUE;
        case IDC_MEMBER_LIST:
          if (HIWORD(wp) == LBN_DBLCLK) open_member_dialog(dlg, IDD_SUITEADD, SUITEADD);
          return TRUE;
        case IDC_MEMBER_REMOVE:
          if (take_member(dlg)) open_member_dialog(dlg, IDD_SUITEDEL, SUITEDEL);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace console
