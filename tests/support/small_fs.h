// small_fs.h: a small file system over a test's directory, to run out of
// space in (POSIX; needs the right to make a mount namespace).
#ifndef QUORVA_TESTS_SUPPORT_SMALL_FS_H_
#define QUORVA_TESTS_SUPPORT_SMALL_FS_H_

#include <sched.h>
#include <sys/mount.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace testsupport {

// Mounts a tmpfs of `size` ("64k") over `dir` in a mount namespace of this
// process alone, so that it vanishes with the process, and puts back the
// files `dir` held before. False where that is refused (then run as a
// child, the test says it cannot run here).
inline bool mount_small_fs(const std::string& dir, const char* size) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    files[e.path().filename().string()] = read_bytes(e.path().string());
  }
  const std::string options = std::string("size=") + size;
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return false;
  }
  for (const auto& [name, bytes] : files) write_bytes(dir + "/" + name, bytes);
  return true;
}

// Fills the file system of `dir` with the file FILLER until no whole page
// is left and, with `to_the_byte`, until no byte is. False when FILLER
// cannot be made.
inline bool fill_fs(const std::string& dir, bool to_the_byte) {
  plat::File f;
  plat::OpenMode mode{.access = plat::Access::kWrite,
                      .disposition = plat::Disposition::kCreateAlways};
  if (plat::open_file(dir + "/FILLER", mode, &f) != 0) return false;
  std::vector<char> page(4096, 'f');
  while (plat::write_file(f, page.data(), page.size()) == static_cast<long>(page.size())) {
  }
  char byte = 'f';
  while (to_the_byte && plat::write_file(f, &byte, 1) == 1) {
  }
  plat::close_file(f);
  return true;
}

}  // namespace testsupport

#endif  // QUORVA_TESTS_SUPPORT_SMALL_FS_H_
