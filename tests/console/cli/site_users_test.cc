// site_users_test.cc: a site's first day with real user ids. An
// administrator (root, or a user of their own) with umask 022 or 077 sets
// a site up with quorva-admin and meters a program; three other users,
// each under their own uid, start it and read its log. Every one of them
// must be counted, logged under their login name, and able to use every
// file the administrator created, in either layout of the log directory
// (setup's, for all users; or one for a group of metered users), while
// what the stubs only read stays the administrator's alone to write.
// POSIX, run as root, which may take any uid.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "metering/audit_log.h"
#include "metering/usage_stats.h"
#include "tests/console/cli/site_run.h"
#include "tests/console/cli/tool_run.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

using admintest::Result;
using admintest::run_text;
using sitetest::Account;
using sitetest::kUsersGroup;

TEST(SiteUsers, EveryUserCanUseWhatTheAdministratorAndOthersCreated) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Layout {
    const char* name;
    uid_t administrator;  // who runs setup and install
    mode_t umask;         // the administrator's
    bool wine;            // with QUORVA-ADMIN.EXE under Wine
    bool group;           // a log directory for the group "users"
    mode_t dir_mode;      // of the log directory
    mode_t read_mode;     // of the files the stubs only read
    mode_t write_mode;    // of the files the stubs write
  };
  const Layout layouts[] = {
      {"root, setup's directory for all users", 0, 022, false, false, 01777,
       0644, 0666},
      {"root with umask 077, setup's directory", 0, 077, false, false, 01777,
       0644, 0666},
      {"a user, setup's directory for all users", 1, 022, false, false, 01777,
       0644, 0666},
      {"root, a directory for the group of metered users", 0, 022, false, true,
       03770, 0640, 0660},
      {"root under Wine, setup's directory", 0, 022, true, false, 01777, 0644,
       0666},
      {"root under Wine with umask 077, setup's directory", 0, 077, true,
       false, 01777, 0644, 0666},
      {"root under Wine, the group's directory", 0, 022, true, true, 03770,
       0640, 0660},
  };
  // What the stubs only read, and what they write.
  const char* const read_files[] = {"0.@DT", "QUORVA.ENV"};
  const char* const write_files[] = {"0.@@1", "0.LOG", "0.AUD", "0.@QU"};
  ASSERT_TRUE(testsupport::windows_program_exists("QUORVA-ADMIN.EXE"))
      << "build the win32 tree first: " << testsupport::windows_bin_dir();
  Account users[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sitetest::account(i < 2 ? 2 + i : 65534, &users[i]));
  }
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    Account admin;
    if (l.administrator != 0) {
      ASSERT_TRUE(sitetest::account(l.administrator, &admin));
    }
    // The console directory is setup's to make.
    sitetest::Site site(admin, l.wine, l.umask);
    if (l.group) {
      fs::create_directory(site.meter);
      ASSERT_EQ(chown(site.meter.c_str(), admin.uid, kUsersGroup), 0);
      ASSERT_EQ(chmod(site.meter.c_str(), 03770), 0);
      site.groups.push_back(kUsersGroup);
    }
    ASSERT_TRUE(site.set_up());

    struct stat st;
    ASSERT_EQ(stat(site.meter.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, l.dir_mode);
    ASSERT_EQ(stat(site.con.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "whatever the umask";

    for (const Account& u : users) {
      Result start = site.start_as(u, "hello");
      EXPECT_EQ(start.rc, 0) << u.name << "\n" << run_text(start);
      EXPECT_EQ(start.out, "[hello]\n") << u.name;
    }

    // Counted and logged, each under their own login name.
    std::vector<uint8_t> stats = testsupport::read_bytes(site.log("0.LOG"));
    metering::UsageStats counters =
        metering::decode_usage_stats(stats.data(), stats.size());
    EXPECT_EQ(counters.accesses, 3);
    for (const Account& u : users) {
      Result log = site.tool_as(u, {"log", "0"});
      ASSERT_EQ(log.rc, 0) << u.name << "\n" << run_text(log);
      std::vector<std::string> lines = admintest::lines_of(log.out);
      ASSERT_EQ(lines.size(), 3u) << log.out;
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(metering::parse_audit_line(lines[i]).fields[2],
                  users[i].name)
            << lines[i];
      }
    }

    // Every file there is the administrator's, whatever the umask, and in
    // the group layout of the directory's group: what the stubs write is
    // every user's to write, what they only read the administrator's alone.
    auto expect_file = [&](const char* name, mode_t mode) {
      std::string path = site.log(name);
      ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
      EXPECT_EQ(st.st_mode & 07777, mode) << path;
      EXPECT_EQ(st.st_uid, admin.uid) << path << ": no user owns it";
      if (l.group) {
        EXPECT_EQ(st.st_gid, kUsersGroup) << path;
      }
    };
    for (const char* name : read_files) expect_file(name, l.read_mode);
    for (const char* name : write_files) expect_file(name, l.write_mode);
  }
}

}  // namespace
