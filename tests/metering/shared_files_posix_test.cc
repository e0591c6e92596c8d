// shared_files_posix_test.cc: the shared files against hostile neighbours.
// Links (symbolic or hard) that another user plants in the log directory,
// in place of each shared file, must not make the stubs' or the console's file operations
// read, write or change the mode of the file the link points to (the tests
// take a second user id, so they run as root); and audit lines appended
// while a peer holds the update lock must stay whole (Wine's append mode is
// not atomic between processes, so this is shown natively).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "console/model/config.h"
#include "metering/audit_log.h"
#include "metering/program_record.h"
#include "metering/slot_file.h"
#include "metering/usage_stats.h"
#include "platform/platform.h"
#include "tests/metering/metering_test_util.h"
#include "tests/support/other_user.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::VictimFile;

// QUORVA.ENV naming two variables that this test sets: a read through the
// link would show as those names.
std::vector<uint8_t> env_bytes_naming(const std::string& a,
                                      const std::string& b) {
  uint8_t buf[metering::kEnvFileSize] = {};
  metering::encode_env_file({a, b}, buf);
  return std::vector<uint8_t>(buf, buf + sizeof buf);
}

TEST(PlantedLinks, NoSharedFileOperationReachesTheVictimsFile) {
  if (!testsupport::can_be_other_user()) GTEST_SKIP() << "needs root";
  struct Case {
    const char* file;  // the name the link takes in the log directory
    mode_t victim_mode;
    // Works on the file as the victim's stub or console would, and checks
    // what each operation answered.
    std::function<void(const std::string& log_dir, const std::string& path)>
        act;
  } cases[] = {
      {"0.AUD", 0640,
       [](const std::string&, const std::string& path) {
         EXPECT_NE(metering::append_audit_line(path, "LINE\r\n"), 0);
       }},
      // The append clears attributes first: a read-only file of the
      // victim's must not become writable.
      {"0.AUD", 0444,
       [](const std::string&, const std::string& path) {
         EXPECT_NE(metering::append_audit_line(path, "LINE\r\n"), 0);
       }},
      {"0.@@1", 0640,
       [](const std::string&, const std::string& path) {
         metering::SlotHandle h;
         uint8_t status[metering::kMaxSlots];
         h.status_buffer = status;
         const uint8_t id[8] = {'E', 'V', 'E'};
         EXPECT_EQ(metering::slot_call(h, metering::kSlotOpen, path,
                                       metering::kSlotQuietOpen, nullptr),
                   -1);
         // Had it opened: a slot taken writes its status and user id.
         metering::slot_call(h, metering::kSlotAcquire, "", 5, id);
         metering::slot_call(h, metering::kSlotClose, "", 5, nullptr);
       }},
      {"0.LOG", 0640,
       [](const std::string&, const std::string& path) {
         EXPECT_NE(metering::clear_stats_file(path), 0);
         metering::UsageStats s;
         EXPECT_NE(metering::read_console_stats(path, &s), 0);
         EXPECT_EQ(s.peak, 0);
       }},
      {"0.@DT", 0640,
       [](const std::string&, const std::string& path) {
         metering::ProgramRecord rec;
         rec.limit = 7;
         EXPECT_EQ(metering::write_program_record(path, rec),
                   plat::kErrAccessDenied);
         EXPECT_NE(metering::read_program_record(path, &rec), 0);
         EXPECT_EQ(rec.limit, 0);
       }},
      {"QUORVA.ENV", 0640,
       [](const std::string& log_dir, const std::string& path) {
         metering::EnvNames names;
         EXPECT_NE(metering::read_env_file(path, &names), 0);
         EXPECT_EQ(names.user_id_var, "");
         EXPECT_NE(metering::write_env_file(path, {"A", "B"}), 0);
         metering::EnvNames shown;
         EXPECT_EQ(console::open_env(log_dir, &shown),
                   console::EnvOpen::kFailed);
         EXPECT_EQ(shown.user_id_var, "");
         EXPECT_FALSE(console::save_env(log_dir, {"A", "B"}));
       }},
  };
  for (testsupport::LinkKind kind :
       {testsupport::LinkKind::kSymbolic, testsupport::LinkKind::kHard}) {
    for (const Case& c : cases) {
      char what[96];
      std::snprintf(what, sizeof what, "%s as a %s over a file of mode %o",
                    c.file, testsupport::link_kind_name(kind),
                    static_cast<unsigned>(c.victim_mode));
      SCOPED_TRACE(what);
      testsupport::TempDir share, own;
      ASSERT_TRUE(testsupport::open_to_everyone(share.path()));
      VictimFile victim(own, "secret",
                        env_bytes_naming("VICTIM_A", "VICTIM_B"),
                        c.victim_mode);
      std::string link = share.join(c.file);
      testsupport::write_text(link, "the file as the console made it");
      ASSERT_TRUE(testsupport::plant(kind, link, victim.path));
      c.act(share.path(), link);
      EXPECT_TRUE(victim.untouched());
    }
  }
}

// Every appender finds the update lock held and, after its bound (0 here,
// five seconds in the stub), writes without it.
TEST(UnlockedAppends, WholeLinesWhileAPeerHoldsTheUpdateLock) {
  constexpr int kProcesses = 8, kLines = 150;
  testsupport::TempDir dir;
  std::string path = dir.join("6.AUD");
  plat::File peer;
  plat::OpenMode mode;
  mode.access = plat::Access::kReadWrite;
  mode.disposition = plat::Disposition::kCreateNew;
  ASSERT_EQ(plat::open_file(path, mode, &peer), 0);
  ASSERT_EQ(plat::lock_range(peer, plat::kMutexByte, 1),
            plat::LockResult::kLocked);
  std::vector<std::string> users;
  std::vector<plat::Process> kids;
  for (int i = 0; i < kProcesses; ++i) {
    users.push_back(mtest::user_of_length(i));
    kids.push_back(testsupport::spawn_child(
        "audit_appender", {path, users.back(), std::to_string(kLines), "0"}));
  }
  for (plat::Process& p : kids) EXPECT_EQ(plat::wait_process(p), 0);
  mtest::expect_whole_audit_lines(path, users, kLines);
}

}  // namespace
