// platform/win32/system.cc: error texts, environment, clock and sleeping.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/win32/internal.h"

namespace plat {

int last_system_error() { return static_cast<int>(GetLastError()); }

std::string system_error_text(int system_error) {
  char buf[512];
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(system_error), 0, buf, sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' ||
                   buf[n - 1] == ' ' || buf[n - 1] == '.')) {
    --n;
  }
  if (n == 0) {
    std::snprintf(buf, sizeof buf, "system error %d", system_error);
    return buf;
  }
  return std::string(buf, n);
}

// The Win32 environment block, not the C runtime's copy: it is what
// children receive, and both sides of a get/set then agree.
bool get_env(const std::string& name, std::string* value) {
  std::string buf(256, '\0');
  while (true) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableA(name.c_str(), buf.data(),
                                      static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      value->clear();
      return true;
    }
    if (n < buf.size()) {
      buf.resize(n);
      *value = buf;
      return true;
    }
    buf.resize(n + 1);
  }
}

std::string login_name() {
  std::string name;
  return get_env("USERNAME", &name) ? name : std::string();
}

// The C runtime's copy is kept in step too, for code that reads getenv().
// It cannot hold an empty value (that removes the variable there).
void set_env(const std::string& name, const std::string& value) {
  if (!value.empty()) _putenv_s(name.c_str(), value.c_str());
  SetEnvironmentVariableA(name.c_str(), value.c_str());
}

void unset_env(const std::string& name) {
  _putenv_s(name.c_str(), "");
  SetEnvironmentVariableA(name.c_str(), nullptr);
}

int64_t monotonic_ms() { return static_cast<int64_t>(GetTickCount64()); }

int64_t time_seconds() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  // 100 ns ticks since 1601 to seconds since 1970.
  return static_cast<int64_t>(t.QuadPart / 10000000ULL) - 11644473600LL;
}

DateTime local_now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return DateTime{st.wYear, st.wMonth,  st.wDay,
                  st.wHour, st.wMinute, st.wSecond};
}

void sleep_ms(int milliseconds) {
  Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0);
}

}  // namespace plat
