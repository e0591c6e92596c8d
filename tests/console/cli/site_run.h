// site_run.h: a site on this machine used by real user ids, for the POSIX
// tests that run as root: a process as another uid, gid and umask, and a
// share laid out as an administrator lays it out (a program to meter, the
// console directory left to setup), administered by the native tool or by
// QUORVA-ADMIN.EXE under Wine on the same files.
#ifndef QUORVA_TESTS_CONSOLE_CLI_SITE_RUN_H_
#define QUORVA_TESTS_CONSOLE_CLI_SITE_RUN_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/console/cli/tool_run.h"
#include "tests/support/test_support.h"

namespace sitetest {

inline constexpr gid_t kUsersGroup = 100;  // Debian's "users"
inline constexpr uid_t kHostile = 65534;   // "nobody"

// Runs `argv` as `uid` (with `gid` and the supplementary `groups`), with
// umask `mask`, LOGNAME and USER still root's as a `su` without `-` or
// `setpriv` leaves them, and the output caught.
admintest::Result run_as(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                         const std::vector<std::string>& argv,
                         const std::string& cwd, mode_t mask = 022);

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name = "root";
};
// The account of `uid` from the system's user database.
bool account(uid_t uid, Account* out);

// Runs a shell command line as `uid` (its own group, no other), umask 022.
admintest::Result shell_as(uid_t uid, const std::string& command);

struct Site {
  Account admin;          // who runs setup and every change
  mode_t umask = 022;     // the administrator's
  bool wine = false;      // QUORVA-ADMIN.EXE under Wine
  std::vector<gid_t> groups;  // the administrator's and users' extra groups

  testsupport::TempDir dir;
  std::string con, apps, meter;

  // site/apps/tool (the test program, the administrator's, 0755) and the
  // site and apps directories, the administrator's with mode 0755.
  Site(const Account& administrator, bool under_wine, mode_t mask = 022);

  // The administration tool, as the administrator (host paths among the
  // arguments become Wine's for QUORVA-ADMIN.EXE).
  admintest::Result administer(std::vector<std::string> args) const;
  // The native tool on this console directory as `who`.
  admintest::Result tool_as(const Account& who,
                            const std::vector<std::string>& args) const;
  // setup of site/meter with the native kit, and `tool` installed with
  // `limit`: true when both succeeded.
  bool set_up(int limit = 3) const;
  // The metered program started as `who` with one argument.
  admintest::Result start_as(const Account& who, const std::string& arg) const;
  std::string log(const std::string& name) const { return meter + "/" + name; }
};

}  // namespace sitetest

#endif  // QUORVA_TESTS_CONSOLE_CLI_SITE_RUN_H_
