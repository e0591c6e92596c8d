// site_users_test.cc: a site's first day with real user ids. An
// administrator (root, or a user of their own) with the usual umask 022
// sets a site up with quorva-admin and meters a program; three other
// users, each under their own uid, start it and read its log. Every one of
// them must be counted, logged under their login name, and able to use
// every file the administrator and the users before them created, in
// either layout of the log directory (setup's, for all users; or one for a
// group of metered users). POSIX, run as root, which may take any uid.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "metering/audit_log.h"
#include "metering/usage_stats.h"
#include "tests/console/cli/tool_run.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr gid_t kUsersGroup = 100;  // Debian's "users"

using admintest::Result;
using admintest::run_text;

// Runs `argv` as `uid` (with `gid` and the supplementary `groups`), with
// umask 022, LOGNAME and USER still root's as a `su` without `-` or
// `setpriv` leaves them, and the output caught.
Result run_as(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
           const std::vector<std::string>& argv, const std::string& cwd) {
  testsupport::TempDir tmp;
  chmod(tmp.path().c_str(), 0777);
  std::string out = tmp.join("out"), err = tmp.join("err");
  pid_t pid = fork();
  if (pid == 0) {
    umask(022);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (o < 0 || e < 0) _exit(120);
    dup2(o, 1);
    dup2(e, 2);
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 ||
        setuid(uid) != 0 || chdir(cwd.c_str()) != 0) {
      _exit(121);
    }
    setenv("LOGNAME", "root", 1);
    setenv("USER", "root", 1);
    unsetenv("QUORVA_DRIVES");
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(122);
  }
  Result r;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    r.rc = WEXITSTATUS(status);
  }
  r.out = testsupport::read_text(out);
  r.err = testsupport::read_text(err);
  return r;
}

struct Account {
  uid_t uid;
  gid_t gid;
  std::string name;
};

bool account(uid_t uid, Account* out) {
  struct passwd* pw = getpwuid(uid);
  if (!pw) return false;
  *out = {uid, pw->pw_gid, pw->pw_name};
  return true;
}

TEST(SiteUsers, EveryUserCanUseWhatTheAdministratorAndOthersCreated) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Layout {
    const char* name;
    uid_t administrator;  // who runs setup and install
    bool wine;            // with QUORVA-ADMIN.EXE under Wine
    bool group;           // a log directory for the group "users"
    mode_t dir_mode;      // of the log directory
    mode_t file_mode;     // of every file in it
  };
  // Wine has no sticky bit to give the directory it makes.
  const Layout layouts[] = {
      {"root, setup's directory for all users", 0, false, false, 01777, 0666},
      {"a user, setup's directory for all users", 1, false, false, 01777,
       0666},
      {"root, a directory for the group of metered users", 0, false, true,
       03770, 0660},
      {"root under Wine, setup's directory", 0, true, false, 0777, 0666},
      {"root under Wine, the group's directory", 0, true, true, 03770, 0660},
  };
  ASSERT_TRUE(testsupport::windows_program_exists("QUORVA-ADMIN.EXE"))
      << "build the win32 tree first: " << testsupport::windows_bin_dir();
  Account users[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(account(i < 2 ? 2 + i : 65534, &users[i]));
  }
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    Account admin{0, 0, "root"};
    if (l.administrator != 0) {
      ASSERT_TRUE(account(l.administrator, &admin));
    }
    testsupport::TempDir site;
    chmod(site.path().c_str(), 0755);
    std::string con = site.join("vex"), apps = site.join("apps"),
                meter = site.join("meter");
    fs::create_directory(con);
    fs::create_directory(apps);
    fs::copy_file(QUORVA_SITE_PROGRAM, apps + "/tool");
    chmod((apps + "/tool").c_str(), 0755);
    for (const std::string& d : {site.path(), con, apps}) {
      ASSERT_EQ(chown(d.c_str(), admin.uid, admin.gid), 0);
      chmod(d.c_str(), 0755);
    }
    ASSERT_EQ(chown((apps + "/tool").c_str(), admin.uid, admin.gid), 0);
    std::vector<gid_t> member;
    if (l.group) {
      fs::create_directory(meter);
      ASSERT_EQ(chown(meter.c_str(), admin.uid, kUsersGroup), 0);
      ASSERT_EQ(chmod(meter.c_str(), 03770), 0);
      member.push_back(kUsersGroup);
    }

    const std::string tool = admintest::tool_path();
    // The administrator's tool: the native one, or the Windows one under
    // Wine on the same files (with the Linux kit: native users' stubs).
    auto administer = [&](std::vector<std::string> args) {
      std::vector<std::string> argv = {tool, "--console", con};
      if (l.wine) {
        std::string bin = testsupport::windows_bin_dir();
        argv = {QUORVA_SITE_WINE_RUN, bin + "/../wineprefix",
                bin + "/QUORVA-ADMIN.EXE", "--console", testsupport::wine_path(con)};
        for (std::string& a : args) {
          if (!a.empty() && a[0] == '/') a = testsupport::wine_path(a);
        }
      }
      argv.insert(argv.end(), args.begin(), args.end());
      return run_as(admin.uid, admin.gid, member, argv, con);
    };
    Result r = administer({"setup", meter, "--kit", QUORVA_SITE_KIT});
    ASSERT_EQ(r.rc, 0) << run_text(r);
    r = administer({"install", "--name", "tool", "--path", apps, "--limit", "3"});
    ASSERT_EQ(r.rc, 0) << run_text(r);

    struct stat st;
    ASSERT_EQ(stat(meter.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, l.dir_mode);

    for (const Account& u : users) {
      Result start = run_as(u.uid, u.gid, member, {apps + "/tool", "hello"}, "/");
      EXPECT_EQ(start.rc, 0) << u.name << "\n" << run_text(start);
      EXPECT_EQ(start.out, "[hello]\n") << u.name;
    }

    // Counted and logged, each under their own login name.
    std::vector<uint8_t> stats =
        testsupport::read_bytes(meter + "/0.LOG");
    metering::UsageStats counters =
        metering::decode_usage_stats(stats.data(), stats.size());
    EXPECT_EQ(counters.accesses, 3);
    for (const Account& u : users) {
      Result log = run_as(u.uid, u.gid, member, {tool, "log", "0"}, con);
      ASSERT_EQ(log.rc, 0) << u.name << "\n" << run_text(log);
      std::vector<std::string> lines = admintest::lines_of(log.out);
      ASSERT_EQ(lines.size(), 3u) << log.out;
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(metering::parse_audit_line(lines[i]).fields[2],
                  users[i].name)
            << lines[i];
      }
    }

    // Every file the administrator or a user created there: the
    // directory's rights, whatever the umask, and in the group layout the
    // directory's group.
    int files = 0;
    for (const auto& e : fs::directory_iterator(meter)) {
      ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
      if (!S_ISREG(st.st_mode)) continue;
      ++files;
      EXPECT_EQ(st.st_mode & 07777, l.file_mode) << e.path();
      if (l.group) {
        EXPECT_EQ(st.st_gid, kUsersGroup) << e.path();
      }
    }
    EXPECT_GE(files, 5);  // @DT, @@1, LOG, AUD, QUORVA.ENV
    ASSERT_EQ(stat((meter + "/0.AUD").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, users[0].uid) << "the first start creates the log";
  }
}

}  // namespace
