// file_facts.cc (Windows): the file's attributes and link count from a
// handle opened on the name itself (a reparse point not followed), and what
// this account may do with it. Access lists are not read: other users'
// rights are left to the file server's administrator. Under Wine on a
// Linux host the kind and the count of names are the host's own.
#include "console/doctor/file_facts.h"

#include <windows.h>

#include "platform/platform.h"

namespace doctor {

namespace {

// True when the account can open the file with `access` (nothing is
// changed: the handle is closed at once).
bool can_open(const std::string& path, DWORD access, DWORD flags) {
  HANDLE h = CreateFileA(path.c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// Under Wine on a Linux host, what the host's own lstat(2) tells of the
// kind, which Wine's view hides (it shows a link as the file it names).
bool host_facts(const std::string& path, FileFacts* f) {
  plat::HostEntry e;
  int rc = plat::host_entry(path, &e);
  if (rc == plat::kErrInvalidFunction) return false;
  if (rc != 0) {
    f->error = rc;
    return true;
  }
  f->kind = e.type == plat::HostEntry::kRegular     ? FileKind::kRegular
            : e.type == plat::HostEntry::kDirectory ? FileKind::kDirectory
            : e.type == plat::HostEntry::kLink      ? FileKind::kLink
                                                    : FileKind::kSpecial;
  f->links = static_cast<uint32_t>(e.links);
  // The owner and the permission classes stay unknown: the checks test
  // what this account may do, as on Windows.
  return true;
}

}  // namespace

FileFacts file_facts(const std::string& path) {
  FileFacts f;
  const bool on_host = host_facts(path, &f);
  if (on_host && (f.error != 0 || f.kind == FileKind::kLink)) return f;
  DWORD attr = GetFileAttributesA(path.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    f.error = e == ERROR_FILE_NOT_FOUND   ? plat::kErrFileNotFound
              : e == ERROR_PATH_NOT_FOUND ? plat::kErrPathNotFound
              : e == ERROR_ACCESS_DENIED  ? plat::kErrAccessDenied
                                          : plat::kErrGeneralFailure;
    return f;
  }
  DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
  if (attr & FILE_ATTRIBUTE_REPARSE_POINT) {
    f.kind = FileKind::kLink;
    return f;
  }
  if (!on_host) {
    f.kind = (attr & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kDirectory
                                                : FileKind::kRegular;
  }
  HANDLE h = CreateFileA(path.c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, flags, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!on_host && GetFileInformationByHandle(h, &info)) {
      f.links = info.nNumberOfLinks;
    }
    if (f.kind == FileKind::kRegular && GetFileType(h) != FILE_TYPE_DISK) {
      f.kind = FileKind::kSpecial;
    }
    CloseHandle(h);
  }
  f.mine.read = can_open(path, GENERIC_READ, flags);
  f.mine.write = f.kind == FileKind::kDirectory
                     ? can_open(path, FILE_ADD_FILE, flags)
                     : can_open(path, GENERIC_WRITE, flags);
  f.mine.run = f.kind == FileKind::kRegular && can_open(path, GENERIC_EXECUTE, flags);
  return f;
}

int directory_names(const std::string& dir, std::vector<std::string>* out) {
  out->clear();
  std::string pattern = dir;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') {
    pattern += '\\';
  }
  pattern += '*';
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND ? 0
           : e == ERROR_ACCESS_DENIED ? plat::kErrAccessDenied
                                      : plat::kErrPathNotFound;
  }
  do {
    std::string name = fd.cFileName;
    if (name != "." && name != "..") out->push_back(name);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return 0;
}

std::string group_name(uint32_t gid) { return std::to_string(gid); }

std::string user_name(uint32_t uid) { return std::to_string(uid); }

}  // namespace doctor
