// console_lock.h: the lock that says a console is running on a console
// directory, so that the administration tool does not change a table the
// console would overwrite at its exit.
//
// The lock is one byte far beyond the data of QUORVA.CFG in the console
// directory (plat::kMutexByte, so that it never blocks a reader of the
// file's 120 bytes where locks are mandatory). QUORVA.CFG, not QUORVA.LMT:
// the table is saved by writing QUORVA.LM$ and putting it in QUORVA.LMT's
// place, so a lock on the old file would not be seen on the new one, and
// between runs QUORVA.LMT is read-only, where a POSIX handle cannot take an
// exclusive lock. QUORVA.CFG exists whenever a console runs past its setup,
// is written only by that setup, and is what the tool reads first.
//
// VEXDESK takes the lock after reading QUORVA.CFG and holds it until it has
// saved its table at exit; the tool's changing commands take it before they
// load the table and keep it until they have saved it, and refuse when it
// is busy. So neither can load the table while the other is changing it.
// The lock goes with its handle: a console that crashes releases it.
#ifndef QUORVA_CONSOLE_CONSOLE_LOCK_H_
#define QUORVA_CONSOLE_CONSOLE_LOCK_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace console {

inline constexpr uint64_t kConsoleLockByte = plat::kMutexByte;

enum class ConsoleLockState {
  kHeld,      // this holder has it
  kBusy,      // a console (or another change of the tool) holds it
  kNoConfig,  // QUORVA.CFG cannot be opened for it (dos_error says why)
};

struct ConsoleLock {
  plat::File file;
  ConsoleLockState state = ConsoleLockState::kNoConfig;
  int dos_error = 0;
  bool held() const { return state == ConsoleLockState::kHeld; }
};

// Opens `cfg_path` (read-write, deny-none) and takes the lock, trying for up
// to `wait_ms` milliseconds (0: once). A lock that is busy leaves the file
// closed.
void take_console_lock(const std::string& cfg_path, int wait_ms,
                       ConsoleLock* lock);

// Releases the lock and closes the file (nothing when it is not held).
void release_console_lock(ConsoleLock* lock);

// The tool's refusal while a console holds the lock.
inline constexpr const char* kConsoleRunning =
    "VEXDESK is running on this console directory: close it before changing "
    "metering";

}  // namespace console

#endif  // QUORVA_CONSOLE_CONSOLE_LOCK_H_
