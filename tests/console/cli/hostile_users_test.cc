// hostile_users_test.cc: what the administrator set stays set. On a share
// that root sets up (with the native tool, and with QUORVA-ADMIN.EXE under
// Wine), a hostile user (another uid, in a shell of their own) tries to
// change the Limit, the identity variables, the audit log's rights and the
// table, by hand and with the tool: every attempt fails and changes
// nothing, and the users after them are counted and logged. An old share,
// whose files every user could write and whose audit log a user owned, is
// given back to the administrator by setup --repair. POSIX, as root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "metering/audit_log.h"
#include "metering/program_record.h"
#include "metering/usage_stats.h"
#include "platform/platform.h"
#include "tests/console/cli/site_run.h"
#include "tests/console/cli/tool_run.h"
#include "tests/support/other_user.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using admintest::Result;
using admintest::run_text;
using sitetest::Account;
using sitetest::Site;

struct Snapshot {
  std::map<std::string, std::vector<uint8_t>> bytes;
  std::map<std::string, std::string> rights;  // mode and owner, every entry
};

// Every entry of the console and log directories: its bytes (files), its
// mode and owner.
Snapshot snapshot(const Site& site) {
  Snapshot s;
  for (const std::string& dir : {site.con, site.meter}) {
    struct stat st;
    stat(dir.c_str(), &st);
    s.rights[dir] = std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid);
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string p = e.path().string();
      lstat(p.c_str(), &st);
      s.rights[p] = std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid);
      if (S_ISREG(st.st_mode)) s.bytes[p] = testsupport::read_bytes(p);
    }
  }
  return s;
}

std::string mode_owner(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  char text[64];
  std::snprintf(text, sizeof text, "%04o %u", st.st_mode & 07777, st.st_uid);
  return text;
}

int audit_lines(const Site& site) {
  std::string text = testsupport::read_text(site.log("0.AUD"));
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

struct Admin {
  const char* name;
  bool wine;
};
const Admin kAdmins[] = {{"root with quorva-admin", false},
                         {"root with QUORVA-ADMIN.EXE under Wine", true}};

class HostileUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(testsupport::windows_program_exists("QUORVA-ADMIN.EXE"))
        << "build the win32 tree first: " << testsupport::windows_bin_dir();
    ASSERT_TRUE(sitetest::account(sitetest::kHostile, &hostile_));
    ASSERT_TRUE(sitetest::account(2, &user_));
  }
  Account hostile_, user_;
};

TEST_F(HostileUsers, CannotChangeWhatTheAdministratorSet) {
  for (const Admin& a : kAdmins) {
    SCOPED_TRACE(a.name);
    Site site(Account{}, a.wine);
    ASSERT_TRUE(site.set_up(2));
    const std::string M = site.meter, C = site.con;
    const Snapshot before = snapshot(site);

    // By hand, in a shell of their own.
    struct Attempt {
      const char* what;
      std::string command;
    };
    const Attempt by_hand[] = {
        {"a Limit of 50",
         "printf '\\062' | dd of=" + M + "/0.@DT bs=1 seek=5 conv=notrunc"},
        {"a data file of their own in its place",
         "cp " + M + "/0.@DT " + M + "/mine && mv -f " + M + "/mine " + M +
             "/0.@DT; rc=$?; rm -f " + M + "/mine; exit $rc"},
        {"HOME as the user-id variable",
         "printf HOME | dd of=" + M + "/QUORVA.ENV conv=notrunc"},
        {"the audit log closed to the others", "chmod 600 " + M + "/0.AUD"},
        {"the slot file closed to the others", "chmod 600 " + M + "/0.@@1"},
        {"the wait queue closed to the others", "chmod 600 " + M + "/0.@QU"},
        {"the audit log moved away", "mv " + M + "/0.AUD " + M + "/0.OLD"},
        {"the slot file removed", "rm -f " + M + "/0.@@1"},
        {"the console directory opened to all", "chmod 777 " + C},
        {"a stub template of their own", "cp /bin/true " + C + "/QUORVA.DOS"},
        {"a table of their own", "cp /dev/null " + C + "/QUORVA.LMT"},
    };
    for (const Attempt& t : by_hand) {
      Result r = sitetest::shell_as(hostile_.uid, t.command + " 2>/dev/null");
      EXPECT_NE(r.rc, 0) << t.what << ": " << t.command;
    }

    // With the tool: refused before anything is touched, saying why.
    const std::vector<std::string> commands[] = {
        {"clear", "0"},
        {"clear", "--all"},
        {"env", "--user-var", "EVIL"},
        {"edit", "0", "--limit", "50"},
        {"remove", "0"},
        {"drop", "0"},
        {"install", "--name", "tool", "--path", site.apps},
        {"suite", "create", "--desc", "Theirs"},
        {"suite", "add", "0", "--name", "tool", "--path", site.apps},
        {"suite", "remove", "0", "tool"},
        {"setup", M, "--force"},
        {"setup", "--repair"},
    };
    for (const std::vector<std::string>& c : commands) {
      Result r = site.tool_as(hostile_, c);
      EXPECT_EQ(r.rc, 1) << c[0] << " " << c[1] << "\n" << run_text(r);
      EXPECT_NE(r.err.find("only the administrator may change metering: this "
                           "user may not write the console directory " + C),
                std::string::npos)
          << run_text(r);
    }
    // Reading is every user's.
    for (const std::vector<std::string>& c :
         std::vector<std::vector<std::string>>{{"status"}, {"env"}, {"users", "0"}}) {
      Result r = site.tool_as(hostile_, c);
      EXPECT_EQ(r.rc, 0) << c[0] << "\n" << run_text(r);
    }

    const Snapshot after = snapshot(site);
    EXPECT_EQ(after.rights, before.rights);
    for (const auto& [path, bytes] : before.bytes) {
      EXPECT_EQ(after.bytes.at(path), bytes) << path;
    }
    // The users after them are counted and logged as before.
    for (const Account& u : {user_, hostile_}) {
      Result r = site.start_as(u, "x");
      EXPECT_EQ(r.rc, 0) << run_text(r);
    }
    std::vector<uint8_t> stats = testsupport::read_bytes(site.log("0.LOG"));
    EXPECT_EQ(metering::decode_usage_stats(stats.data(), stats.size()).accesses, 2);
    EXPECT_EQ(audit_lines(site), 2);
  }
}

// A share from before: every file writable by every user, no wait queue,
// the audit log created by the first user who started (and closed by them
// to the others), a link in place of the wait queue, a log directory
// without the sticky bit and a console directory made under umask 077.
// setup --repair, by root, gives it the owners and rights of a new share
// and keeps what the audit log holds; by an administrator who is not root,
// it fixes what is theirs and says what only root can.
TEST_F(HostileUsers, RepairGivesAnOldShareBackToTheAdministrator) {
  struct Case {
    const char* name;
    bool wine;
    uid_t admin;
    int rc;  // of setup --repair
  };
  const Case cases[] = {
      {"root with quorva-admin", false, 0, 0},
      {"root with QUORVA-ADMIN.EXE under Wine", true, 0, 0},
      {"an administrator who is not root", false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Account admin;
    if (c.admin != 0) {
      ASSERT_TRUE(sitetest::account(c.admin, &admin));
    }
    Site site(admin, c.wine);
    ASSERT_TRUE(site.set_up(2));
    const std::string M = site.meter, C = site.con;
    for (const char* name : {"0.@DT", "QUORVA.ENV", "0.@@1", "0.LOG"}) {
      ASSERT_EQ(chmod(site.log(name).c_str(), 0666), 0);
    }
    ASSERT_EQ(unlink(site.log("0.AUD").c_str()), 0);
    ASSERT_EQ(unlink(site.log("0.@QU").c_str()), 0);
    ASSERT_EQ(chmod(M.c_str(), 0777), 0);
    ASSERT_EQ(chmod(C.c_str(), 0700), 0);
    ASSERT_EQ(site.start_as(hostile_, "first").rc, 0);
    // The link leads to a file of the administrator's that must stay whole.
    testsupport::TempDir own;
    testsupport::VictimFile victim(own, "victim", {'k', 'e', 'e', 'p'}, 0644);
    chmod(own.path().c_str(), 0755);
    Result r = sitetest::shell_as(
        hostile_.uid, "chmod 600 " + M + "/0.AUD && ln -s " + victim.path + " " + M + "/0.@QU");
    ASSERT_EQ(r.rc, 0) << run_text(r);
    ASSERT_EQ(mode_owner(site.log("0.AUD")), "0600 65534");

    r = site.administer({"setup", "--repair"});
    EXPECT_EQ(r.rc, c.rc) << run_text(r);
    const std::string a = std::to_string(admin.uid);
    EXPECT_EQ(mode_owner(C), "0755 " + a);
    EXPECT_EQ(mode_owner(M), "1777 " + a);
    for (const char* name : {"0.@DT", "QUORVA.ENV"}) {
      EXPECT_EQ(mode_owner(site.log(name)), "0644 " + a) << name;
    }
    for (const char* name : {"0.@@1", "0.LOG", "0.@QU"}) {
      EXPECT_EQ(mode_owner(site.log(name)), "0666 " + a) << name;
    }
    if (c.admin == 0) {
      EXPECT_EQ(mode_owner(site.log("0.AUD")), "0666 0");
      EXPECT_EQ(sitetest::shell_as(hostile_.uid, "chmod 600 " + M + "/0.AUD").rc == 0,
                false)
          << "no user owns the audit log any more";
    } else {
      EXPECT_EQ(mode_owner(site.log("0.AUD")), "0600 65534");
      EXPECT_NE(r.err.find("0.AUD: cannot give it the administrator's rights"),
                std::string::npos)
          << run_text(r);
      EXPECT_NE(r.err.find("run setup --repair as root"), std::string::npos);
    }
    EXPECT_TRUE(victim.untouched());
    // What the first user logged is kept, and the next start is logged.
    ASSERT_EQ(site.start_as(user_, "next").rc, 0);
    EXPECT_EQ(audit_lines(site), c.admin == 0 ? 2 : 1);
  }
}

// With --append-only the audit log can only grow: no user can cut it or
// write over it, while every start still appends; removing the program's
// metering still deletes it.
TEST_F(HostileUsers, AnAppendOnlyAuditLogCannotBeCut) {
  for (const Admin& a : kAdmins) {
    SCOPED_TRACE(a.name);
    Site site(Account{}, a.wine);
    ASSERT_TRUE(site.set_up(2));
    bool on = false;
    if (plat::get_append_only(site.log("0.AUD"), &on) == plat::kErrInvalidFunction) {
      GTEST_SKIP() << "this file system has no append-only flag";
    }
    Result r = site.administer({"setup", "--repair", "--append-only"});
    ASSERT_EQ(r.rc, 0) << run_text(r);
    EXPECT_NE(r.out.find("0.AUD: append-only"), std::string::npos)
        << run_text(r);
    ASSERT_EQ(plat::get_append_only(site.log("0.AUD"), &on), 0);
    EXPECT_TRUE(on);
    ASSERT_EQ(site.start_as(user_, "one").rc, 0);
    const std::string M = site.meter;
    for (const std::string& cut :
         {"truncate -s 0 " + M + "/0.AUD", "printf x > " + M + "/0.AUD",
          "printf x | dd of=" + M + "/0.AUD conv=notrunc"}) {
      EXPECT_NE(sitetest::shell_as(hostile_.uid, cut + " 2>/dev/null").rc, 0) << cut;
    }
    ASSERT_EQ(site.start_as(hostile_, "two").rc, 0);
    EXPECT_EQ(audit_lines(site), 2);
    r = site.administer({"remove", "0"});
    EXPECT_EQ(r.rc, 0) << run_text(r);
    EXPECT_FALSE(fs::exists(site.log("0.AUD")));
  }
}

// A stub that finds no wait queue (a share from before install made one)
// makes it for every user of the log directory, whatever its umask, so
// that the users after it can still wait.
TEST_F(HostileUsers, AQueueAWaitingStubMakesIsEveryUsersToo) {
  Site site(Account{}, false);
  ASSERT_TRUE(site.set_up(1));
  ASSERT_EQ(unlink(site.log("0.@QU").c_str()), 0);
  plat::File slots;
  plat::OpenMode rw{.access = plat::Access::kReadWrite};
  ASSERT_EQ(plat::open_file(site.log("0.@@1"), rw, &slots), 0);
  ASSERT_EQ(plat::lock_range(slots, 0, 1), plat::LockResult::kLocked);
  Result waited;
  std::thread waiter([&] { waited = site.start_as(hostile_, "w"); });
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return fs::exists(site.log("0.@QU")); }, 20000));
  EXPECT_EQ(mode_owner(site.log("0.@QU")), "0666 65534");
  plat::unlock_range(slots, 0, 1);
  waiter.join();
  EXPECT_EQ(waited.rc, 0) << run_text(waited);
}

}  // namespace
