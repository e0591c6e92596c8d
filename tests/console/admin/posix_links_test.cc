// posix_links_test.cc: the console never writes through a link that a user
// planted in the log directory or beside a program, and a Linux program it
// meters keeps the users who may run and write it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/admin/edit.h"
#include "console/admin/install.h"
#include "console/admin/remove.h"
#include "platform/platform.h"
#include "tests/console/console_share.h"
#include "tests/support/stand_in_modes.h"

namespace {

TEST(ConsoleLinksTest, PlantedLinksInTheLogDirectoryAreLeftWithTheirTargets) {
  for (const char* file : {"0.@DT", "0.LOG", "0.@@1", "0.AUD"}) {
    SCOPED_TRACE(file);
    ctest::ConsoleShare s;
    std::string victim = s.con("victim");
    testsupport::write_text(victim, "root:$6$secret\n");
    ASSERT_EQ(symlink(victim.c_str(), s.log(file).c_str()), 0);
    s.add_program("WP.EXE");
    // The number whose name is taken is passed over.
    console::Outcome o = console::install_program(s.state(), s.form("WP.EXE"));
    EXPECT_TRUE(o.ok) << o.text();
    EXPECT_EQ(s.state().programs.entries[0].program_number, 1);
    EXPECT_EQ(testsupport::read_text(victim), "root:$6$secret\n");
    struct stat st;
    EXPECT_EQ(lstat(s.log(file).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is not the console's to delete";
  }
}

TEST(ConsoleLinksTest, ALinkInPlaceOfTheDataFileStopsTheLimitChange) {
  ctest::ConsoleShare s;
  s.install("WP.EXE");
  std::string victim = s.con("victim");
  testsupport::write_text(victim, "untouched");
  ASSERT_EQ(unlink(s.log("0.@DT").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), s.log("0.@DT").c_str()), 0);
  EXPECT_EQ(console::store_limit(s.state(), 0, "9").text(),
            "ERROR-021 Opening QUORVA Lock Info");
  EXPECT_EQ(testsupport::read_text(victim), "untouched");
}

// Install and Remove on Linux: the moved program keeps its mode, owner and
// group exactly (also a read-only one while it is hidden); the stub copy
// gets them without the set-id bits.
TEST(ConsoleModesTest, ALinuxProgramAndItsStubCopyKeepTheProgramsUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
  for (const testsupport::StandInCase& c : testsupport::kStandInCases) {
    SCOPED_TRACE(std::to_string(c.program));
    ctest::ConsoleShare s;
    s.add_program("WP.EXE");
    const std::string program = plat::host_path(s.app("WP.EXE"));
    ASSERT_EQ(chown(program.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(program.c_str(), c.program), 0);
    ASSERT_TRUE(console::install_program(s.state(), s.form("WP.EXE")).ok);
    struct stat kept, stub;
    ASSERT_EQ(stat(plat::host_path(s.app("WP.@@@")).c_str(), &kept), 0);
    ASSERT_EQ(stat(program.c_str(), &stub), 0);
    EXPECT_EQ(kept.st_mode & 07777, c.program);
    EXPECT_EQ(kept.st_uid, c.uid);
    EXPECT_EQ(kept.st_gid, c.gid);
    EXPECT_EQ(stub.st_mode & 07777, c.stub);
    EXPECT_EQ(stub.st_uid, c.uid);
    EXPECT_EQ(stub.st_gid, c.gid);
    // Remove Metering gives the program back as it was.
    ASSERT_TRUE(console::remove_metering(s.state(), 0).ok);
    struct stat back;
    ASSERT_EQ(stat(program.c_str(), &back), 0);
    EXPECT_EQ(back.st_mode & 07777, c.program);
    EXPECT_EQ(back.st_ino, kept.st_ino);
  }
}

}  // namespace
