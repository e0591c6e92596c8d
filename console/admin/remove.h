// remove.h: taking metering off a program or an empty suite (the Remove
// Metering dialog), and the names of a suite's own files.
#ifndef QUORVA_CONSOLE_ADMIN_REMOVE_H_
#define QUORVA_CONSOLE_ADMIN_REMOVE_H_

#include <cstdint>
#include <string>

#include "console/model/console_state.h"
#include "console/model/program_entry.h"

namespace console {

// A suite's number as its files name it: at least two digits ("07", "123").
std::string suite_number_text(int16_t number);
// The member list file QUORVA.<nn> in the console directory.
std::string member_list_path(const ConsoleState& s, int16_t suite_number);
// The message for a member list that exists but cannot be read.
std::string unreadable_member_list(const ProgramEntry& suite);
// The group file <n>.~<nn> in the log directory.
std::string group_file_path(const ConsoleState& s, int16_t program_number,
                            int16_t suite_number);

inline constexpr const char* kInUseRemove =
    "Cannot remove metering while\nProgram is in use";
inline constexpr const char* kWaitingRemove =
    "Cannot remove metering while\nusers wait for the Program";

// kWaitingRemove's outcome when anybody is in the wait queue of the entry's
// program number now (looked at, not the last refresh), else success.
Outcome refuse_while_waiting(ConsoleState& s, const ProgramEntry& e);

// Gives a metered program (or suite member) its own executable back: the
// stub copy is deleted, the kept program renamed to the program's name with
// its attributes cleared, and the locator file deleted. The messages of the
// checks and failures; nothing is changed before the stub copy is deleted.
Outcome unmeter_program(const ProgramEntry& e);

// Remove Metering's Yes for the entry at `index`: refused while the last
// refresh saw it in use or anybody waits for it; a suite only when its
// member list file is empty or missing (one that cannot be read refuses,
// and nothing is deleted); then the entry leaves the table, which is saved
// before any file is touched, and then the program's own and the log
// directory's files go. After a refusal or failure the table is unchanged
// (on disk too).
Outcome remove_metering(ConsoleState& s, uint16_t index);

}  // namespace console

#endif  // QUORVA_CONSOLE_ADMIN_REMOVE_H_
