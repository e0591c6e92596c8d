// gui_driver.h: starts VEXDESK.EXE from a test and drives its windows by
// messages, as a user would with keys and clicks.
#ifndef QUORVA_TESTS_CONSOLE_WIN32_GUI_DRIVER_H_
#define QUORVA_TESTS_CONSOLE_WIN32_GUI_DRIVER_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/model/program_entry.h"

namespace gui {

// One running console. The destructor ends it if it still runs, so a failed
// test leaves no process behind.
class Console {
 public:
  // Starts a copy of VEXDESK.EXE that lies in `console_dir`.
  explicit Console(const std::string& console_dir);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool started() const { return process_ != nullptr; }
  DWORD pid() const { return pid_; }
  // Waits for a top-level window of this process with that caption.
  HWND wait_window(const std::string& caption, int timeout_ms = 20000) const;
  bool has_window(const std::string& caption) const;
  // Waits for the process to end; its exit code, or -1 when it did not end.
  long wait_exit(int timeout_ms = 20000);
  bool running() const;
  // Ends the console at once, as a crash would, and waits until it is gone.
  void kill();

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// Waits for a visible top-level window of process `pid` with that caption;
// null when none came within `timeout_ms`.
HWND wait_window_of(DWORD pid, const std::string& caption, int timeout_ms = 20000);

std::string window_text(HWND wnd);
// Texts of every child window (a message box's text, its buttons).
std::vector<std::string> child_texts(HWND wnd);
// Rows of a list box, read back with LB_GETTEXT.
std::vector<std::string> list_rows(HWND list);
// Row i alone; empty when there is no such row.
std::string list_row(HWND list, int i);
// What the screen shows in `r` (screen coordinates): 0x00RRGGBB pixels,
// row by row from the top.
std::vector<uint32_t> screen_pixels(const RECT& r);
// A table entry as the GUI tests lay them out: a program in F:\APPS with
// Scan Time 15 and no Timeout, outside any suite.
console::ProgramEntry program_entry(const std::string& name, int16_t number,
                                    int16_t limit, uint8_t allow_violations = 0);
// A key as it reaches a focused control.
void press_key(HWND wnd, WPARAM vk);
// A click on a push button or menu item: WM_COMMAND with that id.
void command(HWND dlg, int id);

// Real input through the X server of the test's display (xdotool), as a
// user's keyboard and mouse give it: the window procedures see what Wine
// makes of X events, WM_CHAR and the list box's own handling included.
// Each returns true when xdotool did it.
//
// Gives the keyboard focus to the top-level window of that caption and
// types the keys (xdotool's names: "Home", "Down", "Return", "s").
bool x_keys(const std::string& caption, const std::vector<std::string>& keys);
// `clicks` clicks of the left button (2: a double click) at the middle of
// row `i` of a list box.
bool x_click_row(HWND list, int i, int clicks);

}  // namespace gui

#endif  // QUORVA_TESTS_CONSOLE_WIN32_GUI_DRIVER_H_
