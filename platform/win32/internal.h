// platform/win32/internal.h: helpers shared by the Win32 backend files.
#ifndef QUORVA_PLATFORM_WIN32_INTERNAL_H_
#define QUORVA_PLATFORM_WIN32_INTERNAL_H_

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace plat {

// Reaches File's handle for the backend.
struct FileAccess {
  static HANDLE handle(const File& f) {
    return reinterpret_cast<HANDLE>(f.handle_);
  }
  static void set_handle(File& f, HANDLE h) {
    f.handle_ = reinterpret_cast<intptr_t>(h);
  }
};

namespace win32 {

// The DOS error code for a Win32 error code: the one place where system
// errors become the codes callers report.
int dos_error(DWORD code);
inline int last_dos_error() { return dos_error(GetLastError()); }

// A HANDLE owner for the backend's own temporary handles.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};


// Opens the file or directory that `path` names for `access`, sharing
// everything; a link in the last component is opened itself, never what
// it points to.
HANDLE open_entry(const std::string& path, DWORD access);

// True when this program runs under Wine.
bool under_wine();

// Gives the newly created file open as `file` (with WRITE_DAC), named
// `path`, an access list made from its directory's: reading for whoever
// may list the directory, reading and writing for whoever may add files
// to it. For Wine, which maps it to the file's Unix mode. True when set.
bool share_like_directory(HANDLE file, const std::string& path);

// Gives the object open as `object` (with WRITE_DAC) one entry: every
// right for Everyone. True when set.
bool open_to_everyone(HANDLE object);

// FILETIME (UTC) to and from DOS packed local date and time.
bool filetime_to_dos(const FILETIME& utc, uint16_t* dos_date,
                     uint16_t* dos_time);
bool dos_to_filetime(uint16_t dos_date, uint16_t dos_time, FILETIME* utc);

// Under Wine on a Linux host (see wine_host.cc): the host's permission
// bits, owner and group of regular files, read (following a link only
// when asked) and set without following a link. Each returns false, doing nothing, anywhere else (Windows
// itself) and when the file cannot be reached on the host.
struct HostMode {
  unsigned mode = 0;  // the permission bits, 07777
  unsigned uid = 0;
  unsigned gid = 0;
};
bool wine_on_linux();
bool host_mode(const std::string& path, HostMode* out, bool follow = false);
bool set_host_mode(const std::string& path, unsigned mode);
// Gives `path` the owner and group of `original` where it may, then the
// bits of stand_in_mode().
bool give_stand_in_access(const HostMode& original, const std::string& path);

// Under Wine on a Linux host, what the POSIX backend does on the host
// itself: each returns false, doing nothing, anywhere else; true with the
// result in *dos (0 or a DOS error code) there.
// The newly opened `file` (named `path`, which must still name it) gets
// the group and bits of a shared (or published) file of its directory.
bool host_share_file(HANDLE file, const std::string& path, bool published,
                     int* dos);
// share_existing_file() of the POSIX backend.
bool host_share_existing(const std::string& path, bool published, int* dos);
// Gives the directory `path` the mode `want` makes of its own.
bool host_directory_mode(const std::string& path, unsigned (*want)(unsigned),
                         int* dos);
// The append-only flag: read into *on, and first set to *set when given.
bool host_append_only(const std::string& path, const bool* set, bool* on,
                      int* dos);
// What no_follow needs to know that Wine hides (it shows a host's link as
// the file it names): before an open, false when `path` names a symbolic
// link, a second name of a file or anything but a regular file on the host
// (a missing name is fine); after it, false unless `path` still names,
// itself, the single-named regular file open as `file`. Both true where
// there is no host to ask.
bool host_plain_name(const std::string& path);
// True when the host says `path` is a symbolic link; and its removal, of
// the link itself (Wine would delete the file it names).
bool host_link(const std::string& path);
bool host_unlink(const std::string& path, int* dos);
bool host_names_handle(HANDLE file, const std::string& path);
// lstat(2) of the path's host file.
bool host_lstat(const std::string& path, HostEntry* out, int* dos);
// access(2) for writing and searching the directory.
bool host_may_write_directory(const std::string& path, bool* may);

}  // namespace win32
}  // namespace plat

#endif  // QUORVA_PLATFORM_WIN32_INTERNAL_H_
