// file_helpers_test.cc: the file copy, plain and whole, on real files, with
// failures injected.
#include <gtest/gtest.h>

#include <algorithm>

#include "console/admin/file_helpers.h"
#include "platform/little_endian.h"
#include "platform/fault.h"
#include "tests/console/console_share.h"
#include "tests/console/exe_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using ctest::Bytes;
using ctest::GroupImage;
using plat::fault::Call;
using testsupport::TempDir;

// These are packed DOS values: the date is years since 1980, month and day in 7, 4 and 5 bits, the
// time is hours, minutes and two-second units. The 10 at the end of kTime therefore means 20
// seconds, and an odd second could not be stored.
constexpr uint16_t kDate = ((1995 - 1980) << 9) | (3 << 5) | 5;  // 03/05/95
constexpr uint16_t kTime = (14 << 11) | (30 << 5) | 10;          // 14:30:20

// The start value of 0xFF has every attribute bit set, so a read that fails without storing
// anything cannot pass a later check that certain bits are clear.
uint8_t attributes(const std::string& path) {
  uint8_t a = 0xFF;
  EXPECT_EQ(plat::get_attributes(path, &a), 0);
  return a;
}

TEST(FileCopyTest, CopiesBytesDateAndTimeOverAReadOnlyTarget) {
  TempDir d;
  Bytes big(70000);
  // The bytes step by 7 modulo 256, so neighbouring bytes differ and the sequence runs through all
  // 256 values before it repeats. At 70,000 bytes the file takes two passes of the copy loop.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  struct Case {
    const char* what;
    Bytes source;
    int writes;  // passes of the copy loop
  } cases[] = {
      {"70,000 bytes", big, 2},
      {"empty", {}, 0},
      {"three bytes", {'a', 'b', 'c'}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string from = d.join("FROM.BIN"), to = d.join("TO.BIN");
    testsupport::write_bytes(from, c.source);
    ASSERT_EQ(plat::set_file_time(from, kDate, kTime), 0);
    // The old target is 31 bytes long, longer than the empty and three-byte sources. A copy that
    // wrote over it without truncating would leave old text behind the new bytes.
    testsupport::write_text(to, "an older and longer target file");
    ASSERT_EQ(plat::set_attributes(to, plat::kAttrReadOnly | plat::kAttrHidden), 0);
    // Resetting here starts the count at zero after the set-up, so the write count below belongs
    // to copy_file alone. The empty source must give no write at all, yet the old content still
    // has to go.
    plat::fault::reset();
    EXPECT_EQ(console::copy_file(from, to), 0);
    EXPECT_EQ(plat::fault::calls(Call::kWrite), c.writes);
    plat::fault::reset();
    EXPECT_EQ(testsupport::read_bytes(to), c.source);
    // Both bits must be gone from the target. The next case writes its own text to the same path,
    // which a read-only file would refuse.
    EXPECT_EQ(attributes(to) & (plat::kAttrReadOnly | plat::kAttrHidden), 0);
    uint16_t date = 0, time = 0;
    ASSERT_EQ(plat::get_file_time(to, &date, &time), 0);
    EXPECT_EQ(date, kDate);
    EXPECT_EQ(time, kTime);
  }
}

TEST(FileCopyTest, FailuresGiveTheRunTimeErrorNumber) {
  TempDir d;
  std::string from = d.join("FROM.BIN"), to = d.join("TO.BIN");
  testsupport::write_text(to, "keep me");
  // The missing source has to be noticed before the target is opened for writing, since opening it
  // would already have emptied it.
  EXPECT_EQ(console::copy_file(d.join("NONE.BIN"), to), console::kCopyNoSuchFile);
  EXPECT_EQ(testsupport::read_text(to), "keep me") << "the target is not touched";

  testsupport::write_text(from, "source");
  ASSERT_EQ(plat::make_directory(d.join("ADIR")), 0);
  EXPECT_EQ(console::copy_file(from, d.join("ADIR")), console::kCopyAccessDenied);

  plat::fault::reset();
  plat::fault::fail_nth(Call::kWrite, 1, plat::fault::kShortWrite);
  // A write that stores fewer bytes than asked is reported as a full disk, while the number 12
  // injected into the copy call below comes back unchanged.
  EXPECT_EQ(console::copy_file(from, to), console::kCopyDiskFull);
  plat::fault::fail_nth(Call::kCopy, 1, 12);
  EXPECT_EQ(console::copy_file(from, to), 12);
  plat::fault::reset();
}

// A group icon listing a 16x16 image first and the 32x32 16-colour image
// (ordinal 2) second chooses the second icon resource.
TEST(WholeCopyTest, AFullDiskLeavesTheTargetAsItWas) {
  TempDir d;
  Bytes fresh(70000, 0x5A), old = {'o', 'l', 'd'};
  testsupport::write_bytes(d.join("KIT"), fresh);
  struct Case {
    Call call;
    int error;
  } cases[] = {
      {Call::kWrite, plat::fault::kShortWrite},  // the first pass
      {Call::kWrite, -1},
      {Call::kCopy, console::kCopyDiskFull},
      {Call::kRename, plat::kErrAccessDenied},  // the replace
  };
  for (const Case& c : cases) {
    testsupport::write_bytes(d.join("T"), old);
    // The reset also clears the call counts, so the first matching call inside copy_whole is the
    // one that fails.
    plat::fault::reset();
    plat::fault::fail_nth(c.call, 1, c.error);
    // The faults lead to different error numbers, so the loop asks for any failure. What matters
    // is that the target and its directory look as before, even when the new bytes were complete
    // and the rename failed.
    EXPECT_NE(console::copy_whole(d.join("KIT"), d.join("T")), console::kCopyOk);
    plat::fault::reset();
    EXPECT_EQ(testsupport::read_bytes(d.join("T")), old);
    EXPECT_FALSE(plat::path_exists(d.join("T.$$$"))) << "nothing left beside it";
  }
  // The second pass short: the copy looks whole to nobody.
  plat::fault::fail_nth(Call::kWrite, 2, plat::fault::kShortWrite);
  // The 70,000 bytes need two writes, so the first pass has succeeded by the time this one runs
  // short. The target still holds the old text from the last case of the loop.
  EXPECT_EQ(console::copy_whole(d.join("KIT"), d.join("T")), console::kCopyDiskFull);
  plat::fault::reset();
  EXPECT_EQ(testsupport::read_bytes(d.join("T")), old);
  ASSERT_EQ(console::copy_whole(d.join("KIT"), d.join("T")), console::kCopyOk);
  EXPECT_EQ(testsupport::read_bytes(d.join("T")), fresh);
  // Without a fault the copy both replaces an existing target, as above, and creates one that was
  // not there.
  ASSERT_EQ(console::copy_whole(d.join("KIT"), d.join("NEW")), console::kCopyOk);
  EXPECT_EQ(testsupport::read_bytes(d.join("NEW")), fresh);
}

}  // namespace
