// Tests of the current-users listing against SlotFiles whose slots real
// processes hold: users who took their slot as the stub does, and raw
// lock holders on chosen slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/model/current_users.h"
#include "metering/slot_file.h"
#include "tests/support/test_support.h"

namespace console {
namespace {

using testsupport::TempDir;

class CurrentUsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slots_ = log_.join("7.@@1");
    testsupport::write_bytes(slots_, std::vector<uint8_t>(10240, 0));
  }
  void TearDown() override {
    testsupport::write_text(log_.join("stop"), "stop");
    for (plat::Process& p : holders_) EXPECT_EQ(plat::wait_process(p), 0);
  }
  std::string ready() { return log_.join("ready" + std::to_string(holders_.size())); }
  // A user who takes the first free of the first n slots, as a stub does.
  void user(const std::string& id, int n) {
    std::string r = ready();
    holders_.push_back(testsupport::spawn_child(
        "slot_user", {slots_, r, log_.join("stop"), id, std::to_string(n)}));
    ASSERT_TRUE(testsupport::wait_until([&] { return plat::path_exists(r); }));
  }
  // A holder of exactly `slot`, whose stored id is `id`.
  void hold(int slot, const std::string& id) {
    write_at(2048 + 8 * slot, metering::make_slot_user_id(id).data(), 8);
    std::string r = ready();
    holders_.push_back(testsupport::spawn_child(
        "slot_holder", {slots_, r, log_.join("stop"), std::to_string(slot)}));
    ASSERT_TRUE(testsupport::wait_until([&] { return plat::path_exists(r); }));
  }
  void write_at(int64_t offset, const uint8_t* bytes, size_t size) {
    plat::File f;
    plat::OpenMode mode;
    mode.access = plat::Access::kReadWrite;
    ASSERT_EQ(plat::open_file(slots_, mode, &f), 0);
    ASSERT_EQ(plat::write_at(f, offset, bytes, size), static_cast<long>(size));
    plat::close_file(f);
  }
  // Everything after the lock area (locked bytes cannot be read on Windows).
  std::vector<uint8_t> after_locks() {
    std::vector<uint8_t> b(9216, 0xEE);
    plat::File f;
    EXPECT_EQ(plat::open_file(slots_, plat::OpenMode(), &f), 0);
    EXPECT_EQ(plat::read_at(f, 1024, b.data(), b.size()), 9216);
    plat::close_file(f);
    return b;
  }
  std::vector<std::string> users(int16_t limit, uint8_t allow_violations) {
    ProgramEntry e = empty_entry();
    e.program_number = 7;
    e.limit = limit;
    e.allow_violations = allow_violations;
    return current_users(log_.path(), e, handle_);
  }

  TempDir log_;
  metering::SlotHandle handle_;
  std::string slots_;
  std::vector<plat::Process> holders_;
};

TEST_F(CurrentUsersTest, UsersWhoTookTheirSlotsAreListedInSlotOrder) {
  EXPECT_EQ(users(3, 0), std::vector<std::string>{}) << "nobody yet";
  user("JOE", 3);
  user("ANN", 3);
  user("BOB", 3);
  EXPECT_EQ(users(3, 0), (std::vector<std::string>{"JOE", "ANN", "BOB"}));
  EXPECT_EQ(users(2, 0), (std::vector<std::string>{"JOE", "ANN"}));
  EXPECT_EQ(users(0, 0), std::vector<std::string>{}) << "Limit 0 examines nothing";
  EXPECT_FALSE(handle_.open) << "the layer is left closed";
}

TEST_F(CurrentUsersTest, ViolationSlotsCountOnlyWithAllowViolations) {
  hold(20, "MARY");
  EXPECT_EQ(users(2, 1), std::vector<std::string>{"MARY"});
  EXPECT_EQ(users(2, 0), std::vector<std::string>{});
}

TEST_F(CurrentUsersTest, LimitZeroOrBelowWithViolationsExaminesLimitPlus25) {
  hold(0, "ANN");
  hold(19, "BOB");
  hold(24, "EVE");
  struct Case { int16_t limit; uint8_t av; std::vector<std::string> ids; } cases[] = {
      {0, 1, {"ANN", "BOB", "EVE"}},  // slots 0-24
      {-5, 1, {"ANN", "BOB"}},        // slots 0-19
      {-25, 1, {}},                   // no slot
      {0, 0, {}},
      {-5, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(users(c.limit, c.av), c.ids) << c.limit << "/" << int(c.av);
  }
}

TEST_F(CurrentUsersTest, LocksAloneDecideAndNothingChanges) {
  // Slot 1 says in use, stored id GHOST, but nobody holds its lock.
  uint8_t in_use = 1;
  write_at(1024 + 1, &in_use, 1);
  write_at(2048 + 8, metering::make_slot_user_id("GHOST").data(), 8);
  hold(0, "ABCDEFGH");  // an id of 8 characters, stored without a NUL
  hold(2, "ABCDEFGH");  // the same user twice
  std::vector<uint8_t> before = after_locks();
  EXPECT_EQ(users(3, 0), (std::vector<std::string>{"ABCDEFGH", "ABCDEFGH"}));
  EXPECT_EQ(after_locks(), before) << "the listing writes nothing";
}

TEST_F(CurrentUsersTest, MissingSlotFileGivesAnEmptyListAndAClosedLayer) {
  ProgramEntry e = empty_entry();
  e.program_number = 99;
  e.limit = 5;
  EXPECT_TRUE(current_users(log_.path(), e, handle_).empty());
  EXPECT_FALSE(handle_.open);
}

}  // namespace
}  // namespace console
