// gui_driver.cc: VEXDESK under test (see gui_driver.h).
#include "tests/console/win32/gui_driver.h"

#include "console/model/config.h"
#include "platform/platform.h"
#include "tests/console/cli/tool_run.h"
#include "tests/support/test_support.h"

namespace gui {
namespace {

// Starts a VEXDESK process and lets a test find its windows, read their contents and operate them
// from outside. Windows are found by enumerating the top-level ones with a Search record, which
// carries the wanted process id and caption in and the handle out. Input takes two routes: window
// messages aimed at a handle, or xdotool on the host, which goes through the X server like a real
// keyboard and mouse. The process handle kept by the constructor serves the waiting and ending
// calls until the destructor closes it.
struct Search {
  DWORD pid;
  std::string caption;
  HWND found;
};

// The process id is compared first, so windows of other programs are never asked for their text, a
// request that can take up to five seconds. Returning FALSE ends the enumeration at the first
// match.
BOOL CALLBACK find_top(HWND wnd, LPARAM lp) {
  Search* s = reinterpret_cast<Search*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  if (pid == s->pid && IsWindowVisible(wnd) && window_text(wnd) == s->caption) {
    s->found = wnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK collect_child(HWND wnd, LPARAM lp) {
  reinterpret_cast<std::vector<std::string>*>(lp)->push_back(window_text(wnd));
  return TRUE;
}

}  // namespace

// The command line is quoted in case the path has spaces, and passed as a writable buffer, as
// CreateProcess asks. The console directory is also the working directory.
Console::Console(const std::string& console_dir) {
  std::string exe = console_dir + "\\VEXDESK.EXE";
  std::string cmd = "\"" + exe + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0,
                     nullptr, console_dir.c_str(), &si, &pi)) {
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    // Waits at most ten seconds for the program to be ready for input; the result is not checked,
    // so callers still wait for the window they need.
    WaitForInputIdle(process_, 10000);
  }
}

// A process still running is ended and waited for before its handle is closed, because Windows
// will not delete the EXE of a running program.
Console::~Console() {
  if (process_ == nullptr) return;
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 10000);
  }
  CloseHandle(process_);
}

// Polls until a visible window has exactly this caption; on timeout the result is null.
HWND wait_window_of(DWORD pid, const std::string& caption, int timeout_ms) {
  Search s{pid, caption, nullptr};
  testsupport::wait_until(
      [&] {
        EnumWindows(find_top, reinterpret_cast<LPARAM>(&s));
        return s.found != nullptr;
      },
      timeout_ms);
  return s.found;
}

HWND Console::wait_window(const std::string& caption, int timeout_ms) const {
  return wait_window_of(pid_, caption, timeout_ms);
}

// Looks once without waiting, which suits a check that a window is absent.
bool Console::has_window(const std::string& caption) const {
  Search s{pid_, caption, nullptr};
  EnumWindows(find_top, reinterpret_cast<LPARAM>(&s));
  return s.found != nullptr;
}

// Gives -1 both on timeout and when no process was started. The code is read only after the
// process has ended, so it cannot be the "still active" value.
long Console::wait_exit(int timeout_ms) {
  if (process_ == nullptr) return -1;
  if (WaitForSingleObject(process_, static_cast<DWORD>(timeout_ms)) !=
      WAIT_OBJECT_0) {
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return static_cast<long>(code);
}

// The handle stays open, so wait_exit can still be called afterwards.
void Console::kill() {
  if (process_ == nullptr) return;
  TerminateProcess(process_, 99);
  WaitForSingleObject(process_, 10000);
}

bool Console::running() const {
  return process_ != nullptr &&
         WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

// Sends WM_GETTEXT itself because GetWindowText does not fetch the text of a control in another
// process. A window that does not answer within five seconds yields an empty string, and text is
// cut at 511 characters.
std::string window_text(HWND wnd) {
  char buf[512] = {};
  SendMessageTimeoutA(wnd, WM_GETTEXT, sizeof buf,
                      reinterpret_cast<LPARAM>(buf), SMTO_BLOCK, 5000,
                      nullptr);
  return buf;
}

// EnumChildWindows also descends into children of children, so nested controls are included.
std::vector<std::string> child_texts(HWND wnd) {
  std::vector<std::string> out;
  EnumChildWindows(wnd, collect_child, reinterpret_cast<LPARAM>(&out));
  return out;
}

std::string list_row(HWND list, int i) {
  // The wide form: Wine hands a list box's text to another process only
  // in the control's own (Unicode) form.
  LRESULT len = SendMessageW(list, LB_GETTEXTLEN, i, 0);
  // LB_ERR is negative, so a row that does not exist gives an empty string, as does one over 1000
  // characters.
  if (len < 0 || len > 1000) return std::string();
  std::wstring buf(static_cast<size_t>(len) + 1, L'\0');
  SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buf.data()));
  std::string out;
  for (size_t k = 0; k < static_cast<size_t>(len); ++k) {
    // Characters below 0x100 keep their value as one byte; 0x20AC, for one, becomes '?'.
    out += static_cast<char>(buf[k] < 0x100 ? buf[k] : '?');
  }
  return out;
}

std::vector<std::string> list_rows(HWND list) {
  std::vector<std::string> rows;
  // On LB_ERR the count is -1, the loop does not run and the result is empty.
  LRESULT n = SendMessageA(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) rows.push_back(list_row(list, static_cast<int>(i)));
  return rows;
}

// Copies a rectangle given in screen coordinates, one 32-bit value a pixel, row by row from the
// top. With a width of 100, the pixel at x 3, y 2 is element 203.
std::vector<uint32_t> screen_pixels(const RECT& r) {
  int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return {};
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  // A negative height makes the bitmap top-down; a positive one would put the bottom row first.
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  // GDI may batch drawing calls, so the copy must be flushed before the bits are read directly.
  GdiFlush();
  std::vector<uint32_t> px(static_cast<uint32_t*>(bits),
                           static_cast<uint32_t*>(bits) + static_cast<size_t>(width) * height);
  // The pixels are already copied out, as deleting the bitmap frees its bits. It has to be
  // deselected before it is deleted.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return px;
}

console::ProgramEntry program_entry(const std::string& name, int16_t number,
                                    int16_t limit, uint8_t allow_violations) {
  // Starting from an empty entry gives every field not set below a defined value.
  console::ProgramEntry e = console::empty_entry();
  console::set_field(e.program_name, sizeof e.program_name, name.c_str());
  console::set_field(e.program_path, sizeof e.program_path, "F:\\APPS");
  e.program_number = number;
  e.limit = limit;
  e.allow_violations = allow_violations;
  e.suite_number = -1;
  e.scan_time = 15;
  e.timeout = -1;
  return e;
}

// Sent, not posted, so the window procedure has handled both messages on return. The key-up value
// sets the top two bits, for a key that was down and is now released, with a repeat count of 1.
void press_key(HWND wnd, WPARAM vk) {
  SendMessageA(wnd, WM_KEYDOWN, vk, 1);
  SendMessageA(wnd, WM_KEYUP, vk, 0xC0000001);
}

// Posted so that the caller is not held up while the handler runs a dialog of its own. BN_CLICKED
// is 0, so the same message serves for menu items such as IDM_EXIT.
void command(HWND dlg, int id) {
  PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

namespace {

// Runs xdotool on the host, waiting for it to end.
bool xdotool(const std::vector<std::string>& args) {
  admintest::Result r = admintest::run_host_program("/usr/bin/xdotool", args);
  return r.rc == 0;
}

}  // namespace

// One xdotool run finds the window, focuses it and types the keys 100 ms apart. The caption
// becomes an anchored regular expression, so a dot in it matches any character.
bool x_keys(const std::string& caption, const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"search", "--sync", "--limit", "1", "--name",
                                   "^" + caption + "$", "windowfocus", "--sync",
                                   "key", "--delay", "100"};
  args.insert(args.end(), keys.begin(), keys.end());
  if (!xdotool(args)) return false;
  // Let the console take what the keys posted.
  plat::sleep_ms(500);
  return true;
}

// The row must be in view, as the click lands on its place on the screen. Two clicks 80 ms apart
// count as a double click under the usual settings.
bool x_click_row(HWND list, int i, int clicks) {
  RECT r = {};
  if (SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(i),
                   reinterpret_cast<LPARAM>(&r)) == LB_ERR) {
    return false;
  }
  // The rectangle is in the list's client coordinates: left 0, top 16, right 200, bottom 32 gives
  // (100, 24), which is then shifted to screen coordinates for xdotool.
  POINT at = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(list, &at);
  if (!xdotool({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y),
                "click", "--repeat", std::to_string(clicks), "--delay", "80", "1"})) {
    return false;
  }
  plat::sleep_ms(500);
  return true;
}

}  // namespace gui
