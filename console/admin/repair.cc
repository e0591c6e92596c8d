// repair.cc: the owners and rights of an existing share's files set as a
// new share's are.
#include "console/admin/repair.h"

#include <cstdint>
#include <functional>
#include <utility>

#include "console/admin/file_helpers.h"
#include "console/admin/install.h"
#include "console/admin/remove.h"
#include "console/model/config.h"
#include "metering/names.h"
#include "metering/wait_queue.h"
#include "platform/platform.h"

namespace console {
namespace {

// A file of the log directory: whether the stubs only read it (the
// administrator writes it) or write it, and how a missing one is made
// (no way for the records, which hold what only the table knows).
struct Target {
  std::string path;
  bool published;
  std::function<bool()> make;
  bool audit = false;
};

// What a repair looks at of an entry: its kind and names, and where the
// system tells them (POSIX, Wine on a Linux host) its owner and mode.
enum class Kind { kMissing, kRegular, kDirectory, kLink, kOther };
struct Facts {
  Kind kind = Kind::kMissing;
  uint64_t links = 1;
  uint32_t uid = 0, gid = 0, mode = 0;
  bool operator==(const Facts&) const = default;
};

Facts facts_of(const std::string& path) {
  Facts f;
  plat::HostEntry e;
  int rc = plat::host_entry(path, &e);
  if (rc == plat::kErrInvalidFunction) {
    // Windows: access lists are the site's; only the kind is looked at.
    uint8_t attr = 0;
    if (plat::get_attributes(path, &attr) == 0) {
      f.kind = (attr & plat::kAttrDirectory) ? Kind::kDirectory : Kind::kRegular;
    }
    return f;
  }
  if (rc != 0) return f;
  f.kind = e.type == plat::HostEntry::kRegular     ? Kind::kRegular
           : e.type == plat::HostEntry::kDirectory ? Kind::kDirectory
           : e.type == plat::HostEntry::kLink      ? Kind::kLink
                                                   : Kind::kOther;
  f.links = e.links;
  f.uid = e.uid;
  f.gid = e.gid;
  f.mode = e.mode;
  return f;
}

bool planted(const Facts& f) {
  return f.kind == Kind::kLink || f.kind == Kind::kDirectory ||
         f.kind == Kind::kOther || (f.kind == Kind::kRegular && f.links > 1);
}

class Repair {
 public:
  Repair(const ConsoleState& s, bool append_only)
      : s_(s), append_only_(append_only) {}

  void directory(const std::string& path, plat::DirectoryUse use,
                 const char* what) {
    Facts before = facts_of(path);
    if (before.kind != Kind::kDirectory) {
      r_.problems.push_back(path + ": not a directory");
      return;
    }
    if (int rc = plat::set_directory_use(path, use)) {
      r_.problems.push_back(path + ": cannot change its rights (" +
                            plat::dos_error_text(rc) +
                            "): run setup --repair as its owner or root");
      return;
    }
    if (!(before == facts_of(path))) {
      r_.done.push_back(path + ": " + what);
    }
  }

  void file(const Target& t) {
    Facts before = facts_of(t.path);
    if (planted(before)) {
      int rc = before.kind == Kind::kDirectory
                   ? plat::remove_directory(t.path)
                   : plat::remove_file(t.path);
      if (rc != 0) {
        r_.problems.push_back(t.path + ": not a plain file, and it cannot be "
                              "removed (" + plat::dos_error_text(rc) +
                              "): remove it by hand, then run setup --repair");
        return;
      }
      r_.done.push_back(t.path + ": removed what another user put in its place");
      before = Facts{};
    }
    if (before.kind == Kind::kMissing) {
      create(t);
      return;
    }
    bool was_append_only = false;
    if (t.audit) plat::get_append_only(t.path, &was_append_only);
    // An append-only file's rights cannot change until the flag is off.
    if (was_append_only) plat::set_append_only(t.path, false);
    int rc = plat::share_existing_file(t.path, t.published);
    if (was_append_only) plat::set_append_only(t.path, true);
    if (rc != 0) {
      r_.problems.push_back(
          t.path + ": cannot give it the administrator's rights (" +
          plat::dos_error_text(rc) + "): run setup --repair as root");
      return;
    }
    if (!(before == facts_of(t.path))) {
      r_.done.push_back(t.path + ": " + rights_text(t.published));
    }
    if (t.audit && append_only_) make_append_only(t.path, was_append_only);
  }

  RepairResult result() { return std::move(r_); }

 private:
  static std::string rights_text(bool published) {
    return published ? "the administrator's, readable by the users, writable "
                       "by the administrator alone"
                     : "the administrator's, readable and writable by the users";
  }

  void create(const Target& t) {
    if (!t.make) {
      r_.problems.push_back(t.path + ": missing: remove metering and install "
                            "the program again");
      return;
    }
    if (!t.make()) {
      r_.problems.push_back(t.path + ": missing, and it cannot be created");
      return;
    }
    r_.done.push_back(t.path + ": created, " + rights_text(t.published));
    if (t.audit && append_only_) make_append_only(t.path, false);
  }

  void make_append_only(const std::string& path, bool was) {
    if (was) return;
    int rc = plat::set_append_only(path, true);
    if (rc == 0) {
      r_.done.push_back(path + ": append-only");
    } else if (rc == plat::kErrInvalidFunction) {
      r_.problems.push_back(path + ": the file system has no append-only flag");
    } else {
      r_.problems.push_back(path + ": cannot make it append-only (" +
                            plat::dos_error_text(rc) + "): only root may");
    }
  }

  const ConsoleState& s_;
  bool append_only_;
  RepairResult r_;
};

}  // namespace

RepairResult repair_share(const ConsoleState& s, bool append_only) {
  Repair repair(s, append_only);
  std::string console_dir = s.console_dir;
  while (console_dir.size() > 1 &&
         (console_dir.back() == '\\' || console_dir.back() == '/')) {
    console_dir.pop_back();
  }
  repair.directory(console_dir.empty() ? "." : console_dir,
                   plat::DirectoryUse::kPublic,
                   "readable by every user, changed by its owner alone");
  repair.directory(s.log_dir, plat::DirectoryUse::kShared,
                   "shared by its users, each removing only their own files");
  const std::string log_dir = s.log_dir;
  auto empty = [](const std::string& path) {
    return [path] { return create_stub_file(path); };
  };
  auto from_template = [&s](const char* name, const std::string& path) {
    return [&s, name, path] {
      return copy_file(console_file(s, name), path) == kCopyOk;
    };
  };
  repair.file({metering::env_file_name(log_dir), true, [log_dir] {
                 metering::EnvNames none;
                 return open_env(log_dir, &none) == EnvOpen::kCreated;
               }});
  for (uint16_t i = 0; i < s.programs.count; ++i) {
    const ProgramEntry& e = s.programs.entries[i];
    const int16_t n = e.program_number;
    const std::string slots = metering::slot_file_name(log_dir, n);
    const std::string stats = metering::statistics_file_name(log_dir, n);
    const std::string audit = metering::audit_log_name(log_dir, n);
    const std::string sessions = metering::session_log_name(log_dir, n);
    const std::string queue = metering::queue_file_path(slots);
    repair.file({metering::data_file_name(log_dir, n), true, nullptr});
    repair.file({slots, false, from_template("QUORVA.MET", slots)});
    repair.file({stats, false, from_template("QUORVA.LOG", stats)});
    repair.file({audit, false, empty(audit), true});
    repair.file({sessions, false, empty(sessions), true});
    repair.file({queue, false, empty(queue)});
    if (e.type == kTypeSuite) {
      const std::string group = group_file_path(s, n, e.suite_number);
      if (facts_of(group).kind != Kind::kMissing) {
        repair.file({group, true, nullptr});
      }
    }
  }
  return repair.result();
}

}  // namespace console
