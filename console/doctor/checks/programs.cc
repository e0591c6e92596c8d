// programs.cc: every metered program's files: its two records, the stub
// copy and the real program beside it.
#include <algorithm>

#include "console/admin/executables/checksum.h"
#include "console/admin/executables/ne.h"
#include "console/admin/executables/pe.h"
#include "console/admin/install.h"
#include "console/admin/remove.h"
#include "console/doctor/check.h"
#include "metering/names.h"
#include "metering/program_record.h"

namespace doctor {
namespace {

// Every entry's files

// The stub copy against its template, byte for byte but for the icon the
// install gives it: an NE program's icon image, in place; a Windows
// program's icon group, in a resource section of its own, which the copy
// then must hold exactly as the install builds it from the template and
// that group. Anything else, padding included (the record's checksum is a
// sum, which bytes added to cancel out leave as it was), is no copy of the
// template.
bool matches_template(const Bytes& copy, const Bytes& tmpl, int32_t icon) {
  if (copy.size() != tmpl.size()) {
    console::IconGroup group;
    Bytes expected = tmpl;
    return console::read_pe_icon_group(copy.data(), copy.size(), &group) &&
           console::set_pe_icon_group(&expected, group) && expected == copy;
  }
  for (size_t i = 0; i < copy.size(); ++i) {
    bool in_icon = icon > 0 && i >= static_cast<size_t>(icon) &&
                   i < static_cast<size_t>(icon) + console::kIconImageSize;
    if (!in_icon && copy[i] != tmpl[i]) return false;
  }
  return true;
}

// A file beside a metered program that a user could change, or that a
// user other than its fellows' owner put there: `fellow` owns the others
// (the stub copy takes the program's owner at install).
void check_rights(Share& s, const FileFacts& f, const std::string& path,
                  const std::string& what, const FileFacts* fellow, Report* r) {
  if (!f.classes_known || f.kind != FileKind::kRegular) return;
  if (users_may_write(s, f)) {
    r->fail("program-files",
            path + ": " + users_text(s) + " may write " + what +
                ": anyone can change what every user runs",
            "chmod go-w it");
  } else if (fellow && fellow->classes_known && f.owner != fellow->owner &&
             f.owner != 0 && !administrators(s, f)) {
    r->fail("program-files",
            path + ": " + what + " is " + owner_text(f) + "'s, its neighbours " +
                owner_text(*fellow) + "'s: another user may have put it there",
            "find out who changed it, then remove metering and install it "
            "again from the program's own file");
  }
}

// True when a file beside the program is a regular file; otherwise the
// finding: a symbolic link (the links check's), or missing (`check`'s).
bool present(const FileFacts& f, const std::string& path, const std::string& what,
             const char* check, const char* missing_hint, Report* r) {
  if (f.kind == FileKind::kLink) {
    r->fail("links", path + ": " + what + " is a symbolic link",
            "put the file itself there (quorva-admin edit PROGRAM --update "
            "renews a stub copy)");
    return false;
  }
  if (f.kind != FileKind::kRegular) {
    r->fail(check, path + ": " + what + " is missing", missing_hint);
    return false;
  }
  return true;
}

struct ProgramCheck {
  const console::ProgramEntry* entry;
  const console::ProgramEntry* suite;  // null outside a suite
};

void check_program(Share& s, const ProgramCheck& p, Report* r) {
  const console::ProgramEntry& e = *p.entry;
  std::string who = p.suite ? "member " + trimmed_label(e) + " of " + entry_name(*p.suite)
                            : entry_name(e);
  console::ProgramFiles files = console::program_files(e);

  // Its directory: whoever may write it may replace what every user runs.
  std::string dir = console::field_text(e.program_path);
  FileFacts d = file_facts(dir);
  if (d.kind == FileKind::kDirectory && users_may_write(s, d)) {
    r->fail("program-files",
            dir + ": " + users_text(s) + " may write the directory of " + who +
                ": anyone can replace its stub copy or real program, which "
                "every user runs",
            "chmod go-w it (only the administrator writes program directories)");
  }

  // The records: the locator beside the program, the data file in the log
  // directory.
  metering::ProgramRecord loc, data;
  int lrc = metering::read_program_record(files.locator, &loc,
                                          metering::kProgramRecordSize);
  std::string data_path = log_file(s.state.log_dir, e.program_number, "@DT");
  int drc = metering::read_program_record(data_path, &data,
                                          metering::kProgramRecordSize);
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
    if (upper(loc.statistics_path) != upper(expected)) {
      r->fail("records",
              files.locator + ": names " + loc.statistics_path + ", not " + expected,
              "its starts are counted elsewhere: edit --update it, or install it again");
    } else if (drc == 0 && !p.suite) {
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
  if (present(stub, files.program, "the stub copy of " + who, "stub-copy",
              "quorva-admin edit PROGRAM --update puts it back", r) &&
      lrc == 0) {
    console::StubChecksum sum = console::stub_checksum(files.program);
    bool same = true;
    for (int k = 0; k < 3; ++k) {
      same = same && static_cast<uint16_t>(sum.sum[k]) == loc.checksum[k];
    }
    if (!same) {
      r->fail("stub-copy",
              files.program + ": the stub copy of " + who +
                  " does not match the checksum its record holds: it may have "
                  "been replaced",
              "find out who changed it, then quorva-admin edit PROGRAM --update");
    } else {
      std::string tmpl = console::stub_template(
          s.state, e.type, console::program_system(files.kept));
      Bytes copy, t;
      if (read_bytes(files.program, &copy) && read_bytes(tmpl, &t) &&
          !matches_template(copy, t, console::locate_icon(files.program))) {
        r->fail("stub-copy",
                files.program + ": the stub copy of " + who + " is not " + tmpl +
                    " byte for byte (its icon aside): changed, or an older kit's",
                "find out who changed it, then quorva-admin edit PROGRAM --update "
                "renews it from the kit");
      }
    }
    if (!users_have(s, stub, true, false, true)) {
      r->fail("real-program", files.program + ": " + users_text(s) +
              " cannot run the stub copy of " + who,
              "give it the program's own mode (quorva-admin edit PROGRAM --update)");
    }
  }
  FileFacts kept = file_facts(files.kept);
  check_rights(s, stub, files.program, "the stub copy of " + who, &kept, r);
  check_rights(s, kept, files.kept, "the real program of " + who, &stub, r);
  FileFacts locator = file_facts(files.locator);
  check_rights(s, locator, files.locator, "the locator of " + who, nullptr, r);
  if (locator.classes_known && locator.kind == FileKind::kRegular &&
      !administrators(s, locator) && !(d.classes_known && locator.owner == d.owner)) {
    r->fail("program-files",
            files.locator + ": the locator of " + who + " is " + owner_text(locator) +
                "'s: another user may have put it there, to send starts elsewhere",
            "quorva-admin edit PROGRAM --limit N writes it again");
  }

  // The real program beside it.
  if (present(kept, files.kept, "the real program of " + who, "real-program",
              "restore it from a backup under this name, or remove metering", r)) {
    uint8_t attr = 0;
    if (plat::get_attributes(files.kept, &attr) == 0 && !(attr & plat::kAttrHidden)) {
      r->warn("real-program", files.kept + ": the real program of " + who +
              " is not hidden", "set its hidden attribute (attrib +h)");
    }
    // Under the guard its users start it only through the stub.
    if (!plat::is_guarded(files.kept) && !users_have(s, kept, true, false, true)) {
      r->fail("real-program", files.kept + ": " + users_text(s) +
              " cannot run the real program of " + who,
              "give it execute permission for them (chmod, or the share's "
              "rights); under the guard of another machine, set the guard up "
              "on this one too (docs/deployment.md)");
    }
  }
}

void check_programs(Share& s, const Options&, Report* r) {
  size_t mark = r->size();
  size_t checked = 0;
  const console::ProgramTable& t = s.state.programs;
  for (uint16_t i = 0; i < t.count; ++i) {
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
    clean = clean && r->findings()[k].status == Status::kOk;
  }
  if (clean) {
    r->ok("programs", counted(checked, "program", "programs") +
          ": records agree, stub copies are the kit's, real programs in "
          "place, none of them a user's to change");
  }
}

}  // namespace

namespace checks {
extern const CheckList programs;
constexpr Check kChecks[] = {
  {"programs", 50, kNeedsTable | kNeedsLogDirectory, check_programs},
};
const CheckList programs = kChecks;
}  // namespace checks

}  // namespace doctor
