// host_posix.cc: the tool on Linux: lines end in LF (the default), and the
// kit is the one installed beside the programs (<prefix>/lib/quorva for
// <prefix>/bin).
#include "console/cli/host.h"

#include "platform/platform.h"

namespace cli {

void init_host(Host* host) {
  std::string dir = plat::executable_path();
  for (int up = 0; up < 2; ++up) {  // the program's folder, then its parent
    size_t slash = dir.find_last_of('/');
    dir.resize(slash == std::string::npos ? 0 : slash);
  }
  dir.append("/lib/quorva");
  host->installed_kit_dir = dir;
}

}  // namespace cli
