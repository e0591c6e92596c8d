// admin_test.cc: Remove Metering, Edit License Count (SAVE and UPDATE),
// Clear Log, Clear All Logs, F12, and QUORVA.LMT after each change, on real
// files.
#include <gtest/gtest.h>

#include <functional>

#include "console/admin/clearing.h"
#include "console/admin/edit.h"
#include "console/admin/executables/checksum.h"
#include "console/admin/file_helpers.h"
#include "console/admin/install.h"
#include "console/admin/remove.h"
#include "metering/names.h"
#include "metering/program_record.h"
#include "platform/fault.h"
#include "tests/console/console_share.h"

namespace {

using console::Outcome;
using ctest::Bytes;
using ctest::ConsoleShare;
using plat::fault::Call;

// The value starts at 0xFF, so if the read fails and leaves it alone, every attribute bit looks
// set. A caller that expects a bit to be clear then fails as well, instead of passing on an unread
// value.
uint8_t attributes(const std::string& path) {
  uint8_t a = 0xFF;
  EXPECT_EQ(plat::get_attributes(path, &a), 0) << path;
  return a;
}

// The table as QUORVA.LMT holds it: the program names, in order.
std::vector<std::string> names_on_disk(ConsoleShare& s) {
  // Reads the file anew on each call, so a comparison with names_in_table() shows whether a change
  // reached the disk and not just memory. An entry takes 157 bytes: the second starts at offset
  // 157, the third at 314. An empty file gives an empty list.
  Bytes b = testsupport::read_bytes(s.con("QUORVA.LMT"));
  std::vector<std::string> out;
  for (size_t at = 0; at < b.size(); at += 157) {
    out.push_back(console::decode_entry(b.data() + at, 157).program_name);
  }
  return out;
}

// The rows past count are left out, since they are not part of the table even if they still hold a
// name.
std::vector<std::string> names_in_table(ConsoleShare& s) {
  std::vector<std::string> out;
  for (uint16_t i = 0; i < s.state().programs.count; ++i) {
    out.push_back(s.state().programs.entries[i].program_name);
  }
  return out;
}

// Builds file content from 16-bit words, low byte first: words({5, 0x1234}) gives the bytes 05 00
// 34 12. Higher bits of an int are dropped.
Bytes words(std::initializer_list<int> ws) {
  Bytes b;
  for (int w : ws) {
    b.push_back(static_cast<uint8_t>(w & 0xFF));
    b.push_back(static_cast<uint8_t>((w >> 8) & 0xFF));
  }
  return b;
}

// ---------------------------------------------------------------------------
// Remove Metering

TEST(RemoveTest, GivesTheProgramBackAndDeletesItsFiles) {
  ConsoleShare s;
  // On a fresh share the three programs get the numbers 0, 1 and 2, which is why the files of
  // WP.EXE below are called 0.something.
  s.install("WP.EXE");
  s.install("CALC.EXE");
  s.install("DRAW.EXE");
  // The audit and session files are written by hand so that the removal has them to delete. The
  // statistics file is made read-only because the removal must get rid of it in that state too.
  testsupport::write_text(s.log("0.AUD"), "a line\r\n");
  testsupport::write_text(s.log("0.SES"), "a session\r\n");
  ASSERT_EQ(plat::set_attributes(s.log("0.LOG"), plat::kAttrReadOnly), 0);

  Outcome o = console::remove_metering(s.state(), 0);
  ASSERT_TRUE(o.ok) << o.text();
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.EXE")), s.program_bytes("WP.EXE"));
  // The real program must come back visible and writable. Masking leaves other bits, such as the
  // archive bit, out of the check.
  EXPECT_EQ(attributes(s.app("WP.EXE")) & (plat::kAttrHidden | plat::kAttrReadOnly), 0);
  for (const std::string& gone : {s.app("WP.@@@"), s.app("WP.~LK"), s.log("0.@@1"),
                                  s.log("0.AUD"), s.log("0.SES"), s.log("0.@DT"),
                                  s.log("0.LOG")}) {
    EXPECT_FALSE(plat::path_exists(gone)) << gone;
  }
  // The others moved up, with their numbers and files as they were.
  EXPECT_EQ(names_in_table(s), (std::vector<std::string>{"CALC.EXE", "DRAW.EXE"}));
  // From here on row and number differ: row 0 has number 1, and its files are still 1.something.
  // Code that took the row for the number would reach another program's files.
  EXPECT_EQ(s.state().programs.entries[0].program_number, 1);
  EXPECT_EQ(s.state().programs.entries[1].program_number, 2);
  EXPECT_TRUE(plat::path_exists(s.log("1.@DT")));
  EXPECT_EQ(names_on_disk(s), names_in_table(s));

  // The last entry's number is given again.
  ASSERT_TRUE(console::remove_metering(s.state(), 1).ok);
  // Row 1 was DRAW.EXE with number 2. With it gone the table ends at number 1, so the new program
  // gets 2 and not 3.
  s.install("SHEET.EXE");
  EXPECT_EQ(s.state().programs.entries[1].program_number, 2);
  EXPECT_EQ(names_on_disk(s), (std::vector<std::string>{"CALC.EXE", "SHEET.EXE"}));
}

TEST(RemoveTest, RefusalsAndFailuresKeepTheEntry) {
  struct Case {
    // One failure or refusal per case, each set up after a good install. The lambdas capture
    // nothing, so they convert to a plain function pointer.
    const char* what;
    void (*prepare)(ConsoleShare&);
    const char* text;
    bool stub_left;  // the stub copy is still in the program's place
  } cases[] = {
      {"in use at the last refresh",
       [](ConsoleShare& s) { s.state().programs.entries[0].current_users = 1; },
       "Cannot remove metering while\nProgram is in use", true},
      {"stub copy deleted by hand",
       [](ConsoleShare& s) { plat::remove_file(s.app("WP.EXE")); },
       "ERROR-014 Unable to find Program", false},
      {"real program restored by hand",
       [](ConsoleShare& s) {
         // The attributes are reset first, so that the delete is not refused because of them.
         plat::set_attributes(s.app("WP.@@@"), plat::kAttrNormal);
         plat::remove_file(s.app("WP.@@@"));
       },
       "ERROR-015 Program not currently being metered", true},
      {"stub copy cannot be deleted",
       [](ConsoleShare&) { plat::fault::fail_nth(Call::kRemove, 1, plat::kErrAccessDenied); },
       "ERROR-016 Unable to remove Metering", true},
      {"the table cannot be saved",
       [](ConsoleShare& s) {
         // A directory under the name the save uses for its replacement file keeps that file from
         // being created, so the save fails without an injected fault.
         plat::make_directory(console::replacement_name(s.con("QUORVA.LMT")));
       },
       console::kTableSaveError, true},
      {"rename back fails",  // after the table's own replace
       [](ConsoleShare&) { plat::fault::fail_nth(Call::kRename, 2, plat::kErrAccessDenied); },
       "ERROR-017 Unable to remove Metering", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own share, because a case leaves files missing or blocked that would
    // spoil the next one.
    ConsoleShare s;
    s.install("WP.EXE");
    // The faults are armed in prepare(), after the install, so "the first remove" or "the second
    // rename" counts the calls of remove_metering() and not those of the install.
    plat::fault::reset();
    c.prepare(s);
    Outcome o = console::remove_metering(s.state(), 0);
    // A fault that did not fire must not hit the file reads of the checks below.
    plat::fault::reset();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.text(), c.text);
    // After each failure the entry is in memory and on disk alike, with its locator and data file,
    // so the program can still be found and the removal tried again. This holds for the failed
    // rename too, which comes after the table was already replaced.
    EXPECT_EQ(s.state().programs.count, 1);
    EXPECT_EQ(names_on_disk(s), std::vector<std::string>{"WP.EXE"});
    EXPECT_TRUE(plat::path_exists(s.app("WP.~LK")));
    EXPECT_TRUE(plat::path_exists(s.log("0.@DT")));
    if (c.stub_left) {
      EXPECT_EQ(testsupport::read_bytes(s.app("WP.EXE")), s.win_stub());
    }
  }
}

// The member list decides by its content: one record refuses the removal, an empty file or no file
// at all lets it through.
TEST(RemoveTest, ASuiteOnlyWhenItsMemberListIsEmpty) {
  ConsoleShare s;
  console::ProgramEntry suite = console::empty_entry();
  console::set_field(suite.description, sizeof suite.description, "Office");
  suite.type = console::kTypeSuite;
  suite.program_number = 7;
  // The suite's number names both its files in the log directory (7.something) and its member
  // list, QUORVA.07.
  suite.suite_number = 7;
  ASSERT_TRUE(console::append_entry(&s.state().programs, suite));
  for (const char* ext : {"@DT", "@@1", "LOG", "~07"}) {
    testsupport::write_text(s.log(std::string("7.") + ext), "x");
  }
  // One record's length of zeros is enough to count as a member; the record need not name a
  // program.
  testsupport::write_bytes(s.con("QUORVA.07"), Bytes(157, 0));
  Outcome o = console::remove_metering(s.state(), 0);
  EXPECT_EQ(o.text(), "You must remove all programs from suite before it can be removed");
  EXPECT_TRUE(plat::path_exists(s.log("7.@DT")));

  // The file stays but is cut to no bytes, which is what a suite looks like once its last member
  // is gone.
  testsupport::write_bytes(s.con("QUORVA.07"), {});
  ASSERT_TRUE(console::remove_metering(s.state(), 0).ok);
  for (const char* ext : {"@DT", "@@1", "LOG", "~07"}) {
    EXPECT_FALSE(plat::path_exists(s.log(std::string("7.") + ext))) << ext;
  }
  EXPECT_FALSE(plat::path_exists(s.con("QUORVA.07")));
  EXPECT_EQ(s.state().programs.count, 0);

  // A suite whose console was never opened has no member list file.
  ASSERT_TRUE(console::append_entry(&s.state().programs, suite));
  EXPECT_TRUE(console::remove_metering(s.state(), 0).ok);
}

// A list that cannot be read must not be taken for one that is missing. A missing list means no
// members, so the mistake would delete the files of a suite that still has some. None of the four
// codes tried here means "not found".
TEST(RemoveTest, ASuiteWhoseMemberListCannotBeReadKeepsEveryFile) {
  for (int error : {plat::kErrAccessDenied, plat::kErrSharingViolation,
                    plat::kErrGeneralFailure, plat::kErrTooManyOpenFiles}) {
    ConsoleShare s;
    console::ProgramEntry suite = console::empty_entry();
    suite.type = console::kTypeSuite;
    suite.program_number = 7;
    suite.suite_number = 7;
    ASSERT_TRUE(console::append_entry(&s.state().programs, suite));
    for (const char* ext : {"@DT", "@@1", "LOG", "AUD", "~07"}) {
      testsupport::write_text(s.log(std::string("7.") + ext), "x");
    }
    testsupport::write_bytes(s.con("QUORVA.07"), Bytes(157, 0));
    // Taken after the setup and before the fault, so the comparison below covers just what the
    // refused removal did.
    auto before = s.snapshot();
    plat::fault::fail_nth(Call::kOpen, 1, error);  // the member list's open
    Outcome o = console::remove_metering(s.state(), 0);
    plat::fault::reset();
    EXPECT_FALSE(o.ok) << error;
    EXPECT_EQ(o.text(), "ERROR Unable to read QUORVA.07") << error;
    EXPECT_EQ(s.snapshot(), before) << error;
    EXPECT_EQ(s.state().programs.count, 1) << error;
  }
}

// ---------------------------------------------------------------------------
// Edit License Count

TEST(EditTest, SaveRewritesBothRecordsWithTheNewLimitAndLogDirectory) {
  ConsoleShare s;
  s.install("WP.EXE", 3);
  // The record as installed serves twice: saving the same Limit must reproduce it byte for byte,
  // and the locator must equal the data file.
  Bytes before = testsupport::read_bytes(s.log("0.@DT"));
  ASSERT_TRUE(console::store_limit(s.state(), 0, "3").ok);
  EXPECT_EQ(testsupport::read_bytes(s.log("0.@DT")), before) << "the same record";
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.~LK")), before);

  // The data file was moved to another log directory, which the
  // configuration now names.
  std::string moved = s.log_dir() + "2";
  ASSERT_EQ(plat::make_directory(moved), 0);
  // The old data file stays where it was. The save has to follow log_dir from the state; had it
  // written to the old directory, the Limit read from the new one would still be 3.
  testsupport::write_bytes(moved + "\\0.@DT", before);
  s.state().log_dir = moved;
  ASSERT_TRUE(console::store_limit(s.state(), 0, "5").ok);
  Bytes after = testsupport::read_bytes(moved + "\\0.@DT");
  metering::ProgramRecord r = metering::decode_program_record(after.data(), after.size());
  EXPECT_EQ(r.limit, 5);
  // The record carries the path of its statistics file, so a save after a move must renew that
  // path along with the Limit. The locator then gets the same bytes, which the next check
  // compares.
  EXPECT_EQ(r.statistics_path, metering::record_statistics_path(moved, 0));
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.~LK")), after);
  EXPECT_EQ(s.state().programs.entries[0].limit, 5);
  Bytes lmt = testsupport::read_bytes(s.con("QUORVA.LMT"));
  EXPECT_EQ(console::decode_entry(lmt.data(), lmt.size()).limit, 5);

  // Text that is no number is not refused: the save succeeds and stores a Limit of 0. The Limit is
  // the word at byte 5 of the record.
  ASSERT_TRUE(console::store_limit(s.state(), 0, "many").ok);
  EXPECT_EQ(ctest::word_at(testsupport::read_bytes(moved + "\\0.@DT"), 5), 0);
}

// A failure at the data file, or a table that cannot be saved, leaves
// everything at the old Limit. Once the data file holds the new Limit it is
// in force (the stubs read it there): a locator that cannot take it is
// reported and the entry and the table keep the new Limit with the data
// file.
TEST(EditTest, SaveFailuresByStep) {
  constexpr int kNone = -99;  // no such file, or its bytes are not checked
  auto table_unsaved = [](ConsoleShare& s) {
    plat::make_directory(console::replacement_name(s.con("QUORVA.LMT")));
  };
  struct Case {
    const char* what;
    // A std::function here, since the last case captures table_unsaved and such a lambda does not
    // convert to a function pointer.
    std::function<void(ConsoleShare&)> prepare;
    const char* text;
    int limit;          // of the entry and in QUORVA.LMT afterwards
    int data_limit;     // in the data file afterwards
    int locator_limit;  // in the locator afterwards
  } cases[] = {
      {"no data file", [](ConsoleShare& s) { plat::remove_file(s.log("0.@DT")); },
       "ERROR-021 Opening QUORVA Lock Info", 2, kNone, 2},
      {"an empty data file",
       [](ConsoleShare& s) { testsupport::write_bytes(s.log("0.@DT"), {}); },
       "ERROR-022 Reading QUORVA Lock Info", 2, kNone, 2},
      {"a short write of the data file",
       [](ConsoleShare&) { plat::fault::fail_nth(Call::kWrite, 1, plat::fault::kShortWrite); },
       "ERROR-024 Writing QUORVA Lock Info", 2, 2, 2},
      {"the table cannot be saved", table_unsaved, console::kTableSaveError, 2, 2, 2},
      {"no locator file", [](ConsoleShare& s) { plat::remove_file(s.app("WP.~LK")); },
       "ERROR-021 Opening QUORVA Lock Info", 4, 4, kNone},
      {"a read-only locator",
       [](ConsoleShare& s) { plat::set_attributes(s.app("WP.~LK"), plat::kAttrReadOnly); },
       "ERROR-021 Opening QUORVA Lock Info", 4, 4, 2},
      {"a short write of the locator file",
       [](ConsoleShare&) { plat::fault::fail_nth(Call::kWrite, 2, plat::fault::kShortWrite); },
       "ERROR-024 Writing QUORVA Lock Info", 4, 4, kNone},
      {"a read-only locator and a table that cannot be saved",
       [&](ConsoleShare& s) {
         // Both faults at once. The locator alone would leave the new Limit 4 in force; with the
         // table unsaved as well, entry, table and data file are all back at 2. The text is still
         // that of the locator, the first step to fail.
         plat::set_attributes(s.app("WP.~LK"), plat::kAttrReadOnly);
         table_unsaved(s);
       },
       "ERROR-021 Opening QUORVA Lock Info", 2, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleShare s;
    // The old Limit is 2 and the new one 4 in each case, so the numbers in the table above tell
    // which of the two each place ended up with.
    s.install("WP.EXE", 2);
    plat::fault::reset();
    c.prepare(s);
    Outcome o = console::store_limit(s.state(), 0, "4");
    plat::fault::reset();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.text(), c.text);
    // Entry and QUORVA.LMT are held to the same number, since the console must not show a Limit
    // that its file does not have.
    EXPECT_EQ(s.state().programs.entries[0].limit, c.limit);
    Bytes lmt = testsupport::read_bytes(s.con("QUORVA.LMT"));
    EXPECT_EQ(console::decode_entry(lmt.data(), lmt.size()).limit, c.limit);
    if (c.data_limit != kNone) {
      EXPECT_EQ(ctest::word_at(testsupport::read_bytes(s.log("0.@DT")), 5), c.data_limit);
    }
    if (c.locator_limit != kNone) {
      EXPECT_EQ(ctest::word_at(testsupport::read_bytes(s.app("WP.~LK")), 5), c.locator_limit);
    }
    // The tool says which Limit is in force when the message box cannot.
    EXPECT_EQ(o.messages.front().detail.find("the new Limit 4 is in force") == 0,
              c.limit == 4) << o.messages.front().detail;
  }
}

// The icon goes in after the copy: the stub copy still shows the
// template's date and time, after Install, UPDATE and for a member alike
// (all three put it in place through copy_stub()).
TEST(EditTest, TheStubCopyKeepsTheTemplatesTimeAfterTheIconWentIn) {
  ConsoleShare s;
  int icons = 0;
  // Stands in for the icon step: it changes the first byte of the stub copy and leaves a date 40
  // above the template's. The date is set outright, so a copy whose time is not put back
  // afterwards fails the test on any day it runs.
  s.state().give_icon = [&](const std::string&, const std::string& stub) {
    plat::File f;
    plat::OpenMode mode{.access = plat::Access::kWrite};
    ASSERT_EQ(plat::open_file(stub, mode, &f), 0);
    ASSERT_EQ(plat::write_at(f, 0, "I", 1), 1);
    plat::close_file(f);
    plat::set_file_time(stub, ctest::kKitDate + 40, 0);  // the write's time
    ++icons;
  };
  auto expect_kit_time = [&](const char* when) {
    uint16_t date = 0, time = 0;
    ASSERT_EQ(plat::get_file_time(s.app("WP.EXE"), &date, &time), 0);
    EXPECT_EQ(date, ctest::kKitDate) << when;
    EXPECT_EQ(time, ctest::kKitTime) << when;
    // The changed byte shows that the time was put back on the copy with the icon in it, not on a
    // copy that lost the icon.
    EXPECT_EQ(testsupport::read_bytes(s.app("WP.EXE"))[0], 'I') << when;
  };
  s.install("WP.EXE");
  expect_kit_time("install");
  ASSERT_TRUE(console::update_stub(s.state(), 0, "1").ok);
  expect_kit_time("update");
  // One call for the install and one for UPDATE. Without this count a hook that was called too
  // often would go unnoticed.
  EXPECT_EQ(icons, 2);
}

TEST(EditTest, UpdateRenewsTheStubCopyAndItsChecksum) {
  ConsoleShare s;
  s.install("WP.EXE");
  Bytes installed = testsupport::read_bytes(s.log("0.@DT"));
  // The administrator replaces the template.
  Bytes fresh = ctest::tiny_exe("NEW-STUB-WIN");
  testsupport::write_bytes(s.con("QUORVA.WIN"), fresh);
  // The new template has the kit's date and time, so just its bytes differ from the old one. It is
  // read-only, and UPDATE must be able to copy it all the same.
  ASSERT_EQ(plat::set_file_time(s.con("QUORVA.WIN"), ctest::kKitDate, ctest::kKitTime), 0);
  ASSERT_EQ(plat::set_attributes(s.con("QUORVA.WIN"), plat::kAttrReadOnly), 0);

  ASSERT_TRUE(console::update_stub(s.state(), 0, "2").ok);
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.EXE")), fresh);
  uint16_t date = 0, time = 0;
  ASSERT_EQ(plat::get_file_time(s.app("WP.EXE"), &date, &time), 0);
  EXPECT_EQ(date, ctest::kKitDate);
  EXPECT_EQ(time, ctest::kKitTime);
  // The checksum is worked out from the stub copy in place and must stand in both records, as
  // three words at bytes 244, 246 and 248.
  console::StubChecksum sum = console::stub_checksum(s.app("WP.EXE"));
  for (const std::string& rec : {s.log("0.@DT"), s.app("WP.~LK")}) {
    Bytes b = testsupport::read_bytes(rec);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ctest::word_at(b, 244 + 2 * i), sum.sum[i]);
    EXPECT_EQ(ctest::word_at(b, 5), 2);
  }
  // If both templates had the same first sum, the loop above would pass on records that were never
  // renewed.
  EXPECT_NE(ctest::word_at(installed, 244), sum.sum[0]) << "a new checksum";
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.@@@")), s.program_bytes("WP.EXE"));
}

TEST(EditTest, UpdateRefusalsAndACopyThatFails) {
  ConsoleShare s;
  s.install("WP.EXE");
  // The refusal rests on the user count in the table, so setting it in memory is enough. It goes
  // back to 0 below, or the later steps would be refused for the same reason.
  s.state().programs.entries[0].current_users = 2;
  EXPECT_EQ(console::update_stub(s.state(), 0, "1").text(),
            "Cannot update metering while\nProgram is in use");
  s.state().programs.entries[0].current_users = 0;

  plat::fault::reset();
  // The first remove is that of the old stub copy. UPDATE stops there, and the old stub still
  // works in the program's place.
  plat::fault::fail_nth(Call::kRemove, 1, plat::kErrAccessDenied);
  EXPECT_EQ(console::update_stub(s.state(), 0, "1").text(),
            "ERROR-020 Unable to update Program");
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.EXE")), s.win_stub());

  // By the time the copy fails the old stub copy is already deleted, so nothing is left under the
  // program's name. The real program is still there as WP.@@@, which is what lets a second UPDATE
  // succeed.
  plat::fault::fail_nth(Call::kCopy, 1, console::kCopyDiskFull);
  EXPECT_EQ(console::update_stub(s.state(), 0, "1").text(), "ERROR-004 Copy QUORVA Stub");
  plat::fault::reset();
  EXPECT_FALSE(plat::path_exists(s.app("WP.EXE"))) << "no stub copy after a failed copy";
  EXPECT_TRUE(plat::path_exists(s.app("WP.@@@")));
  // UPDATE again finds no stub copy to delete and copies anew.
  EXPECT_TRUE(console::update_stub(s.state(), 0, "1").ok);
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.EXE")), s.win_stub());

  // The real program restored by hand: nothing is touched.
  plat::set_attributes(s.app("WP.@@@"), plat::kAttrNormal);
  plat::remove_file(s.app("WP.EXE"));
  ASSERT_EQ(plat::rename_file(s.app("WP.@@@"), s.app("WP.EXE")), 0);
  // WP.EXE is now the one copy of the real program. Without the check for WP.@@@, UPDATE would
  // delete it as if it were an old stub copy.
  EXPECT_EQ(console::update_stub(s.state(), 0, "1").text(),
            "ERROR-015 Program not currently being metered");
  EXPECT_EQ(testsupport::read_bytes(s.app("WP.EXE")), s.program_bytes("WP.EXE"));
}

// ---------------------------------------------------------------------------
// Clearing

TEST(ClearTest, ClearLogZeroesTwelveBytesAndNothingElse) {
  ConsoleShare s;
  s.install("WP.EXE");
  // Seven words, fourteen bytes. The first six are the twelve bytes to be zeroed; the seventh,
  // 0x1234, shows that what follows them is neither cleared nor cut off.
  Bytes stats = words({5, 2, 1, 40, 3, 9, 0x1234});
  testsupport::write_bytes(s.log("0.LOG"), stats);
  ASSERT_EQ(plat::set_attributes(s.log("0.LOG"), plat::kAttrReadOnly), 0);
  testsupport::write_text(s.log("0.AUD"), "a line\r\n");
  testsupport::write_text(s.log("0.SES"), "a session\r\n");

  ASSERT_TRUE(console::clear_log(s.state(), 0).ok);
  EXPECT_EQ(testsupport::read_bytes(s.log("0.LOG")), words({0, 0, 0, 0, 0, 0, 0x1234}));
  EXPECT_EQ(attributes(s.log("0.LOG")) & plat::kAttrReadOnly, 0);
  EXPECT_EQ(testsupport::read_text(s.log("0.AUD")), "a line\r\n");
  EXPECT_EQ(testsupport::read_text(s.log("0.SES")), "a session\r\n");

  testsupport::write_bytes(s.log("0.LOG"), stats);
  // QUORVA.LOG is the template that clearing opens first. When it is missing, both commands give
  // up before they touch a statistics file, so the counts written just above must survive.
  plat::remove_file(s.con("QUORVA.LOG"));
  EXPECT_EQ(console::clear_log(s.state(), 0).text(), "ERROR-030 Opening QUORVA Log");
  EXPECT_EQ(testsupport::read_bytes(s.log("0.LOG")), stats);
  EXPECT_EQ(console::clear_all_logs(s.state()).text(), "ERROR-030 Opening QUORVA Log");
  EXPECT_EQ(testsupport::read_bytes(s.log("0.LOG")), stats);
}

TEST(ClearTest, ClearAllStopsAtAMissingStatisticsFile) {
  ConsoleShare s;
  s.install("WP.EXE");
  s.install("CALC.EXE");
  s.install("DRAW.EXE");
  for (const char* f : {"0.LOG", "2.LOG"}) {
    testsupport::write_bytes(s.log(f), words({1, 2, 3, 4, 5, 6}));
  }
  plat::remove_file(s.log("1.LOG"));
  EXPECT_EQ(console::clear_all_logs(s.state()).text(), "ERROR-031 Opening QUORVA Log");
  // The clearing goes in table order and takes nothing back: row 0 is already zeroed when row 1
  // fails, and row 2 is not reached.
  EXPECT_EQ(testsupport::read_bytes(s.log("0.LOG")), Bytes(12, 0));
  EXPECT_EQ(testsupport::read_bytes(s.log("2.LOG")), words({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(console::clear_log(s.state(), 1).text(), "ERROR-031 Opening QUORVA Log");
}

TEST(ClearTest, AFailedOpenOfTheStatisticsFileIsReportedWhateverItsCode) {
  // The open's unmapped errors (EIO, ESTALE) come back as the general
  // failure, the same number a short write once had.
  struct Case { Call call; int nth; int error; bool ok; } cases[] = {
      {Call::kOpen, 2, plat::kErrGeneralFailure, false},  // 1: the template
      {Call::kOpen, 2, plat::kErrAccessDenied, false},
      {Call::kWrite, 1, plat::fault::kShortWrite, true},  // opened: not reported
      {Call::kWrite, 1, plat::kErrGeneralFailure, true},
  };
  // Each case runs against Clear Log and then Clear All Logs. The second open is that of 0.LOG in
  // both, as row 0 comes right after the template.
  for (const Case& c : cases) {
    ConsoleShare s;
    s.install("WP.EXE");
    s.install("CALC.EXE");
    Bytes stats = words({1, 2, 3, 4, 5, 6});
    testsupport::write_bytes(s.log("0.LOG"), stats);
    testsupport::write_bytes(s.log("1.LOG"), stats);
    plat::fault::fail_nth(c.call, c.nth, c.error);
    console::Outcome one = console::clear_log(s.state(), 0);
    plat::fault::reset();
    EXPECT_EQ(one.ok, c.ok) << c.nth << "/" << c.error;
    EXPECT_EQ(one.text(), c.ok ? "" : "ERROR-031 Opening QUORVA Log");
    // The counts are compared for a failed open only; after a failed write the command reports
    // success and the content is left unchecked here.
    if (!c.ok) {
      EXPECT_EQ(testsupport::read_bytes(s.log("0.LOG")), stats);
    }

    // Armed again because the reset above cleared it, and the count must start anew for the second
    // command.
    plat::fault::fail_nth(c.call, c.nth, c.error);
    console::Outcome all = console::clear_all_logs(s.state());
    plat::fault::reset();
    EXPECT_EQ(all.ok, c.ok) << c.nth << "/" << c.error;
    if (!c.ok) {
      // Clear All Logs stops at the first entry it could not open.
      EXPECT_EQ(all.text(), "ERROR-031 Opening QUORVA Log");
      EXPECT_EQ(testsupport::read_bytes(s.log("1.LOG")), stats);
    }
  }
}

TEST(ClearTest, F12DropsTheEntryAndLeavesEveryFile) {
  ConsoleShare s;
  for (const char* p : {"A.EXE", "B.EXE", "C.EXE", "D.EXE", "E.EXE"}) s.install(p);
  auto before = s.snapshot();
  // Row 2 is C.EXE. D.EXE moves up into the row but keeps number 3, so it still finds its files.
  ASSERT_TRUE(console::drop_entry(s.state(), 2).ok);
  EXPECT_EQ(names_in_table(s),
            (std::vector<std::string>{"A.EXE", "B.EXE", "D.EXE", "E.EXE"}));
  EXPECT_EQ(s.state().programs.entries[2].program_number, 3);
  EXPECT_EQ(names_on_disk(s), names_in_table(s));
  auto after = s.snapshot();
  // QUORVA.LMT is the one file that may differ, so it is taken out of both snapshots. C.EXE's own
  // files must all still be there, unlike after a removal.
  before.erase(s.con("QUORVA.LMT"));
  after.erase(s.con("QUORVA.LMT"));
  EXPECT_EQ(after, before);
  // Four rows are left, 0 to 3, so row 4 equals the count and is the first one out of range.
  EXPECT_FALSE(console::drop_entry(s.state(), 4).ok) << "no row 4 any more";
}

// ---------------------------------------------------------------------------
// QUORVA.LMT

TEST(ConsoleTableTest, ATableTooLongIsKeptUntilItChanges) {
  ConsoleShare s;
  Bytes file;
  // 103 entries against a table of 100: the last three do not fit.
  for (int16_t n = 0; n < 103; ++n) {
    console::ProgramEntry e = console::empty_entry();
    e.program_number = n;
    uint8_t b[157];
    console::encode_entry(e, b);
    file.insert(file.end(), b, b + 157);
  }
  testsupport::write_bytes(s.con("QUORVA.LMT"), file);
  Outcome o = console::load_console_table(s.state());
  // The cut is a warning: the load succeeds and the text still tells of it.
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.text(), console::table_cut_message(100));
  EXPECT_EQ(s.state().programs.count, 100);
  // Nothing has changed, so the save at exit writes nothing and reports success. Writing the 100
  // loaded entries would lose the three that did not fit.
  EXPECT_EQ(console::save_at_exit(s.state()), 0);
  EXPECT_EQ(testsupport::read_bytes(s.con("QUORVA.LMT")), file) << "left as it was";

  // Row 99 is the last one loaded. A change does write the table, so the file now holds the 99
  // rows in memory and the three beyond the cut are gone from it.
  ASSERT_TRUE(console::drop_entry(s.state(), 99).ok);
  EXPECT_EQ(testsupport::read_bytes(s.con("QUORVA.LMT")).size(), 99u * 157);
}

TEST(ConsoleTableTest, AFailedSaveIsReportedAndLeavesTheOldFile) {
  ConsoleShare s;
  s.install("WP.EXE");
  Bytes lmt = testsupport::read_bytes(s.con("QUORVA.LMT"));
  // Blocks the replacement file, as in the failure cases above. The directory stays to the end of
  // the test, so the save at exit fails too.
  ASSERT_EQ(plat::make_directory(console::replacement_name(s.con("QUORVA.LMT"))), 0);
  Outcome o = console::drop_entry(s.state(), 0);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.text(), console::kTableSaveError);
  EXPECT_EQ(testsupport::read_bytes(s.con("QUORVA.LMT")), lmt);
  // The dropped row is put back when the save fails; otherwise the console would hide an entry
  // that is back at its next start.
  EXPECT_EQ(s.state().programs.count, 1) << "still listed, as in the file";
  EXPECT_NE(console::save_at_exit(s.state()), 0);
}

}  // namespace
