// config.h: the console's configuration files: QUORVA.CFG (the log
// directory, in the console directory) and QUORVA.ENV (the names of the two
// identity variables, in the log directory), and the setup input rules.
#ifndef QUORVA_CONSOLE_MODEL_CONFIG_H_
#define QUORVA_CONSOLE_MODEL_CONFIG_H_

#include <cstddef>
#include <string>

#include "metering/program_record.h"

namespace console {

inline constexpr size_t kConfigFileSize = 120;
inline constexpr size_t kConfigReadSize = 100;   // a reader takes this much
inline constexpr size_t kLogDirMax = 99;         // characters of the path
inline constexpr size_t kSetupInputMax = 199;    // characters taken from the edit
inline constexpr size_t kEnvEditMax = 49;        // characters taken from an edit

// The console directory of an executable path: drive and directory with the
// trailing separator (everything up to the last backslash, slash or colon).
std::string console_directory(const std::string& exe_path);

// `exe_path` with its file name replaced by `name` (QUORVA.CFG, QUORVA.LMT).
std::string beside_executable(const std::string& exe_path,
                              const std::string& name);

// Reads the log directory from QUORVA.CFG: the text before the first NUL of
// the first 100 bytes, at most 99 characters. Returns 0 or the DOS error of
// the open.
int read_config(const std::string& cfg_path, std::string* log_dir);

enum class ConfigWrite { kOk, kCreateFailed, kWriteFailed };

// Writes the 120 bytes of QUORVA.CFG (the path, its NUL, zero bytes; a path
// of 120 characters or more fills the file without a NUL), replacing any
// earlier file.
ConfigWrite write_config(const std::string& cfg_path, const std::string& log_dir);

// The message for a failed write_config().
const char* config_write_message(ConfigWrite w);

// Applies the setup dialog's rules to the edit text: takes up to 199
// characters, cuts the path at the first blank, creates every directory
// named before each backslash and then the whole path (failures ignored),
// and drops a trailing backslash unless it follows a colon. Returns the path
// to store; empty when the input names no directory (empty, blanks only, or
// only backslashes), in which case nothing is created.
std::string setup_log_directory(const std::string& input);

enum class EnvOpen { kRead, kCreated, kFailed };

// Opens QUORVA.ENV of the log directory for the configuration dialog: reads
// both names when it exists; otherwise creates it as 100 zero bytes (names
// empty).
EnvOpen open_env(const std::string& log_dir, metering::EnvNames* names);

// Writes QUORVA.ENV anew from the two edit texts (the dialog takes up to 49
// characters of each; the file keeps the first 12). False when creating or
// writing failed.
bool save_env(const std::string& log_dir, const metering::EnvNames& names);

}  // namespace console

#endif  // QUORVA_CONSOLE_MODEL_CONFIG_H_
