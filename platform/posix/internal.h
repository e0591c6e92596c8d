// platform/posix/internal.h: helpers shared by the POSIX backend files.
#ifndef QUORVA_PLATFORM_POSIX_INTERNAL_H_
#define QUORVA_PLATFORM_POSIX_INTERNAL_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace plat {

// Reaches File's descriptor for the backend.
struct FileAccess {
  static int fd(const File& f) { return static_cast<int>(f.handle_); }
  static void set_fd(File& f, int fd) { f.handle_ = fd; }
  static bool fresh_reads(const File& f) { return f.fresh_reads_; }
  static void set_fresh_reads(File& f, bool on) { f.fresh_reads_ = on; }
};

namespace posix {

// The machine's drive letters, read when QUORVA_DRIVES is not set.
inline constexpr const char* kMachineDriveMap = "/etc/quorva/drives";

// The DOS error code for an errno value: the one place where system errors
// become the codes callers report.
int dos_error(int err);

// A lock of `type` on [offset, offset + length) for fcntl, as an
// open-file-description lock wants it (l_pid 0).
struct flock range_of(short type, uint64_t offset, uint64_t length);
// F_OFD_SETLK on [offset, offset + length), again after a signal; never
// waits. 0 or -1 with errno.
int ofd_lock(int fd, short type, uint64_t offset, uint64_t length);
inline int last_dos_error() { return dos_error(errno); }

// True when the open descriptor `fd`, whose device is `dev`, lies on a FUSE
// file system. Asked of the system once per device and process (a FUSE
// mount's statfs is a round trip to its server); devices with a major
// number are never FUSE and cost nothing.
bool on_fuse(int fd, dev_t dev);

// The host path of a DOS path (drive map, both separators, existing
// components found case-insensitively, new ones kept as given).
std::string resolve(const std::string& dos_path);
// The same, false when the path's drive is not mapped.
bool resolve_path(const std::string& dos_path, std::string* host);

// Like dos_error() for a call on a resolved path, but tells a missing file
// (kErrFileNotFound) from a missing directory on the way (kErrPathNotFound).
int path_error(int err, const std::string& host);


// The directory that holds the host path `host` ("." for a bare name).
std::string parent_directory(const std::string& host);

// Gives the open file `fd` (the host path `host`, stat data `file`) the
// group and permission bits its directory gives a shared (or published)
// file, and with `give_owner`, when this process is root, the directory's
// owner. Only the file's owner or root may: anyone else's file keeps what
// its owner gave it (kErrAccessDenied). Returns 0 or the DOS error of the
// first change that failed (the others are still made).
int share_like_directory(int fd, const std::string& host,
                         const struct stat& file, bool published,
                         bool give_owner);

// The DOS attribute byte of a host path with its stat data.
uint8_t attributes_of(const std::string& host, const struct stat& st);

// time_t to and from DOS packed local date and time.
void time_to_dos(time_t t, uint16_t* dos_date, uint16_t* dos_time);
time_t dos_to_time(uint16_t dos_date, uint16_t dos_time);

}  // namespace posix
}  // namespace plat

#endif  // QUORVA_PLATFORM_POSIX_INTERNAL_H_
