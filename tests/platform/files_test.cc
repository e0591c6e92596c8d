// Files, attributes and directory search with real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

using plat::Access;
using plat::Disposition;

// Returns the code of open_file unchanged, so that tests can compare errors directly. Links are
// followed unless the caller asks otherwise, and append stays at the OpenMode default.
int open_with(const std::string& path, Access access, Disposition disp,
              plat::File* f, bool no_follow = false) {
  plat::OpenMode mode;
  mode.access = access;
  mode.disposition = disp;
  mode.no_follow = no_follow;
  return plat::open_file(path, mode, f);
}

TEST(OpenFileTest, DispositionsAndTheirErrors) {
  testsupport::TempDir dir;
  std::string existing = dir.join("HAVE.DAT");
  testsupport::write_text(existing, "12345");
  std::string missing = dir.join("NONE.DAT");
  std::string in_missing_dir = dir.join("NODIR") + "\\X.DAT";

  struct Case {
    const char* what;
    std::string path;
    Access access;
    Disposition disp;
    int rc;
    // Compared only when the open succeeds; the -1 of the failing cases is a filler.
    int64_t length;  // afterwards, when opened
  } cases[] = {
      {"open missing", missing, Access::kRead, Disposition::kOpenExisting,
       plat::kErrFileNotFound, -1},
      {"open in missing dir", in_missing_dir, Access::kRead,
       Disposition::kOpenExisting, plat::kErrPathNotFound, -1},
      {"create in missing dir", in_missing_dir, Access::kReadWrite,
       Disposition::kCreateAlways, plat::kErrPathNotFound, -1},
      {"create new on existing", existing, Access::kReadWrite,
       Disposition::kCreateNew, plat::kErrFileExists, -1},
      {"open existing", existing, Access::kRead, Disposition::kOpenExisting, 0,
       5},
      {"open always keeps data", existing, Access::kReadWrite,
       Disposition::kOpenAlways, 0, 5},
      {"open always creates", missing, Access::kReadWrite,
       Disposition::kOpenAlways, 0, 0},
      {"create always truncates", existing, Access::kWrite,
       Disposition::kCreateAlways, 0, 0},
      {"open a directory for writing", dir.path(), Access::kReadWrite,
       Disposition::kOpenExisting, plat::kErrAccessDenied, -1},
  };
  // Refusing links changes nothing for regular files and directories.
  for (bool no_follow : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(no_follow ? "no_follow" : "following");
      // Each case starts from the same state, because earlier ones change it: "create always
      // truncates" leaves the existing file empty and "open always creates" leaves the missing one
      // behind, which would spoil "open missing" in the second pass.
      testsupport::write_text(existing, "12345");
      // The result is ignored, since the file is usually not there.
      plat::remove_file(missing);
      plat::File f;
      EXPECT_EQ(open_with(c.path, c.access, c.disp, &f, no_follow), c.rc)
          << c.what;
      // The handle must agree with the code: a failed open leaves it closed.
      EXPECT_EQ(f.is_open(), c.rc == 0) << c.what;
      if (c.rc == 0) {
        EXPECT_EQ(plat::file_length(f), c.length) << c.what;
      }
    }
    plat::File f;
    EXPECT_EQ(open_with(dir.join("NEW.DAT"), Access::kReadWrite,
                        Disposition::kCreateNew, &f, no_follow),
              0);
    plat::close_file(f);
    // Removing the file lets kCreateNew find the name free again in the second pass.
    EXPECT_EQ(plat::remove_file(dir.join("NEW.DAT")), 0);
    // Not a regular file, even for reading.
    EXPECT_EQ(open_with(dir.path(), Access::kRead, Disposition::kOpenExisting,
                        &f, true),
              plat::kErrAccessDenied);
  }
}

TEST(OpenFileTest, AppendModePutsEveryWriteAtTheEnd) {
  testsupport::TempDir dir;
  std::string path = dir.join("LOG.AUD");
  testsupport::write_text(path, "ab");
  plat::OpenMode mode;
  mode.access = Access::kReadWrite;
  mode.append = true;
  plat::File f;
  ASSERT_EQ(plat::open_file(path, mode, &f), 0);
  // The seek itself succeeds and reports 0, yet the next write lands after "ab", which gives
  // "abcd".
  EXPECT_EQ(plat::seek_file(f, 0, plat::Whence::kBegin), 0);
  EXPECT_EQ(plat::write_file(f, "cd", 2), 2);
  // In append mode the offset of a positional write is ignored as well: the "e" goes to the end,
  // not over the "a". Reads keep their offset, as the read from 0 below shows.
  EXPECT_EQ(plat::write_at(f, 0, "e", 1), 1);
  char buf[16] = {};
  ASSERT_EQ(plat::read_at(f, 0, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  // The line cut back under a lock, then the next append.
  ASSERT_EQ(plat::lock_range(f, plat::kMutexByte, 1), plat::LockResult::kLocked);
  // Cutting "abcde" to 3 leaves "abc", and the following write goes to the new end, giving "abcX".
  // The lock on kMutexByte is held from before the cut until after the write and does not hinder
  // the handle that owns it.
  EXPECT_EQ(plat::set_file_length(f, 3), 0);
  EXPECT_EQ(plat::write_file(f, "X", 1), 1);
  EXPECT_EQ(plat::unlock_range(f, plat::kMutexByte, 1), 0);
  EXPECT_EQ(plat::close_file(f), 0);
  EXPECT_EQ(testsupport::read_text(path), "abcX");
  // A reader still cannot cut.
  ASSERT_EQ(open_with(path, Access::kRead, Disposition::kOpenExisting, &f), 0);
  // The handle was opened for reading only, so the cut fails and the length stays at 4.
  EXPECT_NE(plat::set_file_length(f, 1), 0);
  EXPECT_EQ(plat::file_length(f), 4);
}

TEST(OpenFileTest, ReadOnlyFilesCannotBeWrittenTruncatedOrRemoved) {
  testsupport::TempDir dir;
  std::string path = dir.join("RO.TXT");
  testsupport::write_text(path, "keep");
  ASSERT_EQ(plat::set_attributes(path, plat::kAttrReadOnly), 0);

  // Asking for write access is enough to be refused, with or without read access.
  for (Access a : {Access::kWrite, Access::kReadWrite}) {
    plat::File f;
    EXPECT_EQ(open_with(path, a, Disposition::kOpenExisting, &f),
              plat::kErrAccessDenied);
    EXPECT_FALSE(f.is_open());
  }
  plat::File f;
  // The refusal must come before any truncation; the text "keep" read back below shows that it
  // does.
  EXPECT_EQ(open_with(path, Access::kWrite, Disposition::kCreateAlways, &f),
            plat::kErrAccessDenied);
  // The DOS and Windows rule: the read-only attribute also protects the name. On POSIX systems the
  // right to remove depends on the directory, so the platform layer has to check the attribute
  // itself there.
  EXPECT_EQ(plat::remove_file(path), plat::kErrAccessDenied);
  EXPECT_EQ(testsupport::read_text(path), "keep");
  EXPECT_EQ(open_with(path, Access::kRead, Disposition::kOpenExisting, &f), 0);
  plat::close_file(f);

  // Setting kAttrNormal takes the read-only bit off, after which the write and the removal refused
  // above both work.
  ASSERT_EQ(plat::set_attributes(path, plat::kAttrNormal), 0);
  EXPECT_EQ(open_with(path, Access::kReadWrite, Disposition::kOpenExisting, &f),
            0);
  EXPECT_EQ(plat::write_at(f, 0, "K", 1), 1);
  plat::close_file(f);
  EXPECT_EQ(testsupport::read_text(path), "Keep");
  EXPECT_EQ(plat::remove_file(path), 0);
  EXPECT_FALSE(plat::path_exists(path));
}

TEST(OpenFileTest, TransfersPositionsAndLength) {
  testsupport::TempDir dir;
  std::string path = dir.join("T.BIN");
  plat::File f;
  ASSERT_EQ(open_with(path, Access::kReadWrite, Disposition::kCreateNew, &f),
            0);
  EXPECT_EQ(plat::write_file(f, "hello", 5), 5);
  // The write left the position at 5. Going back to 1 leaves four bytes, so a request for 16
  // returns 4, and the next read at the end returns 0 rather than an error.
  EXPECT_EQ(plat::seek_file(f, 1, plat::Whence::kBegin), 1);
  char buf[16] = {};
  EXPECT_EQ(plat::read_file(f, buf, sizeof buf), 4) << "short read at end";
  EXPECT_EQ(std::string(buf, 4), "ello");
  EXPECT_EQ(plat::read_file(f, buf, sizeof buf), 0);
  // seek_file returns the new absolute position: 5 - 2 = 3 from the end, then 3 + 1 = 4 from
  // there.
  EXPECT_EQ(plat::seek_file(f, -2, plat::Whence::kEnd), 3);
  EXPECT_EQ(plat::seek_file(f, 1, plat::Whence::kCurrent), 4);

  // Writes past the end leave zeros in the gap.
  EXPECT_EQ(plat::write_at(f, 8, "Z", 1), 1);
  // One byte at offset 8 makes the length 9. Offsets 5 to 7 were not written and read as zeros.
  EXPECT_EQ(plat::file_length(f), 9);
  EXPECT_EQ(plat::read_at(f, 4, buf, 5), 5);
  // The explicit length is needed: a string built from the literal alone would stop at the first
  // zero byte.
  EXPECT_EQ(std::string(buf, 5), std::string("o\0\0\0Z", 5));

  EXPECT_EQ(plat::set_file_length(f, 2), 0);
  EXPECT_EQ(plat::file_length(f), 2);
  // Growing after a cut must give zeros, not the old bytes: "hello" cut to 2 and set to 6 reads as
  // "he" and four zeros.
  EXPECT_EQ(plat::set_file_length(f, 6), 0);
  EXPECT_EQ(plat::read_at(f, 0, buf, 16), 6);
  EXPECT_EQ(std::string(buf, 6), std::string("he\0\0\0\0", 6));
  EXPECT_EQ(plat::flush_file(f), 0);
  EXPECT_EQ(plat::close_file(f), 0);
  // The first close ends the handle's use, so a second close and a later read both report -1.
  EXPECT_EQ(plat::close_file(f), -1);
  EXPECT_EQ(plat::read_file(f, buf, 1), -1);
}

TEST(AttributesTest, RoundTripOfEachBitAndCombinations) {
  testsupport::TempDir dir;
  std::string path = dir.join("A.DAT");
  testsupport::write_text(path, "x");
  // Only these three bits are compared, since a system may report others for a plain file, such as
  // the archive bit on Windows.
  const uint8_t kMask = plat::kAttrReadOnly | plat::kAttrHidden |
                        plat::kAttrSystem;
  // Each value replaces the one before, so a bit left over from the previous round fails the
  // comparison; System after Hidden must read back without Hidden. The casts are there because
  // or-ing the constants gives int and the list needs one type.
  for (uint8_t bits :
       {uint8_t(plat::kAttrHidden), uint8_t(plat::kAttrSystem),
        uint8_t(plat::kAttrReadOnly),
        uint8_t(plat::kAttrHidden | plat::kAttrSystem),
        uint8_t(plat::kAttrReadOnly | plat::kAttrHidden | plat::kAttrSystem),
        uint8_t(plat::kAttrNormal)}) {
    ASSERT_EQ(plat::set_attributes(path, bits), 0) << int(bits);
    uint8_t got = 0xff;
    ASSERT_EQ(plat::get_attributes(path, &got), 0);
    EXPECT_EQ(got & kMask, bits) << "set " << int(bits);
    EXPECT_EQ(got & plat::kAttrDirectory, 0);
  }
  uint8_t got = 0;
  ASSERT_EQ(plat::get_attributes(dir.path(), &got), 0);
  EXPECT_EQ(got & plat::kAttrDirectory, plat::kAttrDirectory);
  // The directory bit cannot be set on a file.
  ASSERT_EQ(plat::set_attributes(path, plat::kAttrDirectory), 0);
  // Asking for the directory bit returns success and the bit is dropped, so the call's code alone
  // does not tell the caller.
  ASSERT_EQ(plat::get_attributes(path, &got), 0);
  EXPECT_EQ(got & plat::kAttrDirectory, 0);
  EXPECT_EQ(plat::get_attributes(dir.join("NONE"), &got),
            plat::kErrFileNotFound);
  EXPECT_EQ(plat::set_attributes(dir.join("NONE"), 0), plat::kErrFileNotFound);
}

TEST(FileTimeTest, DosDateAndTimeRoundTrip) {
  testsupport::TempDir dir;
  std::string path = dir.join("T.DAT");
  testsupport::write_text(path, "x");
  // 15 March 1994, 13:45:30 (DOS keeps seconds in 2-second steps).
  uint16_t date = ((1994 - 1980) << 9) | (3 << 5) | 15;
  // The packed date is 14 * 512 + 3 * 32 + 15 = 7279 and the time 13 * 2048 + 45 * 32 + 15 =
  // 28079. The seconds must be even for an exact round trip: 31 would be stored as 15 and come
  // back as 30.
  uint16_t time = (13 << 11) | (45 << 5) | (30 / 2);
  ASSERT_EQ(plat::set_file_time(path, date, time), 0);
  uint16_t d = 0, t = 0;
  ASSERT_EQ(plat::get_file_time(path, &d, &t), 0);
  EXPECT_EQ(d, date);
  EXPECT_EQ(t, time);
  plat::DirEntry e;
  // A directory search for the plain name must report the same packed stamps as get_file_time.
  ASSERT_EQ(plat::find_first(path, 0, &e), 0);
  EXPECT_EQ(e.dos_date, date);
  EXPECT_EQ(e.dos_time, time);
  EXPECT_EQ(plat::get_file_time(dir.join("NONE"), &d, &t),
            plat::kErrFileNotFound);
}

// Gives each test its own directory with ordinary, hidden, system and read-only files and one
// subdirectory, and a helper that turns a search into a set of names. GoogleTest builds a new
// fixture object for each test, so changes made by one do not reach the next.
class FindFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"A.TXT", "b.txt", "README", "c.dat", "H.TXT",
                             "S.SYS", "LONGNAME.TXT"}) {
      // Each file contains its own name, so its size is the length of the name: 6 for README.
      testsupport::write_text(dir_.join(name), name);
    }
    ASSERT_EQ(plat::make_directory(dir_.join("SUB")), 0);
    // Attributes come after the contents, because a file marked read-only could no longer be
    // opened for writing.
    ASSERT_EQ(plat::set_attributes(dir_.join("H.TXT"), plat::kAttrHidden), 0);
    ASSERT_EQ(plat::set_attributes(dir_.join("S.SYS"), plat::kAttrSystem), 0);
    ASSERT_EQ(plat::set_attributes(dir_.join("README"), plat::kAttrReadOnly),
              0);
  }

  // Demands a return code of 0, so a pattern without any match has to succeed with an empty list.
  // Going through a set makes the result independent of directory order, and comparing the sizes
  // reveals a name reported twice.
  std::set<std::string> names(const std::string& pattern, uint8_t mask) {
    std::vector<plat::DirEntry> found;
    EXPECT_EQ(plat::find_files(dir_.path() + "\\" + pattern, mask, &found), 0)
        << pattern;
    std::set<std::string> out;
    for (const plat::DirEntry& e : found) out.insert(e.name);
    EXPECT_EQ(out.size(), found.size()) << "an entry listed twice";
    return out;
  }

  testsupport::TempDir dir_;
};

TEST_F(FindFilesTest, WildcardsAndTheAttributeMask) {
  using S = std::set<std::string>;
  struct Case {
    const char* pattern;
    // Hidden, system and directory entries appear only when their bit is given, and they join the
    // ordinary files instead of replacing them. README is read-only and is listed with mask 0 too,
    // so that bit needs no permission.
    uint8_t mask;
    S expected;
  } cases[] = {
      {"*.*", 0, S{"A.TXT", "b.txt", "README", "c.dat", "LONGNAME.TXT"}},
      {"*", 0, S{"A.TXT", "b.txt", "README", "c.dat", "LONGNAME.TXT"}},
      {"*.TXT", 0, S{"A.TXT", "b.txt", "LONGNAME.TXT"}},
      {"?.txt", 0, S{"A.TXT", "b.txt"}},
      {"READ*.*", 0, S{"README"}},
      {"*.D?T", 0, S{"c.dat"}},
      {"a.txt", 0, S{"A.TXT"}},
      {"NOMATCH*", 0, S{}},
      {"*.*", plat::kAttrHidden, S{"A.TXT", "b.txt", "README", "c.dat",
                                   "LONGNAME.TXT", "H.TXT"}},
      {"*.*", plat::kAttrSystem, S{"A.TXT", "b.txt", "README", "c.dat",
                                   "LONGNAME.TXT", "S.SYS"}},
      {"*.*", plat::kAttrDirectory, S{"A.TXT", "b.txt", "README", "c.dat",
                                      "LONGNAME.TXT", "SUB"}},
      {"S*", plat::kAttrHidden | plat::kAttrSystem | plat::kAttrDirectory,
       S{"S.SYS", "SUB"}},
  };
  for (const Case& c : cases) {
    // Matching ignores case, so "?.txt" finds both A.TXT and b.txt, and "*.*" also matches README,
    // which has no dot. The mask applies to a matching name as well: "*.TXT" with mask 0 leaves
    // out H.TXT.
    EXPECT_EQ(names(c.pattern, c.mask), c.expected)
        << c.pattern << " mask " << int(c.mask);
  }
}

TEST_F(FindFilesTest, EntriesCarryAttributesAndSizes) {
  std::vector<plat::DirEntry> found;
  // With all mask bits set nothing is filtered by attribute, so "." and ".." would show up here if
  // the search let them through.
  ASSERT_EQ(plat::find_files(dir_.path() + "\\*.*", 0xff, &found), 0);
  bool saw_readme = false, saw_sub = false;
  for (const plat::DirEntry& e : found) {
    EXPECT_NE(e.name, ".");
    EXPECT_NE(e.name, "..");
    if (e.name == "README") {
      saw_readme = true;
      EXPECT_EQ(e.size, 6u);
      EXPECT_TRUE(e.attr & plat::kAttrReadOnly);
      EXPECT_NE(e.dos_date, 0);
    }
    if (e.name == "SUB") {
      saw_sub = true;
      EXPECT_TRUE(e.attr & plat::kAttrDirectory);
    }
  }
  // Without the two flags an entry missing from the list would skip its checks in the loop and go
  // unnoticed.
  EXPECT_TRUE(saw_readme);
  EXPECT_TRUE(saw_sub);
}

TEST_F(FindFilesTest, FirstMatchAndItsErrors) {
  plat::DirEntry e;
  EXPECT_EQ(plat::find_first(dir_.path() + "\\READ*", 0, &e), 0);
  EXPECT_EQ(e.name, "README");
  // The error depends on the pattern: a wildcard without a match gives kErrNoMoreFiles, a plain
  // name gives kErrFileNotFound.
  EXPECT_EQ(plat::find_first(dir_.path() + "\\*.XYZ", 0, &e),
            plat::kErrNoMoreFiles);
  EXPECT_EQ(plat::find_first(dir_.path() + "\\NONE.DAT", 0, &e),
            plat::kErrFileNotFound);
  EXPECT_EQ(plat::find_first(dir_.path() + "\\H.TXT", 0, &e),
            plat::kErrFileNotFound)
      << "hidden without the hidden bit in the mask";
  std::vector<plat::DirEntry> found;
  // A missing directory is an error even for find_files, which otherwise returns 0 when nothing
  // matches.
  EXPECT_EQ(plat::find_files(dir_.path() + "\\NODIR\\*.*", 0, &found),
            plat::kErrPathNotFound);
  EXPECT_TRUE(found.empty());
}

TEST(NamesTest, RenameRemoveAndDirectories) {
  testsupport::TempDir dir;
  std::string a = dir.join("A.DAT"), b = dir.join("B.DAT");
  testsupport::write_text(a, "a");
  testsupport::write_text(b, "b");
  // Renaming over an existing name fails and leaves the target's text alone. Code that means to
  // replace a file uses replace_file instead.
  EXPECT_EQ(plat::rename_file(a, b), plat::kErrFileExists)
      << "rename never replaces";
  EXPECT_EQ(testsupport::read_text(b), "b");
  EXPECT_EQ(plat::rename_file(dir.join("NONE"), dir.join("X")),
            plat::kErrFileNotFound);
  ASSERT_EQ(plat::remove_file(b), 0);
  EXPECT_EQ(plat::remove_file(b), plat::kErrFileNotFound);
  // The same rename goes through once the target has been removed.
  ASSERT_EQ(plat::rename_file(a, b), 0);
  EXPECT_FALSE(plat::path_exists(a));
  EXPECT_EQ(testsupport::read_text(b), "a");

  std::string sub = dir.join("SUB");
  ASSERT_EQ(plat::make_directory(sub), 0);
  EXPECT_EQ(plat::make_directory(sub), plat::kErrFileExists);
  testsupport::write_text(sub + "\\IN.TXT", "");
  // The directory must be emptied first; after IN.TXT is removed the same call succeeds.
  EXPECT_EQ(plat::remove_directory(sub), plat::kErrAccessDenied)
      << "not empty";
  ASSERT_EQ(plat::remove_file(sub + "\\IN.TXT"), 0);
  EXPECT_EQ(plat::remove_directory(sub), 0);
  // DOS says "path not found"; Windows says "file not found".
  int rc = plat::remove_directory(sub);
  EXPECT_TRUE(rc == plat::kErrPathNotFound || rc == plat::kErrFileNotFound)
      << rc;
}

TEST(UniqueFileTest, NamesAreNewEightCharactersWithoutExtension) {
  testsupport::TempDir dir;
  // The directory is given with its trailing separator, so that the returned path is this text
  // followed by the new name, and the name can be cut off by length.
  std::string directory = dir.path() + "\\";
  std::set<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    plat::File f;
    std::string path;
    ASSERT_EQ(plat::create_unique_file(directory, &f, &path), 0);
    ASSERT_TRUE(f.is_open());
    ASSERT_EQ(path.compare(0, directory.size(), directory), 0) << path;
    std::string name = path.substr(directory.size());
    EXPECT_EQ(name.size(), 8u) << name;
    EXPECT_EQ(name.find('.'), std::string::npos) << name;
    // The second member of insert's result is false for a name already seen. The earlier files
    // stay on disk, so each call has to find a name that is still free.
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(plat::write_file(f, "x", 1), 1);
    plat::close_file(f);
    EXPECT_EQ(testsupport::read_text(path), "x");
  }
  plat::File f;
  std::string path;
  // The failure is reported as a missing path, and the handle handed in stays closed.
  EXPECT_EQ(plat::create_unique_file(dir.join("NODIR") + "\\", &f, &path),
            plat::kErrPathNotFound);
  EXPECT_FALSE(f.is_open());
}

}  // namespace

namespace {

// The fault seam: the armed call fails with its error, the calls around it
// go through, and a short write stores less than it was given.
TEST(FaultSeamTest, FailsExactlyTheArmedCall) {
  testsupport::TempDir dir;
  std::string a = dir.join("A.DAT"), b = dir.join("B.DAT"),
              c = dir.join("C.DAT");
  testsupport::write_text(a, "x");
  plat::fault::reset();
  // Arms the second rename only: a to b succeeds, b to c fails, and the same call repeated goes
  // through.
  plat::fault::fail_nth(plat::fault::Call::kRename, 2, plat::kErrAccessDenied);
  EXPECT_EQ(plat::rename_file(a, b), 0);
  EXPECT_EQ(plat::rename_file(b, c), plat::kErrAccessDenied);
  EXPECT_TRUE(plat::path_exists(b)) << "a failed rename changes nothing";
  EXPECT_EQ(plat::rename_file(b, c), 0);
  // The failed call is counted like the others, so the total is 3.
  EXPECT_EQ(plat::fault::calls(plat::fault::Call::kRename), 3);

  plat::fault::fail_nth(plat::fault::Call::kOpen, 1, plat::kErrTooManyOpenFiles);
  plat::File f;
  EXPECT_EQ(open_with(c, Access::kReadWrite, Disposition::kOpenExisting, &f),
            plat::kErrTooManyOpenFiles);
  EXPECT_FALSE(f.is_open());
  ASSERT_EQ(open_with(c, Access::kReadWrite, Disposition::kCreateAlways, &f), 0);
  // The count runs from the moment of arming, so 1 means the next write, whatever was written
  // before. A short write stores half here: 3 of 6 bytes, and returns 3 rather than an error.
  plat::fault::fail_nth(plat::fault::Call::kWrite, 1, plat::fault::kShortWrite);
  EXPECT_EQ(plat::write_file(f, "abcdef", 6), 3);
  plat::fault::fail_nth(plat::fault::Call::kWrite, 1, plat::kErrGeneralFailure);
  // write_at goes through the same kWrite entry as write_file. An ordinary error code stores
  // nothing, so the file keeps "abc".
  EXPECT_EQ(plat::write_at(f, 0, "zz", 2), -1);
  plat::close_file(f);
  EXPECT_EQ(testsupport::read_text(c), "abc");

  plat::fault::fail_nth(plat::fault::Call::kRemove, 1, plat::kErrAccessDenied);
  EXPECT_EQ(plat::remove_file(c), plat::kErrAccessDenied);
  EXPECT_TRUE(plat::path_exists(c));
  // Clears the seam, so that nothing armed here reaches a later call or test.
  plat::fault::reset();
  EXPECT_EQ(plat::remove_file(c), 0);
}

// Reads fail like writes; an entry armed for good fails every call until
// reset().
TEST(FaultSeamTest, FailsReadsAndKeepsAnAlwaysEntryArmed) {
  testsupport::TempDir dir;
  std::string path = dir.join("R.DAT");
  testsupport::write_text(path, "abcd");
  plat::File f;
  ASSERT_EQ(open_with(path, Access::kRead, Disposition::kOpenExisting, &f), 0);
  char buf[4];
  plat::fault::reset();
  // read_at and read_file share the kRead counter: the second positional read fails, and the
  // read_file that follows is the third and succeeds.
  plat::fault::fail_nth(plat::fault::Call::kRead, 2, plat::kErrGeneralFailure);
  EXPECT_EQ(plat::read_at(f, 0, buf, 2), 2);
  EXPECT_EQ(plat::read_at(f, 0, buf, 2), -1);
  // Sets the position explicitly, so that read_file starts at the first byte whatever came before.
  ASSERT_EQ(plat::seek_file(f, 0, plat::Whence::kBegin), 0);
  EXPECT_EQ(plat::read_file(f, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");

  plat::fault::fail_always(plat::fault::Call::kRead, plat::kErrGeneralFailure);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(plat::read_at(f, 0, buf, 1), -1) << i;
  // Three reads before fail_always and three failed ones after it make 6: arming does not set the
  // counter back, and failed calls count.
  EXPECT_EQ(plat::fault::calls(plat::fault::Call::kRead), 6);
  plat::fault::reset();
  EXPECT_EQ(plat::read_at(f, 1, buf, 1), 1);
  EXPECT_EQ(buf[0], 'b');
}

// An armed lock reports kBusy for a free byte; kLockGranted grants a byte
// another handle holds, as a file server that ignores locks does, and such
// a grant unlocks and closes like a real lock without touching the real one.
TEST(FaultSeamTest, LocksReportBusyOrAreGrantedWithoutTheSystem) {
  testsupport::TempDir dir;
  std::string path = dir.join("L.DAT");
  plat::File a, b;
  ASSERT_EQ(open_with(path, Access::kReadWrite, Disposition::kOpenAlways, &a), 0);
  ASSERT_EQ(open_with(path, Access::kReadWrite, Disposition::kOpenAlways, &b), 0);
  plat::fault::reset();
  // Byte 5 is free, so kBusy can come only from the seam. The entry is used up by that call, and
  // the next one takes a real lock for a.
  plat::fault::fail_nth(plat::fault::Call::kLock, 1, plat::kErrLockViolation);
  EXPECT_EQ(plat::lock_range(a, 5, 1), plat::LockResult::kBusy);
  ASSERT_EQ(plat::lock_range(a, 5, 1), plat::LockResult::kLocked);

  plat::fault::fail_always(plat::fault::Call::kLock, plat::fault::kLockGranted);
  EXPECT_EQ(plat::lock_range(b, 5, 1), plat::LockResult::kLocked);
  EXPECT_EQ(plat::lock_range(b, 5, 1), plat::LockResult::kLocked);
  // The waiting form passes through the same seam, so it is granted at once even with a wait of 0.
  EXPECT_EQ(plat::lock_range_wait(b, 5, 1, 0), plat::LockResult::kLocked);
  // Undoing a grant must report success although the system has no such lock for b.
  EXPECT_EQ(plat::unlock_range(b, 5, 1), 0);
  EXPECT_EQ(plat::close_file(b), 0);
  plat::fault::reset();

  // a still holds its byte: the grants never reached the system.
  ASSERT_EQ(open_with(path, Access::kReadWrite, Disposition::kOpenAlways, &b), 0);
  // Both handles belong to this one process and still conflict, so a lock belongs to the handle.
  // Anything that changes how locks are taken has to keep this; classic POSIX record locks belong
  // to the process and would let b in.
  EXPECT_EQ(plat::lock_range(b, 5, 1), plat::LockResult::kBusy);
  EXPECT_EQ(plat::unlock_range(a, 5, 1), 0);
  EXPECT_EQ(plat::lock_range(b, 5, 1), plat::LockResult::kLocked);
}

// Locks through the seam: armed for every call, a lock layer that grants
// everything (even a byte another handle holds) or refuses everything,
// until reset() gives the system its say again.
TEST(FaultSeamTest, LocksGrantedOrRefusedForEveryCall) {
  testsupport::TempDir dir;
  std::string path = dir.join("L.DAT");
  testsupport::write_text(path, "x");
  plat::File holder, other;
  ASSERT_EQ(open_with(path, Access::kReadWrite, Disposition::kOpenExisting, &holder), 0);
  ASSERT_EQ(open_with(path, Access::kReadWrite, Disposition::kOpenExisting, &other), 0);
  // A real lock taken before anything is armed; byte 7 is the one that other must not get from the
  // system.
  ASSERT_EQ(plat::lock_range(holder, 7, 1), plat::LockResult::kLocked);

  plat::fault::reset();
  plat::fault::fail_always(plat::fault::Call::kLock, plat::fault::kLockGranted);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(plat::lock_range(other, 7, 1), plat::LockResult::kLocked) << i;
  }
  EXPECT_EQ(plat::fault::calls(plat::fault::Call::kLock), 3);

  plat::fault::fail_always(plat::fault::Call::kLock, plat::kErrLockViolation);
  // Bytes 8 and 9 are held by nobody, so both refusals come from the armed entry.
  EXPECT_EQ(plat::lock_range(other, 8, 1), plat::LockResult::kBusy);
  EXPECT_EQ(plat::lock_range(other, 9, 1), plat::LockResult::kBusy);
  // Arming one call again ends "every call".
  plat::fault::fail_nth(plat::fault::Call::kLock, 2, plat::fault::kLockGranted);
  // This is the first call after arming number 2, so it reaches the system and takes the free byte
  // 8 for real. The second call is the armed one and is granted byte 7 although holder has it.
  EXPECT_EQ(plat::lock_range(other, 8, 1), plat::LockResult::kLocked);
  EXPECT_EQ(plat::lock_range(other, 7, 1), plat::LockResult::kLocked);  // armed
  EXPECT_EQ(plat::unlock_range(other, 8, 1), 0);

  plat::fault::reset();
  // The grant of byte 7 is worth nothing once the system decides again, since holder's lock was
  // there all along. Byte 8 can be taken because other unlocked it above.
  EXPECT_EQ(plat::lock_range(other, 7, 1), plat::LockResult::kBusy);
  EXPECT_EQ(plat::lock_range(other, 8, 1), plat::LockResult::kLocked);
}

}  // namespace

namespace {

// A new file takes an old one's place in one step, also over a read-only
// one, and brings its own attributes; a failure leaves both as they were.
TEST(ReplaceFileTest, ReplacesAReadOnlyFileOrCreatesTheName) {
  testsupport::TempDir dir;
  std::string old_file = dir.join("TABLE.DAT"), fresh = dir.join("TABLE.DA$");
  testsupport::write_text(old_file, "old");
  ASSERT_EQ(plat::set_attributes(old_file, plat::kAttrReadOnly), 0);
  testsupport::write_text(fresh, "new table");
  ASSERT_EQ(plat::set_attributes(fresh, plat::kAttrReadOnly), 0);
  // The new file is the first argument and the name to take over the second. A plain rename_file
  // would refuse here because the target exists.
  EXPECT_EQ(plat::replace_file(fresh, old_file), 0);
  // The new file is moved, not copied, so its old name is gone and can be written afresh below.
  EXPECT_FALSE(plat::path_exists(fresh));
  EXPECT_EQ(testsupport::read_text(old_file), "new table");
  uint8_t attr = 0;
  ASSERT_EQ(plat::get_attributes(old_file, &attr), 0);
  EXPECT_TRUE(attr & plat::kAttrReadOnly);

  std::string missing = dir.join("NEW.DAT");
  testsupport::write_text(fresh, "first");
  // Without an existing target the call acts as a rename, so a caller needs no special case for
  // the first time a file is stored.
  EXPECT_EQ(plat::replace_file(fresh, missing), 0);
  EXPECT_EQ(testsupport::read_text(missing), "first");

  // When the new file does not exist, the target must not be touched: it still reads "first".
  EXPECT_NE(plat::replace_file(dir.join("NONE.DAT"), missing), 0);
  EXPECT_EQ(testsupport::read_text(missing), "first");
  // Takes the read-only bit off again at the end, since remove_file refuses a file that carries
  // it.
  plat::set_attributes(old_file, plat::kAttrNormal);
}

}  // namespace
