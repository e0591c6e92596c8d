// doctor.cc: the share's checks (see doctor.h).
#include "console/doctor/doctor.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

#include "console/admin/executables/checksum.h"
#include "console/admin/executables/executable.h"
#include "console/admin/executables/ne.h"
#include "console/admin/install.h"
#include "console/admin/remove.h"
#include "console/doctor/file_facts.h"
#include "console/doctor/mount_table.h"
#include "console/model/config.h"
#include "console/model/console_state.h"
#include "console/model/program_table.h"
#include "console/model/refresh.h"
#include "metering/names.h"
#include "metering/program_record.h"
#include "metering/slot_file.h"
#include "platform/coding.h"

namespace doctor {

// A value outside the three cases reads as "fail", so an unknown status is never shown as good.
const char* status_name(Status s) {
  switch (s) {
    case Status::kOk: return "ok";
    case Status::kWarn: return "warn";
    case Status::kFail: return "fail";
  }
  return "fail";
}

// Warnings do not count: a report with nothing but kOk and kWarn findings, or with no findings,
// has not failed.
bool Report::failed() const {
  return std::any_of(findings_.begin(), findings_.end(), [](const Finding& f) {
    return f.status == Status::kFail;
  });
}

namespace {

using Bytes = std::vector<uint8_t>;

// Works on its own copy of the argument. The cast to unsigned char is needed because toupper is
// undefined for negative values, which a plain char holds for bytes above 127 where char is
// signed.
std::string upper(std::string t) {
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

// The whole file, or false.
bool read_bytes(const std::string& path, Bytes* out) {
  plat::File f;
  plat::OpenMode mode;
  // A symbolic link in place of the file is not followed.
  mode.no_follow = true;
  if (plat::open_file(path, mode, &f) != 0) return false;
  int64_t n = plat::file_length(f);
  if (n < 0) return false;
  out->assign(static_cast<size_t>(n), 0);
  size_t got = 0;
  // One read may return less than was asked for, so the loop goes on until the buffer is full or a
  // read gives nothing more.
  while (got < out->size()) {
    long r = plat::read_file(f, out->data() + got, out->size() - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  // Cuts the buffer to what was really read. The result is true even when that is less than the
  // length asked for at first, so a caller that needs a certain size compares it, as
  // check_templates does.
  out->resize(got);
  return true;
}

// A file of program number `n` in the log directory, with the separator
// the log directory itself uses (the platform takes either).
std::string log_file(const std::string& log, int n, const std::string& ext) {
  // The extension is passed without its dot ("@DT", "LOG"), while the extensions split_path hands
  // back are compared with a dot (".LOG").
  return metering::join_path("", log, std::to_string(n), ext);
}

// Only exactly one takes the singular, so 0 gives "0 entries" and 1 gives "1 entry".
std::string counted(size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string entry_name(const console::ProgramEntry& e) {
  return "program " + std::to_string(e.program_number) + " (" +
         console::entry_label(e) + ")";
}

// Drops the blanks at the end of the label so that a comma or "of" can follow it directly in a
// message. A label of blanks alone becomes empty.
std::string trimmed_label(const console::ProgramEntry& e) {
  std::string l = console::entry_label(e);
  while (!l.empty() && l.back() == ' ') l.pop_back();
  return l;
}

// What the checks share: the console's state read without changing
// anything, and the users who start programs.
struct Share {
  // run_doctor fills in the two directories and check_table the programs; the other checks only
  // read it.
  console::ConsoleState state;
  // Set by check_log_directory. While it is false, run_doctor skips the checks that work inside
  // the log directory.
  bool log_reachable = false;
  // Also true when there is no table at all, which counts as an empty one; false only while the
  // table has not been read or could not be.
  bool table_read = false;
  // The suites' members, each with its suite's entry.
  std::vector<std::pair<console::ProgramEntry, console::ProgramEntry>> members;
  // Facts of the log directory itself. Its group is what users_have compares each file's group
  // with.
  FileFacts log_facts;
  // Who starts programs: everybody, or the log directory's group.
  enum class Users { kUnknown, kOthers, kGroup, kOwnerOnly } users = Users::kUnknown;
};

// ---------------------------------------------------------------------------
// The kit and the table

void check_templates(const Share& s, Report* r) {
  // The length of the report before this check. The closing ok line depends on what was added
  // after this point, not on findings of earlier checks. The other checks use their marks the same
  // way.
  size_t mark = r->size();
  for (const char* name : {"QUORVA.DOS", "QUORVA.WIN"}) {
    std::string path = console::console_file(s.state, name);
    Bytes b;
    std::string why;
    // The two failures are kept apart: a template that cannot be read is reported as missing, and
    // only one that can be read is tested for being a whole program.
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
  // The sizes are minimums: a longer file passes, a shorter one gets a warning.
  const struct {
    const char* name;
    size_t size;
  } data[] = {{"QUORVA.LOG", 12}, {"QUORVA.MET", metering::kSlotFileSize}};
  for (const auto& d : data) {
    std::string path = console::console_file(s.state, d.name);
    FileFacts f = file_facts(path);
    Bytes b;
    // The kind is tested before the file is opened, so a directory, link or device under this name
    // is reported without an attempt to read it.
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
  if (r->quiet_since(mark)) {
    r->ok("templates", "QUORVA.DOS, QUORVA.WIN, QUORVA.LOG and QUORVA.MET are whole");
  }
}

void check_table(Share& s, Report* r) {
  std::string path = console::table_path(s.state);
  if (!plat::path_exists(path)) {
    r->ok("table", path + ": none yet, nothing is metered");
    // No table is a normal state of a new share. Marking it as read lets the later checks run over
    // no entries and still report on the log directory.
    s.table_read = true;
    return;
  }
  console::LoadResult lr = console::load_table(path, &s.state.programs);
  if (!lr.ok) {
    r->fail("table", path + ": cannot be read (" + plat::dos_error_text(lr.dos_error) + ")",
            "restore it from a backup");
    return;
  }
  s.table_read = true;
  // The entries that did fit stay in the table and are checked as usual; only the ok line at the
  // end is withheld.
  if (lr.truncated) {
    r->warn("table", path + ": more entries than the console keeps; the rest are "
            "not shown", "remove entries that are no longer metered");
  }
  const console::ProgramTable& t = s.state.programs;
  size_t suites = 0;
  for (uint16_t i = 0; i < t.count; ++i) {
    const console::ProgramEntry& suite = t.entries[i];
    if (suite.type != console::kTypeSuite) continue;
    ++suites;
    // Each suite keeps its members in a list file of its own, found by the suite number and not by
    // the program number.
    std::string list = console::member_list_path(s.state, suite.suite_number);
    if (!plat::path_exists(list)) continue;  // a suite without members
    console::ProgramTable members;
    console::LoadResult ml = console::load_table(list, &members);
    if (!ml.ok) {
      r->fail("table", list + ": the member list of " + entry_name(suite) +
              " cannot be read (" + plat::dos_error_text(ml.dos_error) + ")",
              "restore it from a backup");
      // One bad member list does not stop the check; the members of the other suites are still
      // collected.
      continue;
    }
    for (uint16_t k = 0; k < members.count; ++k) {
      // Both entries are copied into the pair, because the local table `members` is gone at the
      // end of this round, while check_programs needs them later.
      s.members.push_back({members.entries[k], suite});
    }
  }
  if (!lr.truncated) {
    r->ok("table", path + ": " + counted(t.count, "entry", "entries") + " (" +
          counted(suites, "suite", "suites") + ", " +
          counted(s.members.size(), "suite member", "suite members") + ")");
  }
}

void check_numbers(const Share& s, Report* r) {
  // The pointers lead into the table in `s`, which must not be loaded again or changed while this
  // map is in use.
  std::map<int, std::vector<const console::ProgramEntry*>> by_number;
  const console::ProgramTable& t = s.state.programs;
  for (uint16_t i = 0; i < t.count; ++i) {
    by_number[t.entries[i].program_number].push_back(&t.entries[i]);
  }
  size_t mark = r->size();
  // The map is ordered by number, so findings come out in rising order. If three entries have
  // number 7, this gives one finding that names all three, not one for each pair.
  for (const auto& [n, entries] : by_number) {
    if (entries.size() < 2) continue;
    std::string names;
    for (const console::ProgramEntry* e : entries) {
      names += (names.empty() ? "" : ", ") + trimmed_label(*e);
    }
    // The star in place of the extension lets one path stand for all the files that the sharing
    // entries would write to together.
    r->fail("numbers",
            std::to_string(entries.size()) + " entries share number " +
                std::to_string(n) + " (" + names + ") and so the files " +
                log_file(s.state.log_dir, n, "*"),
            "remove metering from all but one and install the others again");
  }
  if (r->quiet_since(mark)) r->ok("numbers", "every entry has a number of its own");
}

// ---------------------------------------------------------------------------
// Who starts programs, and what they may do

// True when the users who start programs have the rights `need` on a file.
bool users_have(const Share& s, const FileFacts& f, bool read, bool write, bool run) {
  // A right that is not asked for is passed over. With read and run wanted, for example, a file
  // without write permission still passes.
  auto covers = [&](const Rights& g) {
    return (!read || g.read) && (!write || g.write) && (!run || g.run);
  };
  // Without separate owner, group and other classes, the rights of the account running the doctor
  // are the only ones there are to judge by.
  if (!f.classes_known) return covers(f.mine);
  switch (s.users) {
    case Share::Users::kOthers: return covers(f.other_rights);
    // A file's group rights help only if the file belongs to the log directory's group. A file
    // that is group-readable for some other group fails here unless others may read it too.
    case Share::Users::kGroup:
      return covers(f.other_rights) ||
             (f.group == s.log_facts.group && covers(f.group_rights));
    default: return covers(f.owner_rights);
  }
}

std::string users_text(const Share& s) {
  switch (s.users) {
    case Share::Users::kOthers: return "every user";
    case Share::Users::kGroup:
      return "the group " + group_name(s.log_facts.group);
    case Share::Users::kOwnerOnly: return "its owner alone";
    default: return "this account";
  }
}

void check_log_directory(Share& s, Report* r) {
  const std::string& log = s.state.log_dir;
  // Stored before anything is tested, since users_have and check_permissions read these facts
  // later. This check therefore has to run before them.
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
  if (!f.classes_known) {
    // The order goes from the widest class to the narrowest. Creating a file in a directory takes
    // both write and execute (search) permission, so both are asked for: mode 1777 gives kOthers,
    // 3770 gives kGroup and 755 gives kOwnerOnly.
    s.users = Share::Users::kUnknown;
  } else if (f.other_rights.write && f.other_rights.run) {
    s.users = Share::Users::kOthers;
  } else if (f.group_rights.write && f.group_rights.run) {
    s.users = Share::Users::kGroup;
  } else {
    s.users = Share::Users::kOwnerOnly;
  }
}

void check_permissions(const Share& s, Report* r) {
  const std::string& log = s.state.log_dir;
  size_t mark = r->size();
  const FileFacts& d = s.log_facts;
  // Comes first because the sticky bit does not matter while nobody but the owner can write the
  // directory.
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
  // The result is not looked at here; check_links lists the same directory and reports a failure
  // to do so.
  directory_names(log, &names);
  for (const std::string& name : names) {
    // Skips scratch files that a doctor makes for its lock and clock tests. They are not files the
    // stubs open.
    if (name.rfind(kScratchPrefix, 0) == 0) continue;
    // Extensions are compared in upper case, so "12.log" and "12.LOG" are treated alike.
    std::string ext = upper(metering::split_path(name).ext);
    // Whatever is written must be readable too. So 12.LOG needs read and write, 12.@DT only read,
    // and a file with some other extension is not looked at, except QUORVA.ENV.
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

void check_links(const Share& s, Report* r) {
  const std::string& log = s.state.log_dir;
  std::vector<std::string> names;
  // This listing has to succeed, since an unread directory would otherwise pass for one without
  // links.
  int rc = directory_names(log, &names);
  if (rc != 0) {
    r->fail("links", log + ": cannot be listed (" + plat::dos_error_text(rc) + ")",
            "grant this account read access to the log directory");
    return;
  }
  size_t mark = r->size();
  for (const std::string& name : names) {
    std::string path = metering::join_path("", log, name, "");
    // Relies on file_facts describing the name itself: a link shows up as kLink and not as the
    // file it leads to.
    FileFacts f = file_facts(path);
    if (f.kind == FileKind::kLink) {
      r->fail("links", path + ": a symbolic link",
              "remove it: users' stubs refuse it, and a link planted there "
              "points metering at another file");
    } else if (f.kind == FileKind::kSpecial) {
      r->fail("links", path + ": not a regular file (a pipe, socket or device)",
              "remove it");
    } else if (f.kind == FileKind::kRegular && f.links > 1) {
      // Only regular files are held to one name. A directory commonly has a link count above one
      // and would be reported wrongly.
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

// ---------------------------------------------------------------------------
// Every entry's files

// The stub copy against its template, byte for byte but for the NE icon
// image, which the install puts in. A copy of another size has been given
// a Windows program's icon group (the resources grow), which leaves
// nothing to compare: the checksum alone vouches for it.
bool matches_template(const Bytes& copy, const Bytes& tmpl, int32_t icon) {
  if (copy.size() != tmpl.size()) return true;
  for (size_t i = 0; i < copy.size(); ++i) {
    // An offset of zero or less means there is no icon to leave out, and then every byte must
    // match. Otherwise the kIconImageSize bytes from that offset on may differ, and one differing
    // byte before or after them makes the result false.
    bool in_icon = icon > 0 && i >= static_cast<size_t>(icon) &&
                   i < static_cast<size_t>(icon) + console::kIconImageSize;
    if (!in_icon && copy[i] != tmpl[i]) return false;
  }
  return true;
}

// True when a file beside the program is a regular file; otherwise the
// finding: a symbolic link (the links check's), or missing (`check`'s).
bool present(const FileFacts& f, const std::string& path, const std::string& what,
             const char* check, const char* missing_hint, Report* r) {
  // A link is filed under "links" whatever `check` says; the caller's check name and hint serve
  // only the missing case.
  if (f.kind == FileKind::kLink) {
    r->fail("links", path + ": " + what + " is a symbolic link",
            "put the file itself there (quorva-admin edit PROGRAM --update "
            "renews a stub copy)");
    return false;
  }
  // Whatever else is not a regular file, a directory for instance, is reported as missing as well.
  if (f.kind != FileKind::kRegular) {
    r->fail(check, path + ": " + what + " is missing", missing_hint);
    return false;
  }
  return true;
}

// Only borrows the two entries. They stay owned by the table or by Share::members, which must
// outlive the call.
struct ProgramCheck {
  const console::ProgramEntry* entry;
  const console::ProgramEntry* suite;  // null outside a suite
};

// Checks one program in three stages: its two records against each other, the stub copy against
// the locator's checksum and the template, and the real program kept beside it. A failed stage
// does not end the check, so one run shows all that is wrong with a program, but comparisons that
// need an unread record are left out.
void check_program(Share& s, const ProgramCheck& p, Report* r) {
  const console::ProgramEntry& e = *p.entry;
  std::string who = p.suite ? "member " + trimmed_label(e) + " of " + entry_name(*p.suite)
                            : entry_name(e);
  console::ProgramFiles files = console::program_files(e);

  // The records: the locator beside the program, the data file in the log
  // directory.
  metering::ProgramRecord loc, data;
  int lrc = metering::read_program_record(files.locator, &loc,
                                          metering::kProgramRecordSize);
  std::string data_path = log_file(s.state.log_dir, e.program_number, "@DT");
  int drc = metering::read_program_record(data_path, &data,
                                          metering::kProgramRecordSize);
  // Both read results are kept and reported separately, so a program that has lost both records
  // gets two findings.
  if (lrc != 0) {
    r->fail("records", files.locator + ": the locator of " + who +
            " cannot be read (" + plat::dos_error_text(lrc) + ")",
            "its starts fail: install metering on it again");
  }
  if (drc != 0) {
    r->fail("records", data_path + ": the data file of " + who +
            " cannot be read (" + plat::dos_error_text(drc) + ")",
            "its starts fail: install metering on it again");
  }
  if (lrc == 0) {
    std::string expected = metering::record_statistics_path(s.state.log_dir, e.program_number);
    // Compared without regard to case. If the locator names another path, its contents are not
    // compared with this data file, as starts would not be using it.
    if (upper(loc.statistics_path) != upper(expected)) {
      r->fail("records",
              files.locator + ": names " + loc.statistics_path + ", not " + expected,
              "its starts are counted elsewhere: edit --update it, or install it again");
    } else if (drc == 0 && !p.suite) {
      // Reached only outside a suite, with both records read. The first difference found is the
      // one named: the limit, then the real program's name, then the three checksum words.
      std::string differs;
      if (loc.limit != data.limit) {
        differs = "Limit " + std::to_string(loc.limit) + " against " +
                  std::to_string(data.limit);
      } else if (upper(loc.real_program_name) != upper(data.real_program_name)) {
        differs = "the real program " + loc.real_program_name + " against " +
                  data.real_program_name;
      } else if (!std::equal(loc.checksum, loc.checksum + 3, data.checksum)) {
        differs = "the stub checksum";
      }
      if (!differs.empty()) {
        r->fail("records", files.locator + " and " + data_path + " disagree (" +
                differs + ")",
                "quorva-admin edit PROGRAM --limit N writes both again");
      }
    }
  }

  // The stub copy.
  FileFacts stub = file_facts(files.program);
  // The order of the two conditions matters: present() runs first, so a missing stub is reported
  // even when the locator could not be read. The checksum test needs `loc` and is skipped in that
  // case.
  if (present(stub, files.program, "the stub copy of " + who, "stub-copy",
              "quorva-admin edit PROGRAM --update puts it back", r) &&
      lrc == 0) {
    console::StubChecksum sum = console::stub_checksum(files.program);
    bool same = true;
    for (int k = 0; k < 3; ++k) {
      // The cast brings each computed sum into the unsigned 16-bit range before the comparison; a
      // sum of -1, for example, becomes 65535. All three words must agree.
      same = same && static_cast<uint16_t>(sum.sum[k]) == loc.checksum[k];
    }
    if (!same) {
      r->fail("stub-copy",
              files.program + ": the stub copy of " + who +
                  " does not match the checksum its record holds: it may have "
                  "been replaced",
              "find out who changed it, then quorva-admin edit PROGRAM --update");
    } else {
      // Compared with the template only once the checksum agrees. A copy that fits its own record
      // but not the current template is an older stub and worth a warning, while a wrong checksum
      // is a failure.
      std::string tmpl = console::stub_template(s.state, e.type);
      Bytes copy, t;
      // If either file cannot be read there is nothing to compare and no finding is added here.
      if (read_bytes(files.program, &copy) && read_bytes(tmpl, &t) &&
          !matches_template(copy, t, console::locate_icon(files.program))) {
        r->warn("stub-copy",
                files.program + ": the stub copy of " + who + " differs from " + tmpl,
                "an older kit's stub: quorva-admin edit PROGRAM --update renews it");
      }
    }
    // Running a program takes read and execute rights; write is not asked for.
    if (!users_have(s, stub, true, false, true)) {
      r->fail("real-program", files.program + ": " + users_text(s) +
              " cannot run the stub copy of " + who,
              "give it the program's own mode (quorva-admin edit PROGRAM --update)");
    }
  }

  // The real program beside it.
  FileFacts kept = file_facts(files.kept);
  if (present(kept, files.kept, "the real program of " + who, "real-program",
              "restore it from a backup under this name, or remove metering", r)) {
    uint8_t attr = 0;
    // When the attributes cannot be read, nothing is said about the hidden flag.
    if (plat::get_attributes(files.kept, &attr) == 0 && !(attr & plat::kAttrHidden)) {
      r->warn("real-program", files.kept + ": the real program of " + who +
              " is not hidden", "set its hidden attribute (attrib +h)");
    }
    if (!users_have(s, kept, true, false, true)) {
      r->fail("real-program", files.kept + ": " + users_text(s) +
              " cannot run the real program of " + who,
              "give it execute permission for them (chmod, or the share's rights)");
    }
  }
}

void check_programs(Share& s, Report* r) {
  size_t mark = r->size();
  size_t checked = 0;
  const console::ProgramTable& t = s.state.programs;
  for (uint16_t i = 0; i < t.count; ++i) {
    // A suite entry has no program of its own to check; its members come from Share::members in
    // the second loop.
    if (t.entries[i].type == console::kTypeSuite) continue;
    check_program(s, {&t.entries[i], nullptr}, r);
    ++checked;
  }
  for (const auto& [member, suite] : s.members) {
    check_program(s, {&member, &suite}, r);
    ++checked;
  }
  bool clean = true;
  for (size_t k = mark; k < r->size(); ++k) {
    // Looks at the status of each finding since the mark, whatever its check name, because
    // check_program also files findings under "links", "records", "stub-copy" and "real-program".
    // One warning is enough to withhold the ok line.
    clean = clean && r->findings()[k].status == Status::kOk;
  }
  if (clean) {
    r->ok("programs", counted(checked, "program", "programs") +
          ": records agree, stub copies match their checksums, real programs "
          "in place");
  }
}

// Log directory files of numbers no entry has, and each entry's files.
void check_log_files(const Share& s, Report* r) {
  const std::string& log = s.state.log_dir;
  // Includes the numbers of suite entries, so files that belong to a suite are not taken for
  // leftovers.
  std::set<int> numbers;
  const console::ProgramTable& t = s.state.programs;
  for (uint16_t i = 0; i < t.count; ++i) numbers.insert(t.entries[i].program_number);
  size_t mark = r->size();
  for (uint16_t i = 0; i < t.count; ++i) {
    const console::ProgramEntry& e = t.entries[i];
    // Only the slot file and the log are looked for, and for suites too. The data file is left to
    // check_program, which reads it.
    for (const char* ext : {"@@1", "LOG"}) {
      std::string path = log_file(log, e.program_number, ext);
      // Asks only whether the name exists. Something of the wrong kind under it is a matter for
      // check_links.
      if (file_facts(path).kind == FileKind::kMissing) {
        r->fail("log-files", path + ": missing, so every start of " + entry_name(e) +
                " fails", "install metering on it again");
      }
    }
  }
  std::vector<std::string> names;
  directory_names(log, &names);
  std::map<int, std::string> orphans;
  for (const std::string& name : names) {
    metering::DosPath p = metering::split_path(name);
    // Lets through only names of digits and minus signs that have an extension, so QUORVA.ENV and
    // the like are never taken for a program's files.
    if (p.name.empty() || p.ext.empty() ||
        !std::all_of(p.name.begin(), p.name.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c)) || c == '-';
        })) {
      continue;
    }
    int n = std::atoi(p.name.c_str());
    // Turning the number back into text must give the same name. "007" becomes 7 and then "7", and
    // "1-2" becomes 1 and then "1", so both are passed over; "12" survives and is an orphan if no
    // entry has number 12.
    if (std::to_string(n) != p.name || numbers.count(n)) continue;
    // Gathers all files of one number into a single warning, such as "12.@DT, 12.LOG".
    std::string& list = orphans[n];
    list += (list.empty() ? "" : ", ") + name;
  }
  for (const auto& [n, list] : orphans) {
    r->warn("log-files",
            log + ": files of number " + std::to_string(n) +
                " that no entry has (" + list + ")",
            "left alone: remove them once no program uses them");
  }
  if (r->quiet_since(mark)) {
    r->ok("log-files", log + ": every entry's files are there, none of other numbers");
  }
}

// Stale slots: a status byte in use without a lock. Only a momentary test
// lock is taken, as the console's refresh takes it; the byte is left as it
// is.
void check_slots(const Share& s, Report* r) {
  size_t mark = r->size();
  const console::ProgramTable& t = s.state.programs;
  for (uint16_t i = 0; i < t.count; ++i) {
    const console::ProgramEntry& e = t.entries[i];
    std::string path = log_file(s.state.log_dir, e.program_number, "@@1");
    plat::File f;
    plat::OpenMode mode;
    // The file is opened for writing only because a lock may need it; nothing is written.
    mode.access = plat::Access::kReadWrite;
    mode.no_follow = true;
    if (plat::open_file(path, mode, &f) != 0) continue;  // log-files says why
    // Zeroed first, so the bytes have a defined value even if the file is too short to fill the
    // array.
    uint8_t status[metering::kMaxSlots] = {};
    plat::read_at(f, metering::kStatusAreaOffset, status, sizeof status);
    std::string stale;
    int count = 0;
    for (int k = 0; k < metering::kMaxSlots; ++k) {
      if (status[k] != metering::kSlotInUse) continue;
      // Slot k has its status byte at kStatusAreaOffset + k and its lock byte at kLockAreaOffset +
      // k. Getting the lock proves that no other process holds the slot; any other result, an
      // error included, leaves the slot unreported.
      if (plat::lock_range(f, metering::kLockAreaOffset + k, 1) != plat::LockResult::kLocked) {
        continue;  // somebody runs the program
      }
      // Read again under the lock: a holder may have given it back between.
      uint8_t now = 0;
      plat::read_at(f, metering::kStatusAreaOffset + k, &now, 1);
      // Released before the byte is judged, so that every path gives the lock back and a stub that
      // wants this slot is held up as briefly as possible.
      plat::unlock_range(f, metering::kLockAreaOffset + k, 1);
      if (now != metering::kSlotInUse) continue;
      ++count;
      // The first number is preceded by a blank and the later ones by a comma, so slots 3 and 7
      // read "(slots 3, 7)" in the message.
      stale += (stale.empty() ? " " : ", ") + std::to_string(k);
    }
    if (count) {
      r->warn("slots",
              path + ": " + counted(count, "stale slot", "stale slots") + " of " +
                  entry_name(e) + " (slot" + (count > 1 ? "s" : "") + stale +
                  "): marked in use, held by nobody",
              "left alone: the next stub that ends, a console refresh or "
              "quorva-admin status clears them");
    }
  }
  if (r->quiet_since(mark)) r->ok("slots", "no stale slots");
}

void check_env(const Share& s, Report* r) {
  std::string path = metering::join_path("", s.state.log_dir, "QUORVA.ENV", "");
  // The file is optional, so its absence is an ok finding. Existing but unreadable is a failure.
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
  // An empty name means that the default applies, so there is no variable to look up. The test
  // covers only the environment the doctor itself runs in.
  if (!names.user_id_var.empty() && !plat::get_env(names.user_id_var, &value)) {
    r->fail("env",
            path + ": names " + names.user_id_var +
                " for the user id, which is not set here; stubs started so "
                "log **UNKNOWN**",
            "set it in every user's login environment, or name another with "
            "quorva-admin env --user-var NAME");
  }
  // Only a warning, where a missing user id variable is a failure: without this one the audit
  // lines lack the extra text but still tell who started the program.
  if (!names.extra_info_var.empty() && !plat::get_env(names.extra_info_var, &value)) {
    r->warn("env",
            path + ": names " + names.extra_info_var +
                " for the extra information, which is not set here",
            "set it in every user's login environment, or name another with "
            "quorva-admin env --info-var NAME");
  }
  if (r->quiet_since(mark)) {
    r->ok("env", path + ": the variables it names are set (" +
          (names.user_id_var.empty() ? std::string("default") : names.user_id_var) +
          ", " +
          (names.extra_info_var.empty() ? std::string("default") : names.extra_info_var) +
          ")");
  }
}

// Creates a file of its own in the log directory (never through a name
// that exists already, a planted link included).
int create_new(const std::string& path, plat::File* f) {
  plat::OpenMode mode;
  mode.access = plat::Access::kReadWrite;
  mode.disposition = plat::Disposition::kCreateNew;
  mode.no_follow = true;
  return plat::open_file(path, mode, f);
}

// The process id keeps two doctors on one machine from using the same names, and the prefix is the
// one by which check_permissions recognises and skips these files.
std::string scratch_name(const std::string& log_dir, const std::string& what) {
  return metering::join_path("", log_dir,
                             kScratchPrefix +
                                 std::to_string(plat::current_process_id()) + "-" + what,
                             "");
}

// Seconds since 1970 of a civil date and time (no time zone: both sides are
// the same local time).
int64_t civil_seconds(int y, int m, int d, int hh, int mm, int ss) {
  // Counts years from March, so that a leap day is the last day of its year. January and February
  // therefore belong to the year before: January 1970 is handled as month 10 of 1969.
  y -= m <= 2;
  // Rounds down for negative years as well, where plain division would round towards zero; yoe
  // then always lies between 0 and 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Day of the year counted from 1 March as 0. 1 April gives (153 * 1 + 2) / 5 = 31, and 1 January
  // gives (153 * 10 + 2) / 5 = 306.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1 January 1970, era is 4 and doe is 135080, so 584388
  // + 135080 - 719468 gives day 0.
  int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + hh * 3600 + mm * 60 + ss;
}

void check_mount(const Share& s, const Options& o, Report* r) {
  // The hook is optional; without it this check adds no finding at all.
  if (!o.read_mount_table) return;  // no mount table on this system
  std::string text;
  if (!o.read_mount_table(&text)) {
    r->warn("mount", "the mount table cannot be read", "mount /proc");
    return;
  }
  std::string host = plat::host_path(s.state.log_dir);
  // When the caller supplies real_path, the path is passed through it first, and its result is
  // what gets matched against the mounts.
  if (o.real_path) host = o.real_path(host);
  std::vector<Mount> mounts = parse_mount_table(text);
  const Mount* m = mount_of(mounts, host);
  if (!m) {
    r->warn("mount", host + ": on no mount of the mount table", "");
    return;
  }
  // The finding, its status included, is made by assess_mount from the mount entry alone.
  r->add(assess_mount(*m));
}

}  // namespace

// Tests with a second process whether the share really enforces byte locks. A holder locks two
// bytes of a scratch file and announces it through the ready file; this process must then be
// refused both bytes. After the stop file appears and the holder has ended, both must be free
// again. The same process could not test this alone, since a process's own locks need not conflict
// with each other.
void check_locks(const std::string& log_dir, const HolderStart& start, Report* r) {
  std::string scratch = scratch_name(log_dir, "lock");
  std::string ready = scratch_name(log_dir, "ready");
  std::string stop = scratch_name(log_dir, "stop");
  plat::File f;
  int rc = create_new(scratch, &f);
  // Nothing has been created yet, so this path returns without calling finish(); every later one
  // has to call it.
  if (rc != 0) {
    r->fail("locks", scratch + ": cannot be created (" + plat::dos_error_text(rc) + ")",
            "run the doctor as a user who may write the log directory");
    return;
  }
  // Some data, so that the update-lock byte lies beyond it as in a data file.
  const char data[16] = "quorva doctor";
  plat::write_file(f, data, sizeof data);
  // Slot byte 0 and the update-lock byte are tested separately, because a server may treat a lock
  // beyond the end of the data differently from one inside it.
  const uint64_t bytes[2] = {0, plat::kMutexByte};
  const char* names[2] = {"the slot byte 0", "the update-lock byte"};

  // Closes the file before removing it, as some systems refuse to remove an open file. The ready
  // and stop files may not exist at this point, and the results of removing them are ignored.
  auto finish = [&] {
    plat::close_file(f);
    plat::remove_file(scratch);
    plat::remove_file(ready);
    plat::remove_file(stop);
  };

  plat::Process holder;
  // The order of the arguments is the one hold_lock_main expects: scratch, ready and stop file,
  // then the bytes to lock. An empty `start` is treated like a program that was not found.
  rc = start ? start({scratch, ready, stop, std::to_string(bytes[0]),
                      std::to_string(bytes[1])},
                     &holder)
             : plat::kErrFileNotFound;
  if (rc != 0) {
    r->fail("locks", "the lock holder could not be started (" +
            plat::dos_error_text(rc) + ")", "");
    finish();
    return;
  }
  bool up = false;
  // Looks every 20 ms, up to 1000 times, which gives the holder about 20 seconds to start and take
  // its locks.
  for (int waited = 0; waited < 20000 && !up; waited += 20) {
    up = plat::path_exists(ready);
    if (!up) plat::sleep_ms(20);
  }
  if (!up) {
    // Killed before the wait, which could otherwise last as long as the holder goes on living.
    plat::kill_process(holder);
    int status = plat::wait_process(holder);
    r->fail("locks",
            scratch + ": the lock holder did not lock its bytes (exit " +
                std::to_string(status) + ")",
            "the file server refuses byte-range locks: see docs/deployment.md");
    finish();
    return;
  }
  size_t mark = r->size();
  for (int k = 0; k < 2; ++k) {
    plat::LockResult lr = plat::lock_range(f, bytes[k], 1);
    // Success is the bad result here and kBusy the expected one, which adds no finding. The lock
    // is given back at once so that it cannot disturb the second round.
    if (lr == plat::LockResult::kLocked) {
      plat::unlock_range(f, bytes[k], 1);
      r->fail("locks",
              scratch + ": " + names[k] +
                  ", locked by another process, was granted to this one too: "
                  "locks are not enforced, every user may start at once",
              "see docs/deployment.md for the file server's and the mount's "
              "lock settings");
    } else if (lr == plat::LockResult::kError) {
      r->fail("locks", scratch + ": " + names[k] + " cannot be locked at all",
              "see docs/deployment.md for the file server's lock settings");
    }
  }
  {
    plat::File s;
    // The mere existence of the file is the signal to stop; nothing is written to it.
    create_new(stop, &s);
  }
  // The second round is meaningful only after the holder has ended, since before that a busy byte
  // would be correct.
  plat::wait_process(holder);
  for (int k = 0; k < 2; ++k) {
    plat::LockResult lr = plat::lock_range(f, bytes[k], 1);
    if (lr == plat::LockResult::kLocked) {
      // The holder does not unlock its bytes itself, so getting the lock now shows that the locks
      // went away with the process.
      plat::unlock_range(f, bytes[k], 1);
    } else if (lr == plat::LockResult::kBusy) {
      r->fail("locks",
              scratch + ": " + names[k] +
                  " stayed locked after its holder ended: a crashed user "
                  "would keep a slot",
              "see docs/deployment.md (locks must end with their process)");
    }
  }
  if (r->quiet_since(mark)) {
    r->ok("locks", log_dir + ": a byte held by another process is refused, and "
          "granted once it ends (slot byte and update-lock byte)");
  }
  finish();
}

// Lets the file server stamp a new file and compares that time with this machine's clock. `now` is
// passed in, so a caller can supply another clock. The scratch file is gone before the comparison,
// whether or not its time could be read.
void check_clock(const std::string& log_dir,
                 const std::function<plat::DateTime()>& now, Report* r) {
  std::string scratch = scratch_name(log_dir, "clock");
  plat::File f;
  int rc = create_new(scratch, &f);
  if (rc != 0) {
    r->warn("clock", scratch + ": cannot be created (" + plat::dos_error_text(rc) + ")",
            "");
    return;
  }
  plat::write_file(f, "t", 1);
  // Flushed and closed before the time is asked for, so that the write has left this process and
  // the stamp belongs to it.
  plat::flush_file(f);
  plat::close_file(f);
  // Taken right after the write, so that the time spent on asking for the file's stamp does not
  // count as a difference.
  plat::DateTime here = now();
  uint16_t date = 0, time = 0;
  rc = plat::get_file_time(scratch, &date, &time);
  plat::remove_file(scratch);
  if (rc != 0) {
    r->warn("clock", scratch + ": its time cannot be read", "");
    return;
  }
  // Unpacks the DOS date and time words: seven bits of years since 1980, four of month and five of
  // day; then hours, minutes and seconds in steps of two. A date of 22561 is 44 * 512 + 1 * 32 +
  // 1, which is 1 January 2024. The two-second steps alone can make the clocks seem to differ
  // slightly.
  int64_t server = civil_seconds(1980 + (date >> 9), (date >> 5) & 15, date & 31,
                                 time >> 11, (time >> 5) & 63, (time & 31) * 2);
  int64_t mine = civil_seconds(here.year, here.month, here.day, here.hour,
                               here.minute, here.second);
  // Positive when the server is ahead.
  int64_t diff = server - mine;
  std::string amount = std::to_string(diff < 0 ? -diff : diff) + " seconds";
  // The limit itself still passes: a difference of exactly kClockSlackSeconds either way is ok.
  if (diff > kClockSlackSeconds || diff < -kClockSlackSeconds) {
    r->warn("clock",
            "the file server's clock is " + amount + (diff > 0 ? " ahead of" : " behind") +
                " this machine's (a file written to " + log_dir + ")",
            "synchronise every machine with NTP: audit lines carry each "
            "workstation's time and the reports count days by it");
  } else {
    r->ok("clock", "the file server's clock and this machine's agree within " +
          std::to_string(kClockSlackSeconds) + " seconds");
  }
}

// The other half of check_locks, run in the holder process. Its result shows up there as the exit
// number when the ready file never appears: 2 for too few arguments, 3 for a file that cannot be
// opened or created, 4 for a lock that was not granted.
int hold_lock_main(const std::vector<std::string>& args) {
  if (args.size() < 4) return 2;
  plat::File f;
  plat::OpenMode mode;
  mode.access = plat::Access::kReadWrite;
  mode.no_follow = true;
  if (plat::open_file(args[0], mode, &f) != 0) return 3;
  // Every argument from the fourth on is a byte offset. One refused lock ends the holder before
  // the ready file exists, so the doctor never tests against a half-locked file.
  for (size_t i = 3; i < args.size(); ++i) {
    uint64_t at = std::strtoull(args[i].c_str(), nullptr, 10);
    if (plat::lock_range(f, at, 1) != plat::LockResult::kLocked) return 4;
  }
  {
    plat::File ready;
    // Created only after all locks are held, because the doctor starts testing as soon as it sees
    // this name.
    if (create_new(args[1], &ready) != 0) return 3;
  }
  // Ends by itself after about kHolderLifeMs even if the stop file never comes, for example
  // because the doctor was killed, so the locks are not held for good.
  for (int waited = 0; waited < kHolderLifeMs && !plat::path_exists(args[2]);
       waited += 10) {
    plat::sleep_ms(10);
  }
  return 0;
}

// Runs the checks in an order set by what they need. The configuration gives the log directory;
// check_log_directory sets the users and facts that the rights tests use; check_table fills in the
// entries and suite members that the program checks go through. A failed step leaves out only the
// checks that depend on it.
Report run_doctor(const Options& o) {
  Report r;
  Share s;
  s.state.console_dir = o.console_dir;
  std::string cfg = console::console_file(s.state, "QUORVA.CFG");
  int rc = console::read_config(cfg, &s.state.log_dir);
  if (rc != 0) {
    r.fail("config", cfg + ": cannot be read (" + plat::dos_error_text(rc) + ")",
           "run quorva-admin setup LOGDIR first");
    // The templates are looked up through the console directory, so they can be checked even
    // without a configuration. Everything else needs the log directory and is left out.
    check_templates(s, &r);
    return r;
  }
  check_log_directory(s, &r);
  check_templates(s, &r);
  check_table(s, &r);
  // Needs nothing but the table, so it runs even when the log directory cannot be reached.
  if (s.table_read) check_numbers(s, &r);
  if (!s.log_reachable) return r;
  // With an unread table no number would have an entry, and check_log_files would report every
  // program's files as leftovers.
  if (s.table_read) {
    check_programs(s, &r);
    check_log_files(s, &r);
    check_slots(s, &r);
  }
  check_permissions(s, &r);
  check_links(s, &r);
  check_env(s, &r);
  check_locks(s.state.log_dir, o.start_holder, &r);
  check_mount(s, o, &r);
  // An unset clock hook falls back to the machine's local time, which is what the file's local
  // time stamp has to be compared with.
  check_clock(s.state.log_dir, o.now ? o.now : plat::local_now, &r);
  return r;
}

}  // namespace doctor
