// refresh.h: the main list's rows and the per-entry refresh of the
// statistics fields from the shared files in the log directory.
#ifndef QUORVA_CONSOLE_MODEL_REFRESH_H_
#define QUORVA_CONSOLE_MODEL_REFRESH_H_

#include <cstdint>
#include <string>

#include "console/model/program_entry.h"
#include "metering/slot_file.h"

namespace console {

// The row label: the first 13 characters of Description when the entry's
// Label From Description is 1, else Program Name (at most 12 characters).
std::string entry_label(const ProgramEntry& e);

// The main list's nine columns: where each starts (in dialog units, for the
// list's tab stops) and its title in the header above it, on one or two
// lines. The header and the list share these stops, so every title stands
// over its own column whatever the font.
inline constexpr int kListColumns = 9;
struct ListColumn {
  int start;           // dialog units from the list's left edge
  const char* top;     // first header line ("" for none)
  const char* title;   // second header line
};
extern const ListColumn kListLayout[kListColumns];

// The list row of an entry: "%-13.13s\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d".
std::string format_row(const ProgramEntry& e);

// How many slots the verified count examines: Limit, plus 25 when Allow
// Violations is 1, never more than the 1024 of a SlotFile; 0 for a Limit of
// 0 or less.
int slots_to_examine(const ProgramEntry& e);

// How many slots the current-users list examines: Limit, plus 25 when Allow
// Violations is 1, at most 1024, also when the Limit is 0 or less (a program
// that admits nobody can still have users in its violation slots); 0 when
// that sum is not positive.
int holder_slots_to_examine(const ProgramEntry& e);

// The statistics file and SlotFile names of an entry.
std::string stats_path(const std::string& log_dir, int16_t program_number);
std::string slot_path(const std::string& log_dir, int16_t program_number);

// What a reading of the log directory could not read: the first path out
// of reach and the DOS error of reaching it; ok when everything was read.
// A file missing from a log directory that can be reached is no failure:
// nothing was counted in it yet (an audit log before the first start), and
// it reads as zeros.
struct ReadFailure {
  std::string path;
  int dos_error = 0;

  bool ok() const { return dos_error == 0; }
  // "cannot reach <path> (<host path>): <error>", the host path left out
  // when it is the path; "" when ok.
  std::string message() const;
};

// The log directory itself: missing, unmapped or not a directory is a
// failure naming it.
ReadFailure reach_log_directory(const std::string& log_dir);
// The log directory, then one file in it opened for reading as the
// readers open it (no link followed).
ReadFailure reach_log_file(const std::string& log_dir, const std::string& path);

// The figures the refresh copies into an entry.
struct EntryFigures {
  int16_t peak_usage = 0;
  int16_t waits = 0;
  int16_t cancels = 0;
  int16_t total_access = 0;
  int16_t over_count = 0;
  int16_t current_users = 0;
  int16_t waiting = 0;
};

// A refresh's answer: the figures, zero where nothing could be read, and
// the first file that could not be reached. The console's list shows the
// zeros, as it always did; a report for scripts or monitoring fails on the
// failure instead, so that no zero it prints means "not read".
struct EntryReading {
  EntryFigures figures;
  ReadFailure failure;
};

// Reads up to 12 bytes of <log>\<n>.LOG into the statistics figures (words
// not read are 0, a missing file gives zeros), then the verified count of
// <log>\<n>.@@1 into Current Users and the users in the wait queue into
// Waiting, through `slots` (closed before and after; 0 when the SlotFile
// cannot be opened). Stale slots among those examined are swept. The entry
// itself is not changed: set_figures() copies the figures into it.
EntryReading refresh_entry(const std::string& log_dir, const ProgramEntry& e,
                           metering::SlotHandle& slots);
void set_figures(ProgramEntry* e, const EntryFigures& f);

}  // namespace console

#endif  // QUORVA_CONSOLE_MODEL_REFRESH_H_
