// pipes_win32.cc: Windows has no named pipes in a directory (see pipes.h).
#include "tests/support/pipes.h"

namespace testsupport {

bool make_fifo(const std::string&) { return false; }

}  // namespace testsupport
