// guard.h: putting a metered program's real program under the guard, so
// that it runs only through its stub (Linux; platform.h's guard), and
// taking it out again.
#ifndef QUORVA_CONSOLE_ADMIN_GUARD_H_
#define QUORVA_CONSOLE_ADMIN_GUARD_H_

#include <cstdint>

#include "console/model/console_state.h"

namespace console {

inline constexpr const char* kNoGuard =
    "The guard is not set up on this machine: quorva-guard must be "
    "set-group-ID to a group of its own (docs/deployment.md)";
inline constexpr const char* kGuardSuite =
    "A suite has no program of its own: the guard works on programs";

// With `on`, the entry's real program `<base>.@@@` becomes readable by the
// guard's group alone (and its owner): users start it only through its
// stub. Without, it gets the rights of its stub copy back (the program's
// own). The outcome carries what refused or failed.
Outcome guard_program(ConsoleState& s, uint16_t index, bool on);

}  // namespace console

#endif  // QUORVA_CONSOLE_ADMIN_GUARD_H_
