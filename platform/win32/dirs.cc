// platform/win32/dirs.cc: directory search, names and current directories.
#include <windows.h>

#include <cctype>
#include <cstdio>

#include "platform/dos_names.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "platform/stand_in.h"
#include "platform/win32/internal.h"

namespace plat {

// ---------------------------------------------------------------------------
// Directory search

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

constexpr uint8_t kMaskedBits = kAttrHidden | kAttrSystem | kAttrDirectory;

}  // namespace

int dosname::scan_directory(const std::string& pattern, uint8_t attr_mask,
                            size_t limit, std::vector<DirEntry>* out) {
  const auto [dir, name_pattern] = dosname::split_pattern(pattern);
  // A plain name is handed to the system, so that a large directory is not
  // listed to find one file; the answer is still filtered below, since the
  // system also matches short names.
  std::string query =
      dosname::has_wildcards(name_pattern) || name_pattern.empty() ? dir + "*" : pattern;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(query.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // An empty root has no entries at all, not even "." and "..".
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) {
      return kOk;
    }
    int dos = win32::dos_error(code);
    return dos == kErrFileNotFound ? kErrPathNotFound : dos;
  }
  do {
    std::string name = fd.cFileName;
    if (name == "." || name == "..") continue;
    uint8_t attr = static_cast<uint8_t>(
        fd.dwFileAttributes &
        (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
         FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
         FILE_ATTRIBUTE_ARCHIVE));
    if ((attr & kMaskedBits) & ~attr_mask) continue;
    if (!dosname::wildcard_match(name_pattern, name)) continue;
    DirEntry e;
    e.name = name;
    e.attr = attr;
    e.size = (attr & kAttrDirectory)
                 ? 0
                 : (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) |
                       fd.nFileSizeLow;
    win32::filetime_to_dos(fd.ftLastWriteTime, &e.dos_date, &e.dos_time);
    out->push_back(std::move(e));
    if (limit && out->size() >= limit) break;
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return kOk;
}

// ---------------------------------------------------------------------------
// Names

bool path_exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int rename_file(const std::string& from, const std::string& to) {
  if (int e = fault::check(fault::Call::kRename)) return e;
  // Wine clears a file's execute bits when its name stops ending in .EXE
  // (and sets them when it starts to): a Linux program moved aside must
  // stay runnable, so the file keeps its own.
  win32::HostMode kept;
  bool on_host = win32::host_mode(from, &kept);
  if (!MoveFileA(from.c_str(), to.c_str())) return win32::last_dos_error();
  if (on_host) win32::set_host_mode(to, kept.mode);
  return kOk;
}

int remove_file(const std::string& path) {
  if (int e = fault::check(fault::Call::kRemove)) return e;
  // Wine would delete the file a host's link names, not the link.
  int rc = kOk;
  if (win32::host_link(path) && win32::host_unlink(path, &rc)) return rc;
  if (!DeleteFileA(path.c_str())) return win32::last_dos_error();
  return kOk;
}

int replace_file(const std::string& from, const std::string& to) {
  if (int e = fault::check(fault::Call::kRename)) return e;
  // MoveFileEx refuses to replace a read-only file.
  DWORD attrs = GetFileAttributesA(to.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesA(to.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  }
  win32::HostMode kept;  // as for rename_file()
  bool on_host = win32::host_mode(from, &kept);
  if (!MoveFileExA(from.c_str(), to.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    int dos = win32::last_dos_error();
    if (attrs != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(to.c_str(), attrs);
    return dos;
  }
  if (on_host) win32::set_host_mode(to, kept.mode);
  return kOk;
}

int make_directory(const std::string& path) {
  if (!CreateDirectoryA(path.c_str(), nullptr)) return win32::last_dos_error();
  return kOk;
}

int make_shared_directory(const std::string& path) {
  if (int rc = make_directory(path)) return rc;
  if (!win32::under_wine()) return kOk;
  int rc = kOk;
  // A Linux host gives the sticky bit, which no access list can say.
  if (win32::host_directory_mode(path, [](unsigned) { return 01777u; }, &rc)) {
    return rc;
  }
  win32::Handle dir(win32::open_entry(path, READ_CONTROL | WRITE_DAC));
  if (!dir.valid()) return win32::last_dos_error();
  return win32::open_to_everyone(dir.get()) ? kOk : kErrAccessDenied;
}

int make_public_directory(const std::string& path) {
  if (int rc = make_directory(path)) return rc;
  int rc = kOk;
  win32::host_directory_mode(path, [](unsigned) { return 0755u; }, &rc);
  return rc;
}

int set_directory_use(const std::string& path, DirectoryUse use) {
  int rc = kOk;
  auto shared = [](unsigned m) { return directory_use_mode(m, DirectoryUse::kShared); };
  auto pub = [](unsigned m) { return directory_use_mode(m, DirectoryUse::kPublic); };
  if (win32::host_directory_mode(path, use == DirectoryUse::kShared
                                           ? +shared
                                           : +pub,
                                 &rc)) {
    return rc;
  }
  DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win32::last_dos_error();
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? kOk : kErrPathNotFound;
}

int share_existing_file(const std::string& path, bool published) {
  int rc = kOk;
  if (win32::host_share_existing(path, published, &rc)) return rc;
  DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win32::last_dos_error();
  return (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
             ? kErrAccessDenied
             : kOk;
}

int get_append_only(const std::string& path, bool* on) {
  *on = false;
  int rc = kErrInvalidFunction;
  win32::host_append_only(path, nullptr, on, &rc);
  return rc;
}

int set_append_only(const std::string& path, bool on) {
  int rc = kErrInvalidFunction;
  bool now = false;
  win32::host_append_only(path, &on, &now, &rc);
  return rc;
}

int host_entry(const std::string& path, HostEntry* out) {
  *out = HostEntry{};
  int rc = kErrInvalidFunction;
  win32::host_lstat(path, out, &rc);
  return rc;
}

bool may_write_directory(const std::string& path) {
  bool may = false;
  if (win32::host_may_write_directory(path, &may)) return may;
  DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  // Only the file server knows the access list's answer: a file of a
  // unique name is made and goes with its handle.
  std::string dir = path;
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  for (int attempt = 0; attempt < 8; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "quorva-%lx-%lx-%d.$$$",
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(GetTickCount()), attempt);
    HANDLE h = CreateFileA((dir + name).c_str(), GENERIC_WRITE | DELETE, 0,
                           nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

int remove_directory(const std::string& path) {
  if (!RemoveDirectoryA(path.c_str())) {
    // DOS names a missing directory a missing path.
    int dos = win32::last_dos_error();
    return dos == kErrFileNotFound ? kErrPathNotFound : dos;
  }
  return kOk;
}

std::string host_path(const std::string& path) { return path; }

std::string unmapped_drive_note(const std::string& path) {
  if (path.size() < 2 || path[1] != ':' || !std::isalpha(
          static_cast<unsigned char>(path[0]))) {
    return "";
  }
  char letter = static_cast<char>(
      std::toupper(static_cast<unsigned char>(path[0])));
  const char root[] = {letter, ':', '\\', '\0'};
  if (GetDriveTypeA(root) != DRIVE_NO_ROOT_DIR) return "";
  return std::string("Drive ") + letter +
         ": is not mapped: map it to the share on this machine (under Wine: "
         "a link in the prefix's dosdevices)\n";
}

// ---------------------------------------------------------------------------
// Current drive and directories

namespace {

std::string process_directory() {
  DWORD n = GetCurrentDirectoryA(0, nullptr);
  std::string buf(n + 1, '\0');
  n = GetCurrentDirectoryA(static_cast<DWORD>(buf.size()), buf.data());
  buf.resize(n);
  return buf;
}

int drive_of(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(path[0]))) {
    return std::toupper(static_cast<unsigned char>(path[0])) - 'A' + 1;
  }
  return 0;
}

}  // namespace

int current_drive() { return drive_of(process_directory()); }

int get_current_directory(int drive, std::string* out) {
  if (drive == 0) drive = current_drive();
  if (drive < 1 || drive > 26) return kErrInvalidDrive;
  if (!(GetLogicalDrives() & (1u << (drive - 1)))) return kErrInvalidDrive;
  // "X:." resolves to the drive's own current directory: the process's for
  // the current drive, the remembered one ("=X:") for the others.
  char query[] = {static_cast<char>('A' + drive - 1), ':', '.', '\0'};
  char buf[MAX_PATH * 2];
  DWORD n = GetFullPathNameA(query, sizeof buf, buf, nullptr);
  if (n == 0 || n >= sizeof buf) return kErrInvalidDrive;
  std::string full(buf, n);
  size_t start = 2;
  while (start < full.size() && is_separator(full[start])) ++start;
  std::string rest = full.substr(start);
  while (!rest.empty() && is_separator(rest.back())) rest.pop_back();
  *out = rest;
  return kOk;
}

int change_directory(const std::string& path) {
  std::string before = process_directory();
  int old_drive = drive_of(before);
  if (!SetCurrentDirectoryA(path.c_str())) {
    int dos = win32::last_dos_error();
    return dos == kErrFileNotFound ? kErrPathNotFound : dos;
  }
  // Remember each drive's directory the way the command interpreter does,
  // so that "X:." keeps naming it after another drive becomes current.
  std::string now = process_directory();
  int new_drive = drive_of(now);
  if (new_drive) {
    char var[] = {'=', static_cast<char>('A' + new_drive - 1), ':', '\0'};
    SetEnvironmentVariableA(var, now.c_str());
  }
  if (old_drive && old_drive != new_drive) {
    char var[] = {'=', static_cast<char>('A' + old_drive - 1), ':', '\0'};
    SetEnvironmentVariableA(var, before.c_str());
  }
  return kOk;
}

int full_directory_path(const std::string& path, std::string* out) {
  char buf[MAX_PATH * 2];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
  if (n == 0 || n >= sizeof buf) return kErrPathNotFound;
  std::string full(buf, n);
  DWORD attr = GetFileAttributesA(full.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) {
    int dos = win32::last_dos_error();
    return dos == kErrFileNotFound ? kErrPathNotFound : dos;
  }
  if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return kErrPathNotFound;
  // As GetCurrentDirectory() gives it: no separator after a directory.
  while (full.size() > 3 && is_separator(full.back())) full.pop_back();
  *out = full;
  return kOk;
}

std::string executable_path() {
  std::string buf(MAX_PATH, '\0');
  while (true) {
    DWORD n = GetModuleFileNameA(nullptr, buf.data(),
                                 static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

namespace {

// A security descriptor whose DACL grants the file's owner alone, for a
// file that other users must not read. advapi32 is loaded only when such a
// file is made (seldom: the stub's swap file), not at every start of every
// program that links the platform layer. Null when the system cannot make
// one; the file then takes its directory's permissions.
class OwnerOnly {
 public:
  OwnerOnly() {
    using Convert = BOOL(WINAPI*)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*,
                                  PULONG);
    HMODULE advapi = LoadLibraryW(L"advapi32.dll");
    auto convert = advapi ? reinterpret_cast<Convert>(reinterpret_cast<void*>(
                                GetProcAddress(advapi,
                                               "ConvertStringSecurityDescriptor"
                                               "ToSecurityDescriptorW")))
                          : nullptr;
    // Protected DACL, one entry: full access for the owner.
    if (convert &&
        convert(L"D:P(A;;FA;;;OW)", 1 /* SDDL_REVISION_1 */, &sd_, nullptr)) {
      attrs_.nLength = sizeof attrs_;
      attrs_.lpSecurityDescriptor = sd_;
      attrs_.bInheritHandle = FALSE;
    }
  }
  ~OwnerOnly() {
    if (sd_) LocalFree(sd_);
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  SECURITY_ATTRIBUTES* get() { return sd_ ? &attrs_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  SECURITY_ATTRIBUTES attrs_ = {};
};

HANDLE create_new_private(const std::string& path, OwnerOnly& owner_only) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, owner_only.get(),
                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int create_private_file(const std::string& path, File* out) {
  if (out->is_open()) close_file(*out);
  if (int e = fault::check(fault::Call::kOpen)) return e;
  OwnerOnly owner_only;
  HANDLE h = create_new_private(path, owner_only);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
      return kErrFileExists;
    }
    return win32::dos_error(code);
  }
  FileAccess::set_handle(*out, h);
  return kOk;
}

int create_unique_file(const std::string& directory, File* out,
                       std::string* path) {
  if (out->is_open()) close_file(*out);
  std::string dir = directory;
  if (!dir.empty() && !is_separator(dir.back()) && dir.back() != ':') {
    dir.push_back('\\');
  }
  // Eight hex digits, no extension, as DOS names its unique files.
  DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
  OwnerOnly owner_only;
  for (DWORD attempt = 0; attempt < 0x10000; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "%08lX",
                  static_cast<unsigned long>(seed + attempt * 0x9E3779B1u));
    std::string candidate = dir + name;
    HANDLE h = create_new_private(candidate, owner_only);
    if (h != INVALID_HANDLE_VALUE) {
      FileAccess::set_handle(*out, h);
      char full[MAX_PATH * 2];
      DWORD n = GetFullPathNameA(candidate.c_str(), sizeof full, full, nullptr);
      *path = (n > 0 && n < sizeof full) ? std::string(full, n) : candidate;
      return kOk;
    }
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      return win32::dos_error(code);
    }
  }
  return kErrFileExists;
}

}  // namespace plat
