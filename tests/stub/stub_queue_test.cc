// stub_queue_test.cc: the wait queue end to end with real stubs: arrival
// order, the place message, waiters that end without a word, a newcomer at
// a freed slot, and one queue for the members of a suite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metering/slot_file.h"
#include "metering/wait_queue.h"
#include "platform/platform.h"
#include "tests/stub/share.h"
#include "tests/support/test_support.h"

namespace {

using stubtest::Share;
using stubtest::ShareOptions;
using testsupport::EnvVar;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The runs' first arguments in the order the programs began.
std::vector<std::string> order_of(const std::string& file) {
  std::vector<std::string> out;
  std::string text = stubtest::read_output(file);
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// The test holds the only slot itself, so that it decides when it frees.
class QueueShare {
 public:
  explicit QueueShare(int16_t scan_time = 15, int16_t timeout = -1)
      : share(ShareOptions{
            .limit = 1, .scan_time = scan_time, .timeout = timeout}),
        order_file(share.out_dir + "\\order"),
        release(share.out_dir + "\\release"),
        out_("QTEST_OUT", share.out_dir),
        wait_("QTEST_WAIT", release.path()),
        order_("QTEST_ORDER", order_file) {
    // Every program ends at once: the release file is there from the start.
    release.release();
    EXPECT_EQ(metering::slot_console_open(holder, share.slot_file), 0);
    EXPECT_EQ(metering::slot_call(holder, metering::kSlotAcquire, "", 1,
                                  nullptr),
              0);
  }
  ~QueueShare() {
    for (plat::Process& p : procs) {
      plat::kill_process(p);
      plat::wait_process(p);
    }
  }

  // Starts a waiter through the member `dir` and waits until it shows its
  // place, so that the next one arrives after it.
  void start_waiter(const std::string& name, const std::string& stub,
                    const std::string& place) {
    procs.push_back(stubtest::start_captured(stub, {name}, outputs.join(name)));
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return contains(output(name), place); }, 60000))
        << name << ": " << output(name);
  }
  std::string output(const std::string& name) {
    return stubtest::read_output(outputs.join(name));
  }
  void free_the_slot() {
    metering::slot_call(holder, metering::kSlotRelease, "", 1, nullptr);
  }
  int finish(size_t i) {
    int rc = plat::wait_process(procs[i]);
    procs[i] = plat::Process{};
    return rc;
  }
  std::vector<metering::QueueRecord> waiters() {
    return metering::queue_waiters(holder.file, share.slot_file);
  }

  Share share;
  std::string order_file;
  stubtest::ReleaseFile release;
  testsupport::TempDir outputs;
  metering::SlotHandle holder;
  std::vector<plat::Process> procs;

 private:
  EnvVar out_, wait_, order_;
};

std::string place(int ahead) {
  if (ahead == 0) return "You are next\n";
  if (ahead == 1) return "1 user ahead of you\n";
  return std::to_string(ahead) + " users ahead of you\n";
}

// Five waiters through two members of one suite, at the default Scan Time:
// each sees its place, the queue lists them in order, and they run in the
// order they came as soon as the slot frees, each one's place updated.
TEST(StubQueue, WaitersRunInArrivalOrderAndSeeTheirPlace) {
  QueueShare q;
  std::string a = q.share.add_program("a", stubtest::quorva_stub(),
                                      stubtest::test_program());
  std::string b = q.share.add_program("b", stubtest::quorva_dos2_stub(),
                                      stubtest::test_program());
  const std::vector<std::string> names = {"w1", "w2", "w3", "w4", "w5"};
  for (size_t i = 0; i < names.size(); ++i) {
    EnvVar user("QTEST_USER", "U" + names[i]);
    q.start_waiter(names[i], i % 2 ? b : a, place(static_cast<int>(i)));
  }
  std::vector<metering::QueueRecord> listed = q.waiters();
  ASSERT_EQ(listed.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(listed[i].user_id, "U" + names[i]);
    if (i > 0) {
      EXPECT_LT(listed[i - 1].ticket, listed[i].ticket);
    }
  }
  EXPECT_TRUE(order_of(q.order_file).empty());

  int64_t freed = plat::monotonic_ms();
  q.free_the_slot();
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(q.finish(i), 0);
  // Five hand-overs at the front's poll, far below one Scan Time each.
  EXPECT_LT(plat::monotonic_ms() - freed, 15000);
  EXPECT_EQ(order_of(q.order_file), names);
  // Each place as it changes, at the looks of each waiter.
  for (const char* name : {"w2", "w5"}) {
    std::string o = q.output(name);
    size_t first = o.find(place(name[1] - '1'));
    EXPECT_NE(first, std::string::npos) << o;
    EXPECT_LT(first, o.find(place(0))) << o;
  }
  EXPECT_TRUE(q.waiters().empty());
  EXPECT_EQ(q.share.stats().waits, 5);
}

// A waiter killed in the middle of the queue is skipped: nobody sweeps, its
// place ends with its process, and the ones behind it move up.
TEST(StubQueue, AKilledWaiterLeavesTheQueueByItself) {
  QueueShare q;
  std::string stub = q.share.add_program("p", stubtest::quorva_stub(),
                                         stubtest::test_program());
  q.start_waiter("w1", stub, place(0));
  // The stub itself, not a helper that captures its output, is killed.
  plat::Process victim;
  ASSERT_EQ(plat::spawn_process(stub, {"w2"}, &victim), 0);
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return q.waiters().size() == 2; }, 60000));
  q.start_waiter("w3", stub, place(2));
  plat::kill_process(victim);
  plat::wait_process(victim);
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return q.waiters().size() == 2; }, 60000));
  q.free_the_slot();
  EXPECT_EQ(q.finish(0), 0);
  EXPECT_EQ(q.finish(1), 0);
  EXPECT_EQ(order_of(q.order_file), (std::vector<std::string>{"w1", "w3"}));
  EXPECT_TRUE(contains(q.output("w3"), place(0))) << q.output("w3");
}

// A newcomer that arrives just as the slot frees goes behind the waiter,
// though it finds the slot free before the waiter takes it.
TEST(StubQueue, ANewcomerAtAFreedSlotGoesBehindTheWaiters) {
  QueueShare q;
  std::string stub = q.share.add_program("p", stubtest::quorva_stub(),
                                         stubtest::test_program());
  q.start_waiter("w1", stub, place(0));
  q.free_the_slot();
  q.procs.push_back(
      stubtest::start_captured(stub, {"late"}, q.outputs.join("late")));
  EXPECT_EQ(q.finish(0), 0);
  EXPECT_EQ(q.finish(1), 0);
  EXPECT_EQ(order_of(q.order_file), (std::vector<std::string>{"w1", "late"}));
}

// With nobody waiting a start takes a free slot without making a queue.
TEST(StubQueue, AStartWithoutWaitersLeavesNoQueueFile) {
  QueueShare q;
  std::string stub = q.share.add_program("p", stubtest::quorva_stub(),
                                         stubtest::test_program());
  q.free_the_slot();
  std::string out;
  EXPECT_EQ(stubtest::run_captured(stub, {"alone"}, &out), 0) << out;
  EXPECT_FALSE(contains(out, "ahead of you")) << out;
  EXPECT_FALSE(contains(out, place(0))) << out;
  EXPECT_FALSE(plat::path_exists(metering::queue_file_path(q.share.slot_file)));
}

// A Windows stub under Wine between two Linux stubs keeps its place: the
// queue's locks and records are the same for both.
TEST(StubQueue, AWindowsStubBetweenLinuxWaitersKeepsItsPlace) {
  if (plat::executable_path()[0] != '/') GTEST_SKIP() << "the Linux side";
  ASSERT_TRUE(testsupport::windows_program_exists("QUORVA.EXE"))
      << "build the win32 tree first: " << testsupport::windows_bin_dir();
  QueueShare q;
  std::string bin = testsupport::windows_bin_dir();
  std::string lin = q.share.add_program("lin", stubtest::quorva_stub(),
                                        stubtest::test_program());
  std::string win = q.share.add_program("win", bin + "/QUORVA.EXE",
                                        bin + "/stub_testprog.exe");
  q.start_waiter("l1", lin, place(0));
  q.procs.push_back(stubtest::start_captured(
      QUORVA_WINE_RUN, {bin + "/../wineprefix", win, "w2"},
      q.outputs.join("w2")));
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return contains(q.output("w2"), place(1)); }, 180000))
      << q.output("w2");
  q.start_waiter("l3", lin, place(2));
  ASSERT_EQ(q.waiters().size(), 3u);
  q.free_the_slot();
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(q.finish(i), 0) << i;
  EXPECT_EQ(order_of(q.order_file),
            (std::vector<std::string>{"l1", "w2", "l3"}));
}

// Waiters whose Timeout runs out leave the queue by themselves, a Linux
// and a Windows stub at once; each is counted and logged as a cancelled
// wait and ends with 124, and the waiter behind them is next at once. A
// Timeout is whole minutes, so this takes one.
TEST(StubQueue, WaitersWhoseTimeoutRunsOutAreSkipped) {
  QueueShare q(15, 1);
  std::string lin = q.share.add_program("lin", stubtest::quorva_stub(),
                                        stubtest::test_program());
  std::vector<std::string> timed = {"t1"};
  // Before t1 starts: its minute begins after this, so that the check
  // below holds however late the test sees t1 waiting.
  const int64_t t0 = plat::monotonic_ms();
  q.start_waiter("t1", lin, place(0));
  // Under Wine the test itself runs Windows stubs only; natively a Windows
  // stub under Wine waits among the Linux ones.
  if (plat::executable_path()[0] == '/' &&
      testsupport::windows_program_exists("QUORVA.EXE")) {
    std::string bin = testsupport::windows_bin_dir();
    std::string win = q.share.add_program("win", bin + "/QUORVA.EXE",
                                          bin + "/stub_testprog.exe");
    q.procs.push_back(stubtest::start_captured(
        QUORVA_WINE_RUN, {bin + "/../wineprefix", win, "t2"},
        q.outputs.join("t2")));
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return contains(q.output("t2"), place(1)); }, 50000))
        << q.output("t2");
    timed.push_back("t2");
  }
  // Half a minute later, so that it is still waiting when they give up.
  while (plat::monotonic_ms() - t0 < 30000) plat::sleep_ms(100);
  q.start_waiter("w", lin, place(static_cast<int>(timed.size())));
  const size_t behind = timed.size();
  for (size_t i = 0; i < timed.size(); ++i) {
    EXPECT_EQ(q.finish(i), 124) << timed[i];
    EXPECT_TRUE(contains(q.output(timed[i]),
                         "Waiting Timed Out. Please Try Later"))
        << q.output(timed[i]);
  }
  EXPECT_GE(plat::monotonic_ms() - t0, 60000) << "not before its minute";
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return contains(q.output("w"), place(0)); }, 5000))
      << q.output("w");
  q.free_the_slot();
  EXPECT_EQ(q.finish(behind), 0) << q.output("w");
  EXPECT_EQ(order_of(q.order_file), (std::vector<std::string>{"w"}));
  metering::UsageStats stats = q.share.stats();
  EXPECT_EQ(stats.cancels, timed.size());
  EXPECT_EQ(stats.waits, timed.size() + 1);
  std::vector<std::string> lines = q.share.audit_lines();
  ASSERT_EQ(lines.size(), timed.size() + 1);
  for (size_t i = 0; i < timed.size(); ++i) {
    EXPECT_TRUE(contains(lines[i], "CANCEL")) << lines[i];
  }
}

}  // namespace
