// request_head.h: where an HTTP request's head ends, within the bounds a
// server keeps before it knows who asks, and the few facts of the head it
// needs before the request is parsed in full.
#ifndef QUORVA_CONSOLE_CLI_REQUEST_HEAD_H_
#define QUORVA_CONSOLE_CLI_REQUEST_HEAD_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

struct HeadLimits {
  size_t max_bytes;  // the head with its blank line, and blank lines before
  size_t max_lines;  // header lines after the request line
};

enum class HeadStatus { kMore, kComplete, kTooLarge };

// A scan in progress over bytes that grow as they arrive: each call looks
// only at the bytes it has not seen.
struct HeadScan {
  size_t pos = 0;         // bytes looked at
  size_t start = 0;       // where the request line starts (blank lines before it skipped)
  size_t line_start = 0;  // where the current line starts
  size_t lines = 0;       // lines ended so far, the request line among them
  bool started = false;
};

// Looks at `bytes` (all that arrived, of which the first scan->pos were
// looked at before). kComplete: the head is bytes[scan->start, scan->pos),
// ending with its blank line (CR LF, or a lone LF). kTooLarge: more header
// lines than the limit, or the limit's bytes without the head's end.
HeadStatus scan_head(HeadScan* scan, std::string_view bytes,
                     const HeadLimits& limits);

struct HeadFacts {
  std::string method;  // the request line's first word
  std::string target;  // its second ("" when missing)
  // A Content-Length other than 0, or any Transfer-Encoding: a body follows.
  bool body = false;
};

// The facts of a complete head (as scan_head() delimits it).
HeadFacts head_facts(std::string_view head);

}  // namespace cli

#endif  // QUORVA_CONSOLE_CLI_REQUEST_HEAD_H_
