// usage_wnd.cc: the usage report's window, class USAGE: a program's whole
// audit log in a list of its own, and USAGEPROC2, its window procedure.
//
// The list is virtual (owner data): it holds only the number of lines and
// asks for the rows in view as it paints them, so a log of any size is on
// screen as soon as it is read and indexed, where an edit control would
// lay out every line first (seconds for a few megabytes, the console
// frozen meanwhile).
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "console/reports/usage_report.h"
#include "console/win32/app.h"
#include "console/win32/reports.h"
#include "console/win32/resource.h"

namespace console {
namespace {

// What one usage window shows: its snapshot of the log, the line index,
// its font. Owned by the window (GWLP_USERDATA), freed with it.
struct UsageView {
  std::string text;
  UsageLines lines;
  HFONT font = nullptr;
};

// Pixels before a row's text, and after the longest.
constexpr int kTextMargin = 4;

UsageView* view_of(HWND wnd) {
  return reinterpret_cast<UsageView*>(GetWindowLongPtrA(wnd, GWLP_USERDATA));
}

// A fixed-pitch font, so that the columns of the audit lines align.
HFONT fixed_font(HWND wnd) {
  HDC dc = GetDC(wnd);
  int height = -MulDiv(9, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(wnd, dc);
  return CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                     ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, "Courier New");
}

// The one column, as wide as the longest line (so the horizontal scroll
// bar reaches its end), and never narrower than the window.
void fit_column(HWND list, const UsageView& v) {
  HDC dc = GetDC(list);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(
                                     SendMessageA(list, WM_GETFONT, 0, 0)));
  TEXTMETRICA tm;
  GetTextMetricsA(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  RECT rc;
  GetClientRect(list, &rc);
  long wide = static_cast<long>(v.lines.widest) * tm.tmAveCharWidth + 2 * kTextMargin;
  LVCOLUMNA col = {};
  col.mask = LVCF_WIDTH;
  col.cx = static_cast<int>(std::min<long>(std::max<long>(wide, rc.right), 0x7fff));
  SendMessageA(list, LVM_SETCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
}

// A row's text as the list asks for it (for a reader, or to find a row by
// a typed letter): copied into its buffer, a NUL-free line (the text has
// blanks for NULs).
void row_text(const UsageView& v, NMLVDISPINFOA* info) {
  if (!(info->item.mask & LVIF_TEXT) || info->item.cchTextMax <= 0) return;
  std::string_view line =
      usage_line(v.text, v.lines, static_cast<size_t>(info->item.iItem));
  size_t n = std::min(line.size(), static_cast<size_t>(info->item.cchTextMax - 1));
  std::memcpy(info->item.pszText, line.data(), n);
  info->item.pszText[n] = '\0';
}

// Paints a row itself, whole: the list's own painting takes a row's text
// through a buffer of a few hundred characters and would cut a longer
// line.
LRESULT paint_row(HWND list, const UsageView& v, NMLVCUSTOMDRAW* cd) {
  switch (cd->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
      break;
    default:
      return CDRF_DODEFAULT;
  }
  int row = static_cast<int>(cd->nmcd.dwItemSpec);
  RECT rc = {};
  rc.left = LVIR_BOUNDS;
  if (!SendMessageA(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&rc))) {
    return CDRF_DODEFAULT;
  }
  bool selected = SendMessageA(list, LVM_GETITEMSTATE, row, LVIS_SELECTED) & LVIS_SELECTED;
  HDC dc = cd->nmcd.hdc;
  FillRect(dc, &rc, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  HGDIOBJ old = v.font ? SelectObject(dc, v.font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  std::string_view line = usage_line(v.text, v.lines, static_cast<size_t>(row));
  // The DC clips to the list's client area; TextOut takes an int count.
  int n = static_cast<int>(std::min<size_t>(line.size(), 0x7fffffff));
  TextOutA(dc, rc.left + kTextMargin, rc.top, line.data(), n);
  if (old) SelectObject(dc, old);
  return CDRF_SKIPDEFAULT;
}

}  // namespace

// Each usage window acts on its own list (child IDC_USAGE_EDIT) and its own
// snapshot, so several open reports do not steer one another.
LRESULT CALLBACK USAGEPROC2(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  HWND list = GetDlgItem(wnd, IDC_USAGE_EDIT);
  switch (msg) {
    case WM_SIZE:
      if (list) {
        MoveWindow(list, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
        if (UsageView* v = view_of(wnd)) fit_column(list, *v);
      }
      return 0;
    case WM_SETFOCUS:
      if (list) SetFocus(list);
      return 0;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      UsageView* v = view_of(wnd);
      if (v && hdr->idFrom == IDC_USAGE_EDIT && hdr->code == LVN_GETDISPINFOA) {
        row_text(*v, reinterpret_cast<NMLVDISPINFOA*>(lp));
        return 0;
      }
      if (v && hdr->idFrom == IDC_USAGE_EDIT && hdr->code == NM_CUSTOMDRAW) {
        return paint_row(hdr->hwndFrom, *v, reinterpret_cast<NMLVCUSTOMDRAW*>(lp));
      }
      break;
    }
    case WM_NCDESTROY:
      if (UsageView* v = view_of(wnd)) {
        SetWindowLongPtrA(wnd, GWLP_USERDATA, 0);
        if (v->font) DeleteObject(v->font);
        delete v;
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
  static const bool list_class = [] {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES};
    return InitCommonControlsEx(&icc) != FALSE;
  }();
  // Top-level and unowned: it stays open beside the console.
  HWND wnd = CreateWindowA("USAGE", "Usage Report",
                           WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                           nullptr, nullptr, inst, nullptr);
  if (!wnd) return;
  auto* v = new (std::nothrow) UsageView;
  RECT rc;
  GetClientRect(wnd, &rc);
  // The whole client area from its top left corner at once.
  HWND list = !list_class || !v ? nullptr
      : CreateWindowExA(
            0, WC_LISTVIEWA, "",
            WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA |
                LVS_NOCOLUMNHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
            0, 0, rc.right - rc.left, rc.bottom - rc.top, wnd,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_USAGE_EDIT)), inst,
            nullptr);
  if (!list) {
    delete v;
    DestroyWindow(wnd);
    return;
  }
  SetWindowLongPtrA(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(v));
  v->font = fixed_font(wnd);
  if (v->font) SendMessageA(list, WM_SETFONT, reinterpret_cast<WPARAM>(v->font), FALSE);
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT,
               LVS_EX_FULLROWSELECT);
  LVCOLUMNA col = {};
  col.mask = LVCF_WIDTH;
  col.cx = rc.right - rc.left;
  SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));

  // The whole log: the list costs only its index, whatever the log's size.
  UsageText u = load_usage_text(path, SIZE_MAX / 2);
  if (!usage_text_usable(wnd, u, path)) return;  // the window stays empty
  try {
    v->lines = index_usage_lines(u.text);
  } catch (const std::bad_alloc&) {
    MessageBoxA(wnd, kUsageNoMemory, nullptr, MB_OK | MB_ICONERROR);
    return;
  }
  v->text = std::move(u.text);
  if (!SendMessageA(list, LVM_SETITEMCOUNT, v->lines.count(), 0)) {
    MessageBoxA(GetFocus(), load_string(IDS_OUT_OF_MEMORY).c_str(),
                load_string(IDS_USAGE_CAPTION).c_str(), MB_ICONSTOP);
    return;
  }
  fit_column(list, *v);
  SetFocus(list);
}

}  // namespace console
