// console_lock_test.cc: the console's lock and the tool's queue on a real
// QUORVA.CFG, held by real processes.
#include <gtest/gtest.h>

#include <string>

#include "console/model/console_lock.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace console {
namespace {

using testsupport::TempDir;

// Holds a lock on QUORVA.CFG until the stop file appears: "console" as
// VEXDESK takes it, "tool" as a changing command of the tool does.
// Args: kind, QUORVA.CFG, ready file, stop file.
TEST_CHILD(config_lock_holder) {
  ConsoleLock lock;
  if (args[0] == "console") {
    take_console_lock(args[1], 0, &lock);
  } else {
    take_tool_lock(args[1], 0, &lock);
  }
  if (!lock.held()) return 3;
  testsupport::write_text(args[2], "ready");
  testsupport::wait_until([&] { return plat::path_exists(args[3]); }, 60000);
  release_console_lock(&lock);
  return 0;
}

class ConsoleLockTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::write_text(cfg_, std::string(120, ' ')); }
  void TearDown() override {
    if (held_) release();
  }
  void hold(const char* kind) {
    holder_ = testsupport::spawn_child(
        "config_lock_holder", {kind, cfg_, dir_.join("ready"), dir_.join("stop")});
    held_ = true;
    ASSERT_TRUE(testsupport::wait_until([&] { return plat::path_exists(dir_.join("ready")); }));
  }
  void release() {
    testsupport::write_text(dir_.join("stop"), "stop");
    EXPECT_EQ(plat::wait_process(holder_), 0);
    plat::remove_file(dir_.join("ready"));
    plat::remove_file(dir_.join("stop"));
    held_ = false;
  }

  TempDir dir_;
  std::string cfg_ = dir_.join("QUORVA.CFG");
  plat::Process holder_;
  bool held_ = false;
};

TEST_F(ConsoleLockTest, AToolCommandTellsARunningConsoleFromAnotherCommand) {
  struct Case {
    const char* holder;  // nullptr: nobody
    ConsoleLockState tool, console;
  } cases[] = {
      {nullptr, ConsoleLockState::kHeld, ConsoleLockState::kHeld},
      {"console", ConsoleLockState::kBusy, ConsoleLockState::kBusy},
      // Another command: the tool waits for it (here 100 ms) and says so;
      // a console waits as long as it was told, then runs without the lock.
      {"tool", ConsoleLockState::kToolBusy, ConsoleLockState::kBusy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder ? c.holder : "nobody");
    if (c.holder) hold(c.holder);
    ConsoleLock tool, console;
    take_tool_lock(cfg_, 100, &tool);
    EXPECT_EQ(tool.state, c.tool);
    release_console_lock(&tool);
    take_console_lock(cfg_, 100, &console);
    EXPECT_EQ(console.state, c.console);
    release_console_lock(&console);
    EXPECT_FALSE(console.file.is_open());
    if (c.holder) release();
  }
}

TEST_F(ConsoleLockTest, ToolCommandsQueueBehindEachOther) {
  hold("tool");
  // The holder ends while this command waits: it gets the lock.
  plat::Process ender = testsupport::spawn_child("delayed_stop", {dir_.join("stop")});
  ConsoleLock lock;
  take_tool_lock(cfg_, 20000, &lock);
  EXPECT_TRUE(lock.held());
  EXPECT_TRUE(lock.tool_byte && lock.console_byte);
  EXPECT_EQ(plat::wait_process(ender), 0);
  EXPECT_EQ(plat::wait_process(holder_), 0);
  held_ = false;
  // And a console now finds the tool's command running.
  ConsoleLock console;
  take_console_lock(cfg_, 0, &console);
  EXPECT_EQ(console.state, ConsoleLockState::kBusy);
  release_console_lock(&lock);
  take_console_lock(cfg_, 0, &console);
  EXPECT_TRUE(console.held());
  release_console_lock(&console);
}

// Writes the stop file after 300 ms. Args: stop file.
TEST_CHILD(delayed_stop) {
  plat::sleep_ms(300);
  testsupport::write_text(args[0], "stop");
  return 0;
}

}  // namespace
}  // namespace console
