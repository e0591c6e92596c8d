// env.cc: QUORVA.ENV and the identity variables it names.
#include "console/doctor/check.h"
#include "metering/names.h"
#include "metering/program_record.h"

namespace doctor {
namespace {

// Reads QUORVA.ENV from the log directory and tests whether the variables it names exist in the
// doctor's own environment. A missing file is a normal setup and ends the check with ok, while one
// that is there but unreadable is a failure and ends it too. After that the two names are tested
// independently, so both can be reported in one run.
void check_env(Share& s, const Options&, Report* r) {
  std::string path = metering::join_path("", s.state.log_dir, "QUORVA.ENV", "");
  if (file_facts(path).kind == FileKind::kMissing) {
    r->ok("env", path + ": none, stubs take the user's login name");
    return;
  }
  metering::EnvNames names;
  int rc = metering::read_env_file(path, &names);
  if (rc != 0) {
    r->fail("env", path + ": cannot be read (" + plat::dos_error_text(rc) + ")",
            "make it readable by every user, or write it again with "
            "quorva-admin env");
    return;
  }
  size_t mark = r->size();
  std::string value;
  // An empty name means the file sets none, so there is nothing to look up. Only the result of the
  // lookup counts; the text put in value is not used.
  if (!names.user_id_var.empty() && !plat::get_env(names.user_id_var, &value)) {
    r->fail("env",
            path + ": names " + names.user_id_var +
                " for the user id, which is not set here; stubs started so "
                "log **UNKNOWN**",
            "set it in every user's login environment, or name another with "
            "quorva-admin env --user-var NAME");
  }
  // This is a warning where the user id is a failure, since only the extra information is
  // affected.
  if (!names.extra_info_var.empty() && !plat::get_env(names.extra_info_var, &value)) {
    r->warn("env",
            path + ": names " + names.extra_info_var +
                " for the extra information, which is not set here",
            "set it in every user's login environment, or name another with "
            "quorva-admin env --info-var NAME");
  }
  if (r->quiet_since(mark)) {
    // A name left empty is shown as "default": with LOGNAME for the user id and no second name,
    // the line ends in "(LOGNAME, default)".
    r->ok("env", path + ": the variables it names are set (" +
          (names.user_id_var.empty() ? std::string("default") : names.user_id_var) +
          ", " +
          (names.extra_info_var.empty() ? std::string("default") : names.extra_info_var) +
          ")");
  }
}

}  // namespace

namespace checks {
extern const CheckList env;
constexpr Check kChecks[] = {
  {"env", 100, kNeedsLogDirectory, check_env},
};
const CheckList env = kChecks;
}  // namespace checks

}  // namespace doctor
