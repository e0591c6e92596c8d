// frontend.h: where the stub's words go and where the user's answer comes
// from: the console (console_frontend.cc), windows for a Windows GUI
// program (win32/), or a test's own.
#ifndef QUORVA_STUB_FRONTEND_H_
#define QUORVA_STUB_FRONTEND_H_

#include <string>

namespace stub {

// What the stub says, so that a front end can show each kind its own way.
enum class Say {
  kInfo,     // banner, identification and debug lines
  kFailure,  // why the stub ends without running the program
  kWaiting,  // the waiting lines, once, when the wait becomes visible
  kNotice,   // the wait was given up
  kPlace,    // the waiting user's place in the queue, each time it changes
};

// The stub never waits on its front end: it polls it between the passes
// of its waiting loop.
class Frontend {
 public:
  virtual ~Frontend() = default;
  // One text of the given kind, exactly as the stub forms it (with its own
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

}  // namespace stub

#endif  // QUORVA_STUB_FRONTEND_H_
