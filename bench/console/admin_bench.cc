// admin_bench.cc: times the console's administration: putting one program
// under metering and taking it off again (every file of both), and Clear
// All Logs over a full 100-entry table, on a temporary share.
//
//   console_admin_bench [rounds]      (under Wine: cmake/wine-run.sh PREFIX ...)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_util.h"
#include "console/admin/clearing.h"
#include "console/model/console_state.h"
#include "console/admin/install.h"
#include "console/admin/remove.h"
#include "platform/platform.h"

namespace {

std::string in(const std::filesystem::path& dir, const char* name) {
  return (dir / name).string();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = static_cast<int>(bench::count_arg(argc, argv, 200));
  namespace fs = std::filesystem;
  bench::ScratchDir scratch("console-admin-bench");
  const fs::path& root = scratch.path();
  fs::path con = root / "VEX", log = root / "LOG", apps = root / "APPS";
  for (const fs::path& d : {con, log, apps}) fs::create_directories(d);
  // A stub template of a real stub's size (about 1 MiB) and the two templates.
  std::vector<uint8_t> stub(1 << 20);
  for (size_t i = 0; i < stub.size(); ++i) stub[i] = static_cast<uint8_t>(i * 31);
  if (!bench::make_file(in(con, "QUORVA.DOS"), stub) ||
      !bench::make_file(in(con, "QUORVA.WIN"), stub) ||
      !bench::make_file(in(con, "QUORVA.LOG"), std::vector<uint8_t>(12, 0)) ||
      !bench::make_file(in(con, "QUORVA.MET"), std::vector<uint8_t>(10240, 0)) ||
      !bench::make_file(in(apps, "WP.EXE"), std::vector<uint8_t>(200000, 7))) {
    std::fprintf(stderr, "console_admin_bench: cannot create the share in %s\n",
                 root.string().c_str());
    return 1;
  }
  auto s = std::make_unique<console::ConsoleState>();
  s->console_dir = con.string() + std::string(1, fs::path::preferred_separator);
  s->log_dir = log.string();
  if (!console::load_console_table(*s).ok) return 1;

  console::ProgramForm form;
  form.program_name = "WP.EXE";
  form.program_path = apps.string();
  bool ok = true;
  bench::measure("install + remove of one program (1 MiB stub)", rounds, [&](int) {
    ok = ok && console::install_program(*s, form).ok;
    ok = ok && console::remove_metering(*s, 0).ok;
  });

  // A full table: 100 programs, each with its statistics file.
  for (int16_t n = 0; n < console::kTableCapacity; ++n) {
    console::ProgramEntry e = console::empty_entry();
    e.program_number = n;
    console::append_entry(&s->programs, e);
    bench::make_file(log.string() + "/" + std::to_string(n) + ".LOG",
                     {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 0});
  }
  bench::measure("Clear All Logs over 100 entries", rounds, [&](int) {
    ok = ok && console::clear_all_logs(*s).ok;
  });

  if (!ok) {
    std::fprintf(stderr, "console_admin_bench: an operation failed\n");
    return 1;
  }
  return 0;
}
