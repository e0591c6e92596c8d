// main.cc: the console launch stub. Built twice: QUORVA, and with
// QUORVA_DOS2 defined, QUORVA-DOS2, which replaces itself with the program
// instead of waiting for it.
#include "stub/flow.h"

namespace {
#if defined(QUORVA_DOS2)
constexpr stub::Build kBuild = stub::Build::kQuorvaDos2;
#else
constexpr stub::Build kBuild = stub::Build::kQuorva;
#endif
}  // namespace

int main(int argc, char** argv) {
  return stub::run_stub(kBuild, stub::console_frontend(), argc, argv);
}
