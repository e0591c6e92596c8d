// session_usage_test.cc: the usage figures and the what-if replay against
// hand-worked logs and against an independent reading of a generated one
// (a count per second, and a queue stepped second by second), read from
// real files with every record budget giving the same figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/reports/session_usage.h"
#include "metering/session_log.h"
#include "tests/support/test_support.h"

namespace {

using console::UsageBy;
using console::UsageFigures;
using console::UsagePeriod;
using console::UsageQuery;
using console::WaitFigures;
using metering::SessionWait;

constexpr int64_t kHour = 3600, kDay = 86400;

int64_t local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  plat::DateTime t;
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
  return console::usage_local_seconds(t);
}

// A use or a given-up wait as a test describes it, in local seconds.
struct Use {
  int64_t arrival, start, end;
  std::string user;
  SessionWait wait;
  bool estimated = false;
  bool started() const {
    return wait == SessionWait::kNone || wait == SessionWait::kGotSlot;
  }
};

std::string line_of(const Use& u) {
  metering::SessionEntry e;
  e.start = console::usage_date_time(u.start);
  e.end = console::usage_date_time(u.end);
  e.user_id = u.user;
  e.extra_info = "X";
  e.workstation = "WS";
  e.waited = u.start - u.arrival;
  e.wait = u.wait;
  e.exit_status = u.started() ? 0 : 124;
  e.end_kind = u.estimated ? metering::SessionEnd::kEstimated
                           : metering::SessionEnd::kExact;
  return metering::format_session_line(e);
}

// The log as stubs write it: a line when a use ends, so in order of ends.
std::string log_of(std::vector<Use> uses) {
  std::stable_sort(uses.begin(), uses.end(),
                   [](const Use& a, const Use& b) { return a.end < b.end; });
  std::string text;
  for (const Use& u : uses) text += line_of(u);
  return text;
}

UsageFigures read(const std::string& text, UsageQuery q) {
  testsupport::TempDir dir;
  std::string path = dir.join("0.SES");
  testsupport::write_text(path, text);
  return console::read_usage(path, q);
}

struct PeriodWant {
  int64_t start;
  int32_t peak;
  int64_t use, at_limit;
  int32_t starts, waits, cancels, timeouts, users;
  uint32_t median, p90;
};

void expect_period(const UsagePeriod& p, const PeriodWant& w) {
  SCOPED_TRACE(console::usage_time_text(w.start));
  EXPECT_EQ(p.start, w.start);
  EXPECT_EQ(p.peak, w.peak);
  EXPECT_EQ(p.use_seconds, w.use);
  EXPECT_EQ(p.at_limit_seconds, w.at_limit);
  EXPECT_EQ(p.starts, w.starts);
  EXPECT_EQ(p.waits, w.waits);
  EXPECT_EQ(p.cancels, w.cancels);
  EXPECT_EQ(p.timeouts, w.timeouts);
  EXPECT_EQ(p.users, w.users);
  EXPECT_EQ(p.wait_median, w.median);
  EXPECT_EQ(p.wait_p90, w.p90);
}

// Five users of a program with Limit 1, worked by hand (times on 03/10/25):
//   A  09:00 at once, uses it to 10:00
//   B  09:10, waits to 10:00 (3000 s), to 10:30
//   C  09:20, gives up with Esc at 09:30 (600 s)
//   D  09:50, waits to 10:30 (2400 s), to 11:00
//   E  10:40, waits to 11:00 (1200 s), to 11:10
// A's end and B's start fall on the same second: one user at once.
std::vector<Use> hand_worked() {
  auto t = [](int h, int m) { return local(2025, 3, 10, h, m); };
  return {{t(9, 0), t(9, 0), t(10, 0), "A", SessionWait::kNone},
          {t(9, 10), t(10, 0), t(10, 30), "B", SessionWait::kGotSlot},
          {t(9, 20), t(9, 30), t(9, 30), "C", SessionWait::kCancel},
          {t(9, 50), t(10, 30), t(11, 0), "D", SessionWait::kGotSlot},
          {t(10, 40), t(11, 0), t(11, 10), "E", SessionWait::kGotSlot, true}};
}

TEST(SessionUsageTest, HandWorkedHoursAndWhatIfLimits) {
  UsageQuery q;
  q.by = UsageBy::kHour;
  q.limit = 1;
  q.what_if = {1, 2, 3};
  UsageFigures f = read(log_of(hand_worked()), q);
  ASSERT_TRUE(f.log_opened);
  EXPECT_EQ(f.lines, 5);
  EXPECT_EQ(f.estimated, 1);
  // The range is the day of the starts: 24 hours, three of them used.
  EXPECT_EQ(f.range_start, local(2025, 3, 10));
  EXPECT_EQ(f.range_end, local(2025, 3, 11));
  ASSERT_EQ(f.periods.size(), 24u);
  const int64_t day = local(2025, 3, 10);
  //                            peak use   limit st wt ca to us med   p90
  expect_period(f.periods[9], {day + 9 * kHour, 1, 3600, 3600, 1, 3, 1, 0, 4, 2400, 3000});
  expect_period(f.periods[10], {day + 10 * kHour, 1, 3600, 3600, 2, 1, 0, 0, 3, 1200, 1200});
  expect_period(f.periods[11], {day + 11 * kHour, 1, 600, 600, 1, 0, 0, 0, 1, 0, 0});
  for (int h : {0, 8, 12, 23}) {
    expect_period(f.periods[h], {day + h * kHour, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  }
  // Recorded: four waits of 600, 1200, 2400 and 3000 s.
  struct WantWaits {
    int limit;
    int32_t waits;
    uint32_t median, p90, longest;
    int64_t seconds;
    int32_t gave_up, served;
  } want[] = {
      {1, 4, 1200, 3000, 3000, 7200, 1, 0},  // as recorded
      {1, 4, 1200, 3000, 3000, 7200, 1, 0},  // the replay of the same Limit
      {2, 1, 600, 600, 600, 600, 1, 0},      // B and D at once; C still gives up
      {3, 0, 0, 0, 0, 0, 0, 1},              // C gets a slot
  };
  // Their lengths in bins: 600 s within 10 minutes, 1200 within 30, 2400
  // and 3000 within the hour.
  EXPECT_EQ(std::vector<int32_t>(std::begin(f.wait_bins), std::end(f.wait_bins)),
            (std::vector<int32_t>{0, 0, 0, 1, 0, 1, 2, 0, 0}));
  std::vector<WaitFigures> got = {f.recorded};
  got.insert(got.end(), f.what_if.begin(), f.what_if.end());
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].limit, want[i].limit);
    EXPECT_EQ(got[i].arrivals, 5);
    EXPECT_EQ(got[i].waits, want[i].waits);
    EXPECT_EQ(got[i].median, want[i].median);
    EXPECT_EQ(got[i].p90, want[i].p90);
    EXPECT_EQ(got[i].longest, want[i].longest);
    EXPECT_EQ(got[i].wait_seconds, want[i].seconds);
    EXPECT_EQ(got[i].gave_up, want[i].gave_up);
    EXPECT_EQ(got[i].served, want[i].served);
  }

  // By user: the hours and starts of each, the most hours first.
  q.by = UsageBy::kUser;
  f = read(log_of(hand_worked()), q);
  std::vector<std::string> users;
  for (const console::UserUsage& u : f.users) {
    users.push_back(u.user_id + " " + std::to_string(u.use_seconds) + " " +
                    std::to_string(u.starts) + " " + std::to_string(u.waits) +
                    " " + std::to_string(u.cancels));
  }
  EXPECT_EQ(users, (std::vector<std::string>{"A 3600 1 0 0", "B 1800 1 1 0",
                                             "D 1800 1 1 0", "E 600 1 1 0",
                                             "C 0 0 1 1"}));
  ASSERT_EQ(f.periods.size(), 1u);
  EXPECT_EQ(f.periods[0].use_seconds, 7800);
}

// The most users at once, and the seconds at the Limit, at instants known
// to the second: ends and starts in the same second never overlap.
TEST(SessionUsageTest, PeaksAtKnownInstants) {
  auto t = [](int h, int m, int s) { return local(2025, 3, 10, h, m, s); };
  auto run = [](int64_t a, int64_t b, const char* who) {
    return Use{a, a, b, who, SessionWait::kNone};
  };
  struct Case {
    const char* what;
    std::vector<Use> uses;
    int limit;
    int32_t peak8, peak9;
    int64_t at_limit8;
  } cases[] = {
      {"three at once for one second",
       {run(t(8, 0, 0), t(9, 0, 0), "X"), run(t(8, 30, 0), t(8, 45, 0), "Y"),
        run(t(8, 44, 59), t(8, 45, 1), "Z")},
       3, 3, 0, 1},
      {"back to back is one at a time",
       {run(t(8, 0, 0), t(8, 20, 0), "X"), run(t(8, 20, 0), t(8, 40, 0), "Y"),
        run(t(8, 40, 0), t(9, 0, 0), "X")},
       1, 1, 0, 3600},
      {"running into the next hour counts there",
       {run(t(8, 59, 59), t(9, 0, 1), "X"), run(t(8, 10, 0), t(9, 30, 0), "Y")},
       2, 2, 2, 1},
      {"a use of no length is a start, never a user at once",
       {run(t(8, 15, 0), t(8, 15, 0), "X")}, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsageQuery q;
    q.by = UsageBy::kHour;
    q.limit = c.limit;
    UsageFigures f = read(log_of(c.uses), q);
    ASSERT_EQ(f.periods.size(), 24u);
    EXPECT_EQ(f.periods[8].peak, c.peak8);
    EXPECT_EQ(f.periods[9].peak, c.peak9);
    EXPECT_EQ(f.periods[8].at_limit_seconds, c.at_limit8);
  }
}

// Wait lengths whose percentiles are known: 1..100 s (exact), and 10000
// waits of 0..999 s ten times each, more than are kept one by one.
TEST(SessionUsageTest, WaitPercentilesByNearestRank) {
  struct Case {
    int count;
    int modulo;
    uint32_t median, p90, longest;
  } cases[] = {{100, 1000, 50, 90, 100}, {101, 1000, 51, 91, 101},
               {1, 1000, 1, 1, 1}, {10000, 1000, 499, 899, 999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<Use> uses;
    const int64_t base = local(2025, 3, 10, 6);
    for (int i = 0; i < c.count; ++i) {
      int64_t wait = c.count >= 1000 ? i % c.modulo : i + 1;
      int64_t arrival = base + i;
      uses.push_back({arrival, arrival + wait, arrival + wait + 5,
                      "U" + std::to_string(i % 7), SessionWait::kGotSlot});
    }
    UsageQuery q;
    q.by = UsageBy::kDay;
    UsageFigures f = read(log_of(uses), q);
    ASSERT_EQ(f.periods.size(), 1u);
    EXPECT_EQ(f.periods[0].waits, c.count);
    EXPECT_EQ(f.periods[0].wait_median, c.median);
    EXPECT_EQ(f.periods[0].wait_p90, c.p90);
    EXPECT_EQ(f.recorded.median, c.median);
    EXPECT_EQ(f.recorded.p90, c.p90);
    EXPECT_EQ(f.recorded.longest, c.longest);
    EXPECT_EQ(f.periods[0].users, std::min(c.count, 7));
  }
}

// A log directory of stubs that write no sessions, or a session log with
// nothing but lines of other kinds.
TEST(SessionUsageTest, NoSessionsGiveEmptyFigures) {
  testsupport::TempDir dir;
  UsageQuery q;
  q.by = UsageBy::kHour;
  q.what_if = {2};
  UsageFigures none = console::read_usage(dir.join("0.SES"), q);
  EXPECT_FALSE(none.log_opened);
  EXPECT_TRUE(none.error.empty());
  EXPECT_TRUE(none.periods.empty());
  EXPECT_EQ(none.range_start, none.range_end);
  ASSERT_EQ(none.what_if.size(), 1u);
  EXPECT_EQ(none.what_if[0].arrivals, 0);
  // With a range: its periods, every figure zero.
  q.from = local(2025, 3, 10);
  q.to = local(2025, 3, 12);
  none = console::read_usage(dir.join("0.SES"), q);
  ASSERT_EQ(none.periods.size(), 48u);
  for (const UsagePeriod& p : none.periods) {
    EXPECT_EQ(p.peak + p.starts + p.waits + p.users, 0);
    EXPECT_EQ(p.use_seconds, 0);
    EXPECT_EQ(p.end - p.start, kHour);
  }
  UsageFigures junk = read(
      "10/03/94,09:15:02,JSMITH,SALES,003,RUN, F:\\APPS\\WP.EXE\r\n\r\nx\n", q);
  EXPECT_TRUE(junk.log_opened);
  EXPECT_EQ(junk.lines, 0);
  EXPECT_EQ(junk.unreadable, 3);
  ASSERT_EQ(junk.periods.size(), 48u);
  EXPECT_EQ(junk.periods[0].users, 0);
}

// ---------------------------------------------------------------------------
// A generated log against an independent reading.

struct Generated {
  std::vector<Use> uses;
  std::string text;
  int junk = 0;
  // The range a query without one takes: the days of the starts and ends.
  int64_t day_after_last_end() const {
    int64_t last = 0;
    for (const Use& u : uses) last = std::max(last, u.end);
    return last / kDay * kDay + kDay;
  }
};

// Four days from Saturday 03/08/25 (so weeks split), arrivals at distinct
// seconds, the lines in order of their ends, with lines of other kinds.
Generated generate() {
  Generated g;
  uint32_t seed = 20250308;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  const char* names[] = {"ANN", "BOB", "SMITH, J", "EVE", "\"Q\"", "JOE",
                         "AMY", "TOM", "LIZ", "MAX", "SUE", "KIM"};
  const int64_t base = local(2025, 3, 8);
  for (int64_t a = base + 300; a < base + 4 * kDay; a += 600 + next(400)) {
    Use u;
    u.arrival = a;
    u.user = names[next(12)];
    uint32_t kind = next(20);
    u.wait = kind < 11 ? SessionWait::kNone
             : kind < 17 ? SessionWait::kGotSlot
             : kind < 19 ? SessionWait::kCancel
                         : SessionWait::kTimeout;
    int64_t waited = u.wait == SessionWait::kNone ? 0 : next(1800);
    u.start = a + waited;
    u.end = u.started() ? u.start + (next(10) == 0 ? 0 : next(3 * 3600)) : u.start;
    u.estimated = u.started() && next(8) == 0;
    g.uses.push_back(u);
  }
  g.text = log_of(g.uses);
  // Lines no stub writes, among the others.
  const char* junk[] = {"10/03/94,09:15:02,JSMITH,SALES,003,RUN, F:\\WP.EXE\r\n",
                        "\r\n", "03/09/25,25:00:00,03/09/25,10:00:00,A,B,C,0,RUN,0,EXACT\r\n"};
  size_t at = g.text.size() / 2;
  at = g.text.find('\n', at) + 1;
  for (const char* j : junk) g.text.insert(at, j), ++g.junk;
  return g;
}

// The figures read second by second: users at once from a count per
// second, and every other figure from its definition.
std::vector<UsagePeriod> oracle_periods(const std::vector<Use>& uses, int64_t r0,
                                        int64_t r1, int64_t len, int limit) {
  std::vector<int32_t> at(static_cast<size_t>(r1 - r0) + 1, 0);
  for (const Use& u : uses) {
    if (!u.started() || u.end <= u.start) continue;
    int64_t a = std::max(u.start, r0), b = std::min(u.end, r1);
    if (b <= a) continue;
    ++at[a - r0];
    --at[b - r0];
  }
  for (size_t i = 1; i < at.size(); ++i) at[i] += at[i - 1];
  std::vector<UsagePeriod> out;
  for (int64_t s = r0; s < r1; s += len) {
    UsagePeriod p;
    p.start = s;
    p.end = std::min(s + len, r1);
    std::vector<uint32_t> waits;
    std::set<std::string> users;
    for (int64_t t = p.start; t < p.end; ++t) {
      int32_t c = at[t - r0];
      p.peak = std::max(p.peak, c);
      p.use_seconds += c;
      if (c >= limit) ++p.at_limit_seconds;
    }
    auto in = [&](int64_t t) { return t >= p.start && t < p.end; };
    for (const Use& u : uses) {
      bool used = u.started() && ((u.start < p.end && u.end > p.start && u.end > u.start) ||
                                  in(u.start));
      if (u.started() && in(u.start)) ++p.starts;
      if (u.wait != SessionWait::kNone && in(u.arrival)) {
        ++p.waits;
        waits.push_back(static_cast<uint32_t>(u.start - u.arrival));
      }
      if (u.wait == SessionWait::kCancel && in(u.start)) ++p.cancels;
      if (u.wait == SessionWait::kTimeout && in(u.start)) ++p.timeouts;
      if (used || (u.wait != SessionWait::kNone && in(u.arrival)) ||
          (!u.started() && in(u.start))) {
        users.insert(u.user);
      }
    }
    p.users = static_cast<int32_t>(users.size());
    std::sort(waits.begin(), waits.end());
    auto rank = [&](int pct) {
      size_t r = (waits.size() * pct + 99) / 100;
      return waits.empty() ? 0u : waits[std::max<size_t>(r, 1) - 1];
    };
    p.wait_median = rank(50);
    p.wait_p90 = rank(90);
    out.push_back(p);
  }
  return out;
}

// The queue stepped one second at a time: a slot that is free goes to the
// first in the queue; a wait that was given up leaves at its recorded
// length if no slot came by then, and takes a slot for no time if one did.
WaitFigures oracle_what_if(const std::vector<Use>& by_arrival, int limit, int64_t r0,
                           int64_t r1) {
  WaitFigures w;
  w.limit = limit;
  std::vector<int64_t> free_at(limit, INT64_MIN);
  std::deque<const Use*> queue;
  std::vector<uint32_t> waits;
  size_t next = 0;
  auto note = [&](const Use& u, int64_t wait, bool gave_up, bool served) {
    if (u.arrival < r0 || u.arrival >= r1) return;
    ++w.arrivals;
    if (gave_up) ++w.gave_up;
    if (served) ++w.served;
    if (wait > 0 || gave_up) {
      ++w.waits;
      w.wait_seconds += wait;
      waits.push_back(static_cast<uint32_t>(wait));
    }
  };
  int64_t t = by_arrival.front().arrival;
  while (next < by_arrival.size() || !queue.empty()) {
    while (next < by_arrival.size() && by_arrival[next].arrival == t) {
      queue.push_back(&by_arrival[next++]);
    }
    bool moved = true;
    while (moved && !queue.empty()) {
      moved = false;
      for (int64_t& slot : free_at) {
        if (slot > t || queue.empty()) continue;
        const Use& u = *queue.front();
        queue.pop_front();
        if (u.started()) slot = t + (u.end - u.start);
        note(u, t - u.arrival, false, !u.started());
        moved = true;
      }
    }
    for (auto it = queue.begin(); it != queue.end();) {
      const Use& u = **it;
      if (!u.started() && u.start <= t) {
        note(u, u.start - u.arrival, true, false);
        it = queue.erase(it);
      } else {
        ++it;
      }
    }
    // Nothing changes before the next arrival, a slot's end (every slot is
    // taken while anyone queues) or a given-up wait's end.
    int64_t then = next < by_arrival.size() ? by_arrival[next].arrival : INT64_MAX;
    if (!queue.empty()) {
      for (int64_t slot : free_at) then = std::min(then, slot);
      for (const Use* u : queue) {
        if (!u->started()) then = std::min(then, u->start);
      }
    }
    t = std::max(then, t + 1);
  }
  std::sort(waits.begin(), waits.end());
  auto rank = [&](int pct) {
    size_t r = (waits.size() * pct + 99) / 100;
    return waits.empty() ? 0u : waits[std::max<size_t>(r, 1) - 1];
  };
  w.median = rank(50);
  w.p90 = rank(90);
  w.longest = waits.empty() ? 0 : waits.back();
  return w;
}

std::string text_of(const UsagePeriod& p) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s peak %d use %lld limit %lld starts %d waits %d "
                "cancels %d timeouts %d users %d median %u p90 %u",
                console::usage_time_text(p.start).c_str(), p.peak,
                static_cast<long long>(p.use_seconds),
                static_cast<long long>(p.at_limit_seconds), p.starts, p.waits,
                p.cancels, p.timeouts, p.users, p.wait_median, p.wait_p90);
  return buf;
}

std::string text_of(const WaitFigures& w) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "limit %d arrivals %d waits %d median %u p90 %u "
                "longest %u seconds %lld gave up %d served %d",
                w.limit, w.arrivals, w.waits, w.median, w.p90, w.longest,
                static_cast<long long>(w.wait_seconds), w.gave_up, w.served);
  return buf;
}

TEST(SessionUsageTest, AGeneratedLogAsASecondBySecondReadingSeesIt) {
  Generated g = generate();
  testsupport::TempDir dir;
  const std::string path = dir.join("0.SES");
  testsupport::write_text(path, g.text);
  std::vector<Use> by_arrival = g.uses;  // generated in arrival order
  const int limit = 4;
  struct Range {
    std::optional<int64_t> from, to;
    int64_t r0, r1;
  } ranges[] = {
      {std::nullopt, std::nullopt, local(2025, 3, 8), g.day_after_last_end()},
      {local(2025, 3, 9), local(2025, 3, 11), local(2025, 3, 9), local(2025, 3, 11)},
  };
  struct By {
    UsageBy by;
    int64_t len;
  } bys[] = {{UsageBy::kHour, kHour}, {UsageBy::kDay, kDay}, {UsageBy::kTotal, 0}};
  for (const Range& r : ranges) {
    std::vector<std::string> what_if_want;
    for (int l : {1, 3, 4, 6}) {
      what_if_want.push_back(text_of(oracle_what_if(by_arrival, l, r.r0, r.r1)));
    }
    for (const By& b : bys) {
      std::vector<std::string> want;
      for (const UsagePeriod& p :
           oracle_periods(g.uses, r.r0, r.r1, b.len ? b.len : r.r1 - r.r0, limit)) {
        want.push_back(text_of(p));
      }
      // The same figures whatever the budget: one pass, or windows of 7
      // records, or one record at a time.
      for (size_t budget : {console::kUsageRecordBudget, size_t{7}, size_t{1}}) {
        if (budget == 1 && b.by != UsageBy::kTotal) continue;  // quick enough
        SCOPED_TRACE(std::to_string(budget) + " records, range from " +
                     console::usage_time_text(r.r0));
        UsageQuery q;
        q.from = r.from;
        q.to = r.to;
        q.by = b.by;
        q.limit = limit;
        q.what_if = {1, 3, 4, 6};
        q.record_budget = budget;
        UsageFigures f = console::read_usage(path, q);
        EXPECT_EQ(f.lines, static_cast<int64_t>(g.uses.size()));
        EXPECT_EQ(f.unreadable, g.junk);
        EXPECT_EQ(f.range_start, r.r0);
        EXPECT_EQ(f.range_end, r.r1);
        std::vector<std::string> got;
        for (const UsagePeriod& p : f.periods) got.push_back(text_of(p));
        EXPECT_EQ(got, want);
        got.clear();
        for (const WaitFigures& w : f.what_if) got.push_back(text_of(w));
        EXPECT_EQ(got, what_if_want);
      }
    }
  }
  // The generated log waits, gives up and is at its Limit at times.
  std::vector<UsagePeriod> days = oracle_periods(g.uses, local(2025, 3, 8),
                                                 local(2025, 3, 12), kDay, limit);
  for (const UsagePeriod& p : days) {
    EXPECT_GT(p.waits, 5) << text_of(p);
    EXPECT_GT(p.cancels + p.timeouts, 0) << text_of(p);
    EXPECT_GT(p.at_limit_seconds, 0) << text_of(p);
  }
}

// Weeks begin on Monday and are cut to the range; the users' hours are
// their uses within it.
TEST(SessionUsageTest, WeeksAndUsersWithinTheRange) {
  Generated g = generate();
  UsageQuery q;
  q.by = UsageBy::kWeek;
  q.limit = 4;
  UsageFigures f = read(g.text, q);
  ASSERT_EQ(f.periods.size(), 2u);
  EXPECT_EQ(console::usage_time_text(f.periods[0].start), "2025-03-08T00:00:00");
  EXPECT_EQ(console::usage_time_text(f.periods[0].end), "2025-03-10T00:00:00");  // Monday
  EXPECT_EQ(f.periods[1].end, g.day_after_last_end());
  std::vector<UsagePeriod> want = oracle_periods(g.uses, local(2025, 3, 8),
                                                 local(2025, 3, 10), 2 * kDay, 4);
  EXPECT_EQ(text_of(f.periods[0]), text_of(want[0]));

  q.by = UsageBy::kUser;
  q.from = local(2025, 3, 9);
  q.to = local(2025, 3, 10);
  f = read(g.text, q);
  std::map<std::string, std::pair<int64_t, int32_t>> want_users;
  for (const Use& u : g.uses) {
    if (!u.started()) continue;
    int64_t a = std::max(u.start, *q.from), b = std::min(u.end, *q.to);
    if (b > a) want_users[u.user].first += b - a;
    if (u.start >= *q.from && u.start < *q.to) ++want_users[u.user].second;
  }
  int64_t previous = INT64_MAX;
  for (const console::UserUsage& u : f.users) {
    SCOPED_TRACE(u.user_id);
    EXPECT_EQ(u.use_seconds, want_users[u.user_id].first);
    EXPECT_EQ(u.starts, want_users[u.user_id].second);
    EXPECT_LE(u.use_seconds, previous);
    previous = u.use_seconds;
  }
  EXPECT_EQ(f.users.size(), 12u);
}

TEST(SessionUsageTest, LocalSecondsAndTheirTexts) {
  struct Case {
    int y, mo, d, h, mi, s;
    const char* text;
  } cases[] = {{94, 10, 3, 9, 15, 2, "1994-10-03T09:15:02"},
               {69, 12, 31, 23, 59, 59, "2069-12-31T23:59:59"},
               {70, 1, 1, 0, 0, 0, "1970-01-01T00:00:00"},
               {0, 2, 29, 12, 0, 0, "2000-02-29T12:00:00"},
               {2100, 3, 1, 0, 0, 0, "2100-03-01T00:00:00"}};
  for (const Case& c : cases) {
    int64_t s = local(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(console::usage_time_text(s), c.text);
  }
  EXPECT_EQ(local(70, 1, 1), 0);
  EXPECT_EQ(local(2000, 3, 1) - local(2000, 2, 28), 2 * kDay);
}

}  // namespace
