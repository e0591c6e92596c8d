// Tests of the reports' portable core: the reporting month, the audit-log
// figures, the graph's geometry, the report texts and pages, the export.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/reports/audit_reader.h"
#include "console/reports/info_report.h"
#include "console/reports/limit_report.h"
#include "console/reports/report_graph.h"
#include "console/reports/report_month.h"
#include "console/reports/usage_report.h"
#include "tests/support/test_support.h"

namespace console {
namespace {

using namespace std::string_literals;
using testsupport::TempDir;

// These tests feed hand-made audit-log lines and program entries through the reports' portable
// code and compare figures, geometry, text lines and pages with values worked out beforehand. The
// usual path is a month text parsed against this fixed date, a log scanned for that month into
// figures, and the figures laid out as a graph or as report text. Reading a log backwards from its
// end, or in pieces, is held against the plain whole scan. The limit, export and usage tests go
// from entries or log text straight to lines and pages. Temporary directories hold the files where
// reading or writing is itself under test.
const plat::DateTime kToday{1995, 3, 5, 10, 30, 0};

// The program number and type stay as empty_entry() gives them; tests that depend on the type set
// it themselves.
ProgramEntry entry(const char* name, int16_t limit) {
  ProgramEntry e = empty_entry();
  set_field(e.program_name, sizeof e.program_name, name);
  e.limit = limit;
  e.suite_number = -1;
  return e;
}

// A text that does not parse fails the test, but value_or lets it go on with a default month
// instead of reading an empty optional.
ReportMonth month_of(const char* text) {
  std::optional<ReportMonth> m = parse_month_text(text, kToday);
  EXPECT_TRUE(m.has_value()) << text;
  return m.value_or(ReportMonth());
}

// Builds one log line: date, time, user, a fixed fourth field, count, event word and path, closed
// by CR LF. The precision in %-3.3d pads the count to at least three digits, so 2 becomes 002,
// while larger numbers keep all their digits. Counts from 0 to 999 therefore give lines of equal
// length, which the in-place rewrite below relies on.
std::string line(const char* date, int count, const char* event,
                 const char* user = "JSMITH") {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s,09:15:02,%s,SALES,%-3.3d,%s, F:\\WP.EXE\r\n",
                date, user, count, event);
  return buf;
}

// ---------------------------------------------------------------------------
// The reporting month and today's dates

TEST(ReportMonthTest, SplitNumbersAndDates) {
  // The end date is the first of the following month. December rolls into the next year without
  // wrapping at 100, hence 01/01/100 after 12/99. A month outside 1 to 12 still gives texts, with
  // the next January as its end, but matches is false. A year outside two digits is replaced by
  // that of kToday, so 5/123 becomes 95, while 0 is a valid year 00.
  struct Case {
    const char* text;
    const char* start;
    const char* end;
    bool matches;
  } cases[] = {
      {"02/95", "02/01/95", "03/01/95", true},
      {"12/94", "12/01/94", "01/01/95", true},
      {"12/99", "12/01/99", "01/01/100", true},
      {"13/95", "13/01/95", "01/01/96", false},
      {"0/95", "00/01/95", "01/01/96", false},
      {"5/95", "05/01/95", "06/01/95", true},
      {"5/123", "05/01/95", "06/01/95", true},   // this year's two digits
      {"5/-1", "05/01/95", "06/01/95", true},
      {"05/1995", "05/01/95", "06/01/95", true},
      {"7\\94", "07/01/94", "08/01/94", true},   // a backslash separates too
      {"//7//94", "07/01/94", "08/01/94", true}, // empty parts are skipped
      {" \t+8/ 0", "08/01/00", "09/01/00", true},
      {"9x/94abc", "09/01/94", "10/01/94", true},
      {"-3/95", "-03/01/95", "01/01/96", false},
      {"x/94", "00/01/94", "01/01/95", false},   // no digits: 0
  };
  for (const Case& c : cases) {
    ReportMonth m = month_of(c.text);
    EXPECT_EQ(m.start_date, c.start) << c.text;
    EXPECT_EQ(m.end_date, c.end) << c.text;
    EXPECT_EQ(m.matches_dates, c.matches) << c.text;
  }
  // The key is the date as a yymmdd number: 95 * 10000 + 2 * 100 + 1.
  EXPECT_EQ(month_of("02/95").start_key, 950201u);
}

TEST(ReportMonthTest, MissingPartsActAsCancelled) {
  // Only the field's nine characters count: the year part is cut off.
  for (const char* text : {"", "05", "/95", "05/", "//", "000000005/95"}) {
    EXPECT_FALSE(parse_month_text(text, kToday).has_value()) << text;
  }
}

TEST(ReportMonthTest, TodaysTexts) {
  EXPECT_EQ(month_field_text(kToday), "03/95");
  EXPECT_EQ(date_mm_dd_yy(kToday), "03/05/95");
  EXPECT_EQ(export_file_name(kToday), "19950305.CSV");
  // The month field and the date keep two year digits, so 2000 shows as 00; the export name
  // carries all four.
  plat::DateTime y2k{2000, 12, 31};
  EXPECT_EQ(month_field_text(y2k), "12/00");
  EXPECT_EQ(date_mm_dd_yy(y2k), "12/31/00");
  EXPECT_EQ(export_file_name(y2k), "20001231.CSV");
}

// ---------------------------------------------------------------------------
// Audit-log figures

TEST(AuditFiguresTest, FebruaryTheDaysAndTheThirtyOneDayAverage) {
  // The first and last lines lie just outside February, with counts of 9 that would dominate the
  // peak if either were taken. Inside the month the first day keeps the larger of 2 and 1, and the
  // last day has 3.
  std::string log = line("01/31/95", 9, "RUN") + line("02/01/95", 2, "RUN") +
                    line("02/01/95", 1, "WAIT-RUN") +
                    line("02/28/95", 3, "RUN") + line("03/01/95", 9, "RUN");
  AuditFigures f = audit_figures_of_text(log, month_of("02/95"), 5);
  EXPECT_EQ(f.day_peaks[0], 2);
  EXPECT_EQ(f.day_peaks[27], 3);
  EXPECT_EQ(f.day_peaks[28], 0);  // 03/01 is not day 29 of February
  EXPECT_EQ(f.peak_usage, 3);
  EXPECT_EQ(f.total_access, 3);
  EXPECT_EQ(f.violations, 0);
  EXPECT_EQ(f.graph_scale, 5);
  // The day peaks, 2 and 3, are summed and divided by 31 even in a month of 28 days.
  EXPECT_DOUBLE_EQ(f.average_peak, 5.0 / 31);

  // The last index, 30, is reached only in a month with 31 days.
  AuditFigures march = audit_figures_of_text(
      line("03/31/95", 4, "RUN"), month_of("03/95"), 5);
  EXPECT_EQ(march.day_peaks[30], 4);
}

// A start is a violation when its count is above the limit, so 3 against 3 is none and 3 against 2
// is one. The scale is the largest of limit, peak and 1; the floor of 1 keeps a later division by
// the scale from dividing by zero when the log is empty and the limit is 0 or -3.
TEST(AuditFiguresTest, CancelsViolationsAndTheScale) {
  ReportMonth m = month_of("10/94");
  struct Case {
    std::string log;
    int16_t limit;
    int32_t peak, access, violations, scale;
  } cases[] = {
      // A cancel raises the day's peak but is no access.
      {line("10/03/94", 7, "CANCEL"), 5, 7, 0, 0, 7},
      {line("10/03/94", 3, "RUN"), 2, 3, 1, 1, 3},
      {line("10/03/94", 3, "WAIT-RUN"), 3, 3, 1, 0, 3},
      // Only exactly "CANCEL" is a cancel.
      {line("10/03/94", 4, "CANCELLED") + line("10/04/94", 4, "cancel"), 2, 4,
       2, 2, 4},
      {"", 0, 0, 0, 0, 1},
      {"", -3, 0, 0, 0, 1},
      // The empty user id moves the event word into the count (0) and the
      // path into the event word: an access, even for a cancel.
      {line("10/03/94", 7, "CANCEL", ""), 2, 0, 1, 0, 2},
  };
  for (const Case& c : cases) {
    AuditFigures f = audit_figures_of_text(c.log, m, c.limit);
    EXPECT_EQ(f.peak_usage, c.peak) << c.log;
    EXPECT_EQ(f.total_access, c.access) << c.log;
    EXPECT_EQ(f.violations, c.violations) << c.log;
    EXPECT_EQ(f.graph_scale, c.scale) << c.log;
  }
}

// The log holds dates that careless arithmetic would match. Month 101 of year 95, put into a
// yymmdd key, gives 950000 + 10100 + 1 = 960101, the key of 01/01/96; month 0 gives the text
// 00/01/95, which the third line carries literally. Such months must be refused before dates are
// compared.
TEST(AuditFiguresTest, MonthsOutsideTheYearMatchNothing) {
  std::string log = line("01/01/96", 3, "RUN") + line("12/01/95", 3, "RUN") +
                    line("00/01/95", 3, "RUN");
  for (const char* text : {"13/95", "0/95", "101/95"}) {
    AuditFigures f = audit_figures_of_text(log, month_of(text), 1);
    EXPECT_EQ(f.total_access, 0) << text;
    EXPECT_EQ(f.peak_usage, 0) << text;
  }
}

TEST(AuditFiguresTest, LinesWithoutADateFallOutside) {
  // The NUL is appended as a single character because a plain literal would end there. The
  // rejected lines with a full set of fields carry counts of 3 or 4, so if one were taken it would
  // raise the peak above the 1 of the last line as well as the access count.
  std::string log = "garbage\r\n,,,,,,,,\r\n\r\n10/0/94,1,2,3,4,RUN\r\n"
                    "1O/03/94,09:15:02,A,B,003,RUN, X\r\n"  // letter O
                    "10-03-94,09:15:02,A,B,003,RUN, X\r\n" +
                    std::string("10/03/9") + '\0' + ",x,A,B,003,RUN, X\r\n" +
                    line("10/03/94", 1, "RUN");
  AuditFigures f = audit_figures_of_text(log, month_of("10/94"), 1);
  EXPECT_EQ(f.total_access, 1);
  EXPECT_EQ(f.peak_usage, 1);
}

TEST(AuditFiguresTest, ALineLongerThanNinetyNineCharactersIsOneLine) {
  // With a 49-character user id and extra info, the count and the event
  // word lie beyond character 99; the path's tail looks like a date of the
  // month. Read in 100-byte pieces, this cancel would count as an access
  // with count 0, and the tail as a start on 03/11.
  std::string l = "03/07/94,09:15:02," + std::string(49, 'U') + "," +
                  std::string(49, 'E') + ",006,CANCEL, F:\\APPS\\";
  // The line is 138 characters long at this point, so 59 fill characters bring it to 197. The
  // backslash takes index 197 and the date-like tail starts at 198, which is 2 * 99. The
  // assertions below keep this layout true if the text is edited.
  l += std::string(2 * 99 - 1 - l.size(), 'P') + "\\03-11-94\\X.EXE\r\n";
  ASSERT_GT(l.find("CANCEL"), 99u);
  ASSERT_EQ(l.find("03-11-94"), 2u * 99);  // where the third piece starts
  AuditFigures f = audit_figures_of_text(l, month_of("03/94"), 2);
  // The count of 6 raises the peak of the 7th, and although it is above the limit of 2 it is no
  // violation, because the event is a cancel.
  EXPECT_EQ(f.day_peaks[6], 6);
  EXPECT_EQ(f.total_access, 0);
  EXPECT_EQ(f.violations, 0);
}

TEST(AuditFiguresTest, LineEndsAndPiecesDoNotChangeTheFigures) {
  std::string crlf = line("10/03/94", 2, "RUN") + line("10/05/94", 4, "CANCEL") +
                     line("10/31/94", 3, "RUN");
  std::string lf = crlf;
  // Erasing one character at each match removes the CR and leaves the LF.
  for (size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.erase(p, 1);
  // Without its line end the last start is complete only when the input stops, so the scan has to
  // take it at the end.
  std::string no_last_end = crlf.substr(0, crlf.size() - 2);
  ReportMonth m = month_of("10/94");
  AuditFigures whole = audit_figures_of_text(crlf, m, 2);
  EXPECT_EQ(whole.total_access, 2);
  EXPECT_EQ(whole.violations, 1);
  EXPECT_EQ(whole.day_peaks[30], 3);
  for (const std::string& text : {lf, no_last_end}) {
    AuditFigures f = audit_figures_of_text(text, m, 2);
    EXPECT_EQ(f.total_access, whole.total_access);
    EXPECT_EQ(f.violations, whole.violations);
    EXPECT_EQ(f.day_peaks[30], 3);
  }
  // A scan runs as one begin, any number of feeds in file order, and one finish. The small pieces
  // split fields and CR LF pairs between two feeds, so an unfinished line has to be carried over
  // in the scan.
  for (size_t piece : {1, 3, 7, 64}) {
    AuditScan scan;
    audit_scan_begin(&scan, m, 2);
    for (size_t i = 0; i < crlf.size(); i += piece) {
      audit_scan_feed(&scan, crlf.data() + i, std::min(piece, crlf.size() - i));
    }
    AuditFigures f = audit_scan_finish(&scan);
    for (int d = 0; d < kReportDays; ++d) {
      EXPECT_EQ(f.day_peaks[d], whole.day_peaks[d]) << piece << " day " << d;
    }
    EXPECT_EQ(f.total_access, whole.total_access) << piece;
  }
}

TEST(AuditFiguresTest, FromAFileAndWithoutOne) {
  TempDir dir;
  std::string path = dir.join("7.AUD");
  ReportMonth m = month_of("10/94");
  // A missing log yields zeros and the limit as the scale, so a graph can still be drawn;
  // log_opened tells it apart from a log without starts.
  AuditFigures none = read_audit_figures(path, m, 4);
  EXPECT_FALSE(none.log_opened);
  EXPECT_EQ(none.graph_scale, 4);
  EXPECT_EQ(none.total_access, 0);

  // More starts than a 16-bit figure holds, across the read buffer's seams.
  std::string log;
  // The counts run 1, 2, 3 in turn. With limit 2 every third line is a violation, and 40000 lines
  // contain 13333 of them. The total is above 32767, the largest signed 16-bit number.
  for (int i = 0; i < 40000; ++i) log += line("10/09/94", 1 + i % 3, "RUN");
  testsupport::write_text(path, log);
  AuditFigures f = read_audit_figures(path, m, 2);
  EXPECT_TRUE(f.log_opened);
  EXPECT_EQ(f.total_access, 40000);
  EXPECT_EQ(f.violations, 13333);
  EXPECT_EQ(f.day_peaks[8], 3);
  EXPECT_DOUBLE_EQ(f.average_peak, 3.0 / 31);
}

// ---------------------------------------------------------------------------
// Reading from the end

void expect_same_figures(const AuditFigures& tail, const AuditFigures& whole,
                         const std::string& what) {
  // log_opened is compared as well, so a removed log must not go on giving its remembered figures.
  EXPECT_EQ(tail.log_opened, whole.log_opened) << what;
  for (int d = 0; d < kReportDays; ++d) {
    EXPECT_EQ(tail.day_peaks[d], whole.day_peaks[d]) << what << ", day " << d + 1;
  }
  EXPECT_EQ(tail.graph_scale, whole.graph_scale) << what;
  EXPECT_EQ(tail.peak_usage, whole.peak_usage) << what;
  EXPECT_EQ(tail.violations, whole.violations) << what;
  EXPECT_EQ(tail.total_access, whole.total_access) << what;
  EXPECT_DOUBLE_EQ(tail.average_peak, whole.average_peak) << what;
  EXPECT_EQ(tail.waited, whole.waited) << what;
  EXPECT_EQ(tail.cancelled, whole.cancelled) << what;
}

// Binary mode keeps CR LF as written on Windows, and append mode leaves the earlier bytes and the
// file itself in place, which is what a growing log looks like to the reader.
void append_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// Counts cycle through 1 to 4, so limits of 1 and 2 have lines on both sides and a skipped or
// doubled line tends to change the violations too.
std::string lines_of(const char* date, int n, const char* event = "RUN") {
  std::string text;
  for (int i = 0; i < n; ++i) text += line(date, 1 + i % 4, event);
  return text;
}

TEST(AuditTailTest, EveryReadingGivesTheWholeScansFigures) {
  // Each step changes the log (or the question) and reads again with the
  // place the readings before it kept: appended lines and the rest of an
  // open line, another month or limit, a log cut, rewritten in place,
  // replaced by another file, removed.
  enum Op { kAppend, kAsk, kCut, kRewriteEnd, kReplace, kReplaceAlike, kRemove };
  struct Step {
    const char* what;
    Op op;
    std::string text;  // appended, or the new file
    const char* month;
    int16_t limit;
  };
  // Dropping the CR LF leaves a line that the second step continues with "7, more". A reader that
  // had already settled this line would count it twice or lose it.
  std::string open_line = line("10/20/94", 3, "RUN");
  open_line.resize(open_line.size() - 2);
  // Longer than the 4099-byte piece, so this field alone spans several reads for all but the
  // largest piece size.
  const std::string longer(5000, 'x');
  // The order matters, as each step starts from the file and the kept place left by the one
  // before. Changing the month or limit makes figures kept for another question useless, and after
  // the removal the last step creates the file again under the same name.
  const std::vector<Step> steps = {
      {"a first reading", kAppend,
       lines_of("09/12/94", 300) + "10/01/94,08:00:00," + longer + ",004,RUN\r\n" +
           lines_of("10/02/94", 40, "WAIT-RUN") + "junk without a date\r\n" +
           line("10/03/94", 6, "CANCEL") + open_line,
       "10/94", 2},
      {"the open line ends", kAppend, "7, more\r\n" + lines_of("10/04/94", 5),
       "10/94", 2},
      {"the next month's lines", kAppend, lines_of("11/01/94", 30), "10/94", 2},
      {"nothing new", kAppend, "", "10/94", 2},
      {"another month", kAsk, "", "11/94", 2},
      {"another limit", kAsk, "", "11/94", 1},
      {"a month before every line", kAsk, "", "08/94", 1},
      {"a month that matches no date", kAsk, "", "13/94", 1},
      {"the month again", kAsk, "", "11/94", 1},
      {"its last line rewritten", kRewriteEnd, "", "11/94", 1},
      {"replaced by a log that ends alike", kReplaceAlike, "", "11/94", 1},
      {"cut", kCut, "", "11/94", 1},
      {"replaced by a longer log", kReplace,
       lines_of("11/09/94", 400, "CANCEL") + lines_of("11/10/94", 9), "11/94", 1},
      {"removed", kRemove, "", "11/94", 1},
      {"made again", kAppend, lines_of("11/11/94", 3), "11/94", 1},
  };
  // Pieces of 2 and 7 bytes are shorter than a line and split most fields; 65536 takes each of
  // these logs in one read.
  for (size_t piece : {size_t{2}, size_t{7}, size_t{4099}, size_t{65536}}) {
    TempDir dir;
    std::string path = dir.join("3.AUD");
    // One tail serves all steps of a piece size; a fresh one per step would never use a remembered
    // place.
    AuditTail tail;
    tail.piece = piece;
    for (const Step& s : steps) {
      std::string what = std::string(s.what) + ", pieces of " + std::to_string(piece);
      switch (s.op) {
        case kAppend: append_text(path, s.text); break;
        case kAsk: break;
        case kCut:
          std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
          break;
        // The new line has the same length as the one it covers, so the file size does not change
        // and the difference lies in the bytes at the end. The braces matter: they close the
        // stream, and so write its buffer out, before the log is read.
        case kRewriteEnd: {
          // The same file, as long as before; its newest day's peak is 9.
          std::string last = line("11/01/94", 9, "RUN");
          std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
          f.seekp(-static_cast<long>(last.size()), std::ios::end);
          f << last;
          break;
        }
        case kReplaceAlike: {
          // Another file, the same length and end, an older line changed.
          std::string text = testsupport::read_text(path);
          size_t at = text.find("11/01/94");
          // The first November line goes from count 1 to 8 with its length unchanged. The
          // rewritten last line keeps the peak at 9 and the accesses stay at 30, so at limit 1 the
          // change shows in the violations alone, which go from 22 to 23.
          text.replace(at, line("11/01/94", 0, "RUN").size(), line("11/01/94", 8, "RUN"));
          testsupport::write_text(dir.join("new"), text);
          std::filesystem::rename(dir.join("new"), path);
          break;
        }
        case kReplace:
          // Writing beside the log and renaming puts a different file under the old name, instead
          // of changing the contents of the same one.
          testsupport::write_text(dir.join("new"), s.text);
          std::filesystem::rename(dir.join("new"), path);
          break;
        case kRemove: std::filesystem::remove(path); break;
      }
      ReportMonth m = month_of(s.month);
      // The full scan reads the same file in the same state and keeps nothing between calls, so it
      // serves as the reference for whatever the tail has remembered.
      expect_same_figures(read_audit_tail(&tail, path, m, s.limit),
                          read_audit_figures(path, m, s.limit), what);
    }
  }
}

// The log is 20050 lines of 51 bytes, about one million, of which the last 2550 bytes belong to
// the month. A tenth of the size leaves room for reading some earlier lines to find where the
// month begins.
TEST(AuditTailTest, ReadsTheMonthOnceThenOnlyWhatWasAppended) {
  TempDir dir;
  std::string path = dir.join("3.AUD");
  testsupport::write_text(path, lines_of("09/12/94", 20000) + lines_of("10/01/94", 50));
  uint64_t size = std::filesystem::file_size(path);
  ReportMonth m = month_of("10/94");
  AuditTail tail;
  tail.piece = 4096;
  AuditFigures f = read_audit_tail(&tail, path, m, 2);
  EXPECT_EQ(f.total_access, 50);
  EXPECT_LT(tail.bytes_read, size / 10) << "the first reading read the whole log";
  std::string more = lines_of("10/02/94", 10);
  append_text(path, more);
  f = read_audit_tail(&tail, path, m, 2);
  EXPECT_EQ(f.total_access, 60);
  // The bounds apply to one reading at a time. Besides the ten new lines, the reader may look
  // again at a few bytes, up to twice kAuditTailCheck, to confirm that the log is still the one it
  // knows.
  EXPECT_LE(tail.bytes_read, more.size() + 2 * kAuditTailCheck);
  f = read_audit_tail(&tail, path, m, 2);
  EXPECT_EQ(f.total_access, 60);
  EXPECT_LE(tail.bytes_read, 2 * kAuditTailCheck);
}

TEST(AuditTailTest, TheMonthEndsAtARunOfEarlierLines) {
  // Lines of the month before a run of kAuditOlderRun earlier ones (a
  // workstation whose clock ran a month ahead) are the whole scan's alone.
  for (int run : {kAuditOlderRun - 1, kAuditOlderRun}) {
    TempDir dir;
    std::string path = dir.join("3.AUD");
    testsupport::write_text(path, line("10/05/94", 9, "RUN") +
                                      lines_of("09/30/94", run) +
                                      lines_of("10/06/94", 4));
    ReportMonth m = month_of("10/94");
    AuditTail tail;
    AuditFigures f = read_audit_tail(&tail, path, m, 2);
    EXPECT_EQ(f.total_access, run < kAuditOlderRun ? 5 : 4) << run;
    EXPECT_EQ(f.day_peaks[4], run < kAuditOlderRun ? 9 : 0) << run;
  }
}

// ---------------------------------------------------------------------------
// The graph

TEST(ReportGraphTest, FrameTicksLimitLineAndDates) {
  // Peak 3 over limit 2 makes the scale 3. Margins of 20 at the sides and 50 below leave 620
  // across for 31 columns and 150 up for 3 units, both without remainder, so the coordinates can
  // be checked by hand.
  AuditFigures f = audit_figures_of_text(line("10/03/94", 3, "RUN"),
                                         month_of("10/94"), 2);
  GraphGeometry g = layout_graph({0, 0, 660, 400}, f, 2, month_of("10/94"),
                                 screen_graph_style());
  EXPECT_EQ(g.x0, 20);
  EXPECT_EQ(g.y0, 350);
  EXPECT_EQ(g.column_width, 20);  // (640 - 20) / 31
  EXPECT_EQ(g.x1, 640);
  EXPECT_EQ(g.unit_height, 50);   // (350 - 200) / 3
  EXPECT_EQ(g.ytop, 200);
  std::vector<Segment> frame{{20, 350, 640, 350}, {20, 350, 20, 200},
                             {640, 350, 640, 200}};
  EXPECT_EQ(g.frame, frame);
  // Each level from 0 to 3 has a tick on the left and one on the right axis, which makes 8; the 31
  // columns have 32 edges. The size is asserted because the next checks index into the vector.
  ASSERT_EQ(g.ticks.size(), 2u * 4 + 32);
  EXPECT_EQ(g.ticks[0], (Segment{10, 350, 20, 350}));
  EXPECT_EQ(g.ticks[1], (Segment{640, 350, 650, 350}));
  EXPECT_EQ(g.ticks[7], (Segment{640, 200, 650, 200}));
  EXPECT_EQ(g.ticks[8], (Segment{20, 350, 20, 355}));
  EXPECT_EQ(g.ticks.back(), (Segment{640, 350, 640, 355}));
  // Two units above the baseline: 350 - 2 * 50.
  EXPECT_EQ(g.limit_line, (Segment{20, 250, 640, 250}));
  EXPECT_EQ(g.start_date.x, 0);
  EXPECT_EQ(g.start_date.y, 355);
  EXPECT_EQ(g.start_date.text, "10/01/94");
  EXPECT_EQ(g.end_date.x, 20 + 28 * 20);
  EXPECT_EQ(g.end_date.text, "11/01/94");
}

TEST(ReportGraphTest, BarsAndTheirColoursOnScreenAndOnPaper) {
  // Day 3 (d 2, even) is over the limit, day 4 (d 3, odd) too, day 5 not.
  std::string log = line("10/03/94", 3, "RUN") + line("10/04/94", 4, "RUN") +
                    line("10/05/94", 2, "RUN");
  ReportMonth m = month_of("10/94");
  AuditFigures f = audit_figures_of_text(log, m, 2);
  GraphGeometry s = layout_graph({0, 0, 660, 400}, f, 2, m,
                                 screen_graph_style());
  // The division drops its remainder, so four units take 148 of the 150 available and the tallest
  // bar ends at 202, not 200.
  EXPECT_EQ(s.unit_height, 37);  // 150 / 4
  // Column 2 starts at 20 + 2 * 20 = 60. A day without a count still has its bar, with top and
  // bottom both on the baseline, so indexes stay equal to days.
  EXPECT_EQ(s.bars[2].rect, (Rect{60, 350 - 3 * 37, 80, 350}));
  EXPECT_EQ(s.bars[3].rect, (Rect{80, 350 - 4 * 37, 100, 350}));
  EXPECT_EQ(s.bars[0].rect, (Rect{20, 350, 40, 350}));
  // The fill depends on two things: whether the day's peak is above the limit, and whether its
  // index is even. On paper the days within the limit are all white.
  struct Want { int d; Rgb screen, paper; } wants[] = {
      {2, {200, 0, 0}, {230, 230, 230}},
      {3, {255, 0, 0}, {200, 200, 200}},
      {4, {0, 0, 127}, {255, 255, 255}},
      {5, {0, 0, 255}, {255, 255, 255}},
  };
  GraphGeometry p = layout_graph(kPrintedGraphFrame, f, 2, m,
                                 printer_graph_style());
  for (const Want& w : wants) {
    EXPECT_EQ(s.bars[w.d].fill, w.screen) << w.d;
    EXPECT_EQ(p.bars[w.d].fill, w.paper) << w.d;
  }
  // The printed frame: 150 + 20 in, 1800 - 50 up, 150 + 200 down.
  EXPECT_EQ(p.x0, 170);
  EXPECT_EQ(p.y0, 1750);
  // 1910 / 31 gives 61, with the remainder of 19 dropped.
  EXPECT_EQ(p.column_width, (2080 - 170) / 31);
  EXPECT_EQ(p.unit_height, (1750 - 350) / 4);
}

TEST(ReportGraphTest, LimitZeroAndHugeScales) {
  ReportMonth m = month_of("10/94");
  // An empty log with limit 0 has the scale 1, so one unit takes the full 150 and there are two
  // axis levels, 0 and 1.
  GraphGeometry empty = layout_graph({0, 0, 660, 400},
                                     audit_figures_of_text("", m, 0), 0, m,
                                     screen_graph_style());
  EXPECT_EQ(empty.unit_height, 150);
  EXPECT_EQ(empty.limit_line.y0, empty.y0);  // on the baseline
  EXPECT_EQ(empty.ticks.size(), 2u * 2 + 32);

  // A garbage count far beyond the frame's height: every axis tick falls
  // on the baseline, so one per axis stands for them.
  AuditFigures huge = audit_figures_of_text(line("10/03/94", 2000000000, "RUN"),
                                            m, 2);
  GraphGeometry g = layout_graph({0, 0, 660, 400}, huge, 2, m,
                                 screen_graph_style());
  EXPECT_EQ(g.unit_height, 0);
  EXPECT_EQ(g.ytop, g.y0);
  EXPECT_EQ(g.ticks.size(), 2u + 32);
  EXPECT_EQ(g.bars[2].rect.top, g.y0);
}

// ---------------------------------------------------------------------------
// The information report's texts

TEST(InfoReportTextTest, ScreenAndPaper) {
  ProgramEntry e = entry("WP.EXE", 2);
  ReportMonth m = month_of("10/94");
  // The cancel with count 1 adds to the average but not to the accesses: (3 + 1) / 31 is 0.129 and
  // prints as 0.1.
  AuditFigures f = audit_figures_of_text(
      line("10/03/94", 3, "RUN") + line("10/04/94", 1, "CANCEL"), m, 2);
  ReportTextLayout s = screen_report_text(e, m, f);
  std::vector<std::string> screen{
      "Information Report for WP.EXE", "For 10/01/94 to 11/01/94",
      "License Limit:\t2", "Peak Usage:\t3", "Violations:\t1",
      "Total Access:\t1", "Avg. Peak Usage:\t0.1"};
  EXPECT_EQ(s.lines, screen);
  // The first two lines are headings without tabs; the figure lines from index 2 on use the tab
  // stops.
  EXPECT_EQ(s.first_tabbed, 2u);
  EXPECT_EQ(s.tab_stops[0], 105);
  EXPECT_EQ(s.tab_stops[1], 130);
  EXPECT_EQ(s.tab_origin, 50);
  EXPECT_EQ(s.x, 25);
  EXPECT_EQ(s.first_y, 5);

  // With the flag set the report names the program by its description. On paper the two screen
  // headings join into one line below a title, so the count stays at seven and the figures keep
  // their indexes.
  set_field(e.description, sizeof e.description, "Word Processor");
  e.label_from_description = 1;
  ReportTextLayout p = printed_report_text(e, m, f);
  ASSERT_EQ(p.lines.size(), 7u);
  EXPECT_EQ(p.lines[0], "QUORVA Plus v2.00 Report");
  EXPECT_EQ(p.lines[1],
            "Information Report for Word Processor from 10/01/94 to 11/01/94");
  EXPECT_EQ(p.lines[6], "Avg. Peak Usage:\t0.1");
  EXPECT_EQ(p.tab_stops[0], 100);
  EXPECT_EQ(p.tab_stops[1], 125);
}

TEST(InfoReportTextTest, FormatsFromTheStringTableAreTakenOnlyWhenSafe) {
  ProgramEntry e = entry("WP.EXE", 2);
  ReportMonth m = month_of("10/94");
  AuditFigures f = audit_figures_of_text(line("10/03/94", 3, "RUN"), m, 2);
  // A format is accepted when it has exactly one conversion of the kind the figure needs, an
  // integer for the peak and a floating-point number for the average; %% does not count as one.
  // The average here is 3 / 31 = 0.097, so %.2f gives 0.10. In the refused formats %s would treat
  // the number as a pointer, * would take a further argument as the width, and %n would write to
  // memory.
  struct Case {
    const char* peak;     // the resource's text for string 4
    const char* average;  // and for string 3
    const char* peak_line;
    const char* average_line;
  } cases[] = {
      {"Spitze:\t%d", "Mittel:\t%.2f", "Spitze:\t3", "Mittel:\t0.10"},
      {"100%% peak %4d", "%-6.1f%%", "100% peak    3", "0.1   %"},
      // A conversion that would read an argument never passed, or none, or
      // two: the built-in format stands.
      {"Peak %s", "Avg %d", "Peak Usage:\t3", "Avg. Peak Usage:\t0.1"},
      {"Peak", "Avg %*.1f", "Peak Usage:\t3", "Avg. Peak Usage:\t0.1"},
      {"%d of %d", "%f%n", "Peak Usage:\t3", "Avg. Peak Usage:\t0.1"},
  };
  for (const Case& c : cases) {
    FigureFormats ff;
    ff.peak_usage = c.peak;
    ff.average_peak = c.average;
    ReportTextLayout s = screen_report_text(e, m, f, ff);
    EXPECT_EQ(s.lines[3], c.peak_line) << c.peak;
    EXPECT_EQ(s.lines[6], c.average_line) << c.average;
    // The violations format was not replaced, so its line keeps the built-in wording in all cases.
    EXPECT_EQ(s.lines[4], "Violations:\t1");
  }
}

// ---------------------------------------------------------------------------
// The limit report

TEST(LimitReportTest, TypeCodes) {
  // The position in this array is the type number; anything beyond the five known codes, up to
  // 255, gives question marks. The codes are the reports' own: a suite prints as DS2 here.
  const char* want[] = {"DOS", "WIN", "WN2", "DS2", "DS3", "???"};
  for (int t = 0; t < 6; ++t) EXPECT_STREQ(report_type_code(t), want[t]);
  EXPECT_STREQ(report_type_code(255), "???");
}

TEST(LimitReportTest, EntryLines) {
  ProgramEntry suite = entry("OFFICE", 10);
  suite.type = kTypeSuite;
  suite.peak_usage = 3;
  suite.over_count = 1;
  suite.waits = 12;
  suite.cancels = 2;
  suite.total_access = 12345;
  ProgramEntry longname = entry("LONGNAME1234X", 2);  // 13 characters
  ProgramEntry blanks = entry("WP.EXE   ", -1);
  blanks.type = 7;
  // Numbers are padded to four digits and not cut, so 12345 keeps five. The sign comes on top of
  // the four digits, which turns -1 into -0001.
  EXPECT_EQ(limit_report_line(suite),
            "OFFICE        DS2     0010       0003     0001   0012    0002    "
            "12345");
  // The name is cut at 12 characters and padded to 14, so the longest name still leaves two blanks
  // before the type.
  EXPECT_EQ(limit_report_line(longname).substr(0, 14), "LONGNAME1234  ");
  EXPECT_EQ(limit_report_line(blanks),
            "WP.EXE        ???     -0001       0000     0000   0000    0000    "
            "0000");
}

TEST(LimitReportTest, PagesRepeatTheHeadingAndLoseNothing) {
  std::vector<std::string> heading = limit_report_heading(kToday);
  ASSERT_EQ(heading.size(), 3u);
  EXPECT_EQ(heading[0],
            "QUORVA v2.00 Plus                  License Report                "
            "Date:03/05/95");
  EXPECT_EQ(heading[1],
            "Program:      Type: License:  Peak Usage: Over:  Tries: Cancels: "
            "Total Access:");
  EXPECT_EQ(heading[2], std::string(79, '-'));

  // An empty table still gives one page with the three heading lines. The first line is at y 50
  // and each further one a line height lower, so the rule is at 130.
  std::vector<ReportPage> empty = limit_report_pages({}, kToday, 40, 3000);
  ASSERT_EQ(empty.size(), 1u);
  ASSERT_EQ(empty[0].size(), 3u);
  EXPECT_EQ(empty[0][2].y, 50 + 2 * 40);

  std::vector<ProgramEntry> table;
  for (int i = 0; i < 60; ++i) {
    table.push_back(entry(("P" + std::to_string(i) + ".EXE").c_str(), 1));
  }
  // 50 + 20 * 40 = 850: twenty lines a page, seventeen of them entries.
  std::vector<ReportPage> pages = limit_report_pages(table, kToday, 40, 850);
  // 60 entries at 17 a page fill three pages and leave 9 for the fourth.
  ASSERT_EQ(pages.size(), 4u);
  size_t next = 0;
  for (const ReportPage& page : pages) {
    // At least four lines means that no page consists of the heading alone. The index next runs on
    // across the pages, so a skipped or repeated entry would shift all later comparisons.
    ASSERT_GE(page.size(), 4u);
    ASSERT_LE(page.size(), 20u);
    for (size_t i = 0; i < page.size(); ++i) {
      EXPECT_EQ(page[i].x, 50);
      EXPECT_EQ(page[i].y, 50 + static_cast<int>(i) * 40);
      if (i < 3) {
        EXPECT_EQ(page[i].text, heading[i]);
      } else {
        EXPECT_EQ(page[i].text, limit_report_line(table[next++]));
      }
    }
  }
  EXPECT_EQ(next, table.size());

  // A page too short even for the heading still moves on, an entry a page.
  std::vector<ReportPage> tiny = limit_report_pages(
      std::span(table).first(3), kToday, 40, 100);
  ASSERT_EQ(tiny.size(), 3u);
  EXPECT_EQ(tiny[2].back().text, limit_report_line(table[2]));
}

// ---------------------------------------------------------------------------
// The export

TEST(ExportTest, HeaderLinesAndQuoting) {
  EXPECT_EQ(std::string(kExportHeader),
            "Program Name, Module Name, Program Path, Program Description, "
            "Type, License Limit, Peak Usage,Over,Tries, Cancels, Total Access");
  // Trailing blanks are trimmed from the fields. The comma in the description forces quotes around
  // it, and quotes inside a field are doubled; a field without such characters is written bare.
  ProgramEntry wp = entry("WP.EXE  ", 3);
  set_field(wp.module_name, sizeof wp.module_name, "WP ");
  set_field(wp.program_path, sizeof wp.program_path, "F:\\APPS\\WP");
  set_field(wp.description, sizeof wp.description, "Word, Version 6");
  wp.peak_usage = 2;
  wp.over_count = 1;
  wp.waits = 4;
  wp.cancels = 5;
  wp.total_access = 12345;
  ProgramEntry suite = entry("OFFICE", 10);
  suite.type = kTypeSuite;
  set_field(suite.description, sizeof suite.description, "say \"hi\"");
  std::vector<std::string> lines = export_lines(std::vector{wp, suite});
  std::vector<std::string> want{
      kExportHeader,
      "WP.EXE,WP,F:\\APPS\\WP,\"Word, Version 6\",DOS,3,2,1,4,5,12345",
      "OFFICE,,,\"say \"\"hi\"\"\",DS2,10,0,0,0,0,0",
  };
  EXPECT_EQ(lines, want);
  // A line break inside a field also needs quotes, or the row would end there.
  EXPECT_EQ(csv_field("a\nb"), "\"a\nb\"");
  EXPECT_EQ(export_lines({}), std::vector<std::string>{kExportHeader});
}

TEST(ExportTest, WritesCrLfLinesOverAReadOnlyFile) {
  TempDir dir;
  std::string path = dir.join("19950305.CSV");
  testsupport::write_text(path, "an older, longer export\r\n\r\n\r\n\r\n");
  // The attribute is set after writing, since the test itself could not fill a read-only file. The
  // export must clear it and also truncate, because the old text has more lines than the new one
  // and its rest would otherwise remain.
  ASSERT_EQ(plat::set_attributes(path, plat::kAttrReadOnly), 0);
  ASSERT_EQ(write_export(path, export_lines({})), 0);
  EXPECT_EQ(testsupport::read_text(path), std::string(kExportHeader) + "\r\n");
  EXPECT_NE(write_export(dir.join("NO\\SUCH\\DIR.CSV"), {"x"}), 0);
}

// ---------------------------------------------------------------------------
// The usage report

TEST(UsageReportTest, WindowTextFromTheLog) {
  TempDir dir;
  std::string path = dir.join("3.AUD");
  // A log that cannot be opened and an empty one both give empty text, so the status alone
  // distinguishes them.
  UsageText missing = load_usage_text(path);
  EXPECT_EQ(missing.status, UsageStatus::kNotOpened);
  EXPECT_EQ(missing.text, "");

  testsupport::write_text(path, "");
  UsageText empty = load_usage_text(path);
  EXPECT_EQ(empty.status, UsageStatus::kOk);
  EXPECT_EQ(empty.text, "");

  std::string log = line("10/03/94", 3, "CANCEL") + line("10/03/94", 2, "RUN");
  // The s suffix keeps the characters after the embedded NUL. A lone LF and a lone CR each become
  // CR LF, and the NUL becomes a blank, since a window text would end at it. The last line is not
  // given an end it did not have.
  testsupport::write_text(path, log + "unix line\nlone cr\rnul\0here"s);
  UsageText u = load_usage_text(path);
  EXPECT_EQ(u.status, UsageStatus::kOk);
  EXPECT_EQ(u.text, log + "unix line\r\nlone cr\r\nnul here");
  EXPECT_EQ(u.skipped, 0u);
}

TEST(UsageReportTest, TheWindowsRowsAreTheLogsLines) {
  // Texts as load_usage_text gives them: CR LF after every line but maybe
  // the last.
  struct Case {
    std::string text;
    std::vector<std::string> rows;
    size_t widest;
  } cases[] = {
      {"", {}, 0},
      {"\r\n", {""}, 0},
      {"a\r\n", {"a"}, 1},
      {"a\r\nbcd", {"a", "bcd"}, 3},  // the last line without its end
      {"a\r\n\r\nxy\r\n", {"a", "", "xy"}, 2},
      {"wide line\r\nw\r\n", {"wide line", "w"}, 9},
      {"lone\nlf", {"lone", "lf"}, 4},
  };
  for (const Case& k : cases) {
    // A line end closes a row and does not open another: "\r\n" is one empty row, and "a\r\n" has
    // no second one. Asking for the row just past the last gives empty text instead of reading
    // beyond the index.
    UsageLines lines = index_usage_lines(k.text);
    ASSERT_EQ(lines.count(), k.rows.size()) << k.text;
    for (size_t i = 0; i < k.rows.size(); ++i) {
      EXPECT_EQ(usage_line(k.text, lines, i), k.rows[i]) << k.text << " row " << i;
    }
    EXPECT_EQ(lines.widest, k.widest) << k.text;
    EXPECT_EQ(usage_line(k.text, lines, k.rows.size()), "") << "beyond the last";
  }
  // A log read from its file: every line a row, in order, first to last.
  TempDir dir;
  std::string path = dir.join("3.AUD"), log;
  for (int i = 0; i < 5000; ++i) log += line("10/03/94", i % 1000, i % 3 ? "RUN" : "CANCEL");
  testsupport::write_text(path, log + "last\nline");
  UsageText u = load_usage_text(path);
  UsageLines lines = index_usage_lines(u.text);
  // 5000 log lines plus "last" and "line", which a lone LF separates.
  ASSERT_EQ(lines.count(), 5002u);
  EXPECT_EQ(std::string(usage_line(u.text, lines, 0)) + "\r\n", line("10/03/94", 0, "CANCEL"));
  EXPECT_EQ(std::string(usage_line(u.text, lines, 4999)) + "\r\n", line("10/03/94", 999, "RUN"));
  EXPECT_EQ(usage_line(u.text, lines, 5000), "last");
  EXPECT_EQ(usage_line(u.text, lines, 5001), "line");
}

TEST(UsageReportTest, ALogBeyondTheLimitShowsItsNewestWholeLines) {
  TempDir dir;
  std::string path = dir.join("3.AUD");
  std::string a = line("10/03/94", 1, "RUN"), b = line("10/04/94", 2, "RUN"),
              c = line("10/05/94", 3, "RUN");
  testsupport::write_text(path, a + b + c);
  // All three lines are 51 bytes long. A limit of 102 starts exactly at b; 101 starts one byte
  // into b, so b is dropped and 102 bytes count as skipped although 52 lay beyond the limit. At 50
  // not even c fits, and the text is empty with status kOk.
  struct Case { size_t limit; std::string shown; } cases[] = {
      {a.size() + b.size() + c.size(), a + b + c},
      {b.size() + c.size(), b + c},       // the cut falls on a line start
      {b.size() + c.size() - 1, c},       // within b: b is dropped whole
      {c.size() - 1, ""},
  };
  for (const Case& k : cases) {
    UsageText u = load_usage_text(path, k.limit);
    EXPECT_EQ(u.status, UsageStatus::kOk) << k.limit;
    EXPECT_EQ(u.text, k.shown) << k.limit;
    EXPECT_EQ(u.skipped, a.size() + b.size() + c.size() - k.shown.size())
        << k.limit;
  }
}

// Streamed, the log gives the lines the whole text gives: every line end
// (CR LF split between two reads too), NULs, empty lines, a last line
// without its end, and lines longer than a piece, which come in pieces
// that join to the line.
TEST(UsageReportTest, StreamedLinesAreTheWholeTextsLines) {
  TempDir dir;
  std::string path = dir.join("3.AUD");
  // Joins the pieces back into lines and checks the callback's contract on the way: a line opens
  // with first and closes with last, and any piece before the last is exactly kUsageLinePiece
  // long.
  auto streamed = [&](UsageStatus* status) {
    std::vector<std::string> lines;
    bool open = false;
    *status = stream_usage_lines(
        path, [&](const std::string& text, bool first, bool last) {
          EXPECT_EQ(first, !open) << "a line begun before the last ended";
          EXPECT_TRUE(last || text.size() == kUsageLinePiece);
          if (first) lines.emplace_back();
          lines.back() += text;
          open = !last;
        });
    EXPECT_FALSE(open) << "the last line never ended";
    return lines;
  };
  UsageStatus status;
  EXPECT_TRUE(streamed(&status).empty());
  EXPECT_EQ(status, UsageStatus::kNotOpened);

  // Comes as three full pieces and one of 17. The line of exactly one piece in the logs below
  // tests the border, where the line end follows directly after a full piece.
  const std::string long_line(3 * kUsageLinePiece + 17, 'x');
  // A CR LF across the 1 MiB read boundary.
  const std::string to_boundary((size_t{1} << 20) - 1, 'y');
  const std::string logs[] = {
      "",
      line("10/03/94", 3, "CANCEL") + "unix\nlone cr\rnul\0here"s,
      "\r\n\r\n\n\r\rlast",
      long_line + "\r\n" + std::string(kUsageLinePiece, 'z') + "\n" +
          long_line,
      to_boundary + "\r\nafter\r\n",
  };
  for (const std::string& log : logs) {
    testsupport::write_text(path, log);
    std::vector<std::string> got = streamed(&status);
    EXPECT_EQ(status, UsageStatus::kOk);
    // The width 0 means no cutting here, as the long lines have to come out whole to equal the
    // joined pieces.
    EXPECT_EQ(got, usage_print_lines(usage_window_text(log), 0))
        << log.substr(0, 40);
  }
}

TEST(UsageReportTest, PrintedPagesWithHeadingAndPageNumbers) {
  ProgramEntry e = entry("WP.EXE", 2);
  std::string text;
  // 25 log lines and the two halves of the long one make 27 rows: 10, 10 and 7 on three pages.
  for (int i = 0; i < 25; ++i) text += line("10/03/94", i, "RUN");
  text += std::string(130, 'L') + "\r\n";  // cut into 100 + 30
  // 50 + 13 * 40 = 570: thirteen lines a page, ten of them log lines.
  std::vector<ReportPage> pages =
      usage_report_pages(e, usage_window_text(text), kToday, 40, 570, 100);
  ASSERT_EQ(pages.size(), 3u);
  for (int p = 0; p < 3; ++p) {
    const ReportPage& page = pages[p];
    ASSERT_GE(page.size(), 4u);
    EXPECT_EQ(page[0].text,
              "QUORVA v2.00 Plus                  Usage Report                  "
              "Date:03/05/95");
    EXPECT_EQ(page[1].text,
              "Program: WP.EXE   Page " + std::to_string(p + 1) + " of 3");
    EXPECT_EQ(page[3].y, 50 + 3 * 40);
  }
  std::string first = line("10/03/94", 0, "RUN");
  EXPECT_EQ(pages[0][3].text, first.substr(0, first.size() - 2));
  EXPECT_EQ(pages[2].size(), 3u + 7);
  EXPECT_EQ(pages[2][8].text, std::string(100, 'L'));
  EXPECT_EQ(pages[2][9].text, std::string(30, 'L'));

  // Without any log lines the report is still one page, numbered 1 of 1, with the heading alone.
  std::vector<ReportPage> empty = usage_report_pages(e, "", kToday, 40, 570, 0);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].size(), 3u);
  EXPECT_EQ(empty[0][1].text, "Program: WP.EXE   Page 1 of 1");
}

}  // namespace
}  // namespace console
