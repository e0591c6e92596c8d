// site_run.cc: processes of other users and the site they share (site_run.h).
#include "tests/console/cli/site_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace sitetest {

namespace fs = std::filesystem;
using admintest::Result;

// Runs commands under other user ids and builds the site those commands work on. Each command
// passes through run_as, which forks, gives up the caller's ids in the child and hands back the
// exit code with both output streams. shell_as and the Site methods only choose the identity,
// arguments and directory. A Site is constructed first, which lays out the program, then set_up
// meters it, and only then does start_as meet a metered program.
Result run_as(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
              const std::vector<std::string>& argv, const std::string& cwd,
              mode_t mask) {
  testsupport::TempDir tmp;
  chmod(tmp.path().c_str(), 0777);
  std::string out = tmp.join("out"), err = tmp.join("err");
  pid_t pid = fork();
  if (pid == 0) {
    umask(mask);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // _exit skips the destructors, so the child cannot delete the temporary directory the parent
    // still reads from. Codes 120 to 122 mark failures before the program itself ran.
    if (o < 0 || e < 0) _exit(120);
    dup2(o, 1);
    dup2(e, 2);
    // The order matters: once setuid has left root, the process may no longer change its groups.
    // chdir comes last, so the directory must be reachable by the target user.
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
  // A child ended by a signal has no exit status, so rc keeps the value Result starts with.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    r.rc = WEXITSTATUS(status);
  }
  r.out = testsupport::read_text(out);
  r.err = testsupport::read_text(err);
  return r;
}

bool account(uid_t uid, Account* out) {
  struct passwd* pw = getpwuid(uid);
  if (!pw) return false;
  *out = {uid, pw->pw_gid, pw->pw_name};
  return true;
}

Result shell_as(uid_t uid, const std::string& command) {
  Account who;
  if (!account(uid, &who)) return Result{};
  return run_as(who.uid, who.gid, {}, {"/bin/sh", "-c", command}, "/");
}

Site::Site(const Account& administrator, bool under_wine, mode_t mask)
    : admin(administrator), umask(mask), wine(under_wine) {
  // Other uids must be able to pass through the temporary directory to reach the program and the
  // logs.
  chmod(dir.path().c_str(), 0755);
  con = dir.join("vex");
  apps = dir.join("apps");
  meter = dir.join("meter");
  fs::create_directory(apps);
  fs::copy_file(QUORVA_SITE_PROGRAM, apps + "/tool");
  for (const std::string& d : {dir.path(), apps, apps + "/tool"}) {
    if (chown(d.c_str(), admin.uid, admin.gid) != 0) ADD_FAILURE() << d;
    chmod(d.c_str(), 0755);
  }
}

Result Site::administer(std::vector<std::string> args) const {
  std::vector<std::string> argv = {admintest::tool_path(), "--console", con};
  if (wine) {
    std::string bin = testsupport::windows_bin_dir();
    argv = {QUORVA_SITE_WINE_RUN, bin + "/../wineprefix",
            bin + "/QUORVA-ADMIN.EXE", "--console", testsupport::wine_path(con)};
    // Only arguments that begin with a slash are translated: in "--path /x/apps" the second
    // changes, while "--limit" and "2" pass as they are.
    for (std::string& a : args) {
      if (!a.empty() && a[0] == '/') a = testsupport::wine_path(a);
    }
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return run_as(admin.uid, admin.gid, groups, argv, dir.path(), umask);
}

Result Site::tool_as(const Account& who,
                     const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {admintest::tool_path(), "--console", con};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_as(who.uid, who.gid, groups, argv, "/");
}

bool Site::set_up(int limit) const {
  Result r = administer({"setup", meter, "--kit", QUORVA_SITE_KIT});
  EXPECT_EQ(r.rc, 0) << admintest::run_text(r);
  // Installing needs the console directory that setup makes, so a failed setup ends here.
  if (r.rc != 0) return false;
  r = administer({"install", "--name", "tool", "--path", apps, "--limit",
                  std::to_string(limit)});
  EXPECT_EQ(r.rc, 0) << admintest::run_text(r);
  return r.rc == 0;
}

Result Site::start_as(const Account& who, const std::string& arg) const {
  return run_as(who.uid, who.gid, groups, {apps + "/tool", arg}, "/");
}

}  // namespace sitetest
