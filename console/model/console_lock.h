// console_lock.h: the lock that says a console is running on a console
// directory, so that the administration tool does not change a table the
// console would overwrite at its exit, and the queue in which the tool's
// own changing commands wait for each other.
//
// The lock is one byte far beyond the data of QUORVA.CFG in the console
// directory (plat::kMutexByte, so that it never blocks a reader of the
// file's 120 bytes where locks are mandatory). QUORVA.CFG, not QUORVA.LMT:
// the table is saved by writing a new file and putting it in QUORVA.LMT's
// place, so a lock on the old file would not be seen on the new one, and
// between runs QUORVA.LMT is read-only, where a POSIX handle cannot take an
// exclusive lock. QUORVA.CFG exists whenever a console runs past its setup,
// is written only by that setup, and is what the tool reads first.
//
// VEXDESK takes the lock after reading QUORVA.CFG and holds it until it has
// saved its table at exit; the tool's changing commands take it before they
// load the table and keep it until they have saved it, and refuse when a
// console holds it. So neither can load the table while the other is
// changing it. The lock goes with its handle: a console that crashes
// releases it.
//
// The tool's commands first take the byte after it, the tool's byte,
// waiting up to kToolLockWaitMs for a command before them, and only then
// the console's byte, once: as no other command of the tool can hold that
// one then, whoever does is a console.
//
// Only an exclusive lock holds either byte: it needs a descriptor open for
// writing, which only those who may change the console directory have. A
// user who can only read QUORVA.CFG can set shared locks on it; where the
// system tells their kind (POSIX), they are passed over, and the holder
// goes on as if it had the byte.
#ifndef QUORVA_CONSOLE_MODEL_CONSOLE_LOCK_H_
#define QUORVA_CONSOLE_MODEL_CONSOLE_LOCK_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace console {

inline constexpr uint64_t kConsoleLockByte = plat::kMutexByte;
inline constexpr uint64_t kToolLockByte = plat::kMutexByte + 1;

// How long a changing command of the tool waits for the one before it.
inline constexpr int kToolLockWaitMs = 10000;

enum class ConsoleLockState {
  kHeld,      // this holder has it
  kBusy,      // a console (or, for a console, a change of the tool) holds it
  kToolBusy,  // another command of the tool held it for all of the wait
  kNoConfig,  // QUORVA.CFG cannot be opened for it (dos_error says why)
};

struct ConsoleLock {
  plat::File file;
  ConsoleLockState state = ConsoleLockState::kNoConfig;
  int dos_error = 0;
  // The bytes this handle really locked (a byte that only shared locks
  // kept it from is counted held without a lock).
  bool console_byte = false;
  bool tool_byte = false;
  bool held() const { return state == ConsoleLockState::kHeld; }
};

// Opens `cfg_path` (read-write, deny-none) and takes the console's byte,
// trying for up to `wait_ms` milliseconds (0: once): VEXDESK's lock. A lock
// that is busy leaves the file closed.
void take_console_lock(const std::string& cfg_path, int wait_ms,
                       ConsoleLock* lock);

// The lock of a changing command of the tool: the tool's byte, waiting up
// to `wait_ms` (kToolLockWaitMs) for the commands before it (kToolBusy
// after that), then the console's byte once (kBusy: a console runs).
void take_tool_lock(const std::string& cfg_path, int wait_ms, ConsoleLock* lock);

// Releases the lock and closes the file (nothing when it is not held).
void release_console_lock(ConsoleLock* lock);

// The tool's refusal while a console holds the lock.
inline constexpr const char* kConsoleRunning =
    "VEXDESK is running on this console directory: close it before changing "
    "metering";

}  // namespace console

#endif  // QUORVA_CONSOLE_MODEL_CONSOLE_LOCK_H_
