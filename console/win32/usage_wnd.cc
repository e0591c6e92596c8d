// usage_wnd.cc: the usage report's window, class USAGE: a program's whole
// audit log in an edit control of its own, and USAGEPROC2, its window
// procedure.
#include <windows.h>

#include "console/reports/usage_report.h"
#include "console/win32/app.h"
#include "console/win32/reports.h"
#include "console/win32/resource.h"

namespace console {

// Each usage window acts on its own edit control (child IDC_USAGE_EDIT), so
// several open reports do not steer one another's edit.
LRESULT CALLBACK USAGEPROC2(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  HWND edit = GetDlgItem(wnd, IDC_USAGE_EDIT);
  switch (msg) {
    case WM_SIZE:
      if (edit) {
        MoveWindow(edit, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
      }
      return 0;
    case WM_SETFOCUS:
      if (edit) SetFocus(edit);
      return 0;
    case WM_COMMAND:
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

bool usage_text_usable(HWND owner, const UsageText& u, const std::string& path) {
  switch (u.status) {
    case UsageStatus::kNotOpened:
      return false;  // no message
    case UsageStatus::kNoMemory:
      MessageBoxA(owner, kUsageNoMemory, nullptr, MB_OK | MB_ICONERROR);
      return false;
    case UsageStatus::kShortRead:
      MessageBoxA(owner, usage_read_error(path).c_str(), nullptr,
                  MB_OK | MB_ICONWARNING);
      return true;  // what was read is shown
    case UsageStatus::kOk:
      break;
  }
  return true;
}

void display_usage_report() {
  std::string path = selected_audit_log();
  if (path.empty()) return;
  HINSTANCE inst = app().instance;
  // Top-level and unowned: it stays open beside the console.
  HWND wnd = CreateWindowA("USAGE", "Usage Report",
                           WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                           nullptr, nullptr, inst, nullptr);
  if (!wnd) return;
  RECT rc;
  GetClientRect(wnd, &rc);
  HWND edit = CreateWindowA(
      "EDIT", "",
      WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
          ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL,
      0, 25, rc.right - rc.left, rc.bottom - rc.top, wnd,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_USAGE_EDIT)), inst,
      nullptr);
  if (!edit) {
    DestroyWindow(wnd);
    return;
  }
  UsageText u = load_usage_text(path);
  if (!usage_text_usable(wnd, u, path)) return;  // the window stays empty
  // The control's own limit is for typing; the log may be far longer.
  SendMessageA(edit, EM_LIMITTEXT, 0, 0);
  if (!SetWindowTextA(edit, u.text.c_str())) {
    MessageBoxA(wnd, kUsageNoMemory, nullptr, MB_OK | MB_ICONERROR);
  }
  SetFocus(edit);
}

}  // namespace console
