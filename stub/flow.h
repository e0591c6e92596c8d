// flow.h: the launch stub's main flow, from its start to its exit, in the
// steps a start goes through: find the records, read the identity, take a
// slot or wait, count and log, run the program, give back. One flow for
// every stub; what differs is its build (QUORVA or QUORVA-DOS2) and its
// front end (the console, or windows for a Windows GUI program).
#ifndef QUORVA_STUB_FLOW_H_
#define QUORVA_STUB_FLOW_H_

#include <string>

namespace stub {

// QUORVA runs the program as a child with the stub swapped out and gives
// the slot back afterwards; QUORVA-DOS2 replaces itself with the program,
// which then holds the slot until it ends.
enum class Build { kQuorva, kQuorvaDos2 };

// What the flow says, so that a front end can show each kind its own way.
enum class Say {
  kInfo,     // banner, identification and debug lines
  kFailure,  // why the stub ends without running the program
  kWaiting,  // the waiting lines, once, when the wait becomes visible
  kNotice,   // the wait was given up
  kPlace,    // the waiting user's place in the queue, each time it changes
};

// Where the stub's words go and where the user's answer comes from. The
// flow never waits on the front end: it polls it between the passes of its
// waiting loop.
class Frontend {
 public:
  virtual ~Frontend() = default;
  // One text of the given kind, exactly as the flow forms it (with its own
  // line ends).
  virtual void say(Say kind, const std::string& text) = 0;
  // Everything said so far reaches the user before what follows (the
  // slot layer's lines, the real program's output).
  virtual void flush() = 0;
  // Around the waiting loop: the console takes the keyboard, a window opens.
  virtual void begin_wait() = 0;
  virtual void end_wait() = 0;
  // True once the user has given up the wait (Esc, Cancel); every other
  // key is taken and dropped.
  virtual bool cancel_requested() = 0;
  // Between two passes of the waiting loop.
  virtual void pause() = 0;
};

// The front end of a console stub: standard output and the keyboard.
Frontend& console_frontend();

// Runs one start of the metered program and returns the stub's exit status
// (status.h). With QUORVA-DOS2, and with QUORVA when the swapping execution
// cannot run the program, a successful start does not return.
int run_stub(Build build, Frontend& ui, int argc, char** argv);

}  // namespace stub

#endif  // QUORVA_STUB_FLOW_H_
