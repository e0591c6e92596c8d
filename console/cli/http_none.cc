// http_none.cc: a build of the tool without an HTTP server (no HTTP library
// for this system): `serve` says so.
#include "console/cli/host.h"

namespace cli {

void init_http(Host*) {}

}  // namespace cli
