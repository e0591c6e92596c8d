// stub_bench.cc: what a metered start costs. Starts a program that does
// nothing, round after round, through each launcher in turn (so that every
// one sees the same machine), and prints time per start, peak resident
// memory, and each stub's ratios to the yardsticks: the minimal launcher
// (open the slot file, lock a byte, start, wait) and, natively, `flock -n`.
// The slot is always free. Usage: stub_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/stub/launch.h"
#include "metering/names.h"
#include "metering/program_record.h"
#include "metering/slot_file.h"
#include "metering/usage_stats.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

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

// A path the stub's records can name: POSIX host paths through Z:.
std::string dos(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

bool zeros(const std::string& path, size_t n) {
  std::vector<char> z(n, 0);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(z.data(), 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

void print_ratio(const Candidate& c, const Candidate& base) {
  std::printf("  %-14s / %-14s time %5.2f", c.name.c_str(), base.name.c_str(),
              c.median() / base.median());
  if (c.peak_kb > 0 && base.peak_kb > 0) {
    std::printf("   peak RSS %5.2f",
                static_cast<double>(c.peak_kb) / static_cast<double>(base.peak_kb));
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  if (runs < 1) runs = 1;
  bool windows = plat::executable_path()[0] != '/';
  // The real program: natively /bin/true, as every comparison starts it.
  std::string real = windows ? QUORVA_BENCH_TRUE : "/bin/true";
  std::string stub_bin = QUORVA_STUB, dos2_bin = QUORVA_STUB_DOS2;
  std::string launcher_bin = QUORVA_BENCH_LAUNCHER;
  if (windows) {  // the tree's host paths, reached through Z:
    real = dos(real);
    stub_bin = dos(stub_bin);
    dos2_bin = dos(dos2_bin);
    launcher_bin = dos(launcher_bin);
  }

  fs::path root = fs::temp_directory_path() /
                  ("quorva-stub-bench-" +
                   std::to_string(plat::current_process_id()));
  fs::create_directories(root / "prog");
  fs::create_directories(root / "log");
  std::string stub = (root / "prog" / "WP.EXE").string();
  std::string stub_dos2 = (root / "prog" / "WP2.EXE").string();
  fs::copy_file(stub_bin, stub);
  fs::copy_file(dos2_bin, stub_dos2);
  fs::copy_file(real, root / "prog" / "WP.@@@");

  std::string log = dos((root / "log").string());
  metering::ProgramRecord rec;
  rec.limit = 10;
  rec.real_program_name = "WP.@@@";
  rec.statistics_path = metering::record_statistics_path(log, 0);
  rec.scan_time = 15;
  // WP2.EXE is a second stub of the same program: its own locator, the
  // same real program name and log files.
  if (metering::write_program_record(metering::locator_path(dos(stub)), rec) !=
          0 ||
      metering::write_program_record(metering::locator_path(dos(stub_dos2)),
                                     rec) != 0 ||
      metering::write_program_record(metering::data_file_name(log, 0), rec) !=
          0 ||
      !zeros((root / "log" / "0.@@1").string(), metering::kSlotFileSize) ||
      !zeros((root / "log" / "0.LOG").string(), metering::kConsoleStatsSize) ||
      !zeros((root / "log" / "QUORVA.ENV").string(), 100) ||
      !zeros((root / "launcher.@@1").string(), metering::kSlotFileSize)) {
    std::fprintf(stderr, "stub_bench: cannot lay out the share in %s\n",
                 root.string().c_str());
    return 1;
  }

  std::vector<Candidate> c(3);
  c[0].name = "quorva";
  c[0].argv = {stub};
  c[1].name = "quorva-dos2";
  c[1].argv = {stub_dos2};
  c[2].name = "min launcher";
  c[2].argv = {launcher_bin, (root / "launcher.@@1").string(), real};
  std::string flock = stubbench::flock_program();
  if (!flock.empty()) {
    Candidate& f = c.emplace_back();
    f.name = "flock -n";
    f.argv = {flock, "-n", (root / "LOCKFILE").string(), real};
  }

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

  std::printf("stub_bench: %d starts each of %s, in turn%s\n", runs,
              real.c_str(), windows ? " (Windows)" : "");
  for (Candidate& k : c) {
    std::sort(k.ms.begin(), k.ms.end());
    std::printf("%-14s mean %7.3f ms  median %7.3f ms  p95 %7.3f ms  ",
                k.name.c_str(), k.mean(), k.median(), k.p95());
    if (k.peak_kb > 0) {
      std::printf("peak RSS %6ld KiB\n", k.peak_kb);
    } else {
      std::printf("peak RSS unknown\n");
    }
  }
  std::printf("ratios (medians; peak RSS):\n");
  for (size_t base = 2; base < c.size(); ++base) {
    print_ratio(c[0], c[base]);
    print_ratio(c[1], c[base]);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
