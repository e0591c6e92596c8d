// launch_win32.cc: one start with CreateProcess, its peak working set from
// the process handle after the end.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>

#include "bench/stub/launch.h"
#include "platform/platform.h"

namespace stubbench {

long run_once(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& s : argv) {
    if (!line.empty()) line += ' ';
    line += plat::quote_argument(s);
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = nul;
  si.hStdError = nul;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(argv[0].c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "stub_bench: cannot start %s (%lu)\n",
                 argv[0].c_str(), GetLastError());
    std::exit(1);
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  PROCESS_MEMORY_COUNTERS pmc = {};
  long peak = -1;
  if (GetProcessMemoryInfo(pi.hProcess, &pmc, sizeof pmc) &&
      pmc.PeakWorkingSetSize > 0) {
    peak = static_cast<long>(pmc.PeakWorkingSetSize / 1024);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(nul);
  if (code != 0) {
    std::fprintf(stderr, "stub_bench: %s failed (status %lu)\n",
                 argv[0].c_str(), code);
    std::exit(1);
  }
  return peak;
}

std::string flock_program() { return ""; }

}  // namespace stubbench
