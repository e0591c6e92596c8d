// refresh.h: the main list's rows and the per-entry refresh of the
// statistics fields from the shared files in the log directory.
#ifndef QUORVA_CONSOLE_REFRESH_H_
#define QUORVA_CONSOLE_REFRESH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "console/model/program_entry.h"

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

// The refresh shows zeros for files it cannot read, as the console's list
// always did; a report for scripts or monitoring must instead say what is
// out of reach: "cannot reach <path> (<host path>): <error>" for the log
// directory when it is missing, unmapped or no directory, else for the
// first of `files` that cannot be opened for reading; "" when nothing is
// amiss. A file missing from a log directory that can be reached is no
// problem: nothing was counted in it yet (an audit log before the first
// start), and it reads as zeros.
std::string unreachable_log_files(const std::string& log_dir,
                                  const std::vector<std::string>& files = {});
// The files the refresh reads for an entry: the statistics file and, when
// the verified count examines slots, the SlotFile.
std::vector<std::string> refreshed_files(const std::string& log_dir,
                                         const ProgramEntry& e);

// Reads up to 12 bytes of <log>\<n>.LOG into the statistics fields (words
// not read are 0, a missing file gives zeros), then the verified count of
// <log>\<n>.@@1 into Current Users (0 when the SlotFile cannot be opened).
// Stale slots among those examined are swept. Then the users in the wait
// queue into Waiting. Never reports failures.
void refresh_entry(const std::string& log_dir, ProgramEntry* e);

}  // namespace console

namespace metering {
struct SlotHandle;
}

namespace console {

// The console's single slot-file handle (shared with the current-users list).
metering::SlotHandle& console_slot_handle();

}  // namespace console

#endif  // QUORVA_CONSOLE_REFRESH_H_
