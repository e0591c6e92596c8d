// admin_tool_bench.cc: times the administration tool as administrators run
// it from scripts: `status --json` over 100 programs whose 1024 slots are
// all held (by a second process, as stubs hold them), and `report` over a
// 1,000,000-line audit log, a month and a three-month range, against awk
// computing the same monthly figures (awk natively only); and serve's pages
// on the same 100 programs, per request.
//
//   admin_tool_bench [lines]    (under Wine: cmake/wine-run.sh PREFIX ...)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/admin/bench_console.h"
#include "bench/reports/audit_log_gen.h"
#include "bench/support/bench_util.h"
#include "console/cli/status_site.h"
#include "console/model/config.h"
#include "console/model/program_table.h"
#include "metering/names.h"
#include "platform/platform.h"

namespace {

using bench::Clock;
using bench::millis_since;

constexpr int kPrograms = 100;
constexpr int kSlots = 1024;

bool windows() { return plat::executable_path().find('\\') != std::string::npos; }

std::string tool() {
  return console::beside_executable(plat::executable_path(),
                                    windows() ? "QUORVA-ADMIN.EXE" : "quorva-admin");
}

// Runs the tool with its output in `out`; the best of `rounds` wall times.
double time_tool(const std::vector<std::string>& args, const std::string& out,
                 int rounds, int* rc) {
  std::string tail;
  for (const std::string& a : args) tail += " " + plat::quote_argument(a);
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    plat::File f;
    plat::OpenMode w;
    w.access = plat::Access::kWrite;
    w.disposition = plat::Disposition::kCreateAlways;
    plat::open_file(out, w, &f);
    plat::StdHandles h;
    h.out = &f;
    plat::ChildResult result;
    Clock::time_point t = Clock::now();
    int started = plat::run_child(tool(), tail, h, &result);
    best = std::min(best, millis_since(t, 1));
    plat::close_file(f);
    *rc = started != 0 ? -1 : result.exit_code;
  }
  return best;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The slot holder: locks every slot of every SlotFile given and marks it in
// use, writes the ready file, and holds until the stop file appears.
int hold(const std::vector<std::string>& files, const std::string& ready,
         const std::string& stop) {
  std::vector<plat::File> open(files.size());
  std::vector<uint8_t> in_use(kSlots, 1);
  for (size_t i = 0; i < files.size(); ++i) {
    plat::OpenMode rw;
    rw.access = plat::Access::kReadWrite;
    if (plat::open_file(files[i], rw, &open[i]) != 0) return 3;
    for (int s = 0; s < kSlots; ++s) {
      if (plat::lock_range(open[i], s, 1) != plat::LockResult::kLocked) return 4;
    }
    plat::write_at(open[i], 1024, in_use.data(), in_use.size());
  }
  std::ofstream(ready) << "ready";
  while (!plat::path_exists(stop)) plat::sleep_ms(20);
  return 0;
}

// Every monthly figure of the three months in one pass, by the reader's
// rules, with the waits and cancels.
const char kAwkScript[] = R"AWK(
BEGIN { FS = ",+" }
{ sub(/\r$/, "") }
/^[0-9][0-9]\/[0-9][0-9]\/[0-9][0-9]/ {
  mm = substr($0, 1, 2) + 0; dd = substr($0, 4, 2) + 0; yy = substr($0, 7, 2) + 0
  if (yy != 94 || mm < 9 || mm > 11) next
  c = $5 + 0
  if (c > peak[mm, dd]) peak[mm, dd] = c
  if (c > top[mm]) top[mm] = c
  if ($6 != "CANCEL") { access[mm]++; if (c > limit) violations[mm]++ }
  if ($6 == "WAIT-RUN") waited[mm]++
  if ($6 == "CANCEL") cancelled[mm]++
}
END {
  for (m = 9; m <= 11; m++) {
    sum = 0
    for (d = 1; d <= 31; d++) sum += peak[m, d]
    printf "%02d/01/94 %d %d %d %.6f %d %d\n", m, top[m], violations[m] + 0,
           access[m] + 0, sum / 31, waited[m] + 0, cancelled[m] + 0
  }
}
)AWK";

// The tool's CSV as the awk script prints its lines.
std::string figures_of_csv(const std::string& csv) {
  std::istringstream in(csv);
  std::string line, out;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> c;
    std::stringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) c.push_back(cell);
    if (c.size() < 9) continue;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s %s %s %s %.6f %s %s\n", c[0].c_str(),
                  c[3].c_str(), c[4].c_str(), c[5].c_str(), std::atof(c[6].c_str()),
                  c[7].c_str(), c[8].c_str());
    out += buf;
  }
  return out;
}

int64_t g_site_clock = 0;
int64_t site_clock() { return g_site_clock; }

// serve's overview and its API on the same share, per request as a page
// answers it (the HTTP library's own cost aside): each request a fresh
// reading, then requests within a second, which reuse one.
int time_status_pages(const std::string& console_dir) {
  cli::StatusSite site(console_dir, "", site_clock);
  int failed = 0;
  for (const char* path : {"/", "/api/status", "/metrics"}) {
    cli::HttpRequest r;
    r.method = "GET";
    r.path = path;
    double best = 1e30;
    size_t bytes = 0;
    for (int round = 0; round < 5; ++round) {
      g_site_clock += cli::kStatusCacheMs;  // past the reuse: a fresh reading
      Clock::time_point t = Clock::now();
      cli::HttpResponse out = site.handle(r);
      best = std::min(best, millis_since(t, 1));
      bytes = out.body.size();
      if (out.status != 200) failed = 1;
    }
    constexpr int kBurst = 200;
    Clock::time_point t = Clock::now();
    for (int i = 0; i < kBurst; ++i) site.handle(r);
    double cached = millis_since(t, kBurst);
    std::printf("serve %-40s %9.1f ms  (best of 5, fresh; %.3f ms within the "
                "second; %zu bytes)\n", path, best, cached, bytes);
  }
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--hold") {
    std::vector<std::string> files(argv + 4, argv + argc);
    return hold(files, argv[2], argv[3]);
  }
  long lines = bench::count_arg(argc, argv, 1000000);
  namespace fs = std::filesystem;
  bench::ScratchDir scratch("admin-tool-bench");
  const fs::path& dir = scratch.path();
  const bench::BenchConsole console_dirs = bench::make_bench_console(dir);
  const std::string &con = console_dirs.con, &log = console_dirs.log;
  int status = 0;

  // 100 programs, each with 1024 slots examined (Limit 999 with Allow
  // Violations) and every one of them held.
  console::ProgramTable* table = new console::ProgramTable;
  console::clear_table(table);
  std::vector<std::string> slot_files;
  for (int i = 0; i < kPrograms; ++i) {
    console::ProgramEntry e = console::empty_entry();
    std::string name = "P" + std::to_string(i) + ".EXE";
    console::set_field(e.program_name, sizeof e.program_name, name.c_str());
    e.program_number = static_cast<int16_t>(i);
    e.limit = 999;
    e.allow_violations = 1;
    e.suite_number = -1;
    console::append_entry(table, e);
    slot_files.push_back(metering::slot_file_name(log, i));
    bench::make_file(slot_files.back(), std::vector<uint8_t>(10240, 0));
    bench::make_file(metering::statistics_file_name(log, i),
                     std::vector<uint8_t>{5, 0, 2, 0, 1, 0, 40, 0});
  }
  console::save_table((dir / "VEX" / "QUORVA.LMT").string(), *table);
  delete table;

  std::string ready = (dir / "ready").string(), stop = (dir / "stop").string();
  std::vector<std::string> hold_args = {"--hold", ready, stop};
  hold_args.insert(hold_args.end(), slot_files.begin(), slot_files.end());
  plat::Process holder;
  plat::spawn_process(plat::executable_path(), hold_args, &holder);
  for (int i = 0; i < 6000 && !plat::path_exists(ready); ++i) plat::sleep_ms(10);
  if (!plat::path_exists(ready)) {
    std::fprintf(stderr, "admin_tool_bench: the slot holder did not get ready\n");
    std::ofstream(stop) << "stop";
    plat::wait_process(holder);
    return 1;
  }
  const std::string out = (dir / "out").string();
  int rc = 0;
  double ms = time_tool({"--console", con, "status", "--json"}, out, 5, &rc);
  std::string json = read_all(out);
  size_t full = 0;
  for (size_t at = 0; (at = json.find("\"current\": 1024,", at)) != std::string::npos; ++at) {
    ++full;
  }
  std::printf("%-46s %9.1f ms  (best of 5; %d x %d held slots)\n",
              "status --json, 100 programs", ms, kPrograms, kSlots);
  std::printf("  exit %d, %zu of %d programs show 1024 current users\n", rc, full,
              kPrograms);
  if (rc != 0 || full != kPrograms) {
    std::printf("%s\n", json.substr(0, 400).c_str());
    status = 1;
  }
  status |= time_status_pages(con + (windows() ? "\\" : "/"));
  std::ofstream(stop) << "stop";
  plat::wait_process(holder);

  // The audit log of program 0, limit 8.
  console::ProgramTable* one = new console::ProgramTable;
  console::clear_table(one);
  console::ProgramEntry e = console::empty_entry();
  console::set_field(e.program_name, sizeof e.program_name, "WP.EXE");
  e.limit = 8;
  e.suite_number = -1;
  console::append_entry(one, e);
  console::save_table((dir / "VEX" / "QUORVA.LMT").string(), *one);
  delete one;
  const std::string log_path = metering::audit_log_name(log, 0);
  {
    std::string text = bench::make_audit_log(lines);
    std::ofstream f(plat::host_path(log_path), std::ios::binary);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::printf("audit log: %ld lines, %.1f MB\n", lines, text.size() / 1e6);
  }
  ms = time_tool({"--console", con, "report", "0", "--month", "10/94", "--csv"}, out, 3, &rc);
  std::printf("%-46s %9.1f ms  (best of 3)\n", "report --month 10/94", ms);
  ms = time_tool({"--console", con, "report", "0", "--from", "09/94", "--to", "11/94", "--csv"},
                 out, 3, &rc);
  std::string tool_figures = figures_of_csv(read_all(out));
  std::printf("%-46s %9.1f ms  (best of 3; one pass)\n", "report --from 09/94 --to 11/94", ms);
  if (rc != 0) status = 1;

  const std::string script = (dir / "months.awk").string();
  const std::string awk_out = (dir / "awk.out").string();
  std::ofstream(script) << kAwkScript;
  std::string command = "awk -v limit=8 -f \"" + script + "\" \"" +
                        plat::host_path(log_path) + "\" > \"" + awk_out + "\"";
  Clock::time_point t = Clock::now();
  int awk_rc = std::system(command.c_str());
  double awk_ms = millis_since(t, 1);
  if (awk_rc != 0) {
    std::printf("awk: not run here (status %d)\n", awk_rc);
  } else {
    std::string awk_figures = read_all(awk_out);
    bool same = awk_figures == tool_figures;
    std::printf("%-46s %9.1f ms  (one run)\n", "awk, the same three months", awk_ms);
    std::printf("  start, peak, violations, accesses, average, waited, cancelled:\n%s"
                "  %s\n", tool_figures.c_str(), same ? "the same" : "DIFFERENT");
    if (!same) {
      std::printf("awk said:\n%s", awk_figures.c_str());
      status = 1;
    }
  }
  return status;
}
