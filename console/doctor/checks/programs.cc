// programs.cc: every metered program's files: its two records, the stub
// copy and the real program beside it.
#include <algorithm>

#include "console/admin/executables/checksum.h"
#include "console/admin/executables/ne.h"
#include "console/admin/install.h"
#include "console/admin/remove.h"
#include "console/doctor/check.h"
#include "metering/names.h"
#include "metering/program_record.h"

namespace doctor {
namespace {

// Every entry's files

// The stub copy against its template, byte for byte but for the NE icon
// image, which the install puts in. A copy of another size has been given
// a Windows program's icon group (the resources grow), which leaves
// nothing to compare: the checksum alone vouches for it.
bool matches_template(const Bytes& copy, const Bytes& tmpl, int32_t icon) {
  if (copy.size() != tmpl.size()) return true;
  for (size_t i = 0; i < copy.size(); ++i) {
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
        r->warn("stub-copy",
                files.program + ": the stub copy of " + who + " differs from " + tmpl,
                "an older kit's stub: quorva-admin edit PROGRAM --update renews it");
      }
    }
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
          ": records agree, stub copies match their checksums, real programs "
          "in place");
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
