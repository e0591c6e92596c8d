// demo_setup.cc: lays out the demo share: the console directory with the
// kit, QUORVA.CFG and the log directory's QUORVA.ENV, and sample programs
// put under metering by the console's own install operation (each renamed
// to <base>.@@@ with a stub copy under its own name, locator and data file,
// slot file and statistics from the kit, an entry in QUORVA.LMT), plus one
// program left for the administrator to install. Each sample's audit log
// starts with the history of this month's earlier days, lines as the stubs
// write them, so that the reports of this month have more than today's
// starts of the simulated users to show.
//
// Usage: quorva_demo_setup CONSOLE_DIR LOG_DIR APPS_DIR KIT_DIR SAMPLE
// (DOS or host paths; drive letters through QUORVA_DRIVES). SAMPLE is the
// program every sample runs as its real program.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "console/model/config.h"
#include "console/model/console_state.h"
#include "console/admin/install.h"
#include "metering/audit_log.h"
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

// Starts on the days of this month before today: a busy morning on work
// days, users beyond the Limit where violations are allowed, and waits
// given up where they are not.
void write_history(const console::ProgramEntry& e, const std::string& log_dir,
                   const std::string& program) {
  plat::DateTime now = plat::local_now();
  std::mt19937 rng(static_cast<unsigned>(1000 + e.program_number));
  const char* users[] = {"user1", "user2", "user3", "user4", "user5", "user6"};
  std::string log = metering::audit_log_name(log_dir, e.program_number);
  for (int day = 1; day < now.day; ++day) {
    int busy = 2 + static_cast<int>(rng() % 6);
    // Now and then one user more than the Limit, where that is allowed.
    int top = e.limit + (e.allow_violations && rng() % 4 == 0 ? 1 : 0);
    for (int i = 0; i < busy; ++i) {
      metering::AuditEntry a;
      a.when = {now.year, now.month, day, 8 + i, static_cast<int>(rng() % 60),
                static_cast<int>(rng() % 60)};
      a.user_id = users[rng() % 6];
      a.extra_info = "desk " + a.user_id.substr(4);
      a.program = program;
      a.count = 1 + static_cast<int>(rng() % static_cast<unsigned>(top));
      a.event = rng() % 4 == 0 ? metering::AuditEvent::kWaitRun
                               : metering::AuditEvent::kRun;
      if (!e.allow_violations && a.count == e.limit && rng() % 3 == 0) {
        // A user who waited for a slot and gave up: the stub logs the Limit.
        a.event = metering::AuditEvent::kCancel;
      }
      metering::append_audit_entry(log, a);
    }
  }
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
    const console::ProgramEntry& added = state.programs.entries[state.programs.count - 1];
    // The program as the stubs name it in their lines: its own path.
    write_history(added, log_dir, plat::host_path(exe));
  }
  // One more program, not metered yet, for the administrator to install.
  const std::string spare = apps_dir + "\\" + kSpare + ".EXE";
  if (!copy_file(sample, spare)) return fail("cannot write", spare);
  make_executable(spare);
  std::printf("demo share ready: %d programs metered in %s, %s.EXE to install\n",
              state.programs.count, console::table_path(state).c_str(), kSpare);
  return 0;
}
