// metering_peer.cc: a Windows program, run under Wine by the native interop
// test, that holds, counts and lists slots with our own metering code.
//
//   metering_peer hold PATH USER READY STOP [exit]
//       takes a slot, writes its index to READY, waits for STOP to appear,
//       then gives the slot back and closes (with "exit": ends without
//       either, leaving a stale slot).
//   metering_peer count PATH N OUT
//       writes the verified count of slots 0..N-1 and then the holders'
//       user ids, one per line, to OUT.
//   metering_peer stats PATH ROUNDS
//       ROUNDS statistics updates, alternating a start and a cancelled wait.
//   metering_peer append PATH USER LINES
//       LINES audit lines for USER (count = line number).
// Exit status 0 on success, 2 for bad arguments, 10+ for a failed step.
#include <string>
#include <vector>

#include "metering/audit_log.h"
#include "metering/slot_file.h"
#include "metering/usage_stats.h"
#include "platform/platform.h"

namespace {

bool write_signal(const std::string& path, const std::string& text) {
  plat::File f;
  plat::OpenMode mode;
  mode.access = plat::Access::kReadWrite;
  mode.disposition = plat::Disposition::kCreateAlways;
  std::string tmp = path + ".tmp";
  if (plat::open_file(tmp, mode, &f) != 0) return false;
  bool ok = plat::write_file(f, text.data(), text.size()) ==
            static_cast<long>(text.size());
  plat::close_file(f);
  return ok && plat::rename_file(tmp, path) == 0;
}

int hold(const std::vector<std::string>& a) {
  const std::string& path = a[0];
  metering::SlotHandle& h = metering::default_slot_handle();
  if (metering::slot_call(h, metering::kSlotOpen, path,
                          metering::kSlotQuietOpen, nullptr) != 0) {
    return 10;
  }
  metering::SlotUserId uid = metering::make_slot_user_id(a[1]);
  if (metering::slot_call(h, metering::kSlotAcquire, "", 1024, uid.data()) !=
      0) {
    return 11;
  }
  if (!write_signal(a[2], std::to_string(h.slot_index))) return 12;
  for (int i = 0; i < 24000 && !plat::path_exists(a[3]); ++i) {
    plat::sleep_ms(5);
  }
  if (a.size() > 4 && a[4] == "exit") return 0;
  if (metering::slot_call(h, metering::kSlotRelease, "", 1024, nullptr) != 1) {
    return 13;
  }
  return metering::slot_call(h, metering::kSlotClose, "", 1024, nullptr) == 0
             ? 0
             : 14;
}

int count(const std::vector<std::string>& a) {
  int n = std::stoi(a[1]);
  metering::SlotHandle h;
  if (metering::slot_console_open(h, a[0]) != 0) return 10;
  std::string out = std::to_string(metering::slot_verified_count(h, n)) + "\n";
  std::string uid;
  for (bool found = metering::slot_first_holder(h, n, &uid); found;
       found = metering::slot_next_holder(h, n, &uid)) {
    out += uid + "\n";
  }
  metering::slot_call(h, metering::kSlotClose, "", static_cast<int16_t>(n),
                      nullptr);
  return write_signal(a[2], out) ? 0 : 12;
}

int stats(const std::vector<std::string>& a) {
  int rounds = std::stoi(a[1]);
  plat::File f;
  plat::OpenMode mode;
  mode.access = plat::Access::kReadWrite;
  if (plat::open_file(a[0], mode, &f) != 0) return 10;
  for (int i = 0; i < rounds; ++i) {
    metering::StatsEvent e = i % 2 ? metering::StatsEvent::kCancelledWait
                                   : metering::StatsEvent::kStartWithoutWait;
    if (metering::update_stats_file(f, e, 4, 2) != 0) return 11;
  }
  return plat::close_file(f) == 0 ? 0 : 12;
}

int append(const std::vector<std::string>& a) {
  int lines = std::stoi(a[2]);
  for (int i = 0; i < lines; ++i) {
    metering::AuditEntry e{plat::local_now(), a[1], std::string(150, 'x'), i,
                           metering::AuditEvent::kRun,
                           "F:\\APPS\\" + a[1] + ".EXE"};
    if (metering::append_audit_entry(a[0], e) != 0) return 10;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 5 && args[0] == "hold") {
    return hold({args.begin() + 1, args.end()});
  }
  if (args.size() == 4 && args[0] == "count") {
    return count({args.begin() + 1, args.end()});
  }
  if (args.size() == 3 && args[0] == "stats") {
    return stats({args.begin() + 1, args.end()});
  }
  if (args.size() == 4 && args[0] == "append") {
    return append({args.begin() + 1, args.end()});
  }
  return 2;
}
