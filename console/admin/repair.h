// repair.h: gives an existing share the owners and rights that a share set
// up now gets, so that no user of it can change what the administrator
// set (`quorva-admin setup --repair`).
#ifndef QUORVA_CONSOLE_ADMIN_REPAIR_H_
#define QUORVA_CONSOLE_ADMIN_REPAIR_H_

#include <string>
#include <vector>

#include "console/model/console_state.h"

namespace console {

struct RepairResult {
  std::vector<std::string> done;      // what was changed, a line each
  std::vector<std::string> problems;  // what could not be, and what to do
};

// On the share of `s` (its directories set, its table loaded):
// - the console directory becomes one that only its owner may change and
//   every user may read (DirectoryUse::kPublic), the log directory one
//   that its users share (DirectoryUse::kShared), a group layout kept;
// - QUORVA.ENV, every entry's data file and a suite's group file become
//   readable by the log directory's users and writable by the
//   administrator alone (OpenMode::published); its slot file, statistics,
//   audit log, session log and wait queue writable by every user of the
//   log directory (OpenMode::shared), and, when run as root, the log
//   directory owner's;
// - what the stubs write and is missing is created (the slot file and
//   statistics from the console directory's templates, an empty audit
//   log, session log and queue), also in the place of a link, a second
//   name or an empty directory planted there, which goes first;
// - with `append_only`, every audit and session log gets the file
//   system's append-only flag (root only, where the file system has one).
// Another user's file is changed only by root. A missing data file, or
// anything else that cannot be changed, is a problem with what to do.
RepairResult repair_share(const ConsoleState& s, bool append_only);

}  // namespace console

#endif  // QUORVA_CONSOLE_ADMIN_REPAIR_H_
