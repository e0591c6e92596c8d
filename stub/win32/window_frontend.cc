// window_frontend.cc: the front end of QUORVA.WIN (see window_frontend.h).
//
// The flow polls, it never waits on the front end: the waiting window is a
// modeless dialog whose messages are pumped while the flow asks whether the
// user has given up and while it pauses between two passes.
#include "stub/win32/window_frontend.h"

#include <windows.h>

#include <string>

#include "metering/slot_file.h"
#include "stub/win32/resource.h"

namespace stub {
namespace {

constexpr DWORD kWaitPassMs = 10;
constexpr const char* kCaption = "QUORVA";

// A console text as a window shows it: each line without the blanks that
// indent it on the console, the lines of a paragraph joined, paragraphs
// one empty line apart, no line end after the last.
std::string as_window_text(const std::string& text) {
  std::string out, paragraph;
  size_t pos = 0;
  auto end_paragraph = [&] {
    if (paragraph.empty()) return;
    if (!out.empty()) out += "\n\n";
    out += paragraph;
    paragraph.clear();
  };
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) {
      end_paragraph();
      continue;
    }
    if (!paragraph.empty()) paragraph += ' ';
    paragraph += line.substr(first);
  }
  end_paragraph();
  return out;
}

// A console text in a message box: its own lines, without the last end.
std::string as_message(const std::string& text) {
  std::string out = text;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The waiting window: its Cancel button, Esc and its close box all come as
// IDCANCEL, which sets the flag it was given.
INT_PTR CALLBACK WAITING(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dlg, GWLP_USERDATA, lp);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDCANCEL:
          *reinterpret_cast<bool*>(GetWindowLongPtrA(dlg, GWLP_USERDATA)) =
              true;
          return TRUE;
      }
      break;
  }
  return FALSE;
}

class WindowFrontend final : public Frontend {
 public:
  WindowFrontend() {
    // The slot layer's identification lines are for the record only.
    metering::set_slot_output(
        [](const std::string& text) { OutputDebugStringA(text.c_str()); });
  }

  void say(Say kind, const std::string& text) override {
    switch (kind) {
      case Say::kInfo:
        OutputDebugStringA(text.c_str());
        break;
      case Say::kWaiting:
        open_waiting(as_window_text(text));
        break;
      case Say::kPlace:
        if (waiting_) {
          SetDlgItemTextA(waiting_, IDC_WAIT_PLACE, as_window_text(text).c_str());
        }
        break;
      case Say::kNotice:
        close_waiting();  // the wait is over
        MessageBoxA(nullptr, as_message(text).c_str(), kCaption,
                    MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
        break;
      case Say::kFailure:
        close_waiting();
        MessageBoxA(nullptr, as_message(text).c_str(), kCaption,
                    MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
        break;
    }
  }
  void flush() override {}
  void begin_wait() override { cancelled_ = false; }
  void end_wait() override { close_waiting(); }
  bool cancel_requested() override {
    pump();
    return cancelled_;
  }
  void pause() override {
    DWORD start = GetTickCount();
    while (true) {
      pump();
      DWORD spent = GetTickCount() - start;
      if (cancelled_ || spent >= kWaitPassMs) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, kWaitPassMs - spent,
                                QS_ALLINPUT);
    }
  }

 private:
  void open_waiting(const std::string& text) {
    if (waiting_) return;
    waiting_ = CreateDialogParamA(GetModuleHandleA(nullptr),
                                  MAKEINTRESOURCEA(IDD_WAITING), nullptr,
                                  WAITING,
                                  reinterpret_cast<LPARAM>(&cancelled_));
    if (!waiting_) return;  // the wait goes on, without a way to give up
    SetDlgItemTextA(waiting_, IDC_WAIT_TEXT, text.c_str());
    ShowWindow(waiting_, SW_SHOW);
    SetForegroundWindow(waiting_);
  }
  void close_waiting() {
    if (!waiting_) return;
    DestroyWindow(waiting_);
    waiting_ = nullptr;
    pump();
  }
  void pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (waiting_ && IsDialogMessageA(waiting_, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }

  HWND waiting_ = nullptr;
  bool cancelled_ = false;
};

}  // namespace

Frontend& window_frontend() {
  static WindowFrontend frontend;
  return frontend;
}

}  // namespace stub
