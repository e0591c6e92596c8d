// admin_log_bench_posix.cc: `quorva-admin log` over a large audit log: its
// peak resident memory (the kernel's count for the child, from wait4) and
// its time, for a log of many ordinary lines and for a log that is one
// single line, which any user can write. The tool streams the log, so its
// memory must not grow with the log: the run fails when the peak reaches
// kMaxPeakMiB.
//
//   admin_log_bench [MiB]    (default 1024, a 1 GB log)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/admin/bench_console.h"
#include "bench/admin/tool_process_posix.h"
#include "bench/reports/audit_log_gen.h"
#include "bench/support/bench_util.h"
#include "console/model/config.h"
#include "console/model/program_table.h"
#include "metering/names.h"
#include "platform/platform.h"

namespace {

constexpr long kMaxPeakMiB = 64;

// Fills `path` with `block` repeated up to `mib` MiB.
bool write_log(const std::string& path, const std::string& block, long mib) {
  plat::File f;
  plat::OpenMode w{.access = plat::Access::kWrite,
                   .disposition = plat::Disposition::kCreateAlways};
  if (plat::open_file(path, w, &f) != 0) return false;
  uint64_t want = static_cast<uint64_t>(mib) << 20, done = 0;
  while (done < want) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), want - done));
    if (plat::write_file(f, block.data(), n) != static_cast<long>(n)) return false;
    done += n;
  }
  return plat::close_file(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  long mib = bench::count_arg(argc, argv, 1024);
  namespace fs = std::filesystem;
  bench::ScratchDir scratch("admin-log-bench");
  const fs::path& dir = scratch.path();
  const bench::BenchConsole console_dirs = bench::make_bench_console(dir);
  const std::string &con = console_dirs.con, &log = console_dirs.log;
  console::ProgramTable* table = new console::ProgramTable;
  console::clear_table(table);
  console::ProgramEntry e = console::empty_entry();
  console::set_field(e.program_name, sizeof e.program_name, "WP.EXE");
  e.program_number = 0;
  e.limit = 5;
  e.suite_number = -1;
  console::append_entry(table, e);
  console::save_table((dir / "VEX" / "QUORVA.LMT").string(), *table);
  delete table;
  const std::string audit = metering::audit_log_name(log, 0);

  // The child's count includes what it shared with this process before
  // its exec: the blocks are made only while the log is written, and the
  // floor (the tool doing nothing with the log) is shown first.
  struct Case {
    const char* what;
    bool audit_lines;  // else one single line
    std::vector<std::string> args;
  } cases[] = {
      {"--help (the floor)", true, {"--help"}},
      {"log, audit lines", true, {"log", "0"}},
      {"log --since, audit lines", true, {"log", "0", "--since", "10/15/94"}},
      {"log, one single line", false, {"log", "0"}},
  };
  int rc = 0;
  std::printf("%-28s %8s %10s %14s\n", "", "log MiB", "time ms", "peak RSS KiB");
  int written_kind = -1;  // the log is written again only when it changes
  for (Case& c : cases) {
    if (written_kind != static_cast<int>(c.audit_lines)) {
      bool written = write_log(audit,
                               c.audit_lines ? bench::make_audit_log(200000)
                                             : std::string(size_t{1} << 20, 'x'),
                               mib);
      if (!written) {
        std::fprintf(stderr, "admin_log_bench: cannot write %s\n", audit.c_str());
        return 1;
      }
      written_kind = static_cast<int>(c.audit_lines);
    }
    std::vector<std::string> args = {"--console", con};
    args.insert(args.end(), c.args.begin(), c.args.end());
    bench::ToolRun r = bench::run_tool_process(args);
    bool ok = r.status == 0 && r.peak_kib < kMaxPeakMiB * 1024;
    std::printf("%-28s %8ld %10.0f %14ld%s\n", c.what, mib, r.ms, r.peak_kib,
                ok ? "" : "  FAILED");
    if (!ok) rc = 1;
  }
  std::printf("(the peak must stay under %ld MiB whatever the log's size)\n",
              kMaxPeakMiB);
  return rc;
}
