// metered_start_test.cc: real metered starts through the QUORVA stub with
// each swap medium: the program runs while the stub is swapped out (a swap
// file is seen in the swap directory while it runs), the stub comes back,
// gives its slot up, and leaves no swap file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "metering/slot_file.h"
#include "platform/dosmem.h"
#include "platform/platform.h"
#include "stub/swap.h"
#include "tests/stub/share.h"
#include "tests/support/test_support.h"

namespace {

using stubtest::Share;
using stubtest::ShareOptions;

class EnvVar {
 public:
  EnvVar(const std::string& name, const std::string& value) : name_(name) {
    plat::set_env(name, value);
  }
  ~EnvVar() { plat::unset_env(name_); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
};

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
    if (name.rfind(dosmem::sys::kStorePrefix, 0) == 0) continue;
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

}  // namespace
