// metered_start_test.cc: real metered starts through the QUORVA stub with
// each swap medium: the program runs while the stub is swapped out (a swap
// file is seen in the swap directory while it runs), the stub comes back,
// gives its slot up, and leaves no swap file behind, which only its owner
// could read while it was there; and the stub's working state goes out with
// the swap image and comes back with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "metering/names.h"
#include "metering/program_record.h"
#include "metering/slot_file.h"
#include "metering/usage_stats.h"
#include "platform/platform.h"
#include "stub/dos/dosmem.h"
#include "stub/dos/swap.h"
#include "tests/stub/share.h"
#include "tests/support/test_support.h"

namespace {

using stubtest::Share;
using stubtest::ShareOptions;

using testsupport::EnvVar;

struct Entry {
  std::string name;
  uintmax_t size;
};

// The files of a directory, without the XMS and EMS backing files that
// Windows shows there while the stub holds extended or expanded memory.
std::vector<Entry> files_in(const std::string& dir) {
  std::vector<Entry> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.rfind(plat::kBackingStorePrefix, 0) == 0) continue;
    out.push_back({name, e.file_size()});
  }
  return out;
}

TEST(SwappedStart, EachMediumRunsTheProgramAndLeavesNoSwapFile) {
  struct Case {
    const char* what;
    const char* dosmem;
    bool file;
    const char* file_name;  // expected name, when known in advance
  };
  const Case cases[] = {
      {"XMS", "", false, nullptr},
      {"EMS", "xms=off", false, nullptr},
      {"swap file", "xms=off ems=off", true, nullptr},
      {"DOS 2 swap file", "xms=off ems=off dos=2.11", true, "$$AAAAAA.AAA"},
  };
  // The stub's own block beyond the resident part, at least.
  const uintmax_t min_image =
      (stub::kStubImageParagraphs - stub::kResidentParagraphs) * 16u;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Share share(ShareOptions{.limit = 1});
    std::string wp = share.add_program("prog", stubtest::quorva_stub(),
                                       stubtest::test_program());
    testsupport::TempDir swap_dir;
    std::string go = share.host("go");
    EnvVar mem("QUORVA_DOSMEM", c.dosmem);
    EnvVar tmp("TMP", stubtest::dos(swap_dir.path()));
    EnvVar out("QTEST_OUT", share.out_dir);
    EnvVar wait("QTEST_WAIT", stubtest::dos(go));

    plat::Process p =
        stubtest::start_captured(wp, {"alpha", "beta"}, share.host("out.txt"));
    ASSERT_TRUE(testsupport::wait_until([&] { return share.runs().size() == 1; }))
        << testsupport::read_text(share.host("out.txt"));
    // The program is running now, and the stub is swapped out.
    std::vector<Entry> during = files_in(swap_dir.path());
    if (c.file) {
      ASSERT_EQ(during.size(), 1u);
      if (c.file_name) {
        EXPECT_EQ(during[0].name, c.file_name);
      }
      EXPECT_GE(during[0].size, min_image);
      // It holds the user id, the extra info and the arguments: POSIX
      // gives it to its owner alone (Windows to a DACL of the owner's).
      if (plat::executable_path()[0] == '/') {
        namespace fs = std::filesystem;
        fs::perms mode =
            fs::status(fs::path(swap_dir.path()) / during[0].name)
                .permissions() &
            fs::perms::all;
        EXPECT_EQ(static_cast<unsigned>(mode), 0600u)
            << std::oct << static_cast<unsigned>(mode);
      }
    } else {
      EXPECT_TRUE(during.empty());
    }
    testsupport::write_text(go, "");
    EXPECT_EQ(plat::wait_process(p), 0)
        << testsupport::read_text(share.host("out.txt"));

    EXPECT_TRUE(files_in(swap_dir.path()).empty());
    EXPECT_NE(share.runs()[0].find("[alpha]\n[beta]\n"), std::string::npos)
        << share.runs()[0];
    std::vector<std::string> lines = share.audit_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(",RUN,"), std::string::npos) << lines[0];
    std::vector<uint8_t> slots = share.slot_bytes();
    ASSERT_GT(slots.size(), metering::kStatusAreaOffset);
    EXPECT_EQ(slots[metering::kStatusAreaOffset], metering::kSlotFree)
        << "the slot was given back after the restore";
  }
}

bool contains(const std::vector<uint8_t>& haystack,
              const std::vector<uint8_t>& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(),
                     needle.end()) != haystack.end();
}

std::vector<uint8_t> text_bytes(const std::string& text) {
  return std::vector<uint8_t>(text.c_str(), text.c_str() + text.size() + 1);
}

// The records, the identities and the slot layer's copy of the status area
// live in the stub's DOS memory: the swap file holds them while the program
// runs. After the restore the stub gives back its own slot and, at close,
// sweeps the stale slots among all Limit slots, which it can do only with
// the limit and the status copy read back intact.
TEST(SwappedStart, WorkingStateGoesOutWithTheImageAndComesBack) {
  constexpr int16_t kLimit = 4;
  Share share(ShareOptions{.limit = kLimit});
  std::string wp = share.add_program("prog", stubtest::quorva_stub(),
                                     stubtest::test_program());
  // A label of its own keeps the locator's bytes apart from the data
  // record's (the stub does not use the label).
  const std::string locator_file = metering::locator_path(stubtest::dos(wp));
  metering::ProgramRecord rec;
  ASSERT_EQ(metering::read_program_record(locator_file, &rec,
                                          metering::kProgramRecordSize),
            0);
  rec.label = "LOCATOR ONLY";
  ASSERT_EQ(metering::write_program_record(locator_file, rec), 0);
  // Slot 2 marked in use with nobody holding it; marks beyond the Limit
  // (never examined) make the status copy recognisable.
  std::vector<uint8_t> file(metering::kSlotFileSize, 0);
  file[metering::kStatusAreaOffset + 2] = metering::kSlotInUse;
  for (int i = 0; i < 16; ++i) {
    file[metering::kStatusAreaOffset + 600 + i] =
        static_cast<uint8_t>(0xA0 + i);
  }
  testsupport::write_bytes(share.slot_file, file);
  // Slot 0 held by this process for the whole run.
  metering::SlotHandle peer;
  ASSERT_EQ(metering::slot_console_open(peer, share.slot_file), 0);
  ASSERT_EQ(metering::slot_call(peer, metering::kSlotAcquire, "", kLimit,
                                nullptr),
            0);
  ASSERT_EQ(peer.slot_index, 0);

  testsupport::TempDir swap_dir;
  std::string go = share.host("go");
  stubtest::ReleaseFile release(go);
  EnvVar mem("QUORVA_DOSMEM", "xms=off ems=off");
  EnvVar tmp("TMP", stubtest::dos(swap_dir.path()));
  EnvVar out("QTEST_OUT", share.out_dir);
  EnvVar wait("QTEST_WAIT", stubtest::dos(go));
  EnvVar user("QTEST_USER", "swapper7");
  EnvVar info("QTEST_INFO", "room 4.12, east wing");

  plat::Process p =
      stubtest::start_captured(wp, {"gamma"}, share.host("out.txt"));
  ASSERT_TRUE(testsupport::wait_until([&] { return share.runs().size() == 1; }))
      << testsupport::read_text(share.host("out.txt"));
  std::vector<Entry> during = files_in(swap_dir.path());
  ASSERT_EQ(during.size(), 1u);
  std::vector<uint8_t> image = testsupport::read_bytes(
      (std::filesystem::path(swap_dir.path()) / during[0].name).string());
  // What the stub read, as the files hold it now.
  std::vector<uint8_t> data = testsupport::read_bytes(share.data_file);
  std::vector<uint8_t> locator = testsupport::read_bytes(locator_file);
  std::vector<uint8_t> slots = share.slot_bytes();
  ASSERT_GE(data.size(), metering::kProgramRecordReadSize);
  ASSERT_GE(locator.size(), metering::kProgramRecordReadSize);
  ASSERT_EQ(slots.size(), metering::kSlotFileSize);
  data.resize(metering::kProgramRecordReadSize);
  locator.resize(metering::kProgramRecordReadSize);
  ASSERT_NE(data, locator);
  std::vector<uint8_t> status(slots.begin() + metering::kStatusAreaOffset,
                              slots.begin() + metering::kUserIdAreaOffset);
  EXPECT_EQ(status[0], metering::kSlotInUse);
  EXPECT_EQ(status[1], metering::kSlotInUse) << "the stub holds slot 1";
  EXPECT_TRUE(contains(image, data)) << "data record";
  EXPECT_TRUE(contains(image, locator)) << "locator record";
  EXPECT_TRUE(contains(image, status)) << "slot status copy";
  EXPECT_TRUE(contains(image, text_bytes("swapper7"))) << "user id";
  EXPECT_TRUE(contains(image, text_bytes("room 4.12, east wing")))
      << "extra info";

  release.release();
  EXPECT_EQ(plat::wait_process(p), 0)
      << testsupport::read_text(share.host("out.txt"));
  EXPECT_TRUE(files_in(swap_dir.path()).empty());

  std::vector<uint8_t> after = share.slot_bytes();
  ASSERT_EQ(after.size(), metering::kSlotFileSize);
  const uint8_t* st = after.data() + metering::kStatusAreaOffset;
  EXPECT_EQ(st[0], metering::kSlotInUse) << "the peer's slot is left alone";
  EXPECT_EQ(st[1], metering::kSlotFree) << "the stub's slot is given back";
  EXPECT_EQ(st[2], metering::kSlotFree) << "the stale slot is swept";
  EXPECT_EQ(st[600], 0xA0) << "beyond the Limit nothing is touched";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.data()) +
                            metering::kUserIdAreaOffset +
                            metering::kSlotUserIdSize,
                        metering::kSlotUserIdSize),
            "swapper7");

  // Counted without waiting, three slots marked (the stale one included).
  metering::UsageStats stats = share.stats();
  EXPECT_EQ(stats.peak, 3);
  EXPECT_EQ(stats.accesses, 1);
  EXPECT_EQ(stats.waits, 0);
  std::vector<std::string> lines = share.audit_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(",swapper7,room 4.12, east wing,003,RUN,"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(metering::slot_call(peer, metering::kSlotClose, "", kLimit,
                                nullptr),
            0);
}

}  // namespace
