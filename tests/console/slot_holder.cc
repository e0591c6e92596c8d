// The slot holder child shared by the console's suites: holds the lock of
// each slot given and marks it in use, as the stubs do, until the stop file
// appears. Args: slot file, ready file, stop file, slots...
#include <cstdint>
#include <cstdlib>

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
