// usage_bench_posix.cc: `quorva-admin usage` over a year of sessions for
// 100 programs (each a day of arrivals in working hours, replayed through
// its Limit so that users wait and some give up), and over one program
// with more uses than the reader keeps at once, which it reads in windows:
// time and peak resident memory. The tool reads one program at a time and
// keeps a bounded number of uses, so the run fails when a peak reaches
// kMaxPeakMiB.
//
//   usage_bench [PROGRAMS]    (default 100)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <queue>
#include <string>
#include <vector>

#include "bench/admin/bench_console.h"
#include "bench/admin/tool_process_posix.h"
#include "bench/support/bench_util.h"
#include "console/model/program_table.h"
#include "console/reports/session_usage.h"
#include "metering/names.h"
#include "metering/session_log.h"

namespace {

constexpr long kMaxPeakMiB = 64;

struct Line {
  int64_t end;
  std::string text;
};

uint32_t next(uint32_t* seed, uint32_t n) {
  *seed = *seed * 1103515245u + 12345u;
  return (*seed >> 8) % n;
}

// A year of one program's uses: `per_day` arrivals on weekdays (a fifth on
// weekends) between 08:00 and 18:00, each using it 10 minutes to 4 hours,
// first come first served through `limit` slots, a waiter giving up after
// 5 to 30 minutes. The lines in the order the uses ended. Returns the
// number of lines (and *bytes their size), or -1.
long write_program_log(const std::string& path, int limit, int per_day, uint32_t seed,
                       uint64_t* bytes) {
  std::vector<Line> lines;
  std::priority_queue<int64_t, std::vector<int64_t>, std::greater<int64_t>> busy;
  plat::DateTime first;
  first.year = 2026, first.month = 1, first.day = 1;
  const int64_t year = console::usage_local_seconds(first);
  const char* kinds[] = {"SALES", "IT", "LAB", "HR"};
  for (int day = 0; day < 365; ++day) {
    int64_t d = year + day * int64_t{86400};
    bool weekend = (day + 3) % 7 >= 5;  // 01/01/26 was a Thursday
    int n = weekend ? per_day / 5 : per_day;
    std::vector<int64_t> arrivals;
    for (int i = 0; i < n; ++i) arrivals.push_back(d + 8 * 3600 + next(&seed, 10 * 3600));
    std::sort(arrivals.begin(), arrivals.end());
    for (int64_t a : arrivals) {
      metering::SessionEntry e;
      int user = static_cast<int>(next(&seed, 40));
      e.user_id = "USER" + std::to_string(user);
      e.extra_info = kinds[user % 4];
      e.workstation = "WS-" + std::to_string(user);
      int64_t free_at = busy.size() < static_cast<size_t>(limit) ? a : busy.top();
      int64_t start = std::max(a, free_at);
      int64_t patience = 300 + next(&seed, 1500);
      int64_t end;
      if (start - a > patience) {
        start = end = a + patience;
        e.wait = next(&seed, 3) ? metering::SessionWait::kCancel
                                : metering::SessionWait::kTimeout;
        e.exit_status = 124;
      } else {
        if (busy.size() >= static_cast<size_t>(limit)) busy.pop();
        end = start + 600 + next(&seed, 4 * 3600 - 600);
        busy.push(end);
        e.wait = start > a ? metering::SessionWait::kGotSlot : metering::SessionWait::kNone;
        e.exit_status = 0;
      }
      e.start = console::usage_date_time(start);
      e.end = console::usage_date_time(end);
      e.waited = start - a;
      lines.push_back({end, metering::format_session_line(e)});
    }
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& x, const Line& y) { return x.end < y.end; });
  std::string text;
  for (const Line& l : lines) text += l.text;
  *bytes = text.size();
  plat::File f;
  plat::OpenMode w{.access = plat::Access::kWrite,
                   .disposition = plat::Disposition::kCreateAlways};
  if (plat::open_file(path, w, &f) != 0) return -1;
  bool ok = plat::write_file(f, text.data(), text.size()) == static_cast<long>(text.size());
  if (plat::close_file(f) != 0 || !ok) return -1;
  return static_cast<long>(lines.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int programs = static_cast<int>(bench::count_arg(argc, argv, 100));
  namespace fs = std::filesystem;
  bench::ScratchDir scratch("usage-bench");
  const fs::path& dir = scratch.path();
  const bench::BenchConsole c = bench::make_bench_console(dir);
  console::ProgramTable* table = new console::ProgramTable;
  console::clear_table(table);
  long lines = 0;
  uint64_t bytes = 0;
  // The logs are written by a child: the tool's peak counts what it shared
  // with this process at its fork, which must not be the logs' text.
  std::fflush(stdout);
  pid_t writer = fork();
  if (writer < 0) return 1;
  // Programs 0..programs-1 for --all; one more, much busier, on its own
  // table position beyond them.
  for (int p = 0; writer == 0 && p <= programs; ++p) {
    console::ProgramEntry e = console::empty_entry();
    std::string name = "P" + std::to_string(p) + ".EXE";
    console::set_field(e.program_name, sizeof e.program_name, name.c_str());
    e.program_number = static_cast<int16_t>(p);
    e.limit = static_cast<int16_t>(3 + p % 5);
    e.suite_number = -1;
    const std::string path = metering::session_log_name(c.log, p);
    bool big = p == programs;
    uint64_t size = 0;
    long n = write_program_log(path, e.limit, big ? 2000 : 100, 7 + p, &size);
    if (n < 0) {
      std::fprintf(stderr, "usage_bench: cannot write %s\n", path.c_str());
      _exit(1);
    }
    if (!big) {
      lines += n;
      bytes += size;
      console::append_entry(table, e);
    } else {
      std::printf("the busy program: %ld uses (%.1f MB), more than the %zu kept "
                  "at once\n", n, size / 1e6, console::kUsageRecordBudget);
    }
  }
  if (writer == 0) {
    console::save_table((dir / "VEX" / "QUORVA.LMT").string(), *table);
    std::printf("%d programs, a year each: %ld session lines, %.1f MB\n", programs,
                lines, bytes / 1e6);
    std::fflush(stdout);
    _exit(0);
  }
  delete table;
  int written = -1;
  if (waitpid(writer, &written, 0) != writer || !WIFEXITED(written) ||
      WEXITSTATUS(written) != 0) {
    return 1;
  }

  // The busy program is read through a table of its own.
  fs::create_directories(dir / "BUSY");
  console::write_config((dir / "BUSY" / "QUORVA.CFG").string(), c.log);
  console::ProgramTable* busy = new console::ProgramTable;
  console::clear_table(busy);
  console::ProgramEntry e = console::empty_entry();
  console::set_field(e.program_name, sizeof e.program_name, "BUSY.EXE");
  e.program_number = static_cast<int16_t>(programs);
  e.limit = 40;
  e.suite_number = -1;
  console::append_entry(busy, e);
  console::save_table((dir / "BUSY" / "QUORVA.LMT").string(), *busy);
  delete busy;
  const std::string busy_con = (dir / "BUSY").string();

  struct Case {
    const char* what;
    std::string con;
    std::vector<std::string> args;
  } cases[] = {
      {"--help (the floor)", c.con, {"--help"}},
      {"usage --all --by hour", c.con, {"usage", "--all", "--by", "hour"}},
      {"usage --all --by hour --json", c.con, {"usage", "--all", "--by", "hour", "--json"}},
      {"usage --all --by day --what-if 2,4,6", c.con,
       {"usage", "--all", "--by", "day", "--what-if", "2,4,6"}},
      {"usage BUSY --by hour --what-if 30", busy_con,
       {"usage", "BUSY.EXE", "--by", "hour", "--what-if", "30"}},
  };
  int rc = 0;
  std::printf("%-40s %10s %14s\n", "", "time ms", "peak RSS KiB");
  for (const Case& k : cases) {
    std::vector<std::string> args = {"--console", k.con};
    args.insert(args.end(), k.args.begin(), k.args.end());
    bench::ToolRun r = bench::run_tool_process(args);
    bool ok = r.status == 0 && r.peak_kib < kMaxPeakMiB * 1024;
    std::printf("%-40s %10.0f %14ld%s\n", k.what, r.ms, r.peak_kib, ok ? "" : "  FAILED");
    if (!ok) rc = 1;
  }
  std::printf("(every peak must stay under %ld MiB)\n", kMaxPeakMiB);
  return rc;
}
