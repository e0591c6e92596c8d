// http.h: a request and a response as the tool's HTTP server passes them
// between the HTTP library and the pages, which know nothing of it.
#ifndef QUORVA_CONSOLE_CLI_HTTP_H_
#define QUORVA_CONSOLE_CLI_HTTP_H_

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cli {

struct HttpRequest {
  std::string method;  // as the client sent it: "GET", "HEAD", "POST"...
  std::string path;    // without the query
  std::map<std::string, std::string> params;  // the query, decoded
  std::string authorization;  // the Authorization header, "" when absent
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// What the server serves.
struct HttpSite {
  HttpHandler handle;  // called from several threads at once
  // Headers every answer carries, also those the server makes itself (a
  // request too large or too slow, a connection too many).
  std::vector<std::pair<std::string, std::string>> headers;
  // True for requests that may take long: workers of their own answer
  // them, so that the others never wait behind them. May be null.
  std::function<bool(const std::string& path)> slow;
};

// Where and how it is served.
struct HttpListen {
  std::string address;  // a host name or address, IPv6 without brackets
  int port = 0;         // 0: any free port
  // PEM files of the certificate (with its chain) and its private key:
  // HTTPS when both are set, plain HTTP when both are empty.
  std::string tls_cert;
  std::string tls_key;
};

}  // namespace cli

#endif  // QUORVA_CONSOLE_CLI_HTTP_H_
