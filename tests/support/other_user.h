// other_user.h: a second, hostile user for the POSIX tests of the shared
// files: links planted in a directory every user can write, by a process
// that has taken another user id, and the victim's own file to check
// afterwards. The tests run as root, which may take any user id.
#ifndef QUORVA_TESTS_SUPPORT_OTHER_USER_H_
#define QUORVA_TESTS_SUPPORT_OTHER_USER_H_

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace testsupport {

// The user id the hostile user runs as ("nobody").
inline constexpr uid_t kOtherUid = 65534;

// True when this process may take another user id (the tests that need it
// skip otherwise).
inline bool can_be_other_user() { return geteuid() == 0; }

// Makes a directory writable by every user, without the sticky bit: the
// log directory as metering requires it, where the kernel's protection of
// sticky directories does not hide what a planted link does.
inline bool open_to_everyone(const std::string& host_dir) {
  return chmod(host_dir.c_str(), 0777) == 0;
}

// As the other user: replaces whatever `host_link` names by a symbolic
// link to `host_target`. True when the link is in place.
inline bool plant_link(const std::string& host_link,
                       const std::string& host_target) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kOtherUid) != 0 || setuid(kOtherUid) != 0) _exit(2);
    unlink(host_link.c_str());
    _exit(symlink(host_target.c_str(), host_link.c_str()) == 0 ? 0 : 3);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  struct stat st;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         lstat(host_link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
         st.st_uid == kOtherUid;
}

// Runs `act` in a child process that has taken the other user id; true
// when it returned true there.
template <typename F>
bool as_other_user(F act) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kOtherUid) != 0 || setuid(kOtherUid) != 0) _exit(2);
    _exit(act() ? 0 : 3);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Replaces whatever `host_link` names by a second hard link to
// `host_target`, as a file server that does not protect hard links lets
// any user do (this kernel stops the other user's own link(), so root
// makes it). True when the link is in place.
inline bool plant_hard_link(const std::string& host_link,
                            const std::string& host_target) {
  unlink(host_link.c_str());
  struct stat a, b;
  return link(host_target.c_str(), host_link.c_str()) == 0 &&
         stat(host_link.c_str(), &a) == 0 &&
         stat(host_target.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
         a.st_nlink == 2;
}

// The two ways another user's file can be put in place of a shared one.
enum class LinkKind { kSymbolic, kHard };

inline bool plant(LinkKind kind, const std::string& host_link,
                  const std::string& host_target) {
  return kind == LinkKind::kSymbolic ? plant_link(host_link, host_target)
                                     : plant_hard_link(host_link, host_target);
}

inline const char* link_kind_name(LinkKind kind) {
  return kind == LinkKind::kSymbolic ? "symbolic link" : "hard link";
}

// A file of the victim's in a directory of its own that the other user
// cannot write: its bytes and mode, to be compared after the victim worked
// in the shared directory.
struct VictimFile {
  VictimFile(const TempDir& dir, const std::string& name,
             const std::vector<uint8_t>& content, mode_t mode)
      : path(dir.join(name)), bytes(content), mode(mode) {
    write_bytes(path, bytes);
    chmod(path.c_str(), mode);
  }
  // True when neither its bytes nor its mode have changed.
  bool untouched() const {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & 07777) != mode) {
      return false;
    }
    return read_bytes(path) == bytes;
  }
  std::string path;
  std::vector<uint8_t> bytes;
  mode_t mode;
};

}  // namespace testsupport

#endif  // QUORVA_TESTS_SUPPORT_OTHER_USER_H_
