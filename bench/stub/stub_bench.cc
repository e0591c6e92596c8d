// stub_bench.cc: what a metered start costs. Starts a program that does
// nothing, round after round, through each launcher in turn (so that every
// one sees the same machine), and prints time per start, peak resident
// memory, and each stub's ratios to the yardsticks: the minimal launcher
// (open the slot file, lock a byte, start, wait) and, natively, `flock -n`.
// The slot is always free. Then, with a real program that stays a moment,
// each launcher's own resident memory while the program runs.
// Usage: stub_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/stub/launch.h"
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
using stubbench::zeros;

struct Candidate {
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> ms;
  long peak_kb = -1;
  double median() const { return ms[ms.size() / 2]; }
  double mean() const {
    double sum = 0;
    for (double v : ms) sum += v;
    return sum / static_cast<double>(ms.size());
  }
  double p95() const { return ms[ms.size() * 95 / 100]; }
};

std::string kib(long kb) { return kb > 0 ? std::to_string(kb) : "unknown"; }

void print_ratio(const Candidate& c, const Candidate& c_held,
                 const Candidate& base, const Candidate& base_held) {
  std::printf("  %-14s / %-14s time %5.2f", c.name.c_str(), base.name.c_str(),
              c.median() / base.median());
  for (auto [a, b] : {std::pair{c.peak_kb, base.peak_kb},
                      std::pair{c_held.peak_kb, base_held.peak_kb}}) {
    if (a > 0 && b > 0) {
      std::printf("   %5.2f", static_cast<double>(a) / static_cast<double>(b));
    } else {
      std::printf("       -");
    }
  }
  std::printf("\n");
}

// A program directory `dir` with both stubs (WP.EXE and WP2.EXE, each with
// its locator) and `real` as WP.@@@, metered through the log directory.
bool lay_program(const fs::path& dir, const std::string& real,
                 const std::string& stub_bin, const std::string& dos2_bin,
                 const std::string& log) {
  fs::create_directories(dir);
  fs::copy_file(stub_bin, dir / "WP.EXE");
  fs::copy_file(dos2_bin, dir / "WP2.EXE");
  fs::copy_file(real, dir / "WP.@@@");
  metering::ProgramRecord rec;
  rec.limit = 10;
  rec.real_program_name = "WP.@@@";
  rec.statistics_path = metering::record_statistics_path(log, 0);
  rec.scan_time = 15;
  for (const char* stub : {"WP.EXE", "WP2.EXE"}) {
    std::string locator = metering::locator_path(dos((dir / stub).string()));
    if (metering::write_program_record(locator, rec) != 0) return false;
  }
  return metering::write_program_record(metering::data_file_name(log, 0),
                                        rec) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = static_cast<int>(bench::count_arg(argc, argv, 300));
  const int kResidentRuns = 10;
  bool windows = plat::executable_path()[0] != '/';
  // The real program: natively /bin/true, as every comparison starts it;
  // stub_bench_true where the launchers' memory is looked at while it runs.
  std::string hold = QUORVA_BENCH_TRUE;
  std::string stub_bin = QUORVA_STUB, dos2_bin = QUORVA_STUB_DOS2;
  std::string launcher_bin = QUORVA_BENCH_LAUNCHER;
  if (windows) {  // the tree's host paths, reached through Z:
    hold = dos(hold);
    stub_bin = dos(stub_bin);
    dos2_bin = dos(dos2_bin);
    launcher_bin = dos(launcher_bin);
  }
  std::string real = windows ? hold : "/bin/true";

  bench::ScratchDir scratch("stub-bench");
  const fs::path& root = scratch.path();
  fs::create_directories(root / "log");
  std::string log = dos((root / "log").string());
  if (!lay_program(root / "prog", real, stub_bin, dos2_bin, log) ||
      !lay_program(root / "hold", hold, stub_bin, dos2_bin, log) ||
      !zeros((root / "log" / "0.@@1").string(), metering::kSlotFileSize) ||
      !zeros((root / "log" / "0.LOG").string(), metering::kConsoleStatsSize) ||
      !zeros((root / "log" / "QUORVA.ENV").string(), 100) ||
      !zeros((root / "launcher.@@1").string(), metering::kSlotFileSize)) {
    std::fprintf(stderr, "stub_bench: cannot lay out the share in %s\n",
                 root.string().c_str());
    return 1;
  }

  // Each launcher, started with a real program of its directory.
  std::string flock = stubbench::flock_program();
  auto launchers = [&](const std::string& dir, const std::string& program) {
    std::vector<Candidate> c(3);
    c[0].name = "quorva";
    c[0].argv = {(root / dir / "WP.EXE").string()};
    c[1].name = "quorva-dos2";
    c[1].argv = {(root / dir / "WP2.EXE").string()};
    c[2].name = "min launcher";
    c[2].argv = {launcher_bin, (root / "launcher.@@1").string(), program};
    if (!flock.empty()) {
      Candidate& f = c.emplace_back();
      f.name = "flock -n";
      f.argv = {flock, "-n", (root / "LOCKFILE").string(), program};
    }
    return c;
  };

  std::vector<Candidate> c = launchers("prog", real);
  for (Candidate& k : c) stubbench::run_once(k.argv);  // warm the caches
  for (int i = 0; i < runs; ++i) {
    for (Candidate& k : c) {
      auto t0 = std::chrono::steady_clock::now();
      long peak = stubbench::run_once(k.argv);
      auto t1 = std::chrono::steady_clock::now();
      k.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      k.peak_kb = std::max(k.peak_kb, peak);
    }
  }
  // The launcher's own memory while the program runs (QUORVA-DOS2 on POSIX
  // has become the program by then).
  std::vector<Candidate> held = launchers("hold", hold);
  plat::set_env("QUORVA_BENCH_HOLD_MS", "100");
  for (int i = 0; i < kResidentRuns; ++i) {
    for (Candidate& k : held) {
      k.peak_kb = std::max(k.peak_kb, stubbench::resident_while_running(k.argv));
    }
  }
  plat::unset_env("QUORVA_BENCH_HOLD_MS");

  std::printf("stub_bench: %d starts each of %s, in turn%s\n", runs,
              real.c_str(), windows ? " (Windows)" : "");
  std::printf("%-14s %10s %10s %10s %14s %18s\n", "", "mean ms", "median ms",
              "p95 ms", "peak RSS KiB", "RSS while running");
  for (size_t i = 0; i < c.size(); ++i) {
    Candidate& k = c[i];
    std::sort(k.ms.begin(), k.ms.end());
    std::printf("%-14s %10.3f %10.3f %10.3f %14s %18s\n", k.name.c_str(),
                k.mean(), k.median(), k.p95(), kib(k.peak_kb).c_str(),
                kib(held[i].peak_kb).c_str());
  }
  std::printf("ratios (medians; peak RSS; RSS while running):\n");
  for (size_t base = 2; base < c.size(); ++base) {
    print_ratio(c[0], held[0], c[base], held[base]);
    print_ratio(c[1], held[1], c[base], held[base]);
  }
  return 0;
}
