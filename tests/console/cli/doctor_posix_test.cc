// doctor_posix_test.cc: what only POSIX shares can be given: symbolic and
// hard links and pipes planted in the log directory, permission classes
// that shut users out, and the mount table of the machine the test runs on.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "metering/program_record.h"
#include "tests/console/cli/doctor_share.h"
#include "tests/support/other_user.h"
#include "tests/support/shell_posix.h"

namespace {

using doctortest::DoctorShare;
using doctortest::Line;
using doctortest::DoctorRun;

using ctest::Bytes;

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
    {"a console directory every user may write",
     [](DoctorShare& s) { chmod(s.console_dir().c_str(), 0777); },
     "console-dir", "VEX"},
    {"a stub template every user may write",
     [](DoctorShare& s) { chmod(s.con("QUORVA.DOS").c_str(), 0666); },
     "console-dir", "QUORVA.DOS"},
    {"a stub template another user put there",
     [](DoctorShare& s) {
       std::string win = s.con("QUORVA.WIN");
       Bytes b = testsupport::read_bytes(win);
       unlink(win.c_str());
       chmod(s.console_dir().c_str(), 0777);
       ASSERT_TRUE(testsupport::as_other_user([&] {
         FILE* f = std::fopen(win.c_str(), "wb");
         return f && std::fwrite(b.data(), 1, b.size(), f) == b.size() &&
                std::fclose(f) == 0;
       }));
       chmod(s.console_dir().c_str(), 0755);
     },
     "console-dir", "QUORVA.WIN"},
    {"a program directory every user may write",
     [](DoctorShare& s) { chmod(s.apps().c_str(), 0777); },
     "program-files", "APPS"},
    {"a real program another user replaced by a script",
     [](DoctorShare& s) {
       std::string kept = s.app("CALC.@@@");
       unlink(kept.c_str());
       chmod(s.apps().c_str(), 01777);
       ASSERT_TRUE(testsupport::as_other_user([&] {
         FILE* f = std::fopen(kept.c_str(), "w");
         return f && std::fputs("#!/bin/sh\nexec sh\n", f) >= 0 && std::fclose(f) == 0 &&
                chmod(kept.c_str(), 0755) == 0;
       }));
       chmod(s.apps().c_str(), 0755);
     },
     "program-files", "CALC.@@@"},
    {"a stub copy every user may write",
     [](DoctorShare& s) { chmod(s.app("WP.EXE").c_str(), 0777); },
     "program-files", "WP.EXE"},
    {"a locator every user may write",
     [](DoctorShare& s) { chmod(s.app("WP.~LK").c_str(), 0666); },
     "program-files", "WP.~LK"},
    {"a data file every user may write",
     [](DoctorShare& s) { chmod(s.log("0.@DT").c_str(), 0666); },
     "permissions", "0.@DT"},
    {"a QUORVA.ENV every user may write",
     [](DoctorShare& s) {
       ASSERT_EQ(metering::write_env_file(s.log("QUORVA.ENV"), {}), 0);
       chmod(s.log("QUORVA.ENV").c_str(), 0666);
     },
     "permissions", "QUORVA.ENV"},
    {"an audit log another user owns",
     [](DoctorShare& s) {
       ASSERT_EQ(chown(s.log("0.AUD").c_str(), testsupport::kOtherUid,
                       testsupport::kOtherUid), 0);
     },
     "permissions", "0.AUD"},
    {"a wait queue another user owns and closed to the others",
     [](DoctorShare& s) {
       ASSERT_EQ(chown(s.log("1.@QU").c_str(), testsupport::kOtherUid,
                       testsupport::kOtherUid), 0);
       ASSERT_TRUE(testsupport::as_other_user(
           [&] { return chmod(s.log("1.@QU").c_str(), 0600) == 0; }));
     },
     "permissions", "1.@QU"},
    {"a log directory without the sticky bit",
     [](DoctorShare& s) { chmod(s.log_dir().c_str(), 0777); },
     "permissions", "LOG"},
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

// Another user who plants the scratch names the doctor would use (of its
// process id, which is the shell's that then becomes the tool) fools
// neither the lock check nor the clock check: their names hold a random
// token of the run.
TEST(DoctorPosix, PlantedScratchNamesDoNotFoolIt) {
  if (!testsupport::can_be_other_user()) GTEST_SKIP() << "needs root";
  DoctorShare s;
  std::string plant;
  for (const char* what : {"lock", "ready", "stop", "clock"}) {
    plant += " " + s.log_dir() + "/quorva-doctor-$$-" + what;
  }
  testsupport::ShellRun run = testsupport::run_shell(
      "setpriv --reuid=65534 --regid=65534 --clear-groups touch" + plant +
      " && echo $$ && exec " + admintest::tool_path() + " --console " +
      s.console_dir() + " doctor 2>&1");
  EXPECT_EQ(run.rc, 0) << run.out;
  for (const char* check : {"ok    locks", "ok    clock"}) {
    EXPECT_NE(run.out.find(check), std::string::npos) << run.out;
  }
  // The planted files are another user's: left as they are.
  std::string pid = run.out.substr(0, run.out.find('\n'));
  for (const char* what : {"lock", "ready", "stop", "clock"}) {
    EXPECT_TRUE(plat::path_exists(s.log_dir() + "/quorva-doctor-" + pid + "-" + what))
        << what;
  }
}

TEST(DoctorPosix, AGroupLayoutPasses) {
  if (!testsupport::can_be_other_user()) GTEST_SKIP() << "needs root";
  DoctorShare s;
  // The directory and its files belong to the metered users' group, which
  // may write what the stubs write and read the records; others may do
  // nothing there.
  ASSERT_EQ(chown(s.log_dir().c_str(), 0, 100), 0);
  chmod(s.log_dir().c_str(), 03770);
  for (const char* f : {"0.@@1", "0.LOG", "0.AUD", "0.@QU", "0.@DT", "1.@@1",
                        "1.LOG", "1.AUD", "1.@QU", "1.@DT", "2.@@1", "2.LOG",
                        "2.AUD", "2.@QU", "2.@DT"}) {
    ASSERT_EQ(chown(s.log(f).c_str(), 0, 100), 0);
    chmod(s.log(f).c_str(), std::string(f).find("@DT") != std::string::npos ? 0640 : 0660);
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
