// console_state.h: the console's state for its whole run (directories, the
// two tables, the selections) and what its operations answer, held alike by
// VEXDESK's dialogs, the tests and the command-line tool.
//
// An operation takes the state and the values a dialog read from its
// controls, does its work on the files and the tables, and returns an
// Outcome: whether it succeeded and the messages to show, in order. The
// front end only shows them (a message box each, or a line on standard
// error) and writes its controls.
#ifndef QUORVA_CONSOLE_MODEL_CONSOLE_STATE_H_
#define QUORVA_CONSOLE_MODEL_CONSOLE_STATE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/model/program_table.h"
#include "console/model/refresh.h"
#include "metering/slot_file.h"

namespace console {

inline constexpr const char* kCaption = "QUORVA";

struct Message {
  std::string text;
  std::string caption = kCaption;
  // What a front end with room for it adds (the tool does, after the text;
  // a message box shows the console's text alone): for instance the host
  // path that was looked at.
  std::string detail;
};

struct Outcome {
  bool ok = true;
  std::vector<Message> messages;

  static Outcome success() { return Outcome(); }
  // Nothing was done and there is nothing to say (no such entry).
  static Outcome none() {
    Outcome o;
    o.ok = false;
    return o;
  }
  static Outcome failure(std::string text, std::string caption = kCaption) {
    Outcome o;
    o.ok = false;
    o.messages.push_back({std::move(text), std::move(caption), {}});
    return o;
  }
  void add(std::string text, std::string caption = kCaption) {
    messages.push_back({std::move(text), std::move(caption), {}});
  }
  // The first message's text, or "" (for tests and one-line reports).
  std::string text() const {
    return messages.empty() ? std::string() : messages.front().text;
  }
};

struct ConsoleState {
  ConsoleState();
  ConsoleState(const ConsoleState&) = delete;
  ConsoleState& operator=(const ConsoleState&) = delete;

  std::string console_dir;  // the console's own directory, with its separator
  std::string log_dir;      // from QUORVA.CFG, without a trailing separator
                            // (a drive's root keeps its backslash)
  ProgramTable programs;
  ProgramTable members;     // the members of the suite being edited
  uint16_t selected_index = 0;  // the main list's row a command works on
  uint16_t member_index = 0;    // the suite console's selected member
  int16_t open_suite = -1;      // program number whose members are loaded

  bool table_loaded = false;  // only a loaded table is ever saved
  // QUORVA.LMT held more entries than the table: the file is left as it is
  // until a change of the table is saved.
  bool table_cut = false;
  bool table_changed = false;  // a change was saved since loading

  // The console's one slot-file handle: the refresh and the current-users
  // list use it one after the other, never nested, and leave it closed.
  metering::SlotHandle slots;

  // Gives a stub copy the icon group of the PE program it stands for (the
  // Windows console and tool set it to console::give_program_icon;
  // elsewhere nothing is done). Called after the
  // NE icon transplant and before the checksum; its failures are not
  // reported, as for the transplant.
  std::function<void(const std::string& program, const std::string& stub)>
      give_icon;
};

// QUORVA.LMT, QUORVA.LOG and a template of the kit in the console directory.
std::string table_path(const ConsoleState& s);
std::string console_file(const ConsoleState& s, const std::string& name);

// Loads QUORVA.LMT into the program table (creating an empty one when it is
// missing). The figures stay as the file has them until refresh_all(). The
// failure messages are those of the open; a file with more than 100 entries
// loads its first 100 and says so (the outcome is ok).
Outcome load_console_table(ConsoleState& s);

// Saves the table after a change of it: a new file replaces the old one in
// one step and is marked read-only. A failure is added to `o` as a message,
// `o` becomes a failure and the result is false: the caller then undoes its
// change, on disk and in the table, so that both agree with the file.
bool save_after_change(ConsoleState& s, Outcome* o);

// The Program Number a new program or suite gets: from the table's next
// number on, the first that no entry has and that names no file in the log
// directory ("<n>.*", left there by a removal that failed half-way or by
// anyone who can write there), so that two programs never share a file.
// -1 when every number up to 32767 is taken.
int16_t free_program_number(const ConsoleState& s);
inline constexpr const char* kNoFreeNumber =
    "No program number is free: the log directory holds files of every "
    "number after the last entry's";

// The save at exit: only a loaded table, and a table cut at loading only
// when a change was made. Returns 0 or the DOS error of the failed step.
int save_at_exit(ConsoleState& s);

// Refreshes the statistics fields of every entry from the log directory
// (zeros for what cannot be read) and returns the first failure: the log
// directory itself when it cannot be reached, else the first entry's file.
ReadFailure refresh_all(ConsoleState& s);

// The main list's rows, one per entry, in table order.
// One row string per entry of a table, made by `row` (the main list's and
// the member list's rows).
std::vector<std::string> table_rows(const ProgramTable& t,
                                    std::string (*row)(const ProgramEntry&));
std::vector<std::string> list_rows(const ConsoleState& s);

// The entry at the selected index; null when there is none (empty table or
// a selection beyond it).
ProgramEntry* selected_entry(ConsoleState& s);

// The message for a table that could not be saved, and for one loaded cut.
inline constexpr const char* kTableSaveError = "ERROR Unable to save QUORVA.LMT";
std::string table_cut_message(uint16_t kept);

}  // namespace console

#endif  // QUORVA_CONSOLE_MODEL_CONSOLE_STATE_H_
