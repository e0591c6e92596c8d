// Helpers of the Windows-only platform checks.
#ifndef QUORVA_TESTS_PLATFORM_WIN32_WIN32_TEST_UTIL_H_
#define QUORVA_TESTS_PLATFORM_WIN32_WIN32_TEST_UTIL_H_

#include <windows.h>

// True under Wine, where a few system behaviours differ from Windows.
inline bool under_wine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

#endif  // QUORVA_TESTS_PLATFORM_WIN32_WIN32_TEST_UTIL_H_
