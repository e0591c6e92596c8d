// names.cc: DOS path split and join, and the per-program file names.
#include "metering/names.h"

namespace metering {

namespace {

// Splits DOS-style paths into four parts, joins them back, and builds the file names that belong
// to one program. Names come by two routes. locator_path, real_program_path and log_names start
// from an existing path and pass through split_path and join_path, while the functions that take a
// log directory pass through in_log_dir, mostly by way of console_name. All of it is string work
// without shared state, and no file is touched.
bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A log directory that is a drive's root ("F:\") already ends in its
// separator: the name follows it without a second one.
std::string in_log_dir(const std::string& log_dir, const std::string& name) {
  // The empty test has to come first, because back() on an empty string is undefined.
  if (!log_dir.empty() && is_separator(log_dir.back())) return log_dir + name;
  return log_dir + "\\" + name;
}

std::string console_name(const std::string& log_dir, int program_number,
                         const std::string& ext) {
  return in_log_dir(log_dir, std::to_string(program_number) + "." + ext);
}

}  // namespace

DosPath split_path(const std::string& path) {
  DosPath p;
  size_t pos = 0;
  // The length test guards both index reads. For "F:WP.EXE" the scan then starts at 2, leaving dir
  // empty and the name "WP".
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') {
    p.drive = path.substr(0, 2);
    pos = 2;
  }
  size_t last_sep = std::string::npos;
  for (size_t i = pos; i < path.size(); ++i) {
    // There is no break, so the last separator wins and dir keeps every directory level.
    if (is_separator(path[i])) last_sep = i;
  }
  size_t name_start = pos;
  if (last_sep != std::string::npos) {
    p.dir = path.substr(pos, last_sep + 1 - pos);
    name_start = last_sep + 1;
  }
  size_t dot = path.find_last_of('.');
  // The dot was searched for in the whole path, so one inside a directory must be rejected. In
  // "C:\A.B\WP" the dot is at 4 and the name starts at 7, so ext stays empty.
  if (dot != std::string::npos && dot >= name_start) {
    p.name = path.substr(name_start, dot - name_start);
    p.ext = path.substr(dot);
  } else {
    p.name = path.substr(name_start);
  }
  return p;
}

std::string join_path(const std::string& drive, const std::string& dir,
                      const std::string& name, const std::string& ext) {
  std::string out;
  if (!drive.empty()) {
    out += drive;
    // Accepts both "F" and the "F:" that split_path yields, without doubling the colon.
    if (drive.back() != ':') out += ':';
  }
  if (!dir.empty()) {
    out += dir;
    if (!is_separator(dir.back())) {
      // Keep to the directory's own style: host paths use '/'.
      bool slashes_only = dir.find('\\') == std::string::npos &&
                          dir.find('/') != std::string::npos;
      out += slashes_only ? '/' : '\\';
    }
  }
  out += name;
  if (!ext.empty()) {
    // An ext of just "." gains no second dot, so "WP." survives a split and join unchanged.
    if (ext.front() != '.') out += '.';
    out += ext;
  }
  return out;
}

std::string join_path(const DosPath& parts) {
  return join_path(parts.drive, parts.dir, parts.name, parts.ext);
}

std::string locator_path(const std::string& own_path) {
  DosPath p = split_path(own_path);
  return join_path(p.drive, p.dir, p.name, "~LK");
}

std::string real_program_path(const std::string& own_path,
                              const std::string& real_program_name) {
  DosPath p = split_path(own_path);
  // The extension is empty because real_program_name already carries its own.
  return join_path(p.drive, p.dir, real_program_name, "");
}

LogNames log_names(const std::string& statistics_path) {
  DosPath p = split_path(statistics_path);
  LogNames n;
  n.log_dir = p.drive + p.dir;
  n.program = p.name;
  n.data_file = join_path(p.drive, p.dir, p.name, "@DT");
  n.slot_file = join_path(p.drive, p.dir, p.name, "@@1");
  n.statistics_file = join_path(p.drive, p.dir, p.name, "LOG");
  n.audit_log = join_path(p.drive, p.dir, p.name, "AUD");
  n.session_log = join_path(p.drive, p.dir, p.name, "SES");
  n.env_file = join_path(p.drive, p.dir, "QUORVA", "ENV");
  return n;
}

std::string data_file_name(const std::string& log_dir, int program_number) {
  return console_name(log_dir, program_number, "@DT");
}

std::string slot_file_name(const std::string& log_dir, int program_number) {
  return console_name(log_dir, program_number, "@@1");
}

std::string statistics_file_name(const std::string& log_dir,
                                 int program_number) {
  return console_name(log_dir, program_number, "LOG");
}

std::string program_file_name(const std::string& log_dir, int program_number,
                              const std::string& ext) {
  return console_name(log_dir, program_number, ext);
}

std::string audit_log_name(const std::string& log_dir, int program_number) {
  return console_name(log_dir, program_number, "AUD");
}

std::string session_log_name(const std::string& log_dir, int program_number) {
  return console_name(log_dir, program_number, "SES");
}

std::string env_file_name(const std::string& log_dir) {
  return in_log_dir(log_dir, "QUORVA.ENV");
}

std::string record_statistics_path(const std::string& log_dir,
                                   int program_number) {
  return console_name(log_dir, program_number, "log");
}

}  // namespace metering
