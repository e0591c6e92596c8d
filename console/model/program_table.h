// program_table.h: the ProgramTable and the member table (100 entries each,
// fixed storage) and their file, QUORVA.LMT in the console directory.
#ifndef QUORVA_CONSOLE_MODEL_PROGRAM_TABLE_H_
#define QUORVA_CONSOLE_MODEL_PROGRAM_TABLE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "console/model/program_entry.h"

namespace console {

inline constexpr uint16_t kTableCapacity = 100;
inline constexpr const char* kTableFileName = "QUORVA.LMT";

// Entries 0 to count-1 are in use, in the order they were appended. Nothing
// here allocates: the storage is the fixed array.
struct ProgramTable {
  ProgramEntry entries[kTableCapacity];
  uint16_t count;
};

// Empties the table and zeroes all its storage.
void clear_table(ProgramTable* t);

// The Program Number the next new program or suite gets: the last entry's
// plus one, or 0 for an empty table.
int16_t next_program_number(const ProgramTable& t);

// Appends a complete entry at the end; its statistics start at zero.
// False (and nothing written) when the table is already full.
bool append_entry(ProgramTable* t, const ProgramEntry& e);

// Removes position k and closes the gap; Program Numbers are not changed.
// False when k is not in use.
bool remove_entry(ProgramTable* t, uint16_t k);

// Puts `e` back at position k (at most count), statistics and all, moving
// the entries from k on one place up: undoes remove_entry(). False when the
// table is full or k lies beyond its end.
bool insert_entry(ProgramTable* t, uint16_t k, const ProgramEntry& e);

// Outcome of loading QUORVA.LMT.
struct LoadResult {
  bool ok = false;
  // The DOS error of the failed open or create (0 when ok).
  int dos_error = 0;
  // True when the file was missing and an empty one was created.
  bool created = false;
  // True when the file held more than kTableCapacity records; only the
  // first kTableCapacity were taken.
  bool truncated = false;
};

// Loads the table from `path`. A missing file is created empty. Each record
// read is stored and then handed to `on_entry` (index, entry) before the
// count grows; a short last record counts with its missing bytes zero.
// A failed open or create, or a read error, leaves the file untouched and
// the table empty (and not ok, so that it is never saved).
LoadResult load_table(const std::string& path, ProgramTable* t,
                      const std::function<void(uint16_t, ProgramEntry&)>&
                          on_entry = nullptr);

// The name a file's replacement is written under before it takes the
// file's place in one step: the whole name with ".$$$" after it
// (QUORVA.LMT.$$$). Every file of the console directory has one dot, so no
// such name is another file's, nor another target's temporary name.
std::string replacement_name(const std::string& path);

// Writes count x 157 bytes to `path`, read-only: into a new file beside it
// (replacement_name()), which then replaces `path` in one step. Returns 0 or
// the DOS error of the step that failed; `path` is then as it was.
int save_table(const std::string& path, const ProgramTable& t);

// The message for a failed open or create of QUORVA.LMT, by kind of error;
// empty when that kind has no message.
std::string table_open_error_message(int dos_error);

}  // namespace console

#endif  // QUORVA_CONSOLE_MODEL_PROGRAM_TABLE_H_
