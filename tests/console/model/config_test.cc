// Tests of QUORVA.CFG, the setup dialog's path rules and QUORVA.ENV.
#include <gtest/gtest.h>

#include "console/model/config.h"
#include "tests/support/test_support.h"

namespace console {
namespace {

using testsupport::TempDir;

// The directory keeps its closing separator, or the colon of a bare drive, so a file name can be
// appended as it is: "C:VEXDESK.EXE" gives "C:". A forward slash ends a directory just as a
// backslash does.
TEST(ConsoleDirectoryTest, NamesBesideTheExecutable) {
  EXPECT_EQ(console_directory("F:\\VEX\\VEXDESK.EXE"), "F:\\VEX\\");
  EXPECT_EQ(console_directory("C:VEXDESK.EXE"), "C:");
  EXPECT_EQ(beside_executable("F:\\VEX\\VEXDESK.EXE", "QUORVA.CFG"),
            "F:\\VEX\\QUORVA.CFG");
  EXPECT_EQ(beside_executable("/srv/vex/vexdesk", "QUORVA.LMT"),
            "/srv/vex/QUORVA.LMT");
}

TEST(ConfigFileTest, WritesOneHundredTwentyBytesAndReadsNinetyNine) {
  TempDir dir;
  std::string cfg = dir.join("QUORVA.CFG");
  struct Case {
    std::string path;
    std::string read_back;
  } cases[] = {
      {"F:\\METER\\DATA", "F:\\METER\\DATA"},
      {std::string(150, 'A'), std::string(99, 'A')},  // 120 kept, no NUL
      {std::string(99, 'B'), std::string(99, 'B')},
      {"", ""},
  };
  // Every case goes to the same file, so a shorter path also has to wipe what the longer one
  // before it left: after 99 B's the empty path must leave 120 zeros.
  for (const Case& c : cases) {
    ASSERT_EQ(write_config(cfg, c.path), ConfigWrite::kOk);
    std::vector<uint8_t> bytes = testsupport::read_bytes(cfg);
    ASSERT_EQ(bytes.size(), kConfigFileSize);
    // For the 150-character path `kept` is 120 and the zero check below has nothing to look at;
    // for 99 characters it covers bytes 99 to 119.
    size_t kept = c.path.size() < 120 ? c.path.size() : 120;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + kept),
              c.path.substr(0, kept));
    for (size_t i = kept; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
    // The preset text shows that an empty stored path overwrites the result and doesn't just leave
    // it alone.
    std::string log_dir = "stale";
    ASSERT_EQ(read_config(cfg, &log_dir), 0);
    EXPECT_EQ(log_dir, c.read_back);
  }
  std::string none;
  EXPECT_EQ(read_config(dir.join("NONE.CFG"), &none), plat::kErrFileNotFound);
  // The tail of `cfg` after the directory is the separator plus the file name, so this names
  // QUORVA.CFG in a directory that doesn't exist.
  EXPECT_EQ(write_config(dir.join("gone") + cfg.substr(dir.path().size()),
                         "F:\\X"),
            ConfigWrite::kCreateFailed);
  EXPECT_STREQ(config_write_message(ConfigWrite::kCreateFailed),
               "ERROR-041 Unable to create Config File");
  EXPECT_STREQ(config_write_message(ConfigWrite::kWriteFailed),
               "ERROR-042 Unable to write Config File");
}

class SetupPathTest : public ::testing::Test {
 protected:
  // Must stay declared before `sep_`, whose initializer calls it; members are initialized in order
  // of declaration.
  TempDir dir_;
  // The platform's separator, as TempDir joins names.
  std::string sep_ = dir_.join("x").substr(dir_.path().size(), 1);
  // Turns each backslash of `rel` into the platform's separator, so the same literals serve on
  // every platform.
  std::string at(const std::string& rel) {
    std::string s = dir_.path();
    for (char c : rel) s += (c == '\\') ? sep_ : std::string(1, c);
    return s;
  }
};

TEST_F(SetupPathTest, CreatesEveryLevelAndDropsTrailingSeparator) {
  std::string stored = setup_log_directory(at("\\METER\\DATA\\"));
  EXPECT_EQ(stored, at("\\METER\\DATA"));
  EXPECT_TRUE(plat::path_exists(at("\\METER")));
  EXPECT_TRUE(plat::path_exists(at("\\METER\\DATA")));
}

// The cut at the blank comes before any directory is made, so neither "METER DATA" nor MORE
// appears. It also means the temporary directory's own path must hold no blank.
TEST_F(SetupPathTest, BlankEndsThePath) {
  std::string stored = setup_log_directory(at("\\METER DATA\\MORE\\"));
  EXPECT_EQ(stored, at("\\METER"));
  EXPECT_TRUE(plat::path_exists(at("\\METER")));
  EXPECT_FALSE(plat::path_exists(at("\\METER DATA")));
}

TEST_F(SetupPathTest, ExistingDirectoryIsFine) {
  ASSERT_EQ(plat::make_directory(at("\\LOGS")), 0);
  EXPECT_EQ(setup_log_directory(at("\\LOGS")), at("\\LOGS"));
}

TEST(SetupInputTest, RootsAndInputsThatNameNoDirectory) {
  struct Case { const char* input; const char* stored; } cases[] = {
      {"F:\\", "F:\\"},  // a backslash after a colon stays
      {"", ""},
      {"   ", ""},
      {"\\", ""},
      {"\\\\", ""},
      {" F:\\METER", ""},  // the path ends at its first blank
  };
  for (const Case& c : cases) {
    EXPECT_EQ(setup_log_directory(c.input), c.stored) << '"' << c.input << '"';
  }
}

TEST(EnvFileTest, CreatedAsZerosThenSavedCutToTwelve) {
  TempDir dir;
  metering::EnvNames names;
  names.user_id_var = "stale";
  // With no file there yet, open_env makes one of 100 zero bytes and clears the names passed in.
  ASSERT_EQ(open_env(dir.path(), &names), EnvOpen::kCreated);
  EXPECT_EQ(names.user_id_var, "");
  EXPECT_EQ(names.extra_info_var, "");
  std::string path = dir.join("QUORVA.ENV");
  EXPECT_EQ(testsupport::read_bytes(path), std::vector<uint8_t>(100, 0));

  metering::EnvNames edit;
  // 14 characters, two more than the 12 that are kept.
  edit.user_id_var = "USERNAMEFIELD1";
  edit.extra_info_var = "DEPT";
  ASSERT_TRUE(save_env(dir.path(), edit));
  std::vector<uint8_t> bytes = testsupport::read_bytes(path);
  ASSERT_EQ(bytes.size(), 100u);
  // Reading the record as C strings relies on a zero after each name: the first name fills bytes 0
  // to 11 and byte 12 ends it, while the second starts at byte 50.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[0])), "USERNAMEFIEL");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[50])), "DEPT");
  for (size_t i = 12; i < 50; ++i) ASSERT_EQ(bytes[i], 0) << i;

  metering::EnvNames back;
  ASSERT_EQ(open_env(dir.path(), &back), EnvOpen::kRead);
  EXPECT_EQ(back.user_id_var, "USERNAMEFIEL");
  EXPECT_EQ(back.extra_info_var, "DEPT");

  metering::EnvNames none;
  // A missing file is created, but a missing directory is not.
  EXPECT_EQ(open_env(dir.join("gone"), &none), EnvOpen::kFailed);
  EXPECT_FALSE(save_env(dir.join("gone"), edit));
}

}  // namespace
}  // namespace console
