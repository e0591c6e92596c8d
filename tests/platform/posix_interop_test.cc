// Locks and attributes shared with a Windows program under Wine: a byte
// locked with LockFileEx is refused to our lock and the other way round,
// and both read the attributes the other one wrote.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char kPeer[] = "platform_peer.exe";

using testsupport::wine_path;

// Runs the peer to its end and returns its exit status, which is how the peer answers: trylock
// gives 0 for a granted lock and 1 for a refused one, getattr gives the attribute bits themselves.
int run_peer(const std::vector<std::string>& args) {
  plat::Process p = testsupport::spawn_windows_program(kPeer, args);
  return plat::wait_process(p);
}

// Returns the attribute's stored bytes as they are, so two writers can be compared exactly. A
// getxattr error, such as no attribute or a value over 64 bytes, gives "(none)".
std::string raw_dosattrib(const std::string& host) {
  char buf[64];
  ssize_t n = getxattr(host.c_str(), "user.DOSATTRIB", buf, sizeof buf);
  return n < 0 ? std::string("(none)") : std::string(buf, size_t(n));
}

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing peer shows up as
    // this message and not as failed locks.
    ASSERT_TRUE(testsupport::windows_program_exists(kPeer))
        << kPeer << " not built: set QUORVA_WIN32_BIN_DIR to the bin folder "
        << "of a win32 build tree";
  }
  plat::File open_rw(const std::string& path) {
    plat::File f;
    plat::OpenMode mode;
    mode.access = plat::Access::kReadWrite;
    mode.disposition = plat::Disposition::kOpenAlways;
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a failed open
    // the test goes on with the File as open_file left it.
    EXPECT_EQ(plat::open_file(path, mode, &f), 0);
    return f;
  }
  testsupport::TempDir dir_;
};

TEST_F(InteropTest, AByteLockedUnderWineIsBusyHere) {
  std::string file = dir_.join("slots"), ready = dir_.join("ready"),
              stop = dir_.join("stop");
  testsupport::write_bytes(file, std::vector<uint8_t>(16, 0));
  plat::Process peer = testsupport::spawn_windows_program(
      kPeer, {"lock", wine_path(file), "5", wine_path(ready), wine_path(stop)});
  // The ready file is the handshake: trying byte 5 before it exists could let our lock win the
  // race against the peer's.
  ASSERT_TRUE(testsupport::wait_until([&] { return plat::path_exists(ready); },
                                      60000))
      << "the peer never locked";
  plat::File f = open_rw(file);
  EXPECT_EQ(plat::lock_range(f, 5, 1), plat::LockResult::kBusy);
  // The neighbouring byte must be free, which shows that the refusal comes from the one-byte range
  // and not from a lock on the whole file.
  EXPECT_EQ(plat::lock_range(f, 6, 1), plat::LockResult::kLocked);
  testsupport::write_text(stop, "");
  EXPECT_EQ(plat::wait_process(peer), 0);
  // Byte 5 must become available once the peer is gone. The waiting form allows up to 20 seconds
  // for the release to show.
  EXPECT_EQ(plat::lock_range_wait(f, 5, 1, 20000), plat::LockResult::kLocked);
}

TEST_F(InteropTest, AByteLockedHereIsBusyUnderWine) {
  std::string file = dir_.join("slots");
  testsupport::write_bytes(file, std::vector<uint8_t>(16, 0));
  plat::File f = open_rw(file);
  ASSERT_EQ(plat::lock_range(f, 7, 1), plat::LockResult::kLocked);
  // This byte lies far beyond the 16 bytes of the file, so the lock must also work past its end,
  // and the peer must reach the same offset through its own literal.
  ASSERT_EQ(plat::lock_range(f, plat::kMutexByte, 1),
            plat::LockResult::kLocked);
  EXPECT_EQ(run_peer({"trylock", wine_path(file), "7"}), 1);
  EXPECT_EQ(run_peer({"trylock", wine_path(file), "0x40000000"}), 1);
  EXPECT_EQ(run_peer({"trylock", wine_path(file), "8"}), 0);
  ASSERT_EQ(plat::unlock_range(f, 7, 1), 0);
  // The same request that gave 1 now gives 0, so the earlier refusal was due to our lock.
  EXPECT_EQ(run_peer({"trylock", wine_path(file), "7"}), 0);
}

TEST_F(InteropTest, AttributesWrittenByEitherSideReadTheSame) {
  std::string file = dir_.join("ATTR.DAT");
  testsupport::write_text(file, "x");
  const uint8_t kShared = plat::kAttrHidden | plat::kAttrSystem;
  for (uint8_t bits : {uint8_t(plat::kAttrHidden), uint8_t(plat::kAttrSystem),
                       uint8_t(plat::kAttrHidden | plat::kAttrSystem)}) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", bits);
    ASSERT_EQ(run_peer({"setattr", wine_path(file), hex}), 0);
    // Taken before our own writes replace the value, to serve as the reference for the
    // byte-for-byte comparison below.
    std::string wine_wrote = raw_dosattrib(file);
    uint8_t got = 0;
    ASSERT_EQ(plat::get_attributes(file, &got), 0);
    EXPECT_EQ(got & kShared, bits) << "Wine wrote " << wine_wrote;

    // We write what Wine writes, so Samba and Wine read ours.
    ASSERT_EQ(plat::set_attributes(file, plat::kAttrNormal), 0);
    // The attributes were reset just before, so the comparison cannot pass on what Wine left
    // behind.
    ASSERT_EQ(plat::set_attributes(file, bits), 0);
    EXPECT_EQ(raw_dosattrib(file), wine_wrote);
    EXPECT_EQ(run_peer({"getattr", wine_path(file)}) & kShared, bits);
  }
  ASSERT_EQ(plat::set_attributes(file, plat::kAttrReadOnly), 0);
  EXPECT_EQ(run_peer({"getattr", wine_path(file)}) & 0x17,
            plat::kAttrReadOnly);
  ASSERT_EQ(plat::set_attributes(file, plat::kAttrNormal), 0);
  EXPECT_EQ(run_peer({"getattr", wine_path(file)}) & 0x17, 0);
}

}  // namespace
