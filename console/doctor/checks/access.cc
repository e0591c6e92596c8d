// access.cc: who may use the log directory and its files, and what does not
// belong there: links and special files.
#include "console/doctor/check.h"
#include "metering/names.h"

namespace doctor {
namespace {

void check_permissions(Share& s, const Options&, Report* r) {
  const std::string& log = s.state.log_dir;
  size_t mark = r->size();
  const FileFacts& d = s.log_facts;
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
    r->fail("permissions",
            log + ": without the sticky bit any user may remove or replace "
            "another's files there, the administrator's data files and "
            "QUORVA.ENV among them",
            "chmod +t the directory (quorva-admin setup --repair), see "
            "docs/deployment.md");
  }
  // What the stubs open: the data file, QUORVA.ENV (and a suite's group
  // file, which nothing reads) only to read; the slot file, counters,
  // audit and session logs and wait queue to write. None may be a user's
  // own.
  std::vector<std::string> names;
  directory_names(log, &names);
  size_t audit_logs = 0, append_only = 0;
  for (const std::string& name : names) {
    if (name.rfind(kScratchPrefix, 0) == 0) continue;
    std::string ext = upper(metering::split_path(name).ext);
    bool writes = ext == ".@@1" || ext == ".LOG" || ext == ".AUD" ||
                  ext == ".SES" || ext == ".@QU";
    bool reads = ext == ".@DT" || upper(name) == "QUORVA.ENV" ||
                 ext.rfind(".~", 0) == 0;
    if (!reads && !writes) continue;
    std::string path = metering::join_path("", log, name, "");
    FileFacts f = file_facts(path);
    if (f.kind != FileKind::kRegular) continue;  // the links check says why
    if (!users_have(s, f, true, writes, false)) {
      r->fail("permissions",
              path + ": " + users_text(s) + (writes ? " cannot read and write it"
                                                    : " cannot read it"),
              writes ? "make it readable and writable by the users who may "
                       "write the log directory (quorva-admin setup --repair)"
                     : "make it readable by the users who may write the log "
                       "directory (quorva-admin setup --repair)");
    } else if (reads && users_may_write(s, f)) {
      r->fail("permissions",
              path + ": " + users_text(s) + " may write it: anyone can change " +
                  (upper(name) == "QUORVA.ENV"
                       ? "which variable names the user of every start"
                       : "the Limit and the record every start follows"),
              "make it writable by the administrator alone (quorva-admin "
              "setup --repair)");
    }
    if (!administrators(s, f)) {
      r->fail("permissions",
              path + ": " + owner_text(f) + " owns it, not the administrator: "
              "that user can " + (writes ? "close it to the others" : "change it"),
              "quorva-admin setup --repair, as root, gives it to the "
              "administrator");
    }
    if (ext == ".AUD" || ext == ".SES") {
      ++audit_logs;
      bool on = false;
      if (plat::get_append_only(path, &on) == 0 && on) ++append_only;
    }
  }
  if (r->quiet_since(mark)) {
    r->ok("permissions", log + " and its files are the administrator's and can "
          "be used by " + users_text(s));
  }
  if (append_only > 0) {
    r->ok("permissions",
          counted(append_only, "audit or session log", "audit and session logs") +
              " of " + std::to_string(audit_logs) + " append-only: no user can cut "
              "them, and only stubs on the machine that holds them can add lines");
  }
}

void check_links(Share& s, const Options&, Report* r) {
  const std::string& log = s.state.log_dir;
  std::vector<std::string> names;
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
extern const CheckList access;
constexpr Check kChecks[] = {
  {"permissions", 80, kNeedsLogDirectory, check_permissions},
  {"links", 90, kNeedsLogDirectory, check_links},
};
const CheckList access = kChecks;
}  // namespace checks

}  // namespace doctor
