// platform/posix/guard.cc: the guard's side in the platform layer: where
// the guard program is, which real programs are under it, and putting one
// under it or taking it out (the guard program itself is guard/).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/posix/internal.h"

#ifndef QUORVA_GUARD_PATH
#define QUORVA_GUARD_PATH "/usr/lib/quorva/quorva-guard"
#endif

namespace plat {
namespace {

// The guard program and its group: false when there is none set up.
bool guard_of(std::string* path, gid_t* group) {
  const char* env = std::getenv("QUORVA_GUARD");
  std::string p = env && *env ? env : QUORVA_GUARD_PATH;
  struct stat st;
  if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      !(st.st_mode & S_ISGID)) {
    return false;
  }
  if (path) *path = p;
  if (group) *group = st.st_gid;
  return true;
}

}  // namespace

std::string guard_program() {
  std::string p;
  return guard_of(&p, nullptr) ? p : std::string();
}

bool is_guarded(const std::string& path) {
  gid_t group = 0;
  std::string host;
  struct stat st;
  return guard_of(nullptr, &group) && posix::resolve_path(path, &host) &&
         stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_gid == group && (st.st_mode & 0007) == 0;
}

int set_guarded(const std::string& path, bool on, const std::string& like) {
  if (!on) return copy_access(like, path);
  gid_t group = 0;
  if (!guard_of(nullptr, &group)) return kErrFileNotFound;
  std::string host;
  if (!posix::resolve_path(path, &host)) return kErrPathNotFound;
  int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? kErrAccessDenied : posix::path_error(errno, host);
  struct stat st;
  int rc = kOk;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      (st.st_mode & (S_ISUID | S_ISGID))) {
    rc = kErrAccessDenied;
  } else if (st.st_gid != group && fchown(fd, static_cast<uid_t>(-1), group) != 0) {
    rc = posix::last_dos_error();
  } else if (fchmod(fd, (st.st_mode & 0700) | 0040) != 0) {
    rc = posix::last_dos_error();
  }
  ::close(fd);
  return rc;
}

}  // namespace plat
