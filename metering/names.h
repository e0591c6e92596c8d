// names.h: DOS path splitting and joining, and the names of every
// per-program file.
//
// Paths are DOS paths ("F:\APPS\WP.EXE"); '/' is accepted as a separator as
// well, so POSIX host paths ("/srv/apps/wp") split the same way, with no
// drive. Per-program files live in the log directory and are named by the
// program number in decimal: "<log>\<n>.@DT", ".@@1", ".LOG", ".AUD",
// ".SES". The backslash is kept on every system; the platform layer maps
// it on POSIX.
#ifndef QUORVA_METERING_NAMES_H_
#define QUORVA_METERING_NAMES_H_

#include <string>

namespace metering {

// The four parts of a path, as DOS splits it:
//   drive: the leading letter and colon ("F:"), or empty;
//   dir:   everything after the drive up to and including the last
//          separator ("\APPS\"), or empty;
//   name:  the last component up to its last dot ("WP");
//   ext:   the last dot of the last component and what follows (".EXE"),
//          or empty when the last component has no dot.
// drive + dir + name + ext is always the original path.
struct DosPath {
  std::string drive;
  std::string dir;
  std::string name;
  std::string ext;
};

DosPath split_path(const std::string& path);

// Joins the parts, supplying what DOS supplies: the colon after a bare
// drive letter, a separator after a directory that lacks one (a backslash,
// or '/' when the directory uses only '/'), and the dot before an
// extension that lacks one. Empty parts are left out.
std::string join_path(const std::string& drive, const std::string& dir,
                      const std::string& name, const std::string& ext);
std::string join_path(const DosPath& parts);

// The locator file beside the stub: the stub's own path with the extension
// "~LK" ("F:\APPS\WP.EXE" -> "F:\APPS\WP.~LK").
std::string locator_path(const std::string& own_path);

// The real program beside the stub: drive and directory of the stub's own
// path followed by the record's real program name
// ("F:\APPS\WP.EXE", "WP.@@@" -> "F:\APPS\WP.@@@").
std::string real_program_path(const std::string& own_path,
                              const std::string& real_program_name);

// Everything the stub names from the statistics path of its locator record
// ("G:\METER\12.log"): the log directory is its drive and directory, the
// program number its base name.
struct LogNames {
  std::string log_dir;          // "G:\METER\"
  std::string program;          // "12"
  std::string data_file;        // "G:\METER\12.@DT"
  std::string slot_file;        // "G:\METER\12.@@1"
  std::string statistics_file;  // "G:\METER\12.LOG"
  std::string audit_log;        // "G:\METER\12.AUD"
  std::string session_log;      // "G:\METER\12.SES"
  std::string env_file;         // "G:\METER\QUORVA.ENV"
};

LogNames log_names(const std::string& statistics_path);

// The console's names, formed as "%s\%d.<ext>" from the log directory (as
// configured: without a trailing separator, except a drive's root such as
// "F:\", which gets no second one) and the program number.
std::string data_file_name(const std::string& log_dir, int program_number);
std::string slot_file_name(const std::string& log_dir, int program_number);
std::string statistics_file_name(const std::string& log_dir,
                                 int program_number);
std::string audit_log_name(const std::string& log_dir, int program_number);
std::string session_log_name(const std::string& log_dir, int program_number);
// Any other file of a program in the log directory, e.g. a suite's group
// file "<n>.~<nn>".
std::string program_file_name(const std::string& log_dir, int program_number,
                              const std::string& ext);
// "%s\QUORVA.ENV".
std::string env_file_name(const std::string& log_dir);
// The statistics path stored in a ProgramRecord: "%s\%d.log" (lower-case
// extension: records already on the shares carry it, and a stub compares
// the stored path with this one).
std::string record_statistics_path(const std::string& log_dir,
                                   int program_number);

}  // namespace metering

#endif  // QUORVA_METERING_NAMES_H_
