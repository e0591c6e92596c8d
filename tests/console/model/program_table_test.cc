// Tests of ProgramEntry encoding, the table operations and QUORVA.LMT.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "console/model/program_table.h"
#include "tests/support/test_support.h"

namespace console {
namespace {

using testsupport::TempDir;

// Gives every field that a test compares a known value. The -1 in `suite_number` and `timeout` and
// the 15 in `scan_time` differ from zero, so a lost or unread field shows.
ProgramEntry make_entry(const char* name, int16_t number, int16_t limit) {
  ProgramEntry e = empty_entry();
  set_field(e.program_name, sizeof e.program_name, name);
  set_field(e.module_name, sizeof e.module_name, "MOD");
  set_field(e.program_path, sizeof e.program_path, "F:\\APPS");
  e.limit = limit;
  e.program_number = number;
  e.suite_number = -1;
  e.scan_time = 15;
  e.timeout = -1;
  return e;
}

// Folds ASCII letters only, whatever the locale; digits, dots and '$' pass unchanged.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

// Lets tests compare entries by their bytes in the file, so padding inside the struct plays no
// part.
std::vector<uint8_t> encoded(const ProgramEntry& e) {
  std::vector<uint8_t> b(kProgramEntrySize);
  encode_entry(e, b.data());
  return b;
}

// Nearly every word gets two different bytes, so a swapped order or a shifted offset can't go
// unnoticed: 0x1112 must appear as 0x12 at 129 and 0x11 at 130.
TEST(ProgramEntryTest, FieldsLandAtTheirOffsetsLittleEndian) {
  ProgramEntry e = make_entry("WP.EXE", 0x0102, 0x0304);
  set_field(e.description, sizeof e.description, "Word Processing");
  e.peak_usage = 0x1112;
  e.waits = 0x1314;
  e.cancels = 0x1516;
  e.total_access = 0x1718;
  e.current_users = 0x191A;
  e.type = 3;
  e.allow_violations = 1;
  e.reserved143 = 0x77;
  e.label_from_description = 1;
  e.log_off = 1;
  e.virus_detection = 1;
  e.over_count = 0x2122;
  // As a 16-bit word -2 is 0xFFFE, hence 0xFE at 153 and 0xFF at 154.
  e.suite_number = -2;
  std::vector<uint8_t> b = encoded(e);

  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[0])), "WP.EXE");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[14])), "MOD");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[28])), "F:\\APPS");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[109])), "Word Processing");
  struct Word { size_t off; uint8_t lo, hi; } words[] = {
      {129, 0x12, 0x11}, {131, 0x14, 0x13}, {133, 0x16, 0x15},
      {135, 0x18, 0x17}, {137, 0x1A, 0x19}, {139, 0x04, 0x03},
      {151, 0x22, 0x21}, {153, 0xFE, 0xFF}, {155, 0x02, 0x01}};
  for (const Word& w : words) {
    EXPECT_EQ(b[w.off], w.lo) << "offset " << w.off;
    EXPECT_EQ(b[w.off + 1], w.hi) << "offset " << w.off;
  }
  EXPECT_EQ(b[141], 3);
  EXPECT_EQ(b[142], 1);
  EXPECT_EQ(b[143], 0x77);
  // Nothing above sets bytes 144 and 148, so they keep the zero of an empty entry.
  EXPECT_EQ(b[144], 0);
  EXPECT_EQ(b[145], 15);
  // `timeout` takes a single byte in the record, so -1 is stored as 0xFF and decoding has to
  // extend the sign to get -1 back.
  EXPECT_EQ(b[146], 0xFF);
  EXPECT_EQ(b[147], 1);
  EXPECT_EQ(b[148], 0);
  EXPECT_EQ(b[149], 1);
  EXPECT_EQ(b[150], 1);

  ProgramEntry back = decode_entry(b.data(), b.size());
  // Encoding the decoded entry again catches any field that decoding drops, even those not checked
  // by name.
  EXPECT_EQ(encoded(back), b);
  EXPECT_EQ(back.timeout, -1);
  EXPECT_EQ(back.suite_number, -2);
}

TEST(ProgramEntryTest, ShortRecordDecodesWithZeros) {
  std::vector<uint8_t> b = encoded(make_entry("CALC.EXE", 7, 5));
  ProgramEntry e = decode_entry(b.data(), 140);  // ends inside Limit
  EXPECT_STREQ(e.program_name, "CALC.EXE");
  EXPECT_EQ(e.limit, 5);  // byte 139 read, byte 140 missing: still 5
  // The full record held 7, -1 and 15 here, so these zeros come from the missing tail and not from
  // the source entry.
  EXPECT_EQ(e.program_number, 0);
  EXPECT_EQ(e.suite_number, 0);
  EXPECT_EQ(e.scan_time, 0);
}

// A 14-byte field holds 13 characters and the closing NUL; "ABCDEFGHIJKLM" is exactly 13.
TEST(ProgramEntryTest, SetFieldCutsToTheField) {
  char field[14];
  set_field(field, sizeof field, "ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(field_text(field), "ABCDEFGHIJKLM");
  EXPECT_EQ(field[13], '\0');
}

TEST(ProgramTableTest, AppendNumbersAndCapacity) {
  static ProgramTable t;
  clear_table(&t);
  // An empty table starts at 0, so the loop below hands out 0 to 99 and entry 99 carries number
  // 99.
  EXPECT_EQ(next_program_number(t), 0);
  for (int i = 0; i < kTableCapacity; ++i) {
    ProgramEntry e = make_entry("P.EXE", next_program_number(t), 1);
    e.peak_usage = 9;  // statistics of a new entry start at zero
    ASSERT_TRUE(append_entry(&t, e)) << i;
  }
  EXPECT_EQ(t.count, kTableCapacity);
  EXPECT_EQ(t.entries[99].program_number, 99);
  EXPECT_EQ(t.entries[99].peak_usage, 0);
  // The 101st entry is refused and nothing in the table changes.
  ProgramEntry last_before = t.entries[99];
  EXPECT_FALSE(append_entry(&t, make_entry("X.EXE", 100, 1)));
  EXPECT_EQ(t.count, kTableCapacity);
  EXPECT_EQ(std::memcmp(&t.entries[99], &last_before, sizeof last_before), 0);
}

// The next number follows the highest one in use, not the count. With 1 removed, two entries are
// left but the next number is 3, because 2 would clash with the entry that still has it.
TEST(ProgramTableTest, CompactionKeepsProgramNumbers) {
  struct Case {
    uint16_t remove;
    std::vector<int16_t> left;
    int16_t next;
  } cases[] = {
      {1, {0, 2}, 3},  // the middle goes; numbers stay as they were
      {2, {0, 1}, 2},  // the last goes; its number is given again
      {0, {1, 2}, 3},
  };
  for (const Case& c : cases) {
    // Static, so it outlives each pass and has to be cleared before the next case.
    static ProgramTable t;
    clear_table(&t);
    for (int16_t n = 0; n < 3; ++n) {
      // The limit repeats the number, so a compaction that moved one field without the other would
      // show.
      ASSERT_TRUE(append_entry(&t, make_entry("P.EXE", n, n)));
    }
    // Takes a position, not a program number; the two agree here only because the table was just
    // filled in order.
    ASSERT_TRUE(remove_entry(&t, c.remove));
    ASSERT_EQ(t.count, c.left.size());
    for (size_t i = 0; i < c.left.size(); ++i) {
      EXPECT_EQ(t.entries[i].program_number, c.left[i]) << "removed " << c.remove;
      EXPECT_EQ(t.entries[i].limit, c.left[i]) << "fields move with the entry";
    }
    EXPECT_EQ(next_program_number(t), c.next);
  }
  static ProgramTable t;
  clear_table(&t);
  EXPECT_FALSE(remove_entry(&t, 0));
}

class TableFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string lmt_ = dir_.join("QUORVA.LMT");
  // One table serves all tests of the class and keeps its contents from one test to the next in
  // the same process, so each test has to load or clear it first.
  static ProgramTable t_;
};
ProgramTable TableFileTest::t_;

TEST_F(TableFileTest, MissingFileIsCreatedEmptyAndSavedEmptyReadOnly) {
  LoadResult r = load_table(lmt_, &t_);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.created);
  EXPECT_EQ(t_.count, 0);
  EXPECT_TRUE(plat::path_exists(lmt_));
  ASSERT_EQ(save_table(lmt_, t_), 0);
  // An empty table is a file of zero bytes: there is no header, only records.
  EXPECT_TRUE(testsupport::read_bytes(lmt_).empty());
  uint8_t attr = 0;
  ASSERT_EQ(plat::get_attributes(lmt_, &attr), 0);
  EXPECT_TRUE(attr & plat::kAttrReadOnly);
}

TEST_F(TableFileTest, ThreeEntriesRoundTripAs471BytesReadOnly) {
  std::vector<uint8_t> file;
  for (int16_t n = 0; n < 3; ++n) {
    std::vector<uint8_t> b = encoded(make_entry("PROG.EXE", n, 2 + n));
    file.insert(file.end(), b.begin(), b.end());
  }
  // Three records of 157 bytes each.
  ASSERT_EQ(file.size(), 471u);
  testsupport::write_bytes(lmt_, file);
  plat::set_attributes(lmt_, plat::kAttrReadOnly);

  std::vector<uint16_t> seen;
  // The callback gets each entry's position and its decoded form, once per record and in file
  // order.
  LoadResult r = load_table(lmt_, &t_, [&](uint16_t i, ProgramEntry& e) {
    seen.push_back(i);
    EXPECT_EQ(e.program_number, static_cast<int16_t>(i));
  });
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.created);
  EXPECT_EQ(t_.count, 3);
  EXPECT_EQ(seen, (std::vector<uint16_t>{0, 1, 2}));
  EXPECT_EQ(t_.entries[2].limit, 4);

  // The save replaces a read-only file and leaves it read-only.
  ASSERT_EQ(save_table(lmt_, t_), 0);
  // Byte for byte the same file, so loading and saving without an edit loses nothing.
  EXPECT_EQ(testsupport::read_bytes(lmt_), file);
  uint8_t attr = 0;
  ASSERT_EQ(plat::get_attributes(lmt_, &attr), 0);
  EXPECT_TRUE(attr & plat::kAttrReadOnly);
}

TEST_F(TableFileTest, NoTwoFilesOfTheConsoleDirectoryShareATemporaryName) {
  std::vector<std::string> files = {"QUORVA.LMT", "QUORVA.CFG", "QUORVA.DOS",
                                    "QUORVA.WIN", "QUORVA.LOG", "QUORVA.MET"};
  for (int n = 0; n < 1000; ++n) {
    char name[16];
    // "%02d" gives two digits up to 99 and three from 100 on, so both lengths of suite extension
    // are covered. The longest name, with its NUL, takes 11 of the 16 bytes.
    std::snprintf(name, sizeof name, "QUORVA.%02d", n);
    files.push_back(name);
  }
  std::set<std::string> taken;
  // Names are compared in upper case because on a file system that ignores case two spellings are
  // one file.
  for (const std::string& f : files) taken.insert(upper(f));
  for (const std::string& f : files) {
    std::string temp = upper(replacement_name(f));
    // `taken` starts with all the real names and grows by each temporary one, so a single failed
    // insert reveals a clash with either kind.
    EXPECT_TRUE(taken.insert(temp).second) << f << " goes through " << temp;
  }

  // Member lists of suites 10 and 11 once both went through QUORVA.1$: the
  // save of one must not touch what the other has under way.
  testsupport::write_text(dir_.join("QUORVA.1$"), "suite 11 under way");
  clear_table(&t_);
  ASSERT_TRUE(append_entry(&t_, make_entry("A.EXE", 0, 1)));
  ASSERT_EQ(save_table(dir_.join("QUORVA.10"), t_), 0);
  EXPECT_EQ(testsupport::read_text(dir_.join("QUORVA.1$")), "suite 11 under way");
  EXPECT_EQ(testsupport::read_bytes(dir_.join("QUORVA.10")),
            encoded(make_entry("A.EXE", 0, 1)));
}

TEST_F(TableFileTest, ShortLastRecordCountsAsAnEntry) {
  std::vector<uint8_t> file = encoded(make_entry("A.EXE", 0, 1));
  std::vector<uint8_t> b = encoded(make_entry("B.EXE", 1, 1));
  // The 20 bytes hold the whole program name and the start of the module name. Limit (offset 139)
  // and program number (155) lie beyond the cut, so both read as 0 although the full record has 1.
  file.insert(file.end(), b.begin(), b.begin() + 20);
  testsupport::write_bytes(lmt_, file);
  ASSERT_TRUE(load_table(lmt_, &t_).ok);
  ASSERT_EQ(t_.count, 2);
  EXPECT_STREQ(t_.entries[1].program_name, "B.EXE");
  EXPECT_EQ(t_.entries[1].program_number, 0);
  EXPECT_EQ(t_.entries[1].limit, 0);
}

TEST_F(TableFileTest, MoreThanCapacityLoadsTheFirstHundred) {
  std::vector<uint8_t> file;
  // Three records more than the table holds.
  for (int16_t n = 0; n < 103; ++n) {
    std::vector<uint8_t> b = encoded(make_entry("P.EXE", n, 1));
    file.insert(file.end(), b.begin(), b.end());
  }
  testsupport::write_bytes(lmt_, file);
  int calls = 0;
  LoadResult r = load_table(lmt_, &t_, [&](uint16_t, ProgramEntry&) { ++calls; });
  ASSERT_TRUE(r.ok);
  // Too many records is not a failure: `ok` stays true and `truncated` reports the loss. The
  // callback isn't run for records that were left out.
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(t_.count, kTableCapacity);
  EXPECT_EQ(calls, kTableCapacity);
  EXPECT_EQ(t_.entries[99].program_number, 99);
}

TEST_F(TableFileTest, FailedLoadCreatesNothingAndChangesNothing) {
  // A directory in the place of the file cannot be loaded as a table.
  ASSERT_EQ(plat::make_directory(lmt_), 0);
  LoadResult r = load_table(lmt_, &t_);
  EXPECT_FALSE(r.ok);
  // When the tests run in order in one process, the one before leaves 100 entries in the shared
  // table, so a failed load has to empty it too.
  EXPECT_EQ(t_.count, 0);
  uint8_t attr = 0;
  ASSERT_EQ(plat::get_attributes(lmt_, &attr), 0);
  EXPECT_TRUE(attr & plat::kAttrDirectory);

  // A console directory that is gone: nothing is created.
  std::string gone = dir_.join("gone") + lmt_.substr(dir_.path().size());
  // The directory part is missing as well, so the load can't fall back on creating an empty table
  // as it does for a missing file.
  r = load_table(gone, &t_);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(table_open_error_message(r.dos_error),
            "NOT FOUND ERROR Opening QUORVA.LMT");
  EXPECT_FALSE(plat::path_exists(gone));
}

// Both not-found codes share one text, and a code without a text of its own gives an empty string.
TEST(TableMessageTest, MessageByKindOfFailure) {
  struct Case { int error; const char* text; } cases[] = {
      {plat::kErrFileNotFound, "NOT FOUND ERROR Opening QUORVA.LMT"},
      {plat::kErrPathNotFound, "NOT FOUND ERROR Opening QUORVA.LMT"},
      {plat::kErrAccessDenied, "ACCESS ERROR Opening QUORVA.LMT"},
      {plat::kErrFileExists, "EXIST ERROR Opening QUORVA.LMT"},
      {plat::kErrInvalidAccess, "INVALID MODE ERROR Opening QUORVA.LMT"},
      {plat::kErrTooManyOpenFiles, "FILE HANDLE ERROR Opening QUORVA.LMT"},
      {plat::kErrSharingViolation, ""},
      {plat::kErrGeneralFailure, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table_open_error_message(c.error), c.text) << c.error;
  }
}

}  // namespace
}  // namespace console
