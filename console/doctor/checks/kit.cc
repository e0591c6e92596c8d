// kit.cc: the kit in the console directory: the stub and data templates,
// each whole.
#include "console/admin/executables/executable.h"
#include "console/admin/install.h"
#include "console/doctor/check.h"
#include "metering/slot_file.h"

namespace doctor {
namespace {

// The kit and the table

void check_templates(Share& s, const Options&, Report* r) {
  // Every finding below counts against this mark, those on the other system's stubs included, so
  // one torn stub there also holds back the final ok line.
  size_t mark = r->size();
  for (const char* name : {"QUORVA.DOS", "QUORVA.WIN"}) {
    std::string path = console::console_file(s.state, name);
    Bytes b;
    std::string why;
    // Reading comes first so that an absent or unreadable file gets its own advice; the bytes are
    // not looked at further, because executable_whole works from the path and supplies the reason
    // in why.
    if (!read_bytes(path, &b)) {
      r->fail("templates", path + ": missing or unreadable",
              "copy it from the kit (quorva-admin setup --force LOGDIR copies "
              "the missing templates)");
    } else if (!console::executable_whole(path, &why)) {
      r->fail("templates", path + ": not a whole program (" + why + ")",
              "replace it with the kit's copy; stub copies made from it do "
              "not run");
    }
  }
  const struct {
    const char* name;
    // These sizes are minimums. A QUORVA.LOG of 8 bytes is reported as "8 of the kit's 12 bytes",
    // while one of 12 or more passes.
    size_t size;
  } data[] = {{"QUORVA.LOG", 12}, {"QUORVA.MET", metering::kSlotFileSize}};
  for (const auto& d : data) {
    std::string path = console::console_file(s.state, d.name);
    FileFacts f = file_facts(path);
    Bytes b;
    // Anything but a regular file, a directory or a link for example, is treated like a missing
    // one and is not read.
    if (f.kind != FileKind::kRegular || !read_bytes(path, &b)) {
      r->fail("templates", path + ": missing or unreadable",
              "copy it from the kit (quorva-admin setup --force LOGDIR copies "
              "the missing templates)");
    } else if (b.size() < d.size) {
      r->warn("templates",
              path + ": " + std::to_string(b.size()) + " of the kit's " +
                  std::to_string(d.size) + " bytes (a torn copy?)",
              "replace it with the kit's copy");
    }
  }
  // The other system's stubs, where the directory holds them.
  std::string also;
  for (const char* folder : {console::kLinuxKitFolder, console::kWindowsKitFolder}) {
    bool any = false;
    for (const char* name : {"QUORVA.DOS", "QUORVA.WIN"}) {
      std::string path = console::console_file(s.state, std::string(folder) + "\\" + name);
      std::string why;
      // These folders are optional, so an absent stub is no finding, even when its partner is
      // there.
      if (file_facts(path).kind == FileKind::kMissing) continue;
      any = true;
      if (!console::executable_whole(path, &why)) {
        r->fail("templates", path + ": not a whole program (" + why + ")",
                "replace it with that system's kit's copy; stub copies made "
                "from it do not run");
      }
    }
    // Each folder found adds a comma, a space and its name. The message below drops the first
    // comma with substr(1) and keeps the space, so folders A and B read "in A, B".
    if (any) also += std::string(", ") + folder;
  }
  if (r->quiet_since(mark)) {
    r->ok("templates", "QUORVA.DOS, QUORVA.WIN, QUORVA.LOG and QUORVA.MET are whole" +
                           (also.empty() ? std::string()
                                         : "; so are the stubs in" + also.substr(1)));
  }
}

}  // namespace

namespace checks {
extern const CheckList kit;
constexpr Check kChecks[] = {
  {"templates", 20, kNeedsNothing, check_templates},
};
// The extern declaration above gives this constant external linkage; kChecks stays private to its
// source file, so the same name can be used in each check's source.
const CheckList kit = kChecks;
}  // namespace checks

}  // namespace doctor
