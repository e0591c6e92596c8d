// fuzz_files.h: for targets whose code under test reads files: a scratch
// file per target and process, rewritten with each input and removed when
// the process ends.
#ifndef QUORVA_TESTS_FUZZ_FUZZ_FILES_H_
#define QUORVA_TESTS_FUZZ_FUZZ_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "tests/fuzz/fuzz_check.h"

namespace fuzzfiles {

// Held in a function-local static, so that a normal exit removes the file
// (every run of the suite would otherwise leave its files in TMPDIR).
class ScratchFile {
 public:
  explicit ScratchFile(const char* name) {
    std::string dir;
    if (!plat::get_env("TMPDIR", &dir) || dir.empty()) dir = "/tmp";
    path_ = dir + "/quorva-fuzz-" + std::to_string(plat::current_process_id()) +
            "-" + name;
  }
  ~ScratchFile() {
    plat::set_attributes(path_, plat::kAttrNormal);  // a table is saved read-only
    plat::remove_file(path_);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Replaces the file with exactly the input's bytes.
inline void write_input(const std::string& path, const uint8_t* data, size_t size) {
  plat::set_attributes(path, plat::kAttrNormal);
  plat::File f;
  plat::OpenMode mode{
      .access = plat::Access::kWrite,
      .disposition = plat::Disposition::kCreateAlways};
  FUZZ_CHECK(plat::open_file(path, mode, &f) == 0);
  if (size > 0) FUZZ_CHECK(plat::write_file(f, data, size) == static_cast<long>(size));
  plat::close_file(f);
}

}  // namespace fuzzfiles

#endif  // QUORVA_TESTS_FUZZ_FUZZ_FILES_H_
