// host_win32.cc: the tool on Windows: lines end in CR LF, the kit is the
// console directory it is installed in, and stub copies get their
// program's icon group as VEXDESK gives it.
#include "console/cli/host.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "console/admin/executables/pe.h"
#include "console/model/config.h"
#include "platform/platform.h"

namespace cli {

void init_host(Host* host) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  host->newline = "\r\n";
  host->installed_kit_dir = console::console_directory(plat::executable_path());
  host->give_icon = console::give_program_icon;
}

}  // namespace cli
