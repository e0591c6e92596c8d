// console_lock.cc: the console's lock on its directory (see console_lock.h).
#include "console/model/console_lock.h"

namespace console {
namespace {

constexpr int kRetryMs = 5;
// Tries again at once when the holder let go between the lock and the
// look; a few only, so that a lock refused for no holder it can see ends
// at the deadline as any busy one.
constexpr int kQuickRetries = 3;

enum class Taken { kLocked, kPassed, kBusy, kError };

// Takes one byte, trying for up to `wait_ms` (on the monotonic clock, so
// slow lock calls on a network share do not stretch the wait). A byte that
// only shared locks keep from this handle is passed: they come from users
// who may only read.
Taken take_byte(plat::File& f, uint64_t byte, int wait_ms) {
  const int64_t deadline = plat::monotonic_ms() + (wait_ms > 0 ? wait_ms : 0);
  for (int quick = kQuickRetries;;) {
    plat::LockResult r = plat::lock_range(f, byte, 1);
    if (r == plat::LockResult::kLocked) return Taken::kLocked;
    if (r == plat::LockResult::kError) return Taken::kError;
    plat::LockHolder h = plat::lock_holder(f, byte, 1);
    if (h == plat::LockHolder::kShared) return Taken::kPassed;
    if (h == plat::LockHolder::kNone && quick-- > 0) continue;
    if (plat::monotonic_ms() >= deadline) return Taken::kBusy;
    plat::sleep_ms(kRetryMs);
  }
}

bool open_config(const std::string& cfg_path, ConsoleLock* lock) {
  release_console_lock(lock);
  plat::OpenMode mode{.access = plat::Access::kReadWrite};
  int rc = plat::open_file(cfg_path, mode, &lock->file);
  lock->dos_error = rc;
  if (rc != 0) lock->state = ConsoleLockState::kNoConfig;
  return rc == 0;
}

// Records the outcome of one byte; false (and the file closed, every byte
// let go) unless it is held.
bool settle(Taken t, bool* byte, ConsoleLockState busy, ConsoleLock* lock) {
  *byte = t == Taken::kLocked;
  if (t == Taken::kLocked || t == Taken::kPassed) return true;
  release_console_lock(lock);
  lock->state = t == Taken::kBusy ? busy : ConsoleLockState::kNoConfig;
  lock->dos_error = t == Taken::kError ? plat::kErrAccessDenied : 0;
  return false;
}

}  // namespace

void take_console_lock(const std::string& cfg_path, int wait_ms,
                       ConsoleLock* lock) {
  if (!open_config(cfg_path, lock)) return;
  Taken t = take_byte(lock->file, kConsoleLockByte, wait_ms);
  if (settle(t, &lock->console_byte, ConsoleLockState::kBusy, lock)) {
    lock->state = ConsoleLockState::kHeld;
  }
}

void take_tool_lock(const std::string& cfg_path, int wait_ms, ConsoleLock* lock) {
  if (!open_config(cfg_path, lock)) return;
  Taken t = take_byte(lock->file, kToolLockByte, wait_ms);
  if (!settle(t, &lock->tool_byte, ConsoleLockState::kToolBusy, lock)) return;
  t = take_byte(lock->file, kConsoleLockByte, 0);
  if (settle(t, &lock->console_byte, ConsoleLockState::kBusy, lock)) {
    lock->state = ConsoleLockState::kHeld;
  }
}

void release_console_lock(ConsoleLock* lock) {
  if (lock->console_byte) plat::unlock_range(lock->file, kConsoleLockByte, 1);
  if (lock->tool_byte) plat::unlock_range(lock->file, kToolLockByte, 1);
  lock->console_byte = lock->tool_byte = false;
  if (lock->file.is_open()) plat::close_file(lock->file);
  lock->state = ConsoleLockState::kNoConfig;
}

}  // namespace console
