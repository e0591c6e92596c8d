// console_dir.cc: the console directory and the files in it that every
// install copies or reads (the kit, QUORVA.CFG, the tables): only the
// administrator may change them, or a user could change what every user
// runs from then on.
#include "console/admin/install.h"
#include "console/admin/remove.h"
#include "console/doctor/check.h"

namespace doctor {
namespace {

// Judges the rights on the console directory first, then on the files in it, and reports under
// console-dir. The directory's facts serve twice: if its permission classes are unknown the check
// ends at once with an ok line, and its owner is later the yardstick for the owners of the files.
// A finding does not stop the walk, so one run can report the directory and several files. The
// closing ok line depends on nothing having been reported since the mark.
void check_console_dir(Share& s, const Options&, Report* r) {
  std::string dir = s.state.console_dir;
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  // An empty setting stands for the current directory. The stripping above keeps at least one
  // character, so "/srv/q//" becomes "/srv/q" while a bare "/" survives.
  if (dir.empty()) dir = ".";
  const FileFacts d = file_facts(dir);
  if (!d.classes_known) {
    r->ok("console-dir", dir + ": its access list decides who may change it, "
          "which is the file server's to judge");
    return;
  }
  size_t mark = r->size();
  if (users_may_write(s, d)) {
    r->fail("console-dir",
            dir + ": " + users_text(s) + " may write the console directory: "
            "anyone can replace the kit every install copies, the table and "
            "QUORVA.CFG",
            "chmod 755 it (quorva-admin setup --repair)");
  } else if (!users_have(s, d, true, false, true)) {
    r->warn("console-dir",
            dir + ": " + users_text(s) + " cannot read the console directory: "
            "their status, users and doctor fail",
            "chmod 755 it (quorva-admin setup --repair)");
  }
  std::vector<std::string> names = {"QUORVA.CFG", "QUORVA.LMT"};
  for (const char* t : console::kKitTemplates) names.push_back(t);
  const console::ProgramTable& t = s.state.programs;
  for (uint16_t i = 0; i < t.count; ++i) {
    if (t.entries[i].type == console::kTypeSuite) {
      names.push_back("QUORVA." + console::suite_number_text(t.entries[i].suite_number));
    }
  }
  for (const std::string& name : names) {
    std::string path = console::console_file(s.state, name);
    FileFacts f = file_facts(path);
    if (f.kind != FileKind::kRegular) continue;  // the other checks say why
    // A file gives at most one finding: its owner matters only when users cannot write it, and
    // then either an administrator or the directory's own owner is accepted.
    if (users_may_write(s, f)) {
      r->fail("console-dir",
              path + ": " + users_text(s) + " may write it: " +
                  (name.rfind("QUORVA.DOS", 0) == 0 || name == "QUORVA.WIN"
                       ? "anyone can make the stub every install copies"
                       : "anyone can change what the console reads"),
              "chmod go-w it (quorva-admin setup --repair)");
    } else if (!administrators(s, f) && f.owner != d.owner) {
      r->fail("console-dir",
              path + ": " + owner_text(f) + " owns it, not the administrator: "
              "another user may have put it there",
              "compare it with the installed kit and copy the kit's over it, "
              "then give it to the administrator (chown)");
    }
  }
  if (r->quiet_since(mark)) {
    r->ok("console-dir", dir + " and its kit and tables: only the administrator "
          "may change them");
  }
}

}  // namespace

namespace checks {
// A const object at namespace scope has internal linkage by default; this declaration makes the
// definition below visible to other source files.
extern const CheckList console_dir;
constexpr Check kChecks[] = {
  {"console-dir", 25, kNeedsConfig, check_console_dir},
};
const CheckList console_dir = kChecks;
}  // namespace checks

}  // namespace doctor
