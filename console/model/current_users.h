// current_users.h: who holds a program's usage slots right now, as the
// current-users list shows them.
#ifndef QUORVA_CONSOLE_CURRENT_USERS_H_
#define QUORVA_CONSOLE_CURRENT_USERS_H_

#include <string>
#include <vector>

#include "console/model/program_entry.h"

namespace console {

// The user ids stored in the slots of the entry's SlotFile whose locks are
// held at this moment, in slot order, one per held slot (a user holding
// two slots is there twice). The slots examined are Limit, plus 25 with
// Allow Violations, at most 1024 (holder_slots_to_examine()). Locks alone
// decide: a status byte marked in use without a lock is not listed, and
// nothing in the file changes. Uses the console's slot handle and leaves it
// closed; a SlotFile that cannot be opened gives an empty list.
std::vector<std::string> current_users(const std::string& log_dir,
                                       const ProgramEntry& e);

}  // namespace console

#endif  // QUORVA_CONSOLE_CURRENT_USERS_H_
