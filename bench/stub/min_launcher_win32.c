/* min_launcher_win32.c: the least a metered start must do on Windows, as a
 * yardstick for the stub: open the slot file, lock one byte without waiting,
 * start the program, wait for it.
 * Usage: stub_bench_launcher.exe SLOTFILE PROGRAM */
#include <windows.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  HANDLE f = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (f == INVALID_HANDLE_VALUE) return 1;
  OVERLAPPED at = {0};
  if (!LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                  0, &at)) {
    return 1;
  }
  STARTUPINFOA si = {sizeof si};
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(argv[2], argv[2], NULL, NULL, FALSE, 0, NULL, NULL, &si,
                      &pi)) {
    return 1;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(f);
  return 0;
}
