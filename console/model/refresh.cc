// refresh.cc: list rows and the per-entry refresh.
#include "console/model/refresh.h"

#include <cstdio>

#include "metering/names.h"
#include "metering/slot_file.h"
#include "metering/wait_queue.h"
#include "metering/usage_stats.h"
#include "platform/platform.h"

namespace console {

// Builds the main list's rows and reads an entry's current figures from the log directory. A
// refresh takes the statistics file first, then opens the SlotFile for the verified count and the
// wait queue, and keeps the first failure it meets beside whatever figures it did get. The entry
// changes only when set_figures() copies the result into it.
const ListColumn kListLayout[kListColumns] = {
    {0, "", "PROGRAM:"},   {58, "", "TYPE:"},     {84, "", "LIMIT:"},
    {110, "", "CURRENT:"}, {150, "", "OVER:"},    {176, "PEAK", "USED:"},
    {208, "", "WAITS:"},   {240, "", "CANCELS:"}, {280, "TOTAL", "ACCESS:"},
};

std::string entry_label(const ProgramEntry& e) {
  if (e.label_from_description == 1) {
    return field_text(e.description).substr(0, 13);
  }
  return field_text(e.program_name).substr(0, 12);
}

std::string format_row(const ProgramEntry& e) {
  // Room enough: a label of 13, a type of 3, seven 16-bit numbers of at most 6 characters, 8 tabs
  // and the NUL come to 67 bytes.
  char buf[128];
  std::snprintf(buf, sizeof buf, "%-13.13s\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d",
                entry_label(e).c_str(), type_name(e.type), e.limit,
                e.current_users, e.over_count, e.peak_usage, e.waits,
                e.cancels, e.total_access);
  return buf;
}

int holder_slots_to_examine(const ProgramEntry& e) {
  // Summed as int, so a Limit near 32767 does not overflow. With violations allowed, 1010 gives
  // 1035, cut to 1024, and -30 gives -5, returned as 0.
  int n = e.limit;
  if (e.allow_violations == 1) n += metering::kViolationSlots;
  if (n <= 0) return 0;
  return n > metering::kMaxSlots ? metering::kMaxSlots : n;
}

int slots_to_examine(const ProgramEntry& e) {
  // The Limit is tested before the 25 are added: 0 with violations allowed gives 0 here but 25 in
  // holder_slots_to_examine().
  return e.limit <= 0 ? 0 : holder_slots_to_examine(e);
}

std::string stats_path(const std::string& log_dir, int16_t program_number) {
  return metering::statistics_file_name(log_dir, program_number);
}

std::string slot_path(const std::string& log_dir, int16_t program_number) {
  return metering::slot_file_name(log_dir, program_number);
}

std::string ReadFailure::message() const {
  if (ok()) return std::string();
  std::string where = path;
  std::string host = plat::host_path(path);
  if (!host.empty() && host != path) where += " (" + host + ")";
  return "cannot reach " + where + ": " + plat::dos_error_text(dos_error);
}

ReadFailure reach_log_directory(const std::string& log_dir) {
  uint8_t attr = 0;
  int rc = plat::get_attributes(log_dir, &attr);
  // An ordinary file under that name is reported like a missing path.
  if (rc == 0 && !(attr & plat::kAttrDirectory)) rc = plat::kErrPathNotFound;
  if (rc != 0) return {log_dir, rc};
  return {};
}

namespace {

// The failure of opening `path` with `rc`: a file that is only missing
// from a log directory within reach is none; a missing log directory is
// named itself.
ReadFailure open_failure(const std::string& log_dir, const std::string& path,
                         int rc) {
  if (rc == 0) return {};
  // Either code can mean that the directory itself is gone, so that is checked before the file is
  // blamed. With the directory present, only file-not-found is forgiven; path-not-found is still
  // returned as a failure of the file.
  if (rc == plat::kErrFileNotFound || rc == plat::kErrPathNotFound) {
    ReadFailure dir = reach_log_directory(log_dir);
    if (!dir.ok()) return dir;
    if (rc == plat::kErrFileNotFound) return {};
  }
  return {path, rc};
}

}  // namespace

ReadFailure reach_log_file(const std::string& log_dir, const std::string& path) {
  ReadFailure dir = reach_log_directory(log_dir);
  if (!dir.ok()) return dir;
  plat::File f;
  plat::OpenMode mode{.access = plat::Access::kRead, .no_follow = true};
  int rc = plat::open_file(path, mode, &f);
  if (rc == 0) plat::close_file(f);
  return open_failure(log_dir, path, rc);
}

EntryReading refresh_entry(const std::string& log_dir, const ProgramEntry& e,
                           metering::SlotHandle& slots) {
  EntryReading r;
  EntryFigures& f = r.figures;
  // Whatever cannot be read stays zero.
  metering::UsageStats st;
  const std::string stats = stats_path(log_dir, e.program_number);
  int rc = metering::read_console_stats(stats, &st);
  if (rc != 0) {
    // Drops anything a failed read left in st before the copying below.
    st = metering::UsageStats{};
    r.failure = open_failure(log_dir, stats, rc);
  }
  f.peak_usage = static_cast<int16_t>(st.peak);
  f.waits = static_cast<int16_t>(st.waits);
  f.cancels = static_cast<int16_t>(st.cancels);
  f.total_access = static_cast<int16_t>(st.accesses);
  f.over_count = static_cast<int16_t>(st.over);

  int n = slots_to_examine(e);
  const std::string slot_file = slot_path(log_dir, e.program_number);
  int open_error = 0;
  if (metering::slot_console_open(slots, slot_file, &open_error) != 0) {
    // An earlier statistics failure is kept, and the statistics figures already copied still go
    // back to the caller.
    if (r.failure.ok()) r.failure = open_failure(log_dir, slot_file, open_error);
    return r;
  }
  // With a Limit of 0 the count is skipped, but the file is opened all the same because the queue
  // is read through it.
  if (n > 0) {
    int count = metering::slot_verified_count(slots, n);
    f.current_users = static_cast<int16_t>(count > 0 ? count : 0);
  }
  f.waiting =
      static_cast<int16_t>(metering::queue_waiters(slots.file, slot_file).size());
  metering::slot_call(slots, metering::kSlotClose, std::string(),
                      static_cast<int16_t>(n), nullptr);
  return r;
}

// Overwrites all seven figures, so zeros from a failed reading replace earlier values; Limit and
// the other settings stay as they were.
void set_figures(ProgramEntry* e, const EntryFigures& f) {
  e->peak_usage = f.peak_usage;
  e->waits = f.waits;
  e->cancels = f.cancels;
  e->total_access = f.total_access;
  e->over_count = f.over_count;
  e->current_users = f.current_users;
  e->waiting = f.waiting;
}

}  // namespace console
