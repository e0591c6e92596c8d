// config.cc: QUORVA.CFG and the log directory it names, and who may use it.
#include "console/doctor/check.h"
#include "console/model/config.h"

namespace doctor {
namespace {

// Stores the directory straight into the shared state and sets the flags that later checks' needs
// are tested against, so a return on the way leaves those checks out.
void check_config(Share& s, const Options&, Report* r) {
  std::string cfg = console::console_file(s.state, "QUORVA.CFG");
  int rc = console::read_config(cfg, &s.state.log_dir);
  if (rc != 0) {
    r->fail("config", cfg + ": cannot be read (" + plat::dos_error_text(rc) + ")",
            "run quorva-admin setup LOGDIR first");
    return;
  }
  s.config_read = true;
  // The log directory it names.
  const std::string& log = s.state.log_dir;
  // Kept in the share because check_permissions judges the directory by these same facts.
  s.log_facts = file_facts(log);
  if (s.log_facts.kind != FileKind::kDirectory) {
    r->fail("config",
            log + " (named in QUORVA.CFG): " +
                (s.log_facts.kind == FileKind::kMissing
                     ? "cannot be reached (" + plat::dos_error_text(s.log_facts.error) + ")"
                     : std::string("not a directory")),
            "mount the share, or name the log directory again with "
            "quorva-admin setup --force LOGDIR");
    return;
  }
  s.log_reachable = true;
  r->ok("config", "QUORVA.CFG names " + log + ", which can be reached");
  const FileFacts& f = s.log_facts;
  // The widest class that can both write and enter the directory wins, since creating a file there
  // takes both rights. With neither others nor the group able to, only the owner is left.
  if (!f.classes_known) {
    s.users = Share::Users::kUnknown;
  } else if (f.other_rights.write && f.other_rights.run) {
    s.users = Share::Users::kOthers;
  } else if (f.group_rights.write && f.group_rights.run) {
    s.users = Share::Users::kGroup;
  } else {
    s.users = Share::Users::kOwnerOnly;
  }
}

}  // namespace

namespace checks {
extern const CheckList config;
// The low order puts this ahead of the checks that need the log directory, whose flag is set here.
constexpr Check kChecks[] = {
  {"config", 10, kNeedsNothing, check_config},
};
const CheckList config = kChecks;
}  // namespace checks

}  // namespace doctor
