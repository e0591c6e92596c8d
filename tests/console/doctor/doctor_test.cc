// doctor_test.cc: the checks that need a second process or a clock set
// apart: the lock check against real lock holders, and against the fault
// seam's lock layer that grants everything (as a mount whose locks stay on
// each client would); the clock check with this machine's clock moved; the
// whole-executable test on real and torn programs.
#include <gtest/gtest.h>

#include <ctime>

#include "console/admin/executables/executable.h"
#include "console/doctor/doctor.h"
#include "platform/fault.h"
#include "tests/console/exe_fixtures.h"
#include "tests/support/test_support.h"

TEST_CHILD(doctor_lock_holder) { return doctor::hold_lock_main(args); }

namespace {

using doctor::Finding;
using doctor::Status;

int start_holder(const std::vector<std::string>& args, plat::Process* out) {
  *out = testsupport::spawn_child("doctor_lock_holder", args);
  return out->handle == -1 ? plat::kErrFileNotFound : 0;
}

std::string all_text(const doctor::Report& r) {
  std::string t;
  for (const Finding& f : r.findings()) {
    t += std::string(doctor::status_name(f.status)) + " " + f.check + ": " +
         f.finding + " => " + f.hint + "\n";
  }
  return t;
}

// The names in a directory: the checks leave no scratch file behind.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<plat::DirEntry> found;
  plat::find_files(dir + "/*.*", plat::kAttrHidden | plat::kAttrSystem, &found);
  std::vector<std::string> names;
  for (const plat::DirEntry& e : found) names.push_back(e.name);
  return names;
}

class LockCheck : public ::testing::Test {
 protected:
  void TearDown() override { plat::fault::reset(); }
  testsupport::TempDir log_;
};

TEST_F(LockCheck, PassesOnTheRealLockLayer) {
  doctor::Report r;
  doctor::check_locks(log_.path(), start_holder, &r);
  ASSERT_EQ(r.findings().size(), 1u) << all_text(r);
  EXPECT_EQ(r.findings()[0].check, "locks");
  EXPECT_EQ(r.findings()[0].status, Status::kOk) << all_text(r);
  EXPECT_TRUE(names_in(log_.path()).empty());
}

TEST_F(LockCheck, FailsWhenEveryLockIsGranted) {
  // This process's locks are granted whatever the holder has, as on a
  // client whose locks never reach the file server.
  plat::fault::reset();
  plat::fault::fail_always(plat::fault::Call::kLock, plat::fault::kLockGranted);
  doctor::Report r;
  doctor::check_locks(log_.path(), start_holder, &r);
  ASSERT_EQ(r.findings().size(), 2u) << all_text(r);
  const char* bytes[] = {"slot byte 0", "update-lock byte"};
  for (size_t k = 0; k < 2; ++k) {
    const Finding& f = r.findings()[k];
    EXPECT_EQ(f.check, "locks");
    EXPECT_EQ(f.status, Status::kFail);
    EXPECT_NE(f.finding.find(bytes[k]), std::string::npos) << f.finding;
    EXPECT_NE(f.finding.find("was granted to this one too"), std::string::npos);
    EXPECT_NE(f.finding.find(log_.path()), std::string::npos) << f.finding;
    EXPECT_FALSE(f.hint.empty());
  }
  EXPECT_TRUE(r.failed());
  EXPECT_TRUE(names_in(log_.path()).empty());
}

TEST_F(LockCheck, FailsWhenALockOutlivesItsHolder) {
  plat::fault::reset();
  plat::fault::fail_always(plat::fault::Call::kLock, plat::kErrLockViolation);
  doctor::Report r;
  doctor::check_locks(log_.path(), start_holder, &r);
  ASSERT_EQ(r.findings().size(), 2u) << all_text(r);
  for (const Finding& f : r.findings()) {
    EXPECT_EQ(f.status, Status::kFail);
    EXPECT_NE(f.finding.find("stayed locked after its holder ended"),
              std::string::npos) << f.finding;
  }
}

TEST_F(LockCheck, FailsWhenNoHolderStarts) {
  doctor::Report r;
  doctor::check_locks(
      log_.path(),
      [](const std::vector<std::string>&, plat::Process*) { return int(plat::kErrFileNotFound); },
      &r);
  ASSERT_EQ(r.findings().size(), 1u);
  EXPECT_EQ(r.findings()[0].status, Status::kFail);
  EXPECT_NE(r.findings()[0].finding.find("could not be started"), std::string::npos);
  EXPECT_TRUE(names_in(log_.path()).empty());
}

// This machine's clock `seconds` away from the real one.
std::function<plat::DateTime()> clock_off_by(int seconds) {
  return [seconds] {
    std::time_t t = std::time(nullptr) + seconds;
    std::tm tm = *std::localtime(&t);
    plat::DateTime d;
    d.year = tm.tm_year + 1900;
    d.month = tm.tm_mon + 1;
    d.day = tm.tm_mday;
    d.hour = tm.tm_hour;
    d.minute = tm.tm_min;
    d.second = tm.tm_sec;
    return d;
  };
}

TEST(ClockCheck, WarnsBeyondAMinuteEitherWay) {
  testsupport::TempDir log;
  const struct {
    int offset;  // this machine's clock against the real one
    Status status;
    const char* says;
  } cases[] = {
      {0, Status::kOk, "agree within 60 seconds"},
      {20, Status::kOk, "agree within 60 seconds"},
      {-300, Status::kWarn, "ahead of"},  // this machine is behind
      {3600, Status::kWarn, "behind"},
      // Across midnight and a year's end the difference is still seconds.
      {-86400 * 366, Status::kWarn, "ahead of"},
  };
  for (const auto& c : cases) {
    doctor::Report r;
    doctor::check_clock(log.path(), clock_off_by(c.offset), &r);
    ASSERT_EQ(r.findings().size(), 1u);
    const Finding& f = r.findings()[0];
    EXPECT_EQ(f.check, "clock");
    EXPECT_EQ(f.status, c.status) << c.offset << ": " << f.finding;
    EXPECT_NE(f.finding.find(c.says), std::string::npos) << c.offset << ": " << f.finding;
  }
  doctor::Report r;
  doctor::check_clock(log.path(), clock_off_by(-300), &r);
  // Five minutes, give or take the file time's two seconds.
  const std::string& text = r.findings()[0].finding;
  int seconds = std::atoi(text.substr(text.find(" is ") + 4).c_str());
  EXPECT_NEAR(seconds, 300, 3) << text;
  EXPECT_TRUE(names_in(log.path()).empty());
}

TEST(WholeExecutable, TellsWholeProgramsFromTornCopies) {
  testsupport::TempDir dir;
  std::string self = plat::executable_path();
  std::string why;
  EXPECT_TRUE(console::executable_whole(self, &why)) << why;

  ctest::Bytes pe = ctest::make_pe({});
  std::vector<uint8_t> own = testsupport::read_bytes(self);
  const struct {
    const char* name;
    ctest::Bytes bytes;
    bool whole;
  } cases[] = {
      {"pe.exe", pe, true},
      {"pe-torn.exe", ctest::Bytes(pe.begin(), pe.begin() + pe.size() / 2), false},
      {"own-torn.exe", ctest::Bytes(own.begin(), own.begin() + own.size() / 2), false},
      {"own-head.exe", ctest::Bytes(own.begin(), own.begin() + 61440), false},
      {"empty.exe", {}, false},
      {"text.exe", {'D', 'O', 'S', '-', 'S', 'T', 'U', 'B'}, false},
  };
  for (const auto& c : cases) {
    std::string path = dir.join(c.name);
    testsupport::write_bytes(path, c.bytes);
    why.clear();
    EXPECT_EQ(console::executable_whole(path, &why), c.whole) << c.name << ": " << why;
    EXPECT_EQ(why.empty(), c.whole) << c.name;
  }
}

}  // namespace
