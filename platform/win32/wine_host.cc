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

namespace plat {
namespace win32 {
namespace {

#if defined(__x86_64__)

// x86-64 Linux system call numbers and flags (asm/unistd_64.h, fcntl.h).
constexpr int64_t kSysClose = 3;
constexpr int64_t kSysFstat = 5;
constexpr int64_t kSysFchmod = 91;
constexpr int64_t kSysFchown = 93;
constexpr int64_t kSysOpenat = 257;
constexpr int64_t kAtFdCwd = -100;
constexpr int64_t kOReadOnly = 0;
constexpr int64_t kONoFollow = 0400000;
constexpr int64_t kOCloseOnExec = 02000000;
constexpr int64_t kONonBlock = 04000;
// struct stat on x86-64: st_mode, st_uid and st_gid at these offsets.
constexpr size_t kStatSize = 144;
constexpr size_t kStatMode = 24;
constexpr size_t kStatUid = 28;
constexpr size_t kStatGid = 32;
constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kTypeRegular = 0100000;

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
// what a link in its place names.
class HostFd {
 public:
  explicit HostFd(const std::string& path, bool follow = false) {
    std::string host;
    if (!unix_name(path, &host)) return;
    int64_t fd = host_call(kSysOpenat, kAtFdCwd, reinterpret_cast<int64_t>(host.c_str()),
                        kOReadOnly | (follow ? 0 : kONoFollow) | kOCloseOnExec |
                            kONonBlock);
    if (fd < 0) return;
    fd_ = fd;
    uint8_t st[kStatSize] = {};
    if (host_call(kSysFstat, fd_, reinterpret_cast<int64_t>(st)) != 0) return;
    std::memcpy(&mode_.mode, st + kStatMode, 4);
    std::memcpy(&mode_.uid, st + kStatUid, 4);
    std::memcpy(&mode_.gid, st + kStatGid, 4);
    regular_ = (mode_.mode & kTypeMask) == kTypeRegular;
    mode_.mode &= 07777;
  }
  ~HostFd() {
    if (fd_ >= 0) host_call(kSysClose, fd_);
  }
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;
  bool ok() const { return fd_ >= 0 && regular_; }
  const HostMode& mode() const { return mode_; }
  int64_t fd() const { return fd_; }

 private:
  int64_t fd_ = -1;
  bool regular_ = false;
  HostMode mode_;
};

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

}  // namespace win32
}  // namespace plat
