// interop_test.cc: a native process and a Windows process under Wine on
// one SlotFile see each other's slots, and the verified count and holder
// listing agree from either side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metering/slot_file.h"
#include "metering/usage_stats.h"
#include "tests/metering/metering_test_util.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kPeer = "metering_peer.exe";
constexpr int kWineMs = 180000;  // a first start under Wine boots the prefix

// The same file as Wine names it: Z: is the host's root.
std::string wine_path(const std::string& host) { return "Z:" + host; }

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::windows_program_exists(kPeer))
        << kPeer << " is not built in " << testsupport::windows_bin_dir()
        << " (build the win32 tree and set QUORVA_WIN32_BIN_DIR)";
    mtest::make_slot_file(slots_, 10240);
  }

  // The peer's count and listing of slots 0..n-1.
  std::string peer_count(int n) {
    std::string out = dir_.join("count." + std::to_string(serial_++));
    plat::Process p = testsupport::spawn_windows_program(
        kPeer, {"count", wine_path(slots_), std::to_string(n), wine_path(out)});
    EXPECT_EQ(plat::wait_process(p), 0);
    return plat::path_exists(out) ? testsupport::read_text(out) : "";
  }

  std::string native_view(int n) {
    metering::SlotHandle console;
    EXPECT_EQ(metering::slot_console_open(console, slots_), 0);
    std::string out =
        std::to_string(metering::slot_verified_count(console, n)) + "\n";
    std::string uid;
    for (bool f = metering::slot_first_holder(console, n, &uid); f;
         f = metering::slot_next_holder(console, n, &uid)) {
      out += uid + "\n";
    }
    metering::slot_call(console, metering::kSlotClose, "", 0, nullptr);
    return out;
  }

  testsupport::TempDir dir_;
  std::string slots_ = dir_.join("7.@@1");
  int serial_ = 0;
};

TEST_F(InteropTest, NativeAndWineHoldersSeeEachOther) {
  // The native side holds slot 0.
  metering::SlotHandle native;
  ASSERT_EQ(metering::slot_call(native, metering::kSlotOpen, slots_,
                                metering::kSlotQuietOpen, nullptr),
            0);
  metering::SlotUserId me = metering::make_slot_user_id("NATIVE");
  ASSERT_EQ(metering::slot_call(native, metering::kSlotAcquire, "", 4,
                                me.data()),
            0);

  // The Windows peer must take the next slot, not the native one.
  std::string ready = dir_.join("ready"), stop = dir_.join("stop");
  plat::Process peer = testsupport::spawn_windows_program(
      kPeer, {"hold", wine_path(slots_), "WINE", wine_path(ready),
              wine_path(stop)});
  ASSERT_EQ(mtest::await_file(ready, kWineMs), "1");

  EXPECT_EQ(native_view(4), "2\nNATIVE\nWINE\n");
  EXPECT_EQ(peer_count(4), "2\nNATIVE\nWINE\n");
  // Neither side swept the other's live slot.
  EXPECT_EQ(mtest::status_byte(slots_, 0), 1);
  EXPECT_EQ(mtest::status_byte(slots_, 1), 1);

  // A native taker while both hold gets slot 2: the peer's lock is real.
  metering::SlotHandle third;
  ASSERT_EQ(metering::slot_call(third, metering::kSlotOpen, slots_,
                                metering::kSlotQuietOpen, nullptr),
            0);
  EXPECT_EQ(metering::slot_call(third, metering::kSlotAcquire, "", 2, nullptr),
            -1);

  mtest::signal_file(stop);
  EXPECT_EQ(plat::wait_process(peer), 0);
  EXPECT_EQ(mtest::status_byte(slots_, 1), 0);
  EXPECT_EQ(metering::slot_call(third, metering::kSlotAcquire, "", 2, nullptr),
            0);
  EXPECT_EQ(third.slot_index, 1);
  EXPECT_EQ(peer_count(4), "2\nNATIVE\n\n");  // third stored an empty id
  metering::slot_call(third, metering::kSlotClose, "", 4, nullptr);
  metering::slot_call(native, metering::kSlotClose, "", 4, nullptr);
}

TEST_F(InteropTest, WinePeerThatEndsLeavesAStaleSlotSweptNatively) {
  std::string ready = dir_.join("ready"), stop = dir_.join("stop");
  mtest::signal_file(stop);  // hold, then end at once without giving back
  plat::Process peer = testsupport::spawn_windows_program(
      kPeer, {"hold", wine_path(slots_), "GONE", wine_path(ready),
              wine_path(stop), "exit"});
  ASSERT_EQ(mtest::await_file(ready, kWineMs), "0");
  EXPECT_EQ(plat::wait_process(peer), 0);
  EXPECT_EQ(mtest::status_byte(slots_, 0), 1);  // stale: marked, not locked
  EXPECT_EQ(native_view(3), "0\n");
  EXPECT_EQ(mtest::status_byte(slots_, 0), 0);
}

TEST_F(InteropTest, NativeStaleSlotIsSweptByTheWineCount) {
  mtest::make_slot_file(slots_, 10240, {{2, 1}});
  metering::SlotHandle native;
  ASSERT_EQ(metering::slot_call(native, metering::kSlotOpen, slots_,
                                metering::kSlotQuietOpen, nullptr),
            0);
  metering::SlotUserId me = metering::make_slot_user_id("NATIVE");
  ASSERT_EQ(metering::slot_call(native, metering::kSlotAcquire, "", 3,
                                me.data()),
            0);
  EXPECT_EQ(peer_count(3), "1\nNATIVE\n");
  EXPECT_EQ(mtest::status_byte(slots_, 2), 0);
  EXPECT_EQ(mtest::status_byte(slots_, 0), 1);
  metering::slot_call(native, metering::kSlotClose, "", 3, nullptr);
}

// Native and Windows updaters on one statistics file and one audit log:
// the update lock at 1 GiB must exclude across the two systems too.
TEST_F(InteropTest, MixedUpdatersAndAppendersLoseNothing) {
  constexpr int kEach = 3, kRounds = 200, kLines = 100;
  std::string stats = dir_.join("7.LOG"), audit = dir_.join("7.AUD");
  testsupport::write_bytes(stats, std::vector<uint8_t>(12, 0));
  std::vector<plat::Process> kids;
  std::vector<std::string> users;
  for (int i = 0; i < kEach; ++i) {
    std::string n = "N" + std::to_string(i), w = "W" + std::to_string(i);
    users.push_back(n);
    users.push_back(w);
    kids.push_back(testsupport::spawn_windows_program(
        kPeer, {"stats", wine_path(stats), std::to_string(kRounds)}));
    kids.push_back(testsupport::spawn_windows_program(
        kPeer, {"append", wine_path(audit), w, std::to_string(kLines)}));
    kids.push_back(testsupport::spawn_child(
        "stats_updater", {stats, std::to_string(kRounds)}));
    kids.push_back(testsupport::spawn_child(
        "audit_appender", {audit, n, std::to_string(kLines)}));
  }
  for (plat::Process& p : kids) EXPECT_EQ(plat::wait_process(p), 0);

  metering::UsageStats s;
  ASSERT_EQ(metering::read_console_stats(stats, &s), 0);
  EXPECT_EQ(s.accesses, 2 * kEach * kRounds / 2);
  EXPECT_EQ(s.cancels, 2 * kEach * kRounds / 2);
  EXPECT_EQ(s.waits, 2 * kEach * kRounds / 2);
  mtest::expect_whole_audit_lines(audit, users, kLines);
}

}  // namespace
