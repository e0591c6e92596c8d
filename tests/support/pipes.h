// pipes.h: named pipes in the file system, which a hostile user can put in
// place of a file another program is about to open (POSIX FIFOs; Windows
// has none in a directory, so the tests that need one skip there).
#ifndef QUORVA_TESTS_SUPPORT_PIPES_H_
#define QUORVA_TESTS_SUPPORT_PIPES_H_

#include <string>

namespace testsupport {

// Creates a FIFO at the host path. False where the system has none, or
// when it cannot be made.
bool make_fifo(const std::string& host_path);

}  // namespace testsupport

#endif  // QUORVA_TESTS_SUPPORT_PIPES_H_
