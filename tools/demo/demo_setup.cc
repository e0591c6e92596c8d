// demo_setup.cc: lays out the demo share the way installation does it:
// each sample program renamed to <base>.@@@ with a stub copy under its own
// name, locator and data file, slot file and statistics from the kit, and
// the console's QUORVA.LMT, QUORVA.CFG and the log directory's QUORVA.ENV.
//
// Usage: quorva_demo_setup CONSOLE_DIR LOG_DIR APPS_DIR KIT_DIR SAMPLE
// (DOS or host paths; drive letters through QUORVA_DRIVES). SAMPLE is the
// program every sample runs as its real program.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console/config.h"
#include "console/program_table.h"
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

  static console::ProgramTable table;
  console::clear_table(&table);
  for (const Sample& s : kSamples) {
    const std::string base = s.base;
    const std::string exe = apps_dir + "\\" + base + ".EXE";
    const std::string real = apps_dir + "\\" + base + ".@@@";
    const int16_t number = console::next_program_number(table);

    // The real program goes to <base>.@@@, the stub under its name.
    if (!copy_file(sample, real)) return fail("cannot write", real);
    make_executable(real);
    if (!copy_file(console_dir + "\\QUORVA.DOS", exe)) {
      return fail("cannot write", exe);
    }
    make_executable(exe);

    metering::ProgramRecord rec;
    rec.limit = s.limit;
    rec.real_program_name = base + ".@@@";
    rec.module_name = base;
    rec.statistics_path = metering::record_statistics_path(log_dir, number);
    rec.label = s.description[0] ? s.description : base + ".EXE";
    rec.scan_time = 3;  // short, so waiting users move on during the demo
    rec.allow_violations = s.allow_violations;
    rec.suite_number = -1;
    rec.timeout = -1;
    const std::string locator = metering::locator_path(exe);
    const std::string data = metering::data_file_name(log_dir, number);
    for (const std::string& p : {locator, data}) {
      plat::remove_file(p);
      if (metering::write_program_record(p, rec) != 0) return fail("cannot write", p);
    }
    if (!copy_file(console_dir + "\\QUORVA.MET",
                   metering::slot_file_name(log_dir, number)) ||
        !copy_file(console_dir + "\\QUORVA.LOG",
                   metering::statistics_file_name(log_dir, number))) {
      return fail("cannot create the slot or statistics file in", log_dir);
    }
    plat::remove_file(metering::audit_log_name(log_dir, number));

    console::ProgramEntry e = console::empty_entry();
    console::set_field(e.program_name, sizeof e.program_name, (base + ".EXE").c_str());
    console::set_field(e.module_name, sizeof e.module_name, base.c_str());
    console::set_field(e.program_path, sizeof e.program_path, apps_dir.c_str());
    console::set_field(e.description, sizeof e.description, s.description);
    e.label_from_description = s.description[0] ? 1 : 0;
    e.limit = s.limit;
    e.type = console::kTypeDos;
    e.allow_violations = s.allow_violations;
    e.scan_time = 3;
    e.timeout = -1;
    e.suite_number = -1;
    e.program_number = number;
    if (!console::append_entry(&table, e)) return fail("table full at", exe);
  }
  const std::string lmt = console_dir + "\\" + console::kTableFileName;
  if (console::save_table(lmt, table) != 0) return fail("cannot write", lmt);
  std::printf("demo share ready: %d programs in %s\n", table.count,
              lmt.c_str());
  return 0;
}
