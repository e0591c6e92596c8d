// main.cc: the console launch stub. Built twice: QUORVA, and with
// QUORVA_DOS2 defined, QUORVA-DOS2, which replaces itself with the program
// instead of waiting for it.
#include <cstdio>

#include "platform/platform.h"
#include "stub/flow.h"
#include "stub/own_help.h"

namespace {
#if defined(QUORVA_DOS2)
constexpr stub::Build kBuild = stub::Build::kQuorvaDos2;
#else
constexpr stub::Build kBuild = stub::Build::kQuorva;
#endif
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && argv[1][0] == '-') {  // the path is looked up only then
    if (auto text = stub::own_answer(kBuild, plat::executable_path(), argc, argv)) {
      std::fputs(text->c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  return stub::run_stub(kBuild, stub::console_frontend(), argc, argv);
}
