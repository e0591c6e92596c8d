// Tests of the list rows and the per-entry refresh, against real statistics
// files and SlotFiles whose slots are held by real processes.
#include <gtest/gtest.h>

#include <memory>

#include "console/model/console_state.h"
#include "console/model/refresh.h"
#include "tests/support/test_support.h"

namespace console {
namespace {

using testsupport::TempDir;

// The tests build program entries in memory, write statistics files and SlotFiles for them into
// temporary log directories, run the refresh and compare the figures and the failure it returns.
// The first two tests need no files and check row formatting and the number of slots to examine.
// The slot tests share a fixture in which child processes hold slots while the test process counts
// them; a stop file ends the children. The failure tests put directories where files belong, or
// leave the log directory out, and check which path is reported.
ProgramEntry entry(const char* name, int16_t number, int16_t limit,
                   uint8_t allow_violations) {
  ProgramEntry e = empty_entry();
  set_field(e.program_name, sizeof e.program_name, name);
  e.program_number = number;
  e.limit = limit;
  e.allow_violations = allow_violations;
  e.suite_number = -1;
  return e;
}

// Packs each number as a 16-bit word, low byte first: 400 is 0x190 and becomes 90 01. Only the low
// 16 bits are kept, so 0xFFFF is stored as FF FF and comes back as -1 from a signed field.
std::vector<uint8_t> words(std::initializer_list<int> ws) {
  std::vector<uint8_t> b;
  for (int w : ws) {
    b.push_back(static_cast<uint8_t>(w & 0xFF));
    b.push_back(static_cast<uint8_t>((w >> 8) & 0xFF));
  }
  return b;
}

// The label is cut to 12 characters and padded to 13 columns before the first tab, so "WP.EXE"
// gets seven blanks. The numbers follow as limit, current users, over, peak, waits, cancels and
// total. The distinct values in wp would expose two swapped columns, and type 9 shows the fallback
// code.
TEST(ListRowTest, FormatsLabelTypeAndCounters) {
  ProgramEntry wp = entry("WP.EXE", 0, 3, 0);
  wp.current_users = 2;
  wp.over_count = 1;
  wp.peak_usage = 3;
  wp.waits = 4;
  wp.cancels = 5;
  wp.total_access = -6;
  ProgramEntry suite = entry("OFFICE", 1, 10, 0);
  set_field(suite.description, sizeof suite.description, "Office Suite Programs");
  suite.label_from_description = 1;
  suite.type = kTypeSuite;
  ProgramEntry odd = entry("LONGNAME1234.EXE", 2, 0, 0);  // 13 stored, 12 shown
  odd.type = 9;
  ProgramEntry nt = entry("X.EXE", 3, 1, 0);
  nt.type = kTypeNt;
  struct Case { ProgramEntry e; const char* row; } cases[] = {
      {wp, "WP.EXE       \tDOS\t3\t2\t1\t3\t4\t5\t-6"},
      {suite, "Office Suite \tGRP\t10\t0\t0\t0\t0\t0\t0"},
      {odd, "LONGNAME1234 \t???\t0\t0\t0\t0\t0\t0\t0"},
      {nt, "X.EXE        \tNT \t1\t0\t0\t0\t0\t0\t0"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_row(c.e), c.row);
}

// Allowed violations add 25 slots to a positive limit, and the sum is capped at 1024: 3 gives 28,
// 1000 gives 1025 and so 1024. A limit of zero or less examines nothing even with violations
// allowed. The 32767 case needs a sum wider than 16 bits, since 32792 would wrap to a negative
// number.
TEST(SlotsToExamineTest, LimitViolationsAndTheFileSize) {
  struct Case { int16_t limit; uint8_t av; int n; } cases[] = {
      {3, 0, 3},      {3, 1, 28},       {0, 0, 0},       {0, 1, 0},
      {-5, 1, 0},     {1024, 0, 1024},  {1000, 1, 1024}, {999, 0, 999},
      {32767, 1, 1024},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slots_to_examine(entry("P", 0, c.limit, c.av)), c.n)
        << c.limit << "/" << int(c.av);
  }
}

TEST(StatisticsRefreshTest, WordsReadAndZerosForWhatIsMissing) {
  TempDir log;
  struct Case {
    std::vector<uint8_t> file;  // empty: no file at all
    int16_t peak, waits, cancels, total, over;
  } cases[] = {
      {words({7, 6, 5, 400, 2, 99}), 7, 6, 5, 400, 2},
      {words({7, 6, 5, 400}), 7, 6, 5, 400, 0},  // the stub's 8-byte form
      {words({0xFFFF, 1}), -1, 1, 0, 0, 0},
      {{}, 0, 0, 0, 0, 0},
  };
  // The number names the statistics file, so each case has its own: 0.LOG, 1.LOG and 2.LOG are
  // written, and number 3 finds none. Words are read as peak, waits, cancels, total and over; the
  // sixth word, 99, must appear in no figure.
  int16_t n = 0;
  for (const Case& c : cases) {
    if (!c.file.empty()) {
      testsupport::write_bytes(log.join(std::to_string(n) + ".LOG"), c.file);
    }
    ProgramEntry e = entry("P.EXE", n, 3, 0);
    // Every figure starts at 55, so an expected zero proves that the refresh wrote it and did not
    // merely leave the field alone.
    e.peak_usage = e.waits = e.cancels = e.total_access = e.over_count = 55;
    e.current_users = 55;
    metering::SlotHandle slots;
    EntryReading r = refresh_entry(log.path(), e, slots);
    EXPECT_TRUE(r.failure.ok()) << "a missing file is nothing counted: " << n;
    set_figures(&e, r.figures);
    EXPECT_EQ(e.peak_usage, c.peak) << n;
    EXPECT_EQ(e.waits, c.waits) << n;
    EXPECT_EQ(e.cancels, c.cancels) << n;
    EXPECT_EQ(e.total_access, c.total) << n;
    EXPECT_EQ(e.over_count, c.over) << n;
    EXPECT_EQ(e.current_users, 0) << "no SlotFile: " << n;
    ++n;
  }
}

// Fixture around one SlotFile of 10240 bytes: 1024 bytes of lock area, one per slot, then 9216
// bytes that begin with the status bytes. Slot n therefore has its status at offset 1024 + n.
class SlotRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slots_ = log_.join("4.@@1");
    testsupport::write_bytes(slots_, std::vector<uint8_t>(10240, 0));
  }
  // The stop file must be written before the waits, or the children would have no signal to end.
  // An exit code other than 0 from a child fails the test.
  void TearDown() override {
    testsupport::write_text(log_.join("stop"), "stop");
    for (plat::Process& p : holders_) EXPECT_EQ(plat::wait_process(p), 0);
  }
  // Starts one child that holds the given slots and returns once its ready file exists, so
  // counting cannot begin before the locks are taken. The ready name uses the number of holders
  // before this one is added, which keeps the names distinct. A failed ASSERT here leaves this
  // helper, not the calling test.
  void hold(const std::vector<std::string>& slots) {
    std::string ready = log_.join("ready" + std::to_string(holders_.size()));
    std::vector<std::string> args = {slots_, ready, log_.join("stop")};
    args.insert(args.end(), slots.begin(), slots.end());
    holders_.push_back(testsupport::spawn_child("slot_holder", args));
    ASSERT_TRUE(testsupport::wait_until([&] { return plat::path_exists(ready); }));
  }
  // Sets a status byte without any lock behind it, as a process that died would leave it. It reads
  // and rewrites the whole file, lock area included, so it has to run before hold().
  void mark_stale(int slot) {
    std::vector<uint8_t> b = testsupport::read_bytes(slots_);
    b[1024 + slot] = 1;
    testsupport::write_bytes(slots_, b);
  }
  // Everything after the lock area: on Windows locked bytes cannot be read.
  std::vector<uint8_t> after_locks() {
    // The 0xEE fill differs from both status values the tests expect, so bytes that were never
    // read cannot pass for 0 or 1.
    std::vector<uint8_t> b(9216, 0xEE);
    plat::File f;
    EXPECT_EQ(plat::open_file(slots_, plat::OpenMode(), &f), 0);
    EXPECT_EQ(plat::read_at(f, 1024, b.data(), b.size()), 9216);
    EXPECT_EQ(plat::file_length(f), 10240);
    plat::close_file(f);
    return b;
  }
  uint8_t status(int slot) { return after_locks()[slot]; }
  // Entry number 4 matches the fixture's file name, 4.@@1. The handle is shared by successive
  // calls, so each refresh must close it again for the next one to start from the same state.
  int16_t current(int16_t limit, uint8_t av) {
    ProgramEntry e = entry("P.EXE", 4, limit, av);
    EntryReading r = refresh_entry(log_.path(), e, handle_);
    EXPECT_TRUE(r.failure.ok()) << r.failure.message();
    EXPECT_FALSE(handle_.open) << "the layer is left closed";
    return r.figures.current_users;
  }

  // Declared first and so destroyed last, after the handle and the process list.
  TempDir log_;
  metering::SlotHandle handle_;
  std::string slots_;
  std::vector<plat::Process> holders_;
};

TEST_F(SlotRefreshTest, CountsHeldSlotsWithinLimitPlusViolations) {
  mark_stale(5);  // before the holders mark theirs: the file is rewritten
  hold({"0", "27"});
  hold({"1"});
  // Taken before the first refresh: the mark is still there although the holders have started, so
  // its later disappearance is the refresh's doing.
  EXPECT_EQ(status(5), 1);
  EXPECT_EQ(current(3, 1), 3);  // slots 0..27 examined
  EXPECT_EQ(current(3, 0), 2);  // slots 0..2 only
  EXPECT_EQ(current(0, 1), 0);
  // The stale slot among those examined was swept; held ones were not.
  EXPECT_EQ(status(5), 0);
  EXPECT_EQ(status(0), 1);
  EXPECT_EQ(status(27), 1);
}

// With limit 3 and no violations slots 0 to 2 are examined and slot 10 keeps its mark. Allowing
// violations widens the range to 0 to 27, and the same mark is swept.
TEST_F(SlotRefreshTest, StaleSlotBeyondTheExaminedRangeIsLeft) {
  mark_stale(10);
  EXPECT_EQ(current(3, 0), 0);
  EXPECT_EQ(status(10), 1);
  EXPECT_EQ(current(3, 1), 0);
  EXPECT_EQ(status(10), 0);
}

// The limit asks for 2000 + 25 slots but the file has 1024, so 1023 is the last one counted. Its
// status is b[1023]; the bytes behind it must stay zero, which shows that neither counting nor
// sweeping ran past the slots.
TEST_F(SlotRefreshTest, LimitBeyondTheFileExaminesOnlyItsSlots) {
  mark_stale(1000);
  hold({"1023"});
  EXPECT_EQ(current(2000, 1), 1);
  EXPECT_EQ(status(1000), 0);
  std::vector<uint8_t> b = after_locks();
  for (int i = 0; i < 1023; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[1023], 1);
  for (size_t i = 1024; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << i;
}

// What the refresh could not read travels with its zeros: the first file
// out of reach, or the log directory itself; a file only missing is none.
TEST(RefreshFailureTest, NamesTheFirstFileOutOfReach) {
  enum Kind { kFile, kMissing, kDirectory };
  struct Case {
    const char* what;
    Kind stats, slots;
    bool log_is_file;  // the log directory's name is a file
    int failing;       // 0 none, 1 the statistics, 2 the SlotFile, 3 the log directory
    int16_t peak;      // read even when the other file fails
  } cases[] = {
      {"both read", kFile, kFile, false, 0, 7},
      {"no statistics yet", kMissing, kFile, false, 0, 0},
      {"no SlotFile", kFile, kMissing, false, 0, 7},
      {"statistics unopenable", kDirectory, kFile, false, 1, 0},
      {"SlotFile unopenable", kFile, kDirectory, false, 2, 7},
      {"both unopenable: the first", kDirectory, kDirectory, false, 1, 0},
      {"log directory gone", kMissing, kMissing, false, 3, 0},
      {"log directory a file", kMissing, kMissing, true, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    const std::string log = root.join("LOG");
    if (c.log_is_file) {
      testsupport::write_text(log, "not a directory");
    } else if (c.failing != 3) {
      ASSERT_EQ(plat::make_directory(log), 0);
    }
    const std::string stats = stats_path(log, 3), slots = slot_path(log, 3);
    // kMissing creates nothing. A directory under the file's name makes the path exist while it
    // cannot be read as a file, which separates "out of reach" from "not there yet".
    auto make = [](const std::string& path, Kind k, std::vector<uint8_t> bytes) {
      if (k == kFile) testsupport::write_bytes(path, bytes);
      if (k == kDirectory) {
        ASSERT_EQ(plat::make_directory(path), 0);
      }
    };
    make(stats, c.stats, words({7, 1, 2, 3, 4, 0}));
    make(slots, c.slots, std::vector<uint8_t>(10240, 0));

    metering::SlotHandle handle;
    EntryReading r = refresh_entry(log, entry("P.EXE", 3, 2, 0), handle);
    EXPECT_FALSE(handle.open);
    EXPECT_EQ(r.figures.peak_usage, c.peak);
    // Indexed by the case's failing number: 0 is the empty path of no failure, then the
    // statistics, the SlotFile and the log directory.
    const std::string expected[] = {"", stats, slots, log};
    EXPECT_EQ(r.failure.path, expected[c.failing]);
    EXPECT_EQ(r.failure.ok(), c.failing == 0);
    if (c.failing == 0) {
      EXPECT_EQ(r.failure.message(), "");
    } else {
      // rfind with start position 0 can match only at the beginning, so this is a prefix test;
      // whatever follows the path in the message is left open.
      EXPECT_EQ(r.failure.message().rfind("cannot reach " + expected[c.failing], 0), 0u)
          << r.failure.message();
    }
  }
}

// The whole table: every entry is refreshed, also those after a failure,
// and the answer is the first failure in table order; a log directory out
// of reach fails even an empty table.
TEST(RefreshFailureTest, RefreshAllReadsOnAndReportsTheFirst) {
  TempDir con, log;
  auto state = std::make_unique<ConsoleState>();
  state->console_dir = con.path();
  state->log_dir = log.path();
  for (int16_t n = 0; n < 3; ++n) append_entry(&state->programs, entry("P.EXE", n, 2, 0));
  // Entry 1's statistics and entry 2's SlotFile cannot be opened.
  testsupport::write_bytes(stats_path(log.path(), 0), words({5}));
  testsupport::write_bytes(slot_path(log.path(), 0), std::vector<uint8_t>(10240, 0));
  ASSERT_EQ(plat::make_directory(stats_path(log.path(), 1)), 0);
  testsupport::write_bytes(slot_path(log.path(), 1), std::vector<uint8_t>(10240, 0));
  testsupport::write_bytes(stats_path(log.path(), 2), words({9}));
  ASSERT_EQ(plat::make_directory(slot_path(log.path(), 2)), 0);
  ReadFailure f = refresh_all(*state);
  // Entry 2 fails as well, but entry 1 comes earlier in the table. Entry 2's peak of 9 also shows
  // that its statistics were taken although its SlotFile could not be opened.
  EXPECT_EQ(f.path, stats_path(log.path(), 1));
  EXPECT_EQ(state->programs.entries[0].peak_usage, 5);
  EXPECT_EQ(state->programs.entries[2].peak_usage, 9) << "read after the failure";
  EXPECT_FALSE(state->slots.open);

  // With no entries there is no file to fail on, so a reported path can come only from a check of
  // the log directory itself.
  auto empty = std::make_unique<ConsoleState>();
  empty->log_dir = log.join("GONE");
  EXPECT_EQ(refresh_all(*empty).path, empty->log_dir);
  empty->log_dir = log.path();
  EXPECT_TRUE(refresh_all(*empty).ok());
}

}  // namespace
}  // namespace console
