// posix_links_test.cc: the console never writes through a link that a user
// planted in the log directory or beside a program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/admin/edit.h"
#include "console/admin/install.h"
#include "platform/platform.h"
#include "tests/console/console_share.h"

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

}  // namespace
