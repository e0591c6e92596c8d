// doctor_share.h: a healthy share for the doctor's tests: QUORVA.CFG, a kit
// of whole templates, two programs under metering (0 and 1) and a suite (2)
// with one member, EDIT.EXE, and the log directory
// and its files open to every user as a site lays them out; the doctor run
// as a real process with its JSON read back by Python.
#ifndef QUORVA_TESTS_CONSOLE_CLI_DOCTOR_SHARE_H_
#define QUORVA_TESTS_CONSOLE_CLI_DOCTOR_SHARE_H_

#include <string>
#include <vector>

#include "tests/console/cli/tool_run.h"
#include "tests/console/console_share.h"

namespace doctortest {

// One finding as Python's json read it.
struct Line {
  std::string name, status, finding, hint;
};

struct DoctorRun {
  admintest::Result tool;   // the doctor's own run
  std::vector<Line> lines;  // its --json output, through Python
  // The findings of one check, or of one status.
  std::vector<Line> of(const std::string& name) const;
  std::vector<Line> with_status(const std::string& status) const;
  std::string text() const;  // for failure messages
};

class DoctorShare : public ctest::ConsoleShare {
 public:
  DoctorShare();
  // `doctor --json`, parsed.
  DoctorRun doctor();
  // The plain `doctor`.
  admintest::Result doctor_plain();
};

// Gives the log directory and what the stubs write there to every user
// (1777 and 0666), the records to read (0644), and the programs' execute
// permission to all (0755): the layout a site's first day sets up.
// Nothing to do where access lists decide (Windows).
void open_to_users(const DoctorShare& share);

}  // namespace doctortest

#endif  // QUORVA_TESTS_CONSOLE_CLI_DOCTOR_SHARE_H_
