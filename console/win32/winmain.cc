// winmain.cc: the console's start-up and exit: one instance per workstation,
// window classes, hidden owner window, QUORVA.CFG, main dialog, save.
#include <windows.h>

#include "console/admin/executables/pe.h"
#include "console/model/config.h"
#include "console/model/console_lock.h"
#include "console/win32/app.h"
#include "console/win32/resource.h"
#include "console/win32/suite_dialogs.h"
#include "platform/platform.h"

namespace console {

App& app() {
  static App a;
  return a;
}

std::string load_string(UINT id) {
  char buf[256];
  int n = LoadStringA(app().instance, id, buf, sizeof buf);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

void show_error(HWND owner, const std::string& text) {
  MessageBoxA(owner, text.c_str(), kCaption, MB_OK);
}

void show_outcome(HWND owner, const Outcome& o) {
  for (const Message& m : o.messages) {
    MessageBoxA(owner, m.text.c_str(), m.caption.c_str(), MB_OK);
  }
}

INT_PTR warning_procedure(HWND dlg, UINT msg, WPARAM wp, WarningList list,
                          Outcome (*op)(ConsoleState&, uint16_t),
                          bool stay_after_refusal) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg != WM_COMMAND) return FALSE;
  switch (LOWORD(wp)) {
    case IDOK: {
      ConsoleState& s = *app().state;
      bool programs = list == WarningList::kPrograms;
      uint16_t k = programs ? s.selected_index : s.member_index;
      Outcome o = op(s, k);
      show_outcome(dlg, o);
      if (o.ok) {
        SendMessageA(programs ? main_list() : member_list(), LB_DELETESTRING, k, 0);
      }
      if (o.ok || !stay_after_refusal) EndDialog(dlg, 1);
      return TRUE;
    }
    case IDCANCEL:
      EndDialog(dlg, 1);
      return TRUE;
  }
  return FALSE;
}

std::string item_text(HWND dlg, int id, int max_chars) {
  std::string buf(static_cast<size_t>(max_chars) + 1, '\0');
  int n = GetDlgItemTextA(dlg, id, buf.data(), max_chars + 1);
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

LRESULT CALLBACK MAINWNDPROC(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcA(wnd, msg, wp, lp);
}

namespace {

// Exit codes of the console.
constexpr int kExitNormal = 0;
constexpr int kExitNoLogDirectory = 0xFFFF;

// Per workstation: the Global namespace spans every session of the machine.
constexpr const char* kInstanceMutex = "Global\\QUORVA.VEXDESK.Instance";

// How long the console waits for a change of the administration tool to
// end before it loads the table (such a change takes well under a second).
constexpr int kConsoleLockWaitMs = 3000;

bool define_class(HINSTANCE inst, const char* name, WNDPROC proc,
                  const char* menu) {
  WNDCLASSA wc = {};
  wc.style = 0;
  wc.lpfnWndProc = proc;
  wc.hInstance = inst;
  wc.hIcon = LoadIconA(inst, "VEXDESKW");
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszMenuName = menu;
  wc.lpszClassName = name;
  return RegisterClassA(&wc) != 0;
}

bool config_exists(const std::string& cfg_path, std::string* log_dir) {
  return read_config(cfg_path, log_dir) == 0;
}

}  // namespace

int console_main(HINSTANCE inst) {
  App& a = app();
  a.instance = inst;

  HANDLE mutex = CreateMutexA(nullptr, FALSE, kInstanceMutex);
  if (mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    MessageBoxA(nullptr, load_string(IDS_ALREADY_RUNNING).c_str(), kCaption,
                MB_OK);
    if (mutex) CloseHandle(mutex);
    return kExitNormal;
  }

  if (!define_class(inst, "VEXDESKW", MAINWNDPROC, "VEXDESKW_MENU") ||
      !define_class(inst, "USAGE", USAGEPROC2, nullptr)) {
    return kExitNormal;
  }
  a.owner = CreateWindowA("VEXDESKW", "VEXDESKW",
                          WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU |
                              WS_THICKFRAME | WS_MINIMIZEBOX,
                          CW_USEDEFAULT, CW_USEDEFAULT, 500, 200, nullptr,
                          nullptr, inst, nullptr);
  if (a.owner == nullptr) return kExitNormal;

  // The state, with both tables, lives for the whole run; nothing else
  // allocates them.
  a.state = new ConsoleState;
  a.state->give_icon = give_program_icon;
  std::string exe = plat::executable_path();
  a.state->console_dir = console_directory(exe);
  a.cfg_path = beside_executable(exe, "QUORVA.CFG");

  int code = kExitNormal;
  std::string log_dir;
  if (!config_exists(a.cfg_path, &log_dir)) {
    DialogBoxParamA(inst, MAKEINTRESOURCEA(IDD_VEXCFG), a.owner, VEXCFG, 0);
    if (a.ending || !config_exists(a.cfg_path, &log_dir)) {
      code = kExitNoLogDirectory;
    }
  }
  if (code == kExitNormal) {
    a.state->log_dir = log_dir;
    // Held until the table is saved at exit, so the tool refuses to change
    // it meanwhile. When another console on this directory holds it, this
    // one runs as consoles always could, without it.
    ConsoleLock lock;
    take_console_lock(a.cfg_path, kConsoleLockWaitMs, &lock);
    DialogBoxParamA(inst, MAKEINTRESOURCEA(IDD_VEXDESK), a.owner, VEXDESK, 0);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    if (save_at_exit(*a.state) != 0) show_error(nullptr, kTableSaveError);
    release_console_lock(&lock);
  }

  delete a.state;
  a.state = nullptr;
  DestroyWindow(a.owner);
  CloseHandle(mutex);
  return code;
}

}  // namespace console

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int) {
  return console::console_main(inst);
}
