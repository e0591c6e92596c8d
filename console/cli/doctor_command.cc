// doctor_command.cc: `doctor`, the share's checks as lines for a terminal
// or as JSON. The checks themselves are console/doctor's; the lock check's
// second process is this tool again, started with its hidden switch.
#include "console/doctor/doctor.h"

#include "console/cli/formats.h"
#include "console/cli/session.h"

namespace cli {

namespace {

// Handed to run_doctor() as the option that starts the second process. The switch goes ahead of
// the caller's arguments, which follow unchanged and in order.
int start_holder(const std::vector<std::string>& args, plat::Process* out) {
  std::vector<std::string> argv = {doctor::kHoldLockSwitch};
  argv.insert(argv.end(), args.begin(), args.end());
  return plat::spawn_process(plat::executable_path(), argv, out);
}

// One object for each finding, each on a line of its own when nl holds a line end. An empty report
// gives "[]" and the line end, with no break between the brackets.
std::string json_findings(const doctor::Report& r, const std::string& nl) {
  std::string out = "[";
  const std::vector<doctor::Finding>& all = r.findings();
  for (size_t i = 0; i < all.size(); ++i) {
    const doctor::Finding& f = all[i];
    out += std::string(i ? "," : "") + nl + "  {\"name\": " + json_string(f.check) +
           ", \"status\": " + json_string(doctor::status_name(f.status)) +
           ", \"finding\": " + json_string(f.finding) +
           ", \"hint\": " + json_string(f.hint) + "}";
  }
  return out + (all.empty() ? "" : nl) + "]" + nl;
}

}  // namespace

int run_lock_holder(const std::vector<std::string>& args) {
  return doctor::hold_lock_main(args);
}

int cmd_doctor(Session& s) {
  // Comes before the options are filled, since they copy the console directory out of the
  // session's state.
  set_console_dir(s);
  doctor::Options o;
  o.console_dir = s.state.console_dir;
  o.start_holder = start_holder;
  o.read_mount_table = s.host.read_mount_table;
  o.real_path = s.host.real_path;
  bool times = s.args.flag("times");
  // Refused before run_doctor(), so a wrong call starts no checks and no second process.
  if (times && s.args.flag("json")) return s.usage("--times goes with the lines, not --json");
  doctor::Report r = doctor::run_doctor(o);
  if (s.args.flag("json")) {
    s.raw(json_findings(r, s.host.newline));
  } else {
    // Cleaned line by line, because terminal_text() would turn a line feed inside a text into '?'.
    for (const std::string& l : doctor::finding_lines(r)) s.line(terminal_text(l));
    if (times) {
      for (const std::string& l : doctor::time_lines(r)) s.line(terminal_text(l));
    }
  }
  // The exit code depends on the report alone, so scripts get the same answer with lines and with
  // JSON.
  return r.failed() ? kExitFailed : kExitOk;
}

}  // namespace cli
