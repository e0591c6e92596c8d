// records_test.cc: ProgramRecord and QUORVA.ENV byte for byte, and the
// path and file-name rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "metering/names.h"
#include "metering/program_record.h"
#include "tests/metering/metering_test_util.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put(Bytes& b, size_t at, const std::string& text) {
  std::memcpy(b.data() + at, text.data(), text.size());
}

// A record as the console writes it for F:\APPS\WP.EXE, program 12, laid out
// by hand from the table of offsets.
Bytes hand_made_record() {
  Bytes b(379, 0);
  b[0] = 0x20, b[1] = 0x32, b[2] = 0x30, b[3] = 0x00;
  b[5] = 0x05, b[6] = 0x01;            // Limit 261
  put(b, 27, "WP.@@@");
  put(b, 41, "WORDPROC");
  put(b, 64, "G:\\METER\\12.log");
  put(b, 214, "Word Processor");
  b[234] = 0x0f, b[235] = 0x00;        // Scan Time 15
  b[236] = 1;                          // reporting log off
  b[237] = 1;                          // violations allowed
  b[238] = 0x01, b[239] = 0x00;        // virus detection on
  b[240] = 0xff, b[241] = 0xff;        // no suite
  b[242] = 0xfe, b[243] = 0xff;        // Timeout -2
  b[244] = 0x34, b[245] = 0x12;        // checksum 0x1234, 0xABCD, 0xFFFF
  b[246] = 0xcd, b[247] = 0xab;
  b[248] = 0xff, b[249] = 0xff;
  return b;
}

metering::ProgramRecord expected_record() {
  metering::ProgramRecord r;
  r.limit = 261;
  r.real_program_name = "WP.@@@";
  r.module_name = "WORDPROC";
  r.statistics_path = "G:\\METER\\12.log";
  r.label = "Word Processor";
  r.scan_time = 15;
  r.reporting_log = 1;
  r.allow_violations = 1;
  r.virus_detection = 1;
  r.suite_number = -1;
  r.timeout = -2;
  r.checksum[0] = 0x1234, r.checksum[1] = 0xabcd, r.checksum[2] = 0xffff;
  return r;
}

void expect_same(const metering::ProgramRecord& a,
                 const metering::ProgramRecord& b) {
  EXPECT_EQ(0, std::memcmp(a.format_tag, b.format_tag, 4));
  EXPECT_EQ(a.limit, b.limit);
  EXPECT_EQ(a.real_program_name, b.real_program_name);
  EXPECT_EQ(a.module_name, b.module_name);
  EXPECT_EQ(a.statistics_path, b.statistics_path);
  EXPECT_EQ(a.label, b.label);
  EXPECT_EQ(a.scan_time, b.scan_time);
  EXPECT_EQ(a.reporting_log, b.reporting_log);
  EXPECT_EQ(a.allow_violations, b.allow_violations);
  EXPECT_EQ(a.virus_detection, b.virus_detection);
  EXPECT_EQ(a.suite_number, b.suite_number);
  EXPECT_EQ(a.timeout, b.timeout);
  EXPECT_EQ(0, std::memcmp(a.checksum, b.checksum, sizeof a.checksum));
}

TEST(ProgramRecordTest, EncodesAndDecodesTheHandMadeLayout) {
  uint8_t out[379];
  std::memset(out, 0xAA, sizeof out);  // every byte must be written
  metering::encode_program_record(expected_record(), out);
  EXPECT_EQ(Bytes(out, out + 379), hand_made_record());

  Bytes b = hand_made_record();
  expect_same(metering::decode_program_record(b.data(), b.size()),
              expected_record());
}

TEST(ProgramRecordTest, DecodeStopsAtTheNulAndIgnoresWhatFollows) {
  Bytes b = hand_made_record();
  put(b, 27 + 7, "JUNK");      // after the NUL of "WP.@@@"
  std::memset(b.data() + 7, 0x77, 20);  // reserved bytes
  metering::ProgramRecord r = metering::decode_program_record(b.data(), 379);
  EXPECT_EQ(r.real_program_name, "WP.@@@");
  EXPECT_EQ(r.limit, 261);
  // A field without any NUL yields its own bytes and nothing of the next.
  std::memset(b.data() + 27, 'A', 14);
  r = metering::decode_program_record(b.data(), 379);
  EXPECT_EQ(r.real_program_name, std::string(14, 'A'));
  EXPECT_EQ(r.module_name, "WORDPROC");
}

TEST(ProgramRecordTest, OverlongTextIsCutToLeaveTheNul) {
  metering::ProgramRecord r;
  r.real_program_name = "VERYLONGNAME.@@@";
  r.label = std::string(30, 'L');
  r.statistics_path = std::string(200, 'P');
  uint8_t out[379];
  metering::encode_program_record(r, out);
  EXPECT_EQ(out[27 + 13], 0);
  EXPECT_EQ(out[41], 0);  // the module name after it is intact (empty)
  EXPECT_EQ(out[214 + 19], 0);
  EXPECT_EQ(out[64 + 149], 0);
  metering::ProgramRecord back = metering::decode_program_record(out, 379);
  EXPECT_EQ(back.real_program_name, "VERYLONGNAME.");
  EXPECT_EQ(back.label, std::string(19, 'L'));
  EXPECT_EQ(back.statistics_path, std::string(149, 'P'));
}

TEST(ProgramRecordTest, ShortFilesLeaveTheMissingFieldsZero) {
  testsupport::TempDir dir;
  Bytes full = hand_made_record();
  struct Case {
    size_t size;
    int16_t limit;
    int16_t scan_time;
    int16_t suite;
    const char* real_name;
  } cases[] = {
      {0, 0, 0, 0, ""},
      {4, 0, 0, 0, ""},  // only the format tag: Limit 0, every start waits
      {6, 5, 0, 0, ""},  // half the Limit: its low byte only
      {30, 261, 0, 0, "WP."},
      {236, 261, 15, 0, "WP.@@@"},
      {377, 261, 15, -1, "WP.@@@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    std::string path = dir.join("WP.~LK");
    testsupport::write_bytes(path, Bytes(full.begin(), full.begin() + c.size));
    metering::ProgramRecord r;
    r.limit = 99;  // must be overwritten, not left
    ASSERT_EQ(metering::read_program_record(path, &r), 0);
    EXPECT_EQ(r.limit, c.limit);
    EXPECT_EQ(r.scan_time, c.scan_time);
    EXPECT_EQ(r.suite_number, c.suite);
    EXPECT_EQ(r.real_program_name, c.real_name);
  }
}

TEST(ProgramRecordTest, ReadLooksAtNoMoreThanAskedAndWriteGivesAll379) {
  testsupport::TempDir dir;
  std::string path = dir.join("12.@DT");
  // Longer than a record, with leftovers: a write replaces the first 379
  // bytes and leaves the rest alone.
  testsupport::write_bytes(path, Bytes(400, 0xEE));
  ASSERT_EQ(metering::write_program_record(path, expected_record()), 0);
  Bytes on_disk = testsupport::read_bytes(path);
  ASSERT_EQ(on_disk.size(), 400u);
  EXPECT_EQ(Bytes(on_disk.begin(), on_disk.begin() + 379), hand_made_record());

  // A new file is created with exactly 379 bytes.
  std::string fresh = dir.join("13.@DT");
  ASSERT_EQ(metering::write_program_record(fresh, expected_record()), 0);
  EXPECT_EQ(testsupport::read_bytes(fresh), hand_made_record());

  // The stub's read takes 377 bytes; a record read with fewer leaves the
  // rest zero even when the file holds more.
  metering::ProgramRecord r;
  ASSERT_EQ(metering::read_program_record(fresh, &r, 5), 0);
  EXPECT_EQ(r.limit, 0);
  ASSERT_EQ(metering::read_program_record(fresh, &r), 0);
  expect_same(r, expected_record());

  // A missing file: an error code and an all-zero record.
  r.limit = 7;
  EXPECT_NE(metering::read_program_record(dir.join("none.~LK"), &r), 0);
  EXPECT_EQ(r.limit, 0);
  EXPECT_EQ(r.real_program_name, "");
  EXPECT_NE(metering::write_program_record(dir.join("no/such/dir/x.@DT"),
                                           expected_record()),
            0);
}

TEST(EnvFileTest, HundredBytesTwoFieldsOfFifty) {
  testsupport::TempDir dir;
  std::string path = dir.join("QUORVA.ENV");
  ASSERT_EQ(metering::write_env_file(path, {"USERNAME", "DEPARTMENT_CODE_X"}),
            0);
  Bytes expected(100, 0);
  put(expected, 0, "USERNAME");
  put(expected, 50, "DEPARTMENT_C");  // at most 12 characters
  EXPECT_EQ(testsupport::read_bytes(path), expected);

  metering::EnvNames names;
  ASSERT_EQ(metering::read_env_file(path, &names), 0);
  EXPECT_EQ(names.user_id_var, "USERNAME");
  EXPECT_EQ(names.extra_info_var, "DEPARTMENT_C");

  // A newly created file is 100 zero bytes: both names empty.
  testsupport::write_bytes(path, Bytes(100, 0));
  ASSERT_EQ(metering::read_env_file(path, &names), 0);
  EXPECT_EQ(names.user_id_var, "");
  EXPECT_EQ(names.extra_info_var, "");

  // Short file: the second field is missing.
  testsupport::write_bytes(path, Bytes(expected.begin(), expected.begin() + 50));
  ASSERT_EQ(metering::read_env_file(path, &names), 0);
  EXPECT_EQ(names.user_id_var, "USERNAME");
  EXPECT_EQ(names.extra_info_var, "");

  // A first field with no NUL stops at its 50 bytes.
  Bytes full(100, 'N');
  full[50] = 'X', full[51] = 0;
  EXPECT_EQ(metering::decode_env_file(full.data(), 100).user_id_var,
            std::string(50, 'N'));

  // Missing file: not fatal, both names empty.
  names = {"A", "B"};
  EXPECT_NE(metering::read_env_file(dir.join("missing.env"), &names), 0);
  EXPECT_EQ(names.user_id_var, "");
  EXPECT_EQ(names.extra_info_var, "");
}

TEST(NamesTest, SplitFollowsTheDosRules) {
  struct Case {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
  } cases[] = {
      {"F:\\APPS\\WP.EXE", "F:", "\\APPS\\", "WP", ".EXE"},
      {"G:\\METER\\12.log", "G:", "\\METER\\", "12", ".log"},
      {"/srv/apps/wp", "", "/srv/apps/", "wp", ""},
      {"/srv/apps.v2/wp", "", "/srv/apps.v2/", "wp", ""},  // dot in a dir
      {"WP.EXE", "", "", "WP", ".EXE"},
      {"F:WP.EXE", "F:", "", "WP", ".EXE"},
      {"f:\\a/b\\c.d.e", "f:", "\\a/b\\", "c.d", ".e"},
      {"F:\\APPS\\", "F:", "\\APPS\\", "", ""},
      {"\\\\SERVER\\SHARE\\X.EXE", "", "\\\\SERVER\\SHARE\\", "X", ".EXE"},
      {"F:\\APPS\\.hidden", "F:", "\\APPS\\", "", ".hidden"},
      {"F:\\APPS\\WP.", "F:", "\\APPS\\", "WP", "."},
      {"1:\\X", "", "1:\\", "X", ""},  // not a drive letter
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    metering::DosPath p = metering::split_path(c.path);
    EXPECT_EQ(p.drive, c.drive);
    EXPECT_EQ(p.dir, c.dir);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.ext, c.ext);
    EXPECT_EQ(metering::join_path(p), c.path);
  }
}

TEST(NamesTest, JoinSuppliesColonSeparatorAndDot) {
  struct Case {
    const char *drive, *dir, *name, *ext, *expected;
  } cases[] = {
      {"F", "\\APPS", "WP", "EXE", "F:\\APPS\\WP.EXE"},
      {"F:", "\\APPS\\", "WP", ".EXE", "F:\\APPS\\WP.EXE"},
      {"", "/srv/apps", "wp", "~LK", "/srv/apps/wp.~LK"},
      {"", "/srv\\apps", "wp", "", "/srv\\apps\\wp"},
      {"", "", "QUORVA", "ENV", "QUORVA.ENV"},
      {"G:", "", "12", "LOG", "G:12.LOG"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(metering::join_path(c.drive, c.dir, c.name, c.ext), c.expected);
  }
}

TEST(NamesTest, StubFindsItsFilesFromItsOwnPathAndTheRecord) {
  EXPECT_EQ(metering::locator_path("F:\\APPS\\WP.EXE"), "F:\\APPS\\WP.~LK");
  EXPECT_EQ(metering::locator_path("/srv/apps/wp"), "/srv/apps/wp.~LK");
  EXPECT_EQ(metering::locator_path("C:\\BIN\\TOOL.V2.COM"),
            "C:\\BIN\\TOOL.V2.~LK");
  EXPECT_EQ(metering::real_program_path("F:\\APPS\\WP.EXE", "WP.@@@"),
            "F:\\APPS\\WP.@@@");
  EXPECT_EQ(metering::real_program_path("/srv/apps/wp", "WP.@@@"),
            "/srv/apps/WP.@@@");

  metering::LogNames n = metering::log_names("G:\\METER\\12.log");
  EXPECT_EQ(n.log_dir, "G:\\METER\\");
  EXPECT_EQ(n.program, "12");
  EXPECT_EQ(n.data_file, "G:\\METER\\12.@DT");
  EXPECT_EQ(n.slot_file, "G:\\METER\\12.@@1");
  EXPECT_EQ(n.statistics_file, "G:\\METER\\12.LOG");
  EXPECT_EQ(n.audit_log, "G:\\METER\\12.AUD");
  EXPECT_EQ(n.env_file, "G:\\METER\\QUORVA.ENV");

  metering::LogNames host = metering::log_names("/srv/meter/0.log");
  EXPECT_EQ(host.slot_file, "/srv/meter/0.@@1");
  EXPECT_EQ(host.env_file, "/srv/meter/QUORVA.ENV");
}

TEST(NamesTest, ConsoleNamesAgreeWithTheStubs) {
  struct Case {
    const char* log_dir;
    int number;
  } cases[] = {{"G:\\METER", 12}, {"G:\\METER", 0}, {"/srv/meter", 32767},
               {"G:\\METER", -3}, {"F:\\", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.log_dir) + " " + std::to_string(c.number));
    std::string n = std::to_string(c.number);
    std::string dir = c.log_dir;
    std::string base = (dir.back() == '\\' ? dir : dir + "\\") + n;
    EXPECT_EQ(metering::data_file_name(c.log_dir, c.number), base + ".@DT");
    EXPECT_EQ(metering::slot_file_name(c.log_dir, c.number), base + ".@@1");
    EXPECT_EQ(metering::statistics_file_name(c.log_dir, c.number),
              base + ".LOG");
    EXPECT_EQ(metering::audit_log_name(c.log_dir, c.number), base + ".AUD");
    std::string stats = metering::record_statistics_path(c.log_dir, c.number);
    EXPECT_EQ(stats, base + ".log");
    // What the console stores, the stub turns back into the same files.
    metering::LogNames s = metering::log_names(stats);
    EXPECT_EQ(s.program, n);
    EXPECT_EQ(s.slot_file, metering::slot_file_name(c.log_dir, c.number));
    EXPECT_EQ(s.data_file, metering::data_file_name(c.log_dir, c.number));
    EXPECT_EQ(s.audit_log, metering::audit_log_name(c.log_dir, c.number));
    EXPECT_EQ(s.env_file, metering::env_file_name(c.log_dir));
  }
}

TEST(NamesTest, BackslashNamesReachRealFiles) {
  // The console's backslash form must name the same file as the host's own
  // separator (the platform maps it on POSIX).
  testsupport::TempDir dir;
  testsupport::write_bytes(dir.join("5.@@1"), Bytes(16, 0));
  std::string name = metering::slot_file_name(dir.path(), 5);
  EXPECT_TRUE(plat::path_exists(name)) << name;
  EXPECT_EQ(mtest::length_of(name), 16);
}

}  // namespace
