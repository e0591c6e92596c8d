// doctor_posix_test.cc: what only POSIX shares can be given: symbolic and
// hard links and pipes planted in the log directory, permission classes
// that shut users out, and the mount table of the machine the test runs on.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "tests/console/cli/doctor_share.h"
#include "tests/support/other_user.h"

namespace {

using doctortest::DoctorShare;
using doctortest::Line;
using doctortest::DoctorRun;

struct Planted {
  const char* fault;
  std::function<void(DoctorShare&)> plant;
  const char* check;
  const char* file;  // the file the failure names
};

const Planted kPlanted[] = {
    {"a symbolic link in place of an audit log",
     [](DoctorShare& s) {
       unlink(s.log("0.AUD").c_str());
       ASSERT_EQ(symlink("/etc/passwd", s.log("0.AUD").c_str()), 0);
     },
     "links", "0.AUD"},
    {"a dangling symbolic link",
     [](DoctorShare& s) {
       ASSERT_EQ(symlink("/nonexistent/quorva", s.log("5.LOG").c_str()), 0);
     },
     "links", "5.LOG"},
    {"a hard link to a counters file",
     [](DoctorShare& s) {
       ASSERT_EQ(link(s.log("0.LOG").c_str(), s.log("stolen").c_str()), 0);
     },
     "links", "0.LOG"},
    {"a pipe in place of a slot file",
     [](DoctorShare& s) {
       unlink(s.log("1.@@1").c_str());
       ASSERT_EQ(mkfifo(s.log("1.@@1").c_str(), 0666), 0);
     },
     "links", "1.@@1"},
    {"a log directory only its owner may write",
     [](DoctorShare& s) { chmod(s.log_dir().c_str(), 0755); },
     "permissions", "LOG"},
    {"a slot file users cannot write",
     [](DoctorShare& s) { chmod(s.log("0.@@1").c_str(), 0644); },
     "permissions", "0.@@1"},
    {"a real program users cannot run",
     [](DoctorShare& s) { chmod(s.app("WP.@@@").c_str(), 0700); },
     "real-program", "WP.@@@"},
    {"a file of another group in a group's log directory",
     [](DoctorShare& s) {
       // The metered users are the directory's group; the slot file
       // belongs to a group they are not in, and others may not write it.
       ASSERT_EQ(chown(s.log_dir().c_str(), 0, 100), 0);
       chmod(s.log_dir().c_str(), 03770);
       ASSERT_EQ(chown(s.log("1.LOG").c_str(), 0, 0), 0);
       chmod(s.log("1.LOG").c_str(), 0664);
     },
     "permissions", "1.LOG"},
};

TEST(DoctorPosix, ReportsPlantedLinksPipesAndPermissions) {
  if (!testsupport::can_be_other_user()) GTEST_SKIP() << "needs root";
  for (const Planted& p : kPlanted) {
    SCOPED_TRACE(p.fault);
    DoctorShare s;
    p.plant(s);
    if (::testing::Test::HasFatalFailure()) return;
    DoctorRun run = s.doctor();
    EXPECT_EQ(run.tool.rc, 1) << run.text();
    bool found = false;
    for (const Line& l : run.of(p.check)) {
      found = found || (l.status == "fail" && l.finding.find(p.file) != std::string::npos);
    }
    EXPECT_TRUE(found) << run.text();
  }
}

TEST(DoctorPosix, AGroupLayoutPasses) {
  if (!testsupport::can_be_other_user()) GTEST_SKIP() << "needs root";
  DoctorShare s;
  // The directory and its files belong to the metered users' group, which
  // may write them; others may do nothing there.
  ASSERT_EQ(chown(s.log_dir().c_str(), 0, 100), 0);
  chmod(s.log_dir().c_str(), 03770);
  for (const char* f : {"0.@@1", "0.LOG", "0.@DT", "1.@@1", "1.LOG", "1.@DT"}) {
    ASSERT_EQ(chown(s.log(f).c_str(), 0, 100), 0);
    chmod(s.log(f).c_str(), 0660);
  }
  DoctorRun run = s.doctor();
  EXPECT_EQ(run.tool.rc, 0) << run.text();
  ASSERT_EQ(run.of("permissions").size(), 1u) << run.text();
  EXPECT_EQ(run.of("permissions")[0].status, "ok");
  EXPECT_NE(run.of("permissions")[0].finding.find("the group"), std::string::npos);
}

TEST(DoctorPosix, ReadsTheRealMountTable) {
  DoctorShare s;
  DoctorRun run = s.doctor();
  std::vector<Line> mount = run.of("mount");
  ASSERT_EQ(mount.size(), 1u) << run.text();
  // Whatever this machine's file system is, the finding names its mount.
  struct stat st;
  ASSERT_EQ(stat(s.log_dir().c_str(), &st), 0);
  EXPECT_NE(mount[0].finding.find(" on /"), std::string::npos) << mount[0].finding;
}

}  // namespace
