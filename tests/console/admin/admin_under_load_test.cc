// admin_under_load_test.cc: fifty real users of a program metered by the
// real stub start, wait and stop while the administration edits its Limit,
// installs other programs, removes it and gives its number to another
// program. Nothing a user of the removed program does may be counted into
// another program's files, and every user either runs or is told why not.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/admin/edit.h"
#include "console/admin/install.h"
#include "console/admin/remove.h"
#include "console/model/refresh.h"
#include "metering/names.h"
#include "metering/usage_stats.h"
#include "tests/console/console_share.h"
#include "tests/stub/share.h"

namespace {

using console::Outcome;
using ctest::ConsoleShare;

constexpr const char* kWaiting = "Waiting for the program to be available";
constexpr const char* kChanged = "Metering of this program was changed while you waited";

int runs_in(const std::string& out_dir) {
  std::vector<plat::DirEntry> found;
  plat::find_files(out_dir + "\\*.run", 0, &found);
  return static_cast<int>(found.size());
}

uint16_t index_of(const console::ConsoleState& s, const char* name) {
  for (uint16_t i = 0; i < s.programs.count; ++i) {
    if (std::string(s.programs.entries[i].program_name) == name) return i;
  }
  return s.programs.count;
}

TEST(AdminUnderLoadTest, FiftyUsersWhileEditInstallAndRemoveRun) {
  constexpr int kUsers = 50;
  ConsoleShare s;
  std::filesystem::copy_file(stubtest::quorva_stub(), s.con("QUORVA.DOS"),
                             std::filesystem::copy_options::overwrite_existing);
  auto install = [&](const char* name, const char* limit) {
    std::filesystem::copy_file(stubtest::test_program(), s.app(name));
    console::ProgramForm f = s.form(name);
    f.type = console::kTypeDos;
    f.limit = limit;
    f.scan_time = "1";
    Outcome o = console::install_program(s.state(), f);
    ASSERT_TRUE(o.ok) << name << ": " << o.text();
  };
  install("B.EXE", "3");
  install("A.EXE", "5");  // the last entry: its number is the next one given

  testsupport::TempDir out;
  std::string out_dir = stubtest::dos(out.path());
  stubtest::ReleaseFile release(out_dir + "\\release");
  testsupport::EnvVar out_var("QTEST_OUT", out_dir);
  testsupport::EnvVar wait_var("QTEST_WAIT", release.path());
  std::vector<plat::Process> users;
  for (int i = 0; i < kUsers; ++i) {
    users.push_back(stubtest::start_captured(s.app("A.EXE"), {std::to_string(i)},
                                             out.join("u" + std::to_string(i))));
  }
  auto output = [&](int i) { return stubtest::read_output(out.join("u" + std::to_string(i))); };
  auto waiting = [&] {
    int n = 0;
    for (int i = 0; i < kUsers; ++i) n += output(i).find(kWaiting) != std::string::npos;
    return n;
  };
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return runs_in(out_dir) == 5 && waiting() == kUsers - 5; }, 120000))
      << runs_in(out_dir) << " run, " << waiting() << " wait";

  // A Limit raised while they wait lets one more in.
  uint16_t a = index_of(s.state(), "A.EXE");
  ASSERT_TRUE(console::store_limit(s.state(), a, "6").ok);
  ASSERT_TRUE(testsupport::wait_until([&] { return runs_in(out_dir) == 6; }, 60000));
  // Another program goes under metering meanwhile, and off again.
  install("D.EXE", "1");
  ASSERT_TRUE(console::remove_metering(s.state(), index_of(s.state(), "D.EXE")).ok);
  console::refresh_all(s.state());
  a = index_of(s.state(), "A.EXE");
  EXPECT_EQ(s.state().programs.entries[a].current_users, 6);
  EXPECT_EQ(console::remove_metering(s.state(), a).text(),
            "Cannot remove metering while\nProgram is in use");

  // The runners stop, the waiters start and stop one after another; the
  // removal goes through at a moment nobody runs.
  release.release();
  ASSERT_TRUE(testsupport::wait_until([&] { return runs_in(out_dir) >= 20; }, 120000));
  Outcome removed = Outcome::none();
  ASSERT_TRUE(testsupport::wait_until([&] {
    console::refresh_all(s.state());
    removed = console::remove_metering(s.state(), index_of(s.state(), "A.EXE"));
    return removed.ok;
  }, 120000)) << removed.text();
  // Its number may go to the next program at once (where the system let
  // the removal delete every file of it).
  install("C.EXE", "2");
  ASSERT_LT(index_of(s.state(), "C.EXE"), s.state().programs.count);

  int ran = 0, told = 0;
  for (int i = 0; i < kUsers; ++i) {
    int rc = plat::wait_process(users[i]);
    std::string said = output(i);
    if (rc == 0 && said.find(kChanged) == std::string::npos) {
      ++ran;
    } else {
      EXPECT_EQ(rc, 125) << said;
      EXPECT_NE(said.find(kChanged), std::string::npos) << said;
      ++told;
    }
  }
  EXPECT_EQ(runs_in(out_dir), ran) << "every user told so did not run (" << told
                                   << " told)";

  // Nothing of A's users reached C or B.
  for (const char* name : {"C.EXE", "B.EXE"}) {
    const console::ProgramEntry& e = s.state().programs.entries[index_of(s.state(), name)];
    metering::UsageStats st;
    ASSERT_EQ(metering::read_console_stats(
                  metering::statistics_file_name(s.log_dir(), e.program_number), &st), 0);
    EXPECT_EQ(st.accesses, 0) << name;
    EXPECT_EQ(st.waits, 0) << name;
    EXPECT_EQ(st.peak, 0) << name;
    EXPECT_TRUE(testsupport::read_bytes(
                    metering::audit_log_name(s.log_dir(), e.program_number))
                    .empty())
        << name;
  }
  // A is its own program again; no two entries share a number.
  EXPECT_EQ(testsupport::read_bytes(s.app("A.EXE")),
            testsupport::read_bytes(stubtest::test_program()));
  for (uint16_t i = 0; i < s.state().programs.count; ++i) {
    for (uint16_t j = i + 1; j < s.state().programs.count; ++j) {
      EXPECT_NE(s.state().programs.entries[i].program_number,
                s.state().programs.entries[j].program_number);
    }
  }
}

}  // namespace
