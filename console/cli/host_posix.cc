// host_posix.cc: the tool on Linux: lines end in LF, and the kit is the one
// installed beside the programs (<prefix>/share/quorva for <prefix>/bin).
#include "console/cli/host.h"

#include <filesystem>

#include "platform/platform.h"

namespace cli {

void init_host(Host* host) {
  host->newline = "\n";
  std::filesystem::path exe = plat::executable_path();
  host->installed_kit_dir =
      (exe.parent_path().parent_path() / "share" / "quorva").string();
}

}  // namespace cli
