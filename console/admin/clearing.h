// clearing.h: setting usage statistics back to zero (Clear Log, Clear All
// Logs) and dropping entries from the console's tables (F12).
#ifndef QUORVA_CONSOLE_ADMIN_CLEARING_H_
#define QUORVA_CONSOLE_ADMIN_CLEARING_H_

#include <cstdint>

#include "console/model/console_state.h"

namespace console {

// Clear Log: the statistics file of the entry at `index` gets 12 zero bytes
// at its start (its read-only attribute cleared first). Needs QUORVA.LOG in
// the console directory. The audit and session logs and the slots are left
// alone.
Outcome clear_log(ConsoleState& s, uint16_t index);

// Clear All Logs: every entry in table order; stops at the first statistics
// file that cannot be opened (those before it stay cleared).
Outcome clear_all_logs(ConsoleState& s);

// F12's Yes in the main list: the entry leaves the table (which is saved);
// no file is touched, so its users go on being metered. When the table
// cannot be saved the entry stays, as the file still has it.
Outcome drop_entry(ConsoleState& s, uint16_t index);

// F12's Yes in the suite console: the member leaves the member table (the
// suite console stores it when it closes).
Outcome drop_member(ConsoleState& s, uint16_t index);

}  // namespace console

#endif  // QUORVA_CONSOLE_ADMIN_CLEARING_H_
