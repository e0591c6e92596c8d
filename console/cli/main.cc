// main.cc: quorva-admin, VEXDESK's operations from a shell.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console/cli/admin.h"
#include "console/cli/host.h"

int main(int argc, char** argv) {
  cli::Host host;
  cli::init_host(&host);
  cli::init_http(&host);
  host.out = [](std::string_view t) { std::fwrite(t.data(), 1, t.size(), stdout); };
  host.err = [](std::string_view t) {
    std::fflush(stdout);
    std::fwrite(t.data(), 1, t.size(), stderr);
  };
  std::vector<std::string> args(argv + 1, argv + argc);
  int rc = cli::run_admin(args, host);
  if (std::fflush(stdout) != 0 && rc == cli::kExitOk) rc = cli::kExitFailed;
  return rc;
}
