// launch_win32.cc: one start with CreateProcess, its peak working set from
// the process handle after the end.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>

#include "bench/stub/launch.h"
#include "platform/platform.h"

namespace stubbench {

namespace {

// Plain handles with no destructor: whoever calls start() must pass the result to finish() to
// close both.
struct Started {
  HANDLE process = nullptr;
  HANDLE nul = nullptr;
};

Started start(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& s : argv) {
    if (!line.empty()) line += ' ';
    line += plat::quote_argument(s);
  }
  // TRUE makes the NUL handle inheritable; the child gets it only because CreateProcessA is also
  // told to inherit handles.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  Started st;
  st.nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = st.nul;
  si.hStdError = st.nul;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(argv[0].c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "stub_bench: cannot start %s (%lu)\n",
                 argv[0].c_str(), GetLastError());
    std::exit(1);
  }
  // Only the process handle is needed from here on, for the wait, the memory figures and the exit
  // code.
  CloseHandle(pi.hThread);
  st.process = pi.hProcess;
  return st;
}

// The process's memory figures in KiB, -1 when the system does not tell
// (Wine forgets them once the process has gone).
long memory_kb(HANDLE process, bool peak) {
  PROCESS_MEMORY_COUNTERS pmc = {};
  if (!GetProcessMemoryInfo(process, &pmc, sizeof pmc)) return -1;
  SIZE_T bytes = peak ? pmc.PeakWorkingSetSize : pmc.WorkingSetSize;
  // A reading of zero bytes counts as no answer, the same as a failed call.
  return bytes > 0 ? static_cast<long>(bytes / 1024) : -1;
}

// Call it after the process has ended and after the last memory_kb(), since it closes the process
// handle. The code starts at 1, so a failed query counts as a failed run.
void finish(const std::vector<std::string>& argv, Started& st) {
  DWORD code = 1;
  GetExitCodeProcess(st.process, &code);
  CloseHandle(st.process);
  CloseHandle(st.nul);
  if (code != 0) {
    std::fprintf(stderr, "stub_bench: %s failed (status %lu)\n",
                 argv[0].c_str(), code);
    std::exit(1);
  }
}

}  // namespace

long run_once(const std::vector<std::string>& argv) {
  Started st = start(argv);
  WaitForSingleObject(st.process, INFINITE);
  // The open handle still refers to the ended process, so its peak can be asked for before
  // finish() closes it.
  long peak = memory_kb(st.process, true);
  finish(argv, st);
  return peak;
}

long resident_while_running(const std::vector<std::string>& argv) {
  Started st = start(argv);
  long peak = -1;
  // The wait is also the pause between samples: it times out after 2 ms while the program runs and
  // returns at once when it ends. A failed sample is -1 and never replaces peak.
  while (WaitForSingleObject(st.process, 2) == WAIT_TIMEOUT) {
    long now = memory_kb(st.process, false);
    if (now > peak) peak = now;
  }
  finish(argv, st);
  return peak;
}

std::string flock_program() { return ""; }

}  // namespace stubbench
