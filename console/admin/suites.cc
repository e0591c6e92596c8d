// suites.cc: suites and their members (see suites.h).
#include "console/admin/suites.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/admin/clearing.h"
#include "console/admin/edit.h"
#include "console/model/refresh.h"
#include "console/admin/remove.h"
#include "metering/names.h"
#include "metering/program_record.h"
#include "platform/platform.h"

namespace console {
namespace {

constexpr const char* kCopyMemberStubError = "ERROR-004 Copying QUORVA Stub";
constexpr const char* kGroupCreateError = "ERROR Creating QUORVA Group File";
constexpr const char* kGroupWriteError = "ERROR Writing QUORVA Group File";
constexpr const char* kLocationWriteError = "ERROR-051 Writing QUORVA Group Location";

// The size of a member list file that holds a full table. Closing the suite console compares the
// file's length with it: anything longer holds entries that were never loaded, and those must not
// be overwritten.
constexpr int64_t kMemberListMax =
    static_cast<int64_t>(kTableCapacity) * kProgramEntrySize;

std::string list_name(const ProgramEntry& suite) {
  return "QUORVA." + suite_number_text(suite.suite_number);
}

std::string list_path(const ConsoleState& s, const ProgramEntry& suite) {
  return member_list_path(s, suite.suite_number);
}

plat::OpenMode create_mode(plat::Access access) {
  // Users can write in the log directory and beside their programs: never
  // write through a link one of them planted there, and leave every one of
  // them a file they can read but only the administrator can change.
  return {.access = access,
          .disposition = plat::Disposition::kCreateAlways,
          .published = true};
}

// <n>.~<nn>: the module names of every member, and of `added` last.
const char* write_group_file(const ConsoleState& s, const ProgramEntry& suite,
                             const ProgramEntry* added) {
  // One slot more than the table holds, for `added`, which is not yet in the table. The array
  // starts as zeros and at most kGroupNameSize - 1 bytes are copied into a slot, so each name ends
  // in at least one zero byte: a name of 8 characters leaves 6 of them in its 14-byte slot.
  uint8_t names[(kTableCapacity + 1) * kGroupNameSize] = {};
  size_t count = 0;
  auto put = [&](const ProgramEntry& m) {
    std::string name = group_module_name(m);
    std::memcpy(names + count * kGroupNameSize, name.data(),
                std::min(name.size(), kGroupNameSize - 1));
    ++count;
  };
  for (uint16_t i = 0; i < s.members.count; ++i) put(s.members.entries[i]);
  if (added) put(*added);

  std::string path = group_file_path(s, suite.program_number, suite.suite_number);
  // A read-only or hidden file left from an earlier write could make the create fail, so its
  // attributes go first.
  plat::set_attributes(path, plat::kAttrNormal);
  plat::File f;
  if (plat::open_file(path, create_mode(plat::Access::kWrite), &f) != 0) {
    return kGroupCreateError;
  }
  size_t size = count * kGroupNameSize;
  bool whole = plat::write_file(f, names, size) == static_cast<long>(size);
  // The close comes first in the condition, so the file is closed even after a short write, and an
  // error that shows up only at the close counts as a failed write too.
  if (plat::close_file(f) != 0 || !whole) return kGroupWriteError;
  return nullptr;
}

// <base>.~<nn> beside the member program.
std::string group_location_path(const ProgramEntry& member,
                                 const ProgramFiles& files,
                                 const ProgramEntry& suite) {
  // Suite number 7 gives the ending ".~07" and 123 gives ".~123", so the name tells which suite
  // the program belongs to.
  return join_name(field_text(member.program_path),
                   base_name(files.disk_name) + ".~" +
                       suite_number_text(suite.suite_number));
}

// Turns the error of a failed create into an outcome that is never ok. Some errors add no message,
// so a caller has to test `ok` and not whether there is any text.
Outcome group_location_error(int dos_error, const std::string& path) {
  Outcome o;
  o.ok = false;
  switch (dos_error) {
    case plat::kErrFileNotFound:
    case plat::kErrPathNotFound:
      o.add("NOT FOUND ERROR Creating QUORVA Group File");
      o.add(path, "FILE");
      break;
    case plat::kErrAccessDenied:
      o.add("ACCESS ERROR Creating QUORVA Group File");
      break;
    case plat::kErrFileExists:
      o.add("EXIST ERROR Creating QUORVA Group File");
      break;
    case plat::kErrInvalidAccess:
      o.add("INVALID MODE ERROR Creating QUORVA Group File");
      break;
    case plat::kErrTooManyOpenFiles:
      o.add("FILE HANDLE ERROR Creating QUORVA Group File");
      break;
    default:
      break;  // no message for the other kinds
  }
  return o;
}

// The record of a suite's data file: an install's, without a program.
metering::ProgramRecord suite_record(const ConsoleState& s, const ProgramEntry& e) {
  const uint16_t no_checksum[3] = {0, 0, 0};
  metering::ProgramRecord r = install_record(s, e, "", no_checksum);
  r.real_program_name.clear();
  r.module_name.clear();
  r.allow_violations = 0;
  r.timeout = 0;
  r.virus_detection = 0;
  r.suite_number = e.suite_number;
  return r;
}

// A member's entry: its own names and Type as typed, the suite's settings
// and program number.
ProgramEntry member_entry(const ConsoleState& s, const ProgramEntry& suite,
                          const ProgramForm& f) {
  // The form fills the whole entry first, then the suite's values replace whatever the form gave
  // for them. The shared program number ties the member to the suite's data file and wait queue.
  // The suite number stays -1 in the entry, which is why add_member sets it separately in the
  // locator's record.
  ProgramEntry e = entry_from_form(s, f);
  e.limit = suite.limit;
  e.scan_time = suite.scan_time;
  e.timeout = suite.timeout;
  e.log_off = suite.log_off;
  e.virus_detection = suite.virus_detection;
  e.allow_violations = suite.allow_violations;
  e.suite_number = -1;
  e.program_number = suite.program_number;
  return e;
}

// Attributes are cleared first because Windows does not delete a read-only file. Both results are
// ignored, so a file that is already gone is no error.
void delete_file(const std::string& path) {
  plat::set_attributes(path, plat::kAttrNormal);
  plat::remove_file(path);
}

}  // namespace

// A Module Name "MAIN PART" gives "MAIN". Without a Module Name, "EDIT.EXE" gives "EDIT.@@@"; the
// cut is at the first dot, and a name without a dot is returned as it is.
std::string group_module_name(const ProgramEntry& member) {
  std::string module = field_text(member.module_name);
  if (has_text(module)) return module.substr(0, module.find(' '));
  std::string name = field_text(member.program_name);
  size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot + 1) + "@@@";
}

Outcome create_suite(ConsoleState& s, const ProgramForm& f) {
  if (s.programs.count >= kTableCapacity) return Outcome::failure(kTableFull);
  ProgramEntry e = entry_from_form(s, f);
  set_field(e.program_name, sizeof e.program_name, "");
  set_field(e.module_name, sizeof e.module_name, "");
  set_field(e.program_path, sizeof e.program_path, "");
  e.type = kTypeSuite;
  e.virus_detection = 0;
  e.label_from_description = 1;
  // A suite is its own group: with program number 7 its member list file is QUORVA.07. The number
  // is checked just below, before any file is named by it.
  e.suite_number = e.program_number;
  if (e.program_number < 0) return Outcome::failure(kNoFreeNumber);

  // The number was free: every file of it there is this suite's.
  if (const char* error = create_log_files(s, e.program_number, suite_record(s, e))) {
    remove_log_files(s, e.program_number);
    return Outcome::failure(error);
  }
  append_entry(&s.programs, e);
  Outcome o;
  if (!save_after_change(s, &o)) {
    // The entry was appended last, so the last index takes it out again. Its files go too, which
    // leaves neither a listed suite nor files under its number.
    remove_entry(&s.programs, static_cast<uint16_t>(s.programs.count - 1));
    remove_log_files(s, e.program_number);
  }
  return o;
}

std::string member_row(const ProgramEntry& e) {
  char row[64];
  std::snprintf(row, sizeof row, "%-13.13s\t%s",
                field_text(e.program_name).c_str(),
                type_name(e.type));
  return row;
}

std::vector<std::string> member_rows(const ConsoleState& s) {
  return table_rows(s.members, member_row);
}

// Finds the suite by its program number on every call, since an index would go stale when entries
// before it are removed. The result points into the program table, so it must not be kept across a
// change of that table.
ProgramEntry* open_suite_entry(ConsoleState& s) {
  if (s.open_suite < 0) return nullptr;
  for (uint16_t i = 0; i < s.programs.count; ++i) {
    ProgramEntry& e = s.programs.entries[i];
    if (e.type == kTypeSuite && e.program_number == s.open_suite) return &e;
  }
  return nullptr;
}

Outcome open_suite_console(ConsoleState& s, uint16_t index) {
  // Everything is reset before the first check, and open_suite is set only once the list has been
  // read. After a refusal no suite is open, so store_members and close_suite_console do nothing
  // and cannot overwrite the list.
  clear_table(&s.members);
  s.member_index = 0;
  s.open_suite = -1;
  if (index >= s.programs.count || s.programs.entries[index].type != kTypeSuite) {
    return Outcome::none();
  }
  const ProgramEntry& suite = s.programs.entries[index];
  const std::string unreadable = unreadable_member_list(suite);

  plat::File f;
  plat::OpenMode mode{.access = plat::Access::kRead};
  int rc = plat::open_file(list_path(s, suite), mode, &f);
  Outcome o;
  if (rc == plat::kErrFileNotFound || rc == plat::kErrPathNotFound) {
    s.open_suite = suite.program_number;  // a suite without members yet
    return o;
  }
  if (rc != 0) return Outcome::failure(unreadable);
  uint8_t buf[kProgramEntrySize];
  for (;;) {
    long n = plat::read_file(f, buf, sizeof buf);
    if (n < 0) {
      plat::close_file(f);
      // The entries read so far are dropped, so a partly read list is never shown as the whole
      // one.
      clear_table(&s.members);
      return Outcome::failure(unreadable);
    }
    if (n == 0) break;
    // Tested after the read, so a file of exactly 100 entries ends at the zero-length read without
    // a message, and only data past the 100th entry brings it up.
    if (s.members.count >= kTableCapacity) {
      o.add(list_name(suite) + " holds more than 100 members: only the first "
            "100 are listed, and the file is kept as it is unless you change "
            "the members");
      break;
    }
    s.members.entries[s.members.count++] = decode_entry(buf, static_cast<size_t>(n));
    // A short read is the file's tail: the partial entry is decoded from the bytes there are, and
    // the loop ends.
    if (n < static_cast<long>(sizeof buf)) break;
  }
  plat::close_file(f);
  s.open_suite = suite.program_number;
  return o;
}

// The data file is changed before the table. If the Limit goes from 5 to 8 and the table cannot be
// saved, the entry returns to 5 and the data file is written again with 5, so the two agree. An
// unchanged Limit writes nothing.
Outcome store_suite_limit(ConsoleState& s, const std::string& limit_text) {
  ProgramEntry* suite = open_suite_entry(s);
  if (!suite) return Outcome::none();
  int16_t limit = dialog_number(limit_text);
  if (limit == suite->limit) return Outcome::success();
  const std::string data = metering::data_file_name(s.log_dir, suite->program_number);
  const char* error = rewrite_data_limit(data, limit);
  Outcome o = error ? Outcome::failure(error) : Outcome::success();
  const int16_t old_limit = suite->limit;
  suite->limit = limit;
  if (!error && save_after_change(s, &o)) return o;
  // The table keeps the old Limit: so does the data file, which a failed
  // write may have changed.
  suite->limit = old_limit;
  if (!error || error == kDataWriteError) rewrite_data_limit(data, old_limit);
  return o;
}

// Callers come here after their own changes are done, and none of them undoes those when this save
// fails; the failure only adds its message.
void store_members(ConsoleState& s, Outcome* o) {
  const ProgramEntry* suite = open_suite_entry(s);
  if (!suite) return;
  std::string path = list_path(s, *suite);
  if (save_table(path, s.members) != 0) {
    o->add("ERROR Unable to save " + list_name(*suite));
    return;
  }
  // Written read-only by the table's save; a member list stays plain.
  plat::set_attributes(path, plat::kAttrNormal);
}

Outcome close_suite_console(ConsoleState& s) {
  const ProgramEntry* suite = open_suite_entry(s);
  if (!suite) return Outcome::none();
  Outcome o;
  // Every change rewrites the file at once, so a file still longer than the
  // table could hold was not changed: what was not loaded is kept.
  plat::File f;
  plat::OpenMode mode{.access = plat::Access::kRead};
  bool longer = false;
  // A list that cannot be opened counts as not longer, so a suite that never had members gets its
  // file here.
  if (plat::open_file(list_path(s, *suite), mode, &f) == 0) {
    longer = plat::file_length(f) > kMemberListMax;
    plat::close_file(f);
  }
  if (!longer) store_members(s, &o);
  // Cleared even when the list could not be written. The member table keeps its entries until the
  // next open_suite_console clears it.
  s.open_suite = -1;
  return o;
}

Outcome write_group_location(const std::string& path) {
  plat::set_attributes(path, plat::kAttrNormal);
  plat::File f;
  int rc = plat::open_file(path, create_mode(plat::Access::kReadWrite), &f);
  if (rc != 0) return group_location_error(rc, path);
  size_t size = std::strlen(kGroupIdentification);
  bool whole = plat::write_file(f, kGroupIdentification, size) == static_cast<long>(size);
  if (plat::close_file(f) != 0 || !whole) return Outcome::failure(kLocationWriteError);
  return Outcome::success();
}

Outcome add_member(ConsoleState& s, const ProgramForm& form) {
  ProgramEntry* suite = open_suite_entry(s);
  if (!suite) return Outcome::none();
  if (s.members.count >= kTableCapacity) return Outcome::failure(kSuiteFull);
  ProgramEntry e = member_entry(s, *suite, form);

  ProgramFiles files;
  uint16_t checksum[3] = {0, 0, 0};
  Outcome placed =
      place_stub(s, e, form.system, kCopyMemberStubError, &files, checksum);
  if (!placed.ok) return placed;

  metering::ProgramRecord rec = install_record(s, e, files.disk_name, checksum);
  rec.suite_number = suite->suite_number;
  set_program_hidden(files.kept, true);
  const char* error = write_locator(files, rec);
  if (!error) error = write_group_file(s, *suite, &e);
  if (error) {
    restore_program(files);
    return Outcome::failure(error);
  }
  Outcome o = write_group_location(group_location_path(e, files, *suite));
  if (!o.ok) {
    restore_program(files);
    write_group_file(s, *suite, nullptr);  // the members without this one
    return o;
  }
  append_entry(&s.members, e);
  store_members(s, &o);
  return o;
}

Outcome remove_member(ConsoleState& s, uint16_t index) {
  ProgramEntry* suite = open_suite_entry(s);
  if (!suite || index >= s.members.count) return Outcome::none();
  // The members share the suite's program number, so use is known for the suite as a whole: one
  // member in use blocks the removal of any other.
  if (suite->current_users > 0) return Outcome::failure(kInUseRemove);
  // The members wait in the suite's one queue.
  if (Outcome o = refuse_while_waiting(s, *suite); !o.ok) return o;
  const ProgramEntry e = s.members.entries[index];
  const ProgramFiles files = program_files(e);
  Outcome o = unmeter_program(e);
  // A program that could not be given back stays in the member table, and its group location file
  // and the member list stay as they were.
  if (!o.ok) return o;
  delete_file(group_location_path(e, files, *suite));
  remove_entry(&s.members, index);
  // The group file lists the members that remain (nothing reads it; a
  // failure is passed over like the other deletions of a removal).
  write_group_file(s, *suite, nullptr);
  store_members(s, &o);
  return o;
}

Outcome drop_suite_member(ConsoleState& s, uint16_t index) {
  if (!open_suite_entry(s)) return Outcome::none();
  Outcome o = drop_member(s, index);
  // After a refused drop the member list file is not written.
  if (o.ok) store_members(s, &o);
  return o;
}

}  // namespace console
