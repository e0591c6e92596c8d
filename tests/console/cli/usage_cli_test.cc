// usage_cli_test.cc: `usage`, `report --all` and `log`'s filters as a real
// process (natively quorva-admin, under Wine QUORVA-ADMIN.EXE) on prepared
// shares, the output read back by Python's json and csv.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "console/model/config.h"
#include "console/reports/audit_reader.h"
#include "console/reports/session_usage.h"
#include "metering/session_log.h"
#include "tests/console/cli/tool_run.h"
#include "tests/console/console_share.h"

namespace {

using admintest::lines_of;
using admintest::Result;
using admintest::run_python;
using admintest::run_text;
using metering::SessionWait;

// Checks the administration tool from the outside: the tests fill a temporary share with metered
// programs and made-up logs, run the tool on it as a process, and compare its exit status and
// output with expected values. JSON and most CSV output goes through Python first, so what is
// compared is what a standard parser sees. Share adds the configuration that names the log
// directory and runs the tool on its own console directory. Expected values are either worked by
// hand or computed by calling the console's own reading functions on the same log files. Programs
// are numbered from 0 in the order of their install, and log files are named by that number, so
// installs and log names must stay in step.
class Share : public ctest::ConsoleShare {
 public:
  // The tool runs in another process and is handed only the console directory, so the log
  // directory has to reach it through a file on disk. The base class is built first, which is why
  // con() and log_dir() can be used here. EXPECT rather than ASSERT, because ASSERT returns from
  // the function and cannot be used in a constructor.
  Share() {
    EXPECT_EQ(console::write_config(con("QUORVA.CFG"), log_dir()),
              console::ConfigWrite::kOk);
  }
  Result tool(const std::vector<std::string>& args) {
    return admintest::run_tool(console_dir(), args);
  }
};

plat::DateTime at(int y, int mo, int d, int h, int mi, int s = 0) {
  plat::DateTime t;
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
  return t;
}

// One line of a session log, with its line end, so that callers can join lines by plain
// concatenation. `waited` is in seconds and lies before `start`: a start of 10:00 with 3000 waited
// means the user arrived at 09:10. For a user who gave up, `start` and `end` are the same moment,
// the one at which the wait ended.
std::string session(plat::DateTime start, plat::DateTime end, const std::string& user,
                    int64_t waited, SessionWait wait) {
  metering::SessionEntry e;
  e.start = start;
  e.end = end;
  e.user_id = user;
  e.extra_info = "SALES";
  e.workstation = "WS-" + user;
  e.waited = waited;
  e.wait = wait;
  // The exit status follows from whether the program ran at all, so callers give only the kind of
  // wait and never a status that contradicts it.
  e.exit_status = e.started() ? 0 : 124;
  return metering::format_session_line(e);
}

// Five users of a Limit of 1 on 03/10/25, in the order their lines were
// written (as each use ended): A uses it 09:00-10:00, B waits from 09:10 to
// 10:00 and uses it to 10:30, C gives up at 09:30 after 600 s, D waits from
// 09:50 to 10:30 and uses it to 11:00, E waits from 10:40 to 11:00 and
// uses it to 11:10.
std::string hand_worked_log() {
  return session(at(2025, 3, 10, 9, 30), at(2025, 3, 10, 9, 30), "C", 600,
                 SessionWait::kCancel) +
         session(at(2025, 3, 10, 9, 0), at(2025, 3, 10, 10, 0), "A", 0,
                 SessionWait::kNone) +
         session(at(2025, 3, 10, 10, 0), at(2025, 3, 10, 10, 30), "B", 3000,
                 SessionWait::kGotSlot) +
         session(at(2025, 3, 10, 10, 30), at(2025, 3, 10, 11, 0), "D", 2400,
                 SessionWait::kGotSlot) +
         session(at(2025, 3, 10, 11, 0), at(2025, 3, 10, 11, 10), "E", 1200,
                 SessionWait::kGotSlot);
}

// Flattens the usage JSON to text lines: the periods in which something happened, then the
// recorded waits and each what-if Limit in the same layout, then the totals and the wait bins that
// are not empty. Fixed decimals make fractions comparable as text (ten minutes is 0.166667 hours).
// The last bin's bound is printed even when that bin is empty, to show that it is open-ended: null
// in JSON, None here.
const char* const kPeriodsPy = R"PY(
import json, sys
o = json.load(sys.stdin)
for p in o["periods"]:
    if p["starts"] or p["waits"] or p["users"] or p["peak"]:
        print(p["start"], p["end"], p["peak"], "%.6f" % p["average"],
              "%.6f" % p["hours_at_limit"], p["starts"], p["waits"], p["wait_median"],
              p["wait_p90"], p["cancels"], p["timeouts"], p["users"], "%.6f" % p["hours"])
for w in [o["waits"]] + o["what_if"]:
    print("limit", w["limit"], w["arrivals"], w["waits"], w["median"], w["p90"],
          w["longest"], "%.6f" % w["hours_waited"], w["gave_up"], w["served"])
print(len(o["periods"]), o["session_log"], o["lines"], o["estimated"], o["by"], o["from"], o["to"])
print("bins", *[(b["up_to"], b["waits"]) for b in o["wait_bins"] if b["waits"]],
      o["wait_bins"][-1]["up_to"])
)PY";

TEST(UsageCliTest, HandWorkedHoursAndWhatIfAsJsonCsvAndText) {
  Share s;
  s.install("WP.EXE", 1);
  // Program 0 is WP.EXE, the only one installed. Its Limit of 1 has to match the log, which was
  // worked out for a single slot.
  testsupport::write_text(s.log("0.SES"), hand_worked_log());
  // With a second slot, B starts on arrival at 09:10 and, keeping its 30 minutes of use, ends at
  // 09:40. C, arriving at 09:20, still finds both slots taken and gives up at 09:30, which leaves
  // one wait of 600 s. D (09:50) and E (10:40) find a slot free. With a third slot C is served at
  // once, so the last two columns change from "1 0" to "0 1".
  Result r = s.tool({"usage", "WP.EXE", "--by", "hour", "--what-if", "2,3", "--json"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  Result py = run_python(kPeriodsPy, r.out);
  ASSERT_EQ(py.rc, 0) << run_text(py);
  // A wait counts in the hour it begins: B (3000 s), C (600 s) and D (2400 s) all start waiting
  // between 09:00 and 10:00, giving 3 waits with median 2400 and 90th percentile 3000. E's wait
  // from 10:40 belongs to the next hour, although E runs from 11:00. Over the whole day the waits
  // are 600, 1200, 2400 and 3000: the median of an even number is the lower middle one, 1200, and
  // the sum of 7200 s is 2 hours.
  EXPECT_EQ(lines_of(py.out),
            (std::vector<std::string>{
                "2025-03-10T09:00:00 2025-03-10T10:00:00 1 1.000000 1.000000 1 3 2400 3000 1 0 4 1.000000",
                "2025-03-10T10:00:00 2025-03-10T11:00:00 1 1.000000 1.000000 2 1 1200 1200 0 0 3 1.000000",
                "2025-03-10T11:00:00 2025-03-10T12:00:00 1 0.166667 0.166667 1 0 0 0 0 0 1 0.166667",
                "limit 1 5 4 1200 3000 3000 2.000000 1 0",
                "limit 2 5 1 600 600 600 0.166667 1 0",
                "limit 3 5 0 0 0 0 0.000000 0 1",
                "24 True 5 0 hour 2025-03-10T00:00:00 2025-03-11T00:00:00",
                "bins (600, 1) (1800, 1) (3600, 2) None"}));

  // The what-if as CSV: the recorded waits, then each Limit's.
  r = s.tool({"usage", "0", "--what-if", "2", "--csv", "--from", "2025-03-10",
              "--to", "03/10/2025"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  py = run_python("import csv, sys\nfor row in csv.DictReader(sys.stdin):\n"
                  "    print(row['source'], row['limit'], row['waits'], row['median'],"
                  " row['gave_up'])\n",
                  r.out);
  ASSERT_EQ(py.rc, 0) << run_text(py);
  // The --from and --to above name the same day in two notations, and the last day is included:
  // with an exclusive end there would be no sessions left to count.
  EXPECT_EQ(lines_of(py.out),
            (std::vector<std::string>{"recorded 1 4 1200 1", "what-if 2 1 600 1"}));

  // By user, as text: the most hours first.
  r = s.tool({"usage", "WP.EXE", "--by", "user"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  std::vector<std::string> text = lines_of(r.out);
  // Title, heading and one line for each of five users. It is an ASSERT because the lines are
  // indexed below.
  ASSERT_EQ(text.size(), 7u) << r.out;
  // The text names the last day itself, while the JSON above gives the exclusive end, midnight of
  // 2025-03-11.
  EXPECT_EQ(text[0], "Usage of WP.EXE (Limit 1), 2025-03-10 to 2025-03-10: 5 session lines");
  EXPECT_EQ(text[1].substr(0, 4), "USER");
  std::vector<std::string> first_words;
  for (size_t i = 2; i < text.size(); ++i) first_words.push_back(text[i].substr(0, 1));
  // A has 1 hour, B and D half an hour each, E ten minutes and C none. C is still listed, because
  // a user who only waited belongs in the table. B and D tie and come out in that order.
  EXPECT_EQ(first_words, (std::vector<std::string>{"A", "B", "D", "E", "C"}));
  EXPECT_NE(text[2].find("1.00"), std::string::npos) << text[2];
}

// A share where only some programs have session logs: every program has
// its figures, those the engine reads from the same files, and a log
// directory whose stubs write no sessions gives empty figures.
TEST(UsageCliTest, AllProgramsAsTheEngineReadsThem) {
  Share s;
  s.install("WP.EXE", 3);
  s.install("CALC.EXE", 2);
  s.install("DRAW.EXE", 1);
  // A small generator with a fixed seed, so that a failure can be repeated. The unsigned state
  // wraps by design, and the low 8 bits are dropped because in a generator of this kind they
  // repeat after short cycles. next(n) gives 0 to n - 1.
  uint32_t seed = 33;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int program : {0, 1}) {
    std::vector<std::pair<int64_t, std::string>> lines;
    for (int i = 0; i < 150; ++i) {
      // Starts fall on 10 or 11 March and uses last just under 4 hours at most, so some can run
      // past midnight and into 12 March.
      int64_t start = console::usage_local_seconds(at(2025, 3, 10, 0, 0)) +
                      next(2 * 86400);
      int64_t end = start + next(4 * 3600);
      SessionWait w = next(4) == 0 ? SessionWait::kGotSlot
                      : next(9) == 0 ? SessionWait::kCancel : SessionWait::kNone;
      // A user who gave up never used the program, so the entry must have no length.
      if (w == SessionWait::kCancel) end = start;
      // The two next() calls in this argument list may run in either order, so the log can differ
      // from one compiler to another. The test does not depend on it: the expected figures are
      // read from the same file.
      lines.push_back({end, session(console::usage_date_time(start),
                                    console::usage_date_time(end),
                                    "U" + std::to_string(next(9)),
                                    w == SessionWait::kNone ? 0 : next(900), w)});
    }
    // A session's line is written when its use ends, so the log has to be in order of end, not of
    // start. The stable sort keeps entries that end in the same second in the order they were
    // made.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    for (const auto& l : lines) text += l.second;
    testsupport::write_text(s.log(std::to_string(program) + ".SES"), text);
  }
  Result r = s.tool({"usage", "--all", "--by", "day", "--what-if", "1", "--json"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  Result py = run_python(R"PY(
import json, sys
for o in json.load(sys.stdin):
    print(o["program"], o["label"], o["limit"], o["session_log"], o["from"], o["to"],
          len(o["periods"]), o["waits"]["waits"], o["what_if"][0]["waits"],
          o["what_if"][0]["median"])
    for p in o["periods"]:
        print(" ", p["start"], p["peak"], "%.9f" % p["average"], p["starts"], p["waits"],
              p["wait_median"], p["wait_p90"], p["cancels"], p["users"],
              "%.9f" % p["hours"], "%.9f" % p["hours_at_limit"])
)PY",
                         r.out);
  ASSERT_EQ(py.rc, 0) << run_text(py);
  std::vector<std::string> want;
  const char* labels[] = {"WP.EXE", "CALC.EXE", "DRAW.EXE"};
  for (int program : {0, 1, 2}) {
    console::UsageQuery q;
    q.by = console::UsageBy::kDay;
    // Gives 3, 2 and 1, the Limits installed above; read_usage takes the Limit from the query, so
    // the two must agree.
    q.limit = 3 - program;
    q.what_if = {1};
    console::UsageFigures f =
        console::read_usage(s.log(std::to_string(program) + ".SES"), q);
    char buf[512];
    // Has to give the same characters as the Python script above: single spaces between values,
    // Python's True and False, and nine decimals. The period lines below begin with two spaces
    // because print(" ", x) writes its own separator after the blank.
    std::snprintf(buf, sizeof buf, "%d %s %d %s %s %s %zu %d %d %u", program,
                  labels[program], q.limit, f.log_opened ? "True" : "False",
                  console::usage_time_text(f.range_start).c_str(),
                  console::usage_time_text(f.range_end).c_str(), f.periods.size(),
                  f.recorded.waits, f.what_if[0].waits, f.what_if[0].median);
    want.push_back(buf);
    for (const console::UsagePeriod& p : f.periods) {
      std::snprintf(buf, sizeof buf, "  %s %d %.9f %d %d %u %u %d %d %.9f %.9f",
                    console::usage_time_text(p.start).c_str(), p.peak, p.average(),
                    p.starts, p.waits, p.wait_median, p.wait_p90, p.cancels, p.users,
                    p.use_seconds / 3600.0, p.at_limit_seconds / 3600.0);
      want.push_back(buf);
    }
  }
  EXPECT_EQ(lines_of(py.out), want);
  // The programs with sessions have days of them; DRAW has none.
  EXPECT_EQ(want.back(),
            "2 DRAW.EXE 1 False 1970-01-01T00:00:00 1970-01-01T00:00:00 0 0 0 0");
  // rfind with position 0 is a prefix test, so this counts the period lines: at least two days for
  // each of the two programs with sessions. It keeps the comparison above from passing on empty
  // figures.
  EXPECT_GE(std::count_if(want.begin(), want.end(),
                          [](const std::string& l) { return l.rfind("  ", 0) == 0; }),
            4);

  // CSV: a header, every row with its program; text says which has no log.
  r = s.tool({"usage", "--all", "--by", "week", "--csv"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  py = run_python("import csv, sys\nrows = list(csv.reader(sys.stdin))\n"
                  "print(rows[0][:3], len(rows[0]))\n"
                  "print(sorted(set((r[0], r[1]) for r in rows[1:])))\n",
                  r.out);
  ASSERT_EQ(py.rc, 0) << run_text(py);
  // CSV has one row per period, so DRAW.EXE, which has none, does not appear. The set folds a
  // program's several weeks into one entry.
  EXPECT_EQ(lines_of(py.out),
            (std::vector<std::string>{"['program', 'label', 'start'] 15",
                                      "[('0', 'WP.EXE'), ('1', 'CALC.EXE')]"}));
  r = s.tool({"usage", "--all"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  EXPECT_NE(r.out.find("DRAW.EXE: no session log ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Usage of DRAW.EXE (Limit 1), no days: 0 session lines"),
            std::string::npos) << r.out;
}

TEST(UsageCliTest, UsageErrorsWriteNothing) {
  Share s;
  // Program 0 must exist, so that the complaints below are about the options and not about an
  // unknown program.
  s.install("WP.EXE");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"usage"}, "usage wants PROGRAM or --all"},
      {{"usage", "0", "--all"}, "usage wants PROGRAM or --all"},
      {{"usage", "0", "--by", "month"}, "--by wants hour, day, week or user"},
      {{"usage", "0", "--from", "02/30/25"}, "--from wants MM/DD/YY or YYYY-MM-DD"},
      {{"usage", "0", "--to", "2025-13-01"}, "--to wants MM/DD/YY or YYYY-MM-DD"},
      {{"usage", "0", "--from", "03/10/25", "--to", "03/09/25"}, "--to is before --from"},
      {{"usage", "0", "--what-if", "0"}, "--what-if wants Limits from 1 to 1024"},
      {{"usage", "0", "--what-if", "2,,3"}, "--what-if wants Limits from 1 to 1024"},
      {{"usage", "0", "--what-if", "1025"}, "--what-if wants Limits from 1 to 1024"},
      {{"usage", "0", "--json", "--csv"}, "give only one output format"},
      {{"report", "0", "--all"}, "report wants PROGRAM or --all"},
      {{"report", "0", "--from", "01/25"}, "give --month, or --from and --to"},
      {{"log", "0", "--until", "02/30/25"}, "--until wants MM/DD/YY"},
      {{"log", "0", "--since", "03/10/25", "--until", "03/09/25"},
       "--until is before --since"},
      {{"log", "0", "--event", "RUN,STOP"}, "--event wants RUN, WAIT-RUN, CANCEL"},
  };
  for (const Case& c : cases) {
    Result r = s.tool(c.args);
    // Status 2 marks a command line that is refused, and standard output must stay empty so that a
    // script reading it never takes a message for data.
    EXPECT_EQ(r.rc, 2) << run_text(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
  }
  // A range longer than its periods can be counted in is refused.
  Result r = s.tool({"usage", "0", "--by", "hour", "--from", "01/01/1900", "--to",
                     "12/31/2099"});
  // The options themselves are well formed here, hence status 1 and not 2. By the hour, the 73,049
  // days of these 200 years would make 1,753,176 periods.
  EXPECT_EQ(r.rc, 1) << run_text(r);
  EXPECT_NE(r.err.find("narrow it with --from and --to"), std::string::npos) << r.err;
}

// report --all: one table of every program's month, each row the figures
// the console reads from that program's audit log; without a month, this
// month.
TEST(ReportAllTest, EveryProgramInOneTableAndThisMonthByDefault) {
  Share s;
  s.install("WP.EXE", 2);
  s.install("CALC.EXE", 5);
  testsupport::write_text(s.log("0.AUD"),
                          "10/01/94,09:00:00,ANN,X,001,RUN, F:\\WP.EXE\r\n"
                          "10/02/94,09:00:00,BOB,X,003,WAIT-RUN, F:\\WP.EXE\r\n"
                          "11/02/94,09:00:00,BOB,X,002,CANCEL, F:\\WP.EXE\r\n");
  testsupport::write_text(s.log("1.AUD"), "10/05/94,09:00:00,EVE,X,004,RUN, F:\\C.EXE\r\n");
  Result r = s.tool({"report", "--all", "--from", "10/94", "--to", "11/94", "--csv"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  Result py = run_python("import csv, sys\nrows = list(csv.reader(sys.stdin))\n"
                         "print(' '.join(rows[0][:4]), len(rows[0]))\n"
                         "for r in rows[1:]:\n"
                         "    print(' '.join(r[:8]))\n",
                         r.out);
  ASSERT_EQ(py.rc, 0) << run_text(py);
  std::vector<std::string> want = {"program label start end 42"};
  const char* labels[] = {"WP.EXE", "CALC.EXE"};
  for (int program : {0, 1}) {
    std::vector<console::ReportMonth> months = {console::make_report_month(10, 94),
                                                console::make_report_month(11, 94)};
    // The Limit is passed in, 5 for CALC.EXE and 2 for WP.EXE as installed, since violations are
    // counted against it.
    std::vector<console::AuditFigures> f = console::read_audit_months(
        s.log(std::to_string(program) + ".AUD"), months, program ? 5 : 2);
    for (size_t i = 0; i < 2; ++i) {
      want.push_back(std::to_string(program) + " " + labels[program] + " " +
                     months[i].start_date + " " + months[i].end_date + " " +
                     (program ? "5 " : "2 ") + std::to_string(f[i].peak_usage) + " " +
                     std::to_string(f[i].violations) + " " +
                     std::to_string(f[i].total_access));
    }
  }
  EXPECT_EQ(lines_of(py.out), want);
  // One row is also fixed by hand, because the tool and the expected rows rest on the same reading
  // code and could be wrong together. October has two uses, the highest count is BOB's 3, and that
  // is one violation of the Limit of 2. The CANCEL line belongs to November.
  EXPECT_EQ(want[1], "0 WP.EXE 10/01/94 11/01/94 2 3 1 2");

  r = s.tool({"report", "--all", "--month", "10/94", "--json"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  py = run_python("import json, sys\nfor o in json.load(sys.stdin):\n"
                  "    print(o['program'], o['label'], o['start'], o['total'], o['waited'])\n",
                  r.out);
  ASSERT_EQ(py.rc, 0) << run_text(py);
  // October's total includes the use that began after a wait: WP.EXE has 2 uses, 1 of them waited
  // for.
  EXPECT_EQ(lines_of(py.out),
            (std::vector<std::string>{"0 WP.EXE 10/01/94 2 1", "1 CALC.EXE 10/01/94 1 0"}));
  r = s.tool({"report", "--all", "--month", "10/94"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  std::vector<std::string> text = lines_of(r.out);
  ASSERT_EQ(text.size(), 3u) << r.out;
  EXPECT_EQ(text[0].substr(0, 16), "PROGRAM   MONTH ");
  EXPECT_EQ(text[2].substr(0, 17), "CALC.EXE  10/94  ");

  // This month, as the month dialog proposes it (read either side of the
  // run, in case a month ends meanwhile).
  plat::DateTime before = plat::local_now();
  r = s.tool({"report", "WP.EXE", "--json"});
  plat::DateTime after = plat::local_now();
  ASSERT_EQ(r.rc, 0) << run_text(r);
  // make_report_month takes a two-digit year, so 2025 goes in as 25.
  std::string a = console::make_report_month(before.month, before.year % 100).start_date;
  std::string b = console::make_report_month(after.month, after.year % 100).start_date;
  EXPECT_TRUE(r.out.find("\"start\": \"" + a + "\"") != std::string::npos ||
              r.out.find("\"start\": \"" + b + "\"") != std::string::npos)
      << r.out;
}

// Runs each filter in all three formats on one log. Both date bounds are inclusive, and user and
// event names match in any case. An event must match as a whole: "run" finds ANN and EVE but not
// bob's WAIT-RUN. A filter that finds nothing is still a success, with empty output.
TEST(LogFilterTest, UntilUserAndEventAsTextJsonAndCsv) {
  Share s;
  s.install("WP.EXE");
  testsupport::write_text(s.log("0.AUD"),
                          "10/01/94,09:00:00,ANN,X,001,RUN, F:\\APPS\\WP.EXE\r\n"
                          "10/02/94,09:00:00,bob,X,002,WAIT-RUN, F:\\APPS\\WP.EXE\r\n"
                          "garbage without a date\r\n"
                          "10/03/94,09:00:00,BOB,\"Q\",002,CANCEL, F:\\A,B\\WP.EXE\r\n"
                          "10/04/94,09:30:00,EVE,X,001,RUN, F:\\APPS\\WP.EXE\r\n");
  struct Case {
    std::vector<std::string> filter;
    std::vector<std::string> users;  // of the lines shown, in order
  } cases[] = {
      {{}, {"ANN", "bob", "BOB", "EVE"}},
      {{"--until", "10/02/94"}, {"ANN", "bob"}},
      {{"--since", "10/02/94", "--until", "10/03/94"}, {"bob", "BOB"}},
      {{"--user", "Bob"}, {"bob", "BOB"}},
      {{"--event", "run"}, {"ANN", "EVE"}},
      {{"--event", "WAIT-RUN,CANCEL", "--user", "BOB"}, {"bob", "BOB"}},
      {{"--user", "NOBODY"}, {}},
  };
  for (const Case& c : cases) {
    // Filters come as pairs of option and value, so a filter that is not empty has a second
    // element.
    SCOPED_TRACE(c.filter.empty() ? "no filter" : c.filter[0] + " " + c.filter[1]);
    // The format option stays at index 2, ahead of the filter, because the code below replaces it
    // there for CSV and removes it for text.
    std::vector<std::string> args = {"log", "0", "--json"};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    Result json = s.tool(args);
    ASSERT_EQ(json.rc, 0) << run_text(json);
    Result py = run_python("import json, sys\nfor o in json.load(sys.stdin):\n"
                           "    print(o['user_id'], o['count'], o['event'], o['program'],"
                           " sorted(o.keys()) == sorted(['date', 'time', 'user_id',"
                           " 'extra_info', 'count', 'event', 'program']))\n",
                           json.out);
    ASSERT_EQ(py.rc, 0) << run_text(py);
    std::vector<std::string> got;
    for (const std::string& l : lines_of(py.out)) {
      // The script ends each line with whether the object has exactly the expected keys, and
      // begins it with the user, which is cut off at the first space.
      EXPECT_EQ(l.substr(l.size() - 4), "True") << l;
      got.push_back(l.substr(0, l.find(' ')));
    }
    EXPECT_EQ(got, c.users);
    // The CSV has the same lines after its header; the text the raw lines.
    args[2] = "--csv";
    Result csv = s.tool(args);
    ASSERT_EQ(csv.rc, 0) << run_text(csv);
    py = run_python("import csv, sys\nrows = list(csv.reader(sys.stdin))\n"
                    "print(','.join(rows[0]))\nfor r in rows[1:]:\n    print(r[2], r[6])\n",
                    csv.out);
    ASSERT_EQ(py.rc, 0) << run_text(py);
    std::vector<std::string> rows = lines_of(py.out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "date,time,user_id,extra_info,count,event,program");
    EXPECT_EQ(rows.size(), c.users.size() + 1);
    // Without a format option the tool writes text.
    args.erase(args.begin() + 2);
    Result text = s.tool(args);
    ASSERT_EQ(text.rc, 0) << run_text(text);
    std::vector<std::string> shown = lines_of(text.out);
    if (c.filter.empty()) {
      EXPECT_EQ(shown.size(), 5u);  // the undated line too, as the window shows it
    } else {
      ASSERT_EQ(shown.size(), c.users.size());
      for (size_t i = 0; i < shown.size(); ++i) {
        // The date and the time take 8 characters each and are followed by a comma, so the user
        // starts at index 18 of the raw line. The log's own spelling is kept: "bob" stays in lower
        // case.
        EXPECT_EQ(shown[i].substr(18, c.users[i].size()), c.users[i]);
      }
    }
  }
  // A program path with a comma stays one field: the rest of the line.
  Result csv = s.tool({"log", "0", "--csv", "--event", "CANCEL"});
  ASSERT_EQ(csv.rc, 0) << run_text(csv);
  // Compared as raw text, without Python, to pin the quoting itself. The quotes around Q are part
  // of the logged value, so they are doubled and the field is quoted again. The count 002 becomes
  // 2, and the blank before the program path is dropped.
  EXPECT_EQ(lines_of(csv.out).back(),
            "10/03/94,09:00:00,BOB,\"\"\"Q\"\"\",2,CANCEL,\"F:\\A,B\\WP.EXE\"");
}

}  // namespace
