// stub_flow_test.cc: the stub programs end to end, in temporary shares:
// starts, identities, waiting for a slot, every failure and its exit
// status, a killed stub, and the in-place start of QUORVA-DOS2.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "metering/names.h"
#include "metering/program_record.h"
#include "metering/slot_file.h"
#include "platform/platform.h"
#include "quorva_version.h"
#include "stub/flow.h"
#include "stub/own_help.h"
#include "stub/status.h"
#include "tests/stub/share.h"
#include "tests/support/test_support.h"

namespace {

using stubtest::Share;
using stubtest::ShareOptions;

using testsupport::EnvVar;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos;
       p = text.find(part, p + 1)) {
    ++n;
  }
  return n;
}

const char* const kWaitLine =
    "           Waiting for the program to be available (Press <ESC> to "
    "abort)\n";

// A front end that a test steers from its own process: each text it is
// told goes to the file "said", one line per text with its kind; when the
// wait begins, and when the waiting lines are said, it leaves a file of
// that name ("wait", "lines") and goes on once the test leaves the same
// name with ".go"; it gives up the wait once there is a file "esc".
class SteeredFrontend final : public stub::Frontend {
 public:
  explicit SteeredFrontend(std::string dir) : dir_(std::move(dir)) {}
  void say(stub::Say kind, const std::string& text) override {
    const char* names[] = {"info", "failure", "waiting", "notice", "place"};
    std::string line = std::string(names[static_cast<int>(kind)]) + ":" + text;
    for (char& ch : line) {
      if (ch == '\n') ch = '|';
    }
    std::string said =
        plat::path_exists(path("said")) ? testsupport::read_text(path("said")) : "";
    testsupport::write_text(path("said"), said + line + "\n");
    if (kind == stub::Say::kWaiting) hand_over("lines");
  }
  void flush() override {}
  void begin_wait() override { hand_over("wait"); }
  void end_wait() override {}
  bool cancel_requested() override { return plat::path_exists(path("esc")); }
  void pause() override { plat::sleep_ms(5); }

 private:
  std::string path(const std::string& name) const {
    return dir_ + (dir_.find('\\') != std::string::npos ? "\\" : "/") + name;
  }
  void hand_over(const std::string& name) {
    testsupport::write_text(path(name), "");
    testsupport::wait_until([&] { return plat::path_exists(path(name + ".go")); },
                            60000);
  }
  std::string dir_;
};

}  // namespace

// args: stub-copy steer-dir. One start of QUORVA in this process, through
// the steered front end, as if this were the stub copy.
TEST_CHILD(steered_start) {
  SteeredFrontend ui(args[1]);
  metering::SlotHandle slots;
  stub::SystemWatch watch;
  stub::StubContext cx{ui, args[0], slots, stub::system_clock(), watch};
  char name[] = "WP.EXE";
  char* argv[] = {name, nullptr};
  return stub::run_stub(stub::Build::kQuorva, cx, 1, argv);
}

namespace {

TEST(StubStart, RunsProgramWithItsArgumentsCountsLogsAndGivesSlotBack) {
  Share share(ShareOptions{.limit = 2});
  std::string stub =
      share.add_program("prog", stubtest::quorva_stub(), stubtest::test_program());
  testsupport::write_bytes(share.stats_file, {});  // a short file is valid
  EnvVar out("QTEST_OUT", share.out_dir);
  EnvVar user("QTEST_USER", "JOHNSMITH-ADMIN");
  EnvVar info("QTEST_INFO", "SALES,EAST");
  EnvVar code("QTEST_EXIT", "7");
  ASSERT_FALSE(plat::path_exists("b"));
  ASSERT_FALSE(plat::path_exists("in"));

  std::vector<std::string> args = {"plain", "two words", "a>b", "<in",
                                   "quo\"te", ""};
  std::string output;
  // The program's own exit status is the stub's.
  EXPECT_EQ(stubtest::run_captured(stub, args, &output), 7) << output;

  std::vector<std::string> runs = share.runs();
  ASSERT_EQ(runs.size(), 1u) << output;
  EXPECT_TRUE(contains(runs[0],
                       "[plain]\n[two words]\n[a>b]\n[<in]\n[quo\"te]\n[]\n"))
      << runs[0];
  // Arguments that look like redirections stay arguments.
  EXPECT_FALSE(plat::path_exists("b"));
  EXPECT_FALSE(plat::path_exists("in"));
  EXPECT_TRUE(contains(output, "Metering by QUORVA-API v3.00.1\n")) << output;
  EXPECT_FALSE(contains(output, "maximum number")) << output;

  std::vector<uint8_t> stats = testsupport::read_bytes(share.stats_file);
  EXPECT_EQ(stats, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 1, 0}));

  std::vector<std::string> lines = share.audit_lines();
  ASSERT_EQ(lines.size(), 1u) << share.audit_text();
  std::regex line(R"(\d\d/\d\d/\d\d,\d\d:\d\d:\d\d,JOHNSMITH-ADMIN,SALES,EAST,001,RUN, (.*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, line)) << lines[0];
  EXPECT_EQ(m[1].str(), plat::executable_path()[0] == '/'
                            ? stub
                            : m[1].str());  // Windows spells it its own way
  EXPECT_TRUE(contains(m[1].str(), "WP.EXE")) << m[1].str();

  std::vector<uint8_t> slots = share.slot_bytes();
  ASSERT_EQ(slots.size(), metering::kSlotFileSize);
  EXPECT_EQ(slots[metering::kStatusAreaOffset], metering::kSlotFree);
  EXPECT_EQ(std::string(slots.begin() + metering::kUserIdAreaOffset,
                        slots.begin() + metering::kUserIdAreaOffset + 8),
            "JOHNSMIT");
}

// --help and --version are the stub's own only under its own name: a stub
// copy is the metered program, whose arguments are the program's.
TEST(StubStart, HelpAndVersionOnlyUnderItsOwnName) {
  struct Name { const char* path; stub::Build build; bool own; } names[] = {
      {"/usr/bin/quorva", stub::Build::kQuorva, true},
      {"C:\\QUORVA\\QUORVA.EXE", stub::Build::kQuorva, true},
      {"quorva-dos2", stub::Build::kQuorvaDos2, true},
      {"/srv/QUORVA-DOS2.exe", stub::Build::kQuorvaDos2, true},
      {"/usr/bin/quorva-dos2", stub::Build::kQuorva, false},  // not this build
      {"/srv/apps/wp", stub::Build::kQuorva, false},
      {"F:\\APPS\\WP.EXE", stub::Build::kQuorva, false},
      {"/usr/lib/quorva/QUORVA.DOS", stub::Build::kQuorva, false},  // the kit's copy
      {"/srv/apps/quorva.exe.old", stub::Build::kQuorva, false},
  };
  for (const Name& n : names) {
    EXPECT_EQ(stub::runs_as_itself(n.build, n.path), n.own) << n.path;
  }

  struct Run { const std::string stub; const char* name; } runs[] = {
      {stubtest::quorva_stub(), "quorva"}, {stubtest::quorva_dos2_stub(), "quorva-dos2"}};
  for (const Run& r : runs) {
    std::string out;
    EXPECT_EQ(stubtest::run_captured(r.stub, {"--version"}, &out), 0);
    EXPECT_EQ(out.rfind(std::string(r.name) + " (QUORVA) " + QUORVA_VERSION + "\n", 0), 0u)
        << out;
    EXPECT_EQ(stubtest::run_captured(r.stub, {"--help"}, &out), 0);
    EXPECT_EQ(out.rfind(std::string("Usage: ") + r.name + " ", 0), 0u) << out;
    // Anything more, and it is a start like any other (here: no locator).
    stubtest::run_captured(r.stub, {"--version", "x"}, &out);
    EXPECT_TRUE(contains(out, "Unable to locate QUORVA file")) << out;
  }

  Share share;
  std::string copy = share.add_program("prog", stubtest::quorva_stub(), stubtest::test_program());
  EnvVar out_dir("QTEST_OUT", share.out_dir);
  size_t before = 0;
  for (const char* arg : {"--version", "--help"}) {
    std::string out;
    stubtest::run_captured(copy, {arg}, &out);
    EXPECT_FALSE(contains(out, "(QUORVA)") || contains(out, "Usage: quorva")) << out;
    std::vector<std::string> started = share.runs();  // in no particular order
    ASSERT_EQ(started.size(), before + 1) << out;
    before = started.size();
    EXPECT_TRUE(std::any_of(started.begin(), started.end(), [&](const std::string& r) {
      return contains(r, std::string("[") + arg + "]\n");
    })) << arg;
  }
}

// The identity fields as they reach the audit log and the slot.
TEST(StubStart, IdentityDefaultsLimitsAndControlCharacters) {
  enum class Env { kNone, kEmpty, kNaming };  // kNaming: QTEST_USER/_INFO
  struct Case {
    const char* name;
    Env env;
    const char* user;  // nullptr: variable not set
    const char* info;
    const char* audit_user;  // nullptr: the login name
    const char* audit_info;
    const char* slot_id;     // nullptr: the login name's first 8
  };
  const std::string long_id(60, 'L'), cut_id(49, 'L');
  const Case cases[] = {
      // Out of the box a start is known by its user's login name.
      {"no environment file", Env::kNone, "JOE", "X", nullptr,
       "**UNKNOWN**", nullptr},
      {"no variable named", Env::kEmpty, "JOE", "X", nullptr, "**UNKNOWN**",
       nullptr},
      // What an explicit QUORVA.ENV names is kept, unset or not.
      {"variables unset", Env::kNaming, nullptr, nullptr, "**UNKNOWN**",
       "**UNKNOWN**", "**UNKNOW"},
      {"forged line", Env::kNaming, "EVE\r\n12/31/99,23:59:59,ROOT", "a\tb\x7f",
       "EVE  12/31/99,23:59:59,ROOT", "a b ", "EVE  12/"},
      {"cut to 49", Env::kNaming, long_id.c_str(), "", cut_id.c_str(),
       "", "LLLLLLLL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Share share(ShareOptions{.env_file = c.env != Env::kNone});
    std::string stub = share.add_program("prog", stubtest::quorva_stub(),
                                         stubtest::test_program());
    if (c.env == Env::kEmpty) {
      ASSERT_EQ(metering::write_env_file(share.env_file, {}), 0);
    }
    // The stub runs as this process's user: the same login name.
    const std::string login = plat::login_name();
    ASSERT_FALSE(login.empty());
    std::string audit_user = c.audit_user ? c.audit_user : login;
    std::string slot_id = c.slot_id ? c.slot_id : login.substr(0, 8);
    slot_id.resize(8, '\0');
    if (c.user) plat::set_env("QTEST_USER", c.user);
    if (c.info) plat::set_env("QTEST_INFO", c.info);
    std::string output;
    int rc = stubtest::run_captured(stub, {}, &output);
    plat::unset_env("QTEST_USER");
    plat::unset_env("QTEST_INFO");
    EXPECT_EQ(rc, 0) << output;
    std::vector<std::string> lines = share.audit_lines();
    ASSERT_EQ(lines.size(), 1u) << share.audit_text();
    std::string fields = lines[0].substr(18);  // after date and time
    EXPECT_EQ(fields.substr(0, fields.find(",001,RUN, ")),
              audit_user + "," + c.audit_info);
    std::vector<uint8_t> slots = share.slot_bytes();
    std::string id(slots.begin() + metering::kUserIdAreaOffset,
                   slots.begin() + metering::kUserIdAreaOffset + 8);
    EXPECT_EQ(id, slot_id);
  }
}

// The locator and the statistics file are found whatever their attributes.
TEST(StubStart, HiddenSystemAndReadOnlyFilesAreFound) {
  Share share;
  std::string stub = share.add_program("prog", stubtest::quorva_stub(),
                                       stubtest::test_program());
  EnvVar out("QTEST_OUT", share.out_dir);
  const uint8_t hidden = plat::kAttrHidden | plat::kAttrSystem;
  ASSERT_EQ(plat::set_attributes(metering::locator_path(stub),
                                 hidden | plat::kAttrReadOnly),
            0);
  ASSERT_EQ(plat::set_attributes(share.stats_file, hidden), 0);
  std::string output;
  EXPECT_EQ(stubtest::run_captured(stub, {}, &output), 0);
  EXPECT_EQ(share.runs().size(), 1u) << output;
  EXPECT_EQ(share.stats().accesses, 1);
}

TEST(StubStart, DebugModeOnlyForUpperCaseOn) {
  for (const char* value : {"ON", "on"}) {
    SCOPED_TRACE(value);
    Share share;
    std::string stub = share.add_program("prog", stubtest::quorva_stub(),
                                         stubtest::test_program());
    EnvVar dbq("DBQUORVA", value);
    std::string output;
    EXPECT_EQ(stubtest::run_captured(stub, {}, &output), 0);
    bool debug = std::string(value) == "ON";
    EXPECT_EQ(contains(output, "\nConcurrent User Limit:1\n\n"), debug)
        << output;
    EXPECT_EQ(contains(output, plat::executable_path()[0] == '/'
                                   ? stub + "\n"
                                   : std::string("WP.EXE\n")),
              debug)
        << output;
  }
}

// Every failure the stub reports, with its message and exit status.
TEST(StubFailures, MessagesAndExitStatuses) {
  struct Case {
    const char* name;
    bool dos2;
    // Breaks the share; returns the path the message names.
    std::string (*breakit)(Share& s, const std::string& stub);
    const char* format;  // %s: the path
    int status;
    bool logged;         // a RUN line is written before the start fails
  };
  // The real program replaced by a few bytes no system can start.
  auto not_a_program = [](Share&, const std::string& stub) {
    testsupport::write_bytes(metering::real_program_path(stub, "WP.@@@"),
                             {'n', 'o', 't', '\n'});
    return std::string();
  };
  const Case cases[] = {
      {"locator missing", false,
       [](Share&, const std::string& stub) {
         std::string p = metering::locator_path(stub);
         plat::remove_file(p);
         return p;
       },
       "Unable to locate QUORVA file:\n%s\nPlease contact your network "
       "manager\n",
       125, false},
      {"data file missing", false,
       [](Share& s, const std::string&) {
         plat::remove_file(s.data_file);
         return s.data_file;
       },
       "Unable to open QUORVA file:\n%s\nPlease Contact your network "
       "manager\n",
       125, false},
      {"slot file missing", true,
       [](Share& s, const std::string&) {
         plat::remove_file(s.slot_file);
         return s.slot_file;
       },
       "Error Opening:%s\n", 125, false},
      {"statistics file missing", false,
       [](Share& s, const std::string&) {
         plat::remove_file(s.stats_file);
         return s.stats_file;
       },
       "Unable to locate QUORVA log file:\n%s\nPlease contact your network "
       "manager\n",
       125, false},
      {"real program missing", false,
       [](Share&, const std::string& stub) {
         std::string p = metering::real_program_path(stub, "WP.@@@");
         plat::remove_file(p);
         return p;
       },
       "Program file not found\n Status: 0200\n", 127, true},
      {"real program not a program", false, not_a_program, " Status: 03", 126,
       true},
      {"QUORVA-DOS2: real program missing", true,
       [](Share&, const std::string& stub) {
         plat::remove_file(metering::real_program_path(stub, "WP.@@@"));
         return std::string();
       },
       "QUORVA failure. Status: ffff\n", 127, true},
      {"QUORVA-DOS2: real program not a program", true, not_a_program,
       "QUORVA failure. Status: ffff\n", 126, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Share share;
    std::string stub = share.add_program(
        "prog", c.dos2 ? stubtest::quorva_dos2_stub() : stubtest::quorva_stub(),
        stubtest::test_program());
    EnvVar out("QTEST_OUT", share.out_dir);
    std::string path = c.breakit(share, stub);
    std::string expected = c.format;
    size_t at = expected.find("%s");
    if (at != std::string::npos) expected.replace(at, 2, path);
    std::string output;
    EXPECT_EQ(stubtest::run_captured(stub, {}, &output), c.status);
    EXPECT_TRUE(contains(output, expected)) << output;
    EXPECT_TRUE(share.runs().empty());
    EXPECT_EQ(share.audit_lines().size(), c.logged ? 1u : 0u);
    if (!c.dos2 && c.logged) {
      EXPECT_TRUE(contains(output, "QUORVA failure.Exec Status ffff Errno "))
          << output;
      EXPECT_EQ(share.slot_bytes()[metering::kStatusAreaOffset],
                metering::kSlotFree);
    }
  }
}

// The statistics file exists but cannot be opened for writing: 121 opens
// one tick apart, then the stub's own status (this takes two minutes).
TEST(StubFailures, StatisticsFileThatCannotBeOpened) {
  Share share;
  std::string stub = share.add_program("prog", stubtest::quorva_stub(),
                                       stubtest::test_program());
  EnvVar out("QTEST_OUT", share.out_dir);
  ASSERT_EQ(plat::set_attributes(share.stats_file, plat::kAttrReadOnly), 0);
  std::string output;
  EXPECT_EQ(stubtest::run_captured(stub, {}, &output), 125);
  EXPECT_TRUE(contains(output, "Unable to open QUORVA Log file:\n" +
                                   share.stats_file +
                                   "\nPlease Contact your network manager\n"))
      << output;
  EXPECT_TRUE(share.runs().empty());
  EXPECT_TRUE(share.audit_lines().empty());
}

// Limit 2, four starts at once: two run, the others show the waiting lines
// and start as the first two end.
TEST(StubWaiting, StartsBeyondTheLimitWaitAndRunAsSlotsFree) {
  const int kLimit = 2, kStarts = 4;
  Share share(ShareOptions{.limit = kLimit, .scan_time = 0});
  std::string stub = share.add_program("prog", stubtest::quorva_stub(),
                                       stubtest::test_program());
  testsupport::TempDir outputs;
  stubtest::ReleaseFile release(share.out_dir + "\\release");
  EnvVar out("QTEST_OUT", share.out_dir);
  EnvVar wait("QTEST_WAIT", release.path());
  std::vector<plat::Process> procs;
  for (int i = 0; i < kStarts; ++i) {
    procs.push_back(stubtest::start_captured(
        stub, {"n" + std::to_string(i)}, outputs.join(std::to_string(i))));
  }
  auto output = [&](int i) {
    return stubtest::read_output(outputs.join(std::to_string(i)));
  };
  auto waiting = [&] {
    int n = 0;
    for (int i = 0; i < kStarts; ++i) n += contains(output(i), kWaitLine);
    return n;
  };
  // At least the two beyond the Limit wait; one that arrives while another
  // is already waiting goes behind it, even if a slot is still free.
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return share.runs().size() == kLimit && waiting() >= 2; }, 60000))
      << share.runs().size() << " runs, " << waiting() << " waiting";
  EXPECT_EQ(share.runs().size(), static_cast<size_t>(kLimit));

  release.release();
  for (auto& p : procs) EXPECT_EQ(plat::wait_process(p), 0);
  EXPECT_EQ(share.runs().size(), static_cast<size_t>(kStarts));
  for (int i = 0; i < kStarts; ++i) {
    std::string o = output(i);
    if (!contains(o, kWaitLine)) continue;
    EXPECT_EQ(count_of(o, "           The maximum number of concurrent users "
                          "for this program\n           has been reached.\n\n"),
              1)
        << o;
  }
  const int waited = waiting();
  std::string audit = share.audit_text();
  EXPECT_EQ(count_of(audit, ",RUN, "), kStarts - waited) << audit;
  EXPECT_EQ(count_of(audit, ",WAIT-RUN, "), waited) << audit;
  metering::UsageStats st = share.stats();
  EXPECT_EQ(st.accesses, kStarts);
  EXPECT_EQ(st.waits, waited);
  EXPECT_EQ(st.cancels, 0);
  EXPECT_EQ(st.peak, kLimit);
  std::vector<uint8_t> slots = share.slot_bytes();
  for (int i = 0; i < kLimit; ++i) {
    EXPECT_EQ(slots[metering::kStatusAreaOffset + i], metering::kSlotFree);
  }
}

// Limit 1 and a waiting user: the first start ("a") runs until released,
// the second ("b") waits, trying once a second.
struct OneWaiting {
  Share share{ShareOptions{.limit = 1, .scan_time = 1}};
  std::string stub = share.add_program("prog", stubtest::quorva_stub(),
                                       stubtest::test_program());
  testsupport::TempDir outputs;
  stubtest::ReleaseFile release{share.out_dir + "\\release"};
  EnvVar out{"QTEST_OUT", share.out_dir};
  EnvVar wait{"QTEST_WAIT", release.path()};
  plat::Process first, second;

  void start() {
    first = stubtest::start_captured(stub, {"a"}, outputs.join("a"));
    ASSERT_TRUE(testsupport::wait_until([&] { return share.runs().size() == 1; }));
    second = stubtest::start_captured(stub, {"b"}, outputs.join("b"));
    ASSERT_TRUE(testsupport::wait_until([&] { return contains(said(), kWaitLine); }));
    EXPECT_EQ(share.runs().size(), 1u);
  }
  std::string said() { return stubtest::read_output(outputs.join("b")); }
};

// A user waiting at Limit 1 starts as soon as the administrator raises the
// Limit, not only when the first user leaves.
TEST(StubWaiting, ARaisedLimitLetsTheWaitingUserIn) {
  OneWaiting w;
  ASSERT_NO_FATAL_FAILURE(w.start());
  Share& share = w.share;
  stubtest::ReleaseFile& release = w.release;
  plat::Process& first = w.first;
  plat::Process& second = w.second;

  metering::ProgramRecord rec;
  ASSERT_EQ(metering::read_program_record(share.data_file, &rec,
                                          metering::kProgramRecordSize), 0);
  rec.limit = 2;
  ASSERT_EQ(metering::write_program_record(share.data_file, rec), 0);
  EXPECT_TRUE(testsupport::wait_until([&] { return share.runs().size() == 2; }))
      << "the waiting user still waits";
  release.release();
  EXPECT_EQ(plat::wait_process(first), 0);
  EXPECT_EQ(plat::wait_process(second), 0);
  std::string audit = share.audit_text();
  EXPECT_EQ(count_of(audit, ",RUN, "), 1) << audit;
  EXPECT_EQ(count_of(audit, ",WAIT-RUN, "), 1) << audit;
  EXPECT_EQ(share.stats().peak, 2) << "the Limit after the wait";
}

// Metering taken off (or its number given to another program) while a user
// waits: the wait ends with a message. It is counted and logged as a
// cancelled wait in the program's own files where they are still there,
// and not at all in files that are now another program's.
TEST(StubWaiting, AWaitEndsWhenMeteringIsTakenOff) {
  struct Case {
    const char* what;
    void (*change)(const Share&);
    bool counted;
  } cases[] = {
      {"data file removed",
       [](const Share& s) { ASSERT_EQ(plat::remove_file(s.data_file), 0); }, true},
      {"every file removed",
       [](const Share& s) {
         for (const std::string& f : {s.data_file, s.stats_file, s.audit_log}) {
           ASSERT_EQ(plat::remove_file(f), 0) << f;
         }
       },
       false},
      {"another program's",
       [](const Share& s) {
         metering::ProgramRecord rec;
         ASSERT_EQ(metering::read_program_record(s.data_file, &rec,
                                                 metering::kProgramRecordSize), 0);
         rec.real_program_name = "K2.@@@";
         rec.limit = 5;
         ASSERT_EQ(metering::write_program_record(s.data_file, rec), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneWaiting w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    Share& share = w.share;
    metering::UsageStats before = share.stats();
    std::string audit = share.audit_text();

    c.change(share);
    EXPECT_EQ(plat::wait_process(w.second), 125) << "no metering: the program did not run";
    std::string said = w.said();
    EXPECT_EQ(count_of(said, "Metering of this program was changed while you waited"), 1)
        << said;
    EXPECT_FALSE(contains(said, "Unable to")) << said;
    EXPECT_EQ(share.runs().size(), 1u) << "the second start did not run";
    if (plat::path_exists(share.stats_file)) {
      metering::UsageStats after = share.stats();
      EXPECT_EQ(after.waits, before.waits + (c.counted ? 1 : 0));
      EXPECT_EQ(after.accesses, before.accesses);
      EXPECT_EQ(after.cancels, before.cancels + (c.counted ? 1 : 0));
      EXPECT_EQ(count_of(share.audit_text(), ",CANCEL, " + w.stub),
                c.counted ? 1 : 0)
          << share.audit_text();
    }
    if (!c.counted && plat::path_exists(share.audit_log)) {
      EXPECT_EQ(share.audit_text(), audit) << "no line for it";
    }
    w.release.release();
    EXPECT_EQ(plat::wait_process(w.first), 0);
  }
}

// What a failed update or a peer console leaves on the program's own files
// (a Checksum or a Suite Number that differs from the locator's), or a data
// file cut short (Limit 0 until it is whole again): none of it ends a wait.
// The user waits on under the Limit the file gives, and starts after
// waiting once it gives room.
TEST(StubWaiting, AWaitGoesOnWhileTheDataFileNamesTheProgram) {
  struct Case {
    const char* what;
    // What the second user's wait finds; nullptr: the file cut to 4 bytes.
    void (*edit)(metering::ProgramRecord*);
  };
  const Case cases[] = {
      {"another checksum", [](metering::ProgramRecord* r) { r->checksum[1] ^= 1; }},
      {"another suite number", [](metering::ProgramRecord* r) { r->suite_number = 5; }},
      {"cut short", nullptr},
  };
  EnvVar dbq("DBQUORVA", "ON");  // a line at each of its looks
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneWaiting w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    metering::ProgramRecord rec;
    ASSERT_EQ(metering::read_program_record(w.share.data_file, &rec,
                                            metering::kProgramRecordSize), 0);
    const size_t mark = w.said().size();
    if (c.edit) {
      c.edit(&rec);
    } else {
      std::vector<uint8_t> head = testsupport::read_bytes(w.share.data_file);
      head.resize(4);
      testsupport::write_bytes(w.share.data_file, head);
      // More looks than one Scan Time holds: it has read the short file.
      ASSERT_TRUE(testsupport::wait_until([&] {
        return count_of(w.said().substr(mark), "Tries/Second Count") >= 6;
      })) << w.said();
      EXPECT_EQ(w.share.runs().size(), 1u);
    }
    rec.limit = 2;  // room for the second user
    ASSERT_EQ(metering::write_program_record(w.share.data_file, rec), 0);
    EXPECT_TRUE(testsupport::wait_until([&] { return w.share.runs().size() == 2; }))
        << w.said();
    EXPECT_FALSE(contains(w.said(), "Metering of this program was changed"));
    w.release.release();
    EXPECT_EQ(plat::wait_process(w.first), 0);
    EXPECT_EQ(plat::wait_process(w.second), 0);
    std::string audit = w.share.audit_text();
    EXPECT_EQ(count_of(audit, ",WAIT-RUN, "), 1) << audit;
    EXPECT_EQ(w.share.stats().cancels, 0);
  }
}

// In debug mode a waiting stub tells how many passes it made between two
// looks: at each attempt, and at each wake of its lock watch.
TEST(StubWaiting, DebugModeCountsThePassesBetweenLooks) {
  EnvVar dbq("DBQUORVA", "ON");
  OneWaiting w;
  ASSERT_NO_FATAL_FAILURE(w.start());
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return count_of(w.said(), "Tries/Second Count ") >= 3; }))
      << w.said();
  w.release.release();
  EXPECT_EQ(plat::wait_process(w.first), 0);
  EXPECT_EQ(plat::wait_process(w.second), 0);
}

// A stub killed while its program runs (Limit 1) must not let a second
// start run beside that program. POSIX: the program holds the slot for as
// long as it runs (it inherited the slot file, whose lock lives until both
// have closed it), so the second start waits, and takes the slot the
// orphan leaves stale once it ends. Windows: a lock cannot outlive the stub
// that took it, so the program ends with its stub; the second start runs at
// once, and the first program never reaches its end.
TEST(StubCrash, AKilledStubsProgramKeepsItsSlotOrEndsWithIt) {
  const bool windows = plat::executable_path()[0] != '/';
  Share share(ShareOptions{.limit = 1, .scan_time = 0});
  std::string stub = share.add_program("prog", stubtest::quorva_stub(),
                                       stubtest::test_program());
  stubtest::ReleaseFile release(share.out_dir + "\\release");
  EnvVar out("QTEST_OUT", share.out_dir);
  EnvVar wait("QTEST_WAIT", release.path());
  plat::Process first;
  ASSERT_EQ(plat::spawn_process(stub, {}, &first), 0);
  ASSERT_TRUE(testsupport::wait_until([&] { return share.runs().size() == 1; }));
  plat::kill_process(first);
  plat::wait_process(first);
  EXPECT_EQ(share.slot_bytes()[metering::kStatusAreaOffset],
            metering::kSlotInUse);

  testsupport::TempDir outputs;
  std::string second_output = outputs.join("second");
  plat::Process second = stubtest::start_captured(stub, {}, second_output);
  if (windows) {
    ASSERT_TRUE(
        testsupport::wait_until([&] { return share.runs().size() == 2; }))
        << stubtest::read_output(second_output);
    release.release();
    EXPECT_EQ(plat::wait_process(second), 0);
    EXPECT_EQ(share.ended(), 1) << "the first program ran on";
    EXPECT_FALSE(contains(stubtest::read_output(second_output), kWaitLine));
    EXPECT_EQ(count_of(share.audit_text(), ",001,RUN, "), 2);
  } else {
    ASSERT_TRUE(testsupport::wait_until([&] {
      return contains(stubtest::read_output(second_output), kWaitLine);
    })) << stubtest::read_output(second_output);
    EXPECT_EQ(share.runs().size(), 1u) << "the second program runs beside";
    release.release();  // the orphan ends, and the waiting start runs
    EXPECT_EQ(plat::wait_process(second), 0);
    EXPECT_EQ(share.runs().size(), 2u);
    EXPECT_EQ(share.ended(), 2);
    EXPECT_EQ(count_of(share.audit_text(), ",001,RUN, "), 1);
    EXPECT_EQ(count_of(share.audit_text(), ",001,WAIT-RUN, "), 1);
  }
  EXPECT_EQ(share.slot_bytes()[metering::kStatusAreaOffset],
            metering::kSlotFree);
}

// Each stub uses its own form of the slot layer: QUORVA counts a stale slot
// for the peak and leaves it to its close; QUORVA-DOS2 counts only slots
// really held and clears the stale one as it counts.
TEST(StubDos2, EachBuildAnnouncesAndCountsWithItsOwnSlotLayer) {
  struct Case {
    bool dos2;
    const char* identification;
    int peak;
  };
  const Case cases[] = {{false, "Metering by QUORVA-API v3.00.1\n", 2},
                        {true, "Metering by QUORVA-API v3.00\n", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos2 ? "QUORVA-DOS2" : "QUORVA");
    Share share(ShareOptions{.limit = 3});
    std::string stub = share.add_program(
        "prog", c.dos2 ? stubtest::quorva_dos2_stub() : stubtest::quorva_stub(),
        stubtest::test_program());
    std::vector<uint8_t> slots(metering::kSlotFileSize, 0);
    slots[metering::kStatusAreaOffset + 1] = metering::kSlotInUse;  // stale
    testsupport::write_bytes(share.slot_file, slots);
    std::string output;
    EXPECT_EQ(stubtest::run_captured(stub, {}, &output), 0);
    EXPECT_NE(output.find(c.identification), std::string::npos) << output;
    EXPECT_EQ(share.stats().peak, c.peak);
    EXPECT_EQ(share.slot_bytes()[metering::kStatusAreaOffset + 1],
              metering::kSlotFree);
  }
}

// QUORVA-DOS2: the program takes the stub's place, holds the slot while it
// runs, ends with its own status, and leaves the status byte for the next
// verified count.
TEST(StubDos2, ProgramHoldsTheSlotAndItsStatusIsTheStubs) {
  Share share(ShareOptions{.limit = 1});
  std::string stub = share.add_program("prog", stubtest::quorva_dos2_stub(),
                                       stubtest::test_program());
  stubtest::ReleaseFile release(share.out_dir + "\\release");
  EnvVar out("QTEST_OUT", share.out_dir);
  EnvVar wait("QTEST_WAIT", release.path());
  EnvVar code("QTEST_EXIT", "5");
  plat::Process p;
  ASSERT_EQ(plat::spawn_process(stub, {"x y"}, &p), 0);
  ASSERT_TRUE(testsupport::wait_until([&] { return share.runs().size() == 1; }));
  EXPECT_TRUE(contains(share.runs()[0], "[x y]\n"));

  metering::SlotHandle h;
  ASSERT_EQ(metering::slot_console_open(h, share.slot_file), 0);
  EXPECT_EQ(plat::lock_range(h.file, 0, 1), plat::LockResult::kBusy);
  EXPECT_EQ(metering::slot_verified_count(h, 1), 1);

  release.release();
  EXPECT_EQ(plat::wait_process(p), 5);
  EXPECT_EQ(share.slot_bytes()[metering::kStatusAreaOffset], metering::kSlotInUse);
  EXPECT_EQ(metering::slot_verified_count(h, 1), 0);
  EXPECT_EQ(share.slot_bytes()[metering::kStatusAreaOffset], metering::kSlotFree);
  EXPECT_EQ(count_of(share.audit_text(), ",001,RUN, "), 1);
}

// Through the flow's front-end seam, with the test holding the only slot:
// a slot freed between the first and the second attempt is a start without
// waiting (no waiting lines, RUN); one freed once the lines show is a start
// after waiting (WAIT-RUN); Esc once they show is a cancelled wait.
TEST(StubFrontendSeam, TheWaitingLinesComeAfterTheSecondFailedAttempt) {
  struct Case {
    const char* what;
    bool before_second;  // the slot frees as the wait begins
    bool esc;            // the user gives up once the lines show
    const char* event;
    int status;
  };
  const Case cases[] = {
      {"freed before the second attempt", true, false, ",RUN, ", 0},
      {"freed once the lines show", false, false, ",WAIT-RUN, ", 0},
      {"Esc once the lines show", false, true, ",CANCEL, ", stub::kExitCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Share share(ShareOptions{.limit = 1, .scan_time = 1});
    std::string wp = share.add_program("prog", stubtest::quorva_stub(),
                                       stubtest::test_program());
    EnvVar out("QTEST_OUT", share.out_dir);
    metering::SlotHandle holder;
    ASSERT_EQ(metering::slot_console_open(holder, share.slot_file), 0);
    ASSERT_EQ(metering::slot_call(holder, metering::kSlotAcquire, "", 1, nullptr), 0);
    testsupport::TempDir steer;
    auto await = [&](const char* name) {
      return testsupport::wait_until(
          [&] { return plat::path_exists(steer.join(name)); }, 60000);
    };
    auto go = [&](const char* name) {
      testsupport::write_text(steer.join(std::string(name) + ".go"), "");
    };
    plat::Process p = testsupport::spawn_child("steered_start", {wp, steer.path()});
    ASSERT_TRUE(await("wait")) << "the first attempt did not fail";
    if (c.before_second) {
      metering::slot_call(holder, metering::kSlotRelease, "", 1, nullptr);
      go("wait");
    } else {
      go("wait");
      ASSERT_TRUE(await("lines"));
      if (c.esc) {
        testsupport::write_text(steer.join("esc"), "");
      } else {
        metering::slot_call(holder, metering::kSlotRelease, "", 1, nullptr);
      }
      go("lines");
    }
    EXPECT_EQ(plat::wait_process(p), c.status);
    std::string said = testsupport::read_text(steer.join("said"));
    EXPECT_EQ(contains(said, "waiting:"), !c.before_second) << said;
    EXPECT_EQ(contains(said, "notice:           Waiting Aborted."), c.esc) << said;
    EXPECT_EQ(share.runs().size(), c.esc ? 0u : 1u);
    EXPECT_EQ(count_of(share.audit_text(), c.event), 1) << share.audit_text();
    metering::UsageStats st = share.stats();
    EXPECT_EQ(st.waits, c.before_second ? 0 : 1);
    EXPECT_EQ(st.cancels, c.esc ? 1 : 0);
    metering::slot_call(holder, metering::kSlotClose, "", 1, nullptr);
  }
}

}  // namespace
