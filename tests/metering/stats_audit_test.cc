// stats_audit_test.cc: statistics counters and their shared update, audit
// lines written and read back, concurrent appends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metering/audit_log.h"
#include "metering/usage_stats.h"
#include "platform/fault.h"
#include "tests/metering/metering_test_util.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using metering::StatsEvent;
using metering::UsageStats;

// EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions returning
// void. After a failed open the path is printed and the test goes on with whatever handle came
// back.
plat::File open_rw(const std::string& path) {
  plat::File f;
  plat::OpenMode mode;
  mode.access = plat::Access::kReadWrite;
  EXPECT_EQ(plat::open_file(path, mode, &f), 0) << path;
  return f;
}

// Initialisers follow the order peak, waits, cancels, accesses, over, reserved. Both wait events
// set the peak to the limit outright, even downwards (40 becomes 2), and add a wait. The cancelled
// one adds a cancel, the other an access. A start without wait adds an access and only ever raises
// the peak. For the unsigned case, 0x8000 is 32768 and stays above 3; compared as signed it would
// be -32768 and be overwritten by 3.
TEST(UsageStatsTest, ThreeUpdatesWithWrapAndUnsignedPeak) {
  struct Case {
    const char* what;
    UsageStats before;
    StatsEvent event;
    // Supplies the new peak for the two wait events; the starts without wait take theirs from
    // in_use instead, which is why the wait cases can leave in_use at 0.
    int16_t limit;
    int in_use;
    UsageStats after;
  } cases[] = {
      {"cancel sets peak to the limit", {9, 1, 2, 3, 4, 5},
       StatsEvent::kCancelledWait, 5, 0, {5, 2, 3, 3, 4, 5}},
      {"start after wait", {1, 1, 0, 7, 0, 0}, StatsEvent::kStartAfterWait, 3,
       0, {3, 2, 0, 8, 0, 0}},
      {"peak above the limit falls back at a wait", {40, 0, 0, 0, 0, 0},
       StatsEvent::kStartAfterWait, 2, 0, {2, 1, 0, 1, 0, 0}},
      {"higher count raises the peak", {2, 0, 0, 5, 0, 0},
       StatsEvent::kStartWithoutWait, 5, 3, {3, 0, 0, 6, 0, 0}},
      {"lower count keeps the peak", {4, 0, 0, 5, 0, 0},
       StatsEvent::kStartWithoutWait, 5, 3, {4, 0, 0, 6, 0, 0}},
      {"a peak shown negative compares unsigned", {0x8000, 0, 0, 0, 0, 0},
       StatsEvent::kStartWithoutWait, 5, 3, {0x8000, 0, 0, 1, 0, 0}},
      {"counters wrap at 65536", {0, 0xffff, 0xffff, 0xffff, 0, 0},
       StatsEvent::kCancelledWait, 1, 0, {1, 0, 0, 0xffff, 0, 0}},
      {"accesses wrap", {1, 0, 0, 0xffff, 0, 0}, StatsEvent::kStartWithoutWait,
       1, 1, {1, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsageStats s = c.before;
    metering::apply_stats_event(&s, c.event, c.limit, c.in_use);
    EXPECT_EQ(s.peak, c.after.peak);
    EXPECT_EQ(s.waits, c.after.waits);
    EXPECT_EQ(s.cancels, c.after.cancels);
    EXPECT_EQ(s.accesses, c.after.accesses);
    // No event may change the over counter or the reserved word; the first case gives them 4 and 5
    // so that a reset to zero would show.
    EXPECT_EQ(s.over, c.after.over);
    EXPECT_EQ(s.reserved, c.after.reserved);
  }
}

// The counters are 16-bit words stored low byte first. In the last case a cancelled wait on zeros
// gives peak 5, waits 1, cancels 1, accesses 0, hence the bytes 5 0 1 0 1 0 0 0, and the four
// bytes behind them must survive.
TEST(UsageStatsTest, FileUpdateTouchesOnlyTheFirstEightBytes) {
  testsupport::TempDir dir;
  std::string path = dir.join("3.LOG");
  struct Case {
    Bytes before;
    StatsEvent event;
    int in_use;
    Bytes after;
  } cases[] = {
      // An empty file: one start alone makes it 8 bytes, peak 1, accesses 1.
      {{}, StatsEvent::kStartWithoutWait, 1, {1, 0, 0, 0, 0, 0, 1, 0}},
      // A short file: the missing counters count as zero.
      {{2, 0, 7}, StatsEvent::kStartWithoutWait, 1, {2, 0, 7, 0, 0, 0, 1, 0}},
      // Over counter and reserved word are left as they are.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44},
       StatsEvent::kCancelledWait, 0,
       {5, 0, 1, 0, 1, 0, 0, 0, 0x11, 0x22, 0x33, 0x44}},
  };
  for (const Case& c : cases) {
    testsupport::write_bytes(path, c.before);
    plat::File f = open_rw(path);
    UsageStats after;
    // The limit is 5 for every case; only the cancelled wait makes it visible, as its peak byte.
    EXPECT_EQ(metering::update_stats_file(f, c.event, 5, c.in_use, &after), 0);
    plat::close_file(f);
    EXPECT_EQ(testsupport::read_bytes(path), c.after);
    // The console's reader must accept the 8-byte files the first two cases leave behind, and
    // agree with what the update reported through its last argument.
    UsageStats read;
    EXPECT_EQ(metering::read_console_stats(path, &read), 0);
    EXPECT_EQ(read.peak, after.peak);
    EXPECT_EQ(read.accesses, after.accesses);
  }
}

// A read that fails (a Windows peer holding the counters' bytes, a network
// error) is no empty file: the counters stay as they are, for every event,
// and the update lock is free again for the next start, which counts on
// from them.
TEST(UsageStatsTest, AFailedReadWritesNothing) {
  testsupport::TempDir dir;
  std::string path = dir.join("4.LOG");
  // Peak 7, waits 3, cancels 1, accesses 40, then a nonzero over counter, so that any write based
  // on zeros would differ from these bytes.
  const Bytes counters = {7, 0, 3, 0, 1, 0, 40, 0, 0x11, 0x22, 0, 0};
  for (StatsEvent event : {StatsEvent::kStartWithoutWait, StatsEvent::kStartAfterWait,
                           StatsEvent::kCancelledWait}) {
    SCOPED_TRACE(static_cast<int>(event));
    testsupport::write_bytes(path, counters);
    plat::File f = open_rw(path);
    UsageStats after;
    // A marker value: it survives only if the failing update leaves the caller's struct alone.
    after.accesses = 999;
    // Set after the file is written and opened, and reset straight after the update, so that the
    // injected error meets the update's own read and not the test's reads of the file.
    plat::fault::fail_nth(plat::fault::Call::kRead, 1, plat::kErrLockViolation);
    EXPECT_EQ(metering::update_stats_file(f, event, 5, 1, &after),
              metering::kStatsReadFailed);
    plat::fault::reset();
    EXPECT_EQ(after.accesses, 999) << "nothing was written, nothing to report";
    EXPECT_EQ(testsupport::read_bytes(path), counters);

    // A second handle on the same file stands in for another process: it can lock the byte only if
    // the failed update let go of it, although f is still open. It is closed before the next
    // update, which needs the same byte.
    plat::File peer = open_rw(path);
    EXPECT_EQ(plat::lock_range(peer, plat::kMutexByte, 1), plat::LockResult::kLocked);
    plat::close_file(peer);
    EXPECT_EQ(metering::update_stats_file(f, StatsEvent::kStartWithoutWait, 5, 1, &after), 0);
    plat::close_file(f);
    // 40 + 1. Had the failed read been taken for an empty file, the count would have restarted and
    // given 1.
    EXPECT_EQ(after.accesses, 41);
    EXPECT_EQ(after.waits, 3);
  }
}

TEST(UsageStatsTest, ThreeStartsWhileTwoOthersRunKeepPeakThree) {
  testsupport::TempDir dir;
  std::string path = dir.join("1.LOG");
  testsupport::write_bytes(path, Bytes(12, 0));
  plat::File f = open_rw(path);
  // The peak goes 0 to 3 and stays there, since 3 and then 1 do not exceed it. The update results
  // are not checked here; a lost update would show as fewer than 4 accesses.
  for (int in_use : {3, 3, 3, 1}) {  // the last start after the others ended
    metering::update_stats_file(f, StatsEvent::kStartWithoutWait, 5, in_use);
  }
  plat::close_file(f);
  UsageStats s;
  ASSERT_EQ(metering::read_console_stats(path, &s), 0);
  EXPECT_EQ(s.peak, 3);
  EXPECT_EQ(s.accesses, 4);
}

TEST(UsageStatsTest, ConsoleReadAndClear) {
  testsupport::TempDir dir;
  std::string path = dir.join("2.LOG");
  UsageStats s;
  // A leftover value, to show that a failed read zeroes the struct instead of leaving old figures
  // in it.
  s.peak = 9;
  EXPECT_NE(metering::read_console_stats(path, &s), 0);  // missing: zeros
  EXPECT_EQ(s.peak, 0);
  // Ten bytes, so the reserved word is missing and must read as 0. The over counter is 0xfffe,
  // which is -2 as a signed 16-bit value.
  testsupport::write_bytes(path, {1, 0, 2, 0, 3, 0, 4, 0, 0xfe, 0xff});
  ASSERT_EQ(metering::read_console_stats(path, &s), 0);
  EXPECT_EQ(s.peak, 1);
  EXPECT_EQ(s.accesses, 4);
  EXPECT_EQ(static_cast<int16_t>(s.over), -2);  // shown signed
  EXPECT_EQ(s.reserved, 0);
  ASSERT_EQ(metering::clear_stats_file(path), 0);
  // Clearing writes all twelve bytes, so the ten-byte file grows to full length.
  EXPECT_EQ(testsupport::read_bytes(path), Bytes(12, 0));
}

TEST(UsageStatsTest, SixteenProcessesUpdatingLoseNothing) {
  constexpr int kProcesses = 16, kRounds = 300;
  testsupport::TempDir dir;
  std::string path = dir.join("9.LOG");
  testsupport::write_bytes(path, Bytes(12, 0));
  std::vector<plat::Process> kids;
  std::vector<std::string> done;
  for (int i = 0; i < kProcesses; ++i) {
    done.push_back(dir.join("done." + std::to_string(i)));
    kids.push_back(testsupport::spawn_child(
        "stats_updater", {path, std::to_string(kRounds), done.back()}));
  }
  // The console reads without any lock all the while: never a failure, and
  // the counters only grow.
  int reads = 0;
  UsageStats last;
  // Each poll is also a test read. The comparisons with the previous read are valid because the
  // totals end at 2400, far below the 65536 where a 16-bit counter would wrap.
  auto all_done = [&] {
    UsageStats s;
    EXPECT_EQ(metering::read_console_stats(path, &s), 0);
    EXPECT_GE(s.accesses, last.accesses);
    EXPECT_GE(s.cancels, last.cancels);
    last = s;
    ++reads;
    for (const std::string& d : done) {
      if (!plat::path_exists(d)) return false;
    }
    return true;
  };
  // Polls for the children's done files, since waiting on the processes first would block and
  // leave no reads alongside the updates.
  EXPECT_TRUE(testsupport::wait_until(all_done, 300000));
  for (plat::Process& p : kids) EXPECT_EQ(plat::wait_process(p), 0);
  UsageStats s;
  ASSERT_EQ(metering::read_console_stats(path, &s), 0);
  // 16 * 300 = 4800 updates, half of them starts and half cancelled waits, so 2400 each. Waits
  // match the cancels because the starts counted here add none.
  EXPECT_EQ(s.accesses, kProcesses * kRounds / 2);
  EXPECT_EQ(s.cancels, kProcesses * kRounds / 2);
  EXPECT_EQ(s.waits, kProcesses * kRounds / 2);
  // More than one read means the first poll found some child unfinished, so at least one read came
  // before the updates were all over.
  EXPECT_GT(reads, 1);
}

plat::DateTime at(int y, int mo, int d, int h, int mi, int s) {
  plat::DateTime t;
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
  return t;
}

// The year is cut to two digits and the count padded to at least three, so 3 gives 003 while 1024
// keeps its four. Commas and empty fields in names are written as they are, which is why the
// reader has to cope with shifted fields.
TEST(AuditLogTest, LinesAreWrittenExactly) {
  using metering::AuditEvent;
  struct Case {
    metering::AuditEntry entry;
    const char* line;
  } cases[] = {
      {{at(1994, 10, 3, 9, 15, 2), "JSMITH", "SALES", 3, AuditEvent::kRun,
        "F:\\APPS\\WP.EXE"},
       "10/03/94,09:15:02,JSMITH,SALES,003,RUN, F:\\APPS\\WP.EXE\r\n"},
      {{at(2005, 1, 31, 23, 59, 59), "**UNKNOWN**", "**UNKNOWN**", 7,
        AuditEvent::kWaitRun, "/srv/apps/wp"},
       "01/31/05,23:59:59,**UNKNOWN**,**UNKNOWN**,007,WAIT-RUN, /srv/apps/wp\r\n"},
      {{at(2026, 12, 22, 0, 0, 0), "A,B", "", 1024, AuditEvent::kCancel, "X"},
       "12/22/26,00:00:00,A,B,,1024,CANCEL, X\r\n"},
      {{at(1999, 2, 1, 1, 2, 3), "U", "E", 30, AuditEvent::kCancel, "P"},
       "02/01/99,01:02:03,U,E,030,CANCEL, P\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(metering::format_audit_line(c.entry), c.line);
  }
}

TEST(AuditLogTest, ControlCharactersCannotForgeLines) {
  // Each control character becomes one space: CR LF turns into two, the tab into one, 0x7f and
  // 0x01 into two, and the program's trailing newline into one before the real line end.
  metering::AuditEntry e{at(1994, 10, 3, 9, 15, 2),
                         "EVE\r\n10/03/94,09:15:03,BOSS,X,001,RUN, F:\\X",
                         "TAB\there\x7f\x01", 1, metering::AuditEvent::kRun,
                         "F:\\APPS\\WP.EXE\n"};
  std::string line = metering::format_audit_line(e);
  EXPECT_EQ(line,
            "10/03/94,09:15:02,EVE  10/03/94,09:15:03,BOSS,X,001,RUN, F:\\X,"
            "TAB here  ,001,RUN, F:\\APPS\\WP.EXE \r\n");
  // Exactly one line end, at the end.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // find gives the first match, so a hit at the very end rules out an earlier one.
  EXPECT_EQ(line.find('\r'), line.size() - 2);
}

TEST(AuditLogTest, ReaderSplitsByTheReportRules) {
  struct Case {
    const char* line;
    // Year, month and day as one number that sorts by date: 10/03/94 gives 94 * 10000 + 10 * 100 +
    // 3 = 941003. A line without a date gives 0.
    uint32_t key;
    int count;
    const char* event;
    // Everything after the sixth comma run, with its leading space and any further commas, so a
    // path such as F:\A,B\WP.EXE stays in one piece.
    const char* rest;
    // Only the exact word CANCEL makes a line no start; CANCELLED, an empty event and garbage all
    // count as starts.
    bool start;
    // Needs both a start and a count above the limit: 3 exceeds 2, the CANCEL line with 7 does not
    // qualify, and a count equal to the limit is no violation.
    bool violation_at_limit_2;
  } cases[] = {
      {"10/03/94,09:15:02,JSMITH,SALES,003,RUN, F:\\APPS\\WP.EXE\r\n", 941003,
       3, "RUN", " F:\\APPS\\WP.EXE", true, true},
      {"10/03/94,09:15:02,JSMITH,SALES,007,CANCEL, F:\\WP.EXE", 941003, 7,
       "CANCEL", " F:\\WP.EXE", false, false},
      {"01/02/95,00:00:00,A,B,002,WAIT-RUN, F:\\A,B\\WP.EXE\n", 950102, 2,
       "WAIT-RUN", " F:\\A,B\\WP.EXE", true, false},
      // An empty user id moves the fields forward: the event word is read
      // as the count (0), and the line still counts as a start.
      {"10/03/94,09:15:02,,SALES,003,RUN, F:\\WP.EXE", 941003, 0,
       " F:\\WP.EXE", "", true, false},
      {"10/03/94,,,09:15:02,U,,,E,,1024,CANCELLED, P", 941003, 1024,
       "CANCELLED", " P", true, true},
      {"garbage", 0, 0, "", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    metering::AuditLine a = metering::parse_audit_line(c.line);
    EXPECT_EQ(a.date_key, c.key);
    EXPECT_EQ(a.count, c.count);
    EXPECT_EQ(a.event, c.event);
    EXPECT_EQ(a.rest, c.rest);
    EXPECT_EQ(a.is_start, c.start);
    EXPECT_EQ(metering::audit_is_violation(a, 2), c.violation_at_limit_2);
  }
  // The shifted line: field 5 is "RUN", field 6 the program.
  metering::AuditLine shifted =
      metering::parse_audit_line("10/03/94,09:15:02,,SALES,003,RUN, F:\\WP.EXE");
  // The array counts from 0, so fields[3] is field 4. Runs of commas act as one separator, which
  // is what moves 003 out of the count's place.
  EXPECT_EQ(shifted.fields[3], "003");
  EXPECT_EQ(shifted.fields[4], "RUN");
}

TEST(AuditLogTest, WrittenLinesReadBack) {
  metering::AuditEntry e{at(1994, 10, 3, 9, 15, 2), "JSMITH", "SALES", 7,
                         metering::AuditEvent::kWaitRun, "F:\\APPS\\WP.EXE"};
  metering::AuditLine a =
      metering::parse_audit_line(metering::format_audit_line(e));
  EXPECT_EQ(a.date_key, 941003u);
  EXPECT_EQ(a.count, 7);
  EXPECT_EQ(a.event, "WAIT-RUN");
  EXPECT_EQ(a.rest, " F:\\APPS\\WP.EXE");
  EXPECT_EQ(a.fields[2], "JSMITH");
}

TEST(AuditLogTest, AppendCreatesClearsAttributesAndDropsOnFailure) {
  testsupport::TempDir dir;
  std::string path = dir.join("4.AUD");
  ASSERT_EQ(metering::append_audit_line(path, "one\r\n"), 0);
  // A read-only log is made writable again rather than losing the line.
  ASSERT_EQ(plat::set_attributes(path, plat::kAttrReadOnly), 0);
  ASSERT_EQ(metering::append_audit_line(path, "two\r\n"), 0);
  EXPECT_EQ(testsupport::read_text(path), "one\r\ntwo\r\n");
  // Starts with every bit set, so the check below fails if the call succeeds without filling it
  // in.
  uint8_t attr = 0xff;
  ASSERT_EQ(plat::get_attributes(path, &attr), 0);
  EXPECT_EQ(attr & plat::kAttrReadOnly, 0);
  // No directory: the open fails, nothing appears.
  std::string lost = dir.join("nodir") + "/5.AUD";
  EXPECT_NE(metering::append_audit_line(lost, "x\r\n"), 0);
  EXPECT_FALSE(plat::path_exists(lost));
}

// Appenders with user ids of different lengths, so that lines of one
// process never fit exactly over another's.
TEST(AuditLogTest, ConcurrentAppendsLeaveOnlyWholeLines) {
  constexpr int kProcesses = 8, kLines = 150;
  testsupport::TempDir dir;
  std::string path = dir.join("6.AUD");
  std::vector<std::string> users;
  std::vector<plat::Process> kids;
  for (int i = 0; i < kProcesses; ++i) {
    users.push_back(mtest::user_of_length(i));
    // No fourth argument, unlike the test that passes a lock wait of 0, so the appenders run with
    // their default wait for the update lock.
    kids.push_back(testsupport::spawn_child(
        "audit_appender", {path, users.back(), std::to_string(kLines)}));
  }
  for (plat::Process& p : kids) EXPECT_EQ(plat::wait_process(p), 0);
  mtest::expect_whole_audit_lines(path, users, kLines);
}

// A full disk stores part of a line: the log is cut back to where the line
// began, so the next line starts on a line of its own.
TEST(AuditLogTest, ShortWriteLeavesTheLogAsItWas) {
  testsupport::TempDir dir;
  std::string path = dir.join("7.AUD");
  const std::string before = "10/03/94,09:15:02,A,B,001,RUN, F:\\WP.EXE\r\n";
  const std::string line =
      "10/03/94,09:15:03,JSMITH,SALES,002,RUN, F:\\WP.EXE\r\n";
  testsupport::write_text(path, before);
  // One write that stores only part of the line and one that fails outright. The caller gets the
  // same general failure for both, not the injected error.
  for (int error : {plat::fault::kShortWrite, int(plat::kErrAccessDenied)}) {
    plat::fault::reset();
    plat::fault::fail_nth(plat::fault::Call::kWrite, 1, error);
    EXPECT_EQ(metering::append_audit_line(path, line),
              plat::kErrGeneralFailure);
    plat::fault::reset();
    EXPECT_EQ(testsupport::read_text(path), before);
  }
  // The log must stay usable after the failures: the retried line follows the old one directly,
  // with no gap or fragment between them.
  ASSERT_EQ(metering::append_audit_line(path, line), 0);
  EXPECT_EQ(testsupport::read_text(path), before + line);
}

}  // namespace
