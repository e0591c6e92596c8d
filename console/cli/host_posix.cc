// host_posix.cc: the tool on Linux: lines end in LF (the default), and the
// kit is the one installed beside the programs (<prefix>/share/quorva for
// <prefix>/bin). doctor reads the mount table of /proc.
#include "console/cli/host.h"

#include <limits.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace cli {

void init_host(Host* host) {
  std::string dir = plat::executable_path();
  for (int up = 0; up < 2; ++up) {  // the program's folder, then its parent
    size_t slash = dir.find_last_of('/');
    dir.resize(slash == std::string::npos ? 0 : slash);
  }
  dir.append("/share/quorva");
  host->installed_kit_dir = dir;
  host->read_mount_table = [](std::string* text) {
    for (const char* path : {"/proc/self/mountinfo", "/proc/mounts"}) {
      std::ifstream in(path);
      if (!in) continue;
      std::ostringstream all;
      all << in.rdbuf();
      *text = all.str();
      return true;
    }
    return false;
  };
  host->real_path = [](const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
  };
}

}  // namespace cli
