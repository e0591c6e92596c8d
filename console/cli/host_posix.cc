// host_posix.cc: the tool on Linux: lines end in LF, and the kit is the one
// installed beside the programs (<prefix>/share/quorva for <prefix>/bin).
#include "console/cli/host.h"

#include "platform/platform.h"

namespace cli {

void init_host(Host* host) {
  host->newline = "\n";
  std::string exe = plat::executable_path();
  std::string bin = exe.substr(0, exe.find_last_of('/'));
  std::string prefix = bin.substr(0, bin.find_last_of('/'));
  host->installed_kit_dir = prefix + "/share/quorva";
}

}  // namespace cli
