// suite_stub_test.cc: a suite made by the console's operations and metered
// by the real stub (the Linux stub natively, the Windows stub under Wine):
// starts of either member count against the suite's one Limit, the suite's
// row shows them, and members are removed only while none runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "console/model/refresh.h"
#include "console/admin/remove.h"
#include "console/admin/suites.h"
#include "tests/console/console_share.h"
#include "tests/stub/share.h"

namespace {

using console::Outcome;
using ctest::ConsoleShare;

constexpr const char* kWaiting = "Waiting for the program to be available";

int runs_in(const std::string& out_dir) {
  std::vector<plat::DirEntry> found;
  plat::find_files(out_dir + "\\*.run", 0, &found);
  return static_cast<int>(found.size());
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SuiteStubTest, EveryMemberCountsAgainstTheSuitesOneLimit) {
  ConsoleShare s;
  std::filesystem::copy_file(stubtest::quorva_stub(), s.con("QUORVA.DOS"),
                             std::filesystem::copy_options::overwrite_existing);
  console::ProgramForm suite;
  suite.description = "Office";
  suite.limit = "1";
  suite.scan_time = "1";
  ASSERT_TRUE(console::create_suite(s.state(), suite).ok);
  ASSERT_TRUE(console::open_suite_console(s.state(), 0).ok);
  for (const char* name : {"A.EXE", "B.EXE"}) {
    std::filesystem::copy_file(stubtest::test_program(), s.app(name));
    console::ProgramForm m = s.form(name);
    m.type = console::kTypeDos;
    Outcome o = console::add_member(s.state(), m);
    ASSERT_TRUE(o.ok) << name << ": " << o.text();
  }

  testsupport::TempDir out;
  std::string out_dir = stubtest::dos(out.path());
  stubtest::ReleaseFile release(out_dir + "\\release");
  testsupport::EnvVar out_var("QTEST_OUT", out_dir);
  testsupport::EnvVar wait_var("QTEST_WAIT", release.path());
  auto output = [&](const char* who) { return stubtest::read_output(out.join(who)); };

  plat::Process first = stubtest::start_captured(s.app("A.EXE"), {"first"}, out.join("first"));
  ASSERT_TRUE(testsupport::wait_until([&] { return runs_in(out_dir) == 1; }, 60000))
      << output("first");
  console::ProgramEntry& row = s.state().programs.entries[0];
  console::refresh_all(s.state());
  EXPECT_EQ(console::format_row(row), "Office       \tGRP\t1\t1\t0\t1\t0\t0\t1");
  // Another member is idle, but the suite is in use.
  EXPECT_EQ(console::remove_member(s.state(), 1).text(),
            "Cannot remove metering while\nProgram is in use");

  // A second user waits whichever member he starts.
  plat::Process other = stubtest::start_captured(s.app("B.EXE"), {"other"}, out.join("other"));
  plat::Process same = stubtest::start_captured(s.app("A.EXE"), {"same"}, out.join("same"));
  for (const char* who : {"other", "same"}) {
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return output(who).find(kWaiting) != std::string::npos; }, 60000))
        << who << ": " << output(who);
  }
  EXPECT_EQ(runs_in(out_dir), 1);
  console::refresh_all(s.state());
  EXPECT_EQ(row.current_users, 1);

  // The first ends; the waiters run, one at a time.
  release.release();
  EXPECT_EQ(plat::wait_process(first), 0) << output("first");
  EXPECT_EQ(plat::wait_process(other), 0) << output("other");
  EXPECT_EQ(plat::wait_process(same), 0) << output("same");
  EXPECT_EQ(runs_in(out_dir), 3);
  console::refresh_all(s.state());
  EXPECT_EQ(console::format_row(row), "Office       \tGRP\t1\t0\t0\t1\t2\t0\t3");
  // One audit log for the suite, naming the member each user started.
  std::string audit = testsupport::read_text(s.log("0.AUD"));
  EXPECT_EQ(count_of(audit, "A.EXE"), 2) << audit;
  EXPECT_EQ(count_of(audit, "B.EXE"), 1) << audit;
  EXPECT_EQ(count_of(audit, ",WAIT-RUN, "), 2) << audit;

  // Nobody runs now: both members go, and the emptied suite after its
  // console was closed.
  ASSERT_TRUE(console::remove_member(s.state(), 1).ok);
  ASSERT_TRUE(console::remove_member(s.state(), 0).ok);
  EXPECT_EQ(testsupport::read_bytes(s.app("A.EXE")),
            testsupport::read_bytes(stubtest::test_program()));
  ASSERT_TRUE(console::close_suite_console(s.state()).ok);
  ASSERT_TRUE(console::remove_metering(s.state(), 0).ok);
  EXPECT_EQ(s.state().programs.count, 0);
  EXPECT_FALSE(plat::path_exists(s.log("0.@DT")));
  EXPECT_FALSE(plat::path_exists(s.con("QUORVA.00")));
}

}  // namespace
