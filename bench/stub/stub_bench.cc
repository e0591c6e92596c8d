// stub_bench.cc: what a metered start costs. Starts /bin/true three ways,
// many times each, and prints the time per start and the peak resident
// memory of the started process: through the QUORVA and QUORVA-DOS2 stubs
// with a free slot, directly, and under `flock -n LOCKFILE`.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "metering/names.h"
#include "metering/program_record.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

struct Figures {
  double mean_ms = 0, median_ms = 0, p95_ms = 0;
  long max_rss_kb = 0;
};

// Runs argv once with its output thrown away; returns the peak resident
// set of the process tree it waited for (the child's own figure).
long run_once(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "stub_bench: %s failed (status %d)\n",
                 argv[0].c_str(), status);
    std::exit(1);
  }
  return ru.ru_maxrss;
}

Figures measure(const std::vector<std::string>& argv, int runs) {
  std::vector<double> ms;
  Figures f;
  run_once(argv);  // warm the page cache
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    long rss = run_once(argv);
    auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    f.max_rss_kb = std::max(f.max_rss_kb, rss);
  }
  std::sort(ms.begin(), ms.end());
  for (double v : ms) f.mean_ms += v;
  f.mean_ms /= runs;
  f.median_ms = ms[ms.size() / 2];
  f.p95_ms = ms[ms.size() * 95 / 100];
  return f;
}

std::string dos(const std::string& host) {
  std::string out = "Z:" + host;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

void print(const char* what, const Figures& f) {
  std::printf("%-34s mean %7.3f ms  median %7.3f ms  p95 %7.3f ms  "
              "peak RSS %6ld KiB\n",
              what, f.mean_ms, f.median_ms, f.p95_ms, f.max_rss_kb);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  char tmpl[] = "/tmp/quorva-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  fs::path root = tmpl;
  fs::create_directory(root / "prog");
  fs::create_directory(root / "log");
  std::string stub = (root / "prog" / "WP.EXE").string();
  std::string stub_dos2 = (root / "prog" / "WP2.EXE").string();
  fs::copy_file(QUORVA_STUB, stub);
  fs::copy_file(QUORVA_STUB_DOS2, stub_dos2);
  fs::copy_file("/bin/true", root / "prog" / "WP.@@@");

  std::string log = dos((root / "log").string());
  metering::ProgramRecord rec;
  rec.limit = 10;
  rec.real_program_name = "WP.@@@";
  rec.statistics_path = metering::record_statistics_path(log, 0);
  rec.scan_time = 15;
  // WP2.EXE is a second stub of the same program: its own locator, the
  // same real program name and log files.
  if (metering::write_program_record(metering::locator_path(stub), rec) != 0 ||
      metering::write_program_record(metering::locator_path(stub_dos2), rec) !=
          0 ||
      metering::write_program_record(metering::data_file_name(log, 0), rec) !=
          0) {
    std::fprintf(stderr, "stub_bench: cannot write the records\n");
    return 1;
  }
  auto zeros = [](const std::string& path, size_t n) {
    std::vector<char> z(n, 0);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(z.data(), 1, n, f);
    std::fclose(f);
  };
  zeros((root / "log" / "0.@@1").string(), 10240);
  zeros((root / "log" / "0.LOG").string(), 12);
  zeros((root / "log" / "QUORVA.ENV").string(), 100);
  std::string lock = (root / "LOCKFILE").string();

  std::printf("stub_bench: %d starts each of /bin/true\n", runs);
  print("metered (quorva, slot free)", measure({stub}, runs));
  print("metered (quorva-dos2, slot free)", measure({stub_dos2}, runs));
  print("direct", measure({"/bin/true"}, runs));
  print("flock -n LOCKFILE", measure({"/usr/bin/flock", "-n", lock, "/bin/true"}, runs));
  fs::remove_all(root);
  return 0;
}
