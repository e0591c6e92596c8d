// guard.cc: a metered program under the guard, or out of it.
#include "console/admin/guard.h"

#include <string>

#include "console/admin/install.h"
#include "platform/platform.h"

namespace console {

Outcome guard_program(ConsoleState& s, uint16_t index, bool on) {
  if (index >= s.programs.count) return Outcome::none();
  const ProgramEntry& e = s.programs.entries[index];
  if (e.type == kTypeSuite) return Outcome::failure(kGuardSuite);
  ProgramFiles files = program_files(e);
  if (!plat::path_exists(files.kept) || !plat::path_exists(files.program)) {
    return Outcome::failure(kNotMeteredError);
  }
  if (plat::guard_program().empty()) return Outcome::failure(kNoGuard);
  if (plat::is_guarded(files.kept) == on) return Outcome::success();
  if (int rc = plat::set_guarded(files.kept, on, files.program)) {
    return Outcome::failure(std::string("Cannot ") + (on ? "put " : "take ") +
                            plat::host_path(files.kept) +
                            (on ? " under" : " out of") + " the guard (" +
                            plat::dos_error_text(rc) + ")");
  }
  return Outcome::success();
}

}  // namespace console
