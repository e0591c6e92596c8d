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

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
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
  const char* const write_files[] = {"0.@@1", "0.LOG", "0.AUD", "0.SES", "0.@QU"};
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

// The table of docs/deployment.md's "What users can and cannot do", row by
// row: the files it names, and the owner and modes it promises in each
// layout.
struct Promise {
  std::vector<std::string> names;  // as the guide writes them
  std::string owner;
  mode_t all_users = 0, group = 0;
};

std::vector<std::string> cells_of(const std::string& row) {
  std::vector<std::string> cells;
  size_t at = 1;
  while (at < row.size()) {
    size_t bar = row.find('|', at);
    if (bar == std::string::npos) break;
    std::string cell = row.substr(at, bar - at);
    while (!cell.empty() && cell.front() == ' ') cell.erase(0, 1);
    while (!cell.empty() && cell.back() == ' ') cell.pop_back();
    cells.push_back(cell);
    at = bar + 1;
  }
  return cells;
}

std::string unquoted(std::string t) {
  t.erase(std::remove(t.begin(), t.end(), '`'), t.end());
  return t;
}

std::vector<Promise> guide_promises() {
  std::string guide = testsupport::read_text(QUORVA_SITE_GUIDE);
  size_t at = guide.find("\n## What users can and cannot do\n");
  EXPECT_NE(at, std::string::npos) << QUORVA_SITE_GUIDE;
  std::vector<Promise> out;
  if (at == std::string::npos) return out;
  size_t end = guide.find("\n## ", at + 1);
  std::istringstream section(guide.substr(at, end - at));
  std::string line;
  int row = 0;
  while (std::getline(section, line)) {
    if (line.rfind("| ", 0) != 0) continue;
    if (row++ < 1) continue;  // the header; the rule starts with "|-"
    std::vector<std::string> c = cells_of(line);
    if (c.size() < 4) continue;
    Promise p;
    std::istringstream names(c[0]);
    std::string name;
    while (std::getline(names, name, ',')) {
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      p.names.push_back(unquoted(name));
    }
    p.owner = c[1];
    p.all_users = static_cast<mode_t>(std::stoul(unquoted(c[2]), nullptr, 8));
    p.group = static_cast<mode_t>(std::stoul(unquoted(c[3]), nullptr, 8));
    out.push_back(p);
  }
  return out;
}

// What docs/deployment.md says users can and cannot do rests on these
// modes: a share set up as it says has them, in both layouts.
TEST(SiteUsers, TheModesTheDeploymentGuidePromises) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::vector<Promise> promises = guide_promises();
  ASSERT_GE(promises.size(), 5u);
  for (bool group : {false, true}) {
    SCOPED_TRACE(group ? "group layout" : "all users");
    sitetest::Site site(Account{}, false);
    if (group) {
      fs::create_directory(site.meter);
      ASSERT_EQ(chown(site.meter.c_str(), 0, kUsersGroup), 0);
      ASSERT_EQ(chmod(site.meter.c_str(), 03770), 0);
    }
    ASSERT_TRUE(site.set_up());
    // The paths each name of the guide stands for on this share.
    const std::map<std::string, std::vector<std::string>> paths = {
        {"the console directory", {site.con}},
        {"QUORVA.CFG", {site.con + "/QUORVA.CFG"}},
        {"QUORVA.LMT", {site.con + "/QUORVA.LMT"}},
        {"the kit",
         {site.con + "/QUORVA.DOS", site.con + "/QUORVA.WIN",
          site.con + "/QUORVA.LOG", site.con + "/QUORVA.MET"}},
        {"the log directory", {site.meter}},
        {"<n>.@DT", {site.log("0.@DT")}},
        {"QUORVA.ENV", {site.log("QUORVA.ENV")}},
        {"<n>.@@1", {site.log("0.@@1")}},
        {"<n>.LOG", {site.log("0.LOG")}},
        {"<n>.AUD", {site.log("0.AUD")}},
        {"<n>.SES", {site.log("0.SES")}},
        {"<n>.@QU", {site.log("0.@QU")}},
        {"<base>.~LK beside a program", {site.apps + "/tool.~LK"}},
    };
    for (const Promise& p : promises) {
      EXPECT_EQ(p.owner, "the administrator");
      for (const std::string& name : p.names) {
        auto it = paths.find(name);
        ASSERT_NE(it, paths.end()) << "the guide names " << name;
        for (const std::string& path : it->second) {
          struct stat st;
          ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
          EXPECT_EQ(st.st_mode & 07777, group ? p.group : p.all_users) << path;
          EXPECT_EQ(st.st_uid, 0u) << path;
        }
      }
    }
  }
}

// Three users run a program of Limit 3 under their own uids; the
// administrator lowers the Limit to 1 meanwhile. All three still run, and
// the tool counts them, two of them over the Limit.
TEST(SiteUsers, UsersAboveALoweredLimitAreCountedAsSuch) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  sitetest::Site site(Account{}, false);
  ASSERT_TRUE(site.set_up(3));
  testsupport::TempDir out;
  chmod(out.path().c_str(), 0777);
  testsupport::EnvVar to("QTEST_OUT", out.path());
  testsupport::EnvVar wait("QTEST_WAIT", out.join("release"));
  std::vector<Account> users(3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sitetest::account(i < 2 ? 2 + i : 65534, &users[i]));
  }
  std::vector<Result> runs(3);
  std::vector<std::thread> starts;
  for (int i = 0; i < 3; ++i) {
    starts.emplace_back([&, i] { runs[i] = site.start_as(users[i], "run"); });
  }
  auto running = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(out.path())) {
      n += e.path().extension() == ".run";
    }
    return n;
  };
  EXPECT_TRUE(testsupport::wait_until([&] { return running() == 3; }, 30000));
  Result r = site.administer({"edit", "0", "--limit", "1"});
  EXPECT_EQ(r.rc, 0) << run_text(r);
  r = site.tool_as(users[0], {"status", "--csv"});
  EXPECT_EQ(r.rc, 0) << run_text(r);
  std::vector<std::string> lines = admintest::lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  // limit, current ... waiting, over_limit
  EXPECT_EQ(lines[1].substr(lines[1].rfind(",TOOL,WIN,") + 10), "1,3,0,3,0,0,3,0,2")
      << lines[1];
  r = site.tool_as(users[0], {"users", "0"});
  lines = admintest::lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  int over = 0;
  for (const std::string& l : lines) over += l.find(" (over the Limit)") != std::string::npos;
  EXPECT_EQ(over, 2) << r.out;
  testsupport::write_text(out.join("release"), "");
  for (std::thread& t : starts) t.join();
  for (const Result& run : runs) EXPECT_EQ(run.rc, 0) << run_text(run);
}

}  // namespace
