// platform_peer.cc: a Windows program with raw Win32 calls, the other side
// of the native lock and attribute interop checks.
//
//   platform_peer lock FILE OFFSET READYFILE STOPFILE
//       locks one byte, creates READYFILE, holds until STOPFILE exists.
//   platform_peer trylock FILE OFFSET   exit 0 locked, 1 busy, 2 error
//   platform_peer setattr FILE HEX      SetFileAttributesA; exit 0 or 2
//   platform_peer getattr FILE          exit status = attribute byte
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HANDLE open_shared(const char* path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool lock_byte(HANDLE h, unsigned long offset) {
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  ov.Offset = offset;
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    1, 0, &ov) != 0;
}

int lock_and_hold(const char* path, unsigned long offset, const char* ready,
                  const char* stop) {
  HANDLE h = open_shared(path);
  if (h == INVALID_HANDLE_VALUE) return 2;
  if (!lock_byte(h, offset)) return 1;
  HANDLE r = CreateFileA(ready, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (r == INVALID_HANDLE_VALUE) return 2;
  CloseHandle(r);
  for (int i = 0; i < 60000 && GetFileAttributesA(stop) ==
                                   INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(5);
  }
  CloseHandle(h);
  return 0;
}

int try_lock(const char* path, unsigned long offset) {
  HANDLE h = open_shared(path);
  if (h == INVALID_HANDLE_VALUE) return 2;
  int rc = 0;
  if (!lock_byte(h, offset)) {
    rc = GetLastError() == ERROR_LOCK_VIOLATION ? 1 : 2;
  }
  CloseHandle(h);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "lock") == 0) {
    return lock_and_hold(argv[2], std::strtoul(argv[3], nullptr, 0), argv[4],
                         argv[5]);
  }
  if (argc == 4 && std::strcmp(argv[1], "trylock") == 0) {
    return try_lock(argv[2], std::strtoul(argv[3], nullptr, 0));
  }
  if (argc == 4 && std::strcmp(argv[1], "setattr") == 0) {
    DWORD attr = std::strtoul(argv[3], nullptr, 16);
    return SetFileAttributesA(argv[2], attr) ? 0 : 2;
  }
  if (argc == 3 && std::strcmp(argv[1], "getattr") == 0) {
    DWORD attr = GetFileAttributesA(argv[2]);
    if (attr == INVALID_FILE_ATTRIBUTES) return 255;
    return static_cast<int>(attr & 0x37);
  }
  std::fprintf(stderr, "usage: platform_peer lock|trylock|setattr|getattr\n");
  return 3;
}
