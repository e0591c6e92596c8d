// queue_bench.cc: what waiting costs and how fast a freed slot is taken,
// with real stubs on a share in a scratch folder (POSIX).
//   delay: the benchmark holds every slot itself, one waiter per slot
//     waits; it frees one slot at a time at a random moment and times the
//     next program's start (median, p90, max), at Scan Time 1 and 15, and
//     for slots freed without their status being reset (as QUORVA-DOS2's
//     programs and killed stubs leave them).
//   utilisation: 100 stubs at once at Limit 5, programs of 2 s: the share
//     of slot time in use while anybody waits.
//   ops: 10 and 30 waiters at Limit 5 and the default Scan Time under
//     strace for 30 s: the file-server calls (open, close, positioned
//     reads and writes, locks, stats; not fcntl's descriptor flags) per
//     second of the whole wait.
// Usage: queue_bench [--stub PATH] [delay|utilisation|ops]...
// (--stub measures another build of QUORVA, e.g. one without the queue.)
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
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/stub/share_layout.h"
#include "bench/support/bench_util.h"
#include "metering/names.h"
#include "metering/program_record.h"
#include "metering/slot_file.h"
#include "metering/usage_stats.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using stubbench::dos;

// A share of one program at `limit` and `scan_time`, its stub `stub_bin`.
struct QueueShare {
  fs::path root, out, stop;
  std::string stub, slot_file;

  QueueShare(const fs::path& r, const std::string& stub_bin, int limit,
             int scan_time)
      : root(r), out(r / "out"), stop(r / "stop") {
    fs::create_directories(root / "log");
    fs::create_directories(root / "prog");
    fs::create_directories(out);
    std::string log = dos((root / "log").string());
    stub = (root / "prog" / "WP.EXE").string();
    fs::copy_file(stub_bin, stub);
    fs::copy_file(QUORVA_QUEUE_PROG, root / "prog" / "WP.@@@");
    metering::ProgramRecord rec;
    rec.limit = static_cast<int16_t>(limit);
    rec.real_program_name = "WP.@@@";
    rec.statistics_path = metering::record_statistics_path(log, 0);
    rec.scan_time = static_cast<int16_t>(scan_time);
    slot_file = (root / "log" / "0.@@1").string();
    if (metering::write_program_record(metering::locator_path(dos(stub)), rec) ||
        metering::write_program_record(metering::data_file_name(log, 0), rec) ||
        !stubbench::zeros(slot_file, metering::kSlotFileSize) ||
        !stubbench::zeros((root / "log" / "0.LOG").string(),
                          metering::kConsoleStatsSize)) {
      std::fprintf(stderr, "queue_bench: cannot lay out %s\n",
                   root.string().c_str());
      std::exit(1);
    }
    setenv("QBENCH_OUT", out.string().c_str(), 1);
    setenv("QBENCH_STOP", stop.string().c_str(), 1);
  }

  // The runs so far: start and end (-1 while running) in milliseconds.
  std::vector<std::pair<long long, long long>> runs() const {
    std::vector<std::pair<long long, long long>> r;
    for (const auto& e : fs::directory_iterator(out)) {
      if (e.path().extension() != ".run") continue;
      std::ifstream f(e.path());
      long long a = 0, b = 0;
      if (f >> a >> b) r.emplace_back(a, b);
    }
    return r;
  }
  size_t started() const { return runs().size(); }
};

// Starts argv with its output thrown away, in a process group of its own.
pid_t start(const std::vector<std::string>& argv) {
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execv(a[0], a.data());
    _exit(127);
  }
  return pid;
}

void end_all(std::vector<pid_t>& pids) {
  for (pid_t p : pids) kill(-p, SIGKILL);
  for (pid_t p : pids) waitpid(p, nullptr, 0);
  pids.clear();
}

// The slots held by the benchmark itself, as a stub holds them.
class Holder {
 public:
  Holder(const std::string& slot_file, int n) {
    plat::OpenMode mode{.access = plat::Access::kReadWrite};
    plat::open_file(slot_file, mode, &f_);
    for (int i = 0; i < n; ++i) {
      plat::lock_range(f_, metering::kLockAreaOffset + i, 1);
      uint8_t one = metering::kSlotInUse;
      plat::write_at(f_, metering::kStatusAreaOffset + i, &one, 1);
    }
  }
  // Frees slot i; `clean` as a stub gives it back, else as a program that
  // ended without a word.
  void free_slot(int i, bool clean) {
    if (clean) {
      uint8_t zero = metering::kSlotFree;
      plat::write_at(f_, metering::kStatusAreaOffset + i, &zero, 1);
    }
    plat::unlock_range(f_, metering::kLockAreaOffset + i, 1);
  }

 private:
  plat::File f_;
};

bool wait_for(const std::function<bool()>& done, int timeout_ms) {
  int64_t until = plat::monotonic_ms() + timeout_ms;
  while (!done()) {
    if (plat::monotonic_ms() > until) return false;
    plat::sleep_ms(1);
  }
  return true;
}

double pct(std::vector<double> v, int p) {
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, v.size() * p / 100);
  return v[i];
}

void delay(const std::string& stub_bin, int scan_time, bool clean, int samples) {
  bench::ScratchDir scratch("queue-delay");
  QueueShare share(scratch.path(), stub_bin, samples, scan_time);
  Holder holder(share.slot_file, samples);
  std::vector<pid_t> pids;
  for (int i = 0; i < samples; ++i) {
    pids.push_back(start({share.stub}));
    plat::sleep_ms(50);  // in this order
  }
  plat::sleep_ms(1500);  // every one past its first attempt
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> pause_ms(200, 1200);
  std::vector<double> ms;
  for (int i = 0; i < samples; ++i) {
    plat::sleep_ms(pause_ms(rng));
    size_t before = share.started();
    int64_t t0 = plat::monotonic_ms();
    holder.free_slot(i, clean);
    if (!wait_for([&] { return share.started() > before; }, 60000)) {
      std::fprintf(stderr, "queue_bench: no start within 60 s\n");
      break;
    }
    ms.push_back(static_cast<double>(plat::monotonic_ms() - t0));
  }
  stubbench::zeros(share.stop.string(), 0);
  end_all(pids);
  if (ms.empty()) return;
  std::printf("delay  Scan Time %2d, %-22s median %6.0f ms  p90 %6.0f ms  "
              "max %6.0f ms  (%zu slots)\n",
              scan_time, clean ? "slots given back" : "slots left marked",
              pct(ms, 50), pct(ms, 90), pct(ms, 100), ms.size());
}

void utilisation(const std::string& stub_bin, int waiters, int limit,
                 int run_ms) {
  bench::ScratchDir scratch("queue-util");
  QueueShare share(scratch.path(), stub_bin, limit, 15);
  setenv("QBENCH_RUN_MS", std::to_string(run_ms).c_str(), 1);
  unsetenv("QBENCH_STOP");
  std::vector<pid_t> pids;
  for (int i = 0; i < waiters; ++i) pids.push_back(start({share.stub}));
  for (pid_t p : pids) waitpid(p, nullptr, 0);
  unsetenv("QBENCH_RUN_MS");
  auto runs = share.runs();
  if (runs.size() != static_cast<size_t>(waiters)) {
    std::fprintf(stderr, "queue_bench: %zu of %d ran\n", runs.size(), waiters);
    return;
  }
  // While anybody waits: from the first start to the last.
  long long from = runs[0].first, to = runs[0].first, last_end = 0;
  for (auto [a, b] : runs) {
    from = std::min(from, a);
    to = std::max(to, a);
    last_end = std::max(last_end, b);
  }
  double busy = 0;
  for (auto [a, b] : runs) {
    busy += static_cast<double>(std::max(0LL, std::min(b, to) - std::max(a, from)));
  }
  double share_busy = busy / (static_cast<double>(limit) * (to - from));
  std::printf("utilisation  %d waiters, Limit %d, programs of %d ms: slots "
              "busy %.1f%% while anybody waits; all done in %.1f s (ideal "
              "%.1f s)\n",
              waiters, limit, run_ms, 100.0 * share_busy,
              (last_end - from) / 1000.0,
              waiters * run_ms / 1000.0 / limit);
}

// The file-server calls in an strace log between two moments. Of fcntl
// only the lock commands count: the descriptor flags never leave the
// machine.
bool server_call(const std::string& call) {
  static const char* const kCalls[] = {
      "openat(", "open(", "close(", "pread64(", "pwrite64(", "newfstatat(",
      "fstat(", "statx(", "lstat(", "stat(", "getxattr(", "lgetxattr(",
      "fgetxattr(", "flock("};
  for (const char* c : kCalls) {
    if (call.rfind(c, 0) == 0) return true;
  }
  return call.rfind("fcntl(", 0) == 0 &&
         call.find("LK") != std::string::npos;  // F_SETLK, F_OFD_GETLK, ...
}

long count_calls(const fs::path& log, double from, double to,
                 std::set<long>* pids) {
  std::ifstream f(log);
  std::string line;
  long n = 0;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    long pid = 0;
    double t = 0;
    std::string call;
    if (!(in >> pid >> t >> call)) continue;
    pids->insert(pid);
    if (t < from || t > to) continue;
    std::string rest;
    std::getline(in, rest);
    if (server_call(call + rest)) ++n;
  }
  return n;
}

double wall_seconds() {
  return std::chrono::duration<double>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void ops(const std::string& stub_bin, int waiters, int limit, int seconds) {
  bench::ScratchDir scratch("queue-ops");
  QueueShare share(scratch.path(), stub_bin, limit, 15);
  Holder holder(share.slot_file, limit);
  fs::path trace = scratch.path() / "trace";
  std::string script = "for i in $(seq " + std::to_string(waiters) +
                       "); do " + share.stub + " & done; wait";
  pid_t tracer = start({"/usr/bin/strace", "-f", "-qq", "-ttt", "-o",
                        trace.string(), "/bin/sh", "-c", script});
  plat::sleep_ms(3000);  // every one has joined and made its first attempts
  double from = wall_seconds();
  plat::sleep_ms(seconds * 1000);
  double to = wall_seconds();
  std::set<long> traced;
  count_calls(trace, 0, 0, &traced);
  for (long p : traced) kill(static_cast<pid_t>(p), SIGKILL);
  waitpid(tracer, nullptr, 0);
  traced.clear();
  long n = count_calls(trace, from, to, &traced);
  std::printf("ops  %2d waiters, Limit %d, Scan Time 15: %6.1f file-server "
              "calls/s for the program (%.2f per waiter)\n",
              waiters, limit, n / (to - from), n / (to - from) / waiters);
}

}  // namespace

int main(int argc, char** argv) {
  std::string stub_bin = QUORVA_STUB;
  std::vector<std::string> parts;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--stub" && i + 1 < argc) {
      stub_bin = argv[++i];
    } else {
      parts.push_back(a);
    }
  }
  if (parts.empty()) parts = {"delay", "utilisation", "ops"};
  std::printf("queue_bench: %s\n", stub_bin.c_str());
  std::fflush(stdout);
  for (const std::string& p : parts) {
    if (p == "delay") {
      delay(stub_bin, 1, true, 12);
      delay(stub_bin, 15, true, 12);
      delay(stub_bin, 15, false, 12);
    } else if (p == "utilisation") {
      utilisation(stub_bin, 100, 5, 2000);
    } else if (p == "ops") {
      if (access("/usr/bin/strace", X_OK) != 0) {
        std::printf("ops  strace is not installed\n");
        continue;
      }
      ops(stub_bin, 10, 5, 30);
      ops(stub_bin, 30, 5, 30);
    } else {
      std::fprintf(stderr, "queue_bench: unknown part %s\n", p.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
