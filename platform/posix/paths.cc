// platform/posix/paths.cc: DOS paths on a POSIX file system: the drive map,
// case-insensitive resolution, current drive and directory.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace plat {
namespace {

// ---------------------------------------------------------------------------
// The drive map

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool is_drive_letter(char c) {
  c = upper(c);
  return c >= 'A' && c <= 'Z';
}

bool has_drive(const std::string& p) {
  return p.size() >= 2 && p[1] == ':' && is_drive_letter(p[0]);
}

std::string strip_trailing_slashes(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// The drive letter's root in a map of "F=/srv/apps;G=/srv/meter" items,
// separated by semicolons or line ends; "#" begins a comment that runs to
// the end of its line, and blanks around an item are dropped. A later item
// for the same letter wins. "" when the map does not name the drive.
std::string root_in_map(const std::string& map, int drive) {
  std::string root;
  size_t pos = 0;
  bool comment = false;
  while (pos <= map.size()) {
    size_t end = map.find_first_of(";\n#", pos);
    if (end == std::string::npos) end = map.size();
    std::string item = comment ? "" : map.substr(pos, end - pos);
    if (end < map.size() && map[end] == '#') comment = true;
    if (end < map.size() && map[end] == '\n') comment = false;
    size_t first = item.find_first_not_of(" \t\r");
    size_t last = item.find_last_not_of(" \t\r");
    item = first == std::string::npos ? ""
                                      : item.substr(first, last - first + 1);
    if (item.size() >= 3 && item[1] == '=' && is_drive_letter(item[0]) &&
        upper(item[0]) - 'A' + 1 == drive) {
      root = strip_trailing_slashes(item.substr(2));
    }
    pos = end + 1;
  }
  return root;
}

// The machine's drive map, read once: a path lookup asks for every drive,
// and the file changes only when the administrator edits it.
const std::string& machine_drive_map() {
  static const std::string map = [] {
    std::string text;
    if (FILE* f = std::fopen(posix::kMachineDriveMap, "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    return text;
  }();
  return map;
}

// The host directory of drive 1..26, or "" when the drive is not mapped.
// QUORVA_DRIVES is read at every call, so a change of the environment takes
// effect at once (tests and the stub set it before they work on paths);
// when it is not set at all, the machine's map applies.
std::string drive_root(int drive) {
  if (drive == 26) return "/";
  const char* env = std::getenv("QUORVA_DRIVES");
  return root_in_map(env ? std::string(env) : machine_drive_map(), drive);
}

bool current_dir(std::string* out) {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return false;
  *out = buf;
  return true;
}

// True when `root` is `path` or a directory above it.
bool is_under(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

// The current drive and the length of its root in the current directory.
int drive_of(const std::string& cwd, size_t* root_length) {
  int best = 26;
  size_t best_len = 0;  // "/" contributes nothing to strip but the slash
  bool found = false;
  for (int d = 1; d <= 26; ++d) {
    std::string root = drive_root(d);
    if (root.empty() || !is_under(cwd, root)) continue;
    size_t len = root == "/" ? 0 : root.size();
    if (!found || len > best_len) {
      best = d;
      best_len = len;
      found = true;
    }
  }
  if (root_length) *root_length = best_len;
  return best;
}

// ---------------------------------------------------------------------------
// Case-insensitive resolution

bool same_ignoring_case(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0' || upper(a[i]) != upper(b[i])) return false;
  }
  return b[i] == '\0';
}

// The name of an entry of `dir` that equals `name` ignoring case, or "".
std::string find_ignoring_case(const std::string& dir,
                               const std::string& name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return "";
  std::string found;
  while (struct dirent* e = readdir(d)) {
    if (same_ignoring_case(name, e->d_name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

std::string join(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (base.back() == '/') return base + name;
  return base + "/" + name;
}

// `rest` joined to `base` exactly as written, with host separators.
std::string as_written(const std::string& base, const std::string& rest) {
  std::string out = base;
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = rest.find_first_of("\\/", pos);
    if (end == std::string::npos) end = rest.size();
    if (end > pos) out = join(out, rest.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Appends the components of `rest` (either separator) to `base`, each found
// case-insensitively while the path so far exists. A path that exists as
// written costs one call; directories are scanned only below a miss.
std::string resolve_components(std::string base, const std::string& rest) {
  std::string written = as_written(base, rest);
  struct stat whole;
  if (written != base && lstat(written.c_str(), &whole) == 0) return written;
  bool exists = true;
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = rest.find_first_of("\\/", pos);
    if (end == std::string::npos) end = rest.size();
    std::string comp = rest.substr(pos, end - pos);
    pos = end + 1;
    if (comp.empty()) continue;
    if (comp == "." || comp == "..") {
      base = join(base, comp);
      continue;
    }
    std::string candidate = join(base, comp);
    struct stat st;
    if (exists && lstat(candidate.c_str(), &st) != 0) {
      std::string real = find_ignoring_case(base, comp);
      if (!real.empty()) {
        candidate = join(base, real);
      } else {
        exists = false;  // nothing below a missing name can exist either
      }
    }
    base = candidate;
  }
  return base;
}

bool ends_with_separator(const std::string& p) {
  return !p.empty() && (p.back() == '\\' || p.back() == '/');
}

}  // namespace

std::string unmapped_drive_note(const std::string& path) {
  if (!has_drive(path)) return "";
  char letter = upper(path[0]);
  if (!drive_root(letter - 'A' + 1).empty()) return "";
  std::string note = std::string("Drive ") + letter + ": is not mapped: ";
  if (std::getenv("QUORVA_DRIVES")) {
    return note + "QUORVA_DRIVES does not name it (while it is set, " +
           posix::kMachineDriveMap + " is not read)\n";
  }
  return note + "add " + letter + "=<directory> to " +
         posix::kMachineDriveMap + " or to QUORVA_DRIVES\n";
}

namespace posix {

bool resolve_path(const std::string& dos_path, std::string* host) {
  std::string base, rest;
  if (has_drive(dos_path)) {
    int drive = upper(dos_path[0]) - 'A' + 1;
    std::string root = drive_root(drive);
    if (root.empty()) return false;
    rest = dos_path.substr(2);
    bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
    std::string cwd;
    if (!absolute && current_dir(&cwd) && drive_of(cwd, nullptr) == drive &&
        is_under(cwd, root)) {
      base = cwd;  // "F:name" is relative to F:'s current directory
    } else {
      base = root;
    }
  } else {
    rest = dos_path;
    // assign(), not = "/": g++ 12 warns falsely (-Wrestrict) on the latter.
    if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
      base.assign(1, '/');
    }
  }
  std::string out = resolve_components(base, rest);
  if (out.empty()) out = base.empty() ? "." : base;
  if (ends_with_separator(dos_path) && out.back() != '/') out += '/';
  *host = out;
  return true;
}

std::string resolve(const std::string& dos_path) {
  std::string host;
  // An unmapped drive names nothing; a path below a directory that cannot
  // exist makes every call fail with "path not found".
  if (!resolve_path(dos_path, &host)) return "/nonexistent-drive/" + dos_path;
  return host;
}

int path_error(int err, const std::string& host) {
  if (err != ENOENT) return dos_error(err);
  // A missing file in an existing directory is "file not found"; a missing
  // directory on the way is "path not found", as DOS tells them apart.
  std::string dir = host;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return kErrFileNotFound;
  dir = slash == 0 ? "/" : dir.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return kErrFileNotFound;
  }
  return kErrPathNotFound;
}

}  // namespace posix

std::string host_path(const std::string& path) { return posix::resolve(path); }

std::string executable_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

int current_drive() {
  std::string cwd;
  if (!current_dir(&cwd)) return 26;
  return drive_of(cwd, nullptr);
}

int get_current_directory(int drive, std::string* out) {
  std::string cwd;
  if (!current_dir(&cwd)) return kErrGeneralFailure;
  size_t root_len = 0;
  int current = drive_of(cwd, &root_len);
  if (drive == 0) drive = current;
  if (drive < 1 || drive > 26 || drive_root(drive).empty()) {
    return kErrInvalidDrive;
  }
  if (drive != current) {
    out->clear();
    return kOk;
  }
  size_t start = cwd.find_first_not_of('/', root_len);
  std::string rest = start == std::string::npos ? "" : cwd.substr(start);
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  *out = rest;
  return kOk;
}

int full_directory_path(const std::string& path, std::string* out) {
  std::string host;
  if (!posix::resolve_path(path, &host)) return kErrPathNotFound;
  // The physical path, as getcwd() gives it after chdir().
  char real[PATH_MAX];
  if (!realpath(host.empty() ? "." : host.c_str(), real)) {
    return errno == EACCES ? kErrAccessDenied : kErrPathNotFound;
  }
  struct stat st;
  if (stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) return kErrPathNotFound;
  if (access(real, X_OK) != 0) return kErrAccessDenied;  // chdir() would fail
  size_t root_len = 0;
  int drive = drive_of(real, &root_len);
  std::string cwd = real;
  size_t start = cwd.find_first_not_of('/', root_len);
  std::string rest = start == std::string::npos ? "" : cwd.substr(start);
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  *out = std::string(1, static_cast<char>('A' + drive - 1)) + ":\\" + rest;
  return kOk;
}

int change_directory(const std::string& path) {
  std::string host;
  if (!posix::resolve_path(path, &host)) return kErrPathNotFound;
  if (chdir(host.c_str()) != 0) {
    return errno == EACCES ? kErrAccessDenied : kErrPathNotFound;
  }
  return kOk;
}

}  // namespace plat
