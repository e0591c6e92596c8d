// http_httplib.cc: the tool's HTTP server, on Debian's cpp-httplib.
#include <httplib.h>

#include "console/cli/host.h"

namespace cli {

namespace {

// Enough threads that 50 browsers at once are all answered promptly; idle
// connections are closed soon, so they never hold a thread for long.
constexpr size_t kThreads = 32;
constexpr time_t kKeepAliveSeconds = 2;
constexpr time_t kReadTimeoutSeconds = 5;
constexpr size_t kMaxRequestBody = 8 * 1024;  // only GET and HEAD are served

int serve(const std::string& address, int port, const HttpHandler& handler,
          const std::function<void(int)>& listening, std::string* error) {
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_read_timeout(kReadTimeoutSeconds, 0);
  server.set_payload_max_length(kMaxRequestBody);
  auto route = [&handler](const httplib::Request& req, httplib::Response& res) {
    HttpRequest r;
    r.method = req.method;
    r.path = req.path;
    for (const auto& [key, value] : req.params) r.params.emplace(key, value);
    r.authorization = req.get_header_value("Authorization");
    HttpResponse out = handler(r);
    res.status = out.status;
    for (const auto& [name, value] : out.headers) res.set_header(name, value);
    res.set_content(out.body, out.content_type.c_str());
  };
  // GET handlers also answer HEAD; every other method reaches the pages,
  // which refuse it.
  server.Get(".*", route);
  server.Post(".*", route);
  server.Put(".*", route);
  server.Patch(".*", route);
  server.Delete(".*", route);
  server.Options(".*", route);
  int bound = port;
  if (port == 0) {
    bound = server.bind_to_any_port(address);
  } else if (!server.bind_to_port(address, port)) {
    bound = -1;
  }
  if (bound < 0) {
    *error = "cannot listen on " + address + ":" + std::to_string(port);
    return 1;
  }
  listening(bound);
  if (!server.listen_after_bind()) {
    *error = "the server on " + address + ":" + std::to_string(bound) + " failed";
  }
  return 1;
}

}  // namespace

void init_http(Host* host) { host->serve_http = serve; }

}  // namespace cli
