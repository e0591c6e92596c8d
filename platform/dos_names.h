// platform/dos_names.h: DOS name rules shared by the backends (wildcards,
// directory parts) and the one directory scan each backend provides.
// Internal to platform/; portable code uses platform.h.
#ifndef QUORVA_PLATFORM_DOS_NAMES_H_
#define QUORVA_PLATFORM_DOS_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace plat::dosname {

// DOS wildcard match of one name, without regard to case: "*" and "?";
// "NAME.*" (and so "*.*") also matches a name without a dot, and "NAME."
// matches exactly the name without one.
bool wildcard_match(const std::string& pattern, const std::string& name);

// The index just past the directory part of a path: after its last
// separator, or after the drive colon ("C:", "C:\X\", "X/").
size_t directory_part_end(const std::string& path);

bool has_wildcards(const std::string& s);

// A search pattern cut at directory_part_end(): "C:\X\*.TXT" gives
// "C:\X\" and "*.TXT".
struct PatternParts {
  std::string dir;
  std::string name;
};
PatternParts split_pattern(const std::string& pattern);

// The backend's scan of the directory of `pattern`: appends the entries that
// match its last component and the attribute mask, at most `limit` of them
// (0 = no limit). Returns 0 or kErrPathNotFound (or another DOS error).
int scan_directory(const std::string& pattern, uint8_t attr_mask, size_t limit,
                   std::vector<DirEntry>* out);

}  // namespace plat::dosname

#endif  // QUORVA_PLATFORM_DOS_NAMES_H_
