// serve_command.cc: `serve`, the read-only status pages over HTTP.
#include <cctype>
#include <cstdio>

#include "console/cli/session.h"
#include "console/cli/status_site.h"
#include "platform/platform.h"

namespace cli {

namespace {

// Checks what `serve` was asked for, then hands the host's HTTP server a StatusSite to answer its
// requests. Control runs from the listen address through the token file to the console directory,
// and a failing step returns its exit status before anything listens. The address decides whether
// a token is required, so it must be parsed first. The token read here goes into the StatusSite,
// which checks requests against it.
struct ListenAddress {
  std::string host;  // without brackets
  int port = kServePort;
};

// ADDR:PORT, with an IPv6 address in brackets ("[::1]:8470").
bool parse_listen(const std::string& text, ListenAddress* out) {
  // The last colon ends the address, so "[::1]:8470" splits into "[::1]" and "8470". A colon at
  // position 0 means no address; refusing it keeps host.front() below off an empty string.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  std::string port = text.substr(colon + 1);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return false;  // an IPv6 address wants its brackets
  }
  // Five digits at most keep std::stoi within int: "99999" gets through here and is refused by the
  // range check.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  int p = std::stoi(port);
  if (p > 65535) return false;
  out->host = host;
  out->port = p;
  return true;
}

// Only these stay on this machine; any other address (0.0.0.0 and :: among
// them) lets other machines in.
bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3;
}

// The token is the file's first line without surrounding blanks.
int read_token(Session& s, const std::string& path, std::string* token) {
  plat::File f;
  int rc = plat::open_file(path, {.access = plat::Access::kRead}, &f);
  if (rc != 0) {
    return s.fail("cannot read the token file " + path + " (" +
                  plat::dos_error_text(rc) + ")");
  }
  char buf[4096];
  long got = plat::read_file(f, buf, sizeof buf);
  plat::close_file(f);
  std::string text(buf, got > 0 ? static_cast<size_t>(got) : 0);
  text = text.substr(0, text.find_first_of("\r\n"));
  size_t a = text.find_first_not_of(" \t");
  size_t b = text.find_last_not_of(" \t");
  *token = a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
  if (token->empty()) return s.fail("the token file " + path + " is empty");
  return 0;
}

}  // namespace

int cmd_serve(Session& s) {
  ListenAddress where{"127.0.0.1", kServePort};
  if (std::optional<std::string> v = s.args.value("listen")) {
    if (!parse_listen(*v, &where)) {
      return s.usage("--listen wants ADDR:PORT (127.0.0.1:8470, [::1]:8470)");
    }
  }
  HttpListen listen{where.host, where.port, s.args.value("tls-cert").value_or(""),
                    s.args.value("tls-key").value_or("")};
  if (listen.tls_cert.empty() != listen.tls_key.empty()) {
    return s.usage("--tls-cert and --tls-key go together");
  }
  bool tls = !listen.tls_cert.empty();
  std::string token;
  if (std::optional<std::string> path = s.args.value("token-file")) {
    if (int rc = read_token(s, *path, &token)) return rc;
  }
  if (token.empty() && !is_loopback(where.host)) {
    return s.fail("listening on " + where.host +
                  " lets other machines read the status: give --token-file "
                  "with the secret their browsers must present");
  }
  // Beyond this machine the token must not travel in clear.
  if (!tls && !is_loopback(where.host)) {
    return s.fail("listening on " + where.host +
                  " would send the token in clear: give --tls-cert and "
                  "--tls-key, or listen on loopback behind a TLS proxy");
  }
  if (!s.host.serve_http) {
    return s.fail("this build of the tool has no HTTP server");
  }
  // The console directory must be readable before anything listens.
  if (int rc = open_console(s, false)) return rc;
  StatusSite site(s.state.console_dir, token);
  HttpSite http{[&](const HttpRequest& r) { return site.handle(r); },
                security_headers(), reads_logs};
  std::string error;
  std::string shown = where.host.find(':') != std::string::npos
                          ? "[" + where.host + "]"
                          : where.host;
  int rc = s.host.serve_http(
      listen, http,
      [&](int port) {
        s.line("Serving the status of " + s.state.console_dir + " on " +
               (tls ? "https://" : "http://") + shown + ":" +
               std::to_string(port) + "/");
        std::fflush(stdout);
      },
      &error);
  s.fail(error.empty() ? "the server stopped" : error);
  return rc;
}

}  // namespace cli
