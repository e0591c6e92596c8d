// usage_window_bench.cc: times VEXDESK opening the usage report on a 10 MB
// audit log (or as many megabytes as given), end to end: from the "Display
// Usage Report" command until the new window's list has every line and
// gives its first and last rows, as it gives them to its painting; and the
// longest the console took meanwhile to answer a message (how long it was
// frozen). Drives the real console by window messages, so it needs a
// display:
//
//   tests/console/win32/with-xvfb.sh PREFIX cmake/wine-run.sh PREFIX
//       build/win32/bin/usage_window_bench.exe [megabytes]   (one line)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/reports/audit_log_gen.h"
#include "bench/support/bench_util.h"
#include "console/model/config.h"
#include "console/model/program_entry.h"
#include "platform/platform.h"
#include "tests/console/win32/list_view_reader.h"

namespace {

using bench::Clock;

struct Found {
  DWORD pid;
  const char* caption;
  HWND wnd;
};

HWND find_window(DWORD pid, const char* caption) {
  Found f{pid, caption, nullptr};
  EnumWindows(
      [](HWND w, LPARAM lp) -> BOOL {
        auto* f = reinterpret_cast<Found*>(lp);
        DWORD p = 0;
        char text[128] = {};
        GetWindowThreadProcessId(w, &p);
        GetWindowTextA(w, text, sizeof text);
        if (p == f->pid && IsWindowVisible(w) && lstrcmpA(text, f->caption) == 0) {
          f->wnd = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&f));
  return f.wnd;
}

// Against the clock, not a count of sleeps: each look may itself block
// (a message sent to a busy window) for far longer than the sleep.
template <typename F>
bool wait_for(F&& done, int timeout_ms) {
  const int64_t until = plat::monotonic_ms() + timeout_ms;
  while (plat::monotonic_ms() < until) {
    if (done()) return true;
    Sleep(2);
  }
  return done();
}

int fail(const char* what) {
  std::fprintf(stderr, "usage_window_bench: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  double megabytes = argc > 1 ? std::atof(argv[1]) : 10;
  char tmp[MAX_PATH];
  GetTempPathA(sizeof tmp, tmp);
  std::string root = std::string(tmp) + "quorva-usage-bench-" +
                     std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(GetTickCount());
  std::string con = root + "\\VEX", log = root + "\\LOG";
  CreateDirectoryA(root.c_str(), nullptr);
  CreateDirectoryA(con.c_str(), nullptr);
  CreateDirectoryA(log.c_str(), nullptr);
  std::string exe = console::beside_executable(plat::executable_path(), "VEXDESK.EXE");
  if (!CopyFileA(exe.c_str(), (con + "\\VEXDESK.EXE").c_str(), FALSE)) {
    return fail("VEXDESK.EXE must be built beside the benchmark");
  }
  if (console::write_config(con + "\\QUORVA.CFG", log) != console::ConfigWrite::kOk) {
    return fail("cannot write QUORVA.CFG");
  }
  console::ProgramEntry e = console::empty_entry();
  console::set_field(e.program_name, sizeof e.program_name, "WP.EXE");
  e.limit = 5;
  e.suite_number = -1;
  std::vector<uint8_t> lmt(console::kProgramEntrySize);
  console::encode_entry(e, lmt.data());
  std::string text = bench::make_audit_log(static_cast<long>(megabytes * 1e6 / 40) + 1);
  text.resize(std::min(text.size(), static_cast<size_t>(megabytes * 1e6)));
  text.resize(text.rfind('\n') + 1);
  if (!bench::make_file(con + "\\QUORVA.LMT", lmt) ||
      !bench::make_file(log + "\\0.AUD", std::vector<uint8_t>(text.begin(), text.end()))) {
    return fail("cannot write the table or the log");
  }

  std::string cmd = "\"" + con + "\\VEXDESK.EXE\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      con.c_str(), &si, &pi)) {
    return fail("cannot start VEXDESK.EXE");
  }
  int status = 0;
  HWND main = nullptr;
  wait_for([&] { return (main = find_window(pi.dwProcessId, "VEXDESK Plus v2.00.15")) != nullptr; },
           30000);
  if (!main) {
    status = fail("no main dialog");
  } else {
    SendMessageA(GetDlgItem(main, 1008), LB_SETCURSEL, 0, 0);
    double best = 1e30, total = 0;
    const int rounds = 3;
    auto without_cr = [](std::string l) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      return l;
    };
    const size_t last_start = text.rfind('\n', text.size() - 2) + 1;  // npos + 1: one line
    const std::string first = without_cr(text.substr(0, text.find('\n')));
    const std::string last = without_cr(text.substr(last_start, text.size() - 1 - last_start));
    const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    double frozen = 0;
    for (int round = 0; round < rounds && status == 0; ++round) {
      Clock::time_point start = Clock::now();
      PostMessageA(main, WM_COMMAND, 115, 0);
      HWND wnd = nullptr, list = nullptr;
      bool shown = wait_for(
          [&] {
            // The console's answer to a message while the window opens.
            Clock::time_point asked = Clock::now();
            DWORD_PTR r;
            SendMessageTimeoutA(main, WM_NULL, 0, 0, SMTO_BLOCK, 120000, &r);
            frozen = std::max(frozen, bench::millis_since(asked, 1));
            if (!wnd) wnd = find_window(pi.dwProcessId, "Usage Report");
            if (wnd && !list) list = GetDlgItem(wnd, 1010);
            return list && gui::list_view_count(list) == lines &&
                   gui::list_view_row(list, 0) == first &&
                   gui::list_view_row(list, static_cast<int>(lines - 1)) == last;
          },
          120000);
      double ms = bench::millis_since(start, 1);
      if (!shown) {
        status = fail("the window never showed the whole log");
        break;
      }
      best = std::min(best, ms);
      total += ms;
      SendMessageA(wnd, WM_CLOSE, 0, 0);
    }
    if (status == 0) {
      std::printf("%-40s %10.1f ms  (best of %d, mean %.1f ms; %.1f MB, %ld lines)\n",
                  "usage window, command to first and last line", best, rounds,
                  total / rounds, text.size() / 1e6, lines);
      std::printf("%-40s %10.1f ms\n", "  longest the console did not answer", frozen);
    }
    PostMessageA(main, WM_COMMAND, 104, 0);
  }
  if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // The console leaves its table read-only.
  plat::set_attributes(con + "\\QUORVA.LMT", plat::kAttrNormal);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
