// access.cc: who may use the log directory and its files, and what does not
// belong there: links and special files.
#include "console/doctor/check.h"
#include "metering/names.h"

namespace doctor {
namespace {

void check_permissions(Share& s, const Options&, Report* r) {
  const std::string& log = s.state.log_dir;
  // Remembers where this check's findings start, so the closing "ok" depends on them alone and not
  // on what earlier checks reported.
  size_t mark = r->size();
  const FileFacts& d = s.log_facts;
  // At most one finding comes from this chain. Where the rights of owner, group and others are
  // unknown, only this account's own write access can be judged; the sticky bit is considered once
  // others or a group can write.
  if (s.users == Share::Users::kOwnerOnly) {
    r->fail("permissions",
            log + ": only its owner may write it, so other users' starts cannot "
            "take slots or create audit logs",
            "open it to every user (chmod 1777 DIR) or to the group of "
            "metered users (chgrp GROUP DIR; chmod 3770 DIR), see "
            "docs/deployment.md");
  } else if (!d.classes_known && !d.mine.write) {
    r->fail("permissions", log + ": this account cannot write it",
            "grant the metered users change rights on the share");
  } else if (d.classes_known && !d.sticky &&
             s.users != Share::Users::kUnknown) {
    r->warn("permissions",
            log + ": without the sticky bit, any user may remove or replace "
            "another's files there",
            "chmod +t the directory, see docs/deployment.md");
  }
  // What the stubs open: the data file and QUORVA.ENV to read, the slot
  // file, counters and audit log to write.
  std::vector<std::string> names;
  // The result is not looked at here, because check_links lists the same directory and reports a
  // failure.
  directory_names(log, &names);
  for (const std::string& name : names) {
    // A match at position 0 means the name starts with the prefix, so the doctor's own scratch
    // files are passed over.
    if (name.rfind(kScratchPrefix, 0) == 0) continue;
    std::string ext = upper(metering::split_path(name).ext);
    // Comparing in upper case makes "wp.aud" count as ".AUD". Files to be written must be readable
    // too, so `reads` includes `writes`; QUORVA.ENV and ".@DT" files need reading only, and other
    // files are skipped.
    bool writes = ext == ".@@1" || ext == ".LOG" || ext == ".AUD";
    bool reads = writes || ext == ".@DT" || upper(name) == "QUORVA.ENV";
    if (!reads) continue;
    std::string path = metering::join_path("", log, name, "");
    FileFacts f = file_facts(path);
    if (f.kind != FileKind::kRegular) continue;  // the links check says why
    if (!users_have(s, f, true, writes, false)) {
      r->fail("permissions",
              path + ": " + users_text(s) + (writes ? " cannot read and write it"
                                                    : " cannot read it"),
              writes ? "make it readable and writable by the users who may "
                       "write the log directory (its group and mode)"
                     : "make it readable by the users who may write the log "
                       "directory");
    }
  }
  if (r->quiet_since(mark)) {
    r->ok("permissions", log + " and its files can be used by " + users_text(s));
  }
}

void check_links(Share& s, const Options&, Report* r) {
  const std::string& log = s.state.log_dir;
  std::vector<std::string> names;
  // Without a listing there is nothing to examine, and going on would end in a false "ok".
  int rc = directory_names(log, &names);
  if (rc != 0) {
    r->fail("links", log + ": cannot be listed (" + plat::dos_error_text(rc) + ")",
            "grant this account read access to the log directory");
    return;
  }
  size_t mark = r->size();
  for (const std::string& name : names) {
    std::string path = metering::join_path("", log, name, "");
    FileFacts f = file_facts(path);
    // The kinds are told apart before the link count is used. Only regular files are held to one
    // name, since a directory commonly has a count above 1 on Unix systems.
    if (f.kind == FileKind::kLink) {
      r->fail("links", path + ": a symbolic link",
              "remove it: users' stubs refuse it, and a link planted there "
              "points metering at another file");
    } else if (f.kind == FileKind::kSpecial) {
      r->fail("links", path + ": not a regular file (a pipe, socket or device)",
              "remove it");
    } else if (f.kind == FileKind::kRegular && f.links > 1) {
      r->fail("links",
              path + ": a hard link (" + std::to_string(f.links) +
                  " names for one file)",
              "remove this name; if the file is metering's own, copy it back "
              "under its name");
    }
  }
  if (r->quiet_since(mark)) {
    r->ok("links", log + ": no symbolic links, hard links or special files");
  }
}

}  // namespace

namespace checks {
// A const object at namespace scope is private to its source file unless first declared extern;
// without this line the registry could not link to the list.
extern const CheckList access;
// Both checks need the log directory within reach, which also means check_config has already
// filled in the log_facts and users read here.
constexpr Check kChecks[] = {
  {"permissions", 80, kNeedsLogDirectory, check_permissions},
  {"links", 90, kNeedsLogDirectory, check_links},
};
// The list is only a view, so kChecks must have static storage, as it does here.
const CheckList access = kChecks;
}  // namespace checks

}  // namespace doctor
