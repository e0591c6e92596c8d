// log_files.cc: the entries' files in the log directory, files of numbers
// no entry has, and stale slots.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

#include "console/doctor/check.h"
#include "metering/names.h"
#include "metering/slot_file.h"

namespace doctor {
namespace {

// Log directory files of numbers no entry has, and each entry's files.
void check_log_files(Share& s, const Options&, Report* r) {
  const std::string& log = s.state.log_dir;
  std::set<int> numbers;
  const console::ProgramTable& t = s.state.programs;
  for (uint16_t i = 0; i < t.count; ++i) numbers.insert(t.entries[i].program_number);
  size_t mark = r->size();
  for (uint16_t i = 0; i < t.count; ++i) {
    const console::ProgramEntry& e = t.entries[i];
    for (const char* ext : {"@@1", "LOG"}) {
      std::string path = log_file(log, e.program_number, ext);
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
    if (p.name.empty() || p.ext.empty() ||
        !std::all_of(p.name.begin(), p.name.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c)) || c == '-';
        })) {
      continue;
    }
    int n = std::atoi(p.name.c_str());
    if (std::to_string(n) != p.name || numbers.count(n)) continue;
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
void check_slots(Share& s, const Options&, Report* r) {
  size_t mark = r->size();
  const console::ProgramTable& t = s.state.programs;
  for (uint16_t i = 0; i < t.count; ++i) {
    const console::ProgramEntry& e = t.entries[i];
    std::string path = log_file(s.state.log_dir, e.program_number, "@@1");
    plat::File f;
    plat::OpenMode mode;
    mode.access = plat::Access::kReadWrite;
    mode.no_follow = true;
    if (plat::open_file(path, mode, &f) != 0) continue;  // log-files says why
    uint8_t status[metering::kMaxSlots] = {};
    plat::read_at(f, metering::kStatusAreaOffset, status, sizeof status);
    std::string stale;
    int count = 0;
    for (int k = 0; k < metering::kMaxSlots; ++k) {
      if (status[k] != metering::kSlotInUse) continue;
      if (plat::lock_range(f, metering::kLockAreaOffset + k, 1) != plat::LockResult::kLocked) {
        continue;  // somebody runs the program
      }
      // Read again under the lock: a holder may have given it back between.
      uint8_t now = 0;
      plat::read_at(f, metering::kStatusAreaOffset + k, &now, 1);
      plat::unlock_range(f, metering::kLockAreaOffset + k, 1);
      if (now != metering::kSlotInUse) continue;
      ++count;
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

}  // namespace

namespace checks {
extern const CheckList log_files;
constexpr Check kChecks[] = {
  {"log-files", 60, kNeedsTable | kNeedsLogDirectory, check_log_files},
  {"slots", 70, kNeedsTable | kNeedsLogDirectory, check_slots},
};
const CheckList log_files = kChecks;
}  // namespace checks

}  // namespace doctor
