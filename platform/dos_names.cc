// platform/dos_names.cc: DOS wildcard matching and directory parts, and the
// directory search built on each backend's scan.
#include "platform/dos_names.h"

#include <utility>

namespace plat {
namespace dosname {
namespace {

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool glob(const char* p, const char* n) {
  // Iterative "*" matching with one backtrack point: linear enough for DOS
  // names and never recursive on hostile patterns.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p == '?' || (*p && upper(*p) == upper(*n))) {
      ++p;
      ++n;
    } else if (star) {
      // Lets the latest "*" take one more character and tries again behind it. For "A*B" and
      // "AXXB" the star grows over both X before B fits. Earlier stars need no second look, since
      // the latest can take whatever they would.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // The name is used up, so only stars may remain: "A?" does not match "A".
  return *p == '\0';
}

}  // namespace

bool wildcard_match(const std::string& pattern, const std::string& name) {
  if (glob(pattern.c_str(), name.c_str())) return true;
  // The two special forms below concern names without a dot only.
  if (name.find('.') != std::string::npos) return false;
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0) {
    return glob(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
  }
  if (pattern.size() >= 2 && pattern.back() == '.' &&
      pattern[pattern.size() - 2] != '.') {
    return glob(pattern.substr(0, pattern.size() - 1).c_str(), name.c_str());
  }
  return false;
}

// A separator outranks the colon: "C:\X\A.TXT" gives 5, "C:A.TXT" gives 2 and "A.TXT" gives 0.
size_t directory_part_end(const std::string& path) {
  size_t sep = path.find_last_of("\\/");
  if (sep != std::string::npos) return sep + 1;
  if (path.size() >= 2 && path[1] == ':') return 2;
  return 0;
}

PatternParts split_pattern(const std::string& pattern) {
  size_t split = directory_part_end(pattern);
  return PatternParts{pattern.substr(0, split), pattern.substr(split)};
}

bool has_wildcards(const std::string& s) {
  return s.find_first_of("*?") != std::string::npos;
}

}  // namespace dosname

int find_files(const std::string& pattern, uint8_t attr_mask,
               std::vector<DirEntry>* out) {
  // The scan appends, so old entries must go first.
  out->clear();
  return dosname::scan_directory(pattern, attr_mask, 0, out);
}

int find_first(const std::string& pattern, uint8_t attr_mask, DirEntry* out) {
  // A local list keeps *out untouched unless a match is found.
  std::vector<DirEntry> found;
  int rc = dosname::scan_directory(pattern, attr_mask, 1, &found);
  if (rc != kOk) return rc;
  if (found.empty()) {
    std::string name = pattern.substr(dosname::directory_part_end(pattern));
    // A plain name that is missing is "not found", while a wildcard search without a match reports
    // "no more files".
    return dosname::has_wildcards(name) ? kErrNoMoreFiles : kErrFileNotFound;
  }
  *out = std::move(found.front());
  return kOk;
}

}  // namespace plat
