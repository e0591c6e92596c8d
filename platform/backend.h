// platform/backend.h: what each system backend supplies to the rules that
// are the same everywhere (platform/common.cc: the handle's lock table, the
// waiting lock, the checks before a transfer). Only the platform layer
// includes it.
#ifndef QUORVA_PLATFORM_BACKEND_H_
#define QUORVA_PLATFORM_BACKEND_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace plat {

// The ranges a handle has locked, for the portable lock rules and for
// close_file().
struct LockTable {
  // True when [offset, offset + length) overlaps a range the handle holds.
  static bool holds_overlap(const File& f, uint64_t offset, uint64_t length);
  // Records a range; `by_system` is false for one the fault seam granted
  // without asking the system, which is then never given back to it.
  static void add(File& f, uint64_t offset, uint64_t length, bool by_system);
  // Removes the range with exactly these bounds; false when not held.
  // *by_system tells whether the system holds it.
  static bool remove(File& f, uint64_t offset, uint64_t length,
                     bool* by_system);
  // Gives every range the system holds back to it and forgets them all,
  // for a system that drops a closed handle's locks only later.
  static void release_all(File& f);
  // Forgets every range, for a system that drops them with the handle.
  static void forget_all(File& f);
};

namespace backend {

// Opens or creates the file for open_file(), which has closed *out, made a
// shared open a no_follow one and asked the fault seam.
int open(const std::string& path, const OpenMode& mode, File* out);

// One transfer on an open handle, at `*offset` when given, else at the
// current position. A read returns what the system gives at once (a short
// read at the end of a file is no error); a write goes on until all is
// written or the system fails (then what was written, or -1 for nothing).
long transfer(File& f, bool write, const uint64_t* offset, void* buffer,
              size_t count);

// An exclusive lock of [offset, offset + length) on an open handle, never
// waiting; the range is not empty and ends within INT64_MAX. kBusy when
// another holder has a byte of it.
LockResult lock_bytes(File& f, uint64_t offset, uint64_t length);
// Gives such a lock back: 0 or a DOS error code.
int unlock_bytes(File& f, uint64_t offset, uint64_t length);
// lock_holder() for an open handle and a range as lock_bytes() takes.
LockHolder lock_holder(File& f, uint64_t offset, uint64_t length);

// The background waits of a LockWatch, on ranges already checked: none
// empty, none held by the handle, at most LockWatch::kMaxRanges. nullptr
// where the system cannot wait so.
LockWatchState* watch_start(File& f, const std::vector<LockWatch::Range>& ranges);
bool watch_fired(const LockWatchState* s);
bool watch_failed(const LockWatchState* s);
// Ends the waits, returns when they have ended, and frees the state.
void watch_stop(LockWatchState* s);

}  // namespace backend
}  // namespace plat

#endif  // QUORVA_PLATFORM_BACKEND_H_
