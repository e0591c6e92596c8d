// own_help.h: what the stub answers to --help and --version, and only when
// it runs under its own name. A stub copy runs under a metered program's
// name and hands every argument to that program, so `wp --help` must reach
// the real wp, not the stub.
#ifndef QUORVA_STUB_OWN_HELP_H_
#define QUORVA_STUB_OWN_HELP_H_

#include <optional>
#include <string>

#include "stub/flow.h"

namespace stub {

// True when the file at `own_path` is named as the build itself
// (quorva, quorva-dos2; QUORVA.EXE, QUORVA-DOS2.EXE), in any case.
bool runs_as_itself(Build build, const std::string& own_path);

// The text for standard output when the stub runs as itself and its only
// argument is --help or --version; nothing otherwise, and then the stub
// meters as always.
std::optional<std::string> own_answer(Build build, const std::string& own_path,
                                      int argc, char** argv);

}  // namespace stub

#endif  // QUORVA_STUB_OWN_HELP_H_
