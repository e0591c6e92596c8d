// pipes_posix.cc: FIFOs for the tests (see pipes.h).
#include <sys/stat.h>

#include "tests/support/pipes.h"

namespace testsupport {

bool make_fifo(const std::string& host_path) {
  return mkfifo(host_path.c_str(), 0666) == 0;
}

}  // namespace testsupport
