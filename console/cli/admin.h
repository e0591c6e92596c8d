// admin.h: the administration tool, quorva-admin (QUORVA-ADMIN.EXE on
// Windows): VEXDESK's operations from a shell, on the same files, through
// the console's own portable operations.
#ifndef QUORVA_CONSOLE_CLI_ADMIN_H_
#define QUORVA_CONSOLE_CLI_ADMIN_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/cli/http.h"

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // refused or failed, one message line
inline constexpr int kExitUsage = 2;

// What the tool needs of the system it runs on (the front end's main()
// fills it).
struct Host {
  std::string newline = "\n";  // the line end of text on standard output
  std::function<void(std::string_view)> out;  // standard output
  std::function<void(std::string_view)> err;  // standard error
  // The kit the setup command copies from when none is named.
  std::string installed_kit_dir;
  // Gives a stub copy the program's icon group (Windows only; may be null).
  std::function<void(const std::string& program, const std::string& stub)>
      give_icon;
  // The mount table's text, and a host path with its symbolic links
  // resolved, for doctor's look at the log directory's mount (Linux only;
  // null elsewhere).
  std::function<bool(std::string* text)> read_mount_table;
  std::function<std::string(const std::string& host_path)> real_path;
  // Serves `site` over HTTP (or HTTPS) where `listen` says until the
  // process ends, calling `listening` with the port once bound. Returns
  // only on failure: the exit status, with *error saying why. Null where
  // the tool is built without an HTTP server.
  std::function<int(const HttpListen& listen, const HttpSite& site,
                    const std::function<void(int port)>& listening,
                    std::string* error)>
      serve_http;
};

// Runs the tool on the arguments after the program name; returns the exit
// status.
int run_admin(const std::vector<std::string>& args, const Host& host);

}  // namespace cli

#endif  // QUORVA_CONSOLE_CLI_ADMIN_H_
