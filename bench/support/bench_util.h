// bench_util.h: what the benchmark programs share: a per-call timer and a
// whole-file writer over the platform layer.
#ifndef QUORVA_BENCH_SUPPORT_BENCH_UTIL_H_
#define QUORVA_BENCH_SUPPORT_BENCH_UTIL_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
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
  plat::OpenMode mode;
  mode.access = plat::Access::kReadWrite;
  mode.disposition = plat::Disposition::kCreateAlways;
  if (plat::open_file(path, mode, &f) != 0) return false;
  bool ok = bytes.empty() || plat::write_file(f, bytes.data(), bytes.size()) ==
                                 static_cast<long>(bytes.size());
  return plat::close_file(f) == 0 && ok;
}

}  // namespace bench

#endif  // QUORVA_BENCH_SUPPORT_BENCH_UTIL_H_
