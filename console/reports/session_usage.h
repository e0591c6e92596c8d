// session_usage.h: how much a program was used, read from its session log
// (metering/session_log.h): users at once, hours at the Limit, starts,
// waits and who used it, per hour, day or week; and what another Limit
// would have made its users wait.
//
// Times are the stubs' local clock times as written, laid on one line of
// seconds ("local seconds": the civil date and time counted as if no clock
// ever changed, so a period is always 3600 or 86400 seconds; a use across
// a change of summer time is an hour longer or shorter than it was). The
// two-digit years mean 1970 to 2069.
//
// What each figure counts:
//  - a use runs from its start to its end; users at once is the number of
//    uses running, a use ending at the very second another starts not
//    overlapping it;
//  - peak: the most users at once within the period (those running as it
//    begins included); average: the use-seconds within it over its length;
//    at the Limit: the seconds with at least Limit users at once;
//  - starts: uses starting within the period; waits: waits that began
//    within it (arrival = start less the seconds waited), those ended by a
//    start and those given up alike, with the median and 90th percentile
//    of their lengths (nearest rank: the smallest length that at least
//    half, or 90 in 100, of them do not exceed); cancels and timeouts: the
//    waits given up within the period, with Esc or by the Timeout;
//  - users: the distinct user ids that used the program, or began a wait
//    or gave one up, within the period;
//  - hours: the use-seconds within the period over 3600.
//
// The what-if replays every recorded arrival up to the range's end, in
// arrival order, through the queue's rule (a free slot goes to whoever
// came first) with another Limit: a use keeps its recorded length and
// waits as long as it must; a wait that was given up waits as long as it
// really did and then leaves again, unless a slot comes first (it is then
// "served", holding the slot for no time, since how long it would have
// used it is not known). The waits it reports are those of the arrivals
// within the range.
//
// Reading is streamed and memory stays bounded: the log is read in pieces,
// the uses are replayed in arrival order (the log holds them in the order
// they ended), and when a log holds more uses than `record_budget` it is
// read again, a window of arrival hours at a time, each window within the
// budget (an hour alone may exceed it). The figures do not depend on the
// budget. Lines that are not session lines are counted and passed over.
#ifndef QUORVA_CONSOLE_REPORTS_SESSION_USAGE_H_
#define QUORVA_CONSOLE_REPORTS_SESSION_USAGE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace console {

// The local seconds of a date and time (a two-digit year is 1970-2069),
// and back.
int64_t usage_local_seconds(const plat::DateTime& t);
plat::DateTime usage_date_time(int64_t local_seconds);
// "1994-10-03T09:15:02", and "1994-10-03" for a day's start.
std::string usage_time_text(int64_t local_seconds);
std::string usage_day_text(int64_t local_seconds);

enum class UsageBy { kTotal, kHour, kDay, kWeek, kUser };

// Weeks begin on Monday. A period is a bucket cut to the range.
inline constexpr size_t kUsageMaxPeriods = 200000;
inline constexpr size_t kUsageRecordBudget = size_t{1} << 18;
// Distinct user ids kept apart; any more are counted under kUsageOtherUsers.
inline constexpr size_t kUsageMaxUsers = size_t{1} << 16;
inline constexpr const char* kUsageOtherUsers = "**OTHERS**";
inline constexpr int kUsageMaxLimit = 1024;

struct UsageQuery {
  // The range [from, to) in local seconds; unset: from the first day of
  // the log's starts, to the end of the last day of its starts and ends.
  std::optional<int64_t> from;
  std::optional<int64_t> to;
  UsageBy by = UsageBy::kTotal;
  int limit = 0;              // for the seconds at the Limit
  std::vector<int> what_if;   // other Limits to replay, each 1..1024
  size_t record_budget = kUsageRecordBudget;
};

struct UsagePeriod {
  int64_t start = 0, end = 0;  // local seconds, [start, end)
  int32_t peak = 0;
  int64_t use_seconds = 0;
  int64_t at_limit_seconds = 0;
  int32_t starts = 0, waits = 0, cancels = 0, timeouts = 0, users = 0;
  uint32_t wait_median = 0, wait_p90 = 0;  // seconds; 0 without waits
  double average() const {
    return end > start ? static_cast<double>(use_seconds) / (end - start) : 0;
  }
};

struct UserUsage {
  std::string user_id;
  int64_t use_seconds = 0;  // within the range
  int32_t starts = 0, waits = 0, cancels = 0, timeouts = 0;
};

// The waits of the range's arrivals: as recorded, or as a Limit replays
// them.
struct WaitFigures {
  int limit = 0;            // the Limit replayed (the program's own: recorded)
  int32_t arrivals = 0;     // uses and given-up waits arriving in the range
  int32_t waits = 0;        // of them, those that waited at all
  uint32_t median = 0, p90 = 0, longest = 0;  // seconds, over the waits
  int64_t wait_seconds = 0;
  int32_t gave_up = 0;      // waits given up
  int32_t served = 0;       // given-up waits a slot would have come to
};

// The recorded waits' lengths counted in bins: up to 1, 2, 5, 10, 15, 30
// and 60 minutes, 2 hours, and longer (the last bin).
inline constexpr uint32_t kUsageWaitBins[] = {60, 120, 300, 600, 900, 1800, 3600, 7200};
inline constexpr size_t kUsageWaitBinCount = std::size(kUsageWaitBins) + 1;

struct UsageFigures {
  bool log_opened = false;  // false: no session log (or none readable)
  bool read_failed = false; // a read failed: the figures are of what was read
  std::string error;        // a range too long for its periods, say
  int64_t range_start = 0, range_end = 0;  // equal when there is nothing
  int64_t lines = 0;        // session lines read
  int64_t unreadable = 0;   // lines that are not session lines
  int64_t estimated = 0;    // uses whose end is a sweep's estimate
  std::vector<UsagePeriod> periods;  // by period; one for kTotal and kUser
  std::vector<UserUsage> users;      // kUser: most hours first
  WaitFigures recorded;
  int32_t wait_bins[kUsageWaitBinCount] = {};  // the recorded waits
  std::vector<WaitFigures> what_if;  // in the order asked
};

// Where the log's bytes come from: calls `feed` with the bytes in order,
// pieces of any size, and returns false when the log cannot be opened
// (*failed set when a read failed part way). Called once per pass.
using UsageSource = std::function<bool(
    const std::function<void(const char* data, size_t size)>& feed,
    bool* failed)>;

UsageFigures usage_of_source(const UsageSource& source, const UsageQuery& q);
UsageFigures usage_of_text(const std::string& text, const UsageQuery& q);
// Reads the log (read-only, deny-none, never through a link), every pass
// up to the length it had at the first.
UsageFigures read_usage(const std::string& path, const UsageQuery& q);

}  // namespace console

#endif  // QUORVA_CONSOLE_REPORTS_SESSION_USAGE_H_
