// queue_children.cc: a waiter in a program's wait queue as a process of its
// own, for the queue's tests and the stub's wait tests.
#include <string>
#include <vector>

#include "metering/slot_file.h"
#include "metering/wait_queue.h"
#include "tests/metering/metering_test_util.h"
#include "tests/support/test_support.h"

// args: slot-file user-id ready stop. Joins the queue, writes "ticket place"
// to `ready`, holds its place until `stop` appears, and leaves cleanly;
// killed, it leaves its record behind and its place to end with it.
TEST_CHILD(queue_waiter) {
  metering::SlotHandle h;
  if (metering::slot_call(h, metering::kSlotOpen, args[0],
                          metering::kSlotQuietOpen, nullptr) != 0) {
    return 10;
  }
  metering::QueuePlace me;
  metering::QueueRecord who;
  who.since = 1000;
  who.user_id = args[1];
  who.extra_info = "room " + args[1];
  if (!metering::queue_join(h.file, args[0], who, &me)) return 11;
  mtest::signal_file(args[2],
                     std::to_string(me.ticket) + " " + std::to_string(me.place));
  if (!testsupport::wait_until([&] { return plat::path_exists(args[3]); },
                               120000)) {
    return 12;
  }
  metering::queue_leave(h.file, &me);
  return 0;
}
