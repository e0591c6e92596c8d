// platform/posix/system.cc: error codes and texts, environment, clock and
// sleeping.
#include <errno.h>
#include <sys/random.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace plat {

// Wraps libc and Linux calls behind the platform layer's own interface. Failures leave here as
// DOS-style codes from posix::dos_error(), while system_error_text() turns a raw errno value into
// words. Since errno belongs to the thread's latest failing call, last_system_error() has to be
// read before another call can overwrite it. The functions keep no state of their own; the
// environment ones act on the whole process.
int last_system_error() { return errno; }

std::string login_name() {
  // name:password:uid:...; the first entry for the uid is its login name.
  const std::string uid = std::to_string(getuid());
  if (FILE* f = std::fopen("/etc/passwd", "r")) {
    char line[1024];
    std::string found;
    while (found.empty() && std::fgets(line, sizeof line, f)) {
      std::string entry = line;
      size_t name_end = entry.find(':');
      size_t uid_begin = entry.find(':', name_end + 1);
      // Without a first colon, name_end + 1 wraps to 0 and the second search finds nothing either,
      // so a malformed line is skipped before any field is cut from it.
      if (name_end == std::string::npos || uid_begin == std::string::npos) {
        continue;
      }
      size_t uid_end = entry.find(':', uid_begin + 1);
      // The whole field is compared, so uid 100 does not match 1000. In "bob:x:100:..." the colons
      // are at 3, 5 and 9: three characters from position 6 are compared.
      if (entry.compare(uid_begin + 1, uid_end - uid_begin - 1, uid) == 0) {
        found = entry.substr(0, name_end);
      }
    }
    std::fclose(f);
    if (!found.empty()) return found;
  }
  // Reached when no entry matches or the file cannot be opened; a variable that is set but empty
  // is passed over.
  for (const char* var : {"LOGNAME", "USER"}) {
    const char* value = std::getenv(var);
    if (value && *value) return value;
  }
  return "";
}

std::string system_error_text(int system_error) {
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(system_error, buf, sizeof buf);
  return text ? std::string(text) : std::string("system error");
}

namespace posix {

int dos_error(int err) {
  switch (err) {
    case 0: return kOk;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case ENOTEMPTY:
      return kErrAccessDenied;
    case EEXIST: return kErrFileExists;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM:
    case E2BIG: return kErrNoMemory;
    case ENOEXEC: return kErrBadFormat;
    case EINVAL: return kErrInvalidAccess;
    case EAGAIN: return kErrLockViolation;
    case ENXIO:
    case ENODEV: return kErrInvalidDrive;
    case EBUSY: return kErrSharingViolation;
    case ENOSPC:
    case EDQUOT: return 39;  // DOS "disk full"
    default: return kErrGeneralFailure;
  }
}

}  // namespace posix

// ---------------------------------------------------------------------------
// Environment and time

bool get_env(const std::string& name, std::string* value) {
  const char* v = std::getenv(name.c_str());
  // A variable set to nothing still counts as present; when it is missing, *value stays untouched.
  if (!v) return false;
  *value = v;
  return true;
}

void set_env(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) { unsetenv(name.c_str()); }

int64_t time_seconds() { return static_cast<int64_t>(::time(nullptr)); }

int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before multiplying, so the product is 64-bit. 5 s and 250999999 ns give 5250: the
  // fraction is cut, not rounded.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

DateTime local_now() {
  time_t now = ::time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

void sleep_ms(int milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  // nanosleep() rejects a tv_nsec of a full second or more, hence the split: 1500 becomes 1 s and
  // 500000000 ns.
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // A signal leaves the unslept remainder in ts, so the next round sleeps only that.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

long current_process_id() { return static_cast<long>(getpid()); }

uint64_t random_u64() {
  uint64_t v = 0;
  ssize_t got = 0;
  do {
    got = getrandom(&v, sizeof v, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof v)) {
    // No random source at all: the clock and the process, at the least.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Shifts bind tighter than xor: the process id lands in the upper 32 bits.
    v = static_cast<uint64_t>(ts.tv_nsec) * 0x9E3779B97F4A7C15ull ^
        static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(ts.tv_sec);
  }
  return v;
}

}  // namespace plat
