// refresh.cc: list rows and the per-entry refresh.
#include "console/refresh.h"

#include <cstdio>

#include "metering/names.h"
#include "metering/slot_file.h"
#include "platform/platform.h"

namespace console {

// Builds list rows and refreshes an entry straight from the shared files. refresh_entry() reads
// the statistics file's leading bytes into a zeroed buffer, decodes five words from it, and then
// asks the slot file for the verified user count through the handle that console_slot_handle()
// shares with other callers. Failures leave zeros in the entry, and format_row() prints whatever
// was stored last.
std::string entry_label(const ProgramEntry& e) {
  if (e.label_from_description == 1) {
    size_t n = field_length(e.description, sizeof e.description);
    // Builds the string from a pointer and a length, so the field needs no terminator; a
    // 20-character description gives its first 13.
    return std::string(e.description, n < 13 ? n : 13);
  }
  size_t n = field_length(e.program_name, sizeof e.program_name);
  return std::string(e.program_name, n < 12 ? n : 12);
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
  if (e.allow_violations == 1) n += kViolationAllowance;
  // Tests the limit itself as well as the sum, so a limit of 0 examines nothing even when
  // violations are allowed.
  if (e.limit <= 0 || n <= 0) return 0;
  return n > kSlotCapacity ? kSlotCapacity : n;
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
  uint8_t buf[kStatsReadSize] = {};
  plat::File f;
  plat::OpenMode mode;
  mode.access = plat::Access::kRead;
  // Deny-none sharing lets other programs keep the file open while it is read here.
  mode.share = plat::Share::kDenyNone;
  if (plat::open_file(stats_path(log_dir, e->program_number), mode, &f) == 0) {
    long n = plat::read_file(f, buf, sizeof buf);
    if (n < 0) {
      // A failed read clears the buffer; a short one needs no such step, since the bytes it did
      // not reach are still zero.
      for (uint8_t& b : buf) b = 0;
    }
    plat::close_file(f);
  }
  auto word = [&buf](int i) {
    // Word i lies in bytes 2i and 2i+1, low byte first: word(4) uses bytes 8 and 9, and 34 12
    // gives 0x1234, or 4660.
    return static_cast<int16_t>(static_cast<uint16_t>(buf[2 * i]) |
                                static_cast<uint16_t>(buf[2 * i + 1]) << 8);
  };
  e->peak_usage = word(0);
  e->waits = word(1);
  e->cancels = word(2);
  e->total_access = word(3);
  e->over_count = word(4);

  int n = slots_to_examine(*e);
  // Cleared first, so the entry shows no users when nothing is examined or the open fails.
  e->current_users = 0;
  if (n > 0) {
    metering::SlotHandle& h = console_slot_handle();
    if (metering::slot_console_open(h, slot_path(log_dir, e->program_number)) == 0) {
      int count = metering::slot_verified_count(h, n);
      // A negative count is shown as 0.
      e->current_users = static_cast<int16_t>(count > 0 ? count : 0);
      metering::slot_call(h, metering::kSlotClose, std::string(),
                          static_cast<int16_t>(n), nullptr);
    }
  }
}

}  // namespace console
