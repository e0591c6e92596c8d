// doctor_share.cc: the doctor's test share (doctor_share.h).
#include "tests/console/cli/doctor_share.h"

#include <gtest/gtest.h>

#include "console/admin/suites.h"
#include "console/model/config.h"
#include "tests/console/exe_fixtures.h"

namespace doctortest {

// Builds a share with two metered programs and a one-member suite, runs the doctor on it as a
// child process and turns the JSON it prints into Line records. The constructor goes through the
// console's own operations and opens the permissions last. doctor() pipes the tool's output
// through a Python script that checks its shape and flattens it to tab-separated lines; of() and
// with_status() then pick from those in the order printed.
std::vector<Line> DoctorRun::of(const std::string& name) const {
  std::vector<Line> out;
  for (const Line& l : lines) {
    if (l.name == name) out.push_back(l);
  }
  return out;
}

std::vector<Line> DoctorRun::with_status(const std::string& status) const {
  std::vector<Line> out;
  for (const Line& l : lines) {
    if (l.status == status) out.push_back(l);
  }
  return out;
}

std::string DoctorRun::text() const {
  return "rc " + std::to_string(tool.rc) + "\nout:\n" + tool.out + "\nerr:\n" + tool.err;
}

DoctorShare::DoctorShare() {
  EXPECT_EQ(console::write_config(con("QUORVA.CFG"), log_dir()), console::ConfigWrite::kOk);
  // Whole programs as the stub templates (the share's usual ones are a few
  // bytes, which the doctor takes for torn copies).
  testsupport::write_bytes(con("QUORVA.DOS"), ctest::make_pe({}));
  testsupport::write_bytes(con("QUORVA.WIN"), ctest::make_pe({}));
  install("WP.EXE", 2);
  install("CALC.EXE", 1);
  // A suite with one member, whose locator names the suite's files.
  console::ProgramForm suite;
  suite.description = "Office";
  suite.limit = "2";
  EXPECT_TRUE(console::create_suite(state(), suite).ok);
  // The suite just created is the table's last entry, count - 1 = 2 after the two programs. It has
  // to be open before add_member below.
  EXPECT_TRUE(console::open_suite_console(state(), state().programs.count - 1).ok);
  add_program("EDIT.EXE");
  console::Outcome o = console::add_member(state(), form("EDIT.EXE"));
  EXPECT_TRUE(o.ok) << o.text();
  EXPECT_TRUE(console::close_suite_console(state()).ok);
  // Comes last because it sets modes only on files that exist by now.
  open_to_users(*this);
}

DoctorRun DoctorShare::doctor() {
  DoctorRun run;
  run.tool = admintest::run_tool(console_dir(), {"doctor", "--json"});
  admintest::Result py = admintest::run_python(R"PY(
import json, sys
findings = json.load(sys.stdin)
assert isinstance(findings, list) and findings
for f in findings:
    assert list(f.keys()) == ["name", "status", "finding", "hint"], f
    assert f["status"] in ("ok", "warn", "fail"), f
    assert all(isinstance(v, str) and "\n" not in v for v in f.values()), f
    assert f["status"] != "ok" or f["hint"] == "", f
    print("\t".join(f[k] for k in ("name", "status", "finding", "hint")))
)PY", run.tool.out);
  // Malformed JSON, an empty list or a failed assert in the script shows up here as a nonzero rc.
  EXPECT_EQ(py.rc, 0) << run.text() << "\npython:\n" << py.out << py.err;
  for (const std::string& l : admintest::lines_of(py.out)) {
    Line line;
    // The first three tabs separate the fields: "mount\tok\ton /\t" gives a = 5, b = 8, c = 13 and
    // an empty hint.
    size_t a = l.find('\t'), b = l.find('\t', a + 1), c = l.find('\t', b + 1);
    line.name = l.substr(0, a);
    line.status = l.substr(a + 1, b - a - 1);
    line.finding = l.substr(b + 1, c - b - 1);
    line.hint = l.substr(c + 1);
    run.lines.push_back(line);
  }
  return run;
}

admintest::Result DoctorShare::doctor_plain() {
  return admintest::run_tool(console_dir(), {"doctor"});
}

}  // namespace doctortest
