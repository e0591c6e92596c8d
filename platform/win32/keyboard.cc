// platform/win32/keyboard.cc: polled keys from the console, without echo.
#include <windows.h>

#include "platform/platform.h"

namespace plat {

namespace {

// Without a console for input (redirected or detached) no key may arrive.
HANDLE console_input() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (in == nullptr || in == INVALID_HANDLE_VALUE ||
      !GetConsoleMode(in, &mode)) {
    return nullptr;
  }
  return in;
}

bool is_modifier(WORD vk) {
  switch (vk) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_CAPITAL:
    case VK_NUMLOCK: case VK_SCROLL: case VK_LWIN: case VK_RWIN:
    case VK_LSHIFT: case VK_RSHIFT: case VK_LCONTROL: case VK_RCONTROL:
    case VK_LMENU: case VK_RMENU:
      return true;
    default:
      return false;
  }
}

// The character code of a key press, 0 for a key without one; false for
// events that are not key presses. Wine's terminal console delivers Esc
// with no character, only its virtual key.
bool key_of(const INPUT_RECORD& r, int* key) {
  if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) return false;
  const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
  unsigned char c = static_cast<unsigned char>(k.uChar.AsciiChar);
  if (c != 0) {
    *key = c;
  } else if (k.wVirtualKeyCode == VK_ESCAPE) {
    *key = 27;
  } else if (is_modifier(k.wVirtualKeyCode)) {
    return false;
  } else {
    *key = 0;
  }
  return true;
}

// Finds the next key press in the console input, dropping every other
// event in front of it; takes it out of the queue when `consume` is set.
// The console's own records are read directly (not through _kbhit, which
// sees nothing from Wine's terminal console).
bool next_key(bool consume, int* key) {
  HANDLE in = console_input();
  if (!in) return false;
  // Wine's terminal console takes in what was typed only for a waiter.
  WaitForSingleObject(in, 0);
  while (true) {
    DWORD pending = 0;
    if (!GetNumberOfConsoleInputEvents(in, &pending) || pending == 0) {
      return false;
    }
    INPUT_RECORD r;
    DWORD got = 0;
    if (!PeekConsoleInputA(in, &r, 1, &got) || got == 0) return false;
    bool is_key = key_of(r, key);
    if (!is_key || consume) ReadConsoleInputA(in, &r, 1, &got);
    if (is_key) return true;
  }
}

}  // namespace

// Console input records come one key at a time and never echo.
void keyboard_begin() {}
void keyboard_end() {}

bool key_waiting() {
  int key;
  return next_key(false, &key);
}

int read_key() {
  int key;
  return next_key(true, &key) ? key : -1;
}

}  // namespace plat
