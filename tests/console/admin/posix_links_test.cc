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

TEST(ConsoleLinksTest, PlantedLinksStopTheInstallAndLeaveTheirTargets) {
  struct Case {
    const char* file;  // in the log directory
    const char* text;
  } cases[] = {
      {"0.@DT", "ERROR-013 Creating QUORVA Lock Info"},
      {"0.LOG", "ERROR-007 Copying QUORVA Log"},
      {"0.@@1", "ERROR-010 Copying QUORVA Data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ctest::ConsoleShare s;
    std::string victim = s.con("victim");
    testsupport::write_text(victim, "root:$6$secret\n");
    ASSERT_EQ(symlink(victim.c_str(), s.log(c.file).c_str()), 0);
    s.add_program("WP.EXE");
    console::Outcome o = console::install_program(s.state(), s.form("WP.EXE"));
    EXPECT_EQ(o.text(), c.text);
    EXPECT_EQ(testsupport::read_text(victim), "root:$6$secret\n");
    EXPECT_EQ(testsupport::read_bytes(s.app("WP.EXE")), s.program_bytes("WP.EXE"));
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
