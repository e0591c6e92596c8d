// program_fields.h: the program fields that Install Metering, Edit License
// Count and the suite's member dialog share (ids 1000 to 1017, the two
// Browse buttons): filling them, reading them, and browsing for a file.
#ifndef QUORVA_CONSOLE_WIN32_PROGRAM_FIELDS_H_
#define QUORVA_CONSOLE_WIN32_PROGRAM_FIELDS_H_

#include <windows.h>

#include "console/admin/install.h"

namespace console {

// The edits' text limits and the Type list ("DOS", "WIN"; sorted, so the
// list index is the Type value), with `type` selected.
void init_program_fields(HWND dlg, uint8_t type);

// The Install Metering defaults: Limit 1, Scan Time 15, Reporting Log On,
// Virus Detection Off, Allow Violations Off.
void set_form_defaults(HWND dlg);

// Shows an entry in the fields (Edit License Count).
void show_entry(HWND dlg, const ProgramEntry& e);

// Every field as the operation takes it.
ProgramForm read_form(HWND dlg);

// The Browse buttons: for the program (1022) or for its module (1023), the
// system's open-file dialog, and the pick written back into the fields.
// False when `id` is another command.
bool browse_command(HWND dlg, int id);

// The OK of a dialog whose operation adds an entry to `table` (Install
// Metering, Install Suite, a new member): the outcome's messages, and when
// it succeeded the new entry (the table's last) gets its row at the end of
// `list` and the dialog ends. After a failure the dialog stays open with
// its fields.
void finish_add(HWND dlg, const Outcome& o, const ProgramTable& table, HWND list,
                std::string (*row)(const ProgramEntry&));

}  // namespace console

#endif  // QUORVA_CONSOLE_WIN32_PROGRAM_FIELDS_H_
