// admin_full_disk_posix_test.cc: the tool on a console directory whose file
// system is full, a small tmpfs mounted in a private mount namespace (the
// tests skip where no file system can be mounted).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/model/config.h"
#include "platform/platform.h"
#include "tests/console/cli/tool_run.h"
#include "tests/console/console_share.h"
#include "tests/support/small_fs.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using ctest::Bytes;

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A whole DOS executable of 300 KB: larger than the file system it goes to.
Bytes big_exe() {
  const size_t size = 300 * 1024;
  Bytes b(size, 0x90);
  b[0] = 'M', b[1] = 'Z', b[2] = 0, b[3] = 0;
  b[4] = (size / 512) & 0xFF, b[5] = (size / 512) >> 8;
  return b;
}

// Args: console directory (empty), kit, log directory. Exit 77 when no
// file system can be mounted; otherwise 0, or the number of the first
// check that failed.
TEST_CHILD(setup_on_full_disk) {
  const std::string con = args[0], kit = args[1], log = args[2];
  if (!testsupport::mount_small_fs(con, "128k")) return 77;
  admintest::Result r = admintest::run_tool(con, {"setup", log, "--kit", kit});
  if (r.rc != 1) return 10;
  if (r.err.find("QUORVA.DOS") == std::string::npos) return 11;
  // Nothing torn, nothing half-named, and no QUORVA.CFG to be forced.
  for (const std::string& name : names_in(con)) {
    if (name == "QUORVA.CFG" || name.find('$') != std::string::npos) return 12;
    if (testsupport::read_bytes(con + "/" + name) != testsupport::read_bytes(kit + "/" + name)) {
      return 13;
    }
  }
  // With room, the same command (no --force) sets it up.
  if (umount(con.c_str()) != 0 || mount("tmpfs", con.c_str(), "tmpfs", 0, "size=4m") != 0) {
    return 14;
  }
  r = admintest::run_tool(con, {"setup", log, "--kit", kit});
  if (r.rc != 0) return 15;
  for (const char* t : {"QUORVA.DOS", "QUORVA.WIN", "QUORVA.LOG", "QUORVA.MET"}) {
    if (testsupport::read_bytes(con + "/" + t) != testsupport::read_bytes(kit + "/" + t)) {
      return 16;
    }
  }
  // A template torn by hand is replaced by setup --force.
  Bytes dos = testsupport::read_bytes(con + "/QUORVA.DOS");
  testsupport::write_bytes(con + "/QUORVA.DOS", Bytes(dos.begin(), dos.begin() + 61440));
  r = admintest::run_tool(con, {"setup", log, "--kit", kit, "--force"});
  if (r.rc != 0) return 17;
  if (testsupport::read_bytes(con + "/QUORVA.DOS") != dos) return 18;
  return 0;
}

TEST(SetupFullDiskTest, TemplatesAreCopiedWholeOrNotAtAll) {
  ctest::ConsoleShare kit;
  testsupport::write_bytes(kit.con("QUORVA.DOS"), big_exe());
  testsupport::TempDir con, log;
  int rc = testsupport::run_child_process(
      "setup_on_full_disk", {con.path(), kit.console_dir(), log.path()});
  if (rc == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(rc, 0);
}

// Without a kit, a console directory that lacks the templates is refused
// before anything is written.
TEST(SetupFullDiskTest, WithoutAKitNothingIsWritten) {
  testsupport::TempDir root, log, empty;
  admintest::Result r = admintest::run_tool(root.path(), {"setup", log.path(), "--kit", empty.path()});
  EXPECT_EQ(r.rc, 1) << r.err;
  EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
  EXPECT_EQ(names_in(root.path()), std::vector<std::string>{});
  // Not even the console directory itself, nor the log directory.
  r = admintest::run_tool(root.join("CON"),
                          {"setup", root.join("METER"), "--kit", empty.path()});
  EXPECT_EQ(r.rc, 1) << r.err;
  EXPECT_EQ(names_in(root.path()), std::vector<std::string>{});
}

// Args: console directory, program directory, log directory. Exit 77 when
// no file system can be mounted; otherwise 0 or the failed check's number.
TEST_CHILD(install_on_full_disk) {
  const std::string con = args[0], apps = args[1], log = args[2];
  Bytes program = testsupport::read_bytes(apps + "/K2.EXE");
  if (!testsupport::mount_small_fs(con, "64k")) return 77;
  testsupport::fill_fs(con, true);
  admintest::Result r =
      admintest::run_tool(con, {"install", "--name", "K2.EXE", "--path", apps});
  if (r.rc != 1) return 10;
  if (r.err.find("ERROR Unable to save QUORVA.LMT") == std::string::npos) return 11;
  // Nothing metered that the table does not list.
  if (testsupport::read_bytes(apps + "/K2.EXE") != program) return 12;
  if (names_in(apps) != std::vector<std::string>{"K2.EXE"}) return 13;
  if (!names_in(log).empty()) return 14;
  r = admintest::run_tool(con, {"edit", "0", "--limit", "5"});
  if (r.rc != 1) return 15;
  // With room again: the same install, with the number it would have had.
  if (plat::remove_file(con + "/FILLER") != 0) return 16;
  r = admintest::run_tool(con, {"install", "--name", "K2.EXE", "--path", apps});
  if (r.rc != 0) return 17;
  if (!plat::path_exists(log + "/0.@DT")) return 18;
  // Full again: a Limit change that cannot be saved leaves the data file's.
  testsupport::fill_fs(con, true);
  r = admintest::run_tool(con, {"edit", "0", "--limit", "5"});
  if (r.rc != 1) return 19;
  Bytes data = testsupport::read_bytes(log + "/0.@DT");
  if (data.size() < 7 || data[5] != 1 || data[6] != 0) return 20;
  return 0;
}

TEST(InstallFullDiskTest, AFailedTableSaveLeavesNothingMetered) {
  ctest::ConsoleShare s;
  ASSERT_EQ(console::write_config(s.con("QUORVA.CFG"), s.log_dir()),
            console::ConfigWrite::kOk);
  s.add_program("K2.EXE");
  int rc = testsupport::run_child_process(
      "install_on_full_disk", {s.console_dir(), s.apps(), s.log_dir()});
  if (rc == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(rc, 0);
}

}  // namespace
