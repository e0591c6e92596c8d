// Win32 backend: what Windows adds to the portable rules (mandatory locks,
// sharing modes, hidden files, plain-name search, per-drive directories).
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

plat::OpenMode rw_mode(plat::Disposition d = plat::Disposition::kOpenAlways) {
  plat::OpenMode m;
  m.access = plat::Access::kReadWrite;
  m.disposition = d;
  return m;
}

TEST(Win32Locks, LockedBytesCannotBeReadThroughOtherHandles) {
  TempDir dir;
  std::string data = dir.join("1.LOG");
  testsupport::write_bytes(data, std::vector<uint8_t>(16, 0x41));
  plat::File holder, reader;
  ASSERT_EQ(plat::open_file(data, rw_mode(), &holder), 0);
  ASSERT_EQ(plat::open_file(data, rw_mode(), &reader), 0);
  ASSERT_EQ(plat::lock_range(holder, 5, 1), plat::LockResult::kLocked);
  ASSERT_EQ(plat::lock_range(holder, plat::kMutexByte, 1),
            plat::LockResult::kLocked);
  char buf[16] = {};
  // Windows locks are mandatory, which is why update mutexes lie beyond the
  // data: a lock there leaves every data byte readable. Wine does not stop
  // reads of locked bytes at all.
  if (!under_wine()) {
    EXPECT_EQ(plat::read_at(reader, 5, buf, 1), -1);
  }
  EXPECT_EQ(plat::read_at(reader, 6, buf, 10), 10);
  EXPECT_EQ(buf[0], 0x41);
  ASSERT_EQ(plat::unlock_range(holder, 5, 1), 0);
  EXPECT_EQ(plat::read_at(reader, 0, buf, sizeof buf), 16);
}

TEST(Win32Files, SharingModes) {
  TempDir dir;
  std::string file = dir.join("A.DAT");
  testsupport::write_text(file, "abc");
  // Compatibility mode shares reading only; deny-none shares everything.
  plat::File compat, other;
  plat::OpenMode m;
  m.share = plat::Share::kCompat;
  ASSERT_EQ(plat::open_file(file, m, &compat), 0);
  EXPECT_EQ(plat::open_file(file, rw_mode(), &other),
            plat::kErrSharingViolation);
  EXPECT_FALSE(other.is_open());
  EXPECT_EQ(plat::open_file(file, plat::OpenMode{}, &other), 0);
  plat::close_file(compat);
  plat::close_file(other);
  plat::File x, y;
  ASSERT_EQ(plat::open_file(file, rw_mode(), &x), 0);
  EXPECT_EQ(plat::open_file(file, rw_mode(), &y), 0);
  // A directory is no file to open.
  plat::File d;
  EXPECT_EQ(plat::open_file(dir.path(), plat::OpenMode{}, &d),
            plat::kErrAccessDenied);
}

TEST(Win32Files, CreateAlwaysTruncatesHiddenAndSystemFiles) {
  TempDir dir;
  std::string file = dir.join("HIDDEN.LOG");
  testsupport::write_text(file, "old contents");
  ASSERT_EQ(plat::set_attributes(file, plat::kAttrHidden | plat::kAttrSystem),
            0);
  testsupport::write_text(file, "new");
  EXPECT_EQ(testsupport::read_text(file), "new");
}

TEST(Win32Attributes, ArchiveBit) {
  TempDir dir;
  std::string file = dir.join("F.TXT");
  testsupport::write_text(file, "x");
  uint8_t got = 0;
  ASSERT_EQ(plat::set_attributes(file, plat::kAttrArchive | plat::kAttrHidden),
            0);
  ASSERT_EQ(plat::get_attributes(file, &got), 0);
  EXPECT_EQ(got, plat::kAttrArchive | plat::kAttrHidden);
  ASSERT_EQ(plat::set_attributes(file, plat::kAttrNormal), 0);
  ASSERT_EQ(plat::get_attributes(file, &got), 0);
  // Wine keeps only hidden and system and reports every file as archive.
  EXPECT_EQ(got, under_wine() ? plat::kAttrArchive : plat::kAttrNormal);
}

// Devices are not regular files: a no_follow open and set_attributes()
// refuse them, while the same device opens without the flag. (Wine cannot
// make the links that the flag is about; see platform.h.)
TEST(Win32NoFollow, DevicesAreRefused) {
  plat::OpenMode mode = rw_mode(plat::Disposition::kOpenExisting);
  plat::File f;
  ASSERT_EQ(plat::open_file("NUL", mode, &f), 0);
  plat::close_file(f);
  mode.no_follow = true;
  EXPECT_EQ(plat::open_file("NUL", mode, &f), plat::kErrAccessDenied);
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(plat::set_attributes("NUL", plat::kAttrNormal),
            plat::kErrAccessDenied);
  // A file in the same open works, hidden and system bits and all.
  TempDir dir;
  std::string file = dir.join("0.@@1");
  testsupport::write_text(file, "slots");
  ASSERT_EQ(plat::set_attributes(file, plat::kAttrHidden | plat::kAttrSystem),
            0);
  EXPECT_EQ(plat::open_file(file, mode, &f), 0);
  plat::close_file(f);
}

// A file with a second name (a hard link, which Windows and Wine make) may
// be another user's: a no_follow open refuses it in every disposition, a
// truncating one without cutting it, and set_attributes() leaves it alone
// unless asked for what it has. file_id tells the two names' file from
// another.
TEST(Win32NoFollow, HardLinksAreRefusedUntouched) {
  TempDir dir;
  std::string victim = dir.join("victim"), link = dir.join("3.AUD");
  testsupport::write_text(victim, "keep");
  if (!CreateHardLinkA(link.c_str(), victim.c_str(), nullptr)) {
    GTEST_SKIP() << "no hard links on this file system";
  }
  for (plat::Disposition d :
       {plat::Disposition::kOpenExisting, plat::Disposition::kOpenAlways,
        plat::Disposition::kCreateAlways}) {
    plat::OpenMode mode = rw_mode(d);
    mode.no_follow = true;
    plat::File f;
    EXPECT_EQ(plat::open_file(link, mode, &f), plat::kErrAccessDenied) << int(d);
    EXPECT_FALSE(f.is_open());
  }
  EXPECT_EQ(testsupport::read_text(victim), "keep");
  EXPECT_EQ(plat::set_attributes(link, plat::kAttrReadOnly), plat::kErrAccessDenied);
  uint8_t attr = 0xFF;
  ASSERT_EQ(plat::get_attributes(victim, &attr), 0);
  EXPECT_EQ(attr & plat::kAttrReadOnly, 0);

  plat::File a, b, c;
  plat::FileId ia, ib, ic;
  ASSERT_EQ(plat::open_file(victim, plat::OpenMode(), &a), 0);
  ASSERT_EQ(plat::open_file(link, plat::OpenMode(), &b), 0);
  std::string other = dir.join("other");
  testsupport::write_text(other, "keep");
  ASSERT_EQ(plat::open_file(other, plat::OpenMode(), &c), 0);
  ASSERT_EQ(plat::file_id(a, &ia), 0);
  ASSERT_EQ(plat::file_id(b, &ib), 0);
  ASSERT_EQ(plat::file_id(c, &ic), 0);
  EXPECT_EQ(ia, ib);
  EXPECT_FALSE(ia == ic);
}

std::vector<std::string> names(const std::vector<plat::DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

// Plain names go to the system directly; the same filters must apply.
TEST(Win32Search, PlainNamesAndNamesWithoutExtension) {
  TempDir dir;
  for (const char* n : {"WP.EXE", "WP.~LK", "README", "W.EXE"}) {
    testsupport::write_text(dir.join(n), n);
  }
  ASSERT_EQ(plat::make_directory(dir.join("SUB")), 0);
  ASSERT_EQ(plat::set_attributes(dir.join("WP.~LK"),
                                 plat::kAttrHidden | plat::kAttrReadOnly),
            0);
  const uint8_t kAll =
      plat::kAttrHidden | plat::kAttrSystem | plat::kAttrDirectory;
  struct Case {
    std::string pattern;
    uint8_t mask;
    std::vector<std::string> expected;
  } cases[] = {
      {"wp.~lk", 0, {}},
      {"wp.~lk", plat::kAttrHidden, {"WP.~LK"}},
      {"sub", 0, {}},
      {"sub", plat::kAttrDirectory, {"SUB"}},
      {"*.", kAll, {"README", "SUB"}},
      {"README.", 0, {"README"}},
      {"WP.", 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<plat::DirEntry> found;
    ASSERT_EQ(plat::find_files(dir.join(c.pattern), c.mask, &found), 0)
        << c.pattern;
    EXPECT_EQ(names(found), c.expected) << c.pattern << " mask " << int(c.mask);
  }
  plat::DirEntry e;
  ASSERT_EQ(plat::find_first(dir.join("wp.~lk"), plat::kAttrHidden, &e), 0);
  EXPECT_EQ(e.attr & ~plat::kAttrArchive,
            plat::kAttrHidden | plat::kAttrReadOnly);
  EXPECT_EQ(e.size, 6u);
  EXPECT_EQ(plat::find_first(dir.join("NODIR\\WP.EXE"), kAll, &e),
            plat::kErrPathNotFound);
}

TEST(Win32Dirs, EachDriveKeepsItsCurrentDirectory) {
  TempDir dir;
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);

  ASSERT_EQ(plat::make_directory(dir.join("APPS")), 0);
  ASSERT_EQ(plat::change_directory(dir.join("APPS")), 0);
  std::string full = dir.join("APPS");
  int drive = plat::current_drive();
  ASSERT_EQ(drive, std::toupper(static_cast<unsigned char>(full[0])) - 'A' + 1);
  std::string got;
  ASSERT_EQ(plat::get_current_directory(0, &got), 0);
  EXPECT_EQ(got, full.substr(3));
  EXPECT_EQ(plat::change_directory(dir.join("NONE")), plat::kErrPathNotFound);
  EXPECT_EQ(plat::get_current_directory(27, &got), plat::kErrInvalidDrive);

  // After another drive became current, the first one still has its own.
  int other = drive == 3 ? 26 : 3;  // C: or Z:, both exist under Wine
  std::string other_root = std::string(1, char('A' + other - 1)) + ":\\";
  ASSERT_EQ(plat::change_directory(other_root), 0);
  EXPECT_EQ(plat::current_drive(), other);
  ASSERT_EQ(plat::get_current_directory(drive, &got), 0);
  EXPECT_EQ(got, full.substr(3));
  ASSERT_EQ(plat::get_current_directory(0, &got), 0);
  EXPECT_EQ(got, "");
  // A bare drive goes back to that drive's directory.
  ASSERT_EQ(plat::change_directory(full.substr(0, 2)), 0);
  ASSERT_EQ(plat::get_current_directory(0, &got), 0);
  EXPECT_EQ(got, full.substr(3));

  ASSERT_EQ(plat::change_directory(cwd), 0);
}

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

// Under Wine on a Linux host, a host's symbolic link where a shared file
// belongs is refused as natively, though Wine shows it as the file it
// names: no open for a shared file goes through it (the file it names
// stays whole), its attributes and rights are left alone, and removing it
// removes the link, never that file.
TEST(Win32UnderWine, AHostLinkInAShareIsRefusedAsNatively) {
  plat::HostEntry probe;
  TempDir dir;
  if (plat::host_entry(dir.path(), &probe) == plat::kErrInvalidFunction) {
    GTEST_SKIP() << "not under Wine on a Linux host";
  }
  std::string victim = dir.join("victim"), link = dir.join("0.AUD");
  testsupport::write_text(victim, "keep");
  // The host's own ln, in the directory (Wine gives a Unix program the
  // host path of the current one, and does not wait for it).
  std::string cwd;
  ASSERT_EQ(plat::full_directory_path(".", &cwd), 0);
  ASSERT_EQ(plat::change_directory(dir.path()), 0);
  plat::Process ln;
  ASSERT_EQ(plat::spawn_process("Z:\\bin\\ln", {"-s", "victim", "0.AUD"}, &ln), 0);
  plat::wait_process(ln);
  ASSERT_EQ(plat::change_directory(cwd), 0);
  // Wine's own removal of the folder would not end with the link there.
  struct Unlink {
    std::string path;
    ~Unlink() { plat::remove_file(path); }
  } unlink_at_end{link};
  plat::HostEntry e;
  ASSERT_TRUE(testsupport::wait_until([&] {
    return plat::host_entry(link, &e) == 0 && e.type == plat::HostEntry::kLink;
  }));

  struct Open {
    const char* what;
    plat::OpenMode mode;
  };
  const Open opens[] = {
      {"no_follow, cut", {.access = plat::Access::kWrite,
                          .disposition = plat::Disposition::kCreateAlways,
                          .no_follow = true}},
      {"shared, appended", {.access = plat::Access::kReadWrite,
                            .disposition = plat::Disposition::kOpenAlways,
                            .append = true,
                            .shared = true}},
      {"published, cut", {.access = plat::Access::kWrite,
                          .disposition = plat::Disposition::kCreateAlways,
                          .published = true}},
      {"no_follow, read", {.access = plat::Access::kRead, .no_follow = true}},
  };
  for (const Open& o : opens) {
    plat::File f;
    EXPECT_EQ(plat::open_file(link, o.mode, &f), plat::kErrAccessDenied) << o.what;
  }
  EXPECT_EQ(plat::set_attributes(link, plat::kAttrReadOnly), plat::kErrAccessDenied);
  EXPECT_EQ(plat::share_existing_file(link, true), plat::kErrAccessDenied);
  EXPECT_EQ(testsupport::read_text(victim), "keep");
  uint8_t attr = 0;
  ASSERT_EQ(plat::get_attributes(victim, &attr), 0);
  EXPECT_EQ(attr & plat::kAttrReadOnly, 0);

  EXPECT_EQ(plat::remove_file(link), 0);
  EXPECT_EQ(plat::host_entry(link, &e), plat::kErrFileNotFound);
  EXPECT_EQ(testsupport::read_text(victim), "keep");
}

}  // namespace
