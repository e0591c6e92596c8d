// file_facts.cc (POSIX): lstat(2), access(2) and readdir(3) on the host
// path that the platform layer maps a DOS path to.
#include "console/doctor/file_facts.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace doctor {

namespace {

// Both refusals, EACCES and EPERM, become "access denied"; an errno not named here becomes a
// general failure.
int dos_error_of(int e) {
  switch (e) {
    case ENOENT: return plat::kErrFileNotFound;
    case ENOTDIR: return plat::kErrPathNotFound;
    case EACCES:
    case EPERM: return plat::kErrAccessDenied;
    default: return plat::kErrGeneralFailure;
  }
}

// `shift` picks the class: 6 for the owner, 3 for the group, 0 for others. Mode 0750 shifted by 3
// ends in 5, which is read and run without write.
Rights rights_of(mode_t mode, int shift) {
  Rights r;
  r.read = (mode >> shift) & 4;
  r.write = (mode >> shift) & 2;
  r.run = (mode >> shift) & 1;
  return r;
}

}  // namespace

FileFacts file_facts(const std::string& path) {
  FileFacts f;
  // Trailing slashes are taken off below because lstat() would follow a link named with one; a
  // lone "/" is kept.
  std::string host = plat::host_path(path);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  struct stat st;
  // The kind stays kMissing on every failure, a refused access included, so `error` has to be read
  // to tell them apart.
  if (lstat(host.c_str(), &st) != 0) {
    f.error = dos_error_of(errno);
    return f;
  }
  if (S_ISLNK(st.st_mode)) {
    f.kind = FileKind::kLink;
  } else if (S_ISREG(st.st_mode)) {
    f.kind = FileKind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    f.kind = FileKind::kDirectory;
  } else {
    f.kind = FileKind::kSpecial;
  }
  f.links = static_cast<uint32_t>(st.st_nlink);
  f.classes_known = true;
  f.owner = st.st_uid;
  f.group = st.st_gid;
  f.owner_rights = rights_of(st.st_mode, 6);
  f.group_rights = rights_of(st.st_mode, 3);
  f.other_rights = rights_of(st.st_mode, 0);
  f.sticky = (st.st_mode & S_ISVTX) != 0;
  // access() follows links, so for a link it would answer for the target; `mine` then stays all
  // false.
  if (f.kind != FileKind::kLink) {
    f.mine.read = access(host.c_str(), R_OK) == 0;
    f.mine.write = access(host.c_str(), W_OK) == 0;
    f.mine.run = access(host.c_str(), X_OK) == 0;
  }
  return f;
}

int directory_names(const std::string& dir, std::vector<std::string>* out) {
  out->clear();
  DIR* d = opendir(plat::host_path(dir).c_str());
  // For a directory, "file not found" is turned into "path not found". `out` has been cleared by
  // now, so a failure leaves it empty.
  if (!d) return dos_error_of(errno) == plat::kErrFileNotFound
                    ? plat::kErrPathNotFound
                    : dos_error_of(errno);
  while (struct dirent* de = readdir(d)) {
    // Copied at once, since the next readdir() may overwrite the entry.
    std::string name = de->d_name;
    if (name != "." && name != "..") out->push_back(name);
  }
  closedir(d);
  return 0;
}

// A gid without an entry comes back as its digits, such as "1005". The name is copied out of
// getgrgid()'s static storage, which a later call may overwrite.
std::string group_name(uint32_t gid) {
  if (struct group* g = getgrgid(gid)) return g->gr_name;
  return std::to_string(gid);
}

std::string user_name(uint32_t uid) {
  if (struct passwd* p = getpwuid(uid)) return p->pw_name;
  return std::to_string(uid);
}

}  // namespace doctor
