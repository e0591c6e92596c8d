// suites.h: suites, several programs sharing one Limit: creating a suite
// (Install Suite), the suite console's member table and its member list
// file, adding and removing members, and the suite's Limit.
//
// A suite is an entry of the program table (Type 3) with a data file,
// SlotFile and UsageStats of its own but no program. Every member gets a
// stub copy and a locator file whose record names the suite's files, so all
// members count against the one Limit in the suite's data file. The members
// live in the member table while the suite console is open and in the
// member list file QUORVA.<nn> of the console directory between openings.
#ifndef QUORVA_CONSOLE_ADMIN_SUITES_H_
#define QUORVA_CONSOLE_ADMIN_SUITES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "console/model/console_state.h"
#include "console/admin/install.h"

namespace console {

// What every member's group location file <base>.~<nn> holds, without a
// terminator or line end.
inline constexpr const char* kGroupIdentification = "QUORVA Suite / Group Member";

// Width of one module name in the group file <n>.~<nn>.
inline constexpr size_t kGroupNameSize = 14;

// The message for a suite that already has 100 members (nothing is written).
inline constexpr const char* kSuiteFull =
    "The suite is full (100 members): remove a member before adding another";

// Install Suite's SAVE: the suite's entry from the form's Description,
// Limit, Scan Time, Timeout, Reporting Log and Allow Violations (Virus
// Detection is always off; the program fields are not used), its data
// file, UsageStats and SlotFile; then the entry is appended to the table
// (which is saved). After a failure the table is unchanged and the files
// made before it stay, for the next SAVE to replace.
Outcome create_suite(ConsoleState& s, const ProgramForm& f);

// The suite console's row of a member: "%-13.13s\t%s" of Program Name and
// Type name.
std::string member_row(const ProgramEntry& e);
std::vector<std::string> member_rows(const ConsoleState& s);

// Opens the suite console for the suite at `index`: the member table is
// filled from its member list file (at most 100 entries; a missing file is
// an empty suite). A file that holds more says so and is left as it is
// until the members change. A file that exists but cannot be read is
// refused (not ok): the console must not open, or closing it would write
// an empty member list over the members.
Outcome open_suite_console(ConsoleState& s, uint16_t index);

// The suite whose console is open, or null.
ProgramEntry* open_suite_entry(ConsoleState& s);

// The suite console's SAVE before it closes: a Limit that differs from the
// suite's is written into the suite's data file (only there: the members'
// locator files keep theirs, which no reader uses), and the entry takes it
// (the table is saved). After a failure the console stays open; the entry
// has the new Limit only when the failure was the write itself.
Outcome store_suite_limit(ConsoleState& s, const std::string& limit_text);

// Closing the suite console (SAVE or Escape): the member table is written
// to the member list file. A failure to write it is reported (the members
// stay metered, and only this file names them).
Outcome close_suite_console(ConsoleState& s);

// The member dialog's SAVE: the install of a program with the suite's
// settings and files (its own names and stub checksum in its locator
// file), then the group file with every member's module name and the
// member's group location file. On failure the program is restored and
// the member table does not grow; on success the member is appended and
// the member list file rewritten.
Outcome add_member(ConsoleState& s, const ProgramForm& f);

// The member removal's Yes: refused while the last refresh saw any member
// of the suite in use or anybody waits in the suite's queue (a waiter may
// have come through this member); then the member's program is given back, its group
// location file deleted, the member leaves the member table, and the group
// file and member list file are rewritten without it.
Outcome remove_member(ConsoleState& s, uint16_t index);

// F12's Yes in the suite console: the member leaves the member table (and
// the member list file); its program stays metered.
Outcome drop_suite_member(ConsoleState& s, uint16_t index);

// Writes the member table to the suite's member list file (in one step:
// readers see the old list or the new one). Called after every change of
// the member table, so that a console that ends abnormally loses no member;
// a failure is added to `o` as a message.
void store_members(ConsoleState& s, Outcome* o);

// The module name a member contributes to the group file: its Module Name
// up to the first blank when it has one, else its Program Name with the
// extension replaced by "@@@" (the kept program's name).
std::string group_module_name(const ProgramEntry& member);

// Creates a member's group location file and writes the identification
// line; the message for the kind of error that stopped the create.
Outcome write_group_location(const std::string& path);

}  // namespace console

#endif  // QUORVA_CONSOLE_ADMIN_SUITES_H_
