// demo_setup.cc: lays out the demo share: the console directory with the
// kit, QUORVA.CFG and the log directory's QUORVA.ENV, and sample programs
// put under metering by the console's own install operation (each renamed
// to <base>.@@@ with a stub copy under its own name, locator and data file,
// slot file and statistics from the kit, an entry in QUORVA.LMT), plus one
// program left for the administrator to install.
//
// Usage: quorva_demo_setup CONSOLE_DIR LOG_DIR APPS_DIR KIT_DIR SAMPLE
// (DOS or host paths; drive letters through QUORVA_DRIVES). SAMPLE is the
// program every sample runs as its real program.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console/config.h"
#include "console/console_state.h"
#include "console/install.h"
#include "metering/names.h"
#include "metering/program_record.h"
#include "platform/platform.h"

namespace {

struct Sample {
  const char* base;
  const char* description;  // empty: the list shows the program name
  int16_t limit;
  uint8_t allow_violations;
};

// CALC has the small Limit that makes users wait.
const Sample kSamples[] = {
    {"WP", "Word Processor", 3, 0},
    {"CALC", "", 1, 0},
    {"DRAW", "Drawing Board", 2, 1},
    {"SHEET", "", 4, 0},
};
// Left unmetered, for the administrator to put under metering.
constexpr const char* kSpare = "PAINT";

bool copy_file(const std::string& from, const std::string& to) {
  plat::set_attributes(to, plat::kAttrNormal);
  plat::File in, out;
  plat::OpenMode r;
  plat::OpenMode w;
  w.access = plat::Access::kWrite;
  w.disposition = plat::Disposition::kCreateAlways;
  if (plat::open_file(from, r, &in) != 0) return false;
  if (plat::open_file(to, w, &out) != 0) return false;
  char buf[65536];
  long n;
  while ((n = plat::read_file(in, buf, sizeof buf)) > 0) {
    if (plat::write_file(out, buf, static_cast<size_t>(n)) != n) return false;
  }
  return n == 0 && plat::close_file(out) == 0;
}

void make_executable(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::permissions(plat::host_path(path),
                  fs::perms::owner_exec | fs::perms::group_exec |
                      fs::perms::others_exec,
                  fs::perm_options::add, ec);
}

int fail(const std::string& what, const std::string& path) {
  std::fprintf(stderr, "demo_setup: %s %s\n", what.c_str(), path.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: %s CONSOLE_DIR LOG_DIR APPS_DIR KIT_DIR SAMPLE\n",
                 argv[0]);
    return 2;
  }
  const std::string console_dir = argv[1], log_dir = argv[2],
                    apps_dir = argv[3], kit = std::string(argv[4]) + "/",
                    sample = argv[5];
  for (const std::string& d : {console_dir, log_dir, apps_dir}) {
    plat::make_directory(d);
    if (!plat::path_exists(d)) return fail("cannot create", d);
  }
  for (const char* name : {"QUORVA.DOS", "QUORVA.WIN", "QUORVA.LOG", "QUORVA.MET"}) {
    if (!copy_file(kit + name, console_dir + "\\" + name)) {
      return fail("cannot copy the kit file", kit + name);
    }
  }
  if (console::write_config(console_dir + "\\QUORVA.CFG", log_dir) !=
      console::ConfigWrite::kOk) {
    return fail("cannot write", console_dir + "\\QUORVA.CFG");
  }
  metering::EnvNames env;
  env.user_id_var = "QUORVAUSER";
  env.extra_info_var = "QUORVAINFO";
  if (metering::write_env_file(metering::env_file_name(log_dir), env) != 0) {
    return fail("cannot write", metering::env_file_name(log_dir));
  }

  console::ConsoleState state;
  state.console_dir = console_dir + "\\";
  state.log_dir = log_dir;
  console::Outcome loaded = console::load_console_table(state);
  if (!loaded.ok) return fail("cannot open the table in", console_dir);
  for (const Sample& s : kSamples) {
    const std::string exe = apps_dir + "\\" + s.base + ".EXE";
    // The program as the administrator finds it, then metered the way the
    // console's Install Metering does it.
    if (!copy_file(sample, exe)) return fail("cannot write", exe);
    make_executable(exe);
    console::ProgramForm form;
    form.program_name = std::string(s.base) + ".EXE";
    form.program_path = apps_dir;
    form.description = s.description;
    form.type = console::kTypeDos;
    form.limit = std::to_string(s.limit);
    form.scan_time = "3";  // short, so waiting users move on during the demo
    form.allow_violations_on = s.allow_violations != 0;
    console::Outcome o = console::install_program(state, form);
    for (const console::Message& m : o.messages) {
      std::fprintf(stderr, "demo_setup: %s: %s\n", exe.c_str(), m.text.c_str());
    }
    if (!o.ok) return 1;
  }
  // One more program, not metered yet, for the administrator to install.
  const std::string spare = apps_dir + "\\" + kSpare + ".EXE";
  if (!copy_file(sample, spare)) return fail("cannot write", spare);
  make_executable(spare);
  std::printf("demo share ready: %d programs metered in %s, %s.EXE to install\n",
              state.programs.count, console::table_path(state).c_str(), kSpare);
  return 0;
}
