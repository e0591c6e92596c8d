// stub_shared_files_test.cc: the stub against hostile neighbours and full
// disks, end to end: links another user plants in the log directory, a log
// directory on a small file system that is full, and many stubs appending
// while a peer holds the audit log's update lock. POSIX: a second user id
// (the tests run as root) and a private mount of a tmpfs.
#include <gtest/gtest.h>


#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "metering/audit_log.h"
#include "metering/names.h"
#include "metering/program_record.h"
#include "metering/slot_file.h"
#include "platform/platform.h"
#include "tests/stub/share.h"
#include "tests/support/other_user.h"
#include "tests/support/small_fs.h"
#include "tests/support/pipes.h"
#include "tests/support/test_support.h"

namespace {

using stubtest::Share;
using stubtest::ShareOptions;
using testsupport::EnvVar;
using testsupport::VictimFile;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<uint8_t> env_naming(const std::string& user_var) {
  uint8_t buf[metering::kEnvFileSize] = {};
  metering::encode_env_file({user_var, ""}, buf);
  return std::vector<uint8_t>(buf, buf + sizeof buf);
}

// The victim starts the program after another user replaced one of the
// log directory's files by a link to a file of the victim's: the start
// goes on as the file's own failure rules say, and the victim's file
// keeps its bytes and its mode.
TEST(StubPlantedLinks, NothingIsWrittenThroughALink) {
  if (!testsupport::can_be_other_user()) GTEST_SKIP() << "needs root";
  struct Case {
    const char* file;
    mode_t victim_mode;
    int status;
    size_t runs;
    const char* output;  // a part of it, the path of the file following
    const char* user;    // in the audit line, when one is written
  } cases[] = {
      {"0.AUD", 0640, 0, 1, nullptr, nullptr},  // the line is dropped
      {"0.AUD", 0444, 0, 1, nullptr, nullptr},  // and stays read-only
      {"0.@@1", 0640, 125, 0, "Error Opening:", nullptr},
      // Read through the link the victim's file would name QTEST_USER;
      // refused, none is named and the start is root's (the tests' user).
      {"QUORVA.ENV", 0640, 0, 1, nullptr, "root"},
  };
  for (testsupport::LinkKind kind :
       {testsupport::LinkKind::kSymbolic, testsupport::LinkKind::kHard}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.file) +
                   (c.victim_mode == 0444 ? " (ro)" : "") + " as a " +
                   testsupport::link_kind_name(kind));
      Share share(ShareOptions{.limit = 2, .env_file = false});
      std::string stub = share.add_program("prog", stubtest::quorva_stub(),
                                           stubtest::test_program());
      EnvVar out("QTEST_OUT", share.out_dir);
      EnvVar user("QTEST_USER", "VICTIM");
      ASSERT_TRUE(testsupport::open_to_everyone(share.host("log")));
      testsupport::TempDir own;
      VictimFile victim(own, "secret", env_naming("QTEST_USER"), c.victim_mode);
      ASSERT_TRUE(
          testsupport::plant(kind, share.host("log/") + c.file, victim.path));

      std::string output;
      EXPECT_EQ(stubtest::run_captured(stub, {}, &output), c.status) << output;
      EXPECT_EQ(share.runs().size(), c.runs) << output;
      if (c.output) {
        EXPECT_TRUE(contains(output, c.output + share.slot_file + "\n"))
            << output;
      }
      if (c.user) {
        std::vector<std::string> lines = share.audit_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(metering::parse_audit_line(lines[0]).fields[2], c.user);
      }
      EXPECT_TRUE(victim.untouched());
    }
  }
}

// A pipe put in place of the locator beside the stub copy (or of a file of
// the log directory) is a file that cannot be opened: the start ends with
// the file's message instead of waiting forever for a writer, and runs
// nothing.
TEST(StubPlantedPipes, APipeInPlaceOfAFileEndsTheStartAtOnce) {
  struct Case {
    const char* what;
    const char* message;
  } cases[] = {{"locator", "Unable to open QUORVA file:\n"},
               {"log/0.@DT", "Unable to open QUORVA file:\n"},
               {"log/0.@@1", "Error Opening:"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Share share(ShareOptions{.limit = 2});
    std::string stub = share.add_program("prog", stubtest::quorva_stub(),
                                         stubtest::test_program());
    EnvVar out("QTEST_OUT", share.out_dir);
    std::string fifo = std::string(c.what) == "locator"
                           ? metering::locator_path(stub)
                           : share.host(c.what);
    ASSERT_EQ(std::remove(fifo.c_str()), 0) << fifo;
    ASSERT_TRUE(testsupport::make_fifo(fifo));
    testsupport::TempDir outdir;
    std::string captured = outdir.join("out");
    plat::Process p = stubtest::start_captured(stub, {}, captured);
    bool ended = testsupport::wait_until([&] {
      return contains(stubtest::read_output(captured), c.message);
    });
    if (!ended) plat::kill_process(p);
    plat::wait_process(p);
    EXPECT_TRUE(ended) << stubtest::read_output(captured);
    EXPECT_TRUE(share.runs().empty());
  }
}

// A linked statistics file is a file that cannot be opened: the stub that
// holds its slot goes on trying (121 opens a second apart, then status 2)
// and never counts through the link nor runs the program meanwhile.
TEST(StubPlantedLinks, LinkedStatisticsFileIsNeverOpened) {
  if (!testsupport::can_be_other_user()) GTEST_SKIP() << "needs root";
  Share share(ShareOptions{.limit = 2});
  std::string stub = share.add_program("prog", stubtest::quorva_stub(),
                                       stubtest::test_program());
  EnvVar out("QTEST_OUT", share.out_dir);
  ASSERT_TRUE(testsupport::open_to_everyone(share.host("log")));
  testsupport::TempDir own;
  VictimFile victim(own, "secret", {'r', 'o', 'o', 't', ':', '$', '6', '$'},
                    0640);
  ASSERT_TRUE(testsupport::plant_link(share.host("log/0.LOG"), victim.path));

  plat::Process p;
  ASSERT_EQ(plat::spawn_process(stub, {}, &p), 0);
  // Past the slot, at the statistics file.
  EXPECT_TRUE(testsupport::wait_until([&] {
    return share.slot_bytes()[metering::kStatusAreaOffset] ==
           metering::kSlotInUse;
  }));
  // Through the link the counters would be written at once and the
  // program started; three ticks pass without either.
  EXPECT_FALSE(testsupport::wait_until(
      [&] { return !victim.untouched() || !share.runs().empty(); }, 3000));
  plat::kill_process(p);
  EXPECT_EQ(plat::wait_process(p), -1) << "the stub was no longer trying";
  EXPECT_TRUE(victim.untouched());
}

// Runs in a private mount namespace, so that the tmpfs it mounts over the
// log directory vanishes with it. args: log directory (host), stub, result
// folder. Copies what it needs the test to see into the result folder;
// exit status 77 when no file system can be mounted here.
TEST_CHILD(starts_on_full_disk) {
  const std::string log = args[0], stub = args[1], result = args[2];
  if (!testsupport::mount_small_fs(log, "256k")) return 77;
  // An audit log 40 bytes short of a whole page: once no page is free, an
  // append stores 40 bytes of its line and fails.
  const std::string head = "01/01/25,00:00:00,OLD,", tail = ",001,RUN, P\r\n";
  testsupport::write_text(log + "/0.AUD",
                          head + std::string(4056 - head.size() - tail.size(),
                                             'x') + tail);
  if (!testsupport::fill_fs(log, false)) return 10;

  std::string output;
  int first = stubtest::run_captured(stub, {}, &output);
  testsupport::write_bytes(result + "/full.AUD",
                           testsupport::read_bytes(log + "/0.AUD"));
  if (plat::remove_file(log + "/FILLER") != 0) return 11;
  int second = stubtest::run_captured(stub, {}, &output);
  testsupport::write_bytes(result + "/freed.AUD",
                           testsupport::read_bytes(log + "/0.AUD"));
  testsupport::write_bytes(result + "/0.LOG",
                           testsupport::read_bytes(log + "/0.LOG"));
  return first == 0 && second == 0 ? 0 : 12;
}

// A full disk: the start runs and is counted, the audit log is left as it
// was (no torn line for the next one to be glued to); once there is room
// again the next line is whole.
TEST(StubFullDisk, StartRunsAndTheLogKeepsNoTornLine) {
  Share share(ShareOptions{.limit = 2});
  std::string stub = share.add_program("prog", stubtest::quorva_stub(),
                                       stubtest::test_program());
  EnvVar out("QTEST_OUT", share.out_dir);
  EnvVar user("QTEST_USER", "JSMITH");
  testsupport::TempDir result;
  int rc = testsupport::run_child_process(
      "starts_on_full_disk", {share.host("log"), stub, result.path()});
  if (rc == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(share.runs().size(), 2u);

  std::string full = testsupport::read_text(result.join("full.AUD"));
  EXPECT_EQ(full.size(), 4056u);
  EXPECT_EQ(full.substr(full.size() - 2), "\r\n");
  std::string freed = testsupport::read_text(result.join("freed.AUD"));
  ASSERT_EQ(freed.substr(0, full.size()), full);
  std::string line = freed.substr(full.size());
  ASSERT_EQ(line.find("\r\n"), line.size() - 2) << line;
  metering::AuditLine a = metering::parse_audit_line(line);
  EXPECT_EQ(a.fields[2], "JSMITH") << line;
  EXPECT_EQ(a.event, "RUN") << line;
  std::vector<uint8_t> stats = testsupport::read_bytes(result.join("0.LOG"));
  ASSERT_GE(stats.size(), 8u);
  EXPECT_EQ(stats[6], 2);  // both starts counted
}

// Many stubs append while a peer holds the audit log's update lock past
// every stub's bound: each writes its line without the lock, and every line
// arrives whole, none over another. The user ids differ in length, so no
// line could fit exactly over another's. The peer holds the statistics
// file's update lock too until every stub has its slot, so that they all
// begin their wait for the audit lock, and end it, at about one moment.
TEST(StubAudit, WholeLinesFromManyStubsWhileAPeerHoldsTheUpdateLock) {
  constexpr int kStubs = 30;
  Share share(ShareOptions{.limit = kStubs});
  std::string stub = share.add_program("prog", stubtest::quorva_stub(),
                                       stubtest::test_program());
  EnvVar out("QTEST_OUT", share.out_dir);
  plat::File peer, stats_gate;
  plat::OpenMode mode;
  mode.access = plat::Access::kReadWrite;
  ASSERT_EQ(plat::open_file(share.stats_file, mode, &stats_gate), 0);
  ASSERT_EQ(plat::lock_range(stats_gate, plat::kMutexByte, 1),
            plat::LockResult::kLocked);
  mode.disposition = plat::Disposition::kCreateNew;
  ASSERT_EQ(plat::open_file(share.audit_log, mode, &peer), 0);
  ASSERT_EQ(plat::lock_range(peer, plat::kMutexByte, 1),
            plat::LockResult::kLocked);

  testsupport::TempDir outputs;
  std::set<std::string> users;
  std::vector<plat::Process> stubs;
  for (int i = 0; i < kStubs; ++i) {
    std::string id = "U" + std::string(static_cast<size_t>(i), 'S') +
                     std::to_string(i);
    users.insert(id);
    EnvVar user("QTEST_USER", id);
    stubs.push_back(stubtest::start_captured(
        stub, {}, outputs.join("out" + std::to_string(i))));
  }
  // Well within the stubs' five seconds, on any machine that can run them.
  testsupport::wait_until(
      [&] {
        std::vector<uint8_t> slots = share.slot_bytes();
        for (int i = 0; i < kStubs; ++i) {
          if (slots[metering::kStatusAreaOffset + i] != metering::kSlotInUse) {
            return false;
          }
        }
        return true;
      },
      3000);
  plat::close_file(stats_gate);
  for (plat::Process& p : stubs) EXPECT_EQ(plat::wait_process(p), 0);
  plat::close_file(peer);

  EXPECT_EQ(share.runs().size(), static_cast<size_t>(kStubs));
  std::string text = share.audit_text();
  std::set<std::string> seen;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "unterminated: " << text.substr(pos);
    metering::AuditLine a =
        metering::parse_audit_line(text.substr(pos, end - pos));
    pos = end + 2;
    EXPECT_EQ(a.event, "RUN") << text;
    EXPECT_TRUE(contains(a.rest, "WP.EXE")) << text;
    EXPECT_TRUE(seen.insert(a.fields[2]).second) << a.fields[2] << " twice";
  }
  EXPECT_EQ(seen, users);
}

}  // namespace

namespace {

// The machine's drive map as this test process alone sees it: a tmpfs of
// the process's own mount namespace over /etc/quorva, so that test runs of
// several checkouts at once never see each other's map and the machine's
// own file stays as it was.
class MachineDriveMap {
 public:
  static constexpr const char* kDir = "/etc/quorva";
  explicit MachineDriveMap(const std::string& text) {
    static const bool mounted = [] {
      std::error_code ec;
      std::filesystem::create_directories(kDir, ec);
      return unshare(CLONE_NEWNS) == 0 &&
             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             mount("tmpfs", kDir, "tmpfs", 0, "size=64k") == 0;
    }();
    ok_ = mounted;
    if (ok_) testsupport::write_text(std::string(kDir) + "/drives", text);
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace

// A stub whose records name the log directory by a drive letter, as a
// console under Wine or on Windows writes them: the letter comes from
// QUORVA_DRIVES, or, when that is not set, from /etc/quorva/drives; a
// letter neither maps is named in the message with where letters come
// from.
TEST(StubDriveMap, LettersFromTheMachinesFileUnlessTheEnvironmentSetsThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (mounts a private /etc/quorva)";
  struct Case {
    const char* name;
    const char* file;         // %s: the share's host directory
    const char* env;          // QUORVA_DRIVES, nullptr: not set
    int status;
    const char* message;      // a part of the output, nullptr: it ran
  };
  const Case cases[] = {
      {"the file maps it", "Q=%s\n", nullptr, 0, nullptr},
      {"several lines, comments, blanks",
       "# QUORVA drive letters\n#Q=/nowhere\nF=/srv/apps ; Q=/wrong\n"
       "  Q=%s   # the share\nG=/srv/meter\n",
       nullptr, 0, nullptr},
      {"the environment wins", "Q=/nowhere\n", "Q=%s", 0, nullptr},
      {"set without the letter: the file is not read", "Q=%s\n", "F=/srv",
       125,
       "Drive Q: is not mapped: QUORVA_DRIVES does not name it (while it is "
       "set, /etc/quorva/drives is not read)\n"},
      {"neither maps it", "# nothing here\nF=%s\n", nullptr, 125,
       "Unable to open QUORVA file:\nQ:\\log\\0.@DT\nPlease Contact your "
       "network manager\nDrive Q: is not mapped: add Q=<directory> to "
       "/etc/quorva/drives or to QUORVA_DRIVES\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Share share;
    std::string stub = share.add_program("prog", stubtest::quorva_stub(),
                                         stubtest::test_program());
    // The locator names the statistics file on drive Q:.
    std::string locator = metering::locator_path(stub);
    metering::ProgramRecord rec;
    ASSERT_EQ(metering::read_program_record(locator, &rec,
                                            metering::kProgramRecordSize),
              0);
    rec.statistics_path = metering::record_statistics_path("Q:\\log", 0);
    ASSERT_EQ(metering::write_program_record(locator, rec), 0);
    std::string root = share.host("");
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    auto fill = [&](const char* text) {
      std::string t = text;
      size_t at = t.find("%s");
      if (at != std::string::npos) t.replace(at, 2, root);
      return t;
    };
    MachineDriveMap map(fill(c.file));
    ASSERT_TRUE(map.ok()) << "cannot mount a private /etc/quorva";
    EnvVar out("QTEST_OUT", share.out_dir);
    std::optional<EnvVar> drives;
    if (c.env) {
      drives.emplace("QUORVA_DRIVES", fill(c.env));
    } else {
      plat::unset_env("QUORVA_DRIVES");
    }
    std::string output;
    EXPECT_EQ(stubtest::run_captured(stub, {}, &output), c.status) << output;
    EXPECT_EQ(share.runs().size(), c.message ? 0u : 1u) << output;
    if (c.message) {
      EXPECT_TRUE(contains(output, c.message)) << output;
    }
  }
}
