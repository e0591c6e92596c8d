// gluster_bench.cc: QUORVA on a real GlusterFS volume, two workstations'
// mounts of it (run through tests/gluster/with-gluster.sh, which provides
// them):
//   start: a metered start of a program that does nothing, through each
//     mount, against `flock -n` on a file of the same mount running the
//     same program, round after round in turn (median, p90, max);
//   handover: the benchmark holds the only slot through one mount, a stub
//     waits through the other; at a random moment the slot is given back
//     and the time until the waiting stub's program begins is taken
//     (median, p90, max), both ways round.
// Usage: with-gluster.sh 900 build/native/bin/gluster_bench [start|handover]...
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/stub/share_layout.h"
#include "metering/names.h"
#include "metering/program_record.h"
#include "metering/slot_file.h"
#include "metering/usage_stats.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

std::string mount(const char* var) {
  const char* v = std::getenv(var);
  if (!v || !*v) {
    std::fprintf(stderr, "gluster_bench: run it through tests/gluster/with-gluster.sh\n");
    std::exit(2);
  }
  return v;
}

double pct(std::vector<double> v, int p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * p / 100)];
}

void print(const char* what, const std::vector<double>& ms) {
  std::printf("%-46s median %7.2f ms  p90 %7.2f ms  max %7.2f ms  (%zu)\n", what,
              pct(ms, 50), pct(ms, 90), pct(ms, 100), ms.size());
  std::fflush(stdout);
}

// Starts argv with `env` added, its output thrown away.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  return pid;
}

int finish(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

// One program metered at Limit `limit` in folder `name` of the volume,
// with F: the folder on every workstation: F:\LOG, F:\PROG\WP.EXE.
struct Site {
  std::string name;
  std::string drives(const std::string& m) const { return "QUORVA_DRIVES=F=" + m + "/" + name; }
  std::string at(const std::string& m, const std::string& rel) const {
    return m + "/" + name + "/" + rel;
  }
};

Site lay_site(const std::string& m, const std::string& name, const std::string& real,
              int limit) {
  static int sites = 0;
  Site s{name + "-" + std::to_string(getpid()) + "-" + std::to_string(++sites)};
  fs::create_directories(s.at(m, "LOG"));
  fs::create_directories(s.at(m, "PROG"));
  fs::copy_file(QUORVA_STUB, s.at(m, "PROG/WP.EXE"));
  fs::copy_file(real, s.at(m, "PROG/WP.@@@"));
  metering::ProgramRecord rec;
  rec.limit = static_cast<int16_t>(limit);
  rec.real_program_name = "WP.@@@";
  rec.statistics_path = metering::record_statistics_path("F:\\LOG", 0);
  rec.scan_time = 15;
  std::string log = stubbench::dos(s.at(m, "LOG"));
  if (metering::write_program_record(stubbench::dos(s.at(m, "PROG/WP.~LK")), rec) ||
      metering::write_program_record(metering::data_file_name(log, 0), rec) ||
      !stubbench::zeros(s.at(m, "LOG/0.@@1"), metering::kSlotFileSize) ||
      !stubbench::zeros(s.at(m, "LOG/0.LOG"), metering::kConsoleStatsSize)) {
    std::fprintf(stderr, "gluster_bench: cannot lay out %s\n", s.at(m, "").c_str());
    std::exit(1);
  }
  return s;
}

double time_run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t p = start(argv, env);
  if (finish(p) != 0) {
    std::fprintf(stderr, "gluster_bench: %s failed\n", argv[0].c_str());
    std::exit(1);
  }
  std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
  return d.count();
}

void starts(const std::string& ws1, const std::string& ws2, int rounds) {
  Site s = lay_site(ws1, "bench-start", QUORVA_BENCH_TRUE, 10);
  std::string lockfile = s.at(ws1, "LOCKFILE");
  stubbench::zeros(lockfile, 0);
  std::vector<double> q1, q2, f1, f2;
  for (int i = 0; i < rounds; ++i) {
    q1.push_back(time_run({s.at(ws1, "PROG/WP.EXE")}, {s.drives(ws1)}));
    f1.push_back(time_run({"/usr/bin/flock", "-n", lockfile, QUORVA_BENCH_TRUE}, {}));
    q2.push_back(time_run({s.at(ws2, "PROG/WP.EXE")}, {s.drives(ws2)}));
    f2.push_back(time_run({"/usr/bin/flock", "-n", s.at(ws2, "LOCKFILE"),
                           QUORVA_BENCH_TRUE}, {}));
  }
  print("start  quorva, mount -t glusterfs", q1);
  print("start  flock -n, mount -t glusterfs", f1);
  print("start  quorva, client without page cache", q2);
  print("start  flock -n, client without page cache", f2);
  std::printf("start  ratio quorva / flock -n (medians): %.2f and %.2f\n",
              pct(q1, 50) / pct(f1, 50), pct(q2, 50) / pct(f2, 50));
}

// The runs' start times (milliseconds, CLOCK_MONOTONIC) recorded so far.
std::vector<long long> run_starts(const fs::path& out) {
  std::vector<long long> r;
  for (const auto& e : fs::directory_iterator(out)) {
    if (e.path().extension() != ".run") continue;
    std::ifstream f(e.path());
    long long a = 0;
    if (f >> a) r.push_back(a);
  }
  return r;
}

void handover(const std::string& from, const std::string& to, const char* what,
              int samples) {
  Site s = lay_site(from, "bench-handover", QUORVA_QUEUE_PROG, 1);
  fs::path out = fs::temp_directory_path() / ("quorva-bench-out-" + std::to_string(getpid()));
  fs::create_directories(out);
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> pause_ms(200, 1200);
  std::vector<double> ms;
  plat::File held;
  plat::OpenMode rw{.access = plat::Access::kReadWrite};
  if (plat::open_file(s.at(from, "LOG/0.@@1"), rw, &held) != 0) std::exit(1);
  for (int i = 0; i < samples; ++i) {
    // Held as a stub holds it: the lock and the status byte.
    uint8_t one = metering::kSlotInUse, zero = metering::kSlotFree;
    plat::lock_range(held, metering::kLockAreaOffset, 1);
    plat::write_at(held, metering::kStatusAreaOffset, &one, 1);
    size_t before = run_starts(out).size();
    pid_t waiter = start({s.at(to, "PROG/WP.EXE")},
                         {s.drives(to), "QBENCH_OUT=" + out.string()});
    plat::sleep_ms(pause_ms(rng) + 500);  // waiting by now
    long long t0 = plat::monotonic_ms();
    plat::write_at(held, metering::kStatusAreaOffset, &zero, 1);
    plat::unlock_range(held, metering::kLockAreaOffset, 1);
    while (run_starts(out).size() == before) {
      if (plat::monotonic_ms() - t0 > 60000) {
        std::fprintf(stderr, "gluster_bench: no start within 60 s\n");
        std::exit(1);
      }
      plat::sleep_ms(1);
    }
    std::vector<long long> r = run_starts(out);
    ms.push_back(static_cast<double>(*std::max_element(r.begin(), r.end()) - t0));
    finish(waiter);
  }
  fs::remove_all(out);
  print(what, ms);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string ws1 = mount("QUORVA_GLUSTER_WS1");
  const std::string ws2 = mount("QUORVA_GLUSTER_WS2");
  std::vector<std::string> parts(argv + 1, argv + argc);
  if (parts.empty()) parts = {"start", "handover"};
  for (const std::string& p : parts) {
    if (p == "start") {
      starts(ws1, ws2, 40);
    } else if (p == "handover") {
      handover(ws1, ws2, "handover freed via mount -t glusterfs", 15);
      handover(ws2, ws1, "handover freed via the client without cache", 15);
    } else {
      std::fprintf(stderr, "usage: gluster_bench [start|handover]...\n");
      return 2;
    }
  }
  return 0;
}
