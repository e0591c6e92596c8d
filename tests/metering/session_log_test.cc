// session_log_test.cc: session lines as the stubs will write them, read
// back by the readers' rules, appended with one write; holder records.
#include <gtest/gtest.h>

#include <string>

#include "metering/session_log.h"
#include "platform/fault.h"
#include "tests/support/test_support.h"

namespace {

using metering::SessionEnd;
using metering::SessionEntry;
using metering::SessionWait;

plat::DateTime at(int y, int mo, int d, int h, int mi, int s) {
  plat::DateTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  return t;
}

SessionEntry entry(plat::DateTime start, plat::DateTime end, std::string user,
                   std::string info, std::string ws, int64_t waited,
                   SessionWait wait, int status, SessionEnd kind) {
  SessionEntry e;
  e.start = start;
  e.end = end;
  e.user_id = std::move(user);
  e.extra_info = std::move(info);
  e.workstation = std::move(ws);
  e.waited = waited;
  e.wait = wait;
  e.exit_status = status;
  e.end_kind = kind;
  return e;
}

// Each kind of line, written exactly and read back to the same entry (the
// year as its two digits).
TEST(SessionLogTest, LinesAreWrittenExactlyAndReadBack) {
  struct Case {
    SessionEntry e;
    const char* line;
  } cases[] = {
      {entry(at(1994, 10, 3, 9, 15, 2), at(1994, 10, 3, 11, 40, 17), "JSMITH",
             "SALES", "WS-014", 0, SessionWait::kNone, 0, SessionEnd::kExact),
       "10/03/94,09:15:02,10/03/94,11:40:17,JSMITH,SALES,WS-014,0,RUN,0,EXACT\r\n"},
      {entry(at(2026, 12, 31, 23, 59, 59), at(2027, 1, 1, 0, 0, 4), "ANN",
             "**UNKNOWN**", "pc7", 95, SessionWait::kGotSlot, 255,
             SessionEnd::kExact),
       "12/31/26,23:59:59,01/01/27,00:00:04,ANN,**UNKNOWN**,pc7,95,WAIT-RUN,255,"
       "EXACT\r\n"},
      {entry(at(2000, 2, 29, 8, 0, 0), at(2000, 2, 29, 8, 0, 0), "BOB", "", "",
             600, SessionWait::kTimeout, 124, SessionEnd::kExact),
       "02/29/00,08:00:00,02/29/00,08:00:00,BOB,,,600,TIMEOUT,124,EXACT\r\n"},
      // A comma or a quote in a text is quoted, so no field moves.
      {entry(at(1999, 1, 2, 3, 4, 5), at(1999, 1, 2, 3, 4, 5), "SMITH, J",
             "say \"hi\"", "a\"b", 7, SessionWait::kCancel, 124, SessionEnd::kExact),
       "01/02/99,03:04:05,01/02/99,03:04:05,\"SMITH, J\",\"say \"\"hi\"\"\","
       "\"a\"\"b\",7,CANCEL,124,EXACT\r\n"},
      // The line the sweep of a stale slot writes: no exit status known.
      {entry(at(2025, 6, 1, 9, 0, 0), at(2025, 6, 1, 17, 30, 0), "EVE", "IT",
             "WS-2", 12, SessionWait::kGotSlot, metering::kSessionExitUnknown,
             SessionEnd::kEstimated),
       "06/01/25,09:00:00,06/01/25,17:30:00,EVE,IT,WS-2,12,WAIT-RUN,,ESTIMATED\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = metering::format_session_line(c.e);
    EXPECT_EQ(line, c.line);
    SessionEntry back;
    ASSERT_TRUE(metering::parse_session_line(line, &back));
    EXPECT_EQ(metering::format_session_line(back), line);
    EXPECT_EQ(back.user_id, c.e.user_id);
    EXPECT_EQ(back.workstation, c.e.workstation);
    EXPECT_EQ(back.waited, c.e.waited);
    EXPECT_EQ(back.exit_status, c.e.exit_status);
    EXPECT_EQ(back.start.year, c.e.start.year % 100);
  }
}

TEST(SessionLogTest, ControlCharactersCannotForgeLines) {
  SessionEntry e = entry(at(1994, 10, 3, 9, 15, 2), at(1994, 10, 3, 9, 16, 0),
                         "EVE\r\n10/03/94,09:00:00,10/03/94,23:00:00,BOSS",
                         "\x1b[2J", "ws\n", 0, SessionWait::kNone, 0,
                         SessionEnd::kExact);
  std::string line = metering::format_session_line(e);
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(line.find('\r'), line.size() - 2);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  SessionEntry back;
  ASSERT_TRUE(metering::parse_session_line(line, &back));
  EXPECT_EQ(back.user_id, "EVE  10/03/94,09:00:00,10/03/94,23:00:00,BOSS");
  EXPECT_EQ(back.end.hour, 9);
}

TEST(SessionLogTest, ReadersRefuseWhatIsNotASessionLine) {
  const char* good = "10/03/94,09:15:02,10/03/94,11:40:17,U,E,W,0,RUN,0,EXACT";
  SessionEntry e;
  ASSERT_TRUE(metering::parse_session_line(good, &e));
  // Fields a later version adds at the end are passed over.
  EXPECT_TRUE(metering::parse_session_line(std::string(good) + ",MORE,x\r\n", &e));
  EXPECT_EQ(e.end_kind, SessionEnd::kExact);
  const char* bad[] = {
      "",
      "10/03/94,09:15:02,JSMITH,SALES,003,RUN, F:\\APPS\\WP.EXE",  // an audit line
      "10/03/94,09:15:02,10/03/94,11:40:17,U,E,W,0,RUN,0",          // ten fields
      "13/03/94,09:15:02,10/03/94,11:40:17,U,E,W,0,RUN,0,EXACT",    // month 13
      "10/32/94,09:15:02,10/03/94,11:40:17,U,E,W,0,RUN,0,EXACT",    // day 32
      "10/03/94,24:00:00,10/03/94,11:40:17,U,E,W,0,RUN,0,EXACT",    // hour 24
      "10/03/94,09:15:02,10-03-94,11:40:17,U,E,W,0,RUN,0,EXACT",
      "10/03/94,09:15:02,10/03/94,11:40:17,U,E,W,-5,RUN,0,EXACT",   // negative wait
      "10/03/94,09:15:02,10/03/94,11:40:17,U,E,W,,RUN,0,EXACT",     // no wait
      "10/03/94,09:15:02,10/03/94,11:40:17,U,E,W,0,OVER,0,EXACT",   // unknown word
      "10/03/94,09:15:02,10/03/94,11:40:17,U,E,W,0,RUN,x,EXACT",
      "10/03/94,09:15:02,10/03/94,11:40:17,U,E,W,0,RUN,0,GUESSED",
      "10/03/94,09:15:02,10/03/94,11:40:17,\"U,E,W,0,RUN,0,EXACT",  // open quote
      "10/03/94,09:15:02,10/03/94,11:40:17,\"U\"x,E,W,0,RUN,0,EXACT",
  };
  for (const char* line : bad) {
    EXPECT_FALSE(metering::parse_session_line(line, &e)) << line;
  }
}

// One write per line: with the second write of the process failing, the
// line is whole (the first write was all of it), and a full disk that
// takes part of the line leaves the log as it was.
TEST(SessionLogTest, AppendedWithOneWriteAndCutBackWhenTorn) {
  testsupport::TempDir dir;
  const std::string path = dir.join("3.SES");
  SessionEntry e = entry(at(1994, 10, 3, 9, 15, 2), at(1994, 10, 3, 9, 20, 0),
                         "ANN", "X", "WS", 0, SessionWait::kNone, 0,
                         SessionEnd::kExact);
  const std::string line = metering::format_session_line(e);
  plat::fault::reset();
  plat::fault::fail_nth(plat::fault::Call::kWrite, 2, plat::kErrAccessDenied);
  ASSERT_EQ(metering::append_session_entry(path, e), 0);
  plat::fault::reset();
  EXPECT_EQ(testsupport::read_text(path), line);
  plat::fault::fail_nth(plat::fault::Call::kWrite, 1, plat::fault::kShortWrite);
  EXPECT_NE(metering::append_session_entry(path, e), 0);
  plat::fault::reset();
  EXPECT_EQ(testsupport::read_text(path), line);
  ASSERT_EQ(metering::append_session_entry(path, e), 0);
  EXPECT_EQ(testsupport::read_text(path), line + line);
}

TEST(SessionLogTest, HolderRecordsAndTheLineTheirSweepWrites) {
  metering::HolderRecord r;
  r.present = true;
  r.start = at(2025, 6, 1, 9, 0, 0);
  r.waited_first = true;
  r.waited = 70000;
  r.user_id = std::string(60, 'U');  // kept to 49
  r.extra_info = "IT";
  r.workstation = "WS-2";
  uint8_t bytes[metering::kHolderRecordSize];
  metering::encode_holder_record(r, bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "QSH1");
  EXPECT_EQ(bytes[4] | bytes[5] << 8, 2025);
  EXPECT_EQ(bytes[12] | bytes[13] << 8 | bytes[14] << 16, 70000);
  EXPECT_EQ(bytes[16 + 49], 0);
  for (size_t i = 180; i < metering::kHolderRecordSize; ++i) EXPECT_EQ(bytes[i], 0);
  metering::HolderRecord back = metering::decode_holder_record(bytes);
  ASSERT_TRUE(back.present);
  EXPECT_EQ(back.user_id, std::string(49, 'U'));
  EXPECT_EQ(back.workstation, "WS-2");
  SessionEntry swept = metering::swept_session(back, at(2025, 6, 1, 17, 30, 0));
  EXPECT_EQ(metering::format_session_line(swept),
            "06/01/25,09:00:00,06/01/25,17:30:00," + std::string(49, 'U') +
                ",IT,WS-2,70000,WAIT-RUN,,ESTIMATED\r\n");
  // A cleared record, or one of any other tag, is no record.
  metering::encode_holder_record(metering::HolderRecord(), bytes);
  for (uint8_t b : bytes) EXPECT_EQ(b, 0);
  EXPECT_FALSE(metering::decode_holder_record(bytes).present);
  bytes[0] = 'Q', bytes[1] = 'S', bytes[2] = 'H', bytes[3] = '0';
  EXPECT_FALSE(metering::decode_holder_record(bytes).present);
  EXPECT_EQ(metering::holder_record_offset(3), 10240u + 3 * 192);
}

}  // namespace
