// doctor_cli_test.cc: `quorva-admin doctor` (QUORVA-ADMIN.EXE under Wine)
// as a real process on prepared shares: a healthy share passes and is left
// exactly as it was; each planted fault is reported by its check, with its
// file, and fails the run or only warns; the JSON is read by Python and
// the plain output says the same.
#include <gtest/gtest.h>

#include <functional>

#include "console/admin/executables/checksum.h"
#include "console/admin/executables/pe.h"
#include "console/model/program_table.h"
#include "metering/names.h"
#include "metering/program_record.h"
#include "platform/platform.h"
#include "tests/console/cli/doctor_share.h"
#include "tests/console/exe_fixtures.h"

namespace {

using ctest::Bytes;
using doctortest::DoctorShare;
using doctortest::Line;
using doctortest::DoctorRun;

// Every check a share with programs gets (the mount's only where the
// system has a mount table).
const char* const kChecks[] = {"config", "templates", "console-dir", "table",
                               "numbers", "programs", "log-files", "slots",
                               "permissions", "links", "env", "locks", "clock"};

// Works in three layers: the status of each line, the exit code, then a count for each name in
// kChecks. The snapshot taken before the run is compared at the end, so nothing in between may
// write to the share.
TEST(Doctor, AHealthySharePassesAndIsLeftAsItWas) {
  DoctorShare s;
  auto before = s.snapshot();
  DoctorRun run = s.doctor();
  // The mount is the test machine's own: one whose temporary directory is
  // in memory (tmpfs) fails it, as it should.
  bool mount_failed = false;
  // The mount line is set aside whatever its status. Only "fail" changes the exit code expected
  // below, so a mount warning still requires exit 0.
  for (const Line& l : run.lines) {
    if (l.name == "mount") {
      mount_failed = l.status == "fail";
      continue;
    }
    EXPECT_EQ(l.status, "ok") << l.name << ": " << l.finding << " => " << l.hint;
  }
  ASSERT_EQ(run.tool.rc, mount_failed ? 1 : 0) << run.text();
  EXPECT_EQ(run.tool.err, "");
  // A name with no line would be a check that silently did not run, which the status loop above
  // cannot notice. More than one line is also wrong on a healthy share.
  for (const char* check : kChecks) {
    EXPECT_EQ(run.of(check).size(), 1u) << check << "\n" << run.text();
  }
  // The loop above uses EXPECT and goes on after a failure, so the size is asserted again before
  // [0] is read. In the next check, rfind with position 0 can match only at the start of the
  // string, which makes it a prefix test.
  ASSERT_EQ(run.of("programs").size(), 1u);
  // The two programs and the suite's member.
  EXPECT_EQ(run.of("programs")[0].finding.rfind("3 programs:", 0), 0u)
      << run.of("programs")[0].finding;
  // Not a byte changed, and no scratch file left.
  EXPECT_EQ(s.snapshot(), before);
}

// The JSON and the plain output come from two separate runs on the same share and are compared by
// index. Both runs must therefore give the same findings in the same order.
TEST(Doctor, PlainLinesSayWhatTheJsonSays) {
  DoctorShare s;
  plat::remove_file(s.log("1.@@1"));  // one failure among the findings
  DoctorRun run = s.doctor();
  admintest::Result plain = s.doctor_plain();
  EXPECT_EQ(run.tool.rc, 1);
  EXPECT_EQ(plain.rc, 1);
  std::vector<std::string> lines = admintest::lines_of(plain.out);
  // Fatal on purpose: the loop indexes run.lines with positions taken from lines, and a shorter
  // list would be read past its end.
  ASSERT_EQ(lines.size(), run.lines.size()) << plain.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = run.lines[i];
    // The status must open the line. The check's name needs a space on both sides, so a longer
    // word that merely contains it does not count.
    EXPECT_EQ(lines[i].rfind(l.status + " ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(" " + l.name + " "), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(l.finding), std::string::npos) << lines[i];
    if (!l.hint.empty()) {
      EXPECT_NE(lines[i].find(" => " + l.hint), std::string::npos) << lines[i];
    }
  }
}

// One row of the table below: plant breaks a healthy share, and the doctor must then give a line
// of that check, with that status, whose finding contains file as plain text.
struct Planted {
  const char* fault;
  std::function<void(DoctorShare&)> plant;
  const char* check;   // the check that reports it
  const char* status;  // "fail" or "warn"
  const char* file;    // the file the finding names
};

// The attributes are reset first because Windows refuses to delete a read-only file. A failed
// ASSERT returns from this helper only, so the caller has to look at HasFatalFailure to stop.
void clear_and_remove(const std::string& path) {
  plat::set_attributes(path, plat::kAttrNormal);
  ASSERT_EQ(plat::remove_file(path), 0) << path;
}

// Each row gets a share of its own, so rows do not depend on their order. A "warn" row must plant
// nothing that any check reports as a failure, because the exit code is tested too.
const Planted kPlanted[] = {
    {"a changed stub copy",
     [](DoctorShare& s) {
       plat::set_attributes(s.app("WP.EXE"), plat::kAttrNormal);
       // The MZ signature is kept, so a look at the first two bytes alone would still take this
       // for an executable.
       testsupport::write_bytes(s.app("WP.EXE"), Bytes{'M', 'Z', 'e', 'v', 'i', 'l'});
     },
     "stub-copy", "fail", "WP.EXE"},
    {"a missing real program",
     [](DoctorShare& s) { clear_and_remove(s.app("CALC.@@@")); },
     "real-program", "fail", "CALC.@@@"},
    {"a missing locator",
     [](DoctorShare& s) { clear_and_remove(s.app("WP.~LK")); },
     "records", "fail", "WP.~LK"},
    {"a data file that disagrees with its locator",
     [](DoctorShare& s) {
       // The whole record is read back and only the limit changed, so the limit is the one field
       // in which it can newly differ from the locator WP.~LK.
       metering::ProgramRecord rec;
       ASSERT_EQ(metering::read_program_record(s.log("0.@DT"), &rec,
                                               metering::kProgramRecordSize), 0);
       rec.limit = 9;
       ASSERT_EQ(metering::write_program_record(s.log("0.@DT"), rec), 0);
     },
     "records", "fail", "0.@DT"},
    {"a suite member whose locator names another program's files",
     [](DoctorShare& s) {
       metering::ProgramRecord rec;
       ASSERT_EQ(metering::read_program_record(s.app("EDIT.~LK"), &rec,
                                               metering::kProgramRecordSize), 0);
       // EDIT.EXE belongs to suite number 2, but its locator now points at the statistics of
       // number 0. The record stays well formed; only its target is wrong.
       rec.statistics_path = metering::record_statistics_path(s.log_dir(), 0);
       plat::set_attributes(s.app("EDIT.~LK"), plat::kAttrNormal);
       ASSERT_EQ(metering::write_program_record(s.app("EDIT.~LK"), rec), 0);
     },
     "records", "fail", "EDIT.~LK"},
    {"a missing slot file",
     [](DoctorShare& s) { clear_and_remove(s.log("1.@@1")); },
     "log-files", "fail", "1.@@1"},
    {"two entries with one number",
     [](DoctorShare& s) {
       console::ProgramTable t = s.state().programs;
       // Entries 0 and 1 now both claim number 0, and with it the same files in the log directory.
       // The "0.*" expected below is searched for literally, not as a pattern.
       t.entries[1].program_number = 0;
       ASSERT_EQ(console::save_table(s.con("QUORVA.LMT"), t), 0);
     },
     "numbers", "fail", "0.*"},
    {"a torn stub template",
     [](DoctorShare& s) {
       Bytes b = testsupport::read_bytes(s.con("QUORVA.WIN"));
       b.resize(b.size() / 2);
       testsupport::write_bytes(s.con("QUORVA.WIN"), b);
     },
     "templates", "fail", "QUORVA.WIN"},
    {"a torn stub in the other system's kit",
     [](DoctorShare& s) {
       // The template in the console directory itself stays whole; only the copy under WINDOWS is
       // cut. The row therefore expects the directory's name, since QUORVA.WIN alone would not
       // tell the two apart.
       Bytes b = testsupport::read_bytes(s.con("QUORVA.WIN"));
       b.resize(b.size() / 2);
       ASSERT_EQ(plat::make_directory(s.con("WINDOWS")), 0);
       // The substr picks the one character that follows the console directory in con("x"), which
       // is the path separator, so the path is built with the separator the share itself uses.
       testsupport::write_bytes(s.con("WINDOWS") + s.con("x").substr(s.console_dir().size(), 1) +
                                    "QUORVA.WIN",
                                b);
     },
     "templates", "fail", "WINDOWS"},
    {"a stub copy of an older template",
     [](DoctorShare& s) {
       // The kit was renewed since: same size, another byte in its code.
       Bytes b = testsupport::read_bytes(s.con("QUORVA.WIN"));
       // XOR with a nonzero value changes the byte whatever it was. The template is what changes
       // here, yet the finding must name WP.EXE, the copy that no longer matches it.
       b.back() ^= 0x5A;
       testsupport::write_bytes(s.con("QUORVA.WIN"), b);
     },
     "stub-copy", "fail", "WP.EXE"},
    {"a stub copy padded so that its checksum stays",
     [](DoctorShare& s) {
       // Zero bytes add nothing to the record's sums.
       Bytes b = testsupport::read_bytes(s.app("WP.EXE"));
       b.resize(b.size() + 4096, 0);
       plat::set_attributes(s.app("WP.EXE"), plat::kAttrNormal);
       testsupport::write_bytes(s.app("WP.EXE"), b);
     },
     "stub-copy", "fail", "WP.EXE"},
    {"a stub copy changed by bytes that cancel out in its checksum",
     [](DoctorShare& s) {
       // +1 and -1 three bytes apart: the same sum of every third byte.
       Bytes b = testsupport::read_bytes(s.app("CALC.EXE"));
       ASSERT_GT(b.size(), 80u);
       // 64 and 67 both leave remainder 1 when divided by 3, so both bytes count in the same one
       // of the three sums. The file's length stays the same too.
       b[64] = static_cast<uint8_t>(b[64] + 1);
       b[67] = static_cast<uint8_t>(b[67] - 1);
       plat::set_attributes(s.app("CALC.EXE"), plat::kAttrNormal);
       testsupport::write_bytes(s.app("CALC.EXE"), b);
     },
     "stub-copy", "fail", "CALC.EXE"},
    {"a directory in place of a slot file",
     [](DoctorShare& s) {
       // The file has to go first, since a directory cannot be made under a name in use. The name
       // still exists afterwards, so a test for mere existence would pass; the same holds for the
       // two rows that follow.
       clear_and_remove(s.log("0.@@1"));
       ASSERT_EQ(plat::make_directory(s.log("0.@@1")), 0);
     },
     "log-files", "fail", "0.@@1"},
    {"a directory in place of the counters",
     [](DoctorShare& s) {
       clear_and_remove(s.log("1.LOG"));
       ASSERT_EQ(plat::make_directory(s.log("1.LOG")), 0);
     },
     "log-files", "fail", "1.LOG"},
    {"a directory in place of the wait queue",
     [](DoctorShare& s) {
       clear_and_remove(s.log("0.@QU"));
       ASSERT_EQ(plat::make_directory(s.log("0.@QU")), 0);
     },
     "log-files", "fail", "0.@QU"},
    {"no audit log, as a share from before",
     [](DoctorShare& s) { clear_and_remove(s.log("1.AUD")); },
     "log-files", "warn", "1.AUD"},
    {"an empty slot template",
     [](DoctorShare& s) { testsupport::write_bytes(s.con("QUORVA.MET"), {}); },
     "templates", "warn", "QUORVA.MET"},
    {"a QUORVA.ENV naming a variable that is unset",
     [](DoctorShare& s) {
       ASSERT_EQ(metering::write_env_file(s.log("QUORVA.ENV"), {"QDOCTOR_UNSET", ""}), 0);
       // The file is new, so its permissions are laid out again here. Otherwise users might be
       // unable to read it, and a permission failure would spoil a row that may only warn.
       doctortest::open_to_users(s);
     },
     "env", "warn", "QUORVA.ENV"},
    {"a QUORVA.ENV naming a variable whose value is a path",
     [](DoctorShare& s) {
       ASSERT_EQ(metering::write_env_file(s.log("QUORVA.ENV"), {"PATH", ""}), 0);
       doctortest::open_to_users(s);
     },
     "env", "warn", "QUORVA.ENV"},
    {"a stale slot",
     [](DoctorShare& s) {
       Bytes b = testsupport::read_bytes(s.log("0.@@1"));
       b[1024 + 1] = 1;  // in use, and nobody holds its lock
       testsupport::write_bytes(s.log("0.@@1"), b);
     },
     "slots", "warn", "0.@@1"},
    {"files of a number that no entry has",
     [](DoctorShare& s) {
       // The share's numbers are 0, 1 and 2, so 7 has no entry.
       testsupport::write_bytes(s.log("7.LOG"), Bytes(12, 0));
       doctortest::open_to_users(s);
     },
     "log-files", "warn", "7.LOG"},
};

TEST(Doctor, ReportsEachPlantedFaultWithItsFile) {
  for (const Planted& p : kPlanted) {
    SCOPED_TRACE(p.fault);
    DoctorShare s;
    p.plant(s);
    // An ASSERT inside plant leaves only the lambda. Without this test the doctor would run on a
    // share whose fault was not fully planted; returning also skips the remaining rows.
    if (::testing::Test::HasFatalFailure()) return;
    auto before = s.snapshot();
    DoctorRun run = s.doctor();
    bool found = false;
    for (const Line& l : run.of(p.check)) {
      if (l.status == p.status && l.finding.find(p.file) != std::string::npos) {
        found = true;
        EXPECT_FALSE(l.hint.empty()) << l.finding;
      }
    }
    EXPECT_TRUE(found) << run.text();
    // A failure fails the run; warnings alone do not.
    bool failed = !run.with_status("fail").empty();
    // This looks at the failures of every check, not only p.check, so a "warn" row also proves
    // that its fault makes nothing else fail.
    EXPECT_EQ(failed, std::string(p.status) == "fail") << run.text();
    EXPECT_EQ(run.tool.rc, failed ? 1 : 0) << run.text();
    // Reported, and left alone (the stale slot's byte included).
    EXPECT_EQ(s.snapshot(), before);
  }
}

// A stub copy that got its Windows program's icon group (as the Windows
// console gives it) is the kit's stub outside that icon, and passes; the
// same copy padded with zero bytes keeps its checksum, and fails.
TEST(Doctor, AStubCopyWithItsProgramsIconPassesAndPaddingItFails) {
  DoctorShare s;
  Bytes image(744, 0x5C);
  // In Windows resources type 3 is an icon image and type 14 the icon group that refers to it; the
  // real program needs both to have an icon to give.
  testsupport::write_bytes(
      s.app("WP.@@@"),
      ctest::make_pe({{3, 1, image}, {14, 1, ctest::group_directory({{32, 32, 16, 1}})}}));
  plat::set_attributes(s.app("WP.EXE"), plat::kAttrNormal);
  ASSERT_TRUE(console::give_program_icon(s.app("WP.@@@"), s.app("WP.EXE")));
  // Adding the icon changes the stub copy, so its new sums go into both the locator and the data
  // file, which must agree. A negative sum keeps its 16 bits: -1 is stored as 65535, and the
  // comparison further down casts it back.
  auto take_checksum = [&] {
    console::StubChecksum sum = console::stub_checksum(s.app("WP.EXE"));
    for (const std::string& record : {s.app("WP.~LK"), s.log("0.@DT")}) {
      metering::ProgramRecord rec;
      ASSERT_EQ(metering::read_program_record(record, &rec, metering::kProgramRecordSize), 0);
      for (int k = 0; k < 3; ++k) rec.checksum[k] = static_cast<uint16_t>(sum.sum[k]);
      plat::set_attributes(record, plat::kAttrNormal);
      ASSERT_EQ(metering::write_program_record(record, rec), 0);
    }
  };
  take_checksum();
  doctortest::open_to_users(s);
  // Different sizes prove that the icon really went in; otherwise the pass below could come from a
  // copy still identical to the template.
  ASSERT_NE(testsupport::read_bytes(s.app("WP.EXE")).size(),
            testsupport::read_bytes(s.con("QUORVA.WIN")).size());
  DoctorRun run = s.doctor();
  // A sound copy gets no stub-copy line of its own; it shows only in the single programs line.
  EXPECT_TRUE(run.of("stub-copy").empty()) << run.text();
  EXPECT_EQ(run.of("programs").size(), 1u) << run.text();

  Bytes padded = testsupport::read_bytes(s.app("WP.EXE"));
  padded.resize(padded.size() + 512, 0);
  testsupport::write_bytes(s.app("WP.EXE"), padded);
  // The records are deliberately not renewed after the padding. If the stored sum still matches,
  // the failure expected next cannot come from the checksum, and its finding must speak of the
  // byte comparison.
  ASSERT_EQ(console::stub_checksum(s.app("WP.EXE")).sum[0],
            [&] {
              metering::ProgramRecord rec;
              metering::read_program_record(s.app("WP.~LK"), &rec,
                                            metering::kProgramRecordSize);
              return static_cast<int16_t>(rec.checksum[0]);
            }())
      << "the padding keeps the checksum";
  run = s.doctor();
  ASSERT_EQ(run.of("stub-copy").size(), 1u) << run.text();
  EXPECT_EQ(run.of("stub-copy")[0].status, "fail");
  EXPECT_NE(run.of("stub-copy")[0].finding.find("byte for byte"), std::string::npos);
}

TEST(Doctor, WithoutAConfigurationItSaysSetupComesFirst) {
  DoctorShare s;
  clear_and_remove(s.con("QUORVA.CFG"));
  DoctorRun run = s.doctor();
  EXPECT_EQ(run.tool.rc, 1);
  ASSERT_EQ(run.of("config").size(), 1u) << run.text();
  EXPECT_EQ(run.of("config")[0].status, "fail");
  EXPECT_NE(run.of("config")[0].hint.find("setup"), std::string::npos);
}

TEST(Doctor, UsageErrorsExitTwo) {
  DoctorShare s;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"doctor", "extra"},
        std::vector<std::string>{"doctor", "--csv"}}) {
    // The share is healthy, so exit 2 can come only from the arguments, and it stays distinct from
    // the 1 of a failed check. Nothing may reach standard output, where a reader of the JSON would
    // take it for findings.
    admintest::Result r = admintest::run_tool(s.console_dir(), args);
    EXPECT_EQ(r.rc, 2) << args[1];
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
