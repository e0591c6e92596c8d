// suite_test.cc: suites on real files: a new suite's entry and files, the
// member table and its member list file, adding and removing members with
// their group file and group location files, and the suite's Limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "console/admin/clearing.h"
#include "console/admin/executables/checksum.h"
#include "console/admin/file_helpers.h"
#include "console/admin/remove.h"
#include "console/admin/suites.h"
#include "console/model/refresh.h"
#include "metering/names.h"
#include "metering/program_record.h"
#include "platform/fault.h"
#include "tests/console/console_share.h"

namespace {

using console::Outcome;
using console::ProgramEntry;
using ctest::Bytes;
using ctest::ConsoleShare;
using plat::fault::Call;

// A share whose table ends with an entry numbered 4, so that a new suite
// gets 5 (files 5.@DT, 5.@@1, 5.LOG, member list QUORVA.05, group 5.~05).
class SuiteShare : public ConsoleShare {
 public:
  // The entry goes straight into the table in memory, at index 0, so a suite created later sits at
  // index 1. EXPECT is used because a fatal ASSERT returns from its function, which a constructor
  // does not allow.
  SuiteShare() {
    ProgramEntry last = console::empty_entry();
    console::set_field(last.program_name, sizeof last.program_name, "OLD.EXE");
    last.program_number = 4;
    last.suite_number = -1;
    EXPECT_TRUE(console::append_entry(&state().programs, last));
  }
  // The values are picked to show what each file keeps. The description has 21 characters, more
  // than the 19 an entry holds and the 18 of a record's label, so both cuts are visible in the
  // tests.
  static console::ProgramForm suite_form(const std::string& limit = "5") {
    console::ProgramForm f;
    f.description = "Office Suite Programs";
    f.limit = limit;
    f.scan_time = "7";
    f.timeout = "";  // none
    f.reporting_log_on = false;
    f.virus_detection_on = true;  // never kept for a suite
    f.allow_violations_on = true;
    return f;
  }
  // Creates the suite and opens its console.
  void create_and_open(const std::string& limit = "5") {
    // A new suite is appended, so it is the entry at count - 1. A failed ASSERT here leaves only
    // this helper: the calling test runs on and may report further failures that follow from the
    // first.
    Outcome o = console::create_suite(state(), suite_form(limit));
    ASSERT_TRUE(o.ok) << o.text();
    ASSERT_TRUE(console::open_suite_console(state(), state().programs.count - 1).ok);
  }
  // Sets up the program, and the module if one is named, and fills in the form, but does not meter
  // anything. A test can therefore take a snapshot or arm a fault between this call and
  // add_member.
  console::ProgramForm member(const std::string& name, const std::string& module = "",
                              int type = console::kTypeWin) {
    add_program(name);
    if (!module.empty()) add_program(module);
    console::ProgramForm f = form(name);
    f.module_name = module;
    f.type = type;
    return f;
  }
  void add(const std::string& name, const std::string& module = "") {
    Outcome o = console::add_member(state(), member(name, module));
    ASSERT_TRUE(o.ok) << name << ": " << o.text();
  }
  // Reads a data file (.@DT) or a member's locator file (.~LK), which share one record format. A
  // wrong size is reported but does not stop the test, so the decoder is given the real size.
  metering::ProgramRecord record(const std::string& path) const {
    Bytes b = testsupport::read_bytes(path);
    EXPECT_EQ(b.size(), metering::kProgramRecordSize) << path;
    return metering::decode_program_record(b.data(), b.size());
  }
  // Refers to the last table entry, which is the suite only between create_suite and
  // remove_metering. Before the one and after the other, the last entry is OLD.EXE.
  ProgramEntry& suite() { return state().programs.entries[state().programs.count - 1]; }
};

// Builds the expected content of the group file: one slot of kGroupNameSize bytes for each name,
// padded with zeros and without separators. The copy checks no length, so a name must fit its
// slot. No names give an empty result.
Bytes group_names(std::initializer_list<const char*> names) {
  Bytes b;
  for (const char* n : names) {
    Bytes one(console::kGroupNameSize, 0);
    std::copy(n, n + std::strlen(n), one.begin());
    b.insert(b.end(), one.begin(), one.end());
  }
  return b;
}

// Steps through the member list one record at a time. The min keeps a short last record from being
// read past the end of the file, so it still yields a name.
std::vector<std::string> list_names(const Bytes& file) {
  std::vector<std::string> out;
  for (size_t at = 0; at < file.size(); at += console::kProgramEntrySize) {
    out.push_back(console::decode_entry(file.data() + at,
                                        std::min(file.size() - at, console::kProgramEntrySize))
                      .program_name);
  }
  return out;
}

std::string identification() { return console::kGroupIdentification; }

// ---------------------------------------------------------------------------
// Creating a suite

TEST(SuiteCreateTest, TheEntryAndTheFilesOfANewSuite) {
  SuiteShare s;
  ASSERT_TRUE(console::create_suite(s.state(), SuiteShare::suite_form()).ok);
  ASSERT_EQ(s.state().programs.count, 2);
  const ProgramEntry& e = s.suite();
  EXPECT_EQ(e.type, console::kTypeSuite);
  EXPECT_EQ(e.program_number, 5);
  EXPECT_EQ(e.suite_number, 5);
  EXPECT_STREQ(e.description, "Office Suite Progra") << "19 characters";
  EXPECT_STREQ(e.program_name, "");
  EXPECT_STREQ(e.program_path, "");
  EXPECT_EQ(e.limit, 5);
  EXPECT_EQ(e.scan_time, 7);
  EXPECT_EQ(e.timeout, -1) << "an empty Timeout is 0xFF";
  // The entry stores this setting the other way round from the form: reporting_log_on is false, so
  // log_off is 1.
  EXPECT_EQ(e.log_off, 1);
  EXPECT_EQ(e.allow_violations, 1);
  EXPECT_EQ(e.virus_detection, 0) << "Virus Detection On is not kept";
  EXPECT_EQ(e.label_from_description, 1);
  // The name column is 13 characters wide, so the description is cut to "Office Suite " and the
  // blank before the tab is its own 13th character, not padding.
  EXPECT_EQ(console::format_row(e), "Office Suite \tGRP\t5\t0\t0\t0\t0\t0\t0");

  metering::ProgramRecord r = s.record(s.log("5.@DT"));
  EXPECT_EQ(r.limit, 5);
  EXPECT_EQ(r.real_program_name, "");
  EXPECT_EQ(r.module_name, "");
  EXPECT_EQ(r.statistics_path, metering::record_statistics_path(s.log_dir(), 5));
  EXPECT_EQ(r.label, "Office Suite Progr") << "18 characters";
  EXPECT_EQ(r.scan_time, 7);
  // In spite of its name, this field is 1 for a suite whose reporting log is off, like log_off in
  // the entry.
  EXPECT_EQ(r.reporting_log, 1);
  // The suite's own data file has 0 here although its entry has 1. The entry's value shows up in
  // the members' locator files, as the test of two members checks; the same goes for the timeout,
  // 0 here and -1 there.
  EXPECT_EQ(r.allow_violations, 0);
  EXPECT_EQ(r.virus_detection, 0);
  EXPECT_EQ(r.suite_number, 5);
  EXPECT_EQ(r.timeout, 0);
  // The OR of the three words is zero only if each of them is zero: a suite has no stub copy of
  // its own to sum.
  EXPECT_EQ(r.checksum[0] | r.checksum[1] | r.checksum[2], 0);
  EXPECT_EQ(testsupport::read_bytes(s.log("5.LOG")), testsupport::read_bytes(s.con("QUORVA.LOG")));
  EXPECT_EQ(testsupport::read_bytes(s.log("5.@@1")), testsupport::read_bytes(s.con("QUORVA.MET")));
  // Nothing else: no member list, group file or audit log yet.
  for (const std::string& none : {s.con("QUORVA.05"), s.log("5.~05"), s.log("5.AUD")}) {
    EXPECT_FALSE(plat::path_exists(none)) << none;
  }
  Bytes lmt = testsupport::read_bytes(s.con("QUORVA.LMT"));
  ASSERT_EQ(lmt.size(), 2 * console::kProgramEntrySize) << "the table was saved";
  // 157 is the size of one entry, so this decodes the second record, the suite's, after that of
  // OLD.EXE.
  EXPECT_EQ(console::decode_entry(lmt.data() + 157, 157).type, console::kTypeSuite);
}

TEST(SuiteCreateTest, AFailedStepAddsNoEntryAndTheNextSaveGetsTheSameNumber) {
  // Each case stops create_suite one step later than the case before: opening the data file,
  // writing it, copying the log, copying the metering data. The two copies are told apart only by
  // their number, so swapping them in create_suite would swap the messages.
  struct Case {
    const char* text;
    Call call;
    int nth;
    int error;
  } cases[] = {
      {"ERROR-013 Creating QUORVA Lock Info", Call::kOpen, 1, plat::kErrAccessDenied},
      {"ERROR-014 Writing QUORVA Lock Info", Call::kWrite, 1, plat::fault::kShortWrite},
      {"ERROR-007 Copying QUORVA Log", Call::kCopy, 1, console::kCopyDiskFull},
      {"ERROR-010 Copying QUORVA Data", Call::kCopy, 2, console::kCopyDiskFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SuiteShare s;
    plat::fault::reset();
    // The fault is armed after the share has been set up and cleared before the checks, so only
    // create_suite runs under it.
    plat::fault::fail_nth(c.call, c.nth, c.error);
    Outcome o = console::create_suite(s.state(), SuiteShare::suite_form());
    plat::fault::reset();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.text(), c.text);
    EXPECT_EQ(s.state().programs.count, 1);
    // The retry uses Limit 2 instead of 5, so a data file left behind by the failed attempt could
    // not pass for the new one. As no entry was added, the highest number is still 4 and the suite
    // gets 5 again.
    ASSERT_TRUE(console::create_suite(s.state(), SuiteShare::suite_form("2")).ok);
    EXPECT_EQ(s.suite().program_number, 5);
    EXPECT_EQ(s.record(s.log("5.@DT")).limit, 2) << "the files were replaced";
  }
}

// ---------------------------------------------------------------------------
// Members

TEST(SuiteMemberTest, TwoMembersGetTheSuitesFilesAndTheirOwnNames) {
  SuiteShare s;
  s.create_and_open();
  s.add("WP.EXE");
  s.add("CALC.EXE", "CALCMOD.DLL");
  EXPECT_EQ(console::member_rows(s.state()),
            (std::vector<std::string>{"WP.EXE       \tWIN", "CALC.EXE     \tWIN"}));

  // WP.EXE has no module, so the group lists the name its real program was moved to; CALC.EXE is
  // listed by the module its form names.
  EXPECT_EQ(testsupport::read_bytes(s.log("5.~05")), group_names({"WP.@@@", "CALCMOD.DLL"}));
  for (const char* base : {"WP", "CALC"}) {
    SCOPED_TRACE(base);
    std::string name = std::string(base) + ".EXE";
    EXPECT_EQ(testsupport::read_text(s.app(std::string(base) + ".~05")), identification());
    // The stub now answers to the program's name, and the user's program lies beside it as .@@@,
    // byte for byte.
    EXPECT_EQ(testsupport::read_bytes(s.app(name)), s.win_stub());
    EXPECT_EQ(testsupport::read_bytes(s.app(std::string(base) + ".@@@")), s.program_bytes(name));
    metering::ProgramRecord r = s.record(s.app(std::string(base) + ".~LK"));
    EXPECT_EQ(r.real_program_name, std::string(base) + ".@@@");
    EXPECT_EQ(r.label, name);
    EXPECT_EQ(r.statistics_path, metering::record_statistics_path(s.log_dir(), 5));
    EXPECT_EQ(r.suite_number, 5);
    // The suite's settings as its entry holds them.
    EXPECT_EQ(r.limit, 5);
    EXPECT_EQ(r.scan_time, 7);
    EXPECT_EQ(r.reporting_log, 1);
    EXPECT_EQ(r.allow_violations, 1);
    EXPECT_EQ(r.virus_detection, 0);
    // The locator takes allow_violations and timeout from the suite's entry, 1 and -1, where 5.@DT
    // holds 0 for both.
    EXPECT_EQ(r.timeout, -1);
    console::StubChecksum sum = console::stub_checksum(s.app(name));
    // The stored word is compared as a signed 16-bit number, so a bit pattern of 0xFFFF counts as
    // -1.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<int16_t>(r.checksum[i]), sum.sum[i]);
  }
  EXPECT_EQ(s.record(s.app("CALC.~LK")).module_name, "CALCMOD.DLL");
  const ProgramEntry& m = s.state().members.entries[1];
  // A member carries its suite's number as its program number, while its suite_number stays -1; in
  // a suite's own entry both are 5.
  EXPECT_EQ(m.program_number, 5);
  EXPECT_EQ(m.suite_number, -1);
  EXPECT_STREQ(m.module_name, "CALCMOD.DLL");

  // Every change is on disk at once, and closing writes the same list.
  EXPECT_EQ(list_names(testsupport::read_bytes(s.con("QUORVA.05"))),
            (std::vector<std::string>{"WP.EXE", "CALC.EXE"}));
  ASSERT_TRUE(console::close_suite_console(s.state()).ok);
  Bytes list = testsupport::read_bytes(s.con("QUORVA.05"));
  ASSERT_EQ(list.size(), 2 * console::kProgramEntrySize);
  uint8_t encoded[console::kProgramEntrySize];
  // The reference m is read here after the console was closed, so the check relies on closing to
  // leave the member's entry in the table.
  console::encode_entry(m, encoded);
  EXPECT_EQ(Bytes(list.begin() + 157, list.end()), Bytes(encoded, encoded + 157));
  // Starting with all bits set makes the check below fail if the call were to leave the variable
  // unwritten.
  uint8_t attr = 0xFF;
  ASSERT_EQ(plat::get_attributes(s.con("QUORVA.05"), &attr), 0);
  EXPECT_EQ(attr & plat::kAttrReadOnly, 0);

  // Reopened, the console lists both again.
  ASSERT_TRUE(console::open_suite_console(s.state(), 1).ok);
  EXPECT_EQ(console::member_rows(s.state()),
            (std::vector<std::string>{"WP.EXE       \tWIN", "CALC.EXE     \tWIN"}));
}

TEST(SuiteMemberTest, ModuleNamesAndRows) {
  // A module of blanks alone counts as none, and a module name ends at its first blank. Without a
  // module the program's name is cut at its first dot and given .@@@, so A.B.C becomes A.@@@; a
  // name without a dot, like tool, is used as it is.
  struct Case {
    const char* program;
    const char* module;
    const char* group_name;
  } cases[] = {
      {"WP.EXE", "", "WP.@@@"},
      {"WP.EXE", "   ", "WP.@@@"},
      {"CALC.EXE", "CALCMOD.DLL", "CALCMOD.DLL"},
      {"CALC.EXE", "MOD.DLL X", "MOD.DLL"},
      {"tool", "", "tool"},
      {"A.B.C", "", "A.@@@"},
  };
  for (const Case& c : cases) {
    ProgramEntry e = console::empty_entry();
    console::set_field(e.program_name, sizeof e.program_name, c.program);
    console::set_field(e.module_name, sizeof e.module_name, c.module);
    EXPECT_EQ(console::group_module_name(e), c.group_name) << c.program << "/" << c.module;
  }
  ProgramEntry e = console::empty_entry();
  console::set_field(e.program_name, sizeof e.program_name, "LONGPROGNAME1");
  e.type = console::kTypeDos;
  // A name of 13 characters fills the column, so no blank comes before the tab.
  EXPECT_EQ(console::member_row(e), "LONGPROGNAME1\tDOS");
}

TEST(SuiteMemberTest, RefusalsChangeNothing) {
  SuiteShare s;
  s.create_and_open();
  s.add("WP.EXE");
  // Metered already (as a program or in a suite): its kept name exists.
  console::ProgramForm again = s.member("CALC.EXE");
  // The kept name alone is enough for the refusal; no stub, locator or list entry for CALC.EXE
  // exists. The snapshot comes after this write, so it includes the file.
  testsupport::write_text(s.app("CALC.@@@"), "kept");
  auto before = s.snapshot();
  Outcome o = console::add_member(s.state(), again);
  EXPECT_EQ(o.text(), "Metering is Already Installed");
  EXPECT_EQ(s.snapshot(), before);
  EXPECT_EQ(s.state().members.count, 1);

  // A full member table.
  plat::remove_file(s.app("CALC.@@@"));
  // The table is filled in memory with copies of the first member, as only the count matters.
  // CALC.@@@ had to go first, or the refusal would again be the one for a program already metered.
  while (s.state().members.count < console::kTableCapacity) {
    console::append_entry(&s.state().members, s.state().members.entries[0]);
  }
  before = s.snapshot();
  o = console::add_member(s.state(), again);
  EXPECT_EQ(o.text(), console::kSuiteFull);
  EXPECT_EQ(s.snapshot(), before);
}

TEST(SuiteMemberTest, AFailureAfterTheRenameRestoresTheProgram) {
  // Each case breaks one step of add_member, with an injected fault or with a directory standing
  // where the file has to be created. The program has been renamed by then, so the failure must
  // undo the rename and whatever was made since.
  struct Case {
    const char* what;
    void (*prepare)(SuiteShare&);
    std::vector<const char*> texts;
  } cases[] = {
      {"stub copy",
       [](SuiteShare&) { plat::fault::fail_nth(Call::kCopy, 1, console::kCopyDiskFull); },
       {"ERROR-004 Copying QUORVA Stub"}},
      {"locator file",
       [](SuiteShare& s) { ASSERT_EQ(plat::make_directory(s.app("CALC.~LK")), 0); },
       {"ERROR-011 Creating QUORVA Lock Location"}},
      {"group file",
       [](SuiteShare& s) {
         // Adding WP.EXE has already created the group file, so it must be deleted before a
         // directory can take its name. Its attributes are cleared first so that a read-only bit
         // cannot stop that.
         plat::set_attributes(s.log("5.~05"), plat::kAttrNormal);
         plat::remove_file(s.log("5.~05"));
         ASSERT_EQ(plat::make_directory(s.log("5.~05")), 0);
       },
       {"ERROR Creating QUORVA Group File"}},
      {"group location file (a directory in its place)",
       [](SuiteShare& s) { ASSERT_EQ(plat::make_directory(s.app("CALC.~05")), 0); },
       {"ACCESS ERROR Creating QUORVA Group File"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SuiteShare s;
    s.create_and_open();
    s.add("WP.EXE");
    console::ProgramForm calc = s.member("CALC.EXE");
    // Taken while WP.EXE is the only member: after a failure the group file must hold its name
    // alone again, without a slot for CALC.EXE.
    Bytes group = testsupport::read_bytes(s.log("5.~05"));
    plat::fault::reset();
    // Called only now, with WP.EXE already added, so that the first copy to fail is that of the
    // stub for CALC.EXE.
    c.prepare(s);
    Outcome o = console::add_member(s.state(), calc);
    plat::fault::reset();
    EXPECT_FALSE(o.ok);
    ASSERT_EQ(o.messages.size(), c.texts.size());
    for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(o.messages[i].text, c.texts[i]);
    EXPECT_EQ(s.state().members.count, 1);
    EXPECT_EQ(testsupport::read_bytes(s.app("CALC.EXE")), s.program_bytes("CALC.EXE"));
    uint8_t attr = 0xFF;
    ASSERT_EQ(plat::get_attributes(s.app("CALC.EXE"), &attr), 0);
    // Renaming the program back is not enough: it must not stay hidden either.
    EXPECT_EQ(attr & plat::kAttrHidden, 0);
    EXPECT_FALSE(plat::path_exists(s.app("CALC.@@@")));
    // In the group file case a directory has this name, so there are no bytes to compare.
    if (plat::path_exists(s.log("5.~05")) && std::string(c.what) != "group file") {
      EXPECT_EQ(testsupport::read_bytes(s.log("5.~05")), group) << "members only";
    }
    EXPECT_EQ(list_names(testsupport::read_bytes(s.con("QUORVA.05"))),
              std::vector<std::string>{"WP.EXE"});
  }
}

TEST(SuiteMemberTest, EachKindOfGroupLocationErrorHasItsMessage) {
  struct Case {
    int error;
    std::vector<console::Message> messages;
  };
  testsupport::TempDir dir;
  const std::string path = dir.join("WP.~05");
  // Both kinds of "not found" share a text and add a second message that shows the path. A sharing
  // violation has no message of its own: the outcome is a failure with an empty list, so a caller
  // cannot judge success by the messages.
  const Case cases[] = {
      {plat::kErrFileNotFound,
       {{"NOT FOUND ERROR Creating QUORVA Group File", "QUORVA", {}}, {path, "FILE", {}}}},
      {plat::kErrPathNotFound,
       {{"NOT FOUND ERROR Creating QUORVA Group File", "QUORVA", {}}, {path, "FILE", {}}}},
      {plat::kErrAccessDenied, {{"ACCESS ERROR Creating QUORVA Group File", "QUORVA", {}}}},
      {plat::kErrFileExists, {{"EXIST ERROR Creating QUORVA Group File", "QUORVA", {}}}},
      {plat::kErrInvalidAccess, {{"INVALID MODE ERROR Creating QUORVA Group File", "QUORVA", {}}}},
      {plat::kErrTooManyOpenFiles, {{"FILE HANDLE ERROR Creating QUORVA Group File", "QUORVA", {}}}},
      {plat::kErrSharingViolation, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    plat::fault::reset();
    plat::fault::fail_nth(Call::kOpen, 1, c.error);
    Outcome o = console::write_group_location(path);
    plat::fault::reset();
    EXPECT_FALSE(o.ok);
    // Fatal, because the loop below indexes both lists by the expected count.
    ASSERT_EQ(o.messages.size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
      EXPECT_EQ(o.messages[i].text, c.messages[i].text);
      EXPECT_EQ(o.messages[i].caption, c.messages[i].caption);
    }
  }
  plat::fault::fail_nth(Call::kWrite, 1, plat::fault::kShortWrite);
  EXPECT_EQ(console::write_group_location(path).text(),
            "ERROR-051 Writing QUORVA Group Location");
  plat::fault::reset();
  // A read-only leftover is replaced.
  testsupport::write_text(path, "an older, longer line");
  ASSERT_EQ(plat::set_attributes(path, plat::kAttrReadOnly), 0);
  ASSERT_TRUE(console::write_group_location(path).ok);
  EXPECT_EQ(testsupport::read_text(path), identification());
}

TEST(SuiteMemberTest, RemovingAMemberGivesItsProgramBack) {
  SuiteShare s;
  s.create_and_open();
  s.add("WP.EXE");
  s.add("CALC.EXE", "CALCMOD.DLL");

  // Any member in use at the last refresh stops every removal.
  s.suite().current_users = 1;
  // The in-use mark is set on the suite's entry in memory, not on a member, and it blocks the
  // removal of any member whichever one is running.
  auto before = s.snapshot();
  EXPECT_EQ(console::remove_member(s.state(), 0).text(),
            "Cannot remove metering while\nProgram is in use");
  EXPECT_EQ(s.snapshot(), before);
  s.suite().current_users = 0;

  // A stub copy deleted by hand.
  Bytes stub = testsupport::read_bytes(s.app("WP.EXE"));
  plat::remove_file(s.app("WP.EXE"));
  // With no file under the program's name the removal stops early, and both members stay listed.
  // The stub is then written back so that the next removal can succeed.
  EXPECT_EQ(console::remove_member(s.state(), 0).text(), "ERROR-014 Unable to find Program");
  EXPECT_EQ(s.state().members.count, 2);
  testsupport::write_bytes(s.app("WP.EXE"), stub);

  ASSERT_TRUE(console::remove_member(s.state(), 0).ok);
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.EXE")), s.program_bytes("WP.EXE"));
  for (const char* gone : {"WP.@@@", "WP.~LK", "WP.~05"}) {
    EXPECT_FALSE(plat::path_exists(s.app(gone))) << gone;
  }
  EXPECT_EQ(console::member_rows(s.state()), std::vector<std::string>{"CALC.EXE     \tWIN"});
  // The removed name leaves no gap: the slot of CALCMOD.DLL moves to the front of the file.
  EXPECT_EQ(testsupport::read_bytes(s.log("5.~05")), group_names({"CALCMOD.DLL"}));
  EXPECT_EQ(list_names(testsupport::read_bytes(s.con("QUORVA.05"))),
            std::vector<std::string>{"CALC.EXE"});
  for (const char* kept : {"5.@DT", "5.@@1", "5.LOG"}) {
    EXPECT_TRUE(plat::path_exists(s.log(kept))) << "the suite's files stay: " << kept;
  }

  // The suite cannot go while it has a member; emptied, it can.
  ASSERT_TRUE(console::close_suite_console(s.state()).ok);
  EXPECT_EQ(console::remove_metering(s.state(), 1).text(),
            "You must remove all programs from suite before it can be removed");
  ASSERT_TRUE(console::open_suite_console(s.state(), 1).ok);
  ASSERT_TRUE(console::remove_member(s.state(), 0).ok);
  // Removing the last member leaves the group file in place with no bytes, and closing does the
  // same with the member list. Both are deleted only when the suite itself is removed.
  EXPECT_EQ(testsupport::read_bytes(s.log("5.~05")), Bytes{});
  ASSERT_TRUE(console::close_suite_console(s.state()).ok);
  EXPECT_EQ(testsupport::read_bytes(s.con("QUORVA.05")), Bytes{});
  ASSERT_TRUE(console::remove_metering(s.state(), 1).ok);
  for (const std::string& gone :
       {s.log("5.@DT"), s.log("5.@@1"), s.log("5.LOG"), s.log("5.~05"), s.con("QUORVA.05")}) {
    EXPECT_FALSE(plat::path_exists(gone)) << gone;
  }
}

// ---------------------------------------------------------------------------
// The suite console

TEST(SuiteConsoleTest, ALimitChangeRewritesOnlyTheDataFilesLimit) {
  SuiteShare s;
  s.create_and_open("5");
  s.add("WP.EXE");
  Bytes data = testsupport::read_bytes(s.log("5.@DT"));
  Bytes locator = testsupport::read_bytes(s.app("WP.~LK"));

  ASSERT_TRUE(console::store_suite_limit(s.state(), "3").ok);
  Bytes changed = testsupport::read_bytes(s.log("5.@DT"));
  // The Limit is a 16-bit word at offset 5 of the data file. Putting back bytes 5 and 6 from the
  // old copy must then make the two files equal, which shows that no other byte changed.
  EXPECT_EQ(ctest::word_at(changed, 5), 3);
  changed[5] = data[5];
  changed[6] = data[6];
  EXPECT_EQ(changed, data) << "nothing but the Limit";
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.~LK")), locator) << "the member keeps 5";
  EXPECT_EQ(s.suite().limit, 3);
  Bytes lmt = testsupport::read_bytes(s.con("QUORVA.LMT"));
  EXPECT_EQ(console::decode_entry(lmt.data() + 157, 157).limit, 3);

  // An unchanged Limit does not touch the data file.
  plat::remove_file(s.log("5.@DT"));
  // With the data file gone, storing the same Limit can succeed only if the file is never opened.
  // A new value does need it, and fails on the next try.
  EXPECT_TRUE(console::store_suite_limit(s.state(), "3").ok);
  EXPECT_FALSE(plat::path_exists(s.log("5.@DT")));
  EXPECT_EQ(console::store_suite_limit(s.state(), "4").text(),
            "ERROR-021 Opening QUORVA Lock Info");
  EXPECT_EQ(s.suite().limit, 3);

  // The file put back still has Limit 5, while the entry has 3 and the store below asks for 4.
  // Finding 3 in the file afterwards therefore proves that the failed store wrote the entry's
  // Limit back, not that it left the file alone.
  testsupport::write_bytes(s.log("5.@DT"), data);
  plat::fault::reset();
  plat::fault::fail_nth(Call::kWrite, 1, plat::fault::kShortWrite);
  EXPECT_EQ(console::store_suite_limit(s.state(), "4").text(),
            "ERROR-024 Writing QUORVA Lock Info");
  plat::fault::reset();
  // The entry keeps its Limit, and the data file is given it back.
  EXPECT_EQ(s.suite().limit, 3);
  EXPECT_EQ(ctest::word_at(testsupport::read_bytes(s.log("5.@DT")), 5), 3);

  // A directory under the name of the replacement file makes saving the table fail, so the entry,
  // the data file and the table on disk must all still say 3.
  ASSERT_EQ(plat::make_directory(console::replacement_name(s.con("QUORVA.LMT"))), 0);
  EXPECT_EQ(console::store_suite_limit(s.state(), "4").text(), console::kTableSaveError);
  EXPECT_EQ(s.suite().limit, 3);
  EXPECT_EQ(ctest::word_at(testsupport::read_bytes(s.log("5.@DT")), 5), 3);
  lmt = testsupport::read_bytes(s.con("QUORVA.LMT"));
  EXPECT_EQ(console::decode_entry(lmt.data() + 157, 157).limit, 3);
}

TEST(SuiteConsoleTest, AMemberListFileOfMoreThan100EntriesFillsTheTable) {
  SuiteShare s;
  ASSERT_TRUE(console::create_suite(s.state(), SuiteShare::suite_form()).ok);
  Bytes file;
  // Makes P0.EXE to P100.EXE, one entry more than the table holds.
  for (int i = 0; i < 101; ++i) {
    ProgramEntry e = console::empty_entry();
    console::set_field(e.program_name, sizeof e.program_name,
                       ("P" + std::to_string(i) + ".EXE").c_str());
    e.program_number = 5;
    e.suite_number = -1;
    uint8_t b[console::kProgramEntrySize];
    console::encode_entry(e, b);
    file.insert(file.end(), b, b + sizeof b);
  }
  testsupport::write_bytes(s.con("QUORVA.05"), file);
  Outcome o = console::open_suite_console(s.state(), 1);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.text(),
            "QUORVA.05 holds more than 100 members: only the first 100 are listed, "
            "and the file is kept as it is unless you change the members");
  EXPECT_EQ(s.state().members.count, 100);
  EXPECT_STREQ(s.state().members.entries[99].program_name, "P99.EXE");
  ASSERT_TRUE(console::close_suite_console(s.state()).ok);
  EXPECT_EQ(testsupport::read_bytes(s.con("QUORVA.05")), file) << "unchanged, kept whole";

  // F12 on a member: the file holds the table from then on.
  ASSERT_TRUE(console::open_suite_console(s.state(), 1).ok);
  auto before = s.snapshot();
  o = console::drop_suite_member(s.state(), 0);
  EXPECT_TRUE(o.ok && o.messages.empty()) << o.text();
  Bytes now = testsupport::read_bytes(s.con("QUORVA.05"));
  // The table held P0 to P99, so dropping P0 leaves 99 records, P1 to P99. P100 was never loaded
  // and is lost from the file at this point, which is what the message at opening warns of.
  EXPECT_EQ(now, Bytes(file.begin() + 157, file.begin() + 100 * 157));
  // The list file is the one file meant to change, so it is taken out of both snapshots before
  // they are compared.
  before.erase(s.con("QUORVA.05"));
  auto after = s.snapshot();
  after.erase(s.con("QUORVA.05"));
  EXPECT_EQ(after, before) << "no other file changes";
  ASSERT_TRUE(console::close_suite_console(s.state()).ok);
  EXPECT_EQ(testsupport::read_bytes(s.con("QUORVA.05")), now);

  // A short last record counts, its missing bytes zero.
  testsupport::write_bytes(s.con("QUORVA.05"), Bytes(file.begin(), file.begin() + 157 + 20));
  ASSERT_TRUE(console::open_suite_console(s.state(), 1).ok);
  EXPECT_EQ(console::member_rows(s.state()),
            (std::vector<std::string>{"P0.EXE       \tDOS", "P1.EXE       \tDOS"}));
}

TEST(SuiteConsoleTest, OpeningAndClosingTheMemberListFile) {
  SuiteShare s;
  ASSERT_TRUE(console::create_suite(s.state(), SuiteShare::suite_form()).ok);
  // Never opened: no file, an empty suite; closing writes an empty list.
  ASSERT_TRUE(console::open_suite_console(s.state(), 1).ok);
  EXPECT_EQ(s.state().members.count, 0);
  ASSERT_TRUE(console::close_suite_console(s.state()).ok);
  EXPECT_EQ(testsupport::read_bytes(s.con("QUORVA.05")), Bytes{});
  // Index 0 is OLD.EXE, an ordinary program's entry.
  EXPECT_EQ(console::open_suite_console(s.state(), 0).ok, false) << "not a suite";

  // A list that exists but cannot be read keeps the console shut, and so is
  // never overwritten with nothing.
  Bytes one(console::kProgramEntrySize, 0);
  // One non-zero byte makes the record differ from an empty one, so the later checks can tell
  // whether the file was overwritten.
  one[0] = 'W';
  testsupport::write_bytes(s.con("QUORVA.05"), one);
  plat::fault::reset();
  plat::fault::fail_nth(Call::kOpen, 1, plat::kErrAccessDenied);
  Outcome o = console::open_suite_console(s.state(), 1);
  plat::fault::reset();
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.text(), "ERROR Unable to read QUORVA.05");
  EXPECT_EQ(console::open_suite_entry(s.state()), nullptr);
  // With no suite console open, closing fails and writes nothing. Otherwise it would save the
  // empty table over a list that merely could not be read.
  EXPECT_FALSE(console::close_suite_console(s.state()).ok);
  EXPECT_EQ(testsupport::read_bytes(s.con("QUORVA.05")), one);

  // A list that cannot be written is reported at closing.
  ASSERT_TRUE(console::open_suite_console(s.state(), 1).ok);
  // The list is saved through a replacement file, and a directory under that name makes the save
  // fail before the old list is touched.
  ASSERT_EQ(plat::make_directory(console::replacement_name(s.con("QUORVA.05"))), 0);
  o = console::close_suite_console(s.state());
  EXPECT_EQ(o.text(), "ERROR Unable to save QUORVA.05");
  EXPECT_EQ(console::open_suite_entry(s.state()), nullptr) << "closed all the same";
  EXPECT_EQ(testsupport::read_bytes(s.con("QUORVA.05")), one);
}

}  // namespace
