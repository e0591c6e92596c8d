// exec.cc: finding and starting the real program the way the DOS command
// interpreter does (see exec.h).
#include "stub/exec.h"

#include <cstring>

#include "platform/platform.h"
#include "stub/dos/swap_exec.h"

namespace stub {
namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The separators of COMSPEC and of redirection file names.
bool is_name_separator(char c) {
  return std::strchr(";,=+/\"[]|<> \t", c) != nullptr && c != '\0';
}

char drive_letter(int drive) { return static_cast<char>('A' + drive - 1); }

bool ieq(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// A drive that is not ready stands for the DOS critical error; the lookup
// then reports it instead of asking the user.
bool is_critical(int dos_error) {
  return dos_error == plat::kErrNotReady ||
         dos_error == plat::kErrGeneralFailure;
}

// Canonical form of a directory, "D:\DIR\", or a negative error. Asked of
// the system directly: changing to the directory and back would cost four
// calls and a current directory that is briefly wrong.
int canonical_directory(const std::string& target, std::string* out) {
  std::string full;
  int rc = plat::full_directory_path(target, &full);
  if (rc != 0) return is_critical(rc) ? kResErrCritical : kResErrNoDirectory;
  if (full.size() < 3 || full[1] != ':') return kResErrCurrentDir;
  *out = full;
  if (out->back() != '\\') *out += '\\';
  return 0;
}

// The attributes of an existing entry of that exact full path: 0, or the
// system's error (a critical one among them).
int entry_attributes(const std::string& path, uint8_t* attr) {
  if (path.find_first_of("?*") != std::string::npos) {
    return plat::kErrFileNotFound;
  }
  return plat::get_attributes(path, attr);
}

// An existing entry (not a directory) of that exact full path.
bool file_exists(const std::string& path) {
  uint8_t attr = 0;
  return entry_attributes(path, &attr) == 0 && !(attr & plat::kAttrDirectory);
}

// The program lookup's test of one resolved path: its explicit extension,
// or the default extensions in their order. Leaves the winner in *path.
int test_program(std::string* path, int flags) {
  if (flags & kResExtension) {
    // The resolution has looked for the name already.
    if (!(flags & kResFileFound) && !file_exists(*path)) return kKindNotFound;
    size_t dot = path->find_last_of('.');
    return ieq(path->substr(dot), ".bat") ? kKindBatch : kKindProgram;
  }
  static const char* const kDefault[] = {".COM", ".EXE", ".BAT"};
  for (int i = 0; i < 3; ++i) {
    std::string candidate = *path + kDefault[i];
    if (file_exists(candidate)) {
      *path = candidate;
      return i < 2 ? kKindProgram : kKindBatch;
    }
  }
  return kKindNotFound;
}

std::string trim_leading(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  return s.substr(i);
}

}  // namespace

int resolve_name(std::string* buffer, ResolveMode mode) {
  std::string s = trim_leading(*buffer);
  buffer->clear();
  int flags = 0;
  int drive = 0;
  size_t i = 0;
  if (s.size() >= 2 && s[1] == ':') {
    unsigned char c = static_cast<unsigned char>(s[0]) & ~0x20u;
    if (c < 0x41 || c > 0x60) return kResErrInvalidDrive;
    drive = c - 0x40;
    flags |= kResDrive;
    i = 2;
  }
  std::string rest = s.substr(i);

  // The drive's current directory (the six codes after Z fail here).
  int d = drive ? drive : plat::current_drive();
  std::string current;
  if (d < 1 || d > 26) return kResErrCurrentDir;
  int rc = plat::get_current_directory(d, &current);
  if (rc != 0) return is_critical(rc) ? kResErrCritical : kResErrCurrentDir;

  // The directory part and the last component.
  size_t slash = rest.find_last_of("\\/");
  std::string dir = slash == std::string::npos ? "" : rest.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? rest : rest.substr(slash + 1);
  if (slash != std::string::npos && slash > kMaxDirectoryPart) {
    return kResErrTooLong;
  }
  if (!last.empty() && last[0] == '.') {
    size_t dots = last.find_first_not_of('.');
    if (dots == std::string::npos) {
      // "." is the directory itself, each further dot one level up.
      dots = last.size();
      if (dots == 1) {
        dir += ".\\";
      } else {
        for (size_t k = 1; k < dots; ++k) dir += "..\\";
      }
      last.clear();
      flags |= kResDirectory;
      if (dir.size() - 1 > kMaxDirectoryPart) return kResErrTooLong;
    } else if (dots >= 2) {
      return kResErrInvalidName;
    }
  }

  // The canonical directory.
  std::string canon;
  if (!dir.empty()) {
    flags |= kResDirectory;
    std::string target;
    bool absolute = is_sep(dir[0]);
    if (!drive) {
      target = dir;  // relative to the process's directory, or a host path
    } else if (absolute) {
      target = std::string(1, drive_letter(drive)) + ":" + dir;
    } else {
      target = std::string(1, drive_letter(drive)) + ":\\" + current +
               (current.empty() ? "" : "\\") + dir;
    }
    int c = canonical_directory(target, &canon);
    if (c < 0) return c;
  } else {
    canon = std::string(1, drive_letter(d)) + ":\\" + current;
    if (!current.empty()) canon += '\\';
  }

  // Name and extension. Long names are kept whole: today's file
  // systems store them, and cutting them would name another file.
  size_t dot = last.find_last_of('.');
  std::string name = dot == std::string::npos ? last : last.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : last.substr(dot);
  if (!name.empty()) flags |= kResName;
  if (!ext.empty()) flags |= kResExtension;
  if (last.find_first_of("?*") != std::string::npos) flags |= kResWildcard;

  // What exists there.
  if (!(flags & kResWildcard)) {
    if (!last.empty()) {
      // Hidden, system and directory entries all qualify.
      uint8_t attr = 0;
      int f = entry_attributes(canon + last, &attr);
      if (is_critical(f)) return kResErrCritical;
      if (f == 0) {
        if (!(attr & plat::kAttrDirectory)) {
          flags |= kResFileFound | (attr << 8);
        } else if (mode == ResolveMode::kAcceptDirectory) {
          canon += last + "\\";
          last.clear();
          flags = (flags & ~(kResName | kResExtension)) | kResDirectory |
                  (attr << 8);
        }
      }
    } else if (dir.empty() && (flags & kResDrive)) {
      flags |= plat::kAttrDirectory << 8;  // a bare drive is its root
    } else {
      uint8_t attr = 0;
      int a = plat::get_attributes(canon, &attr);
      if (is_critical(a)) return kResErrCritical;
      if (a != 0) return kResErrNoDirectory;
      flags |= attr << 8;
    }
  }

  // The full path.
  *buffer = canon + last;
  return flags;
}

int lookup_program(std::string* buffer, bool processor_known) {
  std::string original = trim_leading(*buffer);
  if (original.empty()) {
    buffer->clear();
    return processor_known ? int{kKindProcessor} : int{kResErrNoProcessor};
  }
  int flags = resolve_name(buffer, ResolveMode::kFile);
  if (flags < 0) return flags;
  if ((flags & kResWildcard) || !(flags & kResName)) {
    buffer->clear();
    return kResErrInvalidName;
  }
  int kind = test_program(buffer, flags);
  if (kind != kKindNotFound || (flags & (kResDirectory | kResDrive))) {
    return kind;
  }

  // PATH search, for bare names only.
  std::string path;
  if (!plat::get_env("PATH", &path)) return kKindNotFound;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find(';', pos);
    if (end == std::string::npos) end = path.size();
    std::string element = trim_leading(path.substr(pos, end - pos));
    pos = end + 1;
    if (element.empty()) continue;
    char tail = element.back();
    if (tail != '\\' && tail != '/' && tail != ':') element += '\\';
    std::string candidate = element + original;
    int f = resolve_name(&candidate, ResolveMode::kFile);
    if (f < 0 || !(f & kResName) || (f & kResWildcard)) continue;
    int k = test_program(&candidate, f);
    if (k != kKindNotFound) {
      *buffer = candidate;
      return k;
    }
  }
  return kKindNotFound;
}

CommandProcessor find_command_processor() {
  CommandProcessor cp;
  std::string value_of_var;
  if (plat::get_env("COMSPEC", &value_of_var)) {
    std::string value = trim_leading(value_of_var);
    std::string path = value, options;
    for (size_t i = 0; i < value.size(); ++i) {
      if (!is_name_separator(value[i])) continue;
      size_t from = i;
      if (is_blank(value[i])) {
        path = value.substr(0, i);
        while (from < value.size() && is_blank(value[from])) ++from;
      }
      options = value.substr(from, 79) + " ";
      break;
    }
    std::string buffer = path;
    int kind = lookup_program(&buffer, false);
    if (kind != kKindNotFound) {
      if (kind > 0) {
        cp.path = buffer;
        cp.options = options;
      }
      return cp;
    }
  }
  std::string buffer = "COMMAND.COM";
  if (lookup_program(&buffer, false) > 0) cp.path = buffer;
  return cp;
}

int parse_redirections(std::string* tail, Redirections* out) {
  std::string& t = *tail;
  bool quoted = false;
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == '\\') {
      // A quote after an odd run of backslashes is a literal one and groups
      // nothing, as the program's own split of the tail reads it (an
      // argument holding a quote must not turn the next one's ">" loose).
      size_t run = 0;
      while (i < t.size() && t[i] == '\\') ++run, ++i;
      if (run % 2 == 1 && i < t.size() && t[i] == '"') ++i;
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (quoted || (c != '<' && c != '>')) {
      ++i;
      continue;
    }
    size_t start = i;
    std::optional<std::string>* slot;
    bool append = false;
    ++i;
    if (c == '<') {
      slot = &out->in;
    } else {
      slot = &out->out;
      if (i < t.size() && t[i] == '&') {
        slot = &out->err;
        ++i;
      }
      if (i < t.size() && t[i] == '>') {
        append = true;
        ++i;
      }
    }
    while (i < t.size() && is_blank(t[i])) ++i;
    size_t name_start = i;
    while (i < t.size() && !is_name_separator(t[i])) ++i;
    if (i == name_start || slot->has_value()) return kStatusRedirection;
    *slot = (append ? ">" : "") + t.substr(name_start, i - name_start);
    t.erase(start, i - start);
    i = start;
  }
  return 0;
}

int find_swap_directory(std::string* buffer) {
  std::string candidates[4];
  int n = 0;
  std::string value;
  if (plat::get_env("TMP", &value)) candidates[n++] = value;
  if (plat::get_env("TEMP", &value)) candidates[n++] = value;
  candidates[n++] = ".\\";
  candidates[n++] = "\\";
  for (int i = 0; i < n; ++i) {
    std::string b = candidates[i];
    int f = resolve_name(&b, ResolveMode::kAcceptDirectory);
    if (f < 0) continue;
    int attr = f >> 8;
    if (!(attr & plat::kAttrDirectory) || (attr & plat::kAttrReadOnly)) continue;
    if (b.empty() || !is_sep(b.back())) b += '\\';
    *buffer = b;
    return 1;
  }
  buffer->clear();
  return 0;
}

namespace {

// Opens one redirection file as the child's standard stream.
int open_redirection(const std::string& slot, bool input, plat::File* f) {
  plat::OpenMode mode;
  if (input) {
    mode.access = plat::Access::kRead;
    mode.disposition = plat::Disposition::kOpenExisting;
    return plat::open_file(slot, mode, f);
  }
  if (!slot.empty() && slot[0] == '>') {
    mode.access = plat::Access::kReadWrite;
    mode.disposition = plat::Disposition::kOpenAlways;
    int rc = plat::open_file(slot.substr(1), mode, f);
    if (rc == 0 && plat::seek_file(*f, 0, plat::Whence::kEnd) < 0) {
      plat::close_file(*f);
      return plat::kErrGeneralFailure;
    }
    return rc;
  }
  mode.access = plat::Access::kWrite;
  mode.disposition = plat::Disposition::kCreateAlways;
  return plat::open_file(slot, mode, f);
}

}  // namespace

ExecResult hand_over_and_run(const ChildRequest& request) {
  ExecResult result;
  plat::File in, out, err;
  plat::StdHandles handles;
  const std::optional<std::string>* slots[3] = {
      &request.redirections.in, &request.redirections.out,
      &request.redirections.err};
  plat::File* files[3] = {&in, &out, &err};
  plat::File** targets[3] = {&handles.in, &handles.out, &handles.err};
  for (int h = 0; h < 3; ++h) {
    if (!slots[h]->has_value()) continue;
    int rc = open_redirection(**slots[h], h == 0, files[h]);
    if (rc != 0) {
      result.status = static_cast<uint16_t>(kStatusRedirection + (rc & 0xFF));
      return result;  // the files already opened close with their owners
    }
    *targets[h] = files[h];
  }
  // The slot's lock outlives the stub for as long as the child runs.
  handles.lock_holder = request.settings.lock_file;
  plat::ChildResult child;
  int rc = plat::run_child(request.program, request.tail, handles, &child);
  if (rc != 0) {
    result.status = static_cast<uint16_t>(kStatusStartFailed + (rc & 0xFF));
    return result;
  }
  result.ran = true;
  result.exit_status = child.exit_status;
  result.status =
      static_cast<uint16_t>(((child.how & 0xFF) << 8) | (child.exit_code & 0xFF));
  return result;
}

namespace {

// The child of `request` run with the stub swapped out: the tail and the
// redirection names it is handed are those that came back from the swap.
ExecResult run_child_swapped(const ChildRequest& request) {
  SwappedChild child;
  child.texts.tail = request.tail;
  child.texts.names[0] = request.redirections.in;
  child.texts.names[1] = request.redirections.out;
  child.texts.names[2] = request.redirections.err;
  child.options = request.settings.options;
  child.memory_needed = request.settings.memory_needed;
  child.swap_directory = [] {
    std::string dir;
    find_swap_directory(&dir);
    return dir;
  };
  ExecResult result;
  child.run = [&](const HandedTexts& texts) {
    ChildRequest handed;
    handed.program = request.program;
    handed.settings = request.settings;
    handed.tail = texts.tail;
    handed.redirections.in = texts.names[0];
    handed.redirections.out = texts.names[1];
    handed.redirections.err = texts.names[2];
    result = hand_over_and_run(handed);
    return result.status;
  };
  SwappedResult swapped = run_swapped(child);
  if (!swapped.called) {
    result = ExecResult{};
    result.status = swapped.status;
  }
  return result;
}

// The command processor is asked for only when a batch file or an empty
// name needs it: looking it up costs directory scans wherever COMMAND.COM
// is missing, and a program file never needs it.
using ProcessorSource = const CommandProcessor& (*)(const void* context);

ExecResult execute_from(ProcessorSource processor, const void* context,
                        const std::string& program, const std::string& tail,
                        const ExecSettings& settings) {
  ExecResult result;
  ChildRequest request;
  request.settings = settings;

  // The program's lookup.
  std::string path = program;
  bool processor_known =
      !trim_leading(program).empty() || !processor(context).path.empty();
  int kind = lookup_program(&path, processor_known);
  if (kind <= 0) {
    result.status = static_cast<uint16_t>(kStatusNotFound - kind);
    return result;
  }

  // Batch files and the bare command processor run through the processor.
  if (kind == kKindBatch || kind == kKindProcessor) {
    const CommandProcessor& cp = processor(context);
    if (cp.path.empty()) {
      result.status = kStatusNoProcessor;
      return result;
    }
    request.tail = cp.options;
    // A batch file's path is quoted when it holds blanks: DOS paths never
    // did, today's often do, and the processor would split it.
    if (kind == kKindBatch) {
      request.tail += "/c " + plat::quote_argument(path) + " ";
    }
    request.tail += tail;
    request.program = cp.path;
  } else {
    request.program = path;
    request.tail = tail;
  }
  // The tail is not cut to the DOS 126 characters: both systems take far
  // longer command lines, and a cut tail would run the program wrongly.

  // Redirections.
  if (request.tail.find_first_of("<>") != std::string::npos) {
    int rc = parse_redirections(&request.tail, &request.redirections);
    if (rc != 0) {
      result.status = static_cast<uint16_t>(rc);
      return result;
    }
  }

  // The swap and the child; the swap directory is chosen with the swap
  // medium, and only if no other medium can be had.
  return run_child_swapped(request);
}

const CommandProcessor& given_processor(const void* context) {
  return *static_cast<const CommandProcessor*>(context);
}

// The process's command processor, determined at its first use.
const CommandProcessor& process_processor(const void*) {
  static const CommandProcessor processor = find_command_processor();
  return processor;
}

}  // namespace

ExecResult execute_with(const CommandProcessor& processor,
                        const std::string& program, const std::string& tail,
                        const ExecSettings& settings) {
  return execute_from(given_processor, &processor, program, tail, settings);
}

ExecResult execute(const std::string& program, const std::string& tail,
                   const ExecSettings& settings) {
  return execute_from(process_processor, nullptr, program, tail, settings);
}

}  // namespace stub
