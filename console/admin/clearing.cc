// clearing.cc: clearing statistics and dropping entries.
#include "console/admin/clearing.h"

#include "metering/names.h"
#include "metering/usage_stats.h"
#include "platform/platform.h"

namespace console {
namespace {

constexpr const char* kTemplateError = "ERROR-030 Opening QUORVA Log";
constexpr const char* kStatsError = "ERROR-031 Opening QUORVA Log";

// Clearing needs the statistics template to be there, though it does not use
// its bytes.
bool template_readable(const ConsoleState& s) {
  plat::File f;
  plat::OpenMode mode{.access = plat::Access::kRead, .share = plat::Share::kCompat};
  if (plat::open_file(console_file(s, "QUORVA.LOG"), mode, &f) != 0) return false;
  uint8_t head[metering::kConsoleStatsSize];
  plat::read_file(f, head, sizeof head);
  return true;
}

bool clear_stats(const ConsoleState& s, const ProgramEntry& e) {
  std::string path = metering::statistics_file_name(s.log_dir, e.program_number);
  plat::set_attributes(path, plat::kAttrNormal);
  int rc = metering::clear_stats_file(path);
  // A failed write into an opened file is not reported; every failed open
  // is, whatever its code.
  return rc == 0 || rc == metering::kStatsWriteFailed;
}

}  // namespace

Outcome clear_log(ConsoleState& s, uint16_t index) {
  if (index >= s.programs.count) return Outcome::none();
  if (!template_readable(s)) return Outcome::failure(kTemplateError);
  if (!clear_stats(s, s.programs.entries[index])) {
    return Outcome::failure(kStatsError);
  }
  return Outcome::success();
}

Outcome clear_all_logs(ConsoleState& s) {
  if (s.programs.count == 0) return Outcome::none();
  if (!template_readable(s)) return Outcome::failure(kTemplateError);
  for (uint16_t i = 0; i < s.programs.count; ++i) {
    if (!clear_stats(s, s.programs.entries[i])) {
      return Outcome::failure(kStatsError);
    }
  }
  return Outcome::success();
}

Outcome drop_entry(ConsoleState& s, uint16_t index) {
  if (index >= s.programs.count) return Outcome::none();
  const ProgramEntry e = s.programs.entries[index];
  remove_entry(&s.programs, index);
  Outcome o;
  // The file still lists the entry: so does the table.
  if (!save_after_change(s, &o)) insert_entry(&s.programs, index, e);
  return o;
}

Outcome drop_member(ConsoleState& s, uint16_t index) {
  if (!remove_entry(&s.members, index)) return Outcome::none();
  return Outcome::success();
}

}  // namespace console
