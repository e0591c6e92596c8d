// refresh_bench.cc: times what the main dialog does every five seconds (the
// per-entry refresh of a full 100-entry table: two opens, a 12-byte read and
// a verified count per entry) and the QUORVA.LMT load and save at start and
// exit. Each slot file has ten slots marked in use and not locked (stale
// until swept, so the first round also pays for the sweep).
//
//   console_bench [rounds]      (under Wine: cmake/wine-run.sh PREFIX ...)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/bench_util.h"
#include "console/model/program_table.h"
#include "console/model/refresh.h"
#include "platform/platform.h"

namespace {

using bench::Clock;
using bench::make_file;
using bench::millis_since;

}  // namespace

int main(int argc, char** argv) {
  long rounds = bench::count_arg(argc, argv, 50);
  namespace fs = std::filesystem;
  bench::ScratchDir scratch("console-bench");
  const fs::path& dir = scratch.path();
  const std::string log = dir.string();
  const std::string lmt = (dir / "QUORVA.LMT").string();

  static console::ProgramTable table;
  console::clear_table(&table);
  std::vector<uint8_t> slots(10240, 0);
  for (int s = 0; s < 10; ++s) slots[1024 + s] = 1;
  for (int16_t n = 0; n < console::kTableCapacity; ++n) {
    console::ProgramEntry e = console::empty_entry();
    console::set_field(e.program_name, sizeof e.program_name, "PROG.EXE");
    e.program_number = n;
    e.limit = 20;
    e.allow_violations = 1;
    e.suite_number = -1;
    console::append_entry(&table, e);
    std::vector<uint8_t> stats = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 0};
    if (!make_file(console::stats_path(log, n), stats) ||
        !make_file(console::slot_path(log, n), slots)) {
      std::fprintf(stderr, "console_bench: cannot create files in %s\n", log.c_str());
      return 1;
    }
  }

  metering::SlotHandle handle;
  auto refresh_table = [&] {
    for (uint16_t i = 0; i < table.count; ++i) {
      console::ProgramEntry& e = table.entries[i];
      console::set_figures(&e, console::refresh_entry(log, e, handle).figures);
    }
  };
  Clock::time_point t = Clock::now();
  refresh_table();
  double first = millis_since(t, 1);

  t = Clock::now();
  for (long r = 0; r < rounds; ++r) refresh_table();
  double refresh = millis_since(t, rounds);

  t = Clock::now();
  for (long r = 0; r < rounds; ++r) console::save_table(lmt, table);
  double save = millis_since(t, rounds);

  t = Clock::now();
  for (long r = 0; r < rounds; ++r) console::load_table(lmt, &table);
  double load = millis_since(t, rounds);

  std::printf("console_bench: %d entries, %ld rounds\n", table.count, rounds);
  std::printf("  first refresh (sweeps 10 stale slots per entry): %8.3f ms\n", first);
  std::printf("  refresh of the whole table:                     %8.3f ms\n", refresh);
  std::printf("  save QUORVA.LMT (%d bytes):                   %8.3f ms\n",
              table.count * 157, save);
  std::printf("  load QUORVA.LMT:                                 %8.3f ms\n", load);

  plat::set_attributes(lmt, plat::kAttrNormal);
  return 0;
}
