// share.h: a temporary metered share for the stub's black-box tests: a
// program directory with the stub under the program's name, the real
// program and the locator, and a log directory with the data file, slot
// file, statistics file and QUORVA.ENV, all made with the metering library.
#ifndef QUORVA_TESTS_STUB_SHARE_H_
#define QUORVA_TESTS_STUB_SHARE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "metering/usage_stats.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace stubtest {

// A path as the shared files store it: a POSIX host path becomes a Z: path
// (Z: is "/" on both the Linux platform layer and Wine); a Windows path
// stays as it is.
std::string dos(const std::string& path);

struct ShareOptions {
  int16_t limit = 1;
  int16_t scan_time = 0;
  uint8_t allow_violations = 0;
  int16_t timeout = -1;    // minutes a wait may last, -1 for none
  bool env_file = true;    // QUORVA.ENV naming QTEST_USER and QTEST_INFO
  int program_number = 0;
};

class Share {
 public:
  explicit Share(const ShareOptions& options = {});

  // Adds a program directory `dir_name` holding `stub_binary` as WP.EXE and
  // `real_binary` as WP.@@@, with its locator; returns the stub copy's path
  // (a host path, as the stub is started). Every member shares the log
  // directory, and so the Limit.
  std::string add_program(const std::string& dir_name,
                          const std::string& stub_binary,
                          const std::string& real_binary);

  std::string host(const std::string& rel) const { return tmp_.join(rel); }

  const ShareOptions options;
  std::string log_dir;  // DOS form, no trailing separator
  std::string out_dir;  // where the real program records its runs (QTEST_OUT)
  std::string data_file, slot_file, stats_file, audit_log, env_file;

  // The runs the real program recorded: one text per run.
  std::vector<std::string> runs() const;
  // How many of those runs have ended normally.
  int ended() const;
  std::vector<std::string> audit_lines() const;  // without their CR LF
  std::string audit_text() const;
  metering::UsageStats stats() const;
  std::vector<uint8_t> slot_bytes() const;

 private:
  testsupport::TempDir tmp_;
};

// Starts `program` with `args` through a helper process that sends its
// standard output and error to `output_file`; the helper's exit status is
// the program's (200 + how it ended when it did not end normally).
plat::Process start_captured(const std::string& program,
                             const std::vector<std::string>& args,
                             const std::string& output_file);
// The same, waiting for the end; the output in *output.
int run_captured(const std::string& program,
                 const std::vector<std::string>& args, std::string* output);

// A captured output file, without the CRs of a Windows C runtime's text
// mode; empty when the file does not exist yet.
std::string read_output(const std::string& file);

// Creates the file the test program waits for (QTEST_WAIT) at the latest
// when it goes away, so that a failed test leaves no program waiting.
class ReleaseFile {
 public:
  explicit ReleaseFile(std::string path) : path_(std::move(path)) {}
  ~ReleaseFile() { release(); }
  const std::string& path() const { return path_; }
  void release();

 private:
  std::string path_;
  bool done_ = false;
};

// The stubs and the test program built in this tree.
std::string quorva_stub();
std::string quorva_dos2_stub();
std::string test_program();

}  // namespace stubtest

#endif  // QUORVA_TESTS_STUB_SHARE_H_
