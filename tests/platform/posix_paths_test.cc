// DOS paths on POSIX: case-insensitive names, the drive map, the current
// drive and directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

// Restores the working directory and QUORVA_DRIVES a test changes.
class PathsTest : public ::testing::Test {
 protected:
  // Saves the state first, then builds Apps/WordPro/Wp.Exe. The mixed case matters: the tests ask
  // for these names in other cases and expect the spelling on disk back.
  void SetUp() override {
    char buf[PATH_MAX];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    cwd_ = buf;
    had_drives_ = plat::get_env("QUORVA_DRIVES", &drives_);
    ASSERT_EQ(mkdir(dir_.join("Apps").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir_.join("Apps/WordPro").c_str(), 0777), 0);
    testsupport::write_text(dir_.join("Apps/WordPro/Wp.Exe"), "program");
  }
  void TearDown() override {
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
    if (had_drives_) {
      plat::set_env("QUORVA_DRIVES", drives_);
    } else {
      // A variable that was absent must be absent again, since an empty value is a different
      // state. had_drives_ keeps the two apart.
      plat::unset_env("QUORVA_DRIVES");
    }
  }

  testsupport::TempDir dir_;
  std::string cwd_, drives_;
  bool had_drives_ = false;
};

TEST_F(PathsTest, ExistingComponentsAreFoundWhateverTheirCase) {
  std::string real = dir_.join("Apps/WordPro/Wp.Exe");
  // Each existing component takes its name from the disk, and either slash separates. For
  // \APPS\NewDir\Sub\X, APPS becomes Apps, while NewDir and what follows match nothing and stay as
  // given.
  struct Case {
    std::string dos;
    std::string host;
  } cases[] = {
      {dir_.path() + "\\APPS\\WORDPRO\\WP.EXE", real},
      {dir_.path() + "/apps/wordpro/wp.exe", real},
      {dir_.path() + "\\Apps/WordPro\\Wp.Exe", real},
      // A new name keeps the case given, below the existing directories.
      {dir_.path() + "\\APPS\\WORDPRO\\New.Dat", dir_.join("Apps/WordPro/New.Dat")},
      {dir_.path() + "\\APPS\\NewDir\\Sub\\X", dir_.join("Apps/NewDir/Sub/X")},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::host_path(c.dos), c.host) << c.dos;

  // The platform calls go through the same resolution.
  EXPECT_EQ(testsupport::read_text(dir_.path() + "\\apps\\wordpro\\wp.exe"),
            "program");
  // Written through the DOS spelling and read back through the real one, which shows that the file
  // landed in the existing directory and not in a new APPS.
  testsupport::write_text(dir_.path() + "\\APPS\\WORDPRO\\Made.Txt", "m");
  EXPECT_EQ(testsupport::read_text(dir_.join("Apps/WordPro/Made.Txt")), "m");
  // An exact match wins over a case-insensitive one (made with stdio: the
  // platform itself would open the existing Wp.Exe).
  std::FILE* f = std::fopen(dir_.join("Apps/WordPro/WP.EXE").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // Wp.Exe and WP.EXE now exist side by side, so this needs a case-sensitive file system.
  EXPECT_EQ(plat::host_path(dir_.path() + "\\Apps\\WordPro\\WP.EXE"),
            dir_.join("Apps/WordPro/WP.EXE"));

}

TEST_F(PathsTest, DriveLettersGoThroughTheDriveMap) {
  // Covers both forms an entry may take: a lower-case letter and a directory with a trailing
  // slash, which must not give a double slash in the result.
  plat::set_env("QUORVA_DRIVES", "F=" + dir_.path() + "/Apps;g=" +
                                     dir_.path() + "/");
  // Z: is not in the map set above, yet it stands for the host's root, so a full host path can
  // follow it.
  struct Case {
    std::string dos;
    std::string host;
  } cases[] = {
      {"F:\\WORDPRO\\WP.EXE", dir_.join("Apps/WordPro/Wp.Exe")},
      {"f:/wordpro", dir_.join("Apps/WordPro")},
      {"G:\\APPS", dir_.join("Apps")},
      {"Z:\\", "/"},
      {"z:" + dir_.path() + "\\APPS", dir_.join("Apps")},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::host_path(c.dos), c.host) << c.dos;

  EXPECT_TRUE(plat::path_exists("F:\\WORDPRO\\WP.EXE"));
  EXPECT_FALSE(plat::path_exists("Q:\\WORDPRO\\WP.EXE")) << "unmapped drive";
  plat::File f;
  plat::OpenMode mode;
  EXPECT_EQ(plat::open_file("Q:\\X.DAT", mode, &f), plat::kErrPathNotFound);

  // The map is read at every call.
  plat::set_env("QUORVA_DRIVES", "F=" + dir_.path());
  // Under the earlier map this would have been Apps/APPS, so the result shows that the new value
  // is in use.
  EXPECT_EQ(plat::host_path("F:\\APPS"), dir_.join("Apps"));
}

TEST_F(PathsTest, CurrentDriveAndDirectory) {
  plat::set_env("QUORVA_DRIVES", "F=" + dir_.path() + "/Apps");
  ASSERT_EQ(plat::change_directory("F:\\WORDPRO"), 0);
  // Changing to a directory on F: also makes F: the current drive. Drives count from A as 1, so F
  // is 6 and Z is 26.
  EXPECT_EQ(plat::current_drive(), 6);
  std::string cur;
  // Drive 0 means the current one, so it must agree with asking for 6. The result has the case on
  // disk and no leading backslash.
  ASSERT_EQ(plat::get_current_directory(0, &cur), 0);
  EXPECT_EQ(cur, "WordPro");
  ASSERT_EQ(plat::get_current_directory(6, &cur), 0);
  EXPECT_EQ(cur, "WordPro");
  ASSERT_EQ(plat::get_current_directory(26, &cur), 0);
  EXPECT_EQ(cur, "") << "another drive is at its root";
  // Drive 3 is C:, which the map does not name. That is an error, unlike Z:, which exists and
  // merely sits at its root.
  EXPECT_EQ(plat::get_current_directory(3, &cur), plat::kErrInvalidDrive);

  // Relative names and "F:name" start from the current directory.
  EXPECT_TRUE(plat::path_exists("wp.exe"));
  EXPECT_TRUE(plat::path_exists("F:wp.exe"));
  EXPECT_EQ(plat::change_directory(".."), 0);
  ASSERT_EQ(plat::get_current_directory(0, &cur), 0);
  // The parent of WordPro is Apps, the directory F: is mapped to, so this is the root of the drive
  // and its name is empty.
  EXPECT_EQ(cur, "");

  ASSERT_EQ(plat::change_directory(dir_.path()), 0);
  // The directory lies above Apps and so outside F:. Z: covers the whole host tree and becomes the
  // current drive.
  EXPECT_EQ(plat::current_drive(), 26);
  ASSERT_EQ(plat::get_current_directory(0, &cur), 0);
  // On Z: the directory is the full host path without its first slash and with backslashes: /tmp/x
  // would read tmp\x.
  std::string expected = dir_.path().substr(1);
  for (char& c : expected) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(cur, expected);
  EXPECT_EQ(plat::change_directory("F:\\NODIR"), plat::kErrPathNotFound);
  EXPECT_EQ(plat::change_directory("Q:\\"), plat::kErrPathNotFound);
}

TEST_F(PathsTest, RenameCanChangeOnlyTheCase) {
  std::string from = dir_.path() + "\\APPS\\WORDPRO\\WP.EXE";
  ASSERT_EQ(plat::rename_file(from, dir_.path() + "\\Apps\\WordPro\\WP.@@@"),
            0);
  EXPECT_TRUE(plat::path_exists(dir_.join("Apps/WordPro/WP.@@@")));
  // The new name matches the old file when case is ignored. Resolving its last component like any
  // other name would give WP.@@@ again and change nothing.
  ASSERT_EQ(plat::rename_file(dir_.path() + "\\APPS\\WORDPRO\\wp.@@@",
                              dir_.path() + "\\Apps\\WordPro\\wp.@@@"),
            0);
  struct stat st;
  // Plain stat compares names exactly, whereas path_exists would find the file under either
  // spelling.
  EXPECT_EQ(stat(dir_.join("Apps/WordPro/wp.@@@").c_str(), &st), 0);
  EXPECT_NE(stat(dir_.join("Apps/WordPro/WP.@@@").c_str(), &st), 0);
}

TEST_F(PathsTest, ExecutablePathIsThisProgram) {
  std::string exe = plat::executable_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe[0], '/');
  struct stat st;
  EXPECT_EQ(stat(exe.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

}  // namespace
