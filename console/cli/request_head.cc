// request_head.cc: delimiting a request's head and reading its facts.
#include "console/cli/request_head.h"

#include <cctype>

namespace cli {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) {
    v.remove_suffix(1);
  }
  return v;
}

}  // namespace

HeadStatus scan_head(HeadScan* scan, std::string_view bytes,
                     const HeadLimits& limits) {
  while (scan->pos < bytes.size()) {
    char c = bytes[scan->pos++];
    if (!scan->started) {
      // Blank lines before the request line are skipped, as servers should.
      if (c == '\r' || c == '\n') {
        scan->start = scan->line_start = scan->pos;
        continue;
      }
      scan->started = true;
    }
    if (c != '\n') continue;
    size_t length = scan->pos - scan->line_start;
    bool blank = length == 1 || (length == 2 && bytes[scan->pos - 2] == '\r');
    scan->line_start = scan->pos;
    if (blank) return HeadStatus::kComplete;
    if (++scan->lines > limits.max_lines + 1) return HeadStatus::kTooLarge;
  }
  return bytes.size() >= limits.max_bytes ? HeadStatus::kTooLarge
                                          : HeadStatus::kMore;
}

HeadFacts head_facts(std::string_view head) {
  HeadFacts facts;
  size_t eol = head.find('\n');
  std::string_view request = trimmed(head.substr(0, eol));
  size_t sp = request.find(' ');
  facts.method = std::string(request.substr(0, sp));
  if (sp != std::string_view::npos) {
    std::string_view rest = request.substr(sp + 1);
    facts.target = std::string(rest.substr(0, rest.find(' ')));
  }
  while (eol != std::string_view::npos) {
    size_t from = eol + 1;
    eol = head.find('\n', from);
    std::string_view line = head.substr(from, eol == std::string_view::npos
                                                  ? std::string_view::npos
                                                  : eol - from);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trimmed(line.substr(colon + 1));
    if (same_name(name, "Transfer-Encoding") ||
        (same_name(name, "Content-Length") && value != "0")) {
      facts.body = true;
    }
  }
  return facts;
}

}  // namespace cli
