// Shared test helpers: temporary directories, files, and child processes
// that re-run the test program itself (the second holder, the killed holder,
// the racing writer), the same way natively and under Wine.
#ifndef QUORVA_TESTS_SUPPORT_TEST_SUPPORT_H_
#define QUORVA_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away. path() ends without a
// separator; join() adds the right one for the platform.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string join(const std::string& name) const;

 private:
  std::string path_;
};

// Sets an environment variable for as long as it lives (children started
// meanwhile inherit it), then removes it.
class EnvVar {
 public:
  EnvVar(const std::string& name, const std::string& value) : name_(name) {
    plat::set_env(name, value);
  }
  ~EnvVar() { plat::unset_env(name_); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
};

// Whole-file helpers over the platform layer; they fail the test on error.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);
std::vector<uint8_t> read_bytes(const std::string& path);
std::string read_text(const std::string& path);

// A host path as Wine names it for the Windows programs: on drive Z:, with
// backslashes. Anything but an absolute host path is left as it is.
std::string wine_path(const std::string& host_path);

// A child entry point: receives the arguments after the child's name and
// returns the process exit status.
using ChildMain = std::function<int(const std::vector<std::string>& args)>;

// Registers a child entry point (at static-initialization time, see
// TEST_CHILD below).
bool register_child(const std::string& name, ChildMain main);

// Starts this test program again as child `name` with `args`. The child
// runs only its entry point, not the tests.
plat::Process spawn_child(const std::string& name,
                          const std::vector<std::string>& args = {});

// Starts the child and waits for it; returns its exit status.
int run_child_process(const std::string& name,
                      const std::vector<std::string>& args = {});

// Polls `condition` every few milliseconds for up to `timeout_ms`; true when
// it held. For waiting on another process, never for measuring time.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 20000);

// Interop with the Windows build: the folder of the Windows programs
// (QUORVA_WIN32_BIN_DIR in the environment, else build/win32/bin of this
// source tree) and a start of one of them under Wine, in the prefix beside
// that folder, through cmake/wine-run.sh. Only meaningful in native tests.
std::string windows_bin_dir();
// True when the Windows program `exe_name` (e.g. "metering_peer.exe") has
// been built; interop tests fail, not skip, when it has not.
bool windows_program_exists(const std::string& exe_name);
plat::Process spawn_windows_program(const std::string& exe_name,
                                    const std::vector<std::string>& args);

}  // namespace testsupport

// Defines a child entry point: TEST_CHILD(holder) { ... return 0; }
// The body sees `args` (std::vector<std::string>).
#define TEST_CHILD(name)                                                   \
  static int TestChild_##name(const std::vector<std::string>& args);       \
  static const bool kTestChildRegistered_##name =                          \
      ::testsupport::register_child(#name, TestChild_##name);              \
  static int TestChild_##name(                                             \
      [[maybe_unused]] const std::vector<std::string>& args)

#endif  // QUORVA_TESTS_SUPPORT_TEST_SUPPORT_H_
