// window_frontend.h: the front end of QUORVA.WIN, the launch stub of
// Windows GUI programs (see window_frontend.cc).
#ifndef QUORVA_STUB_WIN32_WINDOW_FRONTEND_H_
#define QUORVA_STUB_WIN32_WINDOW_FRONTEND_H_

#include "stub/flow.h"

namespace stub {

// Failures and notices in message boxes captioned "QUORVA", the wait in a
// small window whose Cancel does what Esc does on the console, and the
// lines a console stub prints for the record (banner, identification,
// debug) to the debugger's output only.
Frontend& window_frontend();

}  // namespace stub

#endif  // QUORVA_STUB_WIN32_WINDOW_FRONTEND_H_
