// gluster_test.cc: two workstations metering one program over a real
// GlusterFS volume (tests/gluster/with-gluster.sh): workstation 1 mounts it
// as `mount -t glusterfs` does, workstation 2 through a client without a
// page cache, and each maps F: to its own mount. The Limit, the counters,
// the queue, killed stubs, Windows stubs under Wine, doctor and the tool's
// readings, all across the two mounts.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string mount(const char* var) {
  const char* v = std::getenv(var);
  return v ? v : "";
}
const std::string kWs1 = mount("QUORVA_GLUSTER_WS1");
const std::string kWs2 = mount("QUORVA_GLUSTER_WS2");
const std::string kPlain = mount("QUORVA_GLUSTER_PLAIN");

// How long anything may take before it counts as hung.
constexpr int kAnswerMs = 60000;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Processes with an environment of their own, ended by their id

struct Proc {
  pid_t pid = -1;
  std::string out;  // standard output and error
  int status = -1;  // the exit status, or 128 + the signal
};

Proc start(const std::vector<std::string>& argv,
           const std::vector<std::string>& env, const std::string& out) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    bool replaced = false;
    for (const std::string& n : env) {
      replaced = replaced || v.compare(0, n.find('=') + 1, n, 0, n.find('=') + 1) == 0;
    }
    if (!replaced) vars.push_back(v);
  }
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> a, e;
  for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  for (const std::string& s : vars) e.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  e.push_back(nullptr);
  posix_spawn_file_actions_t acts;
  posix_spawn_file_actions_init(&acts);
  posix_spawn_file_actions_addopen(&acts, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&acts, 1, 2);
  posix_spawn_file_actions_addopen(&acts, 0, "/dev/null", O_RDONLY, 0);
  Proc p;
  p.out = out;
  EXPECT_EQ(posix_spawn(&p.pid, a[0], &acts, nullptr, a.data(), e.data()), 0) << argv[0];
  posix_spawn_file_actions_destroy(&acts);
  return p;
}

// True once it has ended (within `ms`), with its status.
bool ended(Proc& p, int ms) {
  if (p.pid < 0) return true;
  return testsupport::wait_until(
      [&] {
        int st = 0;
        if (waitpid(p.pid, &st, WNOHANG) != p.pid) return false;
        p.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        p.pid = -1;
        return true;
      },
      ms);
}

// One stuck in a mount that hangs ends only when its client does, which
// with-gluster.sh sees to: it is not waited for long here.
void kill_now(Proc& p) {
  if (p.pid < 0) return;
  kill(p.pid, SIGKILL);
  ended(p, 5000);
}

std::string output(const Proc& p) {
  return plat::path_exists(p.out) ? testsupport::read_text(p.out) : "";
}

// Every process a case started, ended when it is over whatever happened
// (a deque: what add() returned stays valid).
struct Procs {
  std::deque<Proc> all;
  ~Procs() {
    for (Proc& p : all) kill_now(p);
  }
  Proc& add(Proc p) {
    all.push_back(std::move(p));
    return all.back();
  }
};

// ---------------------------------------------------------------------------
// A site on the volume: F:\VEX (the console directory), F:\METER, F:\APPS

class Site {
 public:
  // A fresh folder on the volume, set up through `setup_mount` from `kit`,
  // with QUORVA.ENV naming QTEST_USER for the user id.
  Site(const std::string& name, const std::string& setup_mount,
       const std::string& kit = QUORVA_KIT)
      : name_(name + "-" + std::to_string(getpid())), setup_(setup_mount) {
    fs::create_directories(path(setup_, "APPS"));
    std::string out;
    EXPECT_EQ(tool(setup_, {"setup", "F:\\METER", "--kit", kit}, &out), 0) << out;
    EXPECT_EQ(tool(setup_, {"env", "--user-var", "QTEST_USER"}, &out), 0) << out;
  }

  std::string path(const std::string& mount, const std::string& rel) const {
    return mount + "/" + name_ + "/" + rel;
  }
  std::string drives(const std::string& mount) const {
    return "QUORVA_DRIVES=F=" + mount + "/" + name_;
  }

  // quorva-admin on the console directory from the workstation of `mount`;
  // -1 (and a failure) when it does not answer.
  int tool(const std::string& mount, std::vector<std::string> args,
           std::string* out) const {
    args.insert(args.begin(), {QUORVA_ADMIN, "--console", "F:\\VEX"});
    Proc p = start(args, {drives(mount), "QTEST_USER=ADMIN"}, out_file());
    bool in_time = ended(p, kAnswerMs);
    *out = output(p);
    if (!in_time) {
      ADD_FAILURE() << "quorva-admin did not answer through " << mount << ": " << *out;
      kill_now(p);
      return -1;
    }
    return p.status;
  }

  // The test program as F:\APPS\wp, metered with this Limit.
  void install(int limit, int scan = 1) const {
    fs::copy_file(QUORVA_TESTPROG, path(setup_, "APPS/wp"));
    std::string out;
    ASSERT_EQ(tool(setup_, {"install", "--name", "wp", "--path", "F:\\APPS",
                            "--limit", std::to_string(limit), "--scan",
                            std::to_string(scan)},
                   &out),
              0)
        << out;
  }

  // A start of F:\APPS\wp from the workstation of `mount`.
  Proc stub(const std::string& mount, const std::string& arg,
            std::vector<std::string> env) const {
    env.push_back(drives(mount));
    env.push_back("QTEST_OUT=" + obs.path());
    return start({path(mount, "APPS/wp"), arg}, env, obs.join("out-" + arg));
  }

  int runs() const { return files_ending(".run"); }
  int ended_runs() const { return files_ending(".end"); }

  std::vector<std::string> audit_lines(const std::string& mount) const {
    std::string text = testsupport::read_text(path(mount, "METER/0.AUD"));
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

  // A figure of the program's (or suite's) object in `status --json`.
  long figure(const std::string& mount, const std::string& key, int number = 0) const {
    std::string out;
    EXPECT_EQ(tool(mount, {"status", "--json"}, &out), 0) << out;
    std::smatch m;
    std::regex entry("\\{\"number\": " + std::to_string(number) + ",[^}]*\\}");
    if (!std::regex_search(out, m, entry)) return -1;
    std::string obj = m.str();
    std::regex field("\"" + key + "\": (-?[0-9]+)");
    return std::regex_search(obj, m, field) ? std::stol(m[1].str()) : -1;
  }

  testsupport::TempDir obs;  // what the programs record, on local disk

 private:
  std::string out_file() const { return obs.join("tool-" + std::to_string(++calls_)); }
  int files_ending(const std::string& ext) const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(obs.path())) {
      n += e.path().extension() == ext;
    }
    return n;
  }
  std::string name_, setup_;
  mutable int calls_ = 0;
};

std::string place(int ahead) {
  if (ahead == 0) return "You are next\n";
  if (ahead == 1) return "1 user ahead of you\n";
  return std::to_string(ahead) + " users ahead of you\n";
}

// The most runs a spans file shows going on at once, and how many began.
int most_at_once(const std::string& spans, int* starts) {
  int now = 0, most = 0;
  *starts = 0;
  for (size_t at = 0; at < spans.size();) {
    size_t end = spans.find('\n', at);
    if (end == std::string::npos) end = spans.size();
    if (spans[at] == '+') {
      ++*starts;
      most = std::max(most, ++now);
    } else if (spans[at] == '-') {
      --now;
    }
    at = end + 1;
  }
  return most;
}

class GlusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kWs1.empty() || kWs2.empty() || kPlain.empty())
        << "run through tests/gluster/with-gluster.sh";
  }
};

// ---------------------------------------------------------------------------
// The platform layer on the two mounts

// A lock taken through one mount is refused through the other; no lock
// watch starts on FUSE; and a read through the caching mount sees what the
// other wrote and let go, each time.
TEST_F(GlusterTest, LocksCrossTheMountsAndReadsSeeTheOtherMountsWrites) {
  std::string rel = "locks-" + std::to_string(getpid());
  testsupport::write_bytes(kWs1 + "/" + rel, std::vector<uint8_t>(4096, 0));
  plat::OpenMode rw{.access = plat::Access::kReadWrite};
  plat::File one, two;
  ASSERT_EQ(plat::open_file(kWs1 + "/" + rel, rw, &one), 0);
  ASSERT_EQ(plat::open_file(kWs2 + "/" + rel, rw, &two), 0);
  EXPECT_EQ(plat::lock_range(one, 5, 1), plat::LockResult::kLocked);
  EXPECT_EQ(plat::lock_range(two, 5, 1), plat::LockResult::kBusy);
  EXPECT_EQ(plat::lock_range(two, 6, 1), plat::LockResult::kLocked);
  EXPECT_EQ(plat::lock_range(one, 6, 1), plat::LockResult::kBusy);
  plat::LockWatch watch;
  EXPECT_FALSE(watch.start(one, {{7, 1}})) << "a blocking wait on FUSE";

  for (uint8_t round = 1; round <= 5; ++round) {
    uint8_t seen[12] = {};
    ASSERT_EQ(plat::read_at(one, 0, seen, sizeof seen), 12);  // cached now
    std::vector<uint8_t> news(12, round);
    plat::File writer;
    ASSERT_EQ(plat::open_file(kWs2 + "/" + rel, rw, &writer), 0);
    ASSERT_EQ(plat::write_at(writer, 0, news.data(), news.size()), 12);
    ASSERT_EQ(plat::close_file(writer), 0);
    ASSERT_EQ(plat::read_at(one, 0, seen, sizeof seen), 12);
    EXPECT_EQ(std::vector<uint8_t>(seen, seen + 12), news) << "round " << int{round};
    plat::File again;
    ASSERT_EQ(plat::open_file(kWs1 + "/" + rel, rw, &again), 0);
    ASSERT_EQ(plat::read_at(again, 0, seen, sizeof seen), 12);
    EXPECT_EQ(std::vector<uint8_t>(seen, seen + 12), news) << "reopened, round " << int{round};
  }
}

// ---------------------------------------------------------------------------
// The Limit and the counters

// Ten starts from each workstation at Limit 2: never more than two run at
// once, both slots are used, every start runs, and the counters read from
// the other workstation equal the audit log's lines.
TEST_F(GlusterTest, TheLimitAndTheCountsHoldAcrossMounts) {
  Site site("limit", kWs1);
  site.install(2);
  std::string spans = site.obs.join("spans");
  Procs procs;
  for (int i = 1; i <= 10; ++i) {
    for (const std::string* ws : {&kWs1, &kWs2}) {
      std::string arg = (ws == &kWs1 ? "a" : "b") + std::to_string(i);
      procs.add(site.stub(*ws, arg, {"QTEST_SPANS=" + spans, "QTEST_HOLD_MS=300",
                                     "QTEST_USER=U" + arg}));
    }
  }
  for (Proc& p : procs.all) {
    ASSERT_TRUE(ended(p, kAnswerMs)) << "a start hung: " << output(p);
    EXPECT_EQ(p.status, 0) << output(p);
  }
  int starts = 0;
  int most = most_at_once(testsupport::read_text(spans), &starts);
  EXPECT_EQ(starts, 20);
  EXPECT_EQ(most, 2) << testsupport::read_text(spans);

  std::vector<std::string> lines = site.audit_lines(kWs2);
  ASSERT_EQ(lines.size(), 20u);
  int waited = 0;
  for (const std::string& l : lines) waited += contains(l, ",WAIT-RUN, ");
  EXPECT_EQ(site.figure(kWs2, "total"), 20);
  EXPECT_EQ(site.figure(kWs1, "total"), 20);
  EXPECT_EQ(site.figure(kWs2, "waits"), waited);
  EXPECT_EQ(site.figure(kWs2, "current"), 0);
  EXPECT_EQ(site.figure(kWs2, "waiting"), 0);
}

// ---------------------------------------------------------------------------
// Killed stubs

// Two holders and three waiters over both mounts at Limit 2; a holder or
// the first waiter (whose wait would watch both slots) is killed on either
// side. Both mounts go on answering, the killed holder's program keeps its
// slot, and every other start runs once the programs end.
TEST_F(GlusterTest, AKilledStubLeavesBothMountsAnswering) {
  const struct {
    bool holder;
    bool on_first;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& c : cases) {
    std::string what = std::string(c.holder ? "holder" : "waiter") + " on " +
                       (c.on_first ? "workstation 1" : "workstation 2");
    SCOPED_TRACE(what);
    const std::string& near = c.on_first ? kWs1 : kWs2;
    const std::string& far = c.on_first ? kWs2 : kWs1;
    Site site(std::string("kill-") + (c.holder ? "holder" : "waiter") +
                  (c.on_first ? "-1" : "-2"),
              kWs1);
    site.install(2);
    std::string release = site.obs.join("release");
    Procs procs;
    Proc& h1 = procs.add(site.stub(near, "h1", {"QTEST_WAIT=" + release, "QTEST_USER=H1"}));
    procs.add(site.stub(far, "h2", {"QTEST_WAIT=" + release, "QTEST_USER=H2"}));
    ASSERT_TRUE(testsupport::wait_until([&] { return site.runs() == 2; }, kAnswerMs));
    std::vector<Proc*> waiters;
    const std::string* sides[] = {&near, &far, &near};
    for (int i = 0; i < 3; ++i) {
      std::string arg = "w" + std::to_string(i + 1);
      Proc& w = procs.add(site.stub(*sides[i], arg, {"QTEST_WAIT=" + release,
                                                     "QTEST_USER=" + arg}));
      waiters.push_back(&w);
      ASSERT_TRUE(testsupport::wait_until(
          [&] { return contains(output(w), place(i)); }, kAnswerMs))
          << output(w);
    }
    Proc& victim = c.holder ? h1 : *waiters[0];
    kill(victim.pid, SIGKILL);
    ASSERT_TRUE(ended(victim, kAnswerMs)) << "the killed stub hangs in its mount";

    std::string out;
    EXPECT_EQ(site.tool(near, {"status"}, &out), 0) << out;
    EXPECT_EQ(site.tool(far, {"status"}, &out), 0) << out;
    // A killed holder's program runs on and keeps the slot it inherited.
    EXPECT_EQ(site.figure(far, "current"), 2);
    EXPECT_EQ(site.figure(near, "waiting"), c.holder ? 3 : 2);
    testsupport::write_text(release, "");
    for (Proc& p : procs.all) {
      if (&p == &victim) continue;
      ASSERT_TRUE(ended(p, kAnswerMs)) << output(p);
      EXPECT_EQ(p.status, 0) << output(p);
    }
    const int ran = c.holder ? 5 : 4;
    EXPECT_TRUE(testsupport::wait_until([&] { return site.ended_runs() == ran; }, kAnswerMs));
    EXPECT_EQ(site.runs(), ran);
    EXPECT_EQ(site.audit_lines(far).size(), static_cast<size_t>(ran));
    EXPECT_EQ(site.figure(far, "total"), ran);
    EXPECT_EQ(site.figure(near, "waiting"), 0);
  }
}

// ---------------------------------------------------------------------------
// The queue

// Five waiters arrive through alternating workstations behind a holder at
// Limit 1; the other workstation lists them in their order and the holder
// as the user; the middle one is killed and drops out of the list; then
// the rest run in the order they came.
TEST_F(GlusterTest, TheQueueKeepsArrivalOrderAcrossMounts) {
  Site site("queue", kWs1);
  site.install(1, 15);
  std::string release = site.obs.join("release");
  std::string order = site.obs.join("order");
  Procs procs;
  std::vector<std::string> common = {"QTEST_WAIT=" + release, "QTEST_ORDER=" + order};
  auto with = [&](const std::string& user) {
    std::vector<std::string> env = common;
    env.push_back("QTEST_USER=" + user);
    return env;
  };
  procs.add(site.stub(kWs1, "h", with("H")));
  ASSERT_TRUE(testsupport::wait_until([&] { return site.runs() == 1; }, kAnswerMs));
  std::vector<Proc*> q;
  for (int i = 0; i < 5; ++i) {
    std::string arg = "q" + std::to_string(i + 1);
    Proc& w = procs.add(site.stub(i % 2 ? kWs1 : kWs2, arg, with("Q" + std::to_string(i + 1))));
    q.push_back(&w);
    ASSERT_TRUE(testsupport::wait_until([&] { return contains(output(w), place(i)); },
                                        kAnswerMs))
        << output(w);
  }
  std::string out;
  ASSERT_EQ(site.tool(kWs2, {"queue", "0", "--json"}, &out), 0) << out;
  std::smatch m;
  std::string listed;
  for (std::string rest = out;
       std::regex_search(rest, m, std::regex("\"user_id\": \"([^\"]*)\""));
       rest = m.suffix()) {
    listed += m[1].str() + " ";
  }
  EXPECT_EQ(listed, "Q1 Q2 Q3 Q4 Q5 ");
  ASSERT_EQ(site.tool(kWs2, {"users", "0", "--json"}, &out), 0) << out;
  EXPECT_EQ(out, "[\"H\"]\n");
  EXPECT_EQ(site.figure(kWs2, "current"), 1);
  EXPECT_EQ(site.figure(kWs2, "waiting"), 5);

  kill(q[2]->pid, SIGKILL);
  ASSERT_TRUE(ended(*q[2], kAnswerMs));
  EXPECT_TRUE(testsupport::wait_until(
      [&] {
        return site.tool(kWs1, {"queue", "0"}, &out) == 0 && !contains(out, "Q3") &&
               contains(out, "Q4");
      },
      kAnswerMs))
      << out;
  testsupport::write_text(release, "");
  for (int i : {0, 1, 3, 4}) {
    ASSERT_TRUE(ended(*q[i], kAnswerMs)) << output(*q[i]);
    EXPECT_EQ(q[i]->status, 0) << output(*q[i]);
  }
  EXPECT_EQ(testsupport::read_text(order), "h\nq1\nq2\nq4\nq5\n");
  EXPECT_EQ(site.figure(kWs1, "total"), 5);
  EXPECT_EQ(site.figure(kWs1, "waits"), 4);
}

// ---------------------------------------------------------------------------
// Windows stubs under Wine

// A suite with a Linux member and a Windows member, installed from the
// Linux tool out of a console directory that holds both kits: Windows
// stubs run under Wine through workstation 2 (whose client Wine's reads
// need), Linux stubs through workstation 1, and each waits for the other.
TEST_F(GlusterTest, WindowsStubsUnderWineAndLinuxStubsShareALimit) {
  const std::string win_bin = testsupport::windows_bin_dir();
  ASSERT_TRUE(testsupport::windows_program_exists("stub_testprog.exe"))
      << "build the win32 tree first: " << win_bin;
  testsupport::TempDir kit;
  for (const char* t : {"QUORVA.DOS", "QUORVA.WIN", "QUORVA.LOG", "QUORVA.MET"}) {
    fs::copy_file(std::string(QUORVA_KIT) + "/" + t, kit.join(t));
  }
  fs::create_directory(kit.join("WINDOWS"));
  for (const char* t : {"QUORVA.DOS", "QUORVA.WIN"}) {
    fs::copy_file(win_bin + "/../kit/" + t, kit.join("WINDOWS") + "/" + t);
  }
  Site site("wine", kWs1, kit.path());
  fs::copy_file(QUORVA_TESTPROG, site.path(kWs1, "APPS/wp"));
  fs::create_directories(site.path(kWs1, "WAPPS"));
  fs::copy_file(win_bin + "/stub_testprog.exe", site.path(kWs1, "WAPPS/WP.EXE"));
  std::string out;
  ASSERT_EQ(site.tool(kWs1, {"suite", "create", "--desc", "Mixed", "--limit", "1"}, &out), 0)
      << out;
  std::smatch number;
  ASSERT_TRUE(std::regex_search(out, number, std::regex("suite ([0-9]+)"))) << out;
  const int suite = std::stoi(number[1].str());
  ASSERT_EQ(site.tool(kWs1, {"suite", "add", "Mixed", "--name", "wp", "--path", "F:\\APPS"},
                      &out),
            0)
      << out;
  ASSERT_EQ(site.tool(kWs1, {"suite", "add", "Mixed", "--name", "WP.EXE", "--path",
                             "F:\\WAPPS", "--type", "DOS"},
                      &out),
            0)
      << out;
  std::vector<uint8_t> stub = testsupport::read_bytes(site.path(kWs1, "WAPPS/WP.EXE"));
  ASSERT_GE(stub.size(), 2u);
  EXPECT_TRUE(stub[0] == 'M' && stub[1] == 'Z') << "the Windows member got a Linux stub";

  // Wine's F: is workstation 2's.
  const std::string prefix = QUORVA_GLUSTER_WINEPREFIX;
  Proc boot = start({QUORVA_WINE_RUN, prefix, win_bin + "/stub_testprog.exe"}, {},
                    site.obs.join("boot"));
  ASSERT_TRUE(ended(boot, 5 * kAnswerMs)) << output(boot);
  ASSERT_EQ(boot.status, 0) << output(boot);
  std::string drive = prefix + "/dosdevices/f:";
  fs::remove(drive);
  fs::create_directory_symlink(site.path(kWs2, ""), drive);
  auto windows = [&](const std::string& arg, const std::string& release) {
    return start({QUORVA_WINE_RUN, prefix, site.path(kWs2, "WAPPS/WP.EXE"), arg},
                 {"QTEST_OUT=" + testsupport::wine_path(site.obs.path()),
                  "QTEST_WAIT=" + testsupport::wine_path(release), "QTEST_USER=WINE"},
                 site.obs.join("out-" + arg));
  };
  const std::string waiting = "Waiting for the program to be available";

  Procs procs;
  std::string release1 = site.obs.join("release1");
  procs.add(site.stub(kWs1, "linux-holds", {"QTEST_WAIT=" + release1, "QTEST_USER=LINUX"}));
  ASSERT_TRUE(testsupport::wait_until([&] { return site.runs() == 1; }, kAnswerMs));
  Proc& win_waits = procs.add(windows("windows-waits", release1));
  ASSERT_TRUE(testsupport::wait_until([&] { return contains(output(win_waits), waiting); },
                                      3 * kAnswerMs))
      << output(win_waits);
  EXPECT_EQ(site.runs(), 1);
  testsupport::write_text(release1, "");
  for (Proc& p : procs.all) {
    ASSERT_TRUE(ended(p, 3 * kAnswerMs)) << output(p);
    EXPECT_EQ(p.status, 0) << output(p);
  }

  std::string release2 = site.obs.join("release2");
  Proc& win_holds = procs.add(windows("windows-holds", release2));
  ASSERT_TRUE(testsupport::wait_until([&] { return site.runs() == 3; }, 3 * kAnswerMs))
      << output(win_holds);
  Proc& lin_waits =
      procs.add(site.stub(kWs1, "linux-waits", {"QTEST_WAIT=" + release2, "QTEST_USER=LINUX"}));
  ASSERT_TRUE(testsupport::wait_until([&] { return contains(output(lin_waits), waiting); },
                                      kAnswerMs))
      << output(lin_waits);
  EXPECT_EQ(site.runs(), 3);
  testsupport::write_text(release2, "");
  for (Proc* p : {&win_holds, &lin_waits}) {
    ASSERT_TRUE(ended(*p, 3 * kAnswerMs)) << output(*p);
    EXPECT_EQ(p->status, 0) << output(*p);
  }

  std::vector<std::string> lines = site.audit_lines(kWs1);
  std::string audit;
  for (const std::string& l : lines) audit += l + "\n";
  ASSERT_EQ(lines.size(), 4u) << audit;
  EXPECT_EQ(count_of(audit, ",LINUX,"), 2) << audit;
  EXPECT_EQ(count_of(audit, ",WINE,"), 2) << audit;
  EXPECT_EQ(count_of(audit, ",WAIT-RUN, "), 2) << audit;
  EXPECT_EQ(site.figure(kWs1, "total", suite), 4);
  EXPECT_EQ(site.figure(kWs2, "waits", suite), 2);
}

// ---------------------------------------------------------------------------
// doctor

// doctor on each kind of mount: the page-caching client warns (Wine's
// reads do not get past it), the one without a cache is ok, and a volume
// whose clients run quick-read fails, naming the option to turn off.
TEST_F(GlusterTest, DoctorJudgesEachKindOfMount) {
  Site meter("doctor", kWs1);
  meter.install(1);
  Site plain("doctor-plain", kPlain);
  plain.install(1);
  const struct {
    const Site* site;
    const std::string* mount;
    int exit;
    const char* status;
    const char* says;
  } cases[] = {
      {&meter, &kWs1, 0, "warn", "--direct-io-mode=enable"},
      {&meter, &kWs2, 0, "ok", "past every cache"},
      {&plain, &kPlain, 1, "fail", "gluster volume set plain performance.quick-read off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.mount);
    std::string out;
    EXPECT_EQ(c.site->tool(*c.mount, {"doctor", "--json"}, &out), c.exit) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("\\{\"name\": \"mount\"[^\\n]*\\}")))
        << out;
    std::string line = m.str();
    EXPECT_TRUE(contains(line, "\"status\": \"" + std::string(c.status) + "\"")) << line;
    EXPECT_TRUE(contains(line, c.says)) << line;
    EXPECT_EQ(count_of(out, "\"status\": \"fail\""), c.exit) << out;
  }
}

}  // namespace
