// config.cc: QUORVA.CFG, QUORVA.ENV and the setup dialog's path rules.
#include "console/config.h"

#include <cstring>

#include "platform/platform.h"

namespace console {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Stops at the first NUL or after n bytes, so a field filled to its last byte, with no NUL, is
// still read within its bounds.
std::string text_before_nul(const char* buf, size_t n) {
  size_t len = 0;
  while (len < n && buf[len] != '\0') ++len;
  return std::string(buf, len);
}

// Denies nothing to others, so several machines can have the same file open at once.
plat::OpenMode mode_of(plat::Access a, plat::Disposition d) {
  plat::OpenMode m;
  m.access = a;
  m.share = plat::Share::kDenyNone;
  m.disposition = d;
  return m;
}

}  // namespace

// The separator stays on the result so that a name can be appended directly: "C:\APP\X.EXE" gives
// "C:\APP\" and "C:X.EXE" gives "C:". A bare file name gives an empty string, which makes
// beside_executable return a name relative to the current directory.
std::string console_directory(const std::string& exe_path) {
  size_t cut = exe_path.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : exe_path.substr(0, cut + 1);
}

std::string beside_executable(const std::string& exe_path,
                              const std::string& name) {
  return console_directory(exe_path) + name;
}

// When the file cannot be opened, the platform's error code is returned and *log_dir keeps its old
// value.
int read_config(const std::string& cfg_path, std::string* log_dir) {
  plat::File f;
  int rc = plat::open_file(
      cfg_path, mode_of(plat::Access::kRead, plat::Disposition::kOpenExisting),
      &f);
  if (rc != 0) return rc;
  char buf[kConfigReadSize] = {};
  long n = plat::read_file(f, buf, sizeof buf);
  plat::close_file(f);
  // A negative count must become 0 before the cast, which would otherwise turn it into a huge
  // length.
  if (n < 0) n = 0;
  std::string text = text_before_nul(buf, static_cast<size_t>(n));
  if (text.size() > kLogDirMax) text.resize(kLogDirMax);
  *log_dir = text;
  return 0;
}

ConfigWrite write_config(const std::string& cfg_path,
                         const std::string& log_dir) {
  // An attribute such as read-only could make the create below fail. The result is not needed,
  // because the open decides.
  plat::set_attributes(cfg_path, plat::kAttrNormal);
  plat::File f;
  if (plat::open_file(cfg_path,
                      mode_of(plat::Access::kWrite,
                              plat::Disposition::kCreateAlways),
                      &f) != 0) {
    return ConfigWrite::kCreateFailed;
  }
  // The file always has the same size: the text is cut to fit and the rest stays zero, which is
  // where read_config finds its end.
  char buf[kConfigFileSize] = {};
  std::memcpy(buf, log_dir.data(),
              log_dir.size() < kConfigFileSize ? log_dir.size()
                                               : kConfigFileSize);
  long n = plat::write_file(f, buf, sizeof buf);
  int close_rc = plat::close_file(f);
  // A failed close counts as a failed write, since an error in writing the data may only show up
  // then.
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
  std::string text = input.substr(0, kSetupInputMax);
  // Only the part before a blank is stored, so only it names directories.
  size_t blank = text.find(' ');
  if (blank != std::string::npos) text.resize(blank);
  // Empty input, or nothing but separators, names no directory, so nothing is created.
  if (text.find_first_not_of("\\/") == std::string::npos) return std::string();
  // Creates the parents from the top down: "C:\A\B" tries "C:" and then "C:\A", and the full path
  // follows after the loop. A separator at index 0 is skipped because nothing stands before it.
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_separator(text[i]) && i > 0) {
      plat::make_directory(text.substr(0, i));  // exists / drive only: fine
    }
  }
  // One trailing separator is dropped, but not after a colon: "C:\" is the root of the drive,
  // while "C:" means its current directory.
  if (text.size() > 1 && is_separator(text.back()) &&
      text[text.size() - 2] != ':') {
    text.pop_back();
  }
  // The result is ignored, so a returned path does not prove that the directory exists.
  plat::make_directory(text);
  return text;
}

std::string env_file_path(const std::string& log_dir) {
  return log_dir + "\\QUORVA.ENV";
}

EnvOpen open_env(const std::string& log_dir, EnvNames* names) {
  *names = EnvNames();
  std::string path = env_file_path(log_dir);
  plat::File f;
  if (plat::open_file(path,
                      mode_of(plat::Access::kRead,
                              plat::Disposition::kOpenExisting),
                      &f) == 0) {
    // The two names are fixed-size fields read one after the other from the same file position. A
    // short or failed read gives a shorter or empty name and the outcome is still kRead.
    char field[kEnvFieldSize];
    std::memset(field, 0, sizeof field);
    long n = plat::read_file(f, field, sizeof field);
    names->network_id = text_before_nul(field, n > 0 ? static_cast<size_t>(n) : 0);
    std::memset(field, 0, sizeof field);
    n = plat::read_file(f, field, sizeof field);
    names->extra_info = text_before_nul(field, n > 0 ? static_cast<size_t>(n) : 0);
    plat::close_file(f);
    return EnvOpen::kRead;
  }
  if (plat::open_file(path,
                      mode_of(plat::Access::kReadWrite,
                              plat::Disposition::kCreateAlways),
                      &f) != 0) {
    return EnvOpen::kFailed;
  }
  // A new file is all zeros, so both names read back as empty next time.
  char zeros[kEnvFileSize] = {};
  long n = plat::write_file(f, zeros, sizeof zeros);
  plat::close_file(f);
  return n == static_cast<long>(sizeof zeros) ? EnvOpen::kCreated
                                               : EnvOpen::kFailed;
}

std::string env_name_from_edit(const std::string& text) {
  std::string s = text.substr(0, kEnvEditMax);
  if (s.size() > kEnvNameMax) s.resize(kEnvNameMax);
  return s;
}

bool save_env(const std::string& log_dir, const EnvNames& names) {
  std::string path = env_file_path(log_dir);
  plat::set_attributes(path, plat::kAttrNormal);
  plat::File f;
  if (plat::open_file(path,
                      mode_of(plat::Access::kReadWrite,
                              plat::Disposition::kCreateAlways),
                      &f) != 0) {
    return false;
  }
  // Each name is cut to kEnvNameMax first. That limit must stay below kEnvFieldSize, or the first
  // name would lose its closing NUL or run into the second.
  char buf[kEnvFileSize] = {};
  std::string a = env_name_from_edit(names.network_id);
  std::string b = env_name_from_edit(names.extra_info);
  std::memcpy(buf, a.data(), a.size());
  std::memcpy(buf + kEnvFieldSize, b.data(), b.size());
  // Written as the same two fields, in the same order, that open_env reads.
  long n1 = plat::write_file(f, buf, kEnvFieldSize);
  long n2 = plat::write_file(f, buf + kEnvFieldSize, kEnvFieldSize);
  int close_rc = plat::close_file(f);
  return n1 == static_cast<long>(kEnvFieldSize) &&
         n2 == static_cast<long>(kEnvFieldSize) && close_rc == 0;
}

}  // namespace console
