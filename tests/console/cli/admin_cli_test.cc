// admin_cli_test.cc: the administration tool as a real process on shares
// prepared by the tests (natively quorva-admin, under Wine
// QUORVA-ADMIN.EXE): its figures against the console's own for the same
// files, its output read back by Python's json and csv and by promtool,
// the changing commands and their refusals, and usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <span>
#include <thread>

#include "console/reports/audit_reader.h"
#include "console/model/config.h"
#include "console/model/console_lock.h"
#include "console/reports/info_report.h"
#include "console/reports/limit_report.h"
#include "console/model/program_table.h"
#include "console/model/refresh.h"
#include "console/reports/usage_report.h"
#include "metering/program_record.h"
#include "tests/console/cli/tool_run.h"
#include "tests/console/console_share.h"

namespace {

using admintest::lines_of;
using admintest::Result;
using admintest::run_python;
using admintest::run_text;
using admintest::run_tool;
using ctest::Bytes;

// A console directory with QUORVA.CFG, as the tool finds it.
class Share : public ctest::ConsoleShare {
 public:
  // EXPECT rather than ASSERT, because a failed ASSERT returns from the function and a constructor
  // does not allow that. A failed write is recorded and the test runs on.
  Share() {
    EXPECT_EQ(console::write_config(con("QUORVA.CFG"), log_dir()),
              console::ConfigWrite::kOk);
  }
  // out_file stays empty except in AFullDeviceFailsWithAMessage, which sends the tool's standard
  // output to a device there and still reads the error text from Result::err.
  Result tool(const std::vector<std::string>& args, const std::string& out_file = "") {
    return run_tool(console_dir(), args, out_file);
  }
  // The console's state loaded afresh from the files, as VEXDESK would.
  void reload() {
    // The tool changes the files in a process of its own, so the table held in this process is
    // stale until the next reload(). A failed ASSERT here leaves only reload(); the calling test
    // goes on and would then compare old or partial entries.
    ASSERT_TRUE(console::load_console_table(state()).ok);
    console::refresh_all(state());
  }
};

// Slot holders: each child holds the given slots of a SlotFile (their locks
// taken and status bytes set, as a stub's) until the test ends.
class Holders {
 public:
  // The ready and stop files are made in dir, so the directory has to exist before the first child
  // starts and must outlive this object, whose destructor still writes there.
  explicit Holders(const std::string& dir) : dir_(dir) {}
  // One stop file ends all the children, since each was given the same path. Waiting for each
  // process afterwards means that none still has a slot file open or locked when the directories
  // declared before this object are removed.
  ~Holders() {
    testsupport::write_text(dir_ + "/stop", "stop");
    for (plat::Process& p : procs_) plat::wait_process(p);
  }
  // The ready file takes its number from procs_.size() before the child is added: the first child
  // gets ready0, the second ready1. Two children sharing a name would let the second wait end on
  // the first one's file.
  void hold(const std::string& slot_file, std::vector<int> slots) {
    std::string ready = dir_ + "/ready" + std::to_string(procs_.size());
    std::vector<std::string> args = {slot_file, ready, dir_ + "/stop"};
    for (int s : slots) args.push_back(std::to_string(s));
    procs_.push_back(testsupport::spawn_child("slot_holder", args));
    // Returning before the ready file exists would let the tool look at slots that are not yet
    // locked. When the wait times out, the ASSERT ends hold() only, and the test carries on
    // without that holder.
    ASSERT_TRUE(testsupport::wait_until([&] { return plat::path_exists(ready); }));
  }
  // The child is handed an id and n instead of a list of slots. Where a test sets a Limit of 5 it
  // passes n as 5 as well.
  void user(const std::string& slot_file, const std::string& id, int n) {
    std::string ready = dir_ + "/ready" + std::to_string(procs_.size());
    procs_.push_back(testsupport::spawn_child(
        "slot_user", {slot_file, ready, dir_ + "/stop", id, std::to_string(n)}));
    ASSERT_TRUE(testsupport::wait_until([&] { return plat::path_exists(ready); }));
  }
  // The call ends only when this waiter is ready, so consecutive calls put users into the queue
  // one after the other. The tests on queue order rest on this as well as on the since values,
  // which are given in Unix seconds.
  void waiter(const std::string& slot_file, const std::string& id,
              const std::string& info, int64_t since) {
    std::string ready = dir_ + "/ready" + std::to_string(procs_.size());
    procs_.push_back(testsupport::spawn_child(
        "queue_waiter",
        {slot_file, ready, dir_ + "/stop", id, info, std::to_string(since)}));
    ASSERT_TRUE(testsupport::wait_until([&] { return plat::path_exists(ready); }));
  }

 private:
  std::string dir_;
  std::vector<plat::Process> procs_;
};

// Three programs with counters and held slots, one of them stale.
class StatusTest : public ::testing::Test {
 protected:
  // Programs are numbered in the order they are installed here: WP.EXE is 0, CALC.EXE 1 and
  // TOOL.EXE 2. The file names 0.LOG, 1.@@1 and so on below, and the rows the tests expect, depend
  // on that order.
  void SetUp() override {
    s_.install("WP.EXE", 3);
    s_.add_program("CALC.EXE");
    console::ProgramForm calc = s_.form("CALC.EXE");
    // A comma and double quotes in one label put the escaping of all the formats to work: a quoted
    // field with doubled quotes in CSV, and backslashes in JSON and in Prometheus label values.
    calc.description = "Calc, \"Pro\"";
    // The slot held for this program further down is 20, far beyond its Limit of 1. It shows up as
    // a current user only because violations are allowed.
    calc.allow_violations_on = true;
    ASSERT_TRUE(console::install_program(s_.state(), calc).ok);
    s_.install("TOOL.EXE", 2);
    // The words come out in the row of WP.EXE as peak 5, waits 2, cancels 1, total 40 and over 3,
    // which is not the order of the columns. The file for CALC.EXE on the next line stops after
    // four words, and its over count then reads as 0.
    testsupport::write_bytes(s_.log("0.LOG"), ctest::le_words({5, 2, 1, 40, 3, 0}));
    testsupport::write_bytes(s_.log("1.LOG"), ctest::le_words({1, 0, 0, 40000}));
    // With no counter file at all, the row of TOOL.EXE must still appear, with zeros for its
    // counters.
    plat::remove_file(s_.log("2.LOG"));
    // Slots 0 and 1 are held by a live process, so they must survive the sweep that clears slot 2,
    // which is marked further down without a lock.
    holders_.hold(s_.log("0.@@1"), {0, 1});
    holders_.hold(s_.log("1.@@1"), {20});
    // Two users wait for TOOL, in this order.
    holders_.waiter(s_.log("2.@@1"), "ANN", "SALES", kSince);
    holders_.waiter(s_.log("2.@@1"), "BOB", "", kSince + 60);
    // Slot 2 of WP marked in use by a stub that died.
    plat::File f;
    // The slot file already exists and is in use by the holder, so it is opened for reading and
    // writing in place and only one byte of it is changed.
    plat::OpenMode rw;
    rw.access = plat::Access::kReadWrite;
    ASSERT_EQ(plat::open_file(s_.log("0.@@1"), rw, &f), 0);
    uint8_t one = 1;
    // The status bytes start at offset 1024, one for each slot, so slot 2 is byte 1026. Only the
    // byte is set and no lock is taken, which is what tells this slot from the two that are really
    // held.
    plat::write_at(f, 1024 + 2, &one, 1);
  }

  static constexpr int64_t kSince = 1798099200;  // 2026-12-24T08:00:00Z

  // The console's rows for the same files, split at the list's tabs, with
  // the users waiting after them.
  std::vector<std::vector<std::string>> console_rows() {
    // The files were changed behind the console's back, so its table is refreshed first; otherwise
    // the rows would show the figures from the time of installation.
    console::refresh_all(s_.state());
    std::vector<std::vector<std::string>> rows;
    const console::ProgramTable& t = s_.state().programs;
    for (uint16_t i = 0; i < t.count; ++i) {
      // format_row() does not give the program number and the waiting users, so they are added
      // before and after its cells. With its nine columns that makes eleven cells, in the order of
      // the tool's keys.
      std::vector<std::string> cells = {std::to_string(t.entries[i].program_number)};
      std::string row = console::format_row(t.entries[i]);
      size_t pos = 0;
      while (true) {
        size_t tab = row.find('\t', pos);
        // For the last cell tab is npos, and npos - pos is a huge count that substr() cuts off at
        // the end of the string. The cell is therefore complete without a case of its own, and the
        // loop may end only after it has been stored.
        std::string cell = row.substr(pos, tab - pos);
        while (!cell.empty() && cell.back() == ' ') cell.pop_back();
        cells.push_back(cell);
        if (tab == std::string::npos) break;
        pos = tab + 1;
      }
      cells.push_back(std::to_string(t.entries[i].waiting));
      rows.push_back(cells);
    }
    return rows;
  }

  // The order of these members matters. They are destroyed from the last to the first, so the
  // children are stopped and waited for, then their ready and stop files go, and the share with
  // the slot files goes last.
  Share s_;
  testsupport::TempDir holder_dir_;
  Holders holders_{holder_dir_.path()};
};

// The separator goes between cells only: {"a", "b"} gives "a|b", one cell gives itself and an
// empty list gives an empty string. Cells are not escaped, so this serves for comparing and for
// messages, not for parsing back.
std::string joined(const std::vector<std::string>& cells,
                   const std::string& sep = "|") {
  std::string out;
  for (size_t i = 0; i < cells.size(); ++i) out += (i ? sep : "") + cells[i];
  return out;
}

TEST_F(StatusTest, JsonEqualsTheConsolesRows) {
  // The tool has to run before console_rows(), whose refresh reads the same slot file. Only in
  // this order does the cleared byte checked at the end show the tool's own sweep.
  Result r = s_.tool({"status", "--json"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  // Python's json reads it; the keys come in the order scripts rely on,
  // numbers as numbers.
  Result py = run_python(R"PY(
import json, sys
keys = ["number", "label", "type", "limit", "current", "over", "peak",
        "waits", "cancels", "total", "waiting"]
for o in json.load(sys.stdin):
    assert list(o.keys()) == keys, o
    for k in keys:
        assert isinstance(o[k], str if k in ("label", "type") else int), (k, o)
    print("|".join(str(o[k]) for k in keys))
)PY", r.out);
  // A failed assert in the script ends Python with a non-zero code and prints the offending object
  // to its error output, which run_text() brings into the test's message.
  ASSERT_EQ(py.rc, 0) << run_text(py);
  // The comparison with the console shows that both agree, and the literal rows after it show that
  // they agree on the right figures. Without the literals, a mistake in code used by both would
  // pass.
  std::vector<std::string> expected;
  for (const auto& row : console_rows()) expected.push_back(joined(row));
  EXPECT_EQ(lines_of(py.out), expected);
  // WP: two held, the stale one swept (by the tool, before the console's
  // refresh looked); CALC: slot 20 counts with Allow Violations.
  EXPECT_EQ(expected[0], "0|WP.EXE|WIN|3|2|3|5|2|1|40|0");
  // The counter holds 40000, and the console's list shows it as a signed 16-bit word: 40000 -
  // 65536 = -25536. JSON repeats the console's figure, while the Prometheus output gives 40000.
  EXPECT_EQ(expected[1], "1|Calc, \"Pro\"|WIN|1|1|0|1|0|0|-25536|0");
  // The counters are 0 because 2.LOG was removed, and the final 2 stands for ANN and BOB, who wait
  // without holding a slot. Waiting users do not count as current.
  EXPECT_EQ(expected[2], "2|TOOL.EXE|WIN|2|0|0|0|0|0|0|2");
  // The mark is gone from the file itself, not just left out of the count, so the next reader of
  // the slot file finds slot 2 free.
  EXPECT_EQ(testsupport::read_bytes(s_.log("0.@@1"))[1024 + 2], 0);
}

TEST_F(StatusTest, CsvPlainAndPrometheusCarryTheSameFigures) {
  // Here the console's rows are taken first and serve all the formats. Nothing changes the
  // counters between the calls, so each output can be held against the same rows.
  std::vector<std::vector<std::string>> rows = console_rows();

  Result csv = s_.tool({"status", "--csv"});
  ASSERT_EQ(csv.rc, 0) << run_text(csv);
  // Python's reader undoes the CSV quoting before the fields are joined with bars. A label whose
  // comma was left unquoted would fall into two fields and give one bar too many.
  Result py = run_python("import csv, sys\n"
                      "for row in csv.reader(sys.stdin):\n"
                      "    print('|'.join(row))\n",
                      csv.out);
  ASSERT_EQ(py.rc, 0) << run_text(py);
  std::vector<std::string> expected = {
      "number|label|type|limit|current|over|peak|waits|cancels|total|waiting"};
  for (const auto& row : rows) expected.push_back(joined(row));
  EXPECT_EQ(lines_of(py.out), expected);

  // Plain: a header and one line per entry, every column aligned.
  Result plain = s_.tool({"status"});
  ASSERT_EQ(plain.rc, 0) << run_text(plain);
  std::vector<std::string> lines = lines_of(plain.out);
  // The header and the three installed programs make four lines, so rows[i - 1] belongs to
  // lines[i] in the loop below.
  ASSERT_EQ(lines.size(), 4u);
  size_t total_end = lines[0].size();
  for (size_t i = 1; i < lines.size(); ++i) {
    // Lines as long as the header mean that the last column ends at the same place in each of
    // them. A cell wider than its column would push its line out.
    EXPECT_EQ(lines[i].size(), total_end) << lines[i];
    EXPECT_NE(lines[i].find(rows[i - 1][1]), std::string::npos) << lines[i];
  }

  // Prometheus: the format's own checker, then every sample by a strict
  // reading of its lines.
  Result prom = s_.tool({"status", "--prometheus"});
  ASSERT_EQ(prom.rc, 0) << run_text(prom);
  Result check = admintest::run_promtool_check(prom.out);
  EXPECT_EQ(check.rc, 0) << run_text(check);
  EXPECT_EQ(check.out + check.err, "");
  // A text-mode stream on Windows writes \r\n, while the Prometheus text format ends its lines
  // with \n alone. The raw output is searched, before lines_of() takes it apart.
  EXPECT_EQ(prom.out.find('\r'), std::string::npos);
  std::map<std::string, std::string> samples;
  for (const std::string& l : lines_of(prom.out)) {
    if (l.rfind("# HELP ", 0) == 0 || l.rfind("# TYPE ", 0) == 0) continue;
    // The label text may itself contain braces, so the end of the labels is looked for from the
    // right, where only the value follows. The line for the Limit of TOOL.EXE splits into the key
    // quorva_limit{number="2",label="TOOL.EXE"} and the value 2.
    size_t brace = l.find('{'), close = l.rfind("} ");
    ASSERT_TRUE(brace != std::string::npos && close != std::string::npos) << l;
    samples[l.substr(0, close + 1)] = l.substr(close + 2);
  }
  // The map keeps one value for each key, so 24 means eight metrics with a distinct series for
  // each of the three programs. A series printed twice would count once.
  EXPECT_EQ(samples.size(), 8u * 3u);
  // Looking up a missing key with [] adds it with an empty value, so an absent sample fails here
  // as "" against "2". For the same reason the size had to be checked before these lookups.
  EXPECT_EQ(samples["quorva_waiting_users{number=\"2\",label=\"TOOL.EXE\"}"], "2");
  EXPECT_EQ(samples["quorva_waiting_users{number=\"0\",label=\"WP.EXE\"}"], "0");
  EXPECT_EQ(samples["quorva_current_users{number=\"0\",label=\"WP.EXE\"}"], "2");
  EXPECT_EQ(samples["quorva_waits_total{number=\"0\",label=\"WP.EXE\"}"], "2");
  // A counter past 32767 stays the unsigned word the stubs count in.
  EXPECT_EQ(samples["quorva_accesses_total{number=\"1\",label=\"Calc, \\\"Pro\\\"\"}"],
            "40000");
  // The Limit is reported for a program without a counter file too, since it does not come from
  // there.
  EXPECT_EQ(samples["quorva_limit{number=\"2\",label=\"TOOL.EXE\"}"], "2");
}

// The queue in arrival order, as JSON that Python reads and as columns;
// an entry nobody waits for gives an empty list; a removal is refused
// while anybody waits.
TEST_F(StatusTest, QueueListsTheWaitersInOrderAndRemovalWaits) {
  Result r = s_.tool({"queue", "TOOL.EXE", "--json"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  Result py = run_python(R"PY(
import json, sys
for o in json.load(sys.stdin):
    assert list(o.keys()) == ["position", "user_id", "extra_info", "since"], o
    print("|".join(str(o[k]) for k in o))
)PY", r.out);
  ASSERT_EQ(py.rc, 0) << run_text(py);
  // BOB gave no extra information, so his field is an empty string and leaves two bars side by
  // side. His time is kSince + 60, one minute after ANN's.
  EXPECT_EQ(lines_of(py.out),
            (std::vector<std::string>{"1|ANN|SALES|2026-12-24T08:00:00Z",
                                      "2|BOB||2026-12-24T08:01:00Z"}));
  Result plain = s_.tool({"queue", "TOOL.EXE"});
  ASSERT_EQ(plain.rc, 0) << run_text(plain);
  std::vector<std::string> lines = lines_of(plain.out);
  // A header and two waiters. The order of the two names is checked line by line below, because
  // finding them somewhere in the output would not show who is first.
  ASSERT_EQ(lines.size(), 3u) << plain.out;
  EXPECT_EQ(lines[0].rfind("POSITION", 0), 0u) << lines[0];
  EXPECT_NE(lines[1].find("ANN"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("BOB"), std::string::npos) << lines[2];
  Result none = s_.tool({"queue", "WP.EXE", "--json"});
  EXPECT_EQ(none.rc, 0) << run_text(none);
  // An empty queue is a normal answer with exit code 0, and a script still gets valid JSON from
  // it.
  EXPECT_EQ(lines_of(none.out), std::vector<std::string>{"[]"});

  Result removal = s_.tool({"remove", "TOOL.EXE"});
  EXPECT_EQ(removal.rc, 1) << run_text(removal);
  EXPECT_NE(removal.err.find("users wait for the Program"), std::string::npos)
      << run_text(removal);
  // A refusal has to come before anything is deleted: the slot file is where the waiting users are
  // queued, and the data file describes the program they wait for.
  EXPECT_TRUE(plat::path_exists(s_.log("2.@@1")));
  EXPECT_TRUE(plat::path_exists(s_.log("2.@DT")));
}

TEST(UsersTest, HoldersSortedAsTheConsoleListsThem) {
  Share s;
  s.install("WP.EXE", 5);
  testsupport::TempDir d;
  {
    // The inner block ends the life of the holders before the last call of this test. By then the
    // children have stopped, so the same program must show no users.
    Holders h(d.path());
    // Any user can write a slot file: the last id (8 characters, as the
    // slot file holds them) is an escape sequence that would retitle the
    // administrator's terminal.
    for (const char* id : {"joe", "ANN", "bob", "ev\x1b]2;x\x07"}) {
      // The ids are started with joe first, so a listing in order of arrival would differ from the
      // sorted one expected below.
      h.user(s.log("0.@@1"), id, 5);
    }
    Result json = s.tool({"users", "WP.EXE", "--json"});
    ASSERT_EQ(json.rc, 0) << run_text(json);
    EXPECT_NE(json.out.find("\"ev\\u001b]2;x\\u0007\""), std::string::npos) << json.out;
    Result py = run_python("import json, sys\nprint(' '.join(json.load(sys.stdin)))\n",
                        json.out);
    EXPECT_EQ(lines_of(py.out), std::vector<std::string>{"ANN bob ev\x1b]2;x\x07 joe"})
        << run_text(py);
    // The plain listing puts one '?' in place of each control character, so the id keeps its
    // length of eight. The program is named by its number here and by its file name above; both
    // lead to the same entry.
    Result plain = s.tool({"users", "0"});
    EXPECT_EQ(lines_of(plain.out),
              (std::vector<std::string>{"ANN", "bob", "ev?]2;x?", "joe"}));
  }
  // The holders are gone, so the list is empty, which JSON shows as [] and not as empty output.
  Result none = s.tool({"users", "0", "--json"});
  EXPECT_EQ(lines_of(none.out), std::vector<std::string>{"[]"});
}

TEST(UsersTest, TheWholeDescriptionNamesTheProgramAsItsLabelDoes) {
  Share s;
  s.add_program("WP.EXE");
  console::ProgramForm wp = s.form("WP.EXE");
  // This description has 14 characters and a label holds 13, so the program is listed as "Word
  // Processo". Both spellings must find it.
  wp.description = "Word Processor";
  ASSERT_TRUE(console::install_program(s.state(), wp).ok);
  testsupport::TempDir d;
  Holders h(d.path());
  h.user(s.log("0.@@1"), "ann", 1);
  // The accepted names are the cut label, the full description, the description in another case
  // with trailing blanks, the file name and the program number.
  for (const char* name : {"Word Processo", "Word Processor", "word processor  ",
                           "WP.EXE", "0"}) {
    Result r = s.tool({"users", name});
    EXPECT_EQ(r.rc, 0) << name << "\n" << run_text(r);
    EXPECT_EQ(lines_of(r.out), std::vector<std::string>{"ann"}) << name;
  }
  // This name has the same first 13 characters as the description. Comparing only the length of a
  // label would accept it, so the refusal shows that a longer name is compared with the whole
  // description.
  Result r = s.tool({"users", "Word Processors"});
  EXPECT_EQ(r.rc, 1) << run_text(r);
}

// With the log directory out of reach (a share that is down, a drive that
// is not mapped) or an entry's file unreadable, every reading command fails
// with the path, in every format, rather than report zeros.
TEST(UnreachableTest, EveryReadingCommandAndFormatFailsWithThePath) {
  Share s;
  s.install("WP.EXE", 3);
  // One dated line gives the log and report commands something to read, and its month is the 11/94
  // that the commands below ask for.
  testsupport::write_text(s.log("0.AUD"),
                          "11/02/94,09:15:02,ANN,SALES,001,RUN, F:\\APPS\\WP.EXE\r\n");
  // The same list runs twice, first with the share in place and then with it gone. Add a new
  // reading command here to have it checked both ways.
  const std::vector<std::vector<std::string>> commands = {
      {"status"},
      {"status", "--json"},
      {"status", "--csv"},
      {"status", "--prometheus"},
      {"users", "0"},
      {"users", "0", "--json"},
      {"report", "0", "--month", "11/94"},
      {"report", "0", "--month", "11/94", "--json"},
      {"report", "0", "--month", "11/94", "--csv"},
      {"report", "0", "--from", "10/94", "--to", "11/94"},
      {"report", "--all", "--month", "11/94", "--csv"},
      {"log", "0"},
      {"log", "0", "--since", "11/01/94"},
      {"log", "0", "--user", "ANN", "--json"},
      {"usage", "0"},
      {"usage", "--all", "--by", "day", "--json"},
  };
  // The first round shows that the commands themselves are right. Without it, a usage error in the
  // list could be taken for the failure the second round looks for.
  for (const auto& c : commands) {
    Result r = s.tool(c);
    EXPECT_EQ(r.rc, 0) << joined(c) << " on a share within reach\n" << run_text(r);
  }

  const std::string away = s.log_dir() + "-away";
  // Renaming the directory takes all its files away at once and keeps them for the second half of
  // the test, which needs the name restored.
  ASSERT_EQ(plat::rename_file(s.log_dir(), away), 0);
  for (const auto& c : commands) {
    Result r = s.tool(c);
    std::string what = joined(c) + "\n" + run_text(r);
    // Empty standard output matters as much as the exit code: a script that reads the output gets
    // nothing to mistake for figures. The message must be a single line that starts with the
    // tool's name.
    EXPECT_EQ(r.rc, 1) << what;
    EXPECT_EQ(r.out, "") << what;
    // rfind() with position 0 can match only at the start of the string, so this is a test for a
    // prefix that does not search the whole text.
    EXPECT_EQ(r.err.rfind("quorva-admin: cannot reach " + s.log_dir(), 0), 0u) << what;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << what;
  }
  ASSERT_EQ(plat::rename_file(away, s.log_dir()), 0);

  // Files that do not exist in a log directory within reach read as
  // nothing counted; a file that cannot be opened is out of reach.
  ASSERT_EQ(plat::remove_file(s.log("0.AUD")), 0);
  Result empty = s.tool({"log", "0"});
  EXPECT_EQ(empty.rc, 0) << run_text(empty);
  EXPECT_EQ(empty.out, "");
  // Each file is paired with a command that reads it. The users command stands for two of them,
  // because it needs both the counter file and the slot file.
  struct Reader {
    const char* name;
    std::vector<std::string> reading;
  } readers[] = {{"0.LOG", {"users", "0"}},
                 {"0.@@1", {"users", "0"}},
                 {"0.AUD", {"log", "0"}},
                 {"0.SES", {"usage", "0"}}};
  for (const Reader& reader : readers) {
    const char* name = reader.name;
    SCOPED_TRACE(name);
    const std::string file = s.log(name);
    const std::string kept = file + "-kept";
    // The result is not checked, because the file need not exist: 0.AUD was deleted above. What
    // must succeed is putting the directory in its place, on the next statement.
    plat::rename_file(file, kept);
    // A directory in the file's place cannot be opened as the file.
    ASSERT_EQ(plat::make_directory(file), 0);
    for (const auto& c :
         {std::vector<std::string>{"status", "--prometheus"}, reader.reading}) {
      Result r = s.tool(c);
      std::string what = joined(c) + "\n" + run_text(r);
      // The audit and session logs feed other commands than status, so a broken one must not stop
      // the status figures. The paired command is still expected to fail in the next pass of the
      // loop.
      if ((std::string(name) == "0.AUD" || std::string(name) == "0.SES") &&
          c[0] == "status") {
        EXPECT_EQ(r.rc, 0) << "status reads no audit or session log: " << what;
        continue;
      }
      EXPECT_EQ(r.rc, 1) << what;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(r.err.rfind("quorva-admin: cannot reach " + s.log_dir(), 0), 0u) << what;
      // The message must name the file as well as the directory, so that one unreadable file can
      // be told from a share that is down.
      EXPECT_NE(r.err.find(name), std::string::npos) << what;
    }
    // The directory has to go before the file can take its name back. Otherwise the next pass
    // would meet two unreadable files and could not tell which one made the command fail.
    ASSERT_EQ(plat::remove_directory(file), 0);
    plat::rename_file(kept, file);
  }
}

// ---------------------------------------------------------------------------
// Reports

// An audit log over September to November 94 as stubs write it, with what
// the tool must count beside the console's figures, and lines no stub
// writes.
struct GeneratedLog {
  std::string text;
  // These two counts are kept while the text is generated, so they do not depend on any reader of
  // the log. A month without such events reads as 0 through [].
  std::map<int, int> waited, cancelled;  // by month
};

GeneratedLog generate_log() {
  GeneratedLog g;
  // A fixed seed makes each run draw the same sequence. The multiplication wraps modulo 2^32,
  // which is defined for unsigned values, and the upper half of the result is used because the low
  // bits of such a generator repeat after short periods.
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const char* events[] = {"RUN", "RUN", "WAIT-RUN", "CANCEL"};
  for (int i = 0; i < 3000; ++i) {
    int month = 9 + static_cast<int>(next() % 3);
    // October has 31 days and the other two months have 30, so every generated date exists.
    int day = 1 + static_cast<int>(next() % (month == 10 ? 31 : 30));
    const char* ev = events[next() % 4];
    char line[128];
    // The hour, user and number are drawn inside the argument list, whose order of evaluation C++
    // leaves open, so they may differ between compilers. Month, day and event are drawn in
    // statements of their own before that, and the counts depend on month and event only.
    std::snprintf(line, sizeof line,
                  "%02d/%02d/94,%02d:15:02,USER%u,SALES,%03u,%s, F:\\APPS\\WP.EXE\r\n",
                  month, day, static_cast<int>(next() % 24), next() % 9,
                  next() % 7, ev);
    g.text += line;
    if (std::string(ev) == "WAIT-RUN") ++g.waited[month];
    if (std::string(ev) == "CANCEL") ++g.cancelled[month];
    // This adds six lines, after i = 0, 500 and so on up to 2500. They hold a RUN event and a
    // number higher than any generated one, so counting one would disturb the total or the peak.
    if (i % 500 == 0) g.text += "not a dated line,,,,009,RUN, X\r\n";
  }
  g.text += "11/30/94,23:59:59,LAST,X,006,WAIT-RUN, F:\\APPS\\WP.EXE";  // no line end
  // The last line has to count although the file ends without a line break. It is a WAIT-RUN in
  // November, so a reader that drops an unfinished line would be one short there.
  ++g.waited[11];
  return g;
}

TEST(ReportTest, MonthsAndRangesMatchTheConsolesFigures) {
  Share s;
  s.install("WP.EXE", 4);
  GeneratedLog g = generate_log();
  testsupport::write_text(s.log("0.AUD"), g.text);
  // One script serves both shapes of the output, the single object for --month and the array for a
  // range. The average is printed with 17 significant digits, enough to tell any two doubles
  // apart, so the texts can be compared exactly.
  const std::string py_report = R"PY(
import json, sys
keys = ["limit", "peak", "violations", "total", "average", "daily",
        "waited", "cancelled", "start", "end"]
data = json.load(sys.stdin)
for o in data if isinstance(data, list) else [data]:
    assert sorted(o.keys()) == sorted(keys), o
    assert isinstance(o["average"], float), o
    assert len(o["daily"]) == 31 and all(isinstance(d, int) for d in o["daily"])
    print(o["start"], o["end"], o["limit"], o["peak"], o["violations"],
          o["total"], "%.17g" % o["average"], o["waited"], o["cancelled"],
          *o["daily"])
)PY";
  // A month's values in the order the script prints them, from the
  // console's reader and the generator's own tally of the waits.
  auto expected = [&](int month) {
    console::ReportMonth m = console::make_report_month(month, 94);
    // The 4 is the Limit the program was installed with above, and it stands as "4" in the
    // expected values too. Change all three together.
    console::AuditFigures f = console::read_audit_figures(s.log("0.AUD"), m, 4);
    char avg[64];
    std::snprintf(avg, sizeof avg, "%.17g", f.average_peak);
    std::vector<std::string> v = {m.start_date, m.end_date, "4",
                                  std::to_string(f.peak_usage),
                                  std::to_string(f.violations),
                                  std::to_string(f.total_access), avg,
                                  std::to_string(g.waited[month]),
                                  std::to_string(g.cancelled[month])};
    // The daily peaks follow the nine values before them. The script insists on 31 of them in
    // every month, including the months with 30 days.
    for (int32_t p : f.day_peaks) v.push_back(std::to_string(p));
    return v;
  };

  Result one = s.tool({"report", "WP.EXE", "--month", "10/94", "--json"});
  ASSERT_EQ(one.rc, 0) << run_text(one);
  Result py = run_python(py_report, one.out);
  ASSERT_EQ(py.rc, 0) << run_text(py);
  EXPECT_EQ(lines_of(py.out), std::vector<std::string>{joined(expected(10), " ")});
  // These two guard the comparison itself: if the generated October held no waits or cancels, 0
  // against 0 would show nothing about how the tool counts them.
  EXPECT_GT(g.waited[10], 0);
  EXPECT_GT(g.cancelled[10], 0);

  // A range: a month without lines, then three with, in one array.
  Result range = s.tool({"report", "0", "--from", "08/94", "--to", "11/1994", "--json"});
  // The year may be written with two digits or four: 11/1994 must end the range at the same month
  // as 11/94.
  ASSERT_EQ(range.rc, 0) << run_text(range);
  py = run_python(py_report, range.out);
  ASSERT_EQ(py.rc, 0) << run_text(py);
  // The end date is the first day of the next month, so August runs from 08/01/94 to 09/01/94. The
  // Limit of 4 is followed by zeros for peak, violations, total, average, waited and cancelled,
  // and then by 31 days of 0.
  std::vector<std::string> want = {"08/01/94 09/01/94 4 0 0 0 0 0 0"};
  for (int d = 0; d < 31; ++d) want[0] += " 0";
  for (int m : {9, 10, 11}) want.push_back(joined(expected(m), " "));
  EXPECT_EQ(lines_of(py.out), want);

  // CSV: a header and a line per month with the same figures.
  Result csv = s.tool({"report", "0", "--from", "09/94", "--to", "11/94", "--csv"});
  ASSERT_EQ(csv.rc, 0) << run_text(csv);
  // Nine leading columns and 31 days make the 40 of the header. Column 6 is the average, which is
  // read as a number and printed again with 17 digits, so the tool may write it in any form that
  // gives back the same double.
  py = run_python("import csv, sys\n"
                  "rows = list(csv.reader(sys.stdin))\n"
                  "print(len(rows[0]), rows[0][0], rows[0][6], rows[0][-1])\n"
                  "for r in rows[1:]:\n"
                  "    r[6] = '%.17g' % float(r[6])\n"
                  "    print(' '.join(r))\n",
                  csv.out);
  ASSERT_EQ(py.rc, 0) << run_text(py);
  want = {"40 start average day31"};
  for (int m : {9, 10, 11}) want.push_back(joined(expected(m), " "));
  EXPECT_EQ(lines_of(py.out), want);

  // Plain: the console's report lines come first, as it paints them.
  Result plain = s.tool({"report", "0", "--month", "10/94"});
  ASSERT_EQ(plain.rc, 0) << run_text(plain);
  console::ProgramEntry e = s.state().programs.entries[0];
  console::ReportMonth m = console::make_report_month(10, 94);
  console::ReportTextLayout t = console::screen_report_text(
      e, m, console::read_audit_figures(s.log("0.AUD"), m, 4));
  std::vector<std::string> got = lines_of(plain.out);
  // The tool may print more lines after the console's report, so only the first t.lines.size()
  // lines are compared, and there must be at least that many.
  ASSERT_GE(got.size(), t.lines.size());
  for (size_t i = 0; i < t.lines.size(); ++i) {
    std::string l = t.lines[i];
    size_t tab = l.find('\t');
    if (tab != std::string::npos) {
      // A tab in the layout separates a caption from its figure, and the tool fills that gap with
      // blanks. The caption is compared up to the tab and the figure as the last word of the line,
      // so the width of the gap does not matter.
      EXPECT_EQ(got[i].substr(0, tab), l.substr(0, tab));
      EXPECT_EQ(got[i].substr(got[i].find_last_of(' ') + 1), l.substr(tab + 1));
    } else {
      EXPECT_EQ(got[i], l);
    }
  }
}

TEST(LogTest, AuditLinesAsTheUsageReportShowsThemSinceADay) {
  Share s;
  s.install("WP.EXE");
  // The lines mix \r\n with a bare \n, one carries no date, and the last holds the escape sequence
  // that clears a terminal screen.
  std::string log =
      "10/01/94,09:00:00,ANN,X,001,RUN, F:\\APPS\\WP.EXE\r\n"
      "10/02/94,09:00:00,BOB,X,002,WAIT-RUN, F:\\APPS\\WP.EXE\n"
      "garbage without a date\r\n"
      "10/03/94,09:00:00,JOE,X,002,CANCEL, F:\\APPS\\WP.EXE\r\n"
      "10/03/94,09:30:00,EVE\x1b[2J,X,001,RUN, F:\\APPS\\WP.EXE\r\n";
  testsupport::write_text(s.log("0.AUD"), log);
  Result all = s.tool({"log", "WP.EXE"});
  ASSERT_EQ(all.rc, 0) << run_text(all);
  // The expected lines come from the console's own reader, which settles how the line without a
  // date and the mixed line ends are shown.
  console::UsageText u = console::load_usage_text(s.log("0.AUD"));
  // The usage report's lines, but a control character another user wrote
  // into the log never reaches the terminal as it is.
  std::vector<std::string> shown = console::usage_print_lines(u.text, 0);
  // This first makes sure that the console's line still carries the raw escape character. Only
  // then does replacing it by '?' describe something the tool did itself.
  ASSERT_EQ(shown.back(), "10/03/94,09:30:00,EVE\x1b[2J,X,001,RUN, F:\\APPS\\WP.EXE");
  shown.back() = "10/03/94,09:30:00,EVE?[2J,X,001,RUN, F:\\APPS\\WP.EXE";
  EXPECT_EQ(lines_of(all.out), shown);
  Result since = s.tool({"log", "0", "--since", "10/02/94"});
  ASSERT_EQ(since.rc, 0) << run_text(since);
  // The day given to --since is included: both the line of 10/02 and those of 10/03 stay, and
  // 10/01 goes. The line without a date cannot be placed in time and is left out.
  std::vector<std::string> want = {
      "10/02/94,09:00:00,BOB,X,002,WAIT-RUN, F:\\APPS\\WP.EXE",
      "10/03/94,09:00:00,JOE,X,002,CANCEL, F:\\APPS\\WP.EXE",
      "10/03/94,09:30:00,EVE?[2J,X,001,RUN, F:\\APPS\\WP.EXE"};
  EXPECT_EQ(lines_of(since.out), want);
  // A program never started has no audit log: nothing to show.
  s.install("CALC.EXE");
  Result none = s.tool({"log", "1"});
  EXPECT_EQ(none.rc, 0);
  EXPECT_EQ(none.out + none.err, "");
}

// A day that no month has is no date: refused before anything is read.
TEST(LogTest, SinceRefusesDaysTheMonthDoesNotHave) {
  Share s;
  s.install("WP.EXE");
  // One entry lies on each side of 02/29/96, so the number of lines shown tells exactly which
  // start date the tool used.
  testsupport::write_text(s.log("0.AUD"),
                          "02/28/96,09:00:00,ANN,X,001,RUN, F:\\APPS\\WP.EXE\r\n"
                          "03/01/96,09:00:00,BOB,X,001,RUN, F:\\APPS\\WP.EXE\r\n");
  // Exit code 2 marks a date refused as a usage error. 1996 is a leap year, so 02/29/96 is
  // accepted and leaves only the March line, while 02/29/95 is refused. 12/31/95 and 01/31/96 come
  // before both entries and show two lines.
  struct Case {
    const char* since;
    int rc;
    size_t lines;
  } cases[] = {{"02/30/26", 2, 0}, {"02/29/95", 2, 0}, {"04/31/94", 2, 0},
               {"13/01/94", 2, 0}, {"00/10/94", 2, 0}, {"02/00/96", 2, 0},
               {"02/29/96", 0, 1}, {"12/31/95", 0, 2}, {"01/31/96", 0, 2}};
  for (const Case& c : cases) {
    Result r = s.tool({"log", "0", "--since", c.since});
    EXPECT_EQ(r.rc, c.rc) << c.since << "\n" << run_text(r);
    EXPECT_EQ(lines_of(r.out).size(), c.lines) << c.since << "\n" << run_text(r);
    if (c.rc == 2) {
      EXPECT_NE(r.err.find("--since wants MM/DD/YY"), std::string::npos) << r.err;
    }
  }
}

// The C1 controls (0x80-0x9F; 0x9B alone is CSI on an 8-bit terminal) are
// control characters too: what another user wrote into a slot file, an
// audit log or a description reaches the terminal as '?'.
TEST(PlainTextTest, C1ControlsFromTheSharedFilesAreShownAsQuestionMarks) {
  Share s;
  s.add_program("WP.EXE");
  console::ProgramForm wp = s.form("WP.EXE");
  wp.limit = "5";
  // The literal is split because a hexadecimal escape takes in every hex digit that follows.
  // Written in one piece, \x9b2 would be read as a single value too large for a char.
  wp.description = "Word\x9b" "2J";
  ASSERT_TRUE(console::install_program(s.state(), wp).ok);
  testsupport::write_text(
      s.log("0.AUD"),
      "10/03/94,09:30:00,EVE\x9b" "31m\x85\x9f,X,001,RUN, F:\\APPS\\WP.EXE\r\n");
  testsupport::TempDir d;
  Holders h(d.path());
  // The last character, 0xA0, is the first one above the C1 range. It must come through unchanged,
  // which shows that not every byte over 0x7F is replaced.
  h.user(s.log("0.@@1"), "cs\x9b" "31m\xa0", 5);

  Result users = s.tool({"users", "0"});
  EXPECT_EQ(lines_of(users.out), std::vector<std::string>{"cs?31m\xa0"})
      << run_text(users);
  Result log = s.tool({"log", "0"});
  EXPECT_EQ(lines_of(log.out),
            std::vector<std::string>{
                "10/03/94,09:30:00,EVE?31m??,X,001,RUN, F:\\APPS\\WP.EXE"})
      << run_text(log);
  Result status = s.tool({"status"});
  ASSERT_EQ(status.rc, 0) << run_text(status);
  std::vector<std::string> rows = lines_of(status.out);
  // A header and the only program.
  ASSERT_EQ(rows.size(), 2u) << run_text(status);
  EXPECT_NE(rows[1].find("Word?2J"), std::string::npos) << rows[1];
  for (const Result* r : {&users, &log, &status}) {
    for (char ch : r->out) {
      // Where char is signed, 0x9B is negative and would slip through the comparison, hence the
      // cast. The range also takes in 0x7F, the delete character. Lower control characters are not
      // tested here, since the output has line ends of its own.
      unsigned char c = static_cast<unsigned char>(ch);
      EXPECT_FALSE(c >= 0x7F && c <= 0x9F) << run_text(*r);
    }
  }
}

// Output that cannot be written (a full disk) is a failure with a message,
// not a success with the output lost.
TEST(OutputTest, AFullDeviceFailsWithAMessage) {
  Share s;
  s.install("WP.EXE");
  // A backslash in the path of the running program tells the Windows build from the native one.
  // Under Wine, drive Z: leads to the host's root directory, so both names reach the same device,
  // which fails every write for lack of space.
  std::string full = plat::executable_path().find('\\') != std::string::npos
                         ? "Z:\\dev\\full"
                         : "/dev/full";
  // Some bytes of every command's output, and more than a buffer's worth.
  std::string log;
  // Each line is 49 bytes, so the log comes to 98000. Such an output fails while it is being
  // written, whereas a short one such as the status can sit in a stream's buffer until the final
  // flush, and the tool must notice both.
  for (int i = 0; i < 2000; ++i) {
    log += "10/03/94,09:30:00,ANN,X,001,RUN, F:\\APPS\\WP.EXE\r\n";
  }
  testsupport::write_text(s.log("0.AUD"), log);
  // The help text is in the list because it goes to standard output too, although it does not
  // touch the share.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"status"}, {"status", "--json"},
        {"log", "0"}, {"export"}, {"--help"}}) {
    Result r = s.tool(args, full);
    EXPECT_EQ(r.rc, 1) << args[0] << "\n" << run_text(r);
    EXPECT_NE(r.err.find("quorva-admin: cannot write the output"),
              std::string::npos)
        << args[0] << "\n" << run_text(r);
  }
}

// A real Windows program (one Wine ships) installed with the kit's real
// QUORVA.WIN: the stub copy carries the program's icon group image for
// image, as wrestool (icoutils) extracts it, and objdump still takes it for
// a well-formed PE file. Under Wine only: the Linux kit's stubs are no PE
// files and get no icon.
TEST(InstallTest, AWindowsProgramsStubCopyKeepsItsIconsAndStaysWellFormed) {
  const std::string exe = plat::executable_path();
  if (exe.find('\\') == std::string::npos) GTEST_SKIP() << "Windows stubs only";
  Share s;
  const std::string wine_mine =
      "Z:\\usr\\lib\\x86_64-linux-gnu\\wine\\x86_64-windows\\winemine.exe";
  ASSERT_TRUE(plat::path_exists(wine_mine)) << wine_mine;
  // The share's stub template is replaced before the installation, because the copy that lands in
  // the program's place is made from it.
  testsupport::write_bytes(s.con("QUORVA.WIN"),
                           testsupport::read_bytes(console::beside_executable(exe, "QUORVA-WIN.EXE")));
  // A copy is installed and not Wine's own file, because installing replaces the program at its
  // path with the stub.
  const std::string program = s.app("WINEMINE.EXE");
  testsupport::write_bytes(program, testsupport::read_bytes(wine_mine));
  std::string apps = s.app("");
  // s.app("") ends with the separator, and --path takes the directory without it.
  apps.pop_back();  // the separator
  Result r = s.tool({"install", "--name", "WINEMINE.EXE", "--path", apps, "--type", "WIN"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  // The stub copy in the program's place, against the program itself, on
  // the host's side (drive Z:) for its tools.
  const std::string dir = "/tmp/quorva-icon-" + std::to_string(plat::current_process_id());
  const std::string wdir = testsupport::wine_path(dir);
  ASSERT_EQ(plat::make_directory(wdir), 0) << wdir;
  // After the installation, the file at the program's old path is the stub copy. The original is
  // therefore taken from Wine's directory for the comparison.
  testsupport::write_bytes(wdir + "\\STUB.EXE", testsupport::read_bytes(program));
  const std::string stub = dir + "/STUB.EXE",
                    mine = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/winemine.exe";
  // The script speaks only when a check fails, so no output means success. Resource type 14 is the
  // icon group and type 3 the single image. The test -s in front of cmp is needed because two
  // empty extractions would compare as equal.
  Result check = admintest::run_host_program(
      "/bin/sh", {"@script"}, "",
      "cd " + dir + "\n"
      "objdump -p " + stub + " >/dev/null 2>objdump.err || echo objdump failed\n"
      "cat objdump.err\n"
      "objdump -h " + stub + " | grep -q gnu_debuglink || echo no debug link\n"
      "wrestool -x --type=14 " + mine + " -o program.ico\n"
      "wrestool -x --type=14 " + stub + " -o stub.ico\n"
      "test -s program.ico && cmp program.ico stub.ico || echo the icons differ\n"
      "test \"$(wrestool -l --type=3 " + mine + " | wc -l)\" = "
      "\"$(wrestool -l --type=3 " + stub + " | wc -l)\" || echo images differ\n"
      "cd / && rm -rf " + dir + "\n");
  // The exit code comes from the last line of the script, the cleanup, so it says nothing about
  // the icons. The differences show in the output, which has to be empty.
  EXPECT_EQ(check.rc, 0) << run_text(check);
  EXPECT_EQ(check.out + check.err, "") << run_text(check);
}

TEST(ExportTest, TheConsolesExportOnStandardOutputAndInAFile) {
  Share s;
  s.install("WP.EXE", 3);
  s.add_program("CALC.EXE");
  console::ProgramForm calc = s.form("CALC.EXE");
  // The comma in the description makes the export quote the field.
  calc.description = "Word, Version 6";
  ASSERT_TRUE(console::install_program(s.state(), calc).ok);
  testsupport::write_bytes(s.log("0.LOG"), ctest::le_words({5, 2, 1, 40}));
  // The counters were written straight to the file, so the console has to read them before its own
  // export is made, or the two exports would differ in the figures.
  console::refresh_all(s.state());
  const console::ProgramTable& t = s.state().programs;
  std::string mine = s.con("MINE.CSV");
  // The reference file is written by the console's own code, from the entries in use only. The
  // whole text is compared, so the quoting, the order of columns and the line ends must agree as
  // well.
  ASSERT_EQ(console::write_export(
                mine, console::export_lines(
                          std::span<const console::ProgramEntry>(t.entries, t.count))),
            0);
  Result out = s.tool({"export"});
  ASSERT_EQ(out.rc, 0) << run_text(out);
  EXPECT_EQ(out.out, testsupport::read_text(mine));
  Result file = s.tool({"export", s.con("TOOL.CSV")});
  ASSERT_EQ(file.rc, 0) << run_text(file);
  // With a file name the export goes there alone, and standard output stays empty.
  EXPECT_EQ(file.out, "");
  EXPECT_EQ(testsupport::read_text(s.con("TOOL.CSV")), testsupport::read_text(mine));
}

// ---------------------------------------------------------------------------
// Changing commands

TEST(ChangeTest, TheConsolesOperationsFromTheDialogsFields) {
  Share s;
  s.add_program("WP.EXE");
  // The file name and the type are given in lower case on purpose: the table must hold WP.EXE and
  // the DOS type. Every other field gets a value that can be recognised again in the entry below.
  Result in = s.tool({"install", "--name", "wp.exe", "--path", s.apps(), "--desc",
                   "Word Processor", "--type", "dos", "--limit", "3", "--scan",
                   "20", "--timeout", "30", "--log", "off", "--virus", "on",
                   "--violations", "on"});
  ASSERT_EQ(in.rc, 0) << run_text(in);
  // The message names the program by its label, cut to 13 characters, while the table keeps the
  // description in full, as checked below.
  EXPECT_EQ(in.out.find("Word Processo is metered as program 0"), 0u) << in.out;
  s.reload();
  ASSERT_EQ(s.state().programs.count, 1);
  const console::ProgramEntry& e = s.state().programs.entries[0];
  EXPECT_STREQ(e.program_name, "WP.EXE");
  EXPECT_STREQ(e.description, "Word Processor");
  EXPECT_EQ(e.type, console::kTypeDos);
  EXPECT_EQ(e.limit, 3);
  EXPECT_EQ(e.scan_time, 20);
  EXPECT_EQ(e.timeout, 30);
  EXPECT_EQ(e.log_off, 1);
  EXPECT_EQ(e.virus_detection, 1);
  EXPECT_EQ(e.allow_violations, 1);
  // Installing puts the stub in the program's place and keeps the program itself as WP.@@@ beside
  // it. Losing either half would leave users without the program or without metering.
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.EXE")), s.dos_stub());
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.@@@")), s.program_bytes("WP.EXE"));
  metering::ProgramRecord rec;
  ASSERT_EQ(metering::read_program_record(s.log("0.@DT"), &rec), 0);
  EXPECT_EQ(rec.limit, 3);
  // After the installation, the data file in the log directory and the locator beside the program
  // are equal byte for byte. The edit below must therefore change the Limit in both.
  EXPECT_EQ(testsupport::read_bytes(s.log("0.@DT")), testsupport::read_bytes(s.app("WP.~LK")));

  // The program is found by its cut label in another case. The Limit is then read from both files
  // and, after reload(), from the console's table.
  Result edit = s.tool({"edit", "word processo", "--limit", "5"});
  ASSERT_EQ(edit.rc, 0) << run_text(edit);
  ASSERT_EQ(metering::read_program_record(s.log("0.@DT"), &rec), 0);
  EXPECT_EQ(rec.limit, 5);
  ASSERT_EQ(metering::read_program_record(s.app("WP.~LK"), &rec), 0);
  EXPECT_EQ(rec.limit, 5);
  s.reload();
  EXPECT_EQ(s.state().programs.entries[0].limit, 5);

  // UPDATE: a fresh copy of a changed template, the Limit kept.
  testsupport::write_bytes(s.con("QUORVA.DOS"), ctest::tiny_exe("NEW!"));
  Result update = s.tool({"edit", "WP.EXE", "--update"});
  ASSERT_EQ(update.rc, 0) << run_text(update);
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.EXE")), ctest::tiny_exe("NEW!"));
  // The fresh stub copy must not reset the data file to the installation's Limit of 3: the 5 from
  // the last edit has to remain.
  ASSERT_EQ(metering::read_program_record(s.log("0.@DT"), &rec), 0);
  EXPECT_EQ(rec.limit, 5);

  // Four words are eight bytes, but the cleared file has twelve. Clearing writes a full record of
  // zeros and does not just blank the bytes already there.
  testsupport::write_bytes(s.log("0.LOG"), ctest::le_words({5, 2, 1, 40}));
  Result clear = s.tool({"clear", "0"});
  ASSERT_EQ(clear.rc, 0) << run_text(clear);
  EXPECT_EQ(testsupport::read_bytes(s.log("0.LOG")), Bytes(12, 0));

  Result remove = s.tool({"remove", "0"});
  ASSERT_EQ(remove.rc, 0) << run_text(remove);
  // Removal reverses the installation: the original program is back under its own name and the
  // data file is gone.
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.EXE")), s.program_bytes("WP.EXE"));
  EXPECT_FALSE(plat::path_exists(s.log("0.@DT")));
  s.reload();
  EXPECT_EQ(s.state().programs.count, 0);

  // F12: the entry goes, its files stay.
  s.install("CALC.EXE");
  s.install("DRAW.EXE");
  Result drop = s.tool({"drop", "CALC.EXE"});
  ASSERT_EQ(drop.rc, 0) << run_text(drop);
  s.reload();
  // Dropping the first entry closes the gap, so DRAW.EXE moves to index 0. The 0.@DT checked below
  // is the dropped program's data file, left in place.
  ASSERT_EQ(s.state().programs.count, 1);
  EXPECT_STREQ(s.state().programs.entries[0].program_name, "DRAW.EXE");
  EXPECT_TRUE(plat::path_exists(s.log("0.@DT")));
}

// The stubs take the Limit from the data file: when only the locator
// cannot be written, the new Limit is in force, and the table and the tool
// say so.
TEST(ChangeTest, AnUnwritableLocatorLeavesTheNewLimitInForce) {
  Share s;
  s.install("WP.EXE", 2);
  // The read-only attribute makes opening the locator for writing fail, while the data file in the
  // log directory stays writable. The edit gets halfway on purpose.
  ASSERT_EQ(plat::set_attributes(s.app("WP.~LK"), plat::kAttrReadOnly), 0);
  const Bytes locator = testsupport::read_bytes(s.app("WP.~LK"));
  Result r = s.tool({"edit", "0", "--limit", "5"});
  // The command reports failure although the Limit is in force, since part of the work was not
  // done. The message has to say both, or the administrator would think the old Limit still held.
  EXPECT_EQ(r.rc, 1) << run_text(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("quorva-admin: ERROR-021 Opening QUORVA Lock Info "
                        "(the new Limit 5 is in force: the data file ", 0),
            0u)
      << r.err;
  EXPECT_EQ(ctest::word_at(testsupport::read_bytes(s.log("0.@DT")), 5), 5);
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.~LK")), locator);
  Result status = s.tool({"status", "--csv"});
  ASSERT_EQ(status.rc, 0) << run_text(status);
  ASSERT_EQ(lines_of(status.out).size(), 2u) << status.out;
  // The row starts with number 0, the label, the type and the Limit, so the 5 shows that the
  // console's table took the new value along with the data file.
  EXPECT_EQ(lines_of(status.out)[1].rfind("0,WP.EXE,WIN,5,", 0), 0u) << status.out;
}

TEST(SuiteTest, CreateAddListEditAndRemoveAsTheSuiteConsoleDoes) {
  Share s;
  s.add_program("WP.EXE");
  s.add_program("CALC.EXE");
  // No timeout is written as none on the command line and stored as -1 in the records, as the
  // locator shows below.
  Result r = s.tool({"suite", "create", "--desc", "Office Suite", "--limit", "2",
                     "--timeout", "none"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  EXPECT_EQ(lines_of(r.out), std::vector<std::string>{"Office Suite is suite 0"});
  r = s.tool({"suite", "add", "Office Suite", "--name", "WP.EXE", "--path", s.apps()});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  // CALC.EXE is given its own name as the module, whereas WP.EXE is added without --module. The
  // group file shows the difference: CALC.EXE for the one and the renamed WP.@@@ for the other.
  r = s.tool({"suite", "add", "0", "--name", "CALC.EXE", "--path", s.apps(), "--module",
              "CALC.EXE", "--type", "DOS"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  // The members' files as the suite console leaves them: the member list
  // QUORVA.00, the group file with both module names, the locators naming
  // the suite's statistics.
  EXPECT_EQ(testsupport::read_bytes(s.con("QUORVA.00")).size(), 2u * 157u);
  Bytes group = testsupport::read_bytes(s.log("0.~00"));
  // Each name takes 14 bytes, so two members make 28 and the second name starts at byte 14. The
  // string comparisons stop at the zero byte after each name.
  ASSERT_EQ(group.size(), 28u);
  EXPECT_STREQ(reinterpret_cast<const char*>(group.data()), "WP.@@@");
  EXPECT_STREQ(reinterpret_cast<const char*>(group.data() + 14), "CALC.EXE");
  EXPECT_EQ(testsupport::read_bytes(s.app("CALC.EXE")), s.dos_stub());
  metering::ProgramRecord rec;
  ASSERT_EQ(metering::read_program_record(s.app("WP.~LK"), &rec), 0);
  EXPECT_EQ(rec.suite_number, 0);
  EXPECT_EQ(rec.limit, 2);
  EXPECT_EQ(rec.timeout, -1);
  Result list = s.tool({"suite", "list", "0"});
  ASSERT_EQ(list.rc, 0) << run_text(list);
  std::vector<std::string> rows = lines_of(list.out);
  ASSERT_EQ(rows.size(), 3u);
  // The first 21 characters hold the position, the file name padded to a column, and the type.
  // WP.EXE was added without --type and appears as WIN.
  EXPECT_EQ(rows[1].substr(0, 21), "     1  WP.EXE    WIN");
  EXPECT_EQ(rows[2].substr(0, 21), "     2  CALC.EXE  DOS");

  // The suite's Limit goes to its data file only.
  r = s.tool({"edit", "0", "--limit", "5"});
  // This differs from a single program, where the same command changes the locator as well. Here
  // the locator keeps the Limit of 2 from the time the member was added.
  ASSERT_EQ(r.rc, 0) << run_text(r);
  ASSERT_EQ(metering::read_program_record(s.log("0.@DT"), &rec), 0);
  EXPECT_EQ(rec.limit, 5);
  ASSERT_EQ(metering::read_program_record(s.app("WP.~LK"), &rec), 0);
  EXPECT_EQ(rec.limit, 2);
  // A suite has no stub copy of its own to refresh, so --update on it is a usage error with code
  // 2, not a failed operation.
  EXPECT_EQ(s.tool({"edit", "0", "--update"}).rc, 2);

  r = s.tool({"remove", "Office Suite"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("You must remove all programs from suite before it can be removed"),
            std::string::npos) << r.err;
  // A name that is no member is refused with code 1, and the two real members are still there for
  // the removals below.
  EXPECT_EQ(s.tool({"suite", "remove", "0", "SHEET.EXE"}).rc, 1);
  // Members can be named by file name in any case or by their position in the list. CALC.EXE, the
  // second, goes first, so WP.EXE is still at position 1 for the next command.
  r = s.tool({"suite", "remove", "0", "calc.exe"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  r = s.tool({"suite", "remove", "0", "1"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.EXE")), s.program_bytes("WP.EXE"));
  EXPECT_EQ(testsupport::read_bytes(s.app("CALC.EXE")), s.program_bytes("CALC.EXE"));
  // The member list is empty once both members are out, and only now can the suite itself be
  // removed.
  EXPECT_EQ(testsupport::read_bytes(s.con("QUORVA.00")).size(), 0u);
  r = s.tool({"remove", "0"});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  s.reload();
  EXPECT_EQ(s.state().programs.count, 0);
  EXPECT_FALSE(plat::path_exists(s.log("0.@DT")));
  // Number 0 no longer names anything, so adding to it must fail and not bring the suite back.
  EXPECT_EQ(s.tool({"suite", "add", "0", "--name", "WP.EXE", "--path", s.apps()}).rc, 1);
}

// Holds the console's lock on QUORVA.CFG, as a running VEXDESK does, until
// the stop file appears. Args: QUORVA.CFG, ready file, stop file.
TEST_CHILD(console_lock_holder) {
  console::ConsoleLock lock;
  console::take_console_lock(args[0], 0, &lock);
  // Without the lock no ready file is written, so the parent's wait fails and the test stops
  // there, before it could judge the tool against a lock nobody holds.
  if (!lock.held()) return 3;
  testsupport::write_text(args[1], "ready");
  // The wait has an upper bound, so the child ends even if the parent dies before it writes the
  // stop file. The lock is held for as long as the local variable lives, that is, until the
  // return.
  testsupport::wait_until([&] { return plat::path_exists(args[2]); }, 300000);
  return 0;
}

// Two administrators at once: the second command waits for the first
// instead of taking it for a running console.
TEST(ChangeTest, CommandsStartedTogetherWaitForEachOther) {
  Share s;
  s.install("WP.EXE");
  s.install("CALC.EXE");
  // Whether two processes really overlap is a matter of timing, so the pair is started eight
  // times. The Limit changes with each round: in round 5 a lost edit would leave a 4 behind and be
  // seen.
  for (int round = 1; round <= 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string limit = std::to_string(round);
    Result a, b;
    // Each thread writes only its own Result, and both are read after the joins, so they need no
    // mutex.
    std::thread first([&] { a = s.tool({"edit", "0", "--limit", limit}); });
    std::thread second([&] { b = s.tool({"edit", "1", "--limit", limit}); });
    first.join();
    second.join();
    EXPECT_EQ(a.rc, 0) << run_text(a);
    EXPECT_EQ(b.rc, 0) << run_text(b);
    s.reload();
    EXPECT_EQ(s.state().programs.entries[0].limit, round);
    EXPECT_EQ(s.state().programs.entries[1].limit, round);
  }
  // Installs too: neither loses the other's entry.
  s.add_program("DRAW.EXE");
  s.add_program("PAINT.EXE");
  Result a, b;
  // Both commands add an entry to the same table. If one read the table before the other had
  // written it, the later write would drop an entry or give the same number twice.
  std::thread first([&] { a = s.tool({"install", "--name", "DRAW.EXE", "--path", s.apps()}); });
  std::thread second([&] { b = s.tool({"install", "--name", "PAINT.EXE", "--path", s.apps()}); });
  first.join();
  second.join();
  EXPECT_EQ(a.rc, 0) << run_text(a);
  EXPECT_EQ(b.rc, 0) << run_text(b);
  s.reload();
  ASSERT_EQ(s.state().programs.count, 4);
  // Which of the two comes first is open, so the test asks only that their numbers differ.
  EXPECT_NE(s.state().programs.entries[2].program_number,
            s.state().programs.entries[3].program_number);
}

TEST(ChangeTest, RefusedWhileAConsoleHoldsItsLockDoneAfterItEnds) {
  Share s;
  s.install("WP.EXE");
  s.add_program("CALC.EXE");
  testsupport::TempDir d;
  std::string ready = d.join("ready"), stop = d.join("stop");
  plat::Process holder =
      testsupport::spawn_child("console_lock_holder", {s.con("QUORVA.CFG"), ready, stop});
  // The commands may start only when the child really has the lock, or the first of them could
  // succeed.
  ASSERT_TRUE(testsupport::wait_until([&] { return plat::path_exists(ready); }));
  // The picture of the share is taken with the lock already held, and it must be the same after
  // all five refusals.
  auto before = s.snapshot();
  std::vector<std::vector<std::string>> changes = {
      {"install", "--name", "CALC.EXE", "--path", s.apps()},
      {"edit", "0", "--limit", "4"},
      {"remove", "0"},
      {"drop", "0"},
      {"suite", "create", "--desc", "Office"},
  };
  for (const auto& c : changes) {
    Result r = s.tool(c);
    EXPECT_EQ(r.rc, 1) << joined(c) << "\n" << run_text(r);
    // The whole message is compared, so nothing may follow the console's text. Only the line end
    // differs between the Windows and the native build, and it is taken from the output itself.
    EXPECT_EQ(r.err, std::string("quorva-admin: ") + console::kConsoleRunning +
                         (r.err.find('\r') != std::string::npos ? "\r\n" : "\n"));
  }
  EXPECT_EQ(s.snapshot(), before);
  // Reading and clearing do not care.
  EXPECT_EQ(s.tool({"status"}).rc, 0);
  // Clearing writes to the counter file, so it has to come after the comparison of the snapshots.
  EXPECT_EQ(s.tool({"clear", "0"}).rc, 0);

  testsupport::write_text(stop, "stop");
  // Exit code 0 shows that the child had held the lock until it was told to stop. Waiting for its
  // end also means that the lock is free for the next command.
  EXPECT_EQ(plat::wait_process(holder), 0);
  // This is the very command that was refused above, so the lock was the only thing in its way.
  Result r = s.tool(changes[0]);
  EXPECT_EQ(r.rc, 0) << run_text(r);
  s.reload();
  EXPECT_EQ(s.state().programs.count, 2);
}

TEST(ChangeTest, RefusalsAndFailuresCarryTheConsolesMessageAndWriteNothing) {
  Share s;
  s.install("WP.EXE");
  s.install("DRAW.EXE");
  plat::remove_file(s.app("DRAW.EXE"));  // its stub copy deleted by hand
  s.add_program("CALC.EXE");
  // An empty directory has no configuration file, which gives the --console case below its failure
  // to read.
  testsupport::TempDir empty;
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string err;  // the start of the message after the tool's name
  } cases[] = {
      {{"install", "--name", "NONE.EXE", "--path", s.apps()}, 1,
       "File not Found: Invalid Program Name or Path"},
      {{"install", "--name", "WP.EXE", "--path", s.apps()}, 1,
       "Metering is Already Installed"},
      {{"remove", "DRAW.EXE"}, 1, "ERROR-014 Unable to find Program"},
      {{"edit", "7", "--limit", "2"}, 1, "no program numbered or labelled 7"},
      {{"users", "NOBODY"}, 1, "no program labelled NOBODY"},
      {{"--console", empty.path(), "status"}, 1, "cannot read "},
      {{"frobnicate"}, 2, "unknown command frobnicate"},
      {{"status", "--xml"}, 2, "unknown option --xml for status"},
      {{"status", "--json", "--csv"}, 2, "give only one output format"},
      {{"install", "--path", s.apps()}, 2, "--name and --path are needed"},
      {{"install", "--name", "CALC.EXE", "--path", s.apps(), "--limit", "many"}, 2,
       "--limit wants a number from 0 to 32767"},
      {{"install", "--name", "CALC.EXE", "--path", s.apps(), "--type", "OS2"}, 2,
       "--type wants DOS or WIN"},
      {{"install", "--name", "CALC.EXE", "--path", s.apps(), "--log", "maybe"}, 2,
       "--log wants on or off"},
      {{"install", "--name", "TOOLONGNAME12.EXE", "--path", s.apps()}, 2,
       "--name takes at most 13 characters"},
      {{"edit", "0"}, 2, "give --limit, --update or both"},
      {{"report", "0", "--month", "13/94"}, 2, "--month wants MM/YY"},
      {{"report", "0", "--from", "11/94", "--to", "10/94"}, 2, "--to is before --from"},
      {{"report", "0", "--to", "11/94"}, 2, "give --month, or --from and --to"},
      {{"log", "0", "--since", "yesterday"}, 2, "--since wants MM/DD/YY"},
      {{"users"}, 2, "users wants PROGRAM"},
      {{"remove", "0", "1"}, 2, "too many operands for remove: 1"},
      {{"clear"}, 2, "give PROGRAM or --all"},
      {{"edit", "0", "--limit", "2", "--limit", "3"}, 2, "--limit given twice"},
  };
  // The snapshot is taken after all the preparations, including the deleted stub, and is compared
  // after every case. A refused command that leaves even one file changed is found at once.
  auto before = s.snapshot();
  // The tool says where it looked for a program it did not find.
  // (Windows takes the path in capitals, as the dialog shows it.)
  Result missing = s.tool({"install", "--name", "NONE.EXE", "--path", s.apps()});
  // Both sides are put into capitals, so one comparison serves both platforms. toupper() is
  // defined only for values of unsigned char, hence the inner cast.
  auto upper = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  };
  EXPECT_NE(upper(missing.err).find(
                upper("(looked for " + plat::host_path(s.app("NONE.EXE")) + ")")),
            std::string::npos)
      << missing.err;
  for (const Case& c : cases) {
    std::string what = joined(c.args);
    // s.tool() supplies the share's own console directory, so the case that brings its own
    // --console has to start the tool directly.
    Result r = c.args[0] == "--console" ? admintest::run_program(admintest::tool_path(), c.args)
                                     : s.tool(c.args);
    EXPECT_EQ(r.rc, c.rc) << what << "\n" << run_text(r);
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err.rfind("quorva-admin: " + c.err, 0), 0u) << what << "\n" << r.err;
    // A usage error gives one line only, without the help text after it, which keeps the reason
    // from being buried.
    EXPECT_EQ(lines_of(r.err).size(), 1u) << what << "\n" << r.err;
    EXPECT_EQ(s.snapshot(), before) << what;
  }
}

TEST(HelpTest, EveryCommandExplainsItself) {
  Share s;
  Result general = s.tool({"--help"});
  ASSERT_EQ(general.rc, 0);
  for (const char* cmd : {"status", "users", "report", "log", "usage", "export", "install",
                          "edit", "remove", "clear", "drop", "suite create",
                          "suite add", "suite remove", "suite list", "setup", "env"}) {
    SCOPED_TRACE(cmd);
    // The two blanks in front and the one behind make this the command's own entry in the list:
    // "log" inside another word or a sentence does not match.
    EXPECT_NE(general.out.find(std::string("  ") + cmd + " "), std::string::npos);
    std::vector<std::string> words = {cmd};
    // The names of the suite commands are two words and must reach the tool as two arguments.
    // Skipping the six characters of "suite " turns "suite create" into suite and create.
    if (std::string(cmd).rfind("suite ", 0) == 0) words = {"suite", cmd + 6};
    std::vector<std::string> help_after = words, help_before = {"help"};
    help_after.push_back("--help");
    help_before.insert(help_before.end(), words.begin(), words.end());
    // Both ways of asking, the option after the command and the help command before it, must give
    // the usage line of that very command on standard output.
    for (const std::vector<std::string>& args : {help_after, help_before}) {
      Result r = s.tool(args);
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(r.out.rfind(std::string("Usage: quorva-admin [--console DIR] ") + cmd, 0),
                0u) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
  Result install = s.tool({"install", "--help"});
  for (const char* opt : {"--name", "--path", "--desc", "--module", "--type", "--limit",
                          "--scan", "--timeout", "--log", "--virus", "--violations"}) {
    EXPECT_NE(install.out.find(opt), std::string::npos) << opt;
  }
}

TEST(SetupTest, AConsoleDirectoryFromNothingAndTheIdentityVariables) {
  Share kit;  // its console directory holds a kit
  testsupport::TempDir root;
  std::string con = root.join("CONSOLE"), log = root.join("METER");
  // The separator is read off a joined path: the character right after the root's own path is the
  // one the platform uses, so the paths built below are right for both builds.
  std::string sep = root.join("x").substr(root.path().size(), 1);
  // The console directory does not exist yet, so a plain path is put in front of the arguments
  // instead of a Share. The arguments are taken by value, which leaves the caller's list as it
  // was.
  auto tool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--console", con});
    return admintest::run_program(admintest::tool_path(), args);
  };
  Result r = tool({"setup", log, "--kit", kit.console_dir()});
  ASSERT_EQ(r.rc, 0) << run_text(r);
  std::string log_dir;
  // The file is read back with the console's own reader, so it is valid for the console and not
  // just for the tool.
  ASSERT_EQ(console::read_config(con + sep + "QUORVA.CFG", &log_dir), 0);
  EXPECT_EQ(log_dir, log);
  EXPECT_TRUE(plat::path_exists(log));
  // The kit's four files must arrive unchanged, because the stubs installed later are copied from
  // them.
  for (const char* t : {"QUORVA.DOS", "QUORVA.WIN", "QUORVA.LOG", "QUORVA.MET"}) {
    EXPECT_EQ(testsupport::read_bytes(con + sep + t), testsupport::read_bytes(kit.con(t)))
        << t;
  }
  EXPECT_EQ(tool({"setup", "METER", "--force"}).rc, 2);  // not a full path
  // A second setup over an existing console directory is refused with code 1 and points to
  // --force, so a working configuration is not replaced by accident.
  Result again = tool({"setup", log, "--kit", kit.console_dir()});
  EXPECT_EQ(again.rc, 1);
  EXPECT_NE(again.err.find("give --force"), std::string::npos) << again.err;

  Result env = tool({"env", "--user-var", "USER"});
  ASSERT_EQ(env.rc, 0) << run_text(env);
  // Only the user variable was given, and the other one is shown as empty. The names are stored in
  // QUORVA.ENV in the log directory, not in the console directory.
  EXPECT_EQ(lines_of(env.out), (std::vector<std::string>{"user-var: USER", "info-var: "}));
  metering::EnvNames names;
  ASSERT_EQ(metering::read_env_file(log + sep + "QUORVA.ENV", &names), 0);
  EXPECT_EQ(names.user_id_var, "USER");
  // The name is thirteen characters long, which is too many for a variable name here, and so it is
  // a usage error.
  EXPECT_EQ(tool({"env", "--info-var", "THIRTEENCHARS"}).rc, 2);
  // The tool now finds the share: a program goes under metering.
  testsupport::write_text(root.join("WP.EXE"), "program");
  Result in = tool({"install", "--name", "WP.EXE", "--path", root.path()});
  EXPECT_EQ(in.rc, 0) << run_text(in);
  // No --type was given, so the program gets the Windows stub, and it is the one that setup copied
  // from the kit.
  EXPECT_EQ(testsupport::read_bytes(root.join("WP.EXE")), kit.win_stub());
}

}  // namespace
