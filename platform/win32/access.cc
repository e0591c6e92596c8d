// platform/win32/access.cc: a file's permissions copied to another. On its
// own because it needs advapi32: a program that never copies permissions
// (every stub) should not load that library at each start.
#include <windows.h>

#include <aclapi.h>

#include "platform/platform.h"
#include "platform/win32/internal.h"

namespace plat {

int copy_access(const std::string& from, const std::string& to) {
  // Under Wine an access list reaches the host only through a lossy
  // mapping (the owner's rights go to the group as well): Linux users'
  // files get the host's own bits.
  win32::HostMode original;
  if (win32::host_mode(from, &original, /*follow=*/true)) {
    return win32::give_stand_in_access(original, to) ? kOk : kErrAccessDenied;
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = GetNamedSecurityInfoA(from.c_str(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return win32::dos_error(rc);
  rc = SetNamedSecurityInfoA(const_cast<char*>(to.c_str()), SE_FILE_OBJECT,
                             DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                             nullptr);
  LocalFree(sd);
  return rc == ERROR_SUCCESS ? kOk : win32::dos_error(rc);
}

}  // namespace plat
