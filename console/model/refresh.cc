// refresh.cc: list rows and the per-entry refresh.
#include "console/model/refresh.h"

#include <cstdio>

#include "metering/names.h"
#include "metering/slot_file.h"
#include "metering/usage_stats.h"
#include "platform/platform.h"

namespace console {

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
  std::snprintf(buf, sizeof buf, "%-13.13s\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d",
                entry_label(e).c_str(), type_name(e.type), e.limit,
                e.current_users, e.over_count, e.peak_usage, e.waits,
                e.cancels, e.total_access);
  return buf;
}

int slots_to_examine(const ProgramEntry& e) {
  int n = e.limit;
  if (e.allow_violations == 1) n += metering::kViolationSlots;
  if (e.limit <= 0 || n <= 0) return 0;
  return n > metering::kMaxSlots ? metering::kMaxSlots : n;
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

void refresh_entry(const std::string& log_dir, ProgramEntry* e) {
  // Whatever cannot be read shows as zero.
  metering::UsageStats st;
  if (metering::read_console_stats(stats_path(log_dir, e->program_number), &st) != 0) {
    st = metering::UsageStats{};
  }
  e->peak_usage = static_cast<int16_t>(st.peak);
  e->waits = static_cast<int16_t>(st.waits);
  e->cancels = static_cast<int16_t>(st.cancels);
  e->total_access = static_cast<int16_t>(st.accesses);
  e->over_count = static_cast<int16_t>(st.over);

  int n = slots_to_examine(*e);
  e->current_users = 0;
  if (n > 0) {
    metering::SlotHandle& h = console_slot_handle();
    if (metering::slot_console_open(h, slot_path(log_dir, e->program_number)) == 0) {
      int count = metering::slot_verified_count(h, n);
      e->current_users = static_cast<int16_t>(count > 0 ? count : 0);
      metering::slot_call(h, metering::kSlotClose, std::string(),
                          static_cast<int16_t>(n), nullptr);
    }
  }
}

}  // namespace console
