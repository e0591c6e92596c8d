// tool_run.cc: the tool and the parsers as child processes (tool_run.h).
#include "tests/console/cli/tool_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "console/model/config.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace admintest {

namespace {

bool windows() { return plat::executable_path().find('\\') != std::string::npos; }

// A host program: under Wine through its Unix path on drive Z:.
std::string host_program(const std::string& unix_path) {
  return windows() ? testsupport::wine_path(unix_path) : unix_path;
}

std::string read_all(const std::string& path) {
  return plat::path_exists(path) ? testsupport::read_text(path) : std::string();
}

}  // namespace

std::string tool_path() {
  return console::beside_executable(plat::executable_path(),
                                    windows() ? "QUORVA-ADMIN.EXE" : "quorva-admin");
}

Result run_program(const std::string& program, const std::vector<std::string>& args,
                const std::string& input, const std::string& out_file) {
  testsupport::TempDir dir;
  std::string out_path = dir.join("out"), err_path = dir.join("err"),
              in_path = dir.join("in");
  testsupport::write_text(in_path, input);
  plat::OpenMode w;
  w.access = plat::Access::kWrite;
  w.disposition = plat::Disposition::kCreateAlways;
  plat::File out, err, in;
  EXPECT_EQ(plat::open_file(out_file.empty() ? out_path : out_file, w, &out), 0)
      << out_file;
  EXPECT_EQ(plat::open_file(err_path, w, &err), 0);
  EXPECT_EQ(plat::open_file(in_path, plat::OpenMode(), &in), 0);
  std::string tail;
  for (const std::string& a : args) {
    tail += (tail.empty() ? "" : " ") + plat::quote_argument(a);
  }
  plat::StdHandles h;
  h.in = &in;
  h.out = &out;
  h.err = &err;
  plat::ChildResult r;
  Result run;
  int started = plat::run_child(program, tail, h, &r);
  plat::close_file(out);
  plat::close_file(err);
  plat::close_file(in);
  if (started != 0) {
    run.err = "cannot start " + program + ": " + plat::dos_error_text(started);
    return run;
  }
  run.rc = r.how == plat::kEndNormal ? r.exit_code : -1;
  run.out = read_all(out_path);
  run.err = read_all(err_path);
  return run;
}

Result run_tool(const std::string& console_dir, const std::vector<std::string>& args,
                const std::string& out_file) {
  std::vector<std::string> all = {"--console", console_dir};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(tool_path(), all, "", out_file);
}

// A host program under Wine: Wine starts a Unix program but gives its
// caller neither its exit status nor its standard handles, so the program
// runs through the host's shell with its files in a host directory, and the
// shell's last act, writing the status file, says that it has ended.
// A script goes to a file, "@script" in the arguments standing for it, so
// that no command line has to carry it.
Result run_host_program(const std::string& program,
                        std::vector<std::string> args, const std::string& input,
                        const std::string& script) {
  if (!windows()) {
    std::vector<std::string> direct;
    for (const std::string& a : args) {
      if (a == "@script") {
        direct.push_back("-c");
        direct.push_back(script);
      } else {
        direct.push_back(a);
      }
    }
    return run_program(program, direct, input);
  }
  // Wine's process ids are small and the same in every prefix, so test
  // runs side by side (or a run that was killed) can have used a name: a
  // random part and a fresh try keep each run's directory its own.
  static std::mt19937 random{std::random_device{}()};
  std::string dir, wdir;
  Result run;
  for (int attempt = 0;; ++attempt) {
    dir = "/tmp/quorva-admin-host-" +
                      std::to_string(plat::current_process_id()) + "-" +
                      std::to_string(random());
    wdir = host_program(dir);
    if (plat::make_directory(wdir) == 0) break;
    if (attempt == 20) {
      run.err = "cannot make " + wdir;
      return run;
    }
  }
  testsupport::write_text(wdir + "\\in", input);
  testsupport::write_text(wdir + "\\script", script);
  for (std::string& a : args) {
    if (a == "@script") a = dir + "/script";
  }
  std::string cmd = "exec <" + dir + "/in >" + dir + "/out 2>" + dir + "/err; " +
                    program;
  for (const std::string& a : args) {
    std::string q = "'";
    for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += " " + q + "'";
  }
  cmd += "; echo $? >" + dir + "/rc.tmp && mv " + dir + "/rc.tmp " + dir + "/rc";
  plat::Process p;
  if (plat::spawn_process(host_program("/bin/sh"), {"-c", cmd}, &p) != 0) {
    run.err = "cannot start the host's shell";
    return run;
  }
  testsupport::wait_until([&] { return plat::path_exists(wdir + "\\rc"); }, 60000);
  plat::wait_process(p);
  run.rc = std::atoi(read_all(wdir + "\\rc").c_str());
  run.out = read_all(wdir + "\\out");
  run.err = read_all(wdir + "\\err");
  for (const char* f : {"in", "out", "err", "rc", "script"}) plat::remove_file(wdir + "\\" + f);
  plat::remove_directory(wdir);
  return run;
}

Result run_python(const std::string& script, const std::string& input) {
  return run_host_program("/usr/bin/python3", {"@script"}, input, script);
}

Result run_promtool_check(const std::string& exposition) {
  return run_host_program("/usr/bin/promtool", {"check", "metrics"}, exposition);
}

std::string run_text(const Result& r) {
  return "rc " + std::to_string(r.rc) + "\nout:\n" + r.out + "\nerr:\n" + r.err;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) lf = text.size();
    std::string l = text.substr(pos, lf - pos);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
    pos = lf + 1;
  }
  return lines;
}

}  // namespace admintest
