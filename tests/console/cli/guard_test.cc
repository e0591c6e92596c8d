// guard_test.cc: the guard, as a site turns it on (quorva-guard given a
// group of its own, set-group-ID) and users meet it under their own uids.
// A guarded program starts through its stub (QUORVA and QUORVA-DOS2) and is
// counted, but not directly, nor through quorva-guard without a slot held;
// nothing it runs has the guard's group, and its bytes cannot be read out
// of it while it runs; UPDATE, --off and Remove Metering give the program
// its own rights back where they must. POSIX, as root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "metering/usage_stats.h"
#include "tests/console/cli/site_run.h"
#include "tests/console/cli/tool_run.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using admintest::Result;
using admintest::run_text;
using sitetest::Account;
using sitetest::Site;

constexpr gid_t kGuardGroup = 4242;  // a group of its own: nobody is in it

std::string mode_group(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  char text[64];
  std::snprintf(text, sizeof text, "%04o %u:%u", st.st_mode & 07777, st.st_uid,
                st.st_gid);
  return text;
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(sitetest::account(sitetest::kHostile, &user_));
    chmod(bin_.path().c_str(), 0755);
    guard_ = bin_.join("quorva-guard");
    fs::copy_file(QUORVA_GUARD_BUILT, guard_);
    ASSERT_EQ(chown(guard_.c_str(), 0, kGuardGroup), 0);
    ASSERT_EQ(chmod(guard_.c_str(), 02755), 0);
    env_ = std::make_unique<testsupport::EnvVar>("QUORVA_GUARD", guard_);
    ASSERT_TRUE(site_.set_up(2));
  }
  std::string kept() const { return site_.apps + "/tool.@@@"; }
  int accesses() const {
    std::vector<uint8_t> b = testsupport::read_bytes(site_.log("0.LOG"));
    return metering::decode_usage_stats(b.data(), b.size()).accesses;
  }

  testsupport::TempDir bin_;
  std::string guard_;
  std::unique_ptr<testsupport::EnvVar> env_;
  Site site_{Account{}, false};
  Account user_;
};

TEST_F(GuardTest, AGuardedProgramStartsOnlyThroughItsStub) {
  struct Stub {
    const char* name;
    const char* binary;  // put in place of the kit's stub copy, or null
  };
  const Stub stubs[] = {{"QUORVA", nullptr}, {"QUORVA-DOS2", QUORVA_DOS2_BUILT}};
  Result r = site_.administer({"guard", "0"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  EXPECT_EQ(r.out, "TOOL runs only through its stub\n");
  EXPECT_EQ(mode_group(kept()), "0740 0:4242");
  EXPECT_EQ(mode_group(site_.apps + "/tool"), "0755 0:0") << "the stub copy";
  int counted = 0;
  for (const Stub& s : stubs) {
    SCOPED_TRACE(s.name);
    if (s.binary) {
      testsupport::write_bytes(site_.apps + "/tool", testsupport::read_bytes(s.binary));
      ASSERT_EQ(chmod((site_.apps + "/tool").c_str(), 0755), 0);
    }
    r = site_.start_as(user_, "x");
    EXPECT_EQ(r.rc, 0) << run_text(r);
    EXPECT_EQ(r.out, "[x]\n");
    EXPECT_EQ(accesses(), ++counted);
  }
  // Not directly, nor through the guard without a slot of its own.
  r = sitetest::shell_as(user_.uid, kept() + " x");
  EXPECT_EQ(r.rc, 126) << run_text(r);
  r = sitetest::shell_as(user_.uid, guard_ + " " + kept() + " x");
  EXPECT_EQ(r.rc, 126) << run_text(r);
  EXPECT_NE(r.err.find("runs only through its stub"), std::string::npos) << run_text(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(accesses(), counted);
}

// What the guard runs has none of its group, and, not being readable to
// its user, cannot be read out of the running process either.
TEST_F(GuardTest, NothingItRunsHasTheGroupOrShowsTheProgram) {
  testsupport::write_text(site_.apps + "/ids", "#!/bin/sh\nid -G\n");
  ASSERT_EQ(chmod((site_.apps + "/ids").c_str(), 0755), 0);
  Result r = site_.administer({"install", "--name", "ids", "--path", site_.apps});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  for (const char* n : {"0", "1"}) ASSERT_EQ(site_.administer({"guard", n}).rc, 0);

  r = sitetest::run_as(user_.uid, user_.gid, {}, {site_.apps + "/ids"}, "/");
  EXPECT_EQ(r.rc, 0) << run_text(r);
  EXPECT_EQ(r.out, std::to_string(user_.gid) + "\n") << "a script, run by its shell";

  testsupport::TempDir out;
  chmod(out.path().c_str(), 0777);
  testsupport::EnvVar to("QTEST_OUT", out.path());
  testsupport::EnvVar wait("QTEST_WAIT", out.join("release"));
  Result held;
  std::thread start([&] { held = site_.start_as(user_, "held"); });
  std::string pid;
  ASSERT_TRUE(testsupport::wait_until([&] {
    for (const auto& e : fs::directory_iterator(out.path())) {
      if (e.path().extension() == ".run") pid = e.path().stem().string();
    }
    return !pid.empty();
  }, 20000));
  for (const std::string& look : {"cat /proc/" + pid + "/exe", "cat /proc/" + pid + "/mem",
                                  "grep -c . /proc/" + pid + "/maps"}) {
    r = sitetest::shell_as(user_.uid, look + " > /dev/null 2>&1");
    EXPECT_NE(r.rc, 0) << look;
  }
  r = sitetest::shell_as(user_.uid, "grep ^Gid: /proc/" + pid + "/status");
  EXPECT_EQ(r.out.find(std::to_string(kGuardGroup)), std::string::npos) << r.out;
  testsupport::write_text(out.join("release"), "");
  start.join();
  EXPECT_EQ(held.rc, 0) << run_text(held);
}

// UPDATE keeps the guard and a stub every user can run; --off and Remove
// Metering give the program its own rights back.
TEST_F(GuardTest, UpdateOffAndRemoveKeepTheProgramsOwnRights) {
  ASSERT_EQ(site_.administer({"guard", "0"}).rc, 0);
  Result r = site_.administer({"edit", "0", "--update"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  EXPECT_EQ(mode_group(site_.apps + "/tool"), "0755 0:0");
  EXPECT_EQ(mode_group(kept()), "0740 0:4242");
  EXPECT_EQ(site_.start_as(user_, "after-update").rc, 0);

  r = site_.administer({"guard", "0", "--off"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  EXPECT_EQ(r.out, "TOOL can be started directly again\n");
  EXPECT_EQ(mode_group(kept()), "0755 0:0");
  EXPECT_EQ(sitetest::shell_as(user_.uid, kept() + " direct").rc, 0);

  ASSERT_EQ(site_.administer({"guard", "0"}).rc, 0);
  r = site_.administer({"remove", "0"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  EXPECT_EQ(mode_group(site_.apps + "/tool"), "0755 0:0");
  r = sitetest::shell_as(user_.uid, site_.apps + "/tool unmetered");
  EXPECT_EQ(r.rc, 0) << run_text(r);
  EXPECT_EQ(r.out, "[unmetered]\n");
}

// What the guard refuses: a machine where it is not set up, a program
// that would keep privileges, and a program whose locator a user could
// have written (its start fails, as a program that cannot be started).
TEST_F(GuardTest, Refusals) {
  ASSERT_EQ(chmod(guard_.c_str(), 0755), 0);
  Result r = site_.administer({"guard", "0"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("The guard is not set up on this machine"), std::string::npos)
      << run_text(r);
  ASSERT_EQ(chmod(guard_.c_str(), 02755), 0);

  ASSERT_EQ(chmod(kept().c_str(), 04755), 0);
  r = site_.administer({"guard", "0"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("under the guard (access denied)"), std::string::npos) << run_text(r);
  ASSERT_EQ(chmod(kept().c_str(), 0755), 0);

  ASSERT_EQ(site_.administer({"guard", "0"}).rc, 0);
  ASSERT_EQ(chmod((site_.apps + "/tool.~LK").c_str(), 0666), 0);
  r = site_.start_as(user_, "x");
  EXPECT_EQ(r.rc, 126) << run_text(r);
  EXPECT_NE(r.err.find("not the administrator's alone"), std::string::npos) << run_text(r);
  EXPECT_EQ(r.out, "");
}

}  // namespace
