// platform/common.cc: the parts of the platform layer that are the same on
// every system (error texts, handle ownership, command-tail quoting).
#include "platform/platform.h"
#include "platform/stand_in.h"

#include <cstdio>
#include <utility>

namespace plat {

unsigned stand_in_mode(unsigned original, bool same_group) {
  unsigned mode = original & 0777;
  if (!same_group) mode &= ~0020u;
  return mode;
}

std::string dos_error_text(int dos_error) {
  switch (dos_error) {
    case kOk: return "no error";
    case kErrInvalidFunction: return "invalid function";
    case kErrFileNotFound: return "file not found";
    case kErrPathNotFound: return "path not found";
    case kErrTooManyOpenFiles: return "too many open files";
    case kErrAccessDenied: return "access denied";
    case kErrInvalidHandle: return "invalid handle";
    case kErrNoMemory: return "insufficient memory";
    case kErrBadFormat: return "invalid format";
    case kErrInvalidAccess: return "invalid access code";
    case kErrInvalidDrive: return "invalid drive";
    case kErrNoMoreFiles: return "no more files";
    case kErrNotReady: return "drive not ready";
    case kErrGeneralFailure: return "general failure";
    case kErrSharingViolation: return "sharing violation";
    case kErrLockViolation: return "lock violation";
    case kErrFileExists: return "file exists";
    default: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "DOS error %d", dos_error);
      return buf;
    }
  }
}

File::~File() {
  if (is_open()) close_file(*this);
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalid)),
      locks_(std::move(other.locks_)) {
  other.locks_.clear();
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) close_file(*this);
    handle_ = std::exchange(other.handle_, kInvalid);
    locks_ = std::move(other.locks_);
    other.locks_.clear();
  }
  return *this;
}

// The Microsoft C runtime's rules, so that a tail means the same on both
// systems: 2n backslashes before a quote give n and the quote toggles
// grouping; 2n+1 give n and a literal quote; other backslashes are literal.
std::vector<std::string> split_command_tail(const std::string& tail) {
  std::vector<std::string> args;
  size_t i = 0, n = tail.size();
  while (true) {
    while (i < n && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = tail[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t run = 0;
        while (i < n && tail[i] == '\\') ++run, ++i;
        if (i < n && tail[i] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(run, '\\');
        }
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(c);
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::string quote_argument(const std::string& arg) {
  bool needs = arg.empty();
  for (char c : arg) {
    if (c == ' ' || c == '\t' || c == '"' || c == '<' || c == '>' ||
        c == '|' || c == '&') {
      needs = true;
      break;
    }
  }
  if (!needs) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

}  // namespace plat
