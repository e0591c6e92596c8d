// console_lock.cc: the console's lock on its directory (see console_lock.h).
#include "console/model/console_lock.h"

namespace console {

void take_console_lock(const std::string& cfg_path, int wait_ms,
                       ConsoleLock* lock) {
  release_console_lock(lock);
  plat::OpenMode mode{.access = plat::Access::kReadWrite};
  int rc = plat::open_file(cfg_path, mode, &lock->file);
  if (rc != 0) {
    lock->state = ConsoleLockState::kNoConfig;
    lock->dos_error = rc;
    return;
  }
  plat::LockResult r =
      wait_ms > 0
          ? plat::lock_range_wait(lock->file, kConsoleLockByte, 1, wait_ms)
          : plat::lock_range(lock->file, kConsoleLockByte, 1);
  lock->dos_error = 0;
  if (r == plat::LockResult::kLocked) {
    lock->state = ConsoleLockState::kHeld;
    return;
  }
  plat::close_file(lock->file);
  lock->state = r == plat::LockResult::kBusy ? ConsoleLockState::kBusy
                                             : ConsoleLockState::kNoConfig;
  if (r == plat::LockResult::kError) lock->dos_error = plat::kErrAccessDenied;
}

void release_console_lock(ConsoleLock* lock) {
  if (lock->held()) plat::unlock_range(lock->file, kConsoleLockByte, 1);
  if (lock->file.is_open()) plat::close_file(lock->file);
  lock->state = ConsoleLockState::kNoConfig;
}

}  // namespace console
