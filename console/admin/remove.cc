// remove.cc: taking metering off a program or an empty suite.
#include "console/admin/remove.h"

#include <cstdio>

#include "console/admin/install.h"
#include "console/model/current_users.h"
#include "metering/names.h"
#include "metering/wait_queue.h"
#include "platform/platform.h"

namespace console {
namespace {

constexpr const char* kSuiteNotEmpty =
    "You must remove all programs from suite before it can be removed";
constexpr const char* kProgramMissing = "ERROR-014 Unable to find Program";
constexpr const char* kStubNotRemoved = "ERROR-016 Unable to remove Metering";
constexpr const char* kNotRenamedBack = "ERROR-017 Unable to remove Metering";

void delete_file(const std::string& path) {
  plat::set_attributes(path, plat::kAttrNormal);
  plat::remove_file(path);
}

}  // namespace

std::string suite_number_text(int16_t number) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", number);
  return buf;
}

std::string member_list_path(const ConsoleState& s, int16_t suite_number) {
  return console_file(s, "QUORVA." + suite_number_text(suite_number));
}

std::string unreadable_member_list(const ProgramEntry& suite) {
  return "ERROR Unable to read QUORVA." + suite_number_text(suite.suite_number);
}

std::string group_file_path(const ConsoleState& s, int16_t program_number,
                            int16_t suite_number) {
  return metering::program_file_name(s.log_dir, program_number,
                                     "~" + suite_number_text(suite_number));
}

Outcome refuse_while_waiting(ConsoleState& s, const ProgramEntry& e) {
  if (waiting_users(s.log_dir, e, s.slots).empty()) return Outcome::success();
  return Outcome::failure(kWaitingRemove);
}

namespace {

// The checks before anything of a metered program changes.
Outcome metered_check(const ProgramFiles& files) {
  if (!plat::path_exists(files.program)) return Outcome::failure(kProgramMissing);
  if (!plat::path_exists(files.kept)) return Outcome::failure(kNotMeteredError);
  return Outcome::success();
}

}  // namespace

Outcome unmeter_program(const ProgramEntry& e) {
  ProgramFiles files = program_files(e);
  if (Outcome o = metered_check(files); !o.ok) return o;
  plat::set_attributes(files.program, plat::kAttrNormal);
  plat::remove_file(files.program);
  if (plat::path_exists(files.program)) return Outcome::failure(kStubNotRemoved);
  plat::rename_file(files.kept, files.program);
  if (!plat::path_exists(files.program)) return Outcome::failure(kNotRenamedBack);
  set_program_hidden(files.program, false);
  delete_file(files.locator);
  return Outcome::success();
}

Outcome remove_metering(ConsoleState& s, uint16_t index) {
  if (index >= s.programs.count) return Outcome::none();
  const ProgramEntry e = s.programs.entries[index];
  if (e.current_users > 0) return Outcome::failure(kInUseRemove);
  const int16_t n = e.program_number;
  std::string list = member_list_path(s, e.suite_number);
  if (e.type == kTypeSuite) {
    plat::File f;
    plat::OpenMode mode{.access = plat::Access::kRead};
    int rc = plat::open_file(list, mode, &f);
    // Only a missing member list is an empty suite: a list that cannot be
    // read may name members whose stubs still use the suite's files.
    if (rc == 0) {
      int64_t length = plat::file_length(f);
      plat::close_file(f);
      if (length < 0) return Outcome::failure(unreadable_member_list(e));
      if (length != 0) return Outcome::failure(kSuiteNotEmpty);
    } else if (rc != plat::kErrFileNotFound && rc != plat::kErrPathNotFound) {
      return Outcome::failure(unreadable_member_list(e));
    }
  } else if (Outcome o = metered_check(program_files(e)); !o.ok) {
    return o;
  }

  if (Outcome o = refuse_while_waiting(s, e); !o.ok) return o;

  // The table goes first: a table that cannot be saved leaves everything
  // as it is, and a metered program is never left unlisted.
  remove_entry(&s.programs, index);
  Outcome o;
  if (!save_after_change(s, &o)) {
    insert_entry(&s.programs, index, e);
    return o;
  }
  if (e.type == kTypeSuite) {
    delete_file(list);
  } else if (Outcome u = unmeter_program(e); !u.ok) {
    // Still metered (or its stub gone with the program kept): listed again.
    insert_entry(&s.programs, index, e);
    save_after_change(s, &u);
    return u;
  }
  remove_log_files(s, n);
  // A suite's group file, named by its own number (a program has none).
  if (e.type == kTypeSuite) delete_file(group_file_path(s, n, e.suite_number));
  return o;
}

}  // namespace console
