// table.cc: the program table and the suites' member lists, and the entries'
// numbers.
#include <map>

#include "console/admin/remove.h"
#include "console/doctor/check.h"
#include "console/model/program_table.h"

namespace doctor {
namespace {

// Loads the program table and the suites' member lists into the shared state, then looks for
// entries with the same number. The first check fills s.state.programs and s.members and sets
// table_read; the second reads the loaded table, so it must run later. An absent table is a valid
// start with nothing metered, while an unreadable one is a failure that leaves table_read
// untouched.
void check_table(Share& s, const Options&, Report* r) {
  std::string path = console::table_path(s.state);
  if (!plat::path_exists(path)) {
    r->ok("table", path + ": none yet, nothing is metered");
    // No table counts as read, just like an empty one, because there is nothing left to load.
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
  // Loading goes on with the entries that were kept, but the ok line with the counts is held back,
  // since they would not cover the whole file.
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
    std::string list = console::member_list_path(s.state, suite.suite_number);
    if (!plat::path_exists(list)) continue;  // a suite without members
    console::ProgramTable members;
    console::LoadResult ml = console::load_table(list, &members);
    if (!ml.ok) {
      r->fail("table", list + ": the member list of " + entry_name(suite) +
              " cannot be read (" + plat::dos_error_text(ml.dos_error) + ")",
              "restore it from a backup");
      // One unreadable list costs only that suite's members; the other suites are still loaded.
      continue;
    }
    for (uint16_t k = 0; k < members.count; ++k) {
      // Each member is stored with its suite, so that later checks can name both.
      s.members.push_back({members.entries[k], suite});
    }
  }
  if (!lr.truncated) {
    r->ok("table", path + ": " + counted(t.count, "entry", "entries") + " (" +
          counted(suites, "suite", "suites") + ", " +
          counted(s.members.size(), "suite member", "suite members") + ")");
  }
}

void check_numbers(Share& s, const Options&, Report* r) {
  // Groups the entries by number, holding pointers into the loaded table, which must not change
  // while the map is in use. Entries numbered 3, 7 and 3 give a group of two under 3 and a group
  // of one under 7.
  std::map<int, std::vector<const console::ProgramEntry*>> by_number;
  const console::ProgramTable& t = s.state.programs;
  for (uint16_t i = 0; i < t.count; ++i) {
    by_number[t.entries[i].program_number].push_back(&t.entries[i]);
  }
  size_t mark = r->size();
  for (const auto& [n, entries] : by_number) {
    // A group of one is the normal case; a larger one gives a single finding that lists all its
    // labels, so the example above yields one failure, for number 3.
    if (entries.size() < 2) continue;
    std::string names;
    for (const console::ProgramEntry* e : entries) {
      names += (names.empty() ? "" : ", ") + trimmed_label(*e);
    }
    r->fail("numbers",
            std::to_string(entries.size()) + " entries share number " +
                std::to_string(n) + " (" + names + ") and so the files " +
                log_file(s.state.log_dir, n, "*"),
            "remove metering from all but one and install the others again");
  }
  if (r->quiet_since(mark)) r->ok("numbers", "every entry has a number of its own");
}

}  // namespace

namespace checks {
extern const CheckList table;
constexpr Check kChecks[] = {
  {"table", 30, kNeedsConfig, check_table},
  {"numbers", 40, kNeedsTable, check_numbers},
};
const CheckList table = kChecks;
}  // namespace checks

}  // namespace doctor
