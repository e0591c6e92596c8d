// platform/posix/dirs.cc: directory search with DOS wildcards and attribute
// masks, names (rename, remove, directories), unique files.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos_names.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "platform/posix/internal.h"
#include "platform/stand_in.h"

namespace plat {

// ---------------------------------------------------------------------------
// Directory search

namespace {

// An entry with one of these bits is returned only if the caller's mask has that bit too; other
// attributes never filter an entry.
constexpr uint8_t kSpecialBits = kAttrHidden | kAttrSystem | kAttrDirectory;

// Returns false both when the entry can't be examined and when the mask excludes it, so callers
// treat either as no match. `stat` follows links, so a link is described by its target.
bool make_entry(const std::string& host_dir, const std::string& name,
                uint8_t attr_mask, DirEntry* e) {
  std::string full = host_dir;
  // An empty directory leaves the name bare, relative to the current directory; a slash added
  // there would make it point at the root.
  if (!full.empty() && full.back() != '/') full += '/';
  full += name;
  struct stat st;
  if (stat(full.c_str(), &st) != 0) return false;  // e.g. a dangling link
  uint8_t attr = posix::attributes_of(full, st);
  // With a mask of only kAttrHidden, an entry that is hidden and system leaves the system bit over
  // and is rejected. An entry with no special bits passes any mask.
  if ((attr & kSpecialBits) & ~attr_mask) return false;
  e->name = name;
  e->attr = attr;
  e->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  posix::time_to_dos(st.st_mtime, &e->dos_date, &e->dos_time);
  return true;
}

}  // namespace

// Matches are appended to `out`, which is not cleared first. Finding nothing still gives kOk;
// errors are for a directory that can't be resolved or read. A `limit` of zero means no limit.
int dosname::scan_directory(const std::string& pattern, uint8_t attr_mask,
                            size_t limit, std::vector<DirEntry>* out) {
  const auto [dir, name_pattern] = dosname::split_pattern(pattern);
  std::string host_dir;
  if (!posix::resolve_path(dir, &host_dir)) return kErrPathNotFound;
  // A pattern without a name part succeeds with no entries, before the directory is checked to
  // exist.
  if (name_pattern.empty()) return kOk;
  struct stat st;
  if (stat(host_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return kErrPathNotFound;
  }
  // The dot names yield nothing, just as the listing below skips them, but the directory must
  // exist.
  if (name_pattern == "." || name_pattern == "..") return kOk;

  if (!dosname::has_wildcards(name_pattern)) {
    // One name: found as open would find it, without listing a large
    // directory when the exact name exists.
    std::string host = posix::resolve(pattern);
    size_t slash = host.find_last_of('/');
    std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
    DirEntry e;
    // The resolved name may differ from the pattern in case, so it is matched again and reported
    // as resolved. make_entry then decides whether the file is really there.
    if (dosname::wildcard_match(name_pattern, name) &&
        make_entry(host_dir, name, attr_mask, &e)) {
      out->push_back(std::move(e));
    }
    return kOk;
  }

  DIR* d = opendir(host_dir.c_str());
  if (!d) return errno == EACCES ? kErrAccessDenied : kErrPathNotFound;
  while (struct dirent* de = readdir(d)) {
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    if (!dosname::wildcard_match(name_pattern, name)) continue;
    DirEntry e;
    // An entry that disappears between `readdir` and `stat` is skipped; it doesn't end the search.
    if (!make_entry(host_dir, name, attr_mask, &e)) continue;
    out->push_back(std::move(e));
    // The limit counts what `out` held before the call: with a limit of 10 and 4 entries already
    // present, at most 6 are added.
    if (limit && out->size() >= limit) break;
  }
  closedir(d);
  return kOk;
}

// ---------------------------------------------------------------------------
// Names

bool path_exists(const std::string& path) {
  std::string host;
  if (!posix::resolve_path(path, &host)) return false;
  struct stat st;
  // `stat` follows links, so a dangling link counts as not existing.
  return stat(host.c_str(), &st) == 0;
}

namespace {

// The host path for a name about to be created or renamed to: the directory
// resolved, the last component kept in the case given.
bool target_path(const std::string& path, std::string* host) {
  size_t split = dosname::directory_part_end(path);
  std::string dir;
  // Only the directory part is looked up, so the last component need not exist yet.
  if (!posix::resolve_path(path.substr(0, split), &dir)) return false;
  std::string name = path.substr(split);
  if (dir.empty() || dir == ".") {
    *host = name;
  } else {
    *host = dir.back() == '/' ? dir + name : dir + "/" + name;
  }
  return true;
}

}  // namespace

// Never replaces another file. The new name is worked out twice: `dst` has the spelling to create,
// `existing` whatever file already answers to that name. Renaming README.TXT to readme.txt finds
// the source itself as `existing`, passes the identity check and takes the new spelling from
// `dst`.
int rename_file(const std::string& from, const std::string& to) {
  if (int e = fault::check(fault::Call::kRename)) return e;
  std::string src, dst, existing;
  if (!posix::resolve_path(from, &src) || !target_path(to, &dst) ||
      !posix::resolve_path(to, &existing)) {
    return kErrPathNotFound;
  }
  struct stat s1, s2;
  // `lstat` makes a link count as itself, since the rename moves the link and not its target.
  if (lstat(src.c_str(), &s1) != 0) return posix::path_error(errno, src);
  // POSIX rename replaces its target; DOS refuses. A name that differs only
  // in case from the source is the same file, renamed to the new case.
  if (lstat(existing.c_str(), &s2) == 0 &&
      !(s1.st_dev == s2.st_dev && s1.st_ino == s2.st_ino)) {
    return kErrFileExists;
  }
  // The kernel tests and renames in one step, so a file created since the check above is not
  // overwritten.
  if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(),
                RENAME_NOREPLACE) == 0) {
    return kOk;
  }
  if (errno == EEXIST && lstat(dst.c_str(), &s2) == 0 &&
      s1.st_dev == s2.st_dev && s1.st_ino == s2.st_ino) {
    return kOk;  // the same name exactly
  }
  // EINVAL and ENOSYS alone lead on to the plain rename; any other error is final.
  if (errno != EINVAL && errno != ENOSYS) {
    return errno == EEXIST ? kErrFileExists : posix::path_error(errno, dst);
  }
  // A file system without RENAME_NOREPLACE: checked above, racy but rare.
  if (::rename(src.c_str(), dst.c_str()) != 0) {
    return posix::path_error(errno, dst);
  }
  return kOk;
}

int remove_file(const std::string& path) {
  if (int e = fault::check(fault::Call::kRemove)) return e;
  std::string host;
  if (!posix::resolve_path(path, &host)) return kErrPathNotFound;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return posix::path_error(errno, host);
  // DOS does not delete a read-only file; unlink(2) would.
  if (S_ISDIR(st.st_mode) ||
      (!S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0)) {
    // Mode 0444 has no bit of 0222 and is refused, while 0644 keeps 0200 and goes on to `unlink`.
    // Links are exempt because their own mode bits say nothing about write access.
    return kErrAccessDenied;
  }
  if (unlink(host.c_str()) != 0) return posix::path_error(errno, host);
  return kOk;
}

// Unlike rename_file, this overwrites an existing target. `rename` swaps it in one step, so the
// name refers to either the old file or the new one throughout. It shares the kRename fault point.
int replace_file(const std::string& from, const std::string& to) {
  if (int e = fault::check(fault::Call::kRename)) return e;
  std::string src, dst, existing;
  if (!posix::resolve_path(from, &src) || !target_path(to, &dst) ||
      !posix::resolve_path(to, &existing)) {
    return kErrPathNotFound;
  }
  // An existing target keeps the name it has on disk, whatever case `to`
  // was given in.
  struct stat st;
  const std::string& target = lstat(existing.c_str(), &st) == 0 ? existing : dst;
  if (::rename(src.c_str(), target.c_str()) != 0) {
    return posix::path_error(errno, src);
  }
  return kOk;
}

// Gives `to` the owner and group of `from` as far as permitted, then a mode derived from the
// original's. A refused ownership change is not an error; a refused mode change is.
int copy_access(const std::string& from, const std::string& to) {
  std::string src, dst;
  if (!posix::resolve_path(from, &src) || !posix::resolve_path(to, &dst)) {
    return kErrPathNotFound;
  }
  struct stat st;
  if (stat(src.c_str(), &st) != 0) return posix::path_error(errno, src);
  // The file itself, never a link planted in its place.
  int fd = ::open(dst.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return posix::path_error(errno, dst);
  struct stat now;
  int rc = kOk;
  // Checks and changes go through the descriptor, so renaming the path meanwhile can't redirect
  // them. O_NONBLOCK keeps the open from waiting on a FIFO, which is then turned away here.
  if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) {
    rc = kErrAccessDenied;
  } else {
    // The original's owner and group where the caller may give them.
    if (now.st_uid != st.st_uid || now.st_gid != st.st_gid) {
      // If owner and group can't both be set, try the group alone: a uid of -1 leaves the owner
      // unchanged.
      if (fchown(fd, st.st_uid, st.st_gid) != 0) fchown(fd, static_cast<uid_t>(-1), st.st_gid);
      // Read back what the file ended up with, because the mode below depends on whether the group
      // really matches.
      fstat(fd, &now);
    }
    // The mode comes after the ownership, since `fchown` may clear the set-ID bits.
    if (fchmod(fd, stand_in_mode(st.st_mode, now.st_gid == st.st_gid)) != 0) {
      rc = posix::dos_error(errno);
    }
  }
  close(fd);
  return rc;
}

int make_directory(const std::string& path) {
  std::string host, existing;
  if (!target_path(path, &host) || !posix::resolve_path(path, &existing)) {
    return kErrPathNotFound;
  }
  struct stat st;
  // `existing` catches a directory or file of the same name in another case, which `mkdir` on a
  // case-sensitive file system would not.
  if (stat(existing.c_str(), &st) == 0) return kErrFileExists;
  if (mkdir(host.c_str(), 0777) != 0) {
    // Something took the name after the check above, or it is a dangling link, which `stat`
    // doesn't see.
    if (errno == EEXIST) return kErrFileExists;
    return errno == ENOENT ? kErrPathNotFound : posix::dos_error(errno);
  }
  return kOk;
}

int make_shared_directory(const std::string& path) {
  if (int rc = make_directory(path)) return rc;
  std::string host;
  if (!posix::resolve_path(path, &host)) return kErrPathNotFound;
  // Through the directory just made, not its name.
  int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return posix::dos_error(errno);
  // `mkdir` had its mode cut by the umask, so the exact bits are set here. 01777 lets everyone
  // create entries, while the sticky bit keeps users from removing each other's. On failure the
  // new directory stays.
  int rc = fchmod(fd, 01777) == 0 ? kOk : posix::dos_error(errno);
  ::close(fd);
  return rc;
}

int make_public_directory(const std::string& path) {
  if (int rc = make_directory(path)) return rc;
  std::string host;
  if (!posix::resolve_path(path, &host)) return kErrPathNotFound;
  int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return posix::dos_error(errno);
  // Set explicitly for the same umask reason: all may list and enter, only the owner may write.
  int rc = fchmod(fd, 0755) == 0 ? kOk : posix::dos_error(errno);
  ::close(fd);
  return rc;
}

int set_directory_use(const std::string& path, DirectoryUse use) {
  std::string host;
  if (!posix::resolve_path(path, &host)) return kErrPathNotFound;
  int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return posix::path_error(errno, host);
  struct stat st;
  int rc = kOk;
  if (fstat(fd, &st) != 0) {
    rc = posix::last_dos_error();
  } else {
    mode_t want = directory_use_mode(st.st_mode, use);
    // When the mode is already right nothing is changed, so a caller who doesn't own the directory
    // still succeeds.
    if ((st.st_mode & 07777) != want && fchmod(fd, want) != 0) {
      rc = posix::last_dos_error();
    }
  }
  ::close(fd);
  return rc;
}

namespace {

// Opens the regular file `path` itself for a change of its metadata: never
// a link, a second name or anything else (kErrAccessDenied).
int open_plain_file(const std::string& path, int* fd, std::string* host,
                    struct stat* st) {
  // On success the caller owns the descriptor and must close it; on failure nothing is left open.
  if (!posix::resolve_path(path, host)) return kErrPathNotFound;
  *fd = ::open(host->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (*fd < 0) {
    // ELOOP is how O_NOFOLLOW reports that the last component is a link.
    return errno == ELOOP ? kErrAccessDenied : posix::path_error(errno, *host);
  }
  // With a link count above 1, a change would also show under the file's other names.
  if (fstat(*fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_nlink != 1) {
    ::close(*fd);
    return kErrAccessDenied;
  }
  return kOk;
}

int flags_error(int err) {
  // ENOTTY and EOPNOTSUPP: no such flags on this file system.
  if (err == ENOTTY || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL) {
    return kErrInvalidFunction;
  }
  return err == EPERM ? kErrAccessDenied : posix::dos_error(err);
}

}  // namespace

int share_existing_file(const std::string& path, bool published) {
  int fd = -1;
  std::string host;
  struct stat st;
  if (int rc = open_plain_file(path, &fd, &host, &st)) return rc;
  int rc = posix::share_like_directory(fd, host, st, published, true);
  ::close(fd);
  return rc;
}

// `*on` is false after any failure, so the return code must be checked to tell "off" from
// "unknown".
int get_append_only(const std::string& path, bool* on) {
  *on = false;
  int fd = -1;
  std::string host;
  struct stat st;
  if (int rc = open_plain_file(path, &fd, &host, &st)) return rc;
  int flags = 0;
  int rc = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? kOk : flags_error(errno);
  ::close(fd);
  if (rc == kOk) *on = (flags & FS_APPEND_FL) != 0;
  return rc;
}

int set_append_only(const std::string& path, bool on) {
  int fd = -1;
  std::string host;
  struct stat st;
  if (int rc = open_plain_file(path, &fd, &host, &st)) return rc;
  int flags = 0;
  int rc = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? kOk : flags_error(errno);
  // FS_IOC_SETFLAGS writes the whole set, so the current flags are read first and only the append
  // bit is altered. Nothing is written if it already has the wanted state.
  if (rc == kOk && ((flags & FS_APPEND_FL) != 0) != on) {
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) rc = flags_error(errno);
  }
  ::close(fd);
  return rc;
}

int host_entry(const std::string& path, HostEntry* out) {
  *out = HostEntry{};
  std::string host;
  if (!posix::resolve_path(path, &host)) return kErrPathNotFound;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  struct stat st;
  // Trailing slashes had to go first: `lstat` on "link/" would follow the link and report its
  // target. A lone "/" is kept.
  if (lstat(host.c_str(), &st) != 0) return posix::path_error(errno, host);
  out->type = S_ISREG(st.st_mode)   ? HostEntry::kRegular
              : S_ISDIR(st.st_mode) ? HostEntry::kDirectory
              : S_ISLNK(st.st_mode) ? HostEntry::kLink
                                    : HostEntry::kOther;
  out->links = st.st_nlink;
  out->uid = st.st_uid;
  out->gid = st.st_gid;
  out->mode = st.st_mode & 07777;
  return kOk;
}

bool may_write_directory(const std::string& path) {
  std::string host;
  if (!posix::resolve_path(path, &host)) return false;
  struct stat st;
  // Creating or removing entries needs both write and search permission. `access` answers for the
  // real user ID, not the effective one.
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         access(host.c_str(), W_OK | X_OK) == 0;
}

int remove_directory(const std::string& path) {
  std::string host;
  if (!posix::resolve_path(path, &host)) return kErrPathNotFound;
  // `rmdir` refuses a directory that still has entries, so nothing is deleted recursively.
  if (rmdir(host.c_str()) != 0) {
    return errno == ENOENT ? kErrPathNotFound : posix::dos_error(errno);
  }
  return kOk;
}

// ---------------------------------------------------------------------------
// Unique files

int create_unique_file(const std::string& directory, File* out,
                       std::string* path) {
  // A file already open in `out` is closed first, even if creation then fails.
  if (out->is_open()) close_file(*out);
  std::string host_dir;
  if (!posix::resolve_path(directory, &host_dir)) return kErrPathNotFound;
  struct stat st;
  if (stat(host_dir.empty() ? "." : host_dir.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return kErrPathNotFound;
  }
  if (!host_dir.empty() && host_dir.back() != '/') host_dir += '/';
  // The returned path is built from the directory as the caller gave it, not the host form. "C:"
  // gets no backslash, since that would turn the drive's current directory into its root.
  std::string dos_dir = directory;
  if (!dos_dir.empty() && dos_dir.back() != '\\' && dos_dir.back() != '/' &&
      dos_dir.back() != ':') {
    dos_dir += '\\';
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Time and process ID are mixed so that processes starting together are likely to try different
  // names.
  uint32_t seed = static_cast<uint32_t>(now.tv_nsec) ^
                  static_cast<uint32_t>(now.tv_sec) * 2654435761u ^
                  static_cast<uint32_t>(getpid()) << 16;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // Arithmetic wraps at 32 bits, and with these constants no value repeats within the 1000
    // attempts, so each one tries a new name.
    seed = seed * 1103515245u + 12345u;
    // Eight hex digits and the terminator: a seed of 0x2A gives "0000002A", which fits a DOS name
    // without an extension.
    char name[9];
    std::snprintf(name, sizeof name, "%08X", seed);
    std::string host = host_dir + name;
    // O_EXCL makes the creation itself the test for a free name, so two processes can't get the
    // same file. 0600 keeps other users out.
    int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      FileAccess::set_fd(*out, fd);
      *path = dos_dir + name;
      return kOk;
    }
    // Only a taken name is worth another attempt; any other error would most likely repeat.
    if (errno != EEXIST) return posix::path_error(errno, host);
  }
  return kErrAccessDenied;
}

int create_private_file(const std::string& path, File* out) {
  if (out->is_open()) close_file(*out);
  if (int e = fault::check(fault::Call::kOpen)) return e;
  std::string host, existing;
  if (!target_path(path, &host) || !posix::resolve_path(path, &existing)) {
    return kErrPathNotFound;
  }
  // The same name in another case is the same file for DOS.
  struct stat st;
  // `lstat` lets even a dangling link count as taken.
  if (lstat(existing.c_str(), &st) == 0) return kErrFileExists;
  int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // The name can still be taken after the check; O_EXCL then fails rather than opening that
    // file.
    return errno == EEXIST ? kErrFileExists : posix::path_error(errno, host);
  }
  FileAccess::set_fd(*out, fd);
  return kOk;
}

}  // namespace plat
