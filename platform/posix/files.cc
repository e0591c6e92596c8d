// platform/posix/files.cc: open files, transfers, byte-range locks,
// attributes and file times.
//
// Sharing modes are not enforced here: POSIX has no deny modes, and every
// QUORVA file is opened deny-none anyway, so kCompat equals kDenyNone.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "platform/posix/internal.h"
#include "platform/stand_in.h"

namespace plat {

// ---------------------------------------------------------------------------
// Opening and closing

namespace {

bool read_only_mode(mode_t mode) { return (mode & 0222) == 0; }

}  // namespace

namespace posix {

std::string parent_directory(const std::string& host) {
  size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? "."
         : slash == 0               ? "/"
                                    : host.substr(0, slash);
}

int share_like_directory(int fd, const std::string& host,
                         const struct stat& file, bool published,
                         bool give_owner) {
  struct stat d;
  if (stat(parent_directory(host).c_str(), &d) != 0) return last_dos_error();
  if (file.st_uid != geteuid() && geteuid() != 0) return kErrAccessDenied;
  // The owner and group first, as a change of either may clear bits. The
  // group fails when the creator is not in the directory's group; the
  // bits apply anyway, and a failure of either leaves the file usable by
  // its creator.
  int rc = kOk;
  uid_t owner = give_owner && geteuid() == 0 ? d.st_uid : static_cast<uid_t>(-1);
  if ((owner != static_cast<uid_t>(-1) && file.st_uid != owner) ||
      file.st_gid != d.st_gid) {
    if (fchown(fd, owner, d.st_gid) != 0) rc = last_dos_error();
  }
  mode_t want = shared_file_mode(d.st_mode, published);
  struct stat now;
  if (fstat(fd, &now) != 0) return last_dos_error();
  if ((now.st_mode & 07777) != want && fchmod(fd, want) != 0) {
    rc = last_dos_error();
  }
  return rc;
}

}  // namespace posix

namespace {

// What no_follow accepts: a regular file with no other name. A second hard
// link is as good as a planted symbolic link (it may be another user's file
// linked into a shared directory), and some file servers let anyone make one.
bool plain_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink <= 1;
}

}  // namespace

int backend::open(const std::string& path, const OpenMode& mode, File* out) {
  std::string host;
  if (!posix::resolve_path(path, &host)) return kErrPathNotFound;

  bool writing = mode.access != Access::kRead;
  bool truncating = mode.disposition == Disposition::kCreateAlways;
  struct stat st;
  bool existed = (mode.no_follow ? lstat(host.c_str(), &st)
                                 : stat(host.c_str(), &st)) == 0;
  if (existed) {
    if (mode.disposition == Disposition::kCreateNew) return kErrFileExists;
    if (S_ISDIR(st.st_mode)) return kErrAccessDenied;
    if (mode.no_follow && !plain_file(st)) return kErrAccessDenied;
    if (mode.regular_only && !S_ISREG(st.st_mode)) return kErrAccessDenied;
    // Root ignores permission bits, so the read-only attribute is checked
    // here, before O_TRUNC could cut the file.
    if ((writing || truncating) && read_only_mode(st.st_mode)) {
      return kErrAccessDenied;
    }
  }

  int flags = O_NOCTTY;
  switch (mode.access) {
    case Access::kRead: flags |= O_RDONLY; break;
    case Access::kWrite: flags |= O_WRONLY; break;
    case Access::kReadWrite: flags |= O_RDWR; break;
  }
  switch (mode.disposition) {
    case Disposition::kOpenExisting: break;
    case Disposition::kOpenAlways: flags |= O_CREAT; break;
    case Disposition::kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case Disposition::kCreateNew: flags |= O_CREAT | O_EXCL; break;
  }
  if (!mode.inherit) flags |= O_CLOEXEC;
  if (mode.append && writing) flags |= O_APPEND;
  bool regular = mode.no_follow || mode.regular_only;
  if (regular) {
    // A FIFO would block the open; what was opened is truncated only once
    // it is known to be a regular file.
    flags |= O_NONBLOCK;
    flags &= ~O_TRUNC;
  }
  if (mode.no_follow) flags |= O_NOFOLLOW;
  int fd = ::open(host.c_str(), flags, 0666);
  if (fd < 0) {
    if (mode.no_follow && errno == ELOOP) return kErrAccessDenied;
    return posix::path_error(errno, host);
  }

  // The file may have changed between stat() and open(): check again on the
  // descriptor itself.
  struct stat now;
  bool known = fstat(fd, &now) == 0;
  if ((mode.no_follow && (!known || !plain_file(now))) ||
      (mode.regular_only && (!known || !S_ISREG(now.st_mode)))) {
    ::close(fd);
    return kErrAccessDenied;
  }
  if (known) {
    bool created = !existed;
    if (S_ISDIR(now.st_mode) ||
        (!created && writing && read_only_mode(now.st_mode))) {
      ::close(fd);
      return kErrAccessDenied;
    }
  }
  if (regular) {
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 ||
        (truncating && ftruncate(fd, 0) != 0)) {
      int rc = posix::last_dos_error();
      ::close(fd);
      return rc;
    }
  }
  // What another owner's file keeps is what its owner gave it.
  if (known && ((mode.published && writing) ||
                (mode.shared && !mode.published && (!existed || truncating)))) {
    posix::share_like_directory(fd, host, now, mode.published, false);
  }
  FileAccess::set_fd(*out, fd);
  FileAccess::set_fresh_reads(*out, known && posix::on_fuse(fd, now.st_dev));
  return kOk;
}

namespace posix {

bool on_fuse(int fd, dev_t dev) {
  // Block devices have a major number; FUSE, like NFS and tmpfs, takes an
  // anonymous one (major 0).
  if (major(dev) != 0) return false;
  constexpr long kFuseMagic = 0x65735546;  // FUSE_SUPER_MAGIC
  static std::mutex lock;
  static std::vector<std::pair<dev_t, bool>> known;
  {
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& [d, fuse] : known) {
      if (d == dev) return fuse;
    }
  }
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  bool fuse = static_cast<long>(fs.f_type) == kFuseMagic;
  std::lock_guard<std::mutex> hold(lock);
  known.emplace_back(dev, fuse);
  return fuse;
}

}  // namespace posix

int close_file(File& f) {
  if (!f.is_open()) return -1;
  int fd = FileAccess::fd(f);
  FileAccess::set_fd(f, -1);
  FileAccess::set_fresh_reads(f, false);
  LockTable::forget_all(f);
  // The descriptor is gone after close() even when it reports EINTR.
  return ::close(fd) == 0 || errno == EINTR ? 0 : -1;
}

int set_inheritable(File& f, bool inherit) {
  if (!f.is_open()) return kErrInvalidHandle;
  int fd = FileAccess::fd(f);
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return posix::last_dos_error();
  flags = inherit ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC);
  if (fcntl(fd, F_SETFD, flags) != 0) return posix::last_dos_error();
  return kOk;
}

// ---------------------------------------------------------------------------
// Transfers

namespace backend {

long transfer(File& f, bool write, const uint64_t* offset, void* buffer,
              size_t count) {
  int fd = FileAccess::fd(f);
  char* p = static_cast<char*>(buffer);
  auto once = [&](size_t done) -> ssize_t {
    size_t left = count - done;
    if (!offset) return write ? ::write(fd, p + done, left) : ::read(fd, p, left);
    off_t at = static_cast<off_t>(*offset + done);
    return write ? ::pwrite(fd, p + done, left, at) : ::pread(fd, p, left, at);
  };
  if (!write) {
    if (FileAccess::fresh_reads(f) && count > 0) {
      // The system drops only whole pages of the range, and only clean
      // ones: bytes this client wrote and has not yet sent stay.
      static const off_t page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
      off_t at = offset ? static_cast<off_t>(*offset) : ::lseek(fd, 0, SEEK_CUR);
      if (at >= 0 && page > 0) {
        off_t first = at / page * page;
        off_t end = (at + static_cast<off_t>(count) + page - 1) / page * page;
        posix_fadvise(fd, first, end - first, POSIX_FADV_DONTNEED);
      }
    }
    ssize_t n;
    do {
      n = once(0);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
  }
  size_t done = 0;
  while (done < count) {
    ssize_t n = once(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done ? static_cast<long>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

}  // namespace backend

int64_t seek_file(File& f, int64_t offset, Whence whence) {
  if (!f.is_open()) return -1;
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  off_t pos = ::lseek(FileAccess::fd(f), static_cast<off_t>(offset),
                      kWhence[static_cast<int>(whence)]);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

int64_t file_length(File& f) {
  if (!f.is_open()) return -1;
  struct stat st;
  if (fstat(FileAccess::fd(f), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int file_id(File& f, FileId* out) {
  if (!f.is_open()) return kErrInvalidHandle;
  struct stat st;
  if (fstat(FileAccess::fd(f), &st) != 0) return posix::last_dos_error();
  out->volume = static_cast<uint64_t>(st.st_dev);
  out->index = static_cast<uint64_t>(st.st_ino);
  return kOk;
}

int set_file_length(File& f, uint64_t length) {
  if (!f.is_open()) return kErrInvalidHandle;
  if (length > static_cast<uint64_t>(INT64_MAX)) return kErrInvalidAccess;
  if (ftruncate(FileAccess::fd(f), static_cast<off_t>(length)) != 0) {
    return errno == EINVAL || errno == EBADF ? kErrAccessDenied
                                             : posix::last_dos_error();
  }
  return kOk;
}

int flush_file(File& f) {
  if (!f.is_open()) return kErrInvalidHandle;
  if (fdatasync(FileAccess::fd(f)) != 0) {
    // Pipes, terminals and some special files have nothing to flush.
    if (errno == EINVAL || errno == EROFS) return kOk;
    return posix::last_dos_error();
  }
  return kOk;
}

// ---------------------------------------------------------------------------
// Byte-range locks

namespace {

// Contention is an answer, not an error: the one place that decides it.
LockResult lock_failure(int err) {
  return (err == EAGAIN || err == EACCES) ? LockResult::kBusy
                                          : LockResult::kError;
}

}  // namespace

namespace posix {

struct flock range_of(short type, uint64_t offset, uint64_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required for open-file-description locks
  return fl;
}

int ofd_lock(int fd, short type, uint64_t offset, uint64_t length) {
  struct flock fl = range_of(type, offset, length);
  int rc;
  do {
    rc = fcntl(fd, F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace posix

namespace backend {

LockResult lock_bytes(File& f, uint64_t offset, uint64_t length) {
  if (posix::ofd_lock(FileAccess::fd(f), F_WRLCK, offset, length) != 0) {
    return lock_failure(errno);
  }
  return LockResult::kLocked;
}

int unlock_bytes(File& f, uint64_t offset, uint64_t length) {
  if (posix::ofd_lock(FileAccess::fd(f), F_UNLCK, offset, length) != 0) {
    return posix::last_dos_error();
  }
  return kOk;
}

LockHolder lock_holder(File& f, uint64_t offset, uint64_t length) {
  // A write-lock probe meets either kind, so a free range costs one call;
  // only when it meets a read lock does a read-lock probe (which meets only
  // write locks) tell whether a writer holds some other byte of the range.
  for (short probe : {short{F_WRLCK}, short{F_RDLCK}}) {
    struct flock fl = posix::range_of(probe, offset, length);
    if (fcntl(FileAccess::fd(f), F_OFD_GETLK, &fl) != 0) {
      return LockHolder::kExclusive;  // cannot tell: the careful answer
    }
    if (fl.l_type == F_UNLCK) {
      return probe == F_WRLCK ? LockHolder::kNone : LockHolder::kShared;
    }
    if (fl.l_type == F_WRLCK) return LockHolder::kExclusive;
  }
  return LockHolder::kExclusive;
}

}  // namespace backend

// ---------------------------------------------------------------------------
// Attributes

namespace {

constexpr const char kDosAttribXattr[] = "user.DOSATTRIB";
constexpr uint8_t kXattrBits = kAttrHidden | kAttrSystem | kAttrArchive;

// Wine and Samba store "0x%x" (with or without a terminating NUL).
uint8_t read_dos_xattr(const std::string& host) {
  char buf[64];
  ssize_t n = getxattr(host.c_str(), kDosAttribXattr, buf, sizeof buf - 1);
  if (n <= 2) return 0;
  buf[n] = '\0';
  if (buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(buf + 2, &end, 16);
  if (end == buf + 2) return 0;
  return static_cast<uint8_t>(v & kXattrBits);
}

}  // namespace

namespace posix {

uint8_t attributes_of(const std::string& host, const struct stat& st) {
  uint8_t attr = read_dos_xattr(host);
  if (read_only_mode(st.st_mode)) attr |= kAttrReadOnly;
  if (S_ISDIR(st.st_mode)) attr |= kAttrDirectory;
  return attr;
}

}  // namespace posix

int get_attributes(const std::string& path, uint8_t* attr) {
  std::string host;
  if (!posix::resolve_path(path, &host)) return kErrPathNotFound;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return posix::path_error(errno, host);
  *attr = posix::attributes_of(host, st);
  return kOk;
}

int set_attributes(const std::string& path, uint8_t attr) {
  std::string host;
  if (!posix::resolve_path(path, &host)) return kErrPathNotFound;
  // Opened without following a link and without opening the file itself
  // (no access needed, no device opened); the changes then go through the
  // descriptor's /proc name, which names this very file whatever is done to
  // the path meanwhile. (fchmod and fsetxattr refuse O_PATH descriptors.)
  int fd = ::open(host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return posix::path_error(errno, host);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int rc = posix::last_dos_error();
    ::close(fd);
    return rc;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kErrAccessDenied;  // a link, a device, a pipe, a socket
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);

  mode_t mode = st.st_mode & 07777;
  mode_t wanted = mode;
  if (attr & kAttrReadOnly) {
    wanted = mode & ~mode_t(0222);
  } else if (read_only_mode(mode)) {
    mode_t mask = umask(0);
    umask(mask);
    wanted = mode | S_IWUSR;
    if (mode & S_IRGRP) wanted |= S_IWGRP & ~mask;
    if (mode & S_IROTH) wanted |= S_IWOTH & ~mask;
  }
  uint8_t bits = attr & kXattrBits;
  // Another name of the same file may be another user's (see plain_file):
  // it is left as it is, and only asking for what it has already succeeds.
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
    bool same = wanted == mode && (read_dos_xattr(self) == bits);
    ::close(fd);
    return same ? kOk : kErrAccessDenied;
  }
  // Only a writable file's extended attributes can be changed by a user
  // other than root: the flags go while the file is writable, before the
  // write bits go or after they come back.
  auto set_flags = [&]() {
    int r;
    if (bits == 0) {
      r = removexattr(self.c_str(), kDosAttribXattr);
      if (r != 0 && errno == ENODATA) r = 0;
    } else {
      char text[16];
      int len = std::snprintf(text, sizeof text, "0x%x", bits);
      r = setxattr(self.c_str(), kDosAttribXattr, text,
                   static_cast<size_t>(len), 0);
    }
    // A file system without extended attributes has no hidden/system/archive.
    if (r != 0 && errno == ENOTSUP) r = 0;
    return r;
  };
  bool losing_write = read_only_mode(wanted) && !read_only_mode(mode);
  int rc = losing_write ? set_flags() : 0;
  if (rc == 0 && wanted != mode) rc = chmod(self.c_str(), wanted);
  if (rc == 0 && !losing_write) rc = set_flags();
  int err = errno;
  ::close(fd);
  return rc == 0 ? kOk : posix::path_error(err, host);
}

// ---------------------------------------------------------------------------
// File times

namespace posix {

void time_to_dos(time_t t, uint16_t* dos_date, uint16_t* dos_time) {
  struct tm tm {};
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    *dos_date = (1 << 5) | 1;  // 01/01/1980, the first day DOS can show
    *dos_time = 0;
    return;
  }
  if (year > 2107) {
    *dos_date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    *dos_time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  *dos_date = static_cast<uint16_t>(((year - 1980) << 9) |
                                    ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *dos_time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) |
                                    (tm.tm_sec / 2));
}

time_t dos_to_time(uint16_t dos_date, uint16_t dos_time) {
  struct tm tm {};
  tm.tm_year = ((dos_date >> 9) & 0x7f) + 80;
  tm.tm_mon = ((dos_date >> 5) & 0x0f) - 1;
  tm.tm_mday = dos_date & 0x1f;
  tm.tm_hour = (dos_time >> 11) & 0x1f;
  tm.tm_min = (dos_time >> 5) & 0x3f;
  tm.tm_sec = (dos_time & 0x1f) * 2;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

}  // namespace posix

int get_file_time(const std::string& path, uint16_t* dos_date,
                  uint16_t* dos_time) {
  std::string host;
  if (!posix::resolve_path(path, &host)) return kErrPathNotFound;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return posix::path_error(errno, host);
  posix::time_to_dos(st.st_mtime, dos_date, dos_time);
  return kOk;
}

int set_file_time(const std::string& path, uint16_t dos_date,
                  uint16_t dos_time) {
  std::string host;
  if (!posix::resolve_path(path, &host)) return kErrPathNotFound;
  time_t t = posix::dos_to_time(dos_date, dos_time);
  if (t == static_cast<time_t>(-1)) return kErrInvalidAccess;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = t;
  times[1].tv_nsec = 0;
  if (utimensat(AT_FDCWD, host.c_str(), times, 0) != 0) {
    return posix::path_error(errno, host);
  }
  return kOk;
}

}  // namespace plat
