// share.cc: temporary metered shares and captured starts (see share.h).
#include "tests/stub/share.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "metering/names.h"
#include "metering/program_record.h"
#include "metering/slot_file.h"

namespace stubtest {

// Lays out a temporary share on disk, lets tests start stubs in it and reads back what those runs
// left behind. The Share constructor writes the metering files first, because add_program copies
// the record in the data file into each locator. The query methods cache nothing and read the
// files again on each call, so a test can poll them while programs still run. Captured starts go
// through a helper child that sends output to a file, which read_output turns into text.
std::string dos(const std::string& path) { return testsupport::wine_path(path); }

// The path members are set in the body because tmp_ is declared after them and is constructed
// later.
Share::Share(const ShareOptions& opts) : options(opts) {
  namespace fs = std::filesystem;
  fs::create_directory(tmp_.join("log"));
  fs::create_directory(tmp_.join("out"));
  log_dir = dos(tmp_.join("log"));
  out_dir = dos(tmp_.join("out"));
  int n = options.program_number;
  data_file = metering::data_file_name(log_dir, n);
  slot_file = metering::slot_file_name(log_dir, n);
  stats_file = metering::statistics_file_name(log_dir, n);
  audit_log = metering::audit_log_name(log_dir, n);
  env_file = metering::env_file_name(log_dir);

  metering::ProgramRecord rec;
  rec.limit = options.limit;
  rec.real_program_name = "WP.@@@";
  rec.module_name = "WP";
  rec.statistics_path = metering::record_statistics_path(log_dir, n);
  rec.scan_time = options.scan_time;
  rec.allow_violations = options.allow_violations;
  rec.timeout = options.timeout;
  // EXPECT, since ASSERT returns from the function and cannot be used in a constructor; a failed
  // write is recorded and construction goes on.
  EXPECT_EQ(metering::write_program_record(data_file, rec), 0);
  testsupport::write_bytes(slot_file,
                           std::vector<uint8_t>(metering::kSlotFileSize, 0));
  testsupport::write_bytes(stats_file,
                           std::vector<uint8_t>(metering::kConsoleStatsSize, 0));
  if (options.env_file) {
    metering::EnvNames names{"QTEST_USER", "QTEST_INFO"};
    EXPECT_EQ(metering::write_env_file(env_file, names), 0);
  }
}

// Needs a new dir_name for each call: copy_file throws when its target already exists.
std::string Share::add_program(const std::string& dir_name,
                               const std::string& stub_binary,
                               const std::string& real_binary) {
  namespace fs = std::filesystem;
  fs::create_directory(tmp_.join(dir_name));
  std::string dir = tmp_.join(dir_name);
  std::string stub = (fs::path(dir) / "WP.EXE").string();
  fs::copy_file(stub_binary, stub);
  fs::copy_file(real_binary, (fs::path(dir) / "WP.@@@").string());
  metering::ProgramRecord rec;
  // The locator gets the record as the data file holds it now; a later rewrite of the data file
  // leaves the locator as it was.
  EXPECT_EQ(metering::read_program_record(data_file, &rec,
                                          metering::kProgramRecordSize),
            0);
  EXPECT_EQ(metering::write_program_record(
                metering::locator_path(dos(stub)), rec),
            0);
  return stub;
}

std::vector<std::string> Share::runs() const {
  std::vector<std::string> out;
  std::vector<plat::DirEntry> entries;
  plat::find_files(out_dir + "\\*.run", 0, &entries);
  for (const auto& e : entries) {
    out.push_back(testsupport::read_text(out_dir + "\\" + e.name));
  }
  return out;
}

// A program that is killed leaves its .run file without an .end file, so this can stay below
// runs().size().
int Share::ended() const {
  std::vector<plat::DirEntry> entries;
  plat::find_files(out_dir + "\\*.end", 0, &entries);
  return static_cast<int>(entries.size());
}

std::string Share::audit_text() const {
  if (!plat::path_exists(audit_log)) return "";
  return testsupport::read_text(audit_log);
}

std::vector<std::string> Share::audit_lines() const {
  std::vector<std::string> lines;
  std::string text = audit_text();
  size_t pos = 0;
  // "a\r\nb" gives "a" and "b"; "a\r\n" gives only "a", because pos then equals the size and the
  // loop stops.
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));  // an unterminated line shows up
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

metering::UsageStats Share::stats() const {
  std::vector<uint8_t> b = testsupport::read_bytes(stats_file);
  return metering::decode_usage_stats(b.data(), b.size());
}

std::vector<uint8_t> Share::slot_bytes() const {
  return testsupport::read_bytes(slot_file);
}

// The helper: argv = output file, program, arguments.
TEST_CHILD(capture) {
  plat::File out;
  plat::OpenMode mode;
  mode.access = plat::Access::kWrite;
  mode.disposition = plat::Disposition::kCreateAlways;
  // 125 and 126 are the helper's own results, for an output file that cannot be opened and a
  // program that cannot be run.
  if (plat::open_file(args[0], mode, &out) != 0) return 125;
  std::string tail;
  // Arguments start at index 2; each is quoted so that one with spaces, such as "two words", stays
  // a single argument.
  for (size_t i = 2; i < args.size(); ++i) {
    if (i > 2) tail += ' ';
    tail += plat::quote_argument(args[i]);
  }
  plat::StdHandles handles;
  handles.out = &out;
  handles.err = &out;
  plat::ChildResult r;
  if (plat::run_child(args[1], tail, handles, &r) != 0) return 126;
  // An exit code of 7 comes back as 7; an abnormal end with how equal to 2 would give 202.
  return r.how == plat::kEndNormal ? r.exit_code : 200 + r.how;
}

plat::Process start_captured(const std::string& program,
                             const std::vector<std::string>& args,
                             const std::string& output_file) {
  // The order must match the indexes the capture helper reads.
  std::vector<std::string> all = {output_file, program};
  all.insert(all.end(), args.begin(), args.end());
  return testsupport::spawn_child("capture", all);
}

int run_captured(const std::string& program,
                 const std::vector<std::string>& args, std::string* output) {
  testsupport::TempDir tmp;
  std::string file = tmp.join("output.txt");
  plat::Process p = start_captured(program, args, file);
  // Wait before reading, so that the output is complete; tmp must also outlive the read.
  int rc = plat::wait_process(p);
  *output = read_output(file);
  return rc;
}

std::string read_output(const std::string& file) {
  if (!plat::path_exists(file)) return "";
  std::string text = testsupport::read_text(file), out;
  for (char c : text) {
    if (c != '\r') out.push_back(c);
  }
  return out;
}

void ReleaseFile::release() {
  // Makes the destructor's call harmless after an explicit release. Declare the object after the
  // Share that holds its path, so that it is destroyed while the directory still exists.
  if (done_) return;
  done_ = true;
  testsupport::write_text(path_, "");
}

namespace {

// The build tree's paths are host paths; a Windows test program under Wine
// reaches them through Z:.
std::string local(const std::string& build_path) {
  return plat::executable_path()[0] == '/' ? build_path : dos(build_path);
}

}  // namespace

std::string quorva_stub() { return local(QUORVA_STUB); }
std::string quorva_dos2_stub() { return local(QUORVA_STUB_DOS2); }
std::string test_program() { return local(QUORVA_TESTPROG); }

}  // namespace stubtest
