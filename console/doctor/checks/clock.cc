// clock.cc: the file server's clock against this machine's.
#include "console/doctor/check.h"

namespace doctor {
namespace {

// Seconds since 1970 of a civil date and time (no time zone: both sides are
// the same local time).
int64_t civil_seconds(int y, int m, int d, int hh, int mm, int ss) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the end.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years too.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Days since 1 March: 10 March gives 9, and 1 April gives (153 + 2) / 5 = 31.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The constant moves day 0 to 1970-01-01, for which the sum before it is exactly 719468.
  int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + hh * 3600 + mm * 60 + ss;
}

}  // namespace

// A file's timestamp on the share stands for the server's clock, so a scratch file is written,
// stamped and compared with `now`.
void check_clock(const std::string& log_dir,
                 const std::function<plat::DateTime()>& now, Report* r) {
  std::string scratch = scratch_name(log_dir, "clock");
  plat::File f;
  int rc = create_new(scratch, &f);
  if (rc != 0) {
    r->warn("clock", scratch + ": cannot be created (" + plat::dos_error_text(rc) + ")",
            "");
    return;
  }
  plat::write_file(f, "t", 1);
  plat::flush_file(f);
  plat::close_file(f);
  // Taken right after the close, so that little time passes between the two readings.
  plat::DateTime here = now();
  uint16_t date = 0, time = 0;
  rc = plat::get_file_time(scratch, &date, &time);
  // Removed before the result is tested, so the file goes on both paths.
  plat::remove_file(scratch);
  if (rc != 0) {
    r->warn("clock", scratch + ": its time cannot be read", "");
    return;
  }
  // Unpacks the DOS date and time: 23146 is 45, 3 and 10, so 2025-03-10. Seconds are stored
  // halved, hence the doubling and a precision of two seconds.
  int64_t server = civil_seconds(1980 + (date >> 9), (date >> 5) & 15, date & 31,
                                 time >> 11, (time >> 5) & 63, (time & 31) * 2);
  int64_t mine = civil_seconds(here.year, here.month, here.day, here.hour,
                               here.minute, here.second);
  int64_t diff = server - mine;
  std::string amount = std::to_string(diff < 0 ? -diff : diff) + " seconds";
  // A difference of exactly the slack still counts as agreement.
  if (diff > kClockSlackSeconds || diff < -kClockSlackSeconds) {
    r->warn("clock",
            "the file server's clock is " + amount + (diff > 0 ? " ahead of" : " behind") +
                " this machine's (a file written to " + log_dir + ")",
            "synchronise every machine with NTP: audit lines carry each "
            "workstation's time and the reports count days by it");
  } else {
    r->ok("clock", "the file server's clock and this machine's agree within " +
          std::to_string(kClockSlackSeconds) + " seconds");
  }
}

namespace {

void run_clock(Share& s, const Options& o, Report* r) {
  // Falls back to the platform's local time when the options supply no clock.
  check_clock(s.state.log_dir, o.now ? o.now : plat::local_now, r);
}

}  // namespace

namespace checks {
extern const CheckList clock;
constexpr Check kChecks[] = {
  {"clock", 130, kNeedsLogDirectory, run_clock},
};
const CheckList clock = kChecks;
}  // namespace checks

}  // namespace doctor
