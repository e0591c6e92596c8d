// platform/win32/keyboard.cc: polled keys from the console, without echo.
#include <windows.h>
#include <conio.h>

#include "platform/platform.h"

namespace plat {

namespace {

// _kbhit reads the console itself, whatever stdin is; without a console
// for input (redirected or detached) no key may ever arrive.
bool have_console_input() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

}  // namespace

// The console already delivers single keys without echo to _getch.
void keyboard_begin() {}
void keyboard_end() {}

bool key_waiting() { return have_console_input() && _kbhit() != 0; }

int read_key() {
  if (!key_waiting()) return -1;
  int c = _getch();
  // Function and cursor keys come as a prefix and a scan code: one key with
  // no character code.
  if (c == 0 || c == 0xE0) {
    _getch();
    return 0;
  }
  return c;
}

}  // namespace plat
