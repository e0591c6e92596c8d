// metering_children.cc: the racing writers both the metering tests and the
// interop test start: statistics updaters and audit appenders.
#include <string>
#include <vector>

#include "metering/audit_log.h"
#include "metering/usage_stats.h"
#include "tests/metering/metering_test_util.h"
#include "tests/support/test_support.h"

// args: path rounds [done]. Alternates a start without waiting and a cancelled
// wait, so accesses, waits and cancels each grow by rounds / 2.
TEST_CHILD(stats_updater) {
  int rounds = std::stoi(args[1]);
  plat::File f;
  plat::OpenMode mode;
  mode.access = plat::Access::kReadWrite;
  if (plat::open_file(args[0], mode, &f) != 0) return 10;
  for (int i = 0; i < rounds; ++i) {
    metering::StatsEvent e = i % 2 ? metering::StatsEvent::kCancelledWait
                                   : metering::StatsEvent::kStartWithoutWait;
    if (metering::update_stats_file(f, e, 4, 2) != 0) return 11;
  }
  if (plat::close_file(f) != 0) return 12;
  if (args.size() > 2) mtest::signal_file(args[2]);
  return 0;
}

// args: path user lines [lock-timeout-ms]. Line i carries count i, a long
// extra-info field and the user's own program path.
TEST_CHILD(audit_appender) {
  int lines = std::stoi(args[2]);
  int timeout = args.size() > 3 ? std::stoi(args[3])
                                : metering::kAuditLockTimeoutMs;
  for (int i = 0; i < lines; ++i) {
    metering::AuditEntry e{plat::local_now(), args[1], std::string(150, 'x'),
                           i, metering::AuditEvent::kRun,
                           "F:\\APPS\\" + args[1] + ".EXE"};
    if (metering::append_audit_line(args[0], metering::format_audit_line(e),
                                    timeout) != 0) {
      return 10;
    }
  }
  return 0;
}
