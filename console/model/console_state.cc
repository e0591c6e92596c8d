// console_state.cc: the console's state, its table on disk and its rows.
#include "console/model/console_state.h"

#include "metering/names.h"
#include "platform/platform.h"

namespace console {

// Keeps the program table in step with QUORVA.LMT: loads it, saves it after a change and at exit,
// and fills its figures from the log directory. load_console_table() must succeed first, because
// both saves do nothing while `table_loaded` is false. The flags `table_cut` and `table_changed`
// then decide whether the exit may rewrite the file. A new state starts with both tables cleared.
ConsoleState::ConsoleState() {
  clear_table(&programs);
  clear_table(&members);
}

std::string console_file(const ConsoleState& s, const std::string& name) {
  return metering::join_path("", s.console_dir, name, "");
}

std::string table_path(const ConsoleState& s) {
  return console_file(s, kTableFileName);
}

std::string table_cut_message(uint16_t kept) {
  return "QUORVA.LMT holds more than " + std::to_string(kept) +
         " entries: only the first " + std::to_string(kept) +
         " are listed, and the file is kept as it is unless you change the "
         "table";
}

Outcome load_console_table(ConsoleState& s) {
  // Reset before the load, so that after a failed reload no save writes the table.
  s.table_loaded = s.table_cut = s.table_changed = false;
  LoadResult r = load_table(table_path(s), &s.programs);
  if (!r.ok) {
    Outcome o;
    o.ok = false;
    std::string text = table_open_error_message(r.dos_error);
    // An error without a text still fails, but with no message to show.
    if (!text.empty()) o.add(text);
    return o;
  }
  s.table_loaded = true;
  Outcome o;
  if (r.truncated) {
    s.table_cut = true;
    o.add(table_cut_message(kTableCapacity));
  }
  return o;
}

bool save_after_change(ConsoleState& s, Outcome* o) {
  if (!s.table_loaded) return true;
  s.table_changed = true;
  if (save_table(table_path(s), s.programs) == 0) return true;
  o->ok = false;
  o->add(kTableSaveError);
  return false;
}

int16_t free_program_number(const ConsoleState& s) {
  const ProgramTable& t = s.programs;
  // `n` is an int so that it can pass 32767 and end the loop; an int16_t could not.
  for (int n = next_program_number(t); n <= 32767; ++n) {
    if (n < 0) continue;
    bool taken = false;
    for (uint16_t i = 0; i < t.count && !taken; ++i) {
      taken = t.entries[i].program_number == n;
    }
    plat::DirEntry found;
    // Hidden, system and directory entries are asked for as well, since they also occupy the name.
    uint8_t every = plat::kAttrHidden | plat::kAttrSystem | plat::kAttrDirectory;
    // If the next number is 6 and a "6.*" exists in the log directory, 7 is tried next.
    if (!taken &&
        plat::find_first(metering::program_file_name(s.log_dir, n, "*"), every,
                         &found) != 0) {
      return static_cast<int16_t>(n);
    }
  }
  return -1;
}

int save_at_exit(ConsoleState& s) {
  if (!s.table_loaded) return 0;
  // A file of 130 entries is loaded as 100, and saving those unasked would drop the other 30.
  if (s.table_cut && !s.table_changed) return 0;
  return save_table(table_path(s), s.programs);
}

ReadFailure refresh_all(ConsoleState& s) {
  // Recorded before the loop, so it outranks any entry's failure. The loop still runs, so that no
  // entry keeps old figures.
  ReadFailure first = reach_log_directory(s.log_dir);
  for (uint16_t i = 0; i < s.programs.count; ++i) {
    ProgramEntry& e = s.programs.entries[i];
    EntryReading r = refresh_entry(s.log_dir, e, s.slots);
    set_figures(&e, r.figures);
    if (first.ok()) first = r.failure;
  }
  return first;
}

std::vector<std::string> table_rows(const ProgramTable& t,
                                    std::string (*row)(const ProgramEntry&)) {
  std::vector<std::string> rows;
  rows.reserve(t.count);
  for (uint16_t i = 0; i < t.count; ++i) rows.push_back(row(t.entries[i]));
  return rows;
}

std::vector<std::string> list_rows(const ConsoleState& s) {
  return table_rows(s.programs, format_row);
}

ProgramEntry* selected_entry(ConsoleState& s) {
  if (s.selected_index >= s.programs.count) return nullptr;
  // Points into the table itself, so a change made through it changes `s.programs`.
  return &s.programs.entries[s.selected_index];
}

}  // namespace console
