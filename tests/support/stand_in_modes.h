// stand_in_modes.h: programs of several owners, groups and modes, each with
// the mode its stub copy must get, for the POSIX tests of the platform's
// copy and of the console's install.
#ifndef QUORVA_TESTS_SUPPORT_STAND_IN_MODES_H_
#define QUORVA_TESTS_SUPPORT_STAND_IN_MODES_H_

#include <sys/types.h>

namespace testsupport {

struct StandInCase {
  mode_t program;
  uid_t uid;
  gid_t gid;  // 100: Debian's "users"
  mode_t stub;  // the same users, never the set-id bits
};

inline constexpr StandInCase kStandInCases[] = {
    {0755, 0, 0, 0755},     {0750, 0, 100, 0750},  {0775, 65534, 100, 0775},
    {0710, 65534, 100, 0710}, {0700, 0, 0, 0700},  {0555, 0, 0, 0555},
    {04755, 0, 0, 0755},    {02771, 0, 100, 0771},
};

}  // namespace testsupport

#endif  // QUORVA_TESTS_SUPPORT_STAND_IN_MODES_H_
