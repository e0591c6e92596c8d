// host.h: what the tool's main() takes from the system it runs on; one
// backend per system (host_posix.cc, host_win32.cc), chosen by CMake.
#ifndef QUORVA_CONSOLE_CLI_HOST_H_
#define QUORVA_CONSOLE_CLI_HOST_H_

#include "console/cli/admin.h"

namespace cli {

// Sets up standard output for the tool's bytes (Windows: binary, so that
// the export's CR LF are not doubled) and fills the host's line end, kit
// directory and icon helper.
void init_host(Host* host);

// Fills the host's HTTP server where the build has one (http_httplib.cc),
// else leaves it null (http_none.cc).
void init_http(Host* host);

}  // namespace cli

#endif  // QUORVA_CONSOLE_CLI_HOST_H_
