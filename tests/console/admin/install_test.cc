// install_test.cc: Install Metering on real files: the records and files it
// writes byte for byte, each message with what the disk holds afterwards,
// and a failure at every file call after the rename restoring the program.
#include <gtest/gtest.h>

#include <cstring>

#include "console/admin/edit.h"
#include "console/admin/executables/checksum.h"
#include "console/admin/file_helpers.h"
#include "console/admin/install.h"
#include "console/model/refresh.h"
#include "metering/names.h"
#include "platform/fault.h"
#include "tests/console/console_share.h"

namespace {

using console::Outcome;
using ctest::Bytes;
using ctest::ConsoleShare;
using plat::fault::Call;

void put(Bytes& b, size_t at, const std::string& text) {
  std::memcpy(b.data() + at, text.data(), text.size());
}
void put16(Bytes& b, size_t at, int v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// The record an install writes, laid out by hand from the table of offsets.
struct Expect {
  int limit = 1;
  std::string real = "WP.@@@", module, stats, label = "WP.EXE";
  int scan = 15, log_off = 0, av = 0, virus = 0, suite = -1, timeout = -1;
  console::StubChecksum sum;
};
Bytes record_bytes(const Expect& x) {
  Bytes b(379, 0);
  b[0] = 0x20, b[1] = 0x32, b[2] = 0x30;
  put16(b, 5, x.limit);
  put(b, 27, x.real);
  put(b, 41, x.module);
  put(b, 64, x.stats);
  put(b, 214, x.label);
  put16(b, 234, x.scan);
  b[236] = static_cast<uint8_t>(x.log_off);
  b[237] = static_cast<uint8_t>(x.av);
  put16(b, 238, x.virus);
  put16(b, 240, x.suite);
  put16(b, 242, x.timeout);
  for (int i = 0; i < 3; ++i) put16(b, 244 + 2 * i, x.sum.sum[i]);
  return b;
}

uint8_t attributes(const std::string& path) {
  uint8_t a = 0xFF;
  EXPECT_EQ(plat::get_attributes(path, &a), 0) << path;
  return a;
}

// The program is where it was, as it was, and nothing says it is metered.
// The names in the log directory.
std::vector<std::string> log_files(ConsoleShare& s) {
  std::vector<plat::DirEntry> found;
  plat::find_files(s.log("*.*"), plat::kAttrHidden | plat::kAttrSystem, &found);
  std::vector<std::string> names;
  for (const plat::DirEntry& e : found) names.push_back(e.name);
  return names;
}

void expect_unmetered(ConsoleShare& s, const std::string& name) {
  EXPECT_EQ(testsupport::read_bytes(s.app(name)), s.program_bytes(name));
  EXPECT_EQ(attributes(s.app(name)) & (plat::kAttrHidden | plat::kAttrReadOnly), 0);
  EXPECT_FALSE(plat::path_exists(s.app(console::kept_name(name))));
}

TEST(InstallTest, FirstProgramWritesEveryFileByteForByte) {
  ConsoleShare s;
  s.add_program("WP.EXE");
  console::ProgramForm f = s.form("WP.EXE");
  f.description = "Word Processor";
  f.type = console::kTypeDos;
  f.limit = "3";
  f.reporting_log_on = false;
  f.allow_violations_on = true;
  Outcome o = console::install_program(s.state(), f);
  ASSERT_TRUE(o.ok) << o.text();
  EXPECT_TRUE(o.messages.empty());

  // The stub copy is the DOS template with its date and time.
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.EXE")), s.dos_stub());
  uint16_t date = 0, time = 0;
  ASSERT_EQ(plat::get_file_time(s.app("WP.EXE"), &date, &time), 0);
  EXPECT_EQ(date, ctest::kKitDate);
  EXPECT_EQ(time, ctest::kKitTime);
  // The real program is kept, hidden; no audit log until a user starts.
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.@@@")), s.program_bytes("WP.EXE"));
  // (Wine reports the archive bit on every file.)
  EXPECT_EQ(attributes(s.app("WP.@@@")) & ~plat::kAttrArchive, plat::kAttrHidden);
  EXPECT_FALSE(plat::path_exists(s.log("0.AUD")));

  Expect x;
  x.limit = 3;
  x.stats = metering::record_statistics_path(s.log_dir(), 0);
  x.label = "Word Processor";
  x.log_off = 1;
  x.av = 1;
  x.sum = console::stub_checksum(s.app("WP.EXE"));
  EXPECT_EQ(x.stats.substr(x.stats.size() - 6), "\\0.log");
  Bytes rec = record_bytes(x);
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.~LK")), rec);
  EXPECT_EQ(testsupport::read_bytes(s.log("0.@DT")), rec);
  EXPECT_EQ(testsupport::read_bytes(s.log("0.LOG")), Bytes(12, 0));
  EXPECT_EQ(testsupport::read_bytes(s.log("0.@@1")), Bytes(10240, 0));

  const console::ProgramTable& t = s.state().programs;
  ASSERT_EQ(t.count, 1);
  const console::ProgramEntry& e = t.entries[0];
  EXPECT_STREQ(e.program_name, "WP.EXE");
  EXPECT_EQ(e.program_number, 0);
  EXPECT_EQ(e.suite_number, -1);
  EXPECT_EQ(e.type, console::kTypeDos);
  EXPECT_EQ(e.log_off, 1);
  EXPECT_EQ(e.label_from_description, 1);
  EXPECT_EQ(console::format_row(e), "Word Processo\tDOS\t3\t0\t0\t0\t0\t0\t0");
  // The table reached the disk at once, read-only, nothing left beside it.
  Bytes lmt = testsupport::read_bytes(s.con("QUORVA.LMT"));
  ASSERT_EQ(lmt.size(), 157u);
  EXPECT_STREQ(console::decode_entry(lmt.data(), lmt.size()).program_name, "WP.EXE");
  EXPECT_TRUE(attributes(s.con("QUORVA.LMT")) & plat::kAttrReadOnly);
  EXPECT_FALSE(plat::path_exists(s.con("QUORVA.LM$")));
}

TEST(InstallTest, FieldsFromTheFormTable) {
  struct Case {
    const char* what;
    const char* description;
    const char* timeout;
    const char* scan;
    const char* limit;
    std::string label;  // in the record
    std::string row_label;
    int entry_timeout, record_timeout, scan_time, limit_value;
  } cases[] = {
      {"blank description, empty timeout", "   ", "", "15", "1", "CALC.EXE",
       "CALC.EXE     ", -1, -1, 15, 1},
      {"19 characters", "Spreadsheet Tools 7", "30", "200", "x", "Spreadsheet Tools ",
       "Spreadsheet T", 30, 30, -56, 0},
      {"timeout not a number", "", "soon", " -3", "40000", "CALC.EXE",
       "CALC.EXE     ", -1, -1, -3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleShare s;
    s.add_program("CALC.EXE");
    console::ProgramForm f = s.form("CALC.EXE");
    f.description = c.description;
    f.timeout = c.timeout;
    f.scan_time = c.scan;
    f.limit = c.limit;
    f.virus_detection_on = true;
    ASSERT_TRUE(console::install_program(s.state(), f).ok);
    const console::ProgramEntry& e = s.state().programs.entries[0];
    EXPECT_EQ(e.timeout, c.entry_timeout);
    EXPECT_EQ(e.scan_time, c.scan_time);
    EXPECT_EQ(e.limit, c.limit_value);
    EXPECT_EQ(e.type, console::kTypeWin) << "WIN is the default Type";
    EXPECT_EQ(console::format_row(e).substr(0, 13), c.row_label);
    Bytes rec = testsupport::read_bytes(s.log("0.@DT"));
    ASSERT_EQ(rec.size(), 379u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&rec[214])), c.label);
    EXPECT_EQ(ctest::word_at(rec, 242), c.record_timeout);
    EXPECT_EQ(ctest::word_at(rec, 234), c.scan_time);
    EXPECT_EQ(ctest::word_at(rec, 238), 1) << "virus detection";
    EXPECT_EQ(testsupport::read_bytes(s.app("CALC.EXE")), s.win_stub());
  }
}

TEST(InstallTest, ProgramNumbersFollowTheLastEntry) {
  ConsoleShare s;
  for (int16_t n : {0, 1, 7}) {
    console::ProgramEntry e = console::empty_entry();
    e.program_number = n;
    ASSERT_TRUE(console::append_entry(&s.state().programs, e));
  }
  s.install("WP.EXE");
  EXPECT_EQ(s.state().programs.entries[3].program_number, 8);
  EXPECT_TRUE(plat::path_exists(s.log("8.@DT")));
  EXPECT_TRUE(plat::path_exists(s.log("8.@@1")));
  EXPECT_TRUE(plat::path_exists(s.log("8.LOG")));
}

TEST(InstallTest, DriveRootsAreJoinedWithoutADoubledBackslash) {
  console::ProgramEntry e = console::empty_entry();
  console::set_field(e.program_name, sizeof e.program_name, "WP.EXE");
  console::set_field(e.program_path, sizeof e.program_path, "C:\\");
  console::ProgramFiles f = console::program_files(e);
  EXPECT_EQ(f.program, "C:\\WP.EXE");
  EXPECT_EQ(f.kept, "C:\\WP.@@@");
  EXPECT_EQ(f.locator, "C:\\WP.~LK");
  console::set_field(e.program_path, sizeof e.program_path, "C:\\APPS");
  EXPECT_EQ(console::program_files(e).kept, "C:\\APPS\\WP.@@@");
  EXPECT_EQ(metering::record_statistics_path("F:\\", 3), "F:\\3.log");
  EXPECT_EQ(metering::data_file_name("F:\\", 3), "F:\\3.@DT");
}

TEST(InstallTest, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    void (*prepare)(ConsoleShare&, console::ProgramForm&);
    const char* text;
    const char* caption;
  } cases[] = {
      {"already installed",
       [](ConsoleShare& s, console::ProgramForm&) {
         testsupport::write_text(s.app("WP.@@@"), "kept");
       },
       "Metering is Already Installed", "QUORVA"},
      {"no such program",
       [](ConsoleShare&, console::ProgramForm& f) { f.program_name = "NONE.EXE"; },
       "Invalid Program Name or Path", "File not Found"},
      {"a wildcard for a name",
       [](ConsoleShare&, console::ProgramForm& f) { f.program_name = "*.EXE"; },
       "Invalid Program Name or Path", "File not Found"},
      {"missing module",
       [](ConsoleShare&, console::ProgramForm& f) { f.module_name = "WPMOD.DLL"; },
       "Invalid Module Name", "File not Found"},
      {"rename refused",
       [](ConsoleShare&, console::ProgramForm&) {
         plat::fault::fail_nth(Call::kRename, 1, plat::kErrAccessDenied);
       },
       "ERROR-001 Installing Metering", "QUORVA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleShare s;
    s.add_program("WP.EXE");
    console::ProgramForm f = s.form("WP.EXE");
    plat::fault::reset();
    c.prepare(s, f);
    auto before = s.snapshot();
    Outcome o = console::install_program(s.state(), f);
    plat::fault::reset();
    EXPECT_FALSE(o.ok);
    ASSERT_EQ(o.messages.size(), 1u);
    EXPECT_EQ(o.messages[0].text, c.text);
    EXPECT_EQ(o.messages[0].caption, c.caption);
    EXPECT_EQ(s.snapshot(), before);
    EXPECT_EQ(s.state().programs.count, 0);
  }
  // A module of blanks is not checked.
  ConsoleShare s;
  s.add_program("WP.EXE");
  console::ProgramForm f = s.form("WP.EXE");
  f.module_name = "   ";
  EXPECT_TRUE(console::install_program(s.state(), f).ok);
}

TEST(InstallTest, FullTableIsRefusedWithoutWriting) {
  ConsoleShare s;
  for (int16_t n = 0; n < 100; ++n) {
    console::ProgramEntry e = console::empty_entry();
    e.program_number = n;
    ASSERT_TRUE(console::append_entry(&s.state().programs, e));
  }
  s.add_program("WP.EXE");
  auto before = s.snapshot();
  Outcome o = console::install_program(s.state(), s.form("WP.EXE"));
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.text(), console::kTableFull);
  EXPECT_EQ(s.snapshot(), before);
}

// Every open, write and copy an install makes can fail; whichever it is,
// the program ends up either fully metered or under its own name again,
// with the table unchanged, and the messages name the failing step.
TEST(InstallTest, AFailureAtAnyCallAfterTheRenameRestoresTheProgram) {
  std::map<std::string, int> messages;
  for (Call call : {Call::kOpen, Call::kWrite, Call::kCopy, Call::kRemove,
                    Call::kRename}) {
    int total = 0;
    {
      ConsoleShare s;
      s.add_program("WP.EXE");
      plat::fault::reset();
      ASSERT_TRUE(console::install_program(s.state(), s.form("WP.EXE")).ok);
      total = plat::fault::calls(call);
    }
    ASSERT_GT(total, 0);
    for (int k = 1; k <= total; ++k) {
      SCOPED_TRACE("call kind " + std::to_string(static_cast<int>(call)) +
                   ", number " + std::to_string(k));
      ConsoleShare s;
      s.add_program("WP.EXE");
      plat::fault::reset();
      plat::fault::fail_nth(call, k, call == Call::kWrite ? plat::fault::kShortWrite
                                     : call == Call::kCopy ? console::kCopyDiskFull
                                                           : plat::kErrAccessDenied);
      Outcome o = console::install_program(s.state(), s.form("WP.EXE"));
      plat::fault::reset();
      if (o.ok && o.messages.empty()) {
        // The call was one whose failure is not reported (an audit log
        // that was not there), or the table's own save below.
        EXPECT_EQ(s.state().programs.count, 1);
        EXPECT_EQ(testsupport::read_bytes(s.app("WP.EXE")), s.win_stub());
        continue;
      }
      // A failed save of the table too: nothing of the install is left
      // that the table does not list, and the number is free again.
      ASSERT_EQ(o.messages.size(), 1u);
      ++messages[o.text()];
      expect_unmetered(s, "WP.EXE");
      EXPECT_FALSE(plat::path_exists(s.app("WP.~LK")));
      EXPECT_EQ(log_files(s), std::vector<std::string>{});
      EXPECT_EQ(s.state().programs.count, 0);
      EXPECT_EQ(testsupport::read_bytes(s.con("QUORVA.LMT")).size(), 0u);
      EXPECT_EQ(console::free_program_number(s.state()), 0);
    }
  }
  for (const char* m :
       {"ERROR-001 Installing Metering", "ERROR-004 Copy QUORVA Stub", "ERROR-011 Creating QUORVA Lock Location",
        "ERROR-012 Writing QUORVA Lock Location", "ERROR-013 Creating QUORVA Lock Info",
        "ERROR-014 Writing QUORVA Lock Info", "ERROR-007 Copying QUORVA Log",
        "ERROR-010 Copying QUORVA Data", console::kTableSaveError}) {
    EXPECT_GT(messages[m], 0) << "no failure gave " << m;
  }
}

// A number is given only when no entry has it and no file of it is in the
// log directory: two programs never share a SlotFile or a statistics file.
TEST(InstallTest, ANumberWithAFileInTheLogDirectoryIsPassedOver) {
  struct Case {
    std::vector<const char*> files;  // in the log directory
    std::vector<int16_t> entries;    // the table's numbers, in table order
    int16_t given;
  } cases[] = {
      {{}, {}, 0},
      {{"0.AUD"}, {}, 1},
      {{"0.@DT", "1.~07", "2.LOG"}, {}, 3},
      {{"10.LOG", "01.LOG"}, {}, 0},  // only "0.*" names number 0
      {{"2.@@1"}, {0, 1}, 3},
      {{}, {4, 0}, 1},
      {{}, {1, 0}, 2},  // the next number is an older entry's
  };
  for (const Case& c : cases) {
    ConsoleShare s;
    for (const char* f : c.files) testsupport::write_text(s.log(f), "left");
    for (int16_t n : c.entries) {
      console::ProgramEntry e = console::empty_entry();
      e.program_number = n;
      ASSERT_TRUE(console::append_entry(&s.state().programs, e));
    }
    EXPECT_EQ(console::free_program_number(s.state()), c.given)
        << c.files.size() << " files, " << c.entries.size() << " entries";
  }

  // The install takes it, and leaves what was there alone.
  ConsoleShare s;
  s.add_program("WP.EXE");
  testsupport::write_text(s.log("0.AUD"), "old lines\r\n");
  ASSERT_TRUE(console::install_program(s.state(), s.form("WP.EXE")).ok);
  EXPECT_EQ(s.state().programs.entries[0].program_number, 1);
  EXPECT_TRUE(plat::path_exists(s.log("1.@DT")));
  EXPECT_EQ(testsupport::read_text(s.log("0.AUD")), "old lines\r\n");
}

// A template cut short (a setup on a full disk) is never copied: the
// stub made from it would crash at every start.
TEST(InstallTest, ATornTemplateIsRefusedByInstallUpdateAndMembers) {
  ConsoleShare s;
  s.install("WP.EXE");
  Bytes stub = testsupport::read_bytes(s.app("WP.EXE"));
  for (const char* t : {"QUORVA.WIN", "QUORVA.DOS"}) {
    Bytes whole = testsupport::read_bytes(s.con(t));
    testsupport::write_bytes(s.con(t), Bytes(whole.begin(), whole.end() - 1));
  }
  s.add_program("CALC.EXE");
  auto before = s.snapshot();
  for (int type : {console::kTypeWin, console::kTypeDos}) {
    console::ProgramForm f = s.form("CALC.EXE");
    f.type = type;
    Outcome o = console::install_program(s.state(), f);
    EXPECT_EQ(o.text(), "ERROR-004 Copy QUORVA Stub") << type;
    EXPECT_EQ(s.snapshot(), before) << type;
  }
  Outcome o = console::update_stub(s.state(), 0, "1");
  EXPECT_EQ(o.text(), "ERROR-004 Copy QUORVA Stub");
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.EXE")), stub) << "the old copy stays";
  EXPECT_EQ(s.snapshot(), before);
  EXPECT_EQ(s.state().programs.count, 1);
}

TEST(InstallTest, SecondInstallFindsTheKeptName) {
  ConsoleShare s;
  s.install("WP.EXE");
  auto before = s.snapshot();
  Outcome o = console::install_program(s.state(), s.form("WP.EXE"));
  EXPECT_EQ(o.text(), "Metering is Already Installed");
  EXPECT_EQ(s.snapshot(), before);
  EXPECT_EQ(s.state().programs.count, 1);
}

}  // namespace

namespace {

TEST(BrowseTest, InitialNameAndThePickedFilesSplit) {
  EXPECT_EQ(console::browse_initial_name("C:\\APPS", "WP.EXE", "*.EXE"), "C:\\APPS\\WP.EXE");
  EXPECT_EQ(console::browse_initial_name("C:\\APPS", "  ", "*.EXE"), "*.EXE");
  EXPECT_EQ(console::browse_initial_name("", "", "*.EXE;*.DLL;*.BIN"), "*.EXE;*.DLL;*.BIN");
  // Browse opens where the program is typed to be, else on the share.
  EXPECT_EQ(console::browse_initial_dir("Q:\\APPS", "G:\\METER"), "Q:\\APPS");
  EXPECT_EQ(console::browse_initial_dir("  ", "G:\\METER"), "G:\\");
  EXPECT_EQ(console::browse_initial_dir("", "/srv/meter"), "/srv/meter");
  struct Case {
    const char* picked;
    const char* name;
    const char* dir;
  } cases[] = {
      {"C:\\APPS\\WP\\WP.EXE", "WP.EXE", "C:\\APPS\\WP"},
      {"C:\\WP.EXE", "WP.EXE", "C:\\"},
      {"D:\\WP.EXE", "WP.EXE", "D:\\"},
      {"\\\\SERVER\\APPS\\CALC.EXE", "CALC.EXE", "\\\\SERVER\\APPS"},
  };
  for (const Case& c : cases) {
    std::string name, dir;
    console::split_picked_file(c.picked, &name, &dir);
    EXPECT_EQ(name, c.name) << c.picked;
    EXPECT_EQ(dir, c.dir) << c.picked;
  }
}

}  // namespace
