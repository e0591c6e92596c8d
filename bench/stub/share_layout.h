// share_layout.h: what the stub benchmarks need to lay out a share: DOS
// paths for the records and files of zeros.
#ifndef QUORVA_BENCH_STUB_SHARE_LAYOUT_H_
#define QUORVA_BENCH_STUB_SHARE_LAYOUT_H_

#include <cstdio>
#include <string>
#include <vector>

namespace stubbench {

// A path the stub's records can name: POSIX host paths through Z:.
inline std::string dos(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// Creates (or replaces) `path` with n zero bytes.
inline bool zeros(const std::string& path, size_t n) {
  std::vector<char> z(n, 0);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(z.data(), 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

}  // namespace stubbench

#endif  // QUORVA_BENCH_STUB_SHARE_LAYOUT_H_
