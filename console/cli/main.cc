// main.cc: quorva-admin, VEXDESK's operations from a shell.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/cli/admin.h"
#include "console/cli/args.h"
#include "console/cli/host.h"

namespace {

// The first failure to write standard output (errno), 0 while none.
int g_out_error = 0;

void note_out_error() {
  if (g_out_error == 0) g_out_error = errno ? errno : EIO;
}

}  // namespace

int main(int argc, char** argv) {
  cli::Host host;
  cli::init_host(&host);
  cli::init_http(&host);
  host.out = [](std::string_view t) {
    // Nothing more is written once output failed (a full disk, a closed
    // pipe): the rest would be lost the same way.
    if (g_out_error) return;
    if (std::fwrite(t.data(), 1, t.size(), stdout) != t.size()) note_out_error();
  };
  host.err = [](std::string_view t) {
    if (!g_out_error && std::fflush(stdout) != 0) note_out_error();
    std::fwrite(t.data(), 1, t.size(), stderr);
  };
  std::vector<std::string> args(argv + 1, argv + argc);
  int rc = cli::run_admin(args, host);
  if (!g_out_error && std::fflush(stdout) != 0) note_out_error();
  if (g_out_error) {
    // Output that did not reach its file is a failure, whatever was done.
    std::string text = std::string(cli::kToolName) +
                       ": cannot write the output (" +
                       std::strerror(g_out_error) + ")" + host.newline;
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (rc == cli::kExitOk) rc = cli::kExitFailed;
  }
  return rc;
}
