// flow.h: the launch stub's main flow, from its start to its exit, in the
// steps a start goes through: find the records, read the identity, take a
// slot or wait, count and log, run the program, give back. One flow for
// every stub; what differs is its build (QUORVA or QUORVA-DOS2) and its
// front end (the console, or windows for a Windows GUI program).
#ifndef QUORVA_STUB_FLOW_H_
#define QUORVA_STUB_FLOW_H_

#include <string>

#include "metering/slot_file.h"
#include "stub/frontend.h"
#include "stub/wait.h"

namespace stub {

// QUORVA runs the program as a child with the stub swapped out and gives
// the slot back afterwards; QUORVA-DOS2 replaces itself with the program,
// which then holds the slot until it ends.
enum class Build { kQuorva, kQuorvaDos2 };

// The front end of a console stub: standard output and the keyboard.
Frontend& console_frontend();

// What one start runs with. The programs take the process's own (the
// run_stub() below); a test gives a front end, a clock or an own path of
// its own.
struct StubContext {
  Frontend& ui;
  std::string own_path;          // the stub copy as it was started
  metering::SlotHandle& slots;   // closed; its variant is set by the build
  Clock& clock;
  Watch& watch;
};

// Runs one start of the metered program and returns the stub's exit status
// (status.h). With QUORVA-DOS2, and with QUORVA when the swapping execution
// cannot run the program, a successful start does not return.
int run_stub(Build build, const StubContext& context, int argc, char** argv);

// The same with the process's own path, slot handle, clock and lock watch.
int run_stub(Build build, Frontend& ui, int argc, char** argv);

}  // namespace stub

#endif  // QUORVA_STUB_FLOW_H_
