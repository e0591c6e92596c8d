// refresh.cc: list rows and the per-entry refresh.
#include "console/model/refresh.h"

#include <cstdio>

#include "metering/names.h"
#include "metering/slot_file.h"
#include "metering/wait_queue.h"
#include "metering/usage_stats.h"
#include "platform/platform.h"

namespace console {

// Builds the main list's rows and fills an entry's statistics fields from files in the log
// directory. refresh_entry() first copies the counters of the statistics file, then opens the slot
// file through the shared console_slot_handle(), counts verified slots and queued users, and
// closes it. Because it turns unreadable data into zeros, unreachable_log_files() makes the same
// kind of opens separately and puts the first error into words. format_row() prints what the entry
// already holds, so a row is as fresh as the last refresh.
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
  char buf[128];
  // The width and the precision of 13 pad a short label and cut a long one, so the first tab falls
  // at the same offset in each row.
  std::snprintf(buf, sizeof buf, "%-13.13s\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d",
                entry_label(e).c_str(), type_name(e.type), e.limit,
                e.current_users, e.over_count, e.peak_usage, e.waits,
                e.cancels, e.total_access);
  return buf;
}

int holder_slots_to_examine(const ProgramEntry& e) {
  int n = e.limit;
  // The allowance is added before the bounds are tested: with 25 violation slots a limit of -5
  // still gives 20, and a limit of 1010 makes 1035 and is cut to 1024.
  if (e.allow_violations == 1) n += metering::kViolationSlots;
  if (n <= 0) return 0;
  return n > metering::kMaxSlots ? metering::kMaxSlots : n;
}

int slots_to_examine(const ProgramEntry& e) {
  return e.limit <= 0 ? 0 : holder_slots_to_examine(e);
}

std::string stats_path(const std::string& log_dir, int16_t program_number) {
  return metering::statistics_file_name(log_dir, program_number);
}

std::string slot_path(const std::string& log_dir, int16_t program_number) {
  return metering::slot_file_name(log_dir, program_number);
}

metering::SlotHandle& console_slot_handle() {
  // The console's one slot-file handle: the refresh and the current-users
  // list use it one after the other, never nested.
  static metering::SlotHandle handle;
  return handle;
}

namespace {

std::string cannot_reach(const std::string& path, int dos_error) {
  std::string where = path;
  std::string host = plat::host_path(path);
  if (!host.empty() && host != path) where += " (" + host + ")";
  return "cannot reach " + where + ": " + plat::dos_error_text(dos_error);
}

// 0, or the DOS error of opening the file for reading as the refresh does.
int open_error(const std::string& path) {
  plat::File f;
  plat::OpenMode mode{.access = plat::Access::kRead, .no_follow = true};
  int rc = plat::open_file(path, mode, &f);
  if (rc == 0) plat::close_file(f);
  return rc;
}

}  // namespace

std::string unreachable_log_files(const std::string& log_dir,
                                  const std::vector<std::string>& files) {
  uint8_t attr = 0;
  int rc = plat::get_attributes(log_dir, &attr);
  // A path that exists but is a plain file gets an error code here, so it is reported like a
  // missing directory.
  if (rc == 0 && !(attr & plat::kAttrDirectory)) rc = plat::kErrPathNotFound;
  if (rc != 0) return cannot_reach(log_dir, rc);
  for (const std::string& f : files) {
    rc = open_error(f);
    // Returns at the first file that fails, so later ones are not tried.
    if (rc != 0 && rc != plat::kErrFileNotFound) return cannot_reach(f, rc);
  }
  return std::string();
}

std::vector<std::string> refreshed_files(const std::string& log_dir,
                                         const ProgramEntry& e) {
  std::vector<std::string> files = {stats_path(log_dir, e.program_number)};
  if (slots_to_examine(e) > 0) files.push_back(slot_path(log_dir, e.program_number));
  return files;
}

void refresh_entry(const std::string& log_dir, ProgramEntry* e) {
  // Whatever cannot be read shows as zero.
  metering::UsageStats st;
  if (metering::read_console_stats(stats_path(log_dir, e->program_number), &st) != 0) {
    // A failed read may have filled part of st, so the whole struct is reset before its fields are
    // copied.
    st = metering::UsageStats{};
  }
  e->peak_usage = static_cast<int16_t>(st.peak);
  e->waits = static_cast<int16_t>(st.waits);
  e->cancels = static_cast<int16_t>(st.cancels);
  e->total_access = static_cast<int16_t>(st.accesses);
  e->over_count = static_cast<int16_t>(st.over);

  int n = slots_to_examine(*e);
  // Both counts are cleared before the open, so the early return below leaves zeros and not the
  // figures of an earlier refresh.
  e->current_users = 0;
  e->waiting = 0;
  metering::SlotHandle& h = console_slot_handle();
  const std::string slots = slot_path(log_dir, e->program_number);
  if (metering::slot_console_open(h, slots) != 0) return;
  // The file is opened even when n is 0, because the waiting users are counted through the same
  // handle.
  if (n > 0) {
    int count = metering::slot_verified_count(h, n);
    e->current_users = static_cast<int16_t>(count > 0 ? count : 0);
  }
  // Uses h.file, so it must run before the close below.
  e->waiting =
      static_cast<int16_t>(metering::queue_waiters(h.file, slots).size());
  metering::slot_call(h, metering::kSlotClose, std::string(),
                      static_cast<int16_t>(n), nullptr);
}

}  // namespace console
