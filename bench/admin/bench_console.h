// bench_console.h: the console directory the tool's benchmarks work on: VEX
// holding QUORVA.CFG, which names LOG beside it as the log directory.
#ifndef QUORVA_BENCH_ADMIN_BENCH_CONSOLE_H_
#define QUORVA_BENCH_ADMIN_BENCH_CONSOLE_H_

#include <filesystem>
#include <string>

#include "console/model/config.h"

namespace bench {

struct BenchConsole {
  std::string con;  // the console directory
  std::string log;  // the log directory
};

inline BenchConsole make_bench_console(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "VEX");
  std::filesystem::create_directories(dir / "LOG");
  BenchConsole c{(dir / "VEX").string(), (dir / "LOG").string()};
  console::write_config((dir / "VEX" / "QUORVA.CFG").string(), c.log);
  return c;
}

}  // namespace bench

#endif  // QUORVA_BENCH_ADMIN_BENCH_CONSOLE_H_
