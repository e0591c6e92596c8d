// win_main.cc: QUORVA.WIN, the launch stub of Windows GUI programs: the
// QUORVA flow with windows for a front end.
#include <windows.h>

#include <cstdlib>

#include "stub/flow.h"
#include "stub/win32/window_frontend.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The C runtime's split of the command line, as a console stub gets it.
  return stub::run_stub(stub::Build::kQuorva, stub::window_frontend(), __argc,
                        __argv);
}
