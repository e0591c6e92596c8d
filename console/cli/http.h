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

}  // namespace cli

#endif  // QUORVA_CONSOLE_CLI_HTTP_H_
