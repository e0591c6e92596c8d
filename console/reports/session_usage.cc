// session_usage.cc: the usage figures and the what-if replay, read from a
// session log in arrival order with bounded memory.
#include "console/reports/session_usage.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_map>

#include "metering/session_log.h"

namespace console {

namespace {

// Turns a session log into usage figures per period, per user and per what-if Limit without
// holding the whole log. usage_of_source() reads its source once or more; each pass keeps the next
// records in arrival order, up to the budget, and hands them to one Replay. That queues starts,
// ends and give-ups as events and moves a single clock forward, filling the periods it crosses.
// The clock cannot go back, so records must reach take() sorted by arrives_before(), over the
// passes too, and finish() must come last.
constexpr int64_t kDay = 86400;
constexpr int64_t kHour = 3600;
constexpr size_t kLineKeep = 4096;  // far more than any line a stub writes
// 2^40 seconds is over 34,000 years; to_record() cuts longer waits to it, so that start minus wait
// stays far from the int64_t limits.
constexpr int64_t kMaxWaited = int64_t{1} << 40;

// Rounds down where C++ division rounds toward zero, so times before 1970 fall in the right day or
// hour: -1 over 86400 gives -1, not 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int m, int d) {
  // The year is counted from March, which puts the leap day at its end. 1970-01-01 becomes year
  // 1969, era 4, year 369 of the era, day 306: 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil(), with the same March years. Day 0 gives era 4, doe 135080, yoe
// 369, doy 306 and mp 10, which is January 1, and the year goes up by one to 1970.
void civil_from_days(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

int64_t day_start(int64_t t) { return floor_div(t, kDay) * kDay; }

// The start of the bucket holding t: an hour, a day, or the week from its
// Monday (1970-01-01 was a Thursday).
int64_t bucket_start(UsageBy by, int64_t t) {
  switch (by) {
    case UsageBy::kHour:
      return floor_div(t, kHour) * kHour;
    case UsageBy::kDay:
      return day_start(t);
    case UsageBy::kWeek: {
      int64_t d = floor_div(t, kDay);
      // Day 0 is a Thursday, so d + 3 counts from a Monday: day 0 gives 3 and its week starts at
      // day -3, 1969-12-29. The added 7 and second remainder keep the offset within 0 to 6 for
      // days before 1970.
      int64_t monday = d - (((d + 3) % 7) + 7) % 7;
      return monday * kDay;
    }
    default:
      return t;
  }
}

int64_t bucket_length(UsageBy by) {
  switch (by) {
    case UsageBy::kHour:
      return kHour;
    case UsageBy::kDay:
      return kDay;
    case UsageBy::kWeek:
      return 7 * kDay;
    default:
      // 0 means that the range is not cut into buckets; make_periods() then makes it one period.
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Wait lengths and their percentiles: exact while few, then a histogram
// exact to the second below two hours and to the minute below a week
// (memory stays bounded however many waits a period has).

class WaitDistribution {
 public:
  void add(uint32_t v) {
    ++count_;
    longest_ = std::max(longest_, v);
    if (bins_.empty()) {
      // The 4097th value moves the whole list into the bins. It is already in values_ by then,
      // hence the return: falling through to the last line would count it twice.
      values_.push_back(v);
      if (values_.size() <= kExact) return;
      bins_.assign(kBins, 0);
      for (uint32_t x : values_) ++bins_[bin_of(x)];
      values_.clear();
      values_.shrink_to_fit();
      return;
    }
    ++bins_[bin_of(v)];
  }

  // Nearest rank: the smallest length that at least p in 100 of the waits
  // do not exceed.
  uint32_t percentile(int p) {
    if (count_ == 0) return 0;
    // The rank is count * p / 100 rounded up: of 10 waits, p 90 gives (900 + 99) / 100 = 9, the
    // ninth shortest, and p 50 gives the fifth.
    uint64_t rank = (count_ * static_cast<uint64_t>(p) + 99) / 100;
    if (rank < 1) rank = 1;
    if (bins_.empty()) {
      // This reorders values_, which does no harm because their order carries no meaning; it is
      // why the method is not const.
      std::nth_element(values_.begin(), values_.begin() + (rank - 1),
                       values_.end());
      return values_[rank - 1];
    }
    uint64_t seen = 0;
    for (size_t b = 0; b < bins_.size(); ++b) {
      seen += bins_[b];
      // A binned length is reported as the start of its bin: a wait of 7259 seconds comes back as
      // 7200.
      if (seen >= rank) return std::min(lower_of(b), longest_);
    }
    return longest_;
  }

  uint32_t longest() const { return longest_; }
  uint64_t count() const { return count_; }

  void clear() {
    values_.clear();
    // Bins once made are zeroed and kept, so add() goes on counting in them after a clear().
    if (!bins_.empty()) bins_.assign(kBins, 0);
    count_ = 0;
    longest_ = 0;
  }

 private:
  static constexpr size_t kExact = 4096;
  static constexpr uint32_t kSeconds = 7200;
  static constexpr uint32_t kWeek = 7 * 86400;
  static constexpr size_t kMinuteBins = (kWeek - kSeconds) / 60;
  static constexpr size_t kHourBins = 24 * 366;
  static constexpr size_t kBins = kSeconds + kMinuteBins + kHourBins;

  // Three runs of bins follow each other: seconds, minutes, hours. 7320 seconds go to bin 7200 +
  // 120 / 60 = 7202, and lower_of(7202) gives 7320 back. The last bin also takes whatever lies
  // beyond the hour bins. Both functions must change together.
  static size_t bin_of(uint32_t v) {
    if (v < kSeconds) return v;
    if (v < kWeek) return kSeconds + (v - kSeconds) / 60;
    return std::min<size_t>(kSeconds + kMinuteBins + (v - kWeek) / 3600,
                            kBins - 1);
  }
  static uint32_t lower_of(size_t b) {
    if (b < kSeconds) return static_cast<uint32_t>(b);
    if (b < kSeconds + kMinuteBins) {
      return kSeconds + static_cast<uint32_t>(b - kSeconds) * 60;
    }
    return kWeek + static_cast<uint32_t>(b - kSeconds - kMinuteBins) * 3600;
  }

  std::vector<uint32_t> values_;
  std::vector<uint32_t> bins_;
  uint64_t count_ = 0;
  uint32_t longest_ = 0;
};

// Clamps to what a uint32_t holds, so a negative or huge difference cannot wrap into a plausible
// wait.
uint32_t wait_length(int64_t seconds) {
  if (seconds < 0) return 0;
  return seconds > 0xffffffffLL ? 0xffffffffu : static_cast<uint32_t>(seconds);
}

// ---------------------------------------------------------------------------
// Records: one use or given-up wait, in local seconds.

struct Record {
  int64_t arrival = 0;
  int64_t start = 0;
  int64_t end = 0;   // == start for a wait given up
  uint64_t seq = 0;  // the line's place in the log: ties keep log order
  uint32_t user = 0;
  metering::SessionWait wait = metering::SessionWait::kNone;
  bool started() const {
    return wait == metering::SessionWait::kNone ||
           wait == metering::SessionWait::kGotSlot;
  }
};

// A strict order without ties between different lines, since seq differs for each. The passes rely
// on this: one resumes just after the last record of the one before, without losing or repeating a
// line of the same arrival.
bool arrives_before(const Record& a, const Record& b) {
  return a.arrival != b.arrival ? a.arrival < b.arrival : a.seq < b.seq;
}

class UserTable {
 public:
  // Gives a user id a small index that stays the same over all passes. Once kUsageMaxUsers names
  // are held, new ids share the single index of other(), while ids already known keep their own;
  // that bounds the memory.
  uint32_t intern(const std::string& id) {
    auto it = index_.find(id);
    if (it != index_.end()) return it->second;
    if (names_.size() >= kUsageMaxUsers) return other();
    uint32_t n = static_cast<uint32_t>(names_.size());
    names_.push_back(id);
    index_.emplace(id, n);
    return n;
  }
  size_t size() const { return names_.size(); }
  const std::string& name(uint32_t i) const { return names_[i]; }

 private:
  uint32_t other() {
    if (other_ == UINT32_MAX) {
      other_ = static_cast<uint32_t>(names_.size());
      // The shared name is not put into index_, so a log user with that very id does not find this
      // entry by lookup.
      names_.push_back(kUsageOtherUsers);
    }
    return other_;
  }
  std::vector<std::string> names_;
  std::unordered_map<std::string, uint32_t> index_;
  uint32_t other_ = UINT32_MAX;
};

// ---------------------------------------------------------------------------
// The replay: records in arrival order, their starts, ends and give-ups as
// events in time order, the periods filled as time moves past them.

class Replay {
 public:
  Replay(const UsageQuery& q, int64_t r0, int64_t r1, std::vector<UsagePeriod> periods)
      : q_(q), r0_(r0), r1_(r1), periods_(std::move(periods)) {
    for (int limit : q.what_if) {
      Sim s;
      s.figures.limit = limit;
      sims_.push_back(std::move(s));
    }
    recorded_.figures.limit = q.limit;
    // Without periods the clock starts past the range, so move_to() never indexes the empty
    // vector.
    if (periods_.empty()) cur_ = kAfter;
  }

  // Takes the next record in arrival order. Waits count in the period of the arrival, but starts
  // and give-ups only when their event comes due, perhaps in a later period. Events are therefore
  // queued here and applied by a later drain().
  void take(const Record& r, UserTable& users) {
    // Every event of a later record lies at or after this arrival, and no
    // later record ends at it: what is due by now is final.
    drain(r.arrival);
    move_to(r.arrival);
    // The table may have grown since the last record, and the per-user vectors are indexed by its
    // numbers.
    marks_.resize(users.size(), 0);
    user_figures_.resize(users.size());
    bool in_range = r.arrival >= r0_ && r.arrival < r1_;
    const bool waited = r.wait != metering::SessionWait::kNone;
    if (in_range && waited) {
      UsagePeriod& p = enter();
      ++p.waits;
      period_waits_.add(wait_length(r.start - r.arrival));
      mark(r.user);
    }
    count_user(r);
    replay_waits(r, in_range);
    if (r.started()) {
      // A use that ends in the second it starts counts as a start, but gets no end event and never
      // adds to the users at once.
      push({r.start, kStart, r.user, r.end > r.start});
      if (r.end > r.start) push({r.end, kEnd, r.user, true});
    } else {
      push({r.start, r.wait == metering::SessionWait::kCancel ? kCancel : kTimeout,
            r.user, false});
    }
  }

  void finish(const UserTable& users, UsageFigures* out) {
    // Events left in the queue are applied first; move_to() then closes the periods that time has
    // not yet passed. Both must happen before periods_ is moved out.
    drain(std::numeric_limits<int64_t>::max());
    move_to(r1_);
    out->periods = std::move(periods_);
    out->recorded = recorded_.finish();
    std::copy(std::begin(wait_bins_), std::end(wait_bins_), out->wait_bins);
    for (Sim& s : sims_) out->what_if.push_back(s.finish());
    if (q_.by == UsageBy::kUser) {
      for (size_t i = 0; i < user_figures_.size(); ++i) {
        UserUsage u = user_figures_[i];
        // Users can be known without figures, for example when their records lie before the range
        // and were read only for the what-if replay.
        if (u.use_seconds == 0 && u.starts == 0 && u.waits == 0 &&
            u.cancels == 0 && u.timeouts == 0) {
          continue;
        }
        u.user_id = users.name(static_cast<uint32_t>(i));
        out->users.push_back(std::move(u));
      }
      std::sort(out->users.begin(), out->users.end(),
                [](const UserUsage& a, const UserUsage& b) {
                  if (a.use_seconds != b.use_seconds) return a.use_seconds > b.use_seconds;
                  if (a.starts != b.starts) return a.starts > b.starts;
                  return a.user_id < b.user_id;
                });
    }
  }

 private:
  // At one instant ends come first: a slot given back and taken in the
  // same second is never two users at once.
  enum Kind : uint8_t { kEnd = 0, kStart = 1, kCancel = 2, kTimeout = 3 };
  struct Event {
    int64_t time;
    Kind kind;
    uint32_t user;
    bool runs;  // a start of a use that lasts (ends after it starts)
  };
  struct Later {
    // The comparison is reversed because std::priority_queue keeps its largest element on top, and
    // here the earliest event must be there.
    bool operator()(const Event& a, const Event& b) const {
      return a.time != b.time ? a.time > b.time : a.kind > b.kind;
    }
  };

  struct Waits {
    WaitFigures figures;
    WaitDistribution lengths;
    void add(uint32_t w) {
      ++figures.waits;
      figures.wait_seconds += w;
      lengths.add(w);
    }
    WaitFigures finish() {
      figures.median = lengths.percentile(50);
      figures.p90 = lengths.percentile(90);
      figures.longest = lengths.longest();
      return figures;
    }
  };
  struct Sim : Waits {
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<int64_t>> busy;
  };

  static constexpr size_t kBefore = SIZE_MAX;
  static constexpr size_t kAfter = SIZE_MAX - 1;

  void push(const Event& e) { events_.push(e); }

  // Applies the events due up to and including `until`, moving the clock to each one first, so the
  // time before it is counted with the users of that time.
  void drain(int64_t until) {
    while (!events_.empty() && events_.top().time <= until) {
      Event e = events_.top();
      events_.pop();
      move_to(e.time);
      apply(e);
    }
  }

  bool in_range(int64_t t) const { return t >= r0_ && t < r1_; }

  void apply(const Event& e) {
    switch (e.kind) {
      // An end is queued only for a use that lasts, and its start lies earlier, so the user's
      // entry in open_ exists by now.
      case kEnd:
        --at_once_;
        if (--open_[e.user] == 0) open_.erase(e.user);
        break;
      case kStart:
        if (e.runs) {
          // The new use is counted before enter(), so a period entered by this very start includes
          // it in its peak and its users.
          ++at_once_;
          ++open_[e.user];
        }
        if (in_range(e.time)) {
          UsagePeriod& p = enter();
          ++p.starts;
          p.peak = std::max(p.peak, at_once_);
          mark(e.user);
        }
        break;
      case kCancel:
      case kTimeout:
        if (in_range(e.time)) {
          UsagePeriod& p = enter();
          ++(e.kind == kCancel ? p.cancels : p.timeouts);
          mark(e.user);
        }
        break;
    }
  }

  // The current period, entered if it was not: it begins with the users of
  // the uses running at that moment.
  UsagePeriod& enter() {
    UsagePeriod& p = periods_[cur_];
    if (!entered_) {
      entered_ = true;
      p.peak = at_once_;
      for (const auto& [user, n] : open_) mark(user);
    }
    return p;
  }

  void mark(uint32_t user) {
    if (marks_.size() <= user) marks_.resize(user + 1, 0);
    // Holding the period's number plus one lets a user count once per period without clearing
    // marks_ at each change; 0 means not counted yet.
    if (marks_[user] != cur_ + 1) {
      marks_[user] = static_cast<uint32_t>(cur_ + 1);
      ++periods_[cur_].users;
    }
  }

  void leave() {
    UsagePeriod& p = enter();
    p.wait_median = period_waits_.percentile(50);
    p.wait_p90 = period_waits_.percentile(90);
    period_waits_.clear();
    entered_ = false;
    cur_ = cur_ + 1 < periods_.size() ? cur_ + 1 : kAfter;
  }

  // Moves the clock to t, counting the users at once over the time passed.
  void move_to(int64_t t) {
    // Goes forward in steps that stop at each period's end, so time is shared out exactly. Two
    // uses running from 08:59:50 to 09:00:10 give each of the two hours 2 * 10 = 20 use seconds. A
    // t at or before now_ changes nothing.
    while (now_ < t) {
      if (cur_ == kBefore) {
        if (t < r0_) {
          now_ = t;
          return;
        }
        now_ = r0_;
        cur_ = 0;
        entered_ = false;
        continue;
      }
      if (cur_ == kAfter) {
        now_ = t;
        return;
      }
      UsagePeriod& p = periods_[cur_];
      int64_t stop = std::min(t, p.end);
      if (stop > now_) {
        enter();
        p.use_seconds += static_cast<int64_t>(at_once_) * (stop - now_);
        if (at_once_ >= q_.limit) p.at_limit_seconds += stop - now_;
      }
      now_ = stop;
      if (now_ == p.end) leave();
    }
  }

  void count_user(const Record& r) {
    UserUsage& u = user_figures_[r.user];
    if (r.started()) {
      // Only the part of the use inside the range counts: with a range from midnight, a use from
      // 23:50 to 00:10 adds 600 seconds. Its start lies outside and is not counted.
      int64_t a = std::max(r.start, r0_), b = std::min(r.end, r1_);
      if (b > a) u.use_seconds += b - a;
      if (in_range(r.start)) ++u.starts;
    } else if (in_range(r.start)) {
      ++(r.wait == metering::SessionWait::kCancel ? u.cancels : u.timeouts);
    }
    if (r.wait != metering::SessionWait::kNone && in_range(r.arrival)) ++u.waits;
  }

  // The recorded waits of the range's arrivals, and each Limit's replay.
  void replay_waits(const Record& r, bool in_range) {
    const int64_t patience = r.start - r.arrival;
    if (in_range) {
      ++recorded_.figures.arrivals;
      if (r.wait != metering::SessionWait::kNone) {
        uint32_t w = wait_length(patience);
        recorded_.add(w);
        // Takes the first bin whose bound is not below the wait. A wait above the last bound lands
        // one past the bounds, so wait_bins_ needs one element more than kUsageWaitBins.
        size_t bin = 0;
        while (bin < std::size(kUsageWaitBins) && w > kUsageWaitBins[bin]) ++bin;
        ++wait_bins_[bin];
      }
      if (!r.started()) ++recorded_.figures.gave_up;
    }
    for (Sim& s : sims_) {
      const size_t slots = static_cast<size_t>(s.figures.limit);
      const bool free_now = s.busy.size() < slots;
      // `busy` holds the end of the last use in each slot taken so far, the earliest on top. With
      // Limit 1 and a use ending at 160, an arrival at 130 gets its slot at 160 and waits 30.
      // top() needs a non-empty queue, hence Limits of at least 1.
      const int64_t free_at = free_now ? r.arrival : std::max(r.arrival, s.busy.top());
      if (r.started()) {
        if (!free_now) s.busy.pop();
        s.busy.push(free_at + std::max<int64_t>(0, r.end - r.start));
      }
      // Arrivals before the range have taken their slots above, so the range begins with realistic
      // occupancy, but they add no figures.
      if (!in_range) continue;
      ++s.figures.arrivals;
      // A recorded start waits as long as it takes. A recorded give-up is served only if a slot
      // comes free within the time it really waited; it takes no slot, as its record has no length
      // of use.
      if (r.started() || free_at <= r.arrival + patience) {
        if (!r.started()) ++s.figures.served;
        if (free_at > r.arrival) s.add(wait_length(free_at - r.arrival));
      } else {
        ++s.figures.gave_up;
        s.add(wait_length(patience));
      }
    }
  }

  // A reference: the query must outlive the Replay.
  const UsageQuery& q_;
  const int64_t r0_, r1_;
  std::vector<UsagePeriod> periods_;
  size_t cur_ = kBefore;
  bool entered_ = false;
  int64_t now_ = std::numeric_limits<int64_t>::min();
  // Counts uses, so a user with two running counts twice here, while open_ holds that user once
  // with a count of 2.
  int32_t at_once_ = 0;
  std::unordered_map<uint32_t, int32_t> open_;  // users of the uses running
  std::vector<uint32_t> marks_;                 // period + 1 a user counted in
  std::priority_queue<Event, std::vector<Event>, Later> events_;
  WaitDistribution period_waits_;
  std::vector<UserUsage> user_figures_;
  Waits recorded_;
  int32_t wait_bins_[kUsageWaitBinCount] = {};
  std::vector<Sim> sims_;
};

std::vector<UsagePeriod> make_periods(UsageBy by, int64_t r0, int64_t r1,
                                      std::string* error) {
  std::vector<UsagePeriod> out;
  if (r1 <= r0) return out;
  int64_t len = bucket_length(by);
  if (len == 0) {
    out.push_back(UsagePeriod{r0, r1});
    return out;
  }
  int64_t first = bucket_start(by, r0);
  // Tested before the loop, so that a vast range is refused without building its periods.
  if ((r1 - first + len - 1) / len > static_cast<int64_t>(kUsageMaxPeriods)) {
    *error = "the range holds more than " + std::to_string(kUsageMaxPeriods) +
             " periods: narrow it with --from and --to, or take longer periods";
    return out;
  }
  for (int64_t b = first; b < r1; b += len) {
    // The first and last periods are cut to the range: by hour, 08:30 to 10:00 gives 08:30-09:00
    // and 09:00-10:00. Periods thus join without gaps, as move_to() needs.
    UsagePeriod p;
    p.start = std::max(b, r0);
    p.end = std::min(b + len, r1);
    out.push_back(p);
  }
  return out;
}

// Splits the bytes into lines (each kept to its first kLineKeep bytes) and
// hands each to `take`; finish() takes a last line without its line feed.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(const std::string&)> take)
      : take_(std::move(take)) {}
  void feed(const char* data, size_t size) {
    const char* end = data + size;
    while (data < end) {
      const char* lf = std::find(data, end, '\n');
      size_t room = kLineKeep - line_.size();
      // Once the line is full, room is 0 and the rest is skipped up to the line feed, even over
      // several pieces.
      line_.append(data, std::min(room, static_cast<size_t>(lf - data)));
      if (lf == end) return;
      take_(line_);
      line_.clear();
      data = lf + 1;
    }
  }
  void finish() {
    if (!line_.empty()) take_(line_);
    line_.clear();
  }

 private:
  std::function<void(const std::string&)> take_;
  std::string line_;
};

}  // namespace

int64_t usage_local_seconds(const plat::DateTime& t) {
  int64_t year = t.year;
  // Two-digit years from 70 to 99 are taken as 19xx, those from 0 to 69 as 20xx.
  if (year >= 0 && year < 100) year += year < 70 ? 2000 : 1900;
  return days_from_civil(year, t.month, t.day) * kDay + t.hour * kHour +
         t.minute * 60 + t.second;
}

plat::DateTime usage_date_time(int64_t s) {
  plat::DateTime t;
  int64_t day = floor_div(s, kDay);
  // Never negative, because the day was rounded down: -1 gives day -1 and 86399, that is
  // 1969-12-31 23:59:59.
  int64_t rest = s - day * kDay;
  civil_from_days(day, &t.year, &t.month, &t.day);
  t.hour = static_cast<int>(rest / kHour);
  t.minute = static_cast<int>(rest % kHour / 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

std::string usage_time_text(int64_t s) {
  plat::DateTime t = usage_date_time(s);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year,
                t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

std::string usage_day_text(int64_t s) { return usage_time_text(s).substr(0, 10); }

UsageFigures usage_of_source(const UsageSource& source, const UsageQuery& q) {
  UsageFigures out;
  for (int limit : q.what_if) {
    if (limit < 1 || limit > kUsageMaxLimit) {
      out.error = "a what-if Limit is 1 to " + std::to_string(kUsageMaxLimit);
      return out;
    }
  }
  const size_t budget = std::max<size_t>(q.record_budget, 1);
  UserTable users;
  // A record matters when it can touch the range: every arrival before its
  // end for a replay, else only the uses that overlap it.
  auto matters = [&](const Record& r) {
    if (q.to && r.arrival >= *q.to) return false;
    if (q.what_if.empty() && q.from && r.end <= *q.from && r.start < *q.from) {
      return false;
    }
    return true;
  };
  auto to_record = [&](const metering::SessionEntry& e, uint64_t seq) {
    Record r;
    r.start = usage_local_seconds(e.start);
    // An end before the start is raised to the start, so no use has a negative length.
    r.end = e.started() ? std::max(r.start, usage_local_seconds(e.end)) : r.start;
    r.arrival = r.start - std::min(e.waited, kMaxWaited);
    r.wait = e.wait;
    r.seq = seq;
    return r;
  };

  // One pass: the `budget` records that come first in arrival order after
  // `after` (null: from the beginning), in a heap whose top is the latest.
  struct Window {
    std::vector<Record> records;  // a heap once the budget is reached
    bool heaped = false;
    bool complete = true;  // every record after `after` is in it
  };
  bool first_pass = true;
  bool any = false;
  int64_t min_start = 0, max_end = 0;
  auto pass = [&](const Record* after, Window* w) {
    w->records.clear();
    w->heaped = false;
    w->complete = true;
    uint64_t seq = 0;
    LineSplitter lines([&](const std::string& text) {
      // Unreadable lines take a number too, so a line has the same seq in each pass as long as the
      // source repeats the same bytes.
      uint64_t my = seq++;
      metering::SessionEntry e;
      if (!metering::parse_session_line(text, &e)) {
        if (first_pass) ++out.unreadable;
        return;
      }
      Record r = to_record(e, my);
      if (first_pass) {
        ++out.lines;
        if (e.end_kind == metering::SessionEnd::kEstimated) ++out.estimated;
        min_start = any ? std::min(min_start, r.start) : r.start;
        max_end = any ? std::max(max_end, r.end) : r.end;
        any = true;
      }
      if (!matters(r) || (after && !arrives_before(*after, r))) return;
      // A full window gives up its latest record for an earlier one. With a budget of 2, arrivals
      // 10, 30, 20 leave 10 and 20; 30 is found again by the next pass.
      if (w->records.size() == budget) {
        w->complete = false;
        if (!w->heaped) {
          std::make_heap(w->records.begin(), w->records.end(), arrives_before);
          w->heaped = true;
        }
        if (!arrives_before(r, w->records.front())) return;
        std::pop_heap(w->records.begin(), w->records.end(), arrives_before);
        w->records.pop_back();
      }
      r.user = users.intern(e.user_id);
      w->records.push_back(r);
      if (w->heaped) std::push_heap(w->records.begin(), w->records.end(), arrives_before);
    });
    bool failed = false;
    bool opened = source([&](const char* d, size_t n) { lines.feed(d, n); }, &failed);
    lines.finish();
    if (failed) out.read_failed = true;
    if (w->heaped) {
      std::sort_heap(w->records.begin(), w->records.end(), arrives_before);
    } else {
      std::sort(w->records.begin(), w->records.end(), arrives_before);
    }
    first_pass = false;
    return opened;
  };

  Window w;
  out.log_opened = pass(nullptr, &w);
  int64_t r0 = q.from ? *q.from : (any ? day_start(min_start) : 0);
  // The default range runs to the end of the day holding the latest end. A log without a readable
  // line gives an empty range and no periods.
  int64_t r1 = q.to ? *q.to : (any ? day_start(max_end) + kDay : r0);
  if (r1 < r0) r1 = r0;
  out.range_start = r0;
  out.range_end = r1;
  std::vector<UsagePeriod> periods =
      make_periods(q.by == UsageBy::kUser ? UsageBy::kTotal : q.by, r0, r1, &out.error);
  if (!out.error.empty()) return out;

  Replay replay(q, r0, r1, std::move(periods));
  while (true) {
    for (const Record& r : w.records) replay.take(r, users);
    if (w.complete || w.records.empty() || !out.log_opened) break;
    // A copy, because pass() clears w.records while it still compares with this record.
    Record last = w.records.back();
    if (!pass(&last, &w)) break;  // the log went away: what was read stands
  }
  replay.finish(users, &out);
  return out;
}

UsageFigures usage_of_text(const std::string& text, const UsageQuery& q) {
  return usage_of_source(
      [&](const std::function<void(const char*, size_t)>& feed, bool*) {
        feed(text.data(), text.size());
        return true;
      },
      q);
}

UsageFigures read_usage(const std::string& path, const UsageQuery& q) {
  int64_t length = -1;  // every pass reads what the first found
  return usage_of_source(
      [&](const std::function<void(const char*, size_t)>& feed, bool* failed) {
        plat::File f;
        plat::OpenMode mode;  // read-only, deny-none, existing
        mode.no_follow = true;
        if (plat::open_file(path, mode, &f) != 0) return false;
        // A log may grow between passes. Keeping to the first length gives later passes the same
        // lines, with the same seq.
        if (length < 0) length = plat::file_length(f);
        std::vector<char> buf(size_t{1} << 16);
        int64_t at = 0;
        while (at < length) {
          size_t want = static_cast<size_t>(
              std::min<int64_t>(length - at, static_cast<int64_t>(buf.size())));
          long n = plat::read_at(f, static_cast<uint64_t>(at), buf.data(), want);
          // A negative count is a read error and is reported; 0 means the file ended early. In
          // both cases what was read before still counts.
          if (n <= 0) {
            *failed = n < 0;
            break;
          }
          feed(buf.data(), static_cast<size_t>(n));
          at += n;
        }
        plat::close_file(f);
        return true;
      },
      q);
}

}  // namespace console
