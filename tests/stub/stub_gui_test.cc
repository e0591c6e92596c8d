// stub_gui_test.cc: QUORVA.WIN, the stub of Windows GUI programs, from the
// kit, under Wine on a virtual display, driven through its windows: a start
// runs the program and logs it, the waiting window's Cancel and Esc end the
// wait as Esc does on the console, and a failure shows its message in a
// message box captioned "QUORVA".
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "metering/names.h"
#include "metering/slot_file.h"
#include "metering/wait_queue.h"
#include "platform/platform.h"
#include "stub/status.h"
#include "tests/console/win32/gui_driver.h"
#include "tests/stub/share.h"
#include "tests/support/test_support.h"

namespace {

using stubtest::Share;
using stubtest::ShareOptions;
using testsupport::EnvVar;

std::string kit_win_stub() { return stubtest::dos(QUORVA_KIT_WIN); }

bool contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& t : texts) {
    if (t.find(part) != std::string::npos) return true;
  }
  return false;
}

// One start of the stub; the destructor ends it if a test failed midway.
class StubRun {
 public:
  explicit StubRun(const std::string& stub) {
    EXPECT_EQ(plat::spawn_process(stub, {}, &process_), 0);
  }
  ~StubRun() {
    if (process_.handle != -1) {
      plat::kill_process(process_);
      plat::wait_process(process_);
    }
  }
  // A visible window of the stub captioned "QUORVA" with a child control
  // that reads `control` (the waiting window's "Cancel", a box's "OK").
  HWND wait_window(const std::string& control) {
    HWND found = nullptr;
    DWORD pid = GetProcessId(reinterpret_cast<HANDLE>(process_.handle));
    testsupport::wait_until([&] {
      Search s{pid, control, nullptr};
      EnumWindows(find, reinterpret_cast<LPARAM>(&s));
      found = s.found;
      return found != nullptr;
    });
    return found;
  }
  int wait_exit() { return plat::wait_process(process_); }

 private:
  struct Search {
    DWORD pid;
    std::string control;
    HWND found;
  };
  static BOOL CALLBACK find(HWND wnd, LPARAM lp) {
    Search* s = reinterpret_cast<Search*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    if (pid == s->pid && IsWindowVisible(wnd) &&
        gui::window_text(wnd) == "QUORVA" &&
        contains(gui::child_texts(wnd), s->control)) {
      s->found = wnd;
      return FALSE;
    }
    return TRUE;
  }
  plat::Process process_;
};

TEST(WinStub, TheKitsStubIsAWindowsGuiProgram) {
  std::vector<uint8_t> exe = testsupport::read_bytes(kit_win_stub());
  ASSERT_GT(exe.size(), 0x400u);
  uint32_t pe = exe[0x3C] | exe[0x3D] << 8 | exe[0x3E] << 16 | exe[0x3F] << 24;
  ASSERT_LT(pe + 0x5E, exe.size());
  ASSERT_EQ(std::string(exe.begin() + pe, exe.begin() + pe + 4),
            std::string("PE\0\0", 4));
  // The optional header's Subsystem word.
  EXPECT_EQ(exe[pe + 0x5C] | exe[pe + 0x5D] << 8, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST(WinStub, AStartRunsTheProgramLogsItAndGivesTheSlotBack) {
  Share share(ShareOptions{.limit = 1});
  std::string stub =
      share.add_program("prog", kit_win_stub(), stubtest::test_program());
  EnvVar out("QTEST_OUT", share.out_dir);
  EnvVar user("QTEST_USER", "WINUSER");
  StubRun run(stub);
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_EQ(share.runs().size(), 1u);
  std::vector<std::string> lines = share.audit_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(",WINUSER,**UNKNOWN**,001,RUN, "), std::string::npos)
      << lines[0];
  EXPECT_EQ(share.stats().accesses, 1);
  EXPECT_EQ(share.slot_bytes()[metering::kStatusAreaOffset],
            metering::kSlotFree);
}

// Limit 0: the waiting window comes up; its Cancel button and Esc in it
// each end the wait as Esc does: a notice, the wait counted as cancelled
// and logged, status 0, the program never started.
TEST(WinStub, TheWaitingWindowsCancelAndEscEndTheWaitAsEscDoes) {
  struct Case {
    const char* how;
    bool button;
  };
  for (const Case& c : {Case{"Cancel", true}, Case{"Esc", false}}) {
    SCOPED_TRACE(c.how);
    Share share(ShareOptions{.limit = 0, .scan_time = 0});
    std::string stub =
        share.add_program("prog", kit_win_stub(), stubtest::test_program());
    EnvVar out("QTEST_OUT", share.out_dir);
    EnvVar user("QTEST_USER", "PAT");
    StubRun run(stub);
    HWND waiting = run.wait_window("Cancel");
    ASSERT_NE(waiting, nullptr);
    EXPECT_TRUE(contains(gui::child_texts(waiting),
                         "The maximum number of concurrent users for this "
                         "program has been reached."));
    EXPECT_TRUE(contains(gui::child_texts(waiting),
                         "Waiting for the program to be available"));
    if (c.button) {
      gui::command(waiting, IDCANCEL);
    } else {
      HWND cancel = GetDlgItem(waiting, IDCANCEL);
      PostMessageA(cancel, WM_KEYDOWN, VK_ESCAPE, 1);
    }
    HWND notice = run.wait_window("OK");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(contains(gui::child_texts(notice),
                         "Waiting Aborted. Please Try Later"));
    gui::command(notice, IDOK);
    EXPECT_EQ(run.wait_exit(), stub::kExitCancelled);
    EXPECT_TRUE(share.runs().empty());
    std::vector<std::string> lines = share.audit_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(",PAT,**UNKNOWN**,000,CANCEL, "),
              std::string::npos)
        << lines[0];
    metering::UsageStats st = share.stats();
    EXPECT_EQ(st.waits, 1);
    EXPECT_EQ(st.cancels, 1);
    EXPECT_EQ(st.accesses, 0);
  }
}

// The waiting window shows the user's place in the queue and follows it:
// the test holds the only slot and waits first itself.
TEST(WinStub, TheWaitingWindowShowsThePlaceAsItChanges) {
  Share share(ShareOptions{.limit = 1, .scan_time = 15});
  std::string stub =
      share.add_program("prog", kit_win_stub(), stubtest::test_program());
  EnvVar out("QTEST_OUT", share.out_dir);
  metering::SlotHandle holder;
  ASSERT_EQ(metering::slot_console_open(holder, share.slot_file), 0);
  ASSERT_EQ(metering::slot_call(holder, metering::kSlotAcquire, "", 1, nullptr), 0);
  metering::QueuePlace mine;
  ASSERT_TRUE(metering::queue_join(holder.file, share.slot_file,
                                   metering::QueueRecord{}, &mine));
  StubRun run(stub);
  HWND waiting = run.wait_window("Cancel");
  ASSERT_NE(waiting, nullptr);
  auto shows = [&](const char* text) {
    return testsupport::wait_until(
        [&] { return contains(gui::child_texts(waiting), text); }, 10000);
  };
  EXPECT_TRUE(shows("1 user ahead of you"));
  metering::queue_leave(holder.file, &mine);
  EXPECT_TRUE(shows("You are next"));
  metering::slot_call(holder, metering::kSlotRelease, "", 1, nullptr);
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_EQ(share.runs().size(), 1u);
}

TEST(WinStub, AFailureShowsItsMessageInABoxCaptionedQuorva) {
  Share share;
  std::string stub =
      share.add_program("prog", kit_win_stub(), stubtest::test_program());
  std::string locator = metering::locator_path(stub);
  ASSERT_EQ(plat::remove_file(locator), 0);
  EnvVar out("QTEST_OUT", share.out_dir);
  StubRun run(stub);
  HWND box = run.wait_window("OK");
  ASSERT_NE(box, nullptr);
  std::vector<std::string> texts = gui::child_texts(box);
  EXPECT_TRUE(contains(texts, "Unable to locate QUORVA file:\n" + locator +
                                  "\nPlease contact your network manager"))
      << ::testing::PrintToString(texts);
  gui::command(box, IDOK);
  EXPECT_EQ(run.wait_exit(), stub::kExitNoMetering);
  EXPECT_TRUE(share.runs().empty());
  EXPECT_TRUE(share.audit_lines().empty());
}

}  // namespace
