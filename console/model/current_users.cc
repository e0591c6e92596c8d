// current_users.cc: the holder listing over an entry's SlotFile, and its
// wait queue.
#include "console/model/current_users.h"

#include "console/model/refresh.h"
#include "metering/slot_file.h"
#include "metering/wait_queue.h"

namespace console {

// Lists who holds an entry's slots and who waits for one, each by opening the SlotFile on the
// caller's handle, collecting the results and closing it again. Both listings gather what they
// find in a vector before the close, and both return an empty one, without a close call, when the
// open fails.
std::vector<std::string> current_users(const std::string& log_dir,
                                       const ProgramEntry& e,
                                       metering::SlotHandle& h) {
  std::vector<std::string> users;
  int n = holder_slots_to_examine(e);
  // Returns before the open, so the handle is not touched. A Limit of 0 with violations allowed
  // still gives 25 and goes on.
  if (n <= 0) return users;
  if (metering::slot_console_open(h, slot_path(log_dir, e.program_number)) != 0) {
    return users;
  }
  std::string id;
  for (bool found = metering::slot_first_holder(h, n, &id); found;
       found = metering::slot_next_holder(h, n, &id)) {
    users.push_back(id);
  }
  metering::slot_call(h, metering::kSlotClose, std::string(),
                      static_cast<int16_t>(n), nullptr);
  return users;
}

std::vector<metering::QueueRecord> waiting_users(const std::string& log_dir,
                                                 const ProgramEntry& e,
                                                 metering::SlotHandle& h) {
  const std::string slots = slot_path(log_dir, e.program_number);
  if (metering::slot_console_open(h, slots) != 0) return {};
  // The queue is read through h.file, so this has to come before the close.
  std::vector<metering::QueueRecord> waiting =
      metering::queue_waiters(h.file, slots);
  metering::slot_call(h, metering::kSlotClose, std::string(), 0, nullptr);
  return waiting;
}

std::string waiting_row(size_t position, const metering::QueueRecord& r) {
  std::string row = std::to_string(position) + ". " + r.user_id;
  if (!r.extra_info.empty()) row += " (" + r.extra_info + ")";
  return row;
}

}  // namespace console
