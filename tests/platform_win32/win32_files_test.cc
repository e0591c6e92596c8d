// Win32 backend: locks between real processes, sharing, attributes, search.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/platform_win32/win32_test_util.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

// Wine keeps only hidden and system in its attribute store and reports
// every regular file as archive.
uint8_t file_attr(uint8_t dos_bits) {
  return under_wine() ? dos_bits | plat::kAttrArchive : dos_bits;
}

plat::OpenMode rw_mode(plat::Disposition d = plat::Disposition::kOpenAlways) {
  plat::OpenMode m;
  m.access = plat::Access::kReadWrite;
  m.disposition = d;
  return m;
}

// Holds a lock on byte args[1] of file args[0], announces it with the file
// args[2] and keeps it until args[3] appears (or until it is killed).
TEST_CHILD(win32_lock_holder) {
  plat::File f;
  if (plat::open_file(args[0], rw_mode(), &f) != 0) return 10;
  if (plat::lock_range(f, std::stoull(args[1]), 1) != plat::LockResult::kLocked)
    return 11;
  testsupport::write_text(args[2], "ready");
  testsupport::wait_until([&] { return plat::path_exists(args[3]); }, 60000);
  return 0;
}

TEST(Win32Locks, OtherProcessHoldsUntilKilledAndLockedBytesAreMandatory) {
  TempDir dir;
  std::string data = dir.join("SLOTS.@@1");
  testsupport::write_bytes(data, std::vector<uint8_t>(16, 0x41));
  plat::Process holder = testsupport::spawn_child(
      "win32_lock_holder",
      {data, "5", dir.join("ready"), dir.join("never")});
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return plat::path_exists(dir.join("ready")); }));

  plat::File f;
  ASSERT_EQ(plat::open_file(data, rw_mode(), &f), 0);
  EXPECT_EQ(plat::lock_range(f, 5, 1), plat::LockResult::kBusy);
  EXPECT_EQ(plat::lock_range(f, 4, 3), plat::LockResult::kBusy);
  // Windows locks are mandatory: the held byte cannot even be read, its
  // neighbours can. This is why update mutexes lie beyond the data. Wine
  // does not stop such reads.
  char c = 0;
  if (!under_wine()) {
    EXPECT_EQ(plat::read_at(f, 5, &c, 1), -1);
  }
  EXPECT_EQ(plat::read_at(f, 6, &c, 1), 1);
  EXPECT_EQ(c, 0x41);
  EXPECT_EQ(plat::lock_range(f, 6, 1), plat::LockResult::kLocked);

  plat::kill_process(holder);
  EXPECT_EQ(plat::wait_process(holder), -1);
  EXPECT_EQ(plat::lock_range(f, 5, 1), plat::LockResult::kLocked);
}

TEST(Win32Locks, DosRulesWithinOneProcess) {
  TempDir dir;
  std::string data = dir.join("SLOTS.@@1");
  plat::File a, b;
  ASSERT_EQ(plat::open_file(data, rw_mode(), &a), 0);
  ASSERT_EQ(plat::open_file(data, rw_mode(), &b), 0);

  // Beyond the end of an empty file, and the same handle twice.
  EXPECT_EQ(plat::lock_range(a, plat::kMutexByte, 1), plat::LockResult::kLocked);
  EXPECT_EQ(plat::lock_range(a, plat::kMutexByte, 1), plat::LockResult::kBusy);
  EXPECT_EQ(plat::lock_range(b, plat::kMutexByte, 1), plat::LockResult::kBusy);
  EXPECT_EQ(plat::lock_range_wait(b, plat::kMutexByte, 1, 50),
            plat::LockResult::kBusy);

  EXPECT_EQ(plat::unlock_range(a, plat::kMutexByte, 2), plat::kErrLockViolation);
  EXPECT_EQ(plat::unlock_range(b, plat::kMutexByte, 1), plat::kErrLockViolation);
  EXPECT_EQ(plat::unlock_range(a, plat::kMutexByte, 1), 0);
  EXPECT_EQ(plat::lock_range(b, plat::kMutexByte, 1), plat::LockResult::kLocked);

  // Close drops every lock of the handle at once.
  EXPECT_EQ(plat::lock_range(b, 0, 1), plat::LockResult::kLocked);
  EXPECT_EQ(plat::close_file(b), 0);
  EXPECT_EQ(plat::lock_range(a, 0, 1), plat::LockResult::kLocked);
  EXPECT_EQ(plat::lock_range(a, plat::kMutexByte, 1), plat::LockResult::kLocked);
  EXPECT_EQ(plat::close_file(b), -1);
  EXPECT_EQ(plat::lock_range(b, 0, 1), plat::LockResult::kError);
}

TEST(Win32Files, OpenErrorsAndSharing) {
  TempDir dir;
  std::string file = dir.join("A.DAT");
  std::string ro = dir.join("RO.DAT");
  testsupport::write_text(file, "abc");
  testsupport::write_text(ro, "xyz");
  ASSERT_EQ(plat::set_attributes(ro, plat::kAttrReadOnly), 0);

  struct Case {
    std::string path;
    plat::Access access;
    plat::Disposition disposition;
    int expected;
  } cases[] = {
      {dir.join("MISSING.DAT"), plat::Access::kRead,
       plat::Disposition::kOpenExisting, plat::kErrFileNotFound},
      {dir.join("NODIR\\A.DAT"), plat::Access::kRead,
       plat::Disposition::kOpenExisting, plat::kErrPathNotFound},
      {dir.join("NODIR\\A.DAT"), plat::Access::kWrite,
       plat::Disposition::kCreateAlways, plat::kErrPathNotFound},
      {ro, plat::Access::kReadWrite, plat::Disposition::kOpenExisting,
       plat::kErrAccessDenied},
      {ro, plat::Access::kWrite, plat::Disposition::kCreateAlways,
       plat::kErrAccessDenied},
      {file, plat::Access::kReadWrite, plat::Disposition::kCreateNew,
       plat::kErrFileExists},
      {dir.path(), plat::Access::kRead, plat::Disposition::kOpenExisting,
       plat::kErrAccessDenied},
      {ro, plat::Access::kRead, plat::Disposition::kOpenExisting, 0},
  };
  for (const Case& c : cases) {
    plat::File f;
    plat::OpenMode m;
    m.access = c.access;
    m.disposition = c.disposition;
    EXPECT_EQ(plat::open_file(c.path, m, &f), c.expected) << c.path;
    EXPECT_EQ(f.is_open(), c.expected == 0) << c.path;
  }
  EXPECT_EQ(testsupport::read_text(file), "abc");

  // Compatibility mode shares reading only; deny-none shares everything.
  plat::File compat, other;
  plat::OpenMode m;
  m.share = plat::Share::kCompat;
  ASSERT_EQ(plat::open_file(file, m, &compat), 0);
  EXPECT_EQ(plat::open_file(file, rw_mode(), &other), plat::kErrSharingViolation);
  EXPECT_EQ(plat::open_file(file, plat::OpenMode{}, &other), 0);
  plat::close_file(compat);
  plat::close_file(other);
  plat::File x, y;
  ASSERT_EQ(plat::open_file(file, rw_mode(), &x), 0);
  EXPECT_EQ(plat::open_file(file, rw_mode(), &y), 0);
}

TEST(Win32Files, CreateAlwaysTruncatesHiddenAndSystemFiles) {
  TempDir dir;
  std::string file = dir.join("HIDDEN.LOG");
  testsupport::write_text(file, "old contents");
  ASSERT_EQ(plat::set_attributes(file, plat::kAttrHidden | plat::kAttrSystem), 0);
  testsupport::write_text(file, "new");
  EXPECT_EQ(testsupport::read_text(file), "new");
}

TEST(Win32Files, TransfersLengthAndPosition) {
  TempDir dir;
  plat::File f;
  ASSERT_EQ(plat::open_file(dir.join("T.BIN"), rw_mode(), &f), 0);
  EXPECT_EQ(plat::write_file(f, "0123456789", 10), 10);
  EXPECT_EQ(plat::write_at(f, 20, "Z", 1), 1);
  EXPECT_EQ(plat::file_length(f), 21);
  char buf[32] = {};
  EXPECT_EQ(plat::read_at(f, 8, buf, sizeof buf), 13);  // short read at end
  EXPECT_EQ(buf[0], '8');
  EXPECT_EQ(buf[5], '\0');  // the gap reads as zeros
  EXPECT_EQ(buf[12], 'Z');
  EXPECT_EQ(plat::seek_file(f, 2, plat::Whence::kBegin), 2);
  EXPECT_EQ(plat::set_file_length(f, 4), 0);
  EXPECT_EQ(plat::seek_file(f, 0, plat::Whence::kCurrent), 2);  // unchanged
  EXPECT_EQ(plat::read_file(f, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "23");
  EXPECT_EQ(plat::read_file(f, buf, sizeof buf), 0);
  EXPECT_EQ(plat::seek_file(f, -1, plat::Whence::kBegin), -1);
  EXPECT_EQ(plat::flush_file(f), 0);
}

TEST(Win32Attributes, RoundTripAndDirectoryBit) {
  TempDir dir;
  std::string file = dir.join("F.TXT");
  testsupport::write_text(file, "x");
  const uint8_t values[] = {
      plat::kAttrNormal, plat::kAttrReadOnly, plat::kAttrHidden,
      plat::kAttrSystem, plat::kAttrArchive,
      plat::kAttrReadOnly | plat::kAttrHidden | plat::kAttrSystem |
          plat::kAttrArchive};
  for (uint8_t v : values) {
    ASSERT_EQ(plat::set_attributes(file, v), 0);
    uint8_t got = 0xFF;
    ASSERT_EQ(plat::get_attributes(file, &got), 0);
    EXPECT_EQ(got, file_attr(v));
  }
  // The directory bit is read, never set.
  ASSERT_EQ(plat::set_attributes(dir.path(), plat::kAttrDirectory), 0);
  uint8_t got = 0;
  ASSERT_EQ(plat::get_attributes(dir.path(), &got), 0);
  EXPECT_EQ(got & plat::kAttrDirectory, plat::kAttrDirectory);
  EXPECT_EQ(plat::get_attributes(dir.join("NONE"), &got), plat::kErrFileNotFound);
  EXPECT_EQ(plat::set_attributes(dir.join("NONE"), 0), plat::kErrFileNotFound);
}

std::vector<std::string> names(const std::vector<plat::DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Win32Search, WildcardsAttributeMaskAndTimes) {
  TempDir dir;
  for (const char* n : {"WP.EXE", "WP.~LK", "README", "wp.bak", "W.EXE"}) {
    testsupport::write_text(dir.join(n), n);
  }
  ASSERT_EQ(plat::make_directory(dir.join("SUB")), 0);
  ASSERT_EQ(plat::set_attributes(dir.join("WP.~LK"),
                                 plat::kAttrHidden | plat::kAttrReadOnly), 0);
  ASSERT_EQ(plat::set_attributes(dir.join("README"), plat::kAttrReadOnly), 0);
  ASSERT_EQ(plat::set_attributes(dir.join("W.EXE"), plat::kAttrSystem), 0);

  const uint8_t kAll = plat::kAttrHidden | plat::kAttrSystem | plat::kAttrDirectory;
  struct Case {
    std::string pattern;
    uint8_t mask;
    std::vector<std::string> expected;
  } cases[] = {
      {"*.*", 0, {"README", "WP.EXE", "wp.bak"}},
      {"*.*", kAll, {"README", "SUB", "W.EXE", "WP.EXE", "WP.~LK", "wp.bak"}},
      {"*", plat::kAttrDirectory, {"README", "SUB", "WP.EXE", "wp.bak"}},
      {"wp.*", plat::kAttrHidden, {"WP.EXE", "WP.~LK", "wp.bak"}},
      {"W?.EXE", kAll, {"WP.EXE"}},
      {"*.EXE", kAll, {"W.EXE", "WP.EXE"}},
      {"README.*", 0, {"README"}},
      {"*.", kAll, {"README", "SUB"}},
      {"wp.~lk", 0, {}},
      {"wp.~lk", plat::kAttrHidden, {"WP.~LK"}},
      {"NOTHING.*", kAll, {}},
  };
  for (const Case& c : cases) {
    std::vector<plat::DirEntry> found;
    ASSERT_EQ(plat::find_files(dir.join(c.pattern), c.mask, &found), 0)
        << c.pattern;
    EXPECT_EQ(names(found), c.expected) << c.pattern << " mask " << int(c.mask);
  }

  plat::DirEntry e;
  ASSERT_EQ(plat::find_first(dir.join("wp.~lk"), plat::kAttrHidden, &e), 0);
  EXPECT_EQ(e.attr, file_attr(plat::kAttrHidden | plat::kAttrReadOnly));
  EXPECT_EQ(e.size, 6u);
  uint16_t date = 0, time = 0;
  ASSERT_EQ(plat::get_file_time(dir.join("WP.~LK"), &date, &time), 0);
  EXPECT_EQ(e.dos_date, date);
  EXPECT_EQ(e.dos_time, time);
  EXPECT_EQ(plat::find_first(dir.join("NONE.EXE"), 0, &e), plat::kErrFileNotFound);
  EXPECT_EQ(plat::find_first(dir.join("NONE.*"), 0, &e), plat::kErrNoMoreFiles);
  std::vector<plat::DirEntry> found;
  EXPECT_EQ(plat::find_files(dir.join("NODIR\\*.*"), kAll, &found),
            plat::kErrPathNotFound);
  EXPECT_EQ(plat::find_first(dir.join("NODIR\\*.*"), kAll, &e),
            plat::kErrPathNotFound);
  EXPECT_EQ(plat::find_first(dir.join("NODIR\\WP.EXE"), kAll, &e),
            plat::kErrPathNotFound);
}

TEST(Win32Search, FileTimeRoundTrip) {
  TempDir dir;
  std::string file = dir.join("T.LOG");
  testsupport::write_text(file, "t");
  // 03/15/1994 13:45:30 (DOS time keeps two-second steps).
  uint16_t date = ((1994 - 1980) << 9) | (3 << 5) | 15;
  uint16_t time = (13 << 11) | (45 << 5) | (30 / 2);
  ASSERT_EQ(plat::set_file_time(file, date, time), 0);
  uint16_t d = 0, t = 0;
  ASSERT_EQ(plat::get_file_time(file, &d, &t), 0);
  EXPECT_EQ(d, date);
  EXPECT_EQ(t, time);
}

TEST(Win32Dirs, CurrentDirectoryPerDriveAndUniqueFiles) {
  TempDir dir;
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);

  ASSERT_EQ(plat::make_directory(dir.join("APPS")), 0);
  ASSERT_EQ(plat::change_directory(dir.join("APPS")), 0);
  std::string full = dir.join("APPS");
  int drive = plat::current_drive();
  ASSERT_EQ(drive, std::toupper(full[0]) - 'A' + 1);
  std::string got;
  ASSERT_EQ(plat::get_current_directory(0, &got), 0);
  EXPECT_EQ(got, full.substr(3));
  EXPECT_EQ(plat::change_directory(dir.join("NONE")), plat::kErrPathNotFound);
  EXPECT_EQ(plat::get_current_directory(27, &got), plat::kErrInvalidDrive);

  // Another drive's directory is kept when that drive is not current.
  int other = drive == 3 ? 26 : 3;  // C: or Z:, both exist under Wine
  std::string other_root = std::string(1, char('A' + other - 1)) + ":\\";
  ASSERT_EQ(plat::change_directory(other_root), 0);
  EXPECT_EQ(plat::current_drive(), other);
  ASSERT_EQ(plat::get_current_directory(drive, &got), 0);
  EXPECT_EQ(got, full.substr(3));
  ASSERT_EQ(plat::get_current_directory(0, &got), 0);
  EXPECT_EQ(got, "");

  plat::File a, b;
  std::string pa, pb;
  ASSERT_EQ(plat::create_unique_file(dir.path() + "\\", &a, &pa), 0);
  ASSERT_EQ(plat::create_unique_file(dir.path() + "\\", &b, &pb), 0);
  EXPECT_NE(pa, pb);
  EXPECT_EQ(pa.substr(0, dir.path().size()), dir.path());
  EXPECT_EQ(pa.size(), dir.path().size() + 1 + 8);
  EXPECT_EQ(plat::write_file(a, "swap", 4), 4);
  EXPECT_TRUE(plat::path_exists(pa));

  ASSERT_EQ(plat::change_directory(cwd), 0);
}

TEST(Win32Dirs, RenameRemoveAndTheirErrors) {
  TempDir dir;
  std::string a = dir.join("A.EXE"), b = dir.join("A.@@@");
  testsupport::write_text(a, "prog");
  testsupport::write_text(dir.join("OTHER"), "o");
  EXPECT_EQ(plat::rename_file(a, b), 0);
  EXPECT_FALSE(plat::path_exists(a));
  EXPECT_EQ(testsupport::read_text(b), "prog");
  EXPECT_EQ(plat::rename_file(dir.join("OTHER"), b), plat::kErrFileExists);
  EXPECT_EQ(plat::rename_file(a, b), plat::kErrFileNotFound);
  ASSERT_EQ(plat::set_attributes(b, plat::kAttrReadOnly), 0);
  EXPECT_EQ(plat::remove_file(b), plat::kErrAccessDenied);
  ASSERT_EQ(plat::set_attributes(b, plat::kAttrNormal), 0);
  EXPECT_EQ(plat::remove_file(b), 0);
  EXPECT_EQ(plat::remove_file(b), plat::kErrFileNotFound);
  ASSERT_EQ(plat::make_directory(dir.join("D")), 0);
  EXPECT_EQ(plat::make_directory(dir.join("D")), plat::kErrFileExists);
  testsupport::write_text(dir.join("D\\X"), "x");
  EXPECT_EQ(plat::remove_directory(dir.join("D")), plat::kErrAccessDenied);
  EXPECT_EQ(plat::remove_file(dir.join("D\\X")), 0);
  EXPECT_EQ(plat::remove_directory(dir.join("D")), 0);
}

}  // namespace

namespace {

TEST(Win32Environment, SetAndUnsetReachTheSystemAndTheCRuntime) {
  const std::string name = "QUORVA_WIN32_TEST_VAR";
  std::string v;
  plat::set_env(name, "one two");
  ASSERT_TRUE(plat::get_env(name, &v));
  EXPECT_EQ(v, "one two");
  const char* crt = std::getenv(name.c_str());
  ASSERT_NE(crt, nullptr);
  EXPECT_STREQ(crt, "one two");
  plat::set_env(name, "");
  EXPECT_TRUE(plat::get_env(name, &v));  // set, but empty
  EXPECT_EQ(v, "");
  plat::unset_env(name);
  EXPECT_FALSE(plat::get_env(name, &v));
  EXPECT_EQ(std::getenv(name.c_str()), nullptr);
}

}  // namespace
