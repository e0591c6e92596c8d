// current_users.h: who holds a program's usage slots right now, as the
// current-users list shows them, and who waits for one.
#ifndef QUORVA_CONSOLE_MODEL_CURRENT_USERS_H_
#define QUORVA_CONSOLE_MODEL_CURRENT_USERS_H_

#include <string>
#include <vector>

#include "console/model/program_entry.h"
#include "metering/slot_file.h"
#include "metering/wait_queue.h"

namespace console {

// The user ids stored in the slots of the entry's SlotFile whose locks are
// held at this moment, in slot order, one per held slot (a user holding
// two slots is there twice). The slots examined are Limit, plus 25 with
// Allow Violations, at most 1024 (holder_slots_to_examine()). Locks alone
// decide: a status byte marked in use without a lock is not listed, and
// nothing in the file changes. Uses `slots` (the console's slot handle,
// closed) and leaves it closed; a SlotFile that cannot be opened gives an
// empty list.
std::vector<std::string> current_users(const std::string& log_dir,
                                       const ProgramEntry& e,
                                       metering::SlotHandle& slots);

// The users in the entry's wait queue, in arrival order: the records whose
// place is locked now (nothing in the files changes). Uses `slots` and
// leaves it closed; an empty list when nobody waits or the files cannot be
// opened.
std::vector<metering::QueueRecord> waiting_users(const std::string& log_dir,
                                                 const ProgramEntry& e,
                                                 metering::SlotHandle& slots);

// A waiter's line in the console's list: "1. ANN (SALES)", the extra info
// left out when empty.
std::string waiting_row(size_t position, const metering::QueueRecord& r);

}  // namespace console

#endif  // QUORVA_CONSOLE_MODEL_CURRENT_USERS_H_
