// runner_test.cc: the doctor's runner over checks made for the test (order,
// needs looked at as the checks before left the share, the clock each is
// timed by), the registry's checks, and the lines the findings print as.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "console/doctor/check.h"

namespace doctor {
namespace {

// The fake clock: each check moves it by its order, so that its time is
// known; the share's flags are set by the checks that find them.
int64_t g_now = 0;
std::vector<std::string> g_ran;

void finds_config(Share& s, const Options&, Report* r) {
  g_ran.push_back("config");
  g_now += 10;
  s.config_read = true;
  r->ok("config", "read");
}
void finds_log(Share& s, const Options&, Report* r) {
  g_ran.push_back("log");
  g_now += 20;
  s.log_reachable = true;
  r->ok("log", "reached");
}
void needs_table(Share&, const Options&, Report* r) {
  g_ran.push_back("table-user");
  r->fail("table-user", "ran without a table", "");
}
void uses_log(Share&, const Options&, Report* r) {
  g_ran.push_back("log-user");
  g_now += 30;
  r->warn("log-user", "ran", "a hint");
}

TEST(DoctorRunner, OrdersChecksSkipsWhatTheirNeedsLackAndTimesEach) {
  const Check config{"config", 10, kNeedsNothing, finds_config};
  const Check log{"log", 20, kNeedsConfig, finds_log};
  const Check table_user{"table-user", 30, kNeedsConfig | kNeedsTable, needs_table};
  const Check log_user{"log-user", 40, kNeedsConfig | kNeedsLogDirectory, uses_log};
  // Given out of order: the runner sorts by order.
  std::vector<const Check*> checks = {&log_user, &table_user, &log, &config};
  Options o;
  o.now_ms = [] { return g_now; };
  g_ran.clear();
  Share s;
  Report r;
  run_checks(checks, s, o, &r);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"config", "log", "log-user"}));
  ASSERT_EQ(r.times().size(), 3u);
  const int64_t ms[] = {10, 20, 30};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.times()[i].check, g_ran[i]);
    EXPECT_EQ(r.times()[i].ms, ms[i]) << g_ran[i];
  }
  EXPECT_FALSE(r.failed());

  // Without the log directory's check nothing that needs it runs.
  g_ran.clear();
  Share fresh;
  Report again;
  run_checks({&log_user, &config}, fresh, o, &again);
  EXPECT_EQ(g_ran, std::vector<std::string>{"config"});
}

TEST(DoctorRunner, RegisteredChecksHaveNamesAndPlacesOfTheirOwn) {
  std::set<std::string> names;
  std::set<int> orders;
  std::vector<const Check*> all = registered_checks();
  ASSERT_FALSE(all.empty());
  for (const Check* c : all) {
    EXPECT_TRUE(names.insert(c->name).second) << "two checks named " << c->name;
    EXPECT_TRUE(orders.insert(c->order).second) << c->name << " shares order " << c->order;
    EXPECT_NE(c->run, nullptr) << c->name;
  }
  // The first check reads QUORVA.CFG: it must need nothing.
  const Check* first = *std::min_element(all.begin(), all.end(), [](auto* a, auto* b) {
    return a->order < b->order;
  });
  EXPECT_EQ(std::string(first->name), "config");
  EXPECT_EQ(first->needs, kNeedsNothing);
}

TEST(DoctorRunner, FindingsAndTimesPrintInOneColumn) {
  Report r;
  r.ok("config", "QUORVA.CFG names G:\\METER");
  r.fail("permissions", "G:\\METER\\0.LOG: nobody may write it", "chmod it");
  r.warn("env", "QUORVA.ENV: INFO is not set", "set it");
  r.timed("config", 3);
  r.timed("permissions", 1200);
  EXPECT_EQ(finding_lines(r),
            (std::vector<std::string>{
                "ok    config       QUORVA.CFG names G:\\METER",
                "fail  permissions  G:\\METER\\0.LOG: nobody may write it => chmod it",
                "warn  env          QUORVA.ENV: INFO is not set => set it"}));
  EXPECT_EQ(time_lines(r), (std::vector<std::string>{"time  config       3 ms",
                                                     "time  permissions  1200 ms"}));
}

}  // namespace
}  // namespace doctor
