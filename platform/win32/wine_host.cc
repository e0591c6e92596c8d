// wine_host.cc: the Unix permission bits of files when the Windows build
// runs under Wine on a Linux host.
//
// Wine gives a Windows program no interface to them, and its own mapping
// loses them: a rename away from ".EXE" clears every execute bit, setting
// attributes adds write bits, and an access list maps the owner's rights to
// the group too (0755 becomes 0775). Files shared with Linux users (a Linux
// program moved aside, the stub copy in its place) must keep exactly the
// users who may run and write them, so here the backend asks the host
// kernel itself: Wine runs Windows code as an ordinary Linux process, whose
// system calls reach the kernel. Nothing here runs on Windows or on any
// other host (the check comes first, from Wine's own exports).
#include "platform/win32/internal.h"

#include <cstring>

#include "platform/stand_in.h"
#include "platform/platform.h"

namespace plat {
namespace win32 {
namespace {

#if defined(__x86_64__)

// x86-64 Linux system call numbers and flags (asm/unistd_64.h, fcntl.h).
constexpr int64_t kSysClose = 3;
constexpr int64_t kSysFstat = 5;
constexpr int64_t kSysIoctl = 16;
constexpr int64_t kSysFchmod = 91;
constexpr int64_t kSysFchown = 93;
constexpr int64_t kSysGeteuid = 107;
constexpr int64_t kSysOpenat = 257;
constexpr int64_t kSysFaccessat = 269;
constexpr int64_t kSysNewFstatat = 262;
constexpr int64_t kSysUnlinkat = 263;
constexpr int64_t kAtSymlinkNoFollow = 0x100;
constexpr unsigned kTypeLink = 0120000;
constexpr int64_t kAtFdCwd = -100;
constexpr int64_t kOReadOnly = 0;
constexpr int64_t kODirectory = 0200000;
constexpr int64_t kONoFollow = 0400000;
constexpr int64_t kOCloseOnExec = 02000000;
constexpr int64_t kONonBlock = 04000;
constexpr int64_t kWriteOk = 2, kSearchOk = 1;
// linux/fs.h: the inode flags and the append-only one.
constexpr int64_t kGetFlags = 0x80086601;
constexpr int64_t kSetFlags = 0x40086602;
constexpr int kAppendFlag = 0x20;
// errno values (asm-generic/errno-base.h, errno.h).
constexpr int64_t kEPerm = 1, kEAccess = 13, kENotTty = 25, kEInvalid = 22,
                  kENoSys = 38, kENotSupported = 95, kELoop = 40,
                  kENoEntry = 2;
// struct stat on x86-64: st_ino, st_nlink, st_mode, st_uid and st_gid at
// these offsets.
constexpr size_t kStatSize = 144;
constexpr size_t kStatIno = 8;
constexpr size_t kStatNlink = 16;
constexpr size_t kStatMode = 24;
constexpr size_t kStatUid = 28;
constexpr size_t kStatGid = 32;
constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kTypeRegular = 0100000;
constexpr unsigned kTypeDirectory = 0040000;

// Windows is LLP64: a long has 32 bits, a system call's words 64.
int64_t host_call(int64_t n, int64_t a = 0, int64_t b = 0, int64_t c = 0,
                  int64_t d = 0) {
  int64_t r;
  register int64_t r10 __asm__("r10") = d;
  __asm__ volatile("syscall"
                   : "=a"(r)
                   : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10)
                   : "rcx", "r11", "memory");
  return r;
}

bool linux_host() {
  using HostVersion = void(__cdecl*)(const char**, const char**);
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (!ntdll) return false;
  auto version = reinterpret_cast<HostVersion>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_host_version")));
  if (!version) return false;  // Windows itself
  const char* sysname = nullptr;
  const char* release = nullptr;
  version(&sysname, &release);
  return sysname && std::strcmp(sysname, "Linux") == 0;
}

// The host path of a DOS path, through Wine's own mapping of drives.
bool unix_name(const std::string& path, std::string* out) {
  using UnixName = char*(__stdcall*)(const wchar_t*);
  static UnixName to_unix = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!to_unix) return false;
  int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), n);
  char* name = to_unix(wide.c_str());
  if (!name) return false;
  *out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return true;
}

// A host descriptor of a regular file: the file itself, or with `follow`
// what a link in its place names; with `directory` a directory instead.
class HostFd {
 public:
  explicit HostFd(const std::string& path, bool follow = false,
                  bool directory = false) {
    std::string host;
    if (!unix_name(path, &host)) return;
    open_host(host, follow, directory);
  }
  // The host path itself (for the directory of a file already known).
  HostFd(const std::string& host, bool directory, int) {
    open_host(host, false, directory);
  }
  ~HostFd() {
    if (fd_ >= 0) host_call(kSysClose, fd_);
  }
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;
  bool ok() const { return fd_ >= 0 && wanted_; }
  const HostMode& mode() const { return mode_; }
  int64_t fd() const { return fd_; }
  uint64_t inode() const { return inode_; }
  uint64_t links() const { return links_; }
  // The errno of a failed open, 0 after a successful one.
  int64_t open_error() const { return open_error_; }
  // Stats the descriptor again (after a change of owner or group).
  bool refresh() {
    uint8_t st[kStatSize] = {};
    if (host_call(kSysFstat, fd_, reinterpret_cast<int64_t>(st)) != 0) return false;
    std::memcpy(&mode_.mode, st + kStatMode, 4);
    std::memcpy(&mode_.uid, st + kStatUid, 4);
    std::memcpy(&mode_.gid, st + kStatGid, 4);
    std::memcpy(&inode_, st + kStatIno, 8);
    std::memcpy(&links_, st + kStatNlink, 8);
    wanted_ = (mode_.mode & kTypeMask) ==
              (directory_ ? kTypeDirectory : kTypeRegular);
    mode_.mode &= 07777;
    return true;
  }

 private:
  void open_host(const std::string& host, bool follow, bool directory) {
    directory_ = directory;
    int64_t fd = host_call(kSysOpenat, kAtFdCwd, reinterpret_cast<int64_t>(host.c_str()),
                        kOReadOnly | (follow ? 0 : kONoFollow) | kOCloseOnExec |
                            kONonBlock | (directory ? kODirectory : 0));
    if (fd < 0) {
      open_error_ = -fd;
      return;
    }
    fd_ = fd;
    refresh();
  }

  int64_t fd_ = -1;
  int64_t open_error_ = 0;
  bool directory_ = false;
  bool wanted_ = false;
  uint64_t inode_ = 0;
  uint64_t links_ = 0;
  HostMode mode_;
};

int host_dos_error(int64_t err) {
  switch (err) {
    case kENoEntry: return kErrFileNotFound;
    case kEPerm:
    case kEAccess:
    case kELoop: return kErrAccessDenied;
    case kENotTty:
    case kEInvalid:
    case kENoSys:
    case kENotSupported: return kErrInvalidFunction;
    default: return kErrGeneralFailure;
  }
}

// The host directory that holds the host path `host`.
std::string host_parent(const std::string& host) {
  size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? "."
         : slash == 0               ? "/"
                                    : host.substr(0, slash);
}

// share_like_directory() of the POSIX backend, on a host descriptor.
int share_host_file(HostFd& f, const std::string& host, bool published,
                    bool give_owner) {
  HostFd dir(host_parent(host), true, 0);
  if (!dir.ok()) return kErrPathNotFound;
  const unsigned euid = static_cast<unsigned>(host_call(kSysGeteuid));
  if (f.mode().uid != euid && euid != 0) return kErrAccessDenied;
  int rc = kOk;
  int64_t owner = give_owner && euid == 0 ? dir.mode().uid : -1;
  if ((owner >= 0 && f.mode().uid != owner) || f.mode().gid != dir.mode().gid) {
    int64_t r = host_call(kSysFchown, f.fd(), owner, dir.mode().gid);
    if (r != 0) rc = host_dos_error(-r);
  }
  if (!f.refresh()) return kErrGeneralFailure;
  unsigned want = shared_file_mode(dir.mode().mode, published);
  if (f.mode().mode != want) {
    int64_t r = host_call(kSysFchmod, f.fd(), want);
    if (r != 0) rc = host_dos_error(-r);
  }
  return rc;
}

#endif  // __x86_64__

}  // namespace

bool wine_on_linux() {
#if defined(__x86_64__)
  static const bool on_linux = linux_host();
  return on_linux;
#else
  return false;
#endif
}

bool host_mode(const std::string& path, HostMode* out, bool follow) {
#if defined(__x86_64__)
  if (!wine_on_linux()) return false;
  HostFd f(path, follow);
  if (!f.ok()) return false;
  *out = f.mode();
  return true;
#else
  (void)path;
  (void)out;
  (void)follow;
  return false;
#endif
}

bool set_host_mode(const std::string& path, unsigned mode) {
#if defined(__x86_64__)
  if (!wine_on_linux()) return false;
  HostFd f(path);
  return f.ok() && host_call(kSysFchmod, f.fd(), mode & 07777) == 0;
#else
  (void)path;
  (void)mode;
  return false;
#endif
}

bool give_stand_in_access(const HostMode& original, const std::string& path) {
#if defined(__x86_64__)
  if (!wine_on_linux()) return false;
  HostFd f(path);
  if (!f.ok()) return false;
  // The original's owner and group where the caller may give them (root
  // may; anybody may give a group they belong to).
  if (host_call(kSysFchown, f.fd(), original.uid, original.gid) != 0) {
    host_call(kSysFchown, f.fd(), -1, original.gid);
  }
  HostFd now(path);
  if (!now.ok()) return false;
  unsigned mode = stand_in_mode(original.mode, now.mode().gid == original.gid);
  return host_call(kSysFchmod, now.fd(), mode) == 0;
#else
  (void)original;
  (void)path;
  return false;
#endif
}

bool host_share_file(HANDLE file, const std::string& path, bool published,
                     int* dos) {
#if defined(__x86_64__)
  if (!wine_on_linux()) return false;
  std::string host;
  BY_HANDLE_FILE_INFORMATION info;
  if (!unix_name(path, &host) || !GetFileInformationByHandle(file, &info)) {
    *dos = kErrGeneralFailure;
    return true;
  }
  HostFd f(host, false, 0);
  // The name must still lead to the file open as `file` (Wine gives the
  // host's inode number as the file index).
  const uint64_t index =
      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  if (!f.ok() || f.inode() != index) {
    *dos = kErrAccessDenied;
    return true;
  }
  *dos = share_host_file(f, host, published, false);
  return true;
#else
  (void)file;
  (void)path;
  (void)published;
  (void)dos;
  return false;
#endif
}

bool host_share_existing(const std::string& path, bool published, int* dos) {
#if defined(__x86_64__)
  if (!wine_on_linux()) return false;
  std::string host;
  if (!unix_name(path, &host)) {
    *dos = kErrPathNotFound;
    return true;
  }
  HostFd f(host, false, 0);
  if (!f.ok() || f.links() != 1) {
    *dos = f.open_error() ? host_dos_error(f.open_error()) : kErrAccessDenied;
    return true;
  }
  *dos = share_host_file(f, host, published, true);
  return true;
#else
  (void)path;
  (void)published;
  (void)dos;
  return false;
#endif
}

bool host_directory_mode(const std::string& path, unsigned (*want)(unsigned),
                         int* dos) {
#if defined(__x86_64__)
  if (!wine_on_linux()) return false;
  HostFd d(path, false, true);
  if (!d.ok()) {
    *dos = d.open_error() ? host_dos_error(d.open_error()) : kErrPathNotFound;
    return true;
  }
  unsigned mode = want(d.mode().mode);
  *dos = kOk;
  if (mode != d.mode().mode) {
    int64_t r = host_call(kSysFchmod, d.fd(), mode);
    if (r != 0) *dos = host_dos_error(-r);
  }
  return true;
#else
  (void)path;
  (void)want;
  (void)dos;
  return false;
#endif
}

bool host_append_only(const std::string& path, const bool* set, bool* on,
                      int* dos) {
#if defined(__x86_64__)
  if (!wine_on_linux()) return false;
  HostFd f(path);
  if (!f.ok() || f.links() != 1) {
    *dos = f.open_error() ? host_dos_error(f.open_error()) : kErrAccessDenied;
    return true;
  }
  int flags = 0;
  int64_t r = host_call(kSysIoctl, f.fd(), kGetFlags, reinterpret_cast<int64_t>(&flags));
  if (r == 0 && set && ((flags & kAppendFlag) != 0) != *set) {
    flags = *set ? (flags | kAppendFlag) : (flags & ~kAppendFlag);
    r = host_call(kSysIoctl, f.fd(), kSetFlags, reinterpret_cast<int64_t>(&flags));
  }
  *dos = r == 0 ? kOk : host_dos_error(-r);
  if (on) *on = r == 0 && (flags & kAppendFlag) != 0;
  return true;
#else
  (void)path;
  (void)set;
  (void)on;
  (void)dos;
  return false;
#endif
}

bool host_plain_name(const std::string& path) {
  HostEntry e;
  int rc = kOk;
  // No answer of the host (a missing name among them) leaves it to the
  // open and to host_names_handle() afterwards.
  if (!host_lstat(path, &e, &rc) || rc != kOk) return true;
  return e.type == HostEntry::kRegular && e.links <= 1;
}

bool host_link(const std::string& path) {
  HostEntry e;
  int rc = kOk;
  return host_lstat(path, &e, &rc) && rc == kOk && e.type == HostEntry::kLink;
}

bool host_unlink(const std::string& path, int* dos) {
#if defined(__x86_64__)
  if (!wine_on_linux()) return false;
  std::string host;
  if (!unix_name(path, &host)) {
    *dos = kErrPathNotFound;
    return true;
  }
  int64_t r = host_call(kSysUnlinkat, kAtFdCwd,
                        reinterpret_cast<int64_t>(host.c_str()), 0);
  *dos = r == 0 ? kOk : host_dos_error(-r);
  return true;
#else
  (void)path;
  (void)dos;
  return false;
#endif
}

bool host_names_handle(HANDLE file, const std::string& path) {
#if defined(__x86_64__)
  if (!wine_on_linux()) return true;
  std::string host;
  BY_HANDLE_FILE_INFORMATION info;
  if (!unix_name(path, &host) || !GetFileInformationByHandle(file, &info)) {
    return false;
  }
  uint8_t st[kStatSize] = {};
  if (host_call(kSysNewFstatat, kAtFdCwd, reinterpret_cast<int64_t>(host.c_str()),
                reinterpret_cast<int64_t>(st), kAtSymlinkNoFollow) != 0) {
    return false;
  }
  unsigned mode = 0;
  uint64_t inode = 0, links = 0;
  std::memcpy(&mode, st + kStatMode, 4);
  std::memcpy(&inode, st + kStatIno, 8);
  std::memcpy(&links, st + kStatNlink, 8);
  const uint64_t index =
      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return (mode & kTypeMask) == kTypeRegular && links == 1 && inode == index;
#else
  (void)file;
  (void)path;
  return true;
#endif
}

bool host_lstat(const std::string& path, HostEntry* out, int* dos) {
#if defined(__x86_64__)
  if (!wine_on_linux()) return false;
  std::string host;
  if (!unix_name(path, &host)) {
    *dos = kErrPathNotFound;
    return true;
  }
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  uint8_t st[kStatSize] = {};
  int64_t r = host_call(kSysNewFstatat, kAtFdCwd,
                        reinterpret_cast<int64_t>(host.c_str()),
                        reinterpret_cast<int64_t>(st), kAtSymlinkNoFollow);
  if (r != 0) {
    *dos = host_dos_error(-r);
    return true;
  }
  unsigned mode = 0;
  std::memcpy(&mode, st + kStatMode, 4);
  std::memcpy(&out->uid, st + kStatUid, 4);
  std::memcpy(&out->gid, st + kStatGid, 4);
  std::memcpy(&out->links, st + kStatNlink, 8);
  const unsigned type = mode & kTypeMask;
  out->type = type == kTypeRegular     ? HostEntry::kRegular
              : type == kTypeDirectory ? HostEntry::kDirectory
              : type == kTypeLink      ? HostEntry::kLink
                                       : HostEntry::kOther;
  out->mode = mode & 07777;
  *dos = kOk;
  return true;
#else
  (void)path;
  (void)out;
  (void)dos;
  return false;
#endif
}

bool host_may_write_directory(const std::string& path, bool* may) {
#if defined(__x86_64__)
  if (!wine_on_linux()) return false;
  std::string host;
  *may = false;
  if (!unix_name(path, &host)) return true;
  HostFd d(host, true, 0);
  *may = d.ok() && host_call(kSysFaccessat, kAtFdCwd,
                             reinterpret_cast<int64_t>(host.c_str()),
                             kWriteOk | kSearchOk) == 0;
  return true;
#else
  (void)path;
  (void)may;
  return false;
#endif
}

}  // namespace win32
}  // namespace plat
