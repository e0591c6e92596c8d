// config.cc: QUORVA.CFG, QUORVA.ENV and the setup dialog's path rules.
#include "console/model/config.h"

#include <cstring>

#include "metering/names.h"
#include "platform/platform.h"

namespace console {
namespace {

// Keeps the log directory's path in QUORVA.CFG and the two identity names in QUORVA.ENV, and
// creates the directories that setup asks for. setup_log_directory() turns the typed text into the
// path that write_config() stores and read_config() gets back; the QUORVA.ENV functions build
// their file name from that directory. administrator_refusal() tells whether this user may write
// the console directory. No state is kept between calls.
bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string text_before_nul(const char* buf, size_t n) {
  size_t len = 0;
  while (len < n && buf[len] != '\0') ++len;
  return std::string(buf, len);
}

plat::OpenMode mode_of(plat::Access a, plat::Disposition d) {
  return {.access = a, .disposition = d};
}

}  // namespace

std::string console_directory(const std::string& exe_path) {
  // The colon counts as a separator, so "F:VEXDESK.EXE" gives "F:". A bare file name gives an
  // empty string, which makes beside_executable() return a name relative to the current directory.
  size_t cut = exe_path.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : exe_path.substr(0, cut + 1);
}

std::string beside_executable(const std::string& exe_path,
                              const std::string& name) {
  return console_directory(exe_path) + name;
}

int read_config(const std::string& cfg_path, std::string* log_dir) {
  plat::File f;
  int rc = plat::open_file(
      cfg_path, mode_of(plat::Access::kRead, plat::Disposition::kOpenExisting),
      &f);
  if (rc != 0) return rc;
  char buf[kConfigReadSize] = {};
  long n = plat::read_file(f, buf, sizeof buf);
  plat::close_file(f);
  // A failed read counts as an empty file: the result is 0 with an empty path. Only a failed open
  // leaves `log_dir` as it was.
  if (n < 0) n = 0;
  std::string text = text_before_nul(buf, static_cast<size_t>(n));
  // 100 bytes without a NUL would give 100 characters, one over the limit.
  if (text.size() > kLogDirMax) text.resize(kLogDirMax);
  *log_dir = text;
  return 0;
}

ConfigWrite write_config(const std::string& cfg_path,
                         const std::string& log_dir) {
  // A read-only mark would make the open below fail. The result is not needed, since the file may
  // not exist yet and the open reports its own failure.
  plat::set_attributes(cfg_path, plat::kAttrNormal);
  plat::File f;
  // Every user's tool reads it, whatever the administrator's umask.
  plat::OpenMode mode = mode_of(plat::Access::kWrite,
                                plat::Disposition::kCreateAlways);
  mode.published = true;
  if (plat::open_file(cfg_path, mode, &f) != 0) {
    return ConfigWrite::kCreateFailed;
  }
  char buf[kConfigFileSize] = {};
  std::memcpy(buf, log_dir.data(),
              log_dir.size() < kConfigFileSize ? log_dir.size()
                                               : kConfigFileSize);
  long n = plat::write_file(f, buf, sizeof buf);
  int close_rc = plat::close_file(f);
  // The close counts too, because a delayed write error may show only there.
  if (n != static_cast<long>(sizeof buf) || close_rc != 0) {
    return ConfigWrite::kWriteFailed;
  }
  return ConfigWrite::kOk;
}

const char* config_write_message(ConfigWrite w) {
  switch (w) {
    case ConfigWrite::kCreateFailed:
      return "ERROR-041 Unable to create Config File";
    case ConfigWrite::kWriteFailed:
      return "ERROR-042 Unable to write Config File";
    case ConfigWrite::kOk:
      break;
  }
  return "";
}

std::string setup_log_directory(const std::string& input) {
  // The length is cut before the blank is looked for. Text that starts with a blank ends up empty
  // and creates nothing.
  std::string text = input.substr(0, kSetupInputMax);
  // Only the part before a blank is stored, so only it names directories.
  size_t blank = text.find(' ');
  if (blank != std::string::npos) text.resize(blank);
  if (text.find_first_not_of("\\/") == std::string::npos) return std::string();
  // "F:\LOGS\Q" tries "F:" and then "F:\LOGS", parents first. A leading separator is skipped, as
  // nothing stands before it.
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_separator(text[i]) && i > 0) {
      // Every user must reach the log directory, whatever the umask.
      plat::make_public_directory(text.substr(0, i));  // exists / drive: fine
    }
  }
  // "F:\LOGS\" loses its last separator, but "F:\" keeps it, because "F:" alone means the drive's
  // current directory.
  if (text.size() > 1 && is_separator(text.back()) &&
      text[text.size() - 2] != ':') {
    text.pop_back();
  }
  // The log directory itself is every metered user's to write.
  plat::make_shared_directory(text);
  return text;
}

std::string administrator_refusal(const std::string& console_dir) {
  std::string dir = console_dir;
  // Without its separator, but a root ("/", "F:\\") keeps it.
  while (dir.size() > 1 && is_separator(dir.back()) &&
         !(dir.size() == 3 && dir[1] == ':')) {
    dir.pop_back();
  }
  // Taken before the climb below, so the message names the console directory and not the parent
  // that was tested.
  const std::string shown = dir.empty() ? "." : dir;
  // setup makes the console directory: the one that holds it counts then.
  while (!dir.empty() && !plat::path_exists(dir)) {
    size_t sep = dir.find_last_of("\\/");
    if (sep == std::string::npos) {
      // A relative name with no parent left falls back to the current directory, tested as ".".
      dir.clear();
    } else if (sep == 0 || (sep == 2 && dir[1] == ':')) {
      // "F:\NEW" becomes "F:\" with its separator kept. The climb must stop here, since cutting a
      // root again gives the same root and the loop would not end on a missing drive.
      dir.resize(sep + 1);
      break;
    } else {
      dir.resize(sep);
    }
  }
  if (plat::may_write_directory(dir.empty() ? "." : dir)) return "";
  return "only the administrator may change metering: this user may not "
         "write the console directory " + shown;
}

EnvOpen open_env(const std::string& log_dir, metering::EnvNames* names) {
  std::string path = metering::env_file_name(log_dir);
  if (metering::read_env_file(path, names) == 0) return EnvOpen::kRead;
  *names = metering::EnvNames();
  return metering::write_env_file(path, *names) == 0 ? EnvOpen::kCreated
                                                     : EnvOpen::kFailed;
}

bool save_env(const std::string& log_dir, const metering::EnvNames& names) {
  std::string path = metering::env_file_name(log_dir);
  plat::set_attributes(path, plat::kAttrNormal);
  return metering::write_env_file(path, names) == 0;
}

}  // namespace console
