// install.cc: putting a program under metering.
#include "console/admin/install.h"

#include "console/admin/executables/checksum.h"
#include "console/admin/executables/executable.h"
#include "console/admin/executables/ne.h"
#include "console/admin/file_helpers.h"
#include "metering/names.h"
#include "metering/wait_queue.h"
#include "metering/slot_file.h"
#include "metering/usage_stats.h"
#include "platform/platform.h"

namespace console {
namespace {

constexpr const char* kAlreadyInstalled = "Metering is Already Installed";
constexpr const char* kInvalidProgram = "Invalid Program Name or Path";
constexpr const char* kInvalidModule = "Invalid Module Name";
constexpr const char* kFileNotFound = "File not Found";
constexpr const char* kInstallError = "ERROR-001 Installing Metering";
constexpr const char* kLocatorCreateError =
    "ERROR-011 Creating QUORVA Lock Location";
constexpr const char* kLocatorWriteError =
    "ERROR-012 Writing QUORVA Lock Location";
constexpr const char* kDataCreateError = "ERROR-013 Creating QUORVA Lock Info";
constexpr const char* kDataWriteError = "ERROR-014 Writing QUORVA Lock Info";
constexpr const char* kCopyLogError = "ERROR-007 Copying QUORVA Log";
constexpr const char* kCopyDataError = "ERROR-010 Copying QUORVA Data";
constexpr const char* kAuditCreateError = "ERROR Creating QUORVA Audit Log";
constexpr const char* kSessionCreateError = "ERROR Creating QUORVA Session Log";
constexpr const char* kQueueCreateError = "ERROR Creating QUORVA Wait Queue";
// The real program's name has 13 characters in the record; a longer one
// would send every start to a program that does not exist.
constexpr const char* kNameTooLong = "Program Name too long to be metered";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The limit counts bytes and is applied without notice, so an over-long field is stored shortened
// rather than refused.
std::string cut(const std::string& text, size_t max) {
  return text.size() > max ? text.substr(0, max) : text;
}

// A name with these characters would make a directory search return some other file, so
// name_on_disk() leaves it alone and place_stub() refuses it.
bool has_wildcard(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

// "File not Found", with the file that was looked for as the system named
// it (on Linux the host path the drive letter led to).
Outcome not_found(const char* text, const std::string& path) {
  Outcome o = Outcome::failure(text, kFileNotFound);
  o.messages.back().detail = "looked for " + plat::host_path(path);
  return o;
}

}  // namespace

// Reads leading blanks, one optional sign and then digits, and ignores whatever follows them:
// "12abc" gives 12. Text without digits, or a value outside -32768..32767, gives 0 with `ok`
// false, so a caller that must tell a typed 0 from a bad entry has to pass `ok`.
int16_t dialog_number(const std::string& text, bool* ok) {
  if (ok) *ok = false;
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  long value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
    // 32768 is let through here because "-32768" is valid; the range check after the sign is
    // applied turns away a positive 32768. Stopping this early also keeps a long run of digits
    // from overflowing `value`.
    if (value > 32768) return 0;
  }
  if (digits == 0) return 0;
  if (negative) value = -value;
  if (value > 32767 || value < -32768) return 0;
  if (ok) *ok = true;
  return static_cast<int16_t>(value);
}

// Only spaces count as empty here: a lone tab is text, although is_blank() would skip it.
bool has_text(const std::string& text) {
  for (char c : text) {
    if (c != ' ') return true;
  }
  return false;
}

// An empty `dir` gives the bare name, and no second separator is added after "C:\". A bare "C:"
// does get one, which makes the result start at the root of the drive.
std::string join_name(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + "\\" + name;
}

// Gives the name in the spelling the directory holds. A name that is not found comes back
// unchanged, so an unchanged result does not prove that the file exists; program_files() asks
// path_exists() for that.
std::string name_on_disk(const std::string& dir, const std::string& name) {
  if (name.empty() || has_wildcard(name)) return name;
  plat::DirEntry e;
  // Hidden files must be included, because install hides the kept program and program_files()
  // looks that one up through here.
  if (plat::find_first(join_name(dir, name), plat::kAttrHidden | plat::kAttrSystem,
                       &e) != 0) {
    return name;
  }
  return e.name;
}

std::string browse_initial_name(const std::string& path, const std::string& name,
                                const std::string& pattern) {
  return has_text(name) ? join_name(path, name) : pattern;
}

// With no path typed, browsing starts at the root of the log directory's drive: "F:\LOGS" gives
// "F:\". A log directory without a drive letter is used whole.
std::string browse_initial_dir(const std::string& path, const std::string& log_dir) {
  if (has_text(path)) return path;
  if (log_dir.size() >= 2 && log_dir[1] == ':') return log_dir.substr(0, 2) + "\\";
  return log_dir;
}

void split_picked_file(const std::string& picked, std::string* name,
                       std::string* dir) {
  metering::DosPath p = metering::split_path(picked);
  *name = p.name + p.ext;
  std::string d = p.drive + p.dir;
  // The closing separator is dropped from "C:\APPS\" but kept in "C:\", since "C:" alone means the
  // current directory of that drive. A lone "\" is kept as well.
  if (d.size() > 1 && (d.back() == '\\' || d.back() == '/') &&
      d[d.size() - 2] != ':') {
    d.pop_back();
  }
  *dir = d;
}

// Cuts at the last dot, so "A.B.EXE" gives "A.B". Pass a bare file name: with a path, a dot in a
// directory name could be taken for the extension's.
std::string base_name(const std::string& file_name) {
  size_t dot = file_name.find_last_of('.');
  return dot == std::string::npos ? file_name : file_name.substr(0, dot);
}

// The extension is lost in this name, so PROG.EXE and PROG.COM in one directory share PROG.@@@.
// Once one of them is metered, place_stub() reports the other as already installed.
std::string kept_name(const std::string& file_name) {
  return base_name(file_name) + ".@@@";
}

std::string locator_name(const std::string& file_name) {
  return base_name(file_name) + ".~LK";
}

// Works out the paths of the program, its kept original and its locator. All three follow the
// spelling on disk, which matters where file names are case-sensitive.
ProgramFiles program_files(const ProgramEntry& e) {
  ProgramFiles f;
  std::string dir = field_text(e.program_path);
  std::string name = field_text(e.program_name);
  f.disk_name = name_on_disk(dir, name);
  if (f.disk_name == name && !plat::path_exists(join_name(dir, name))) {
    // No file under the program's name (a stub copy deleted, or a renewal
    // that failed half-way): the kept program still tells its case.
    std::string kept = name_on_disk(dir, kept_name(name));
    std::string base = base_name(kept);
    // A changed spelling shows that the kept file was found and differs in case from the entry.
    // The equal lengths guarantee that substr() below starts exactly at the extension. For
    // "EDITOR.EXE" with "Editor.@@@" on disk, the base is "Editor" and the extension ".EXE".
    if (kept != kept_name(name) && base.size() == base_name(name).size()) {
      std::string ext = name.substr(base.size());
      // The kept name no longer shows the case of the extension, so it is inferred: one small
      // letter in the base makes it small, and "Editor" gives "Editor.exe". Without one the
      // extension stays as entered.
      bool lower = false;
      for (char c : base) lower = lower || (c >= 'a' && c <= 'z');
      if (lower) {
        for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      }
      f.disk_name = base + ext;
    }
  }
  f.program = join_name(dir, f.disk_name);
  f.kept = join_name(dir, kept_name(f.disk_name));
  f.locator = join_name(dir, locator_name(f.disk_name));
  return f;
}

std::string stub_template(const ConsoleState& s, uint8_t type) {
  return console_file(s, type == kTypeDos ? "QUORVA.DOS" : "QUORVA.WIN");
}

StubSystem program_system(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t sep = path.find_last_of("\\/");
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) {
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    // Programs without a header of their own.
    if (ext == "COM" || ext == "BAT" || ext == "CMD") return StubSystem::kWindows;
  }
  uint8_t head[4] = {};
  plat::File f;
  if (plat::open_file(path, {.access = plat::Access::kRead}, &f) != 0) {
    return StubSystem::kUnknown;
  }
  long got = plat::read_file(f, head, sizeof head);
  if (got >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' &&
      head[3] == 'F') {
    return StubSystem::kLinux;
  }
  if (got >= 2 && head[0] == '#' && head[1] == '!') return StubSystem::kLinux;
  if (got >= 2 && head[0] == 'M' && head[1] == 'Z') return StubSystem::kWindows;
  return StubSystem::kUnknown;
}

const char* kit_folder(StubSystem system) {
  switch (system) {
    case StubSystem::kLinux: return kLinuxKitFolder;
    case StubSystem::kWindows: return kWindowsKitFolder;
    case StubSystem::kUnknown: break;
  }
  return "";
}

std::string stub_template(const ConsoleState& s, uint8_t type,
                          StubSystem system) {
  std::string own = stub_template(s, type);
  if (system == StubSystem::kUnknown || program_system(own) == system) return own;
  return console_file(s, std::string(kit_folder(system)) + "\\" +
                             (type == kTypeDos ? "QUORVA.DOS" : "QUORVA.WIN"));
}

Outcome choose_stub_template(const ConsoleState& s, uint8_t type,
                             StubSystem system, const std::string& program,
                             const char* error, std::string* from) {
  if (system == StubSystem::kUnknown) system = program_system(program);
  *from = stub_template(s, type, system);
  if (executable_whole(*from)) return Outcome::success();
  Outcome o = Outcome::failure(error);
  o.messages.back().detail = "no whole stub template: looked for " +
                             plat::host_path(*from);
  return o;
}

bool template_whole(const std::string& name, const std::string& path) {
  std::string base = name.substr(name.find_last_of('\\') + 1);
  if (base == "QUORVA.DOS" || base == "QUORVA.WIN") return executable_whole(path);
  plat::File f;
  if (plat::open_file(path, {.access = plat::Access::kRead}, &f) != 0) return false;
  const int64_t length = plat::file_length(f);
  const size_t want =
      name == "QUORVA.LOG" ? metering::kConsoleStatsSize : metering::kSlotFileSize;
  return length >= static_cast<int64_t>(want);
}

KitCopy check_kit_templates(const ConsoleState& s, const std::string& kit) {
  KitCopy r;
  for (const char* name : kKitTemplates) {
    if (template_whole(name, console_file(s, name))) continue;
    if (kit.empty() || !template_whole(name, join_name(kit, name))) {
      r.lacking.push_back(name);
    } else {
      r.wanted.push_back(name);
    }
  }
  // The other system's stubs, where the kit has them: never lacking.
  for (const char* folder : {kLinuxKitFolder, kWindowsKitFolder}) {
    for (const char* stub : {"QUORVA.DOS", "QUORVA.WIN"}) {
      std::string name = std::string(folder) + "\\" + stub;
      if (!kit.empty() && !template_whole(name, console_file(s, name)) &&
          template_whole(name, join_name(kit, name))) {
        r.wanted.push_back(name);
      }
    }
  }
  return r;
}

void copy_kit_templates(const ConsoleState& s, const std::string& kit, KitCopy* k) {
  for (const std::string& name : k->wanted) {
    size_t sep = name.find('\\');
    if (sep != std::string::npos) {
      std::string folder = console_file(s, name.substr(0, sep));
      if (!plat::path_exists(folder)) plat::make_directory(folder);
    }
    if (copy_whole(join_name(kit, name), console_file(s, name)) != kCopyOk) {
      k->failed.push_back(name);
    }
  }
}

// Fills an entry from the form without refusing anything: over-long text is cut and an unreadable
// limit or scan time becomes 0. The program number can come back negative when none is free, so
// the caller must check it before using it.
ProgramEntry entry_from_form(const ConsoleState& s, const ProgramForm& f) {
  ProgramEntry e = empty_entry();
  set_field(e.program_name, sizeof e.program_name,
            cut(f.program_name, kProgramNameMax).c_str());
  set_field(e.module_name, sizeof e.module_name,
            cut(f.module_name, kModuleNameMax).c_str());
  set_field(e.program_path, sizeof e.program_path,
            cut(f.program_path, kProgramPathMax).c_str());
  set_field(e.description, sizeof e.description,
            cut(f.description, kDescriptionMax).c_str());
  e.type = static_cast<uint8_t>(f.type == kTypeDos ? kTypeDos : kTypeWin);
  e.limit = dialog_number(f.limit);
  e.scan_time = static_cast<int8_t>(dialog_number(f.scan_time));
  bool timeout_ok = false;
  int16_t timeout = dialog_number(f.timeout, &timeout_ok);
  // An unreadable timeout becomes -1, not 0, so that it stays distinct from a typed 0. A readable
  // one keeps only its low 8 bits: 300 is stored as 44, and 255 also ends up as -1.
  e.timeout = timeout_ok ? static_cast<int8_t>(timeout) : int8_t{-1};
  // The sense is reversed against the form: 1 means that the reporting log is off.
  e.log_off = f.reporting_log_on ? 0 : 1;
  e.virus_detection = f.virus_detection_on ? 1 : 0;
  e.allow_violations = f.allow_violations_on ? 1 : 0;
  e.label_from_description = has_text(f.description) ? 1 : 0;
  e.suite_number = -1;
  e.program_number = free_program_number(s);
  return e;
}

// Builds the one record that goes into both the locator and the data file. `checksum` must be that
// of the finished stub copy, as copy_stub() returns it.
metering::ProgramRecord install_record(const ConsoleState& s,
                                       const ProgramEntry& e,
                                       const std::string& disk_name,
                                       const uint16_t checksum[3]) {
  metering::ProgramRecord r;
  r.limit = e.limit;
  // The record names the kept file, since the program's own name now belongs to the stub copy.
  r.real_program_name = kept_name(disk_name);
  r.module_name = field_text(e.module_name);
  r.statistics_path = metering::record_statistics_path(s.log_dir, e.program_number);
  if (e.label_from_description == 1) {
    r.label = cut(field_text(e.description),
                  kRecordLabelMax);
  } else {
    r.label = field_text(e.program_name);
  }
  r.scan_time = e.scan_time;  // sign-extended: 200 became -56 in the entry
  r.reporting_log = e.log_off;
  r.allow_violations = e.allow_violations;
  r.virus_detection = static_cast<int8_t>(e.virus_detection);
  r.suite_number = e.suite_number;
  r.timeout = e.timeout;  // 0xFF becomes -1
  for (int i = 0; i < 3; ++i) r.checksum[i] = checksum[i];
  return r;
}

// Of the old attributes only read-only survives; the others, such as system and archive, are
// dropped along with any earlier hidden flag.
void set_program_hidden(const std::string& path, bool hidden) {
  uint8_t attr = 0;
  plat::get_attributes(path, &attr);  // nothing known: not read-only
  uint8_t keep = attr & plat::kAttrReadOnly;
  plat::set_attributes(path, hidden ? keep | plat::kAttrHidden : keep);
}

void restore_program(const ProgramFiles& files) {
  plat::set_attributes(files.program, plat::kAttrNormal);
  plat::remove_file(files.program);
  plat::rename_file(files.kept, files.program);
  set_program_hidden(files.program, false);
}

Outcome place_stub(ConsoleState& s, const ProgramEntry& e, StubSystem system,
                   const char* stub_copy_error, ProgramFiles* files,
                   uint16_t checksum[3]) {
  std::string dir = field_text(e.program_path);
  std::string name = field_text(e.program_name);
  std::string module = field_text(e.module_name);
  *files = program_files(e);
  if (plat::path_exists(files->kept)) return Outcome::failure(kAlreadyInstalled);
  uint8_t attr = 0;
  if (has_wildcard(name) || !has_text(name) ||
      plat::get_attributes(files->program, &attr) != 0 ||
      (attr & plat::kAttrDirectory)) {
    return not_found(kInvalidProgram, files->program);
  }
  if (has_text(module) && !plat::path_exists(join_name(dir, module))) {
    return not_found(kInvalidModule, join_name(dir, module));
  }
  if (kept_name(files->disk_name).size() > kProgramNameMax) {
    return Outcome::failure(kNameTooLong);
  }
  std::string from;
  Outcome chosen = choose_stub_template(s, e.type, system, files->program,
                                        stub_copy_error, &from);
  if (!chosen.ok) return chosen;

  int rc = plat::rename_file(files->program, files->kept);
  if (rc != 0 || plat::path_exists(files->program)) {
    return Outcome::failure(kInstallError);
  }
  if (!copy_stub(s, from, *files, checksum)) {
    restore_program(*files);
    return Outcome::failure(stub_copy_error);
  }
  return Outcome::success();
}

bool copy_stub(ConsoleState& s, const std::string& from,
               const ProgramFiles& files, uint16_t checksum[3]) {
  // A template cut short (a setup on a full disk) would give a stub that
  // crashes at every start.
  if (!executable_whole(from)) return false;
  if (copy_file(from, files.program) != kCopyOk) return false;
  // Users on Linux run the stub copy in the program's place: it must be
  // executable for whoever could run the program.
  plat::copy_access(files.kept, files.program);
  transplant_icon(files.program, files.kept);  // not checked
  if (s.give_icon) s.give_icon(files.kept, files.program);
  // The icon's writes gave the copy the time of the install: it shows the
  // template's, as the copy did before them.
  uint16_t date = 0, time = 0;
  if (plat::get_file_time(from, &date, &time) == 0) {
    plat::set_file_time(files.program, date, time);
  }
  StubChecksum sum = stub_checksum(files.program);
  for (int i = 0; i < 3; ++i) checksum[i] = static_cast<uint16_t>(sum.sum[i]);
  return true;
}

const char* write_record_file(const std::string& path,
                              const metering::ProgramRecord& rec,
                              const char* create_error,
                              const char* write_error) {
  plat::set_attributes(path, plat::kAttrNormal);
  plat::File f;
  // Users can write where these files live: never write through a link
  // one of them planted there, and leave every one of them a file they can
  // read but not change (the Limit and the paths every start follows).
  plat::OpenMode mode{
      .access = plat::Access::kWrite,
      .disposition = plat::Disposition::kCreateAlways,
      .published = true};
  if (plat::open_file(path, mode, &f) != 0) return create_error;
  if (metering::write_program_record(f, rec) != 0) {
    plat::close_file(f);
    return write_error;
  }
  if (plat::close_file(f) != 0) return write_error;
  return nullptr;
}

const char* write_locator(const ProgramFiles& files,
                          const metering::ProgramRecord& rec) {
  return write_record_file(files.locator, rec, kLocatorCreateError,
                           kLocatorWriteError);
}

bool create_stub_file(const std::string& path) {
  plat::set_attributes(path, plat::kAttrNormal);
  plat::File f;
  plat::OpenMode mode{.access = plat::Access::kWrite,
                      .disposition = plat::Disposition::kCreateAlways,
                      .shared = true};
  return plat::open_file(path, mode, &f) == 0 && plat::close_file(f) == 0;
}

void delete_audit_log(const std::string& path) {
  plat::set_append_only(path, false);  // where it is set, only root may
  plat::set_attributes(path, plat::kAttrNormal);
  plat::remove_file(path);
}

const char* create_log_files(const ConsoleState& s, int16_t n,
                             const metering::ProgramRecord& rec) {
  if (const char* error = write_record_file(metering::data_file_name(s.log_dir, n),
                                            rec, kDataCreateError, kDataWriteError)) {
    return error;
  }
  if (copy_file(console_file(s, "QUORVA.LOG"),
                metering::statistics_file_name(s.log_dir, n)) != kCopyOk) {
    return kCopyLogError;
  }
  if (copy_file(console_file(s, "QUORVA.MET"),
                metering::slot_file_name(s.log_dir, n)) != kCopyOk) {
    return kCopyDataError;
  }
  // The stubs would otherwise make these at the first start, use and
  // wait, as the user who starts: a file that user could then close to
  // everybody else.
  if (!create_stub_file(metering::audit_log_name(s.log_dir, n))) {
    return kAuditCreateError;
  }
  if (!create_stub_file(metering::session_log_name(s.log_dir, n))) {
    return kSessionCreateError;
  }
  if (!create_stub_file(
          metering::queue_file_path(metering::slot_file_name(s.log_dir, n)))) {
    return kQueueCreateError;
  }
  return nullptr;
}

void remove_log_files(const ConsoleState& s, int16_t n) {
  for (const std::string& path :
       {metering::slot_file_name(s.log_dir, n), metering::audit_log_name(s.log_dir, n),
        metering::session_log_name(s.log_dir, n), metering::data_file_name(s.log_dir, n), metering::statistics_file_name(s.log_dir, n),
        metering::queue_file_path(metering::slot_file_name(s.log_dir, n))}) {
    delete_audit_log(path);  // what only an audit log may have is harmless
  }
}

Outcome install_program(ConsoleState& s, const ProgramForm& form) {
  if (s.programs.count >= kTableCapacity) return Outcome::failure(kTableFull);
  ProgramEntry e = entry_from_form(s, form);
  if (e.program_number < 0) return Outcome::failure(kNoFreeNumber);

  ProgramFiles files;
  uint16_t checksum[3] = {0, 0, 0};
  Outcome placed = place_stub(s, e, form.system, kCopyStubError, &files, checksum);
  if (!placed.ok) return placed;

  metering::ProgramRecord rec = install_record(s, e, files.disk_name, checksum);
  set_program_hidden(files.kept, true);
  const int16_t n = e.program_number;
  // A missing log is fine; an old one belongs to a number given before.
  for (const std::string& log : {metering::audit_log_name(s.log_dir, n),
                                 metering::session_log_name(s.log_dir, n)}) {
    delete_audit_log(log);
  }

  // Whatever fails, the install leaves nothing behind that the table does
  // not list: a program half metered could neither be used nor removed.
  auto undo = [&] {
    restore_program(files);
    plat::set_attributes(files.locator, plat::kAttrNormal);
    plat::remove_file(files.locator);
    remove_log_files(s, n);  // the number was free: they are all this one's
  };
  const char* error = write_locator(files, rec);
  if (!error) error = create_log_files(s, n, rec);
  if (error) {
    undo();
    return Outcome::failure(error);
  }

  append_entry(&s.programs, e);
  Outcome o;
  if (!save_after_change(s, &o)) {
    remove_entry(&s.programs, static_cast<uint16_t>(s.programs.count - 1));
    undo();
  }
  return o;
}

}  // namespace console
