// audit_log_gen.h: a large audit log as many stubs would write it, for the
// report benchmarks: three months of 1994 (September to November), six
// users, RUN, WAIT-RUN and CANCEL lines, from a fixed seed.
#ifndef QUORVA_BENCH_REPORTS_AUDIT_LOG_GEN_H_
#define QUORVA_BENCH_REPORTS_AUDIT_LOG_GEN_H_

#include <cstdio>
#include <random>
#include <string>

namespace bench {

inline std::string make_audit_log(long lines) {
  std::mt19937 rng(12345);
  const char* users[] = {"JSMITH", "ANN", "BOB", "**UNKNOWN**", "MARY",
                         "A.VERY.LONG.USER.NAME.FROM.THE.NETWORK"};
  const int months[] = {9, 10, 11};
  std::string log;
  log.reserve(static_cast<size_t>(lines) * 64);
  char buf[256];
  for (long i = 0; i < lines; ++i) {
    int month = months[rng() % 3];
    int day = 1 + static_cast<int>(rng() % 30);
    int roll = static_cast<int>(rng() % 100);
    const char* event = roll < 5 ? "CANCEL," : roll < 15 ? "WAIT-RUN," : "RUN,";
    int count = 1 + static_cast<int>(rng() % static_cast<unsigned>(2 + day % 11));
    std::snprintf(buf, sizeof buf,
                  "%02d/%02d/94,%02d:%02d:%02d,%s,SALES,%-3.3d,%s F:\\APPS\\WP.EXE\r\n",
                  month, day, static_cast<int>(rng() % 24),
                  static_cast<int>(rng() % 60), static_cast<int>(rng() % 60),
                  users[rng() % 6], count, event);
    log += buf;
  }
  return log;
}

}  // namespace bench

#endif  // QUORVA_BENCH_REPORTS_AUDIT_LOG_GEN_H_
