// Shared test helpers (see test_support.h).
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

namespace testsupport {
namespace {

// The table is a local static, built on the first call, so a registration that runs before main
// finds it ready whatever order the source files are initialised in.
std::map<std::string, ChildMain>& children() {
  static std::map<std::string, ChildMain> table;
  return table;
}

}  // namespace

// main returns this result as the exit status, so an unregistered name reaches the parent as
// status 125.
int run_registered_child(const std::string& name,
                         const std::vector<std::string>& args) {
  auto it = children().find(name);
  if (it == children().end()) {
    std::fprintf(stderr, "no test child named %s\n", name.c_str());
    return 125;
  }
  return it->second(args);
}

// A second registration under the same name replaces the first. The constant result lets a call
// serve as a variable's initialiser.
bool register_child(const std::string& name, ChildMain main) {
  children()[name] = std::move(main);
  return true;
}

TempDir::TempDir() {
  namespace fs = std::filesystem;
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "quorva-test-%08x", rd());
    fs::path p = fs::temp_directory_path() / name;
    std::error_code ec;
    // False without an error when the directory already exists, so a name in use is never shared:
    // the loop draws another. After 100 failures path_ stays empty, which tells the destructor to
    // remove nothing.
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      return;
    }
  }
  ADD_FAILURE() << "cannot create a temporary directory";
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // Clear read-only flags first: Windows refuses to delete such files;
  // and append-only ones, which nobody may delete.
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec)) {
    plat::set_attributes(e.path().string(), plat::kAttrNormal);
    if (e.is_regular_file(ec)) plat::set_append_only(e.path().string(), false);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::join(const std::string& name) const {
  return (std::filesystem::path(path_) / name).string();
}

// A failed ASSERT returns from this helper only; the calling test is marked failed but runs on.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  plat::File f;
  plat::OpenMode mode;
  mode.access = plat::Access::kReadWrite;
  mode.disposition = plat::Disposition::kCreateAlways;
  ASSERT_EQ(plat::open_file(path, mode, &f), 0) << path;
  // An empty vector leaves a file of no bytes, and its data(), which may be null, is not passed
  // on.
  if (!bytes.empty()) {
    ASSERT_EQ(plat::write_file(f, bytes.data(), bytes.size()),
              static_cast<long>(bytes.size()))
        << path;
  }
  plat::close_file(f);
}

void write_text(const std::string& path, const std::string& text) {
  write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A file that cannot be opened gives an empty result, as an empty file does; only the recorded
// failure tells them apart.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::vector<uint8_t> out;
  plat::File f;
  plat::OpenMode mode;
  if (plat::open_file(path, mode, &f) != 0) {
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  uint8_t buf[65536];
  long n;
  while ((n = plat::read_file(f, buf, sizeof buf)) > 0) {
    out.insert(out.end(), buf, buf + n);
  }
  plat::close_file(f);
  return out;
}

std::string read_text(const std::string& path) {
  std::vector<uint8_t> b = read_bytes(path);
  return std::string(b.begin(), b.end());
}

// Starts this same test program again: main sees "--child", looks up the name and hands over the
// arguments from the fourth argv entry on.
plat::Process spawn_child(const std::string& name,
                          const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--child", name};
  all.insert(all.end(), args.begin(), args.end());
  plat::Process p;
  int rc = plat::spawn_process(plat::executable_path(), all, &p);
  EXPECT_EQ(rc, 0) << "cannot start child " << name;
  return p;
}

int run_child_process(const std::string& name,
                      const std::vector<std::string>& args) {
  plat::Process p = spawn_child(name, args);
  return plat::wait_process(p);
}

// "/tmp/a" becomes "Z:\tmp\a", Wine's usual drive for the host's root; a path without a leading
// slash comes back unchanged.
std::string wine_path(const std::string& host_path) {
  if (host_path.empty() || host_path[0] != '/') return host_path;
  std::string p = "Z:" + host_path;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

// Counts its sleeps, not real time, so a slow condition stretches the wait. With 12 ms it checks
// at 0, 5 and 10, then once more after the last sleep; with 0 it checks once.
bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 5) {
    if (condition()) return true;
    plat::sleep_ms(5);
  }
  return condition();
}

std::string windows_bin_dir() {
  std::string dir;
  // A variable that is set but empty counts as unset.
  if (plat::get_env("QUORVA_WIN32_BIN_DIR", &dir) && !dir.empty()) return dir;
  return QUORVA_SOURCE_DIR "/build/win32/bin";
}

bool windows_program_exists(const std::string& exe_name) {
  return plat::path_exists(windows_bin_dir() + "/" + exe_name);
}

plat::Process spawn_windows_program(const std::string& exe_name,
                                    const std::vector<std::string>& args) {
  std::string bin = windows_bin_dir();
  // The script takes the Wine prefix first, a sibling of the program directory, then the program,
  // then its arguments.
  std::vector<std::string> all = {bin + "/../wineprefix", bin + "/" + exe_name};
  all.insert(all.end(), args.begin(), args.end());
  plat::Process p;
  int rc = plat::spawn_process(QUORVA_SOURCE_DIR "/cmake/wine-run.sh", all, &p);
  EXPECT_EQ(rc, 0) << "cannot start " << exe_name << " under Wine";
  return p;
}

}  // namespace testsupport
