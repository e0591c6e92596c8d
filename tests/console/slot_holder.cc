// The slot-holding children shared by the console's suites: slot_holder
// holds the lock of each slot given and marks it in use, as the stubs do,
// until the stop file appears (args: slot file, ready file, stop file,
// slots...); slot_user takes a slot through the layer with a user id;
// queue_waiter stands in the wait queue.
#include <cstdint>
#include <cstdlib>

#include "metering/slot_file.h"
#include "metering/wait_queue.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

TEST_CHILD(slot_holder) {
  if (args.size() < 3) return 2;
  plat::File f;
  plat::OpenMode mode;
  mode.access = plat::Access::kReadWrite;
  if (plat::open_file(args[0], mode, &f) != 0) return 3;
  for (size_t i = 3; i < args.size(); ++i) {
    int slot = std::atoi(args[i].c_str());
    if (plat::lock_range(f, slot, 1) != plat::LockResult::kLocked) return 4;
    uint8_t in_use = 1;
    plat::write_at(f, 1024 + slot, &in_use, 1);
  }
  testsupport::write_text(args[1], "ready");
  testsupport::wait_until([&] { return plat::path_exists(args[2]); }, 300000);
  return 0;
}

// A user as the stub takes its slot: the layer's acquire over the first n
// slots with the user's id, held until the stop file appears. Args: slot
// file, ready file, stop file, user id, n. The ready file holds the slot.
TEST_CHILD(slot_user) {
  if (args.size() < 5) return 2;
  metering::SlotHandle h;
  int16_t n = static_cast<int16_t>(std::atoi(args[4].c_str()));
  if (metering::slot_call(h, metering::kSlotOpen, args[0],
                          metering::kSlotQuietOpen, nullptr) != 0) {
    return 3;
  }
  metering::SlotUserId id = metering::make_slot_user_id(args[3]);
  if (metering::slot_call(h, metering::kSlotAcquire, std::string(), n,
                          id.data()) != 0) {
    return 4;
  }
  testsupport::write_text(args[1], std::to_string(h.slot_index));
  testsupport::wait_until([&] { return plat::path_exists(args[2]); }, 300000);
  return metering::slot_call(h, metering::kSlotClose, std::string(), n,
                             nullptr) == 0 ? 0 : 5;
}

// A user in the wait queue as a waiting stub joins it, staying until the
// stop file appears. Args: slot file, ready file, stop file, user id, extra
// info, since (seconds since 1970).
TEST_CHILD(queue_waiter) {
  if (args.size() < 6) return 2;
  metering::SlotHandle h;
  if (metering::slot_call(h, metering::kSlotOpen, args[0],
                          metering::kSlotQuietOpen, nullptr) != 0) {
    return 3;
  }
  metering::QueueRecord who;
  who.user_id = args[3];
  who.extra_info = args[4];
  who.since = std::atoll(args[5].c_str());
  metering::QueuePlace me;
  if (!metering::queue_join(h.file, args[0], who, &me)) return 4;
  testsupport::write_text(args[1], std::to_string(me.ticket));
  testsupport::wait_until([&] { return plat::path_exists(args[2]); }, 300000);
  metering::queue_leave(h.file, &me);
  return 0;
}
