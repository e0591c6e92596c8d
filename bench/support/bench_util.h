// bench_util.h: what the benchmark programs share: a per-call timer, a
// whole-file writer over the platform layer, the count a run is given and
// the folder it works in.
#ifndef QUORVA_BENCH_SUPPORT_BENCH_UTIL_H_
#define QUORVA_BENCH_SUPPORT_BENCH_UTIL_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// Mean time per operation since `start`, in microseconds.
inline double micros_since(Clock::time_point start, long ops) {
  std::chrono::duration<double, std::micro> d = Clock::now() - start;
  return d.count() / static_cast<double>(ops);
}

inline double millis_since(Clock::time_point start, long ops) {
  return micros_since(start, ops) / 1000.0;
}

// Runs body(i) `rounds` times and prints the mean time per call.
template <typename F>
void measure(const char* what, int rounds, F&& body) {
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) body(i);
  std::printf("%-52s %10.2f us/call  (%d calls)\n", what,
              micros_since(start, rounds), rounds);
}

// Creates (or replaces) a file holding exactly `bytes`.
inline bool make_file(const std::string& path,
                      const std::vector<uint8_t>& bytes) {
  plat::File f;
  plat::OpenMode mode{
      .access = plat::Access::kReadWrite,
      .disposition = plat::Disposition::kCreateAlways};
  if (plat::open_file(path, mode, &f) != 0) return false;
  bool ok = bytes.empty() || plat::write_file(f, bytes.data(), bytes.size()) ==
                                 static_cast<long>(bytes.size());
  return plat::close_file(f) == 0 && ok;
}

// The count given as the first argument (at least 1), else `fallback`.
inline long count_arg(int argc, char** argv, long fallback) {
  if (argc < 2) return fallback;
  long n = std::atol(argv[1]);
  return n < 1 ? 1 : n;
}

// A folder of its own for one run, quorva-<name>-<process id> in the
// temporary directory, removed with all it holds when the run ends. A run
// that ended early leaves its folder, and Wine hands out process ids again:
// what is there at the start goes first.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("quorva-" + name + "-" + std::to_string(plat::current_process_id()))) {
    remove();
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { remove(); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  void remove() {
    std::error_code ec;
    // Windows deletes no read-only file (QUORVA.LMT is one).
    for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec)) {
      plat::set_attributes(e.path().string(), plat::kAttrNormal);
    }
    std::filesystem::remove_all(path_, ec);
  }

  std::filesystem::path path_;
};

}  // namespace bench

#endif  // QUORVA_BENCH_SUPPORT_BENCH_UTIL_H_
