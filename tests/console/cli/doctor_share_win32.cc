// doctor_share_win32.cc: on Windows the share's access lists decide, and a
// test's own files are its own to use: nothing to open.
#include "tests/console/cli/doctor_share.h"

namespace doctortest {

void open_to_users(const DoctorShare&) {}

}  // namespace doctortest
