// fault.h: a seam through which tests make a chosen file call fail.
//
// The platform layer's open, read, write, rename, remove and lock, the
// console's file copy, and the stub's transfers to its swap medium each
// count their calls in one table and ask it first whether this call is to
// fail. A test arms an entry ("the 3rd rename from now fails with
// kErrAccessDenied"), runs the code under test, and checks what that code
// left behind; so restore paths are tested with real failures at every
// step, not only with missing permissions. Nothing is armed in the
// programs: the check is one load of a flag.
//
// The table belongs to the process and is not locked: arm it from the
// thread that then runs the code under test.
#ifndef QUORVA_PLATFORM_FAULT_H_
#define QUORVA_PLATFORM_FAULT_H_

namespace plat::fault {

enum class Call { kOpen, kWrite, kRename, kRemove, kCopy, kRead, kLock };
inline constexpr int kCallKinds = 7;

// A write armed with this stores half of what it is given (at least one byte
// fewer) and reports the shorter count, as a full disk does.
inline constexpr int kShortWrite = -2;

// lock_range() armed with kLockGranted reports kLocked without asking the
// system (a lock layer that grants everything); armed with any other value it
// reports kBusy.
inline constexpr int kLockGranted = -3;

// Arms `call`: the nth call from now (1 = the next one) fails with `error`
// (a DOS error code; for kCopy the file copy's own result number; for
// kWrite, kShortWrite or any other value for a failed write; for kRead any
// value, the read reports -1; for kLock as above). Earlier and later calls
// go through. Arming again replaces the entry.
void fail_nth(Call call, int nth, int error);

// Arms `call` for every call from now on, until reset().
void fail_always(Call call, int error);

// Disarms every entry and sets every count to zero.
void reset();

// Calls of each kind since the last reset(), failed ones included.
int calls(Call call);

// For the instrumented functions: counts this call and returns 0 to go on,
// or the armed error when this call is the one to fail.
int check(Call call);

}  // namespace plat::fault

#endif  // QUORVA_PLATFORM_FAULT_H_
