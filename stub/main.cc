// main.cc: the launch stub, from its start to its exit: find the program's
// records, take a usage slot (or wait for one), count and log the start,
// run the real program and give the slot back. Built twice: QUORVA, and
// with QUORVA_DOS2 defined, QUORVA-DOS2, which replaces itself with the
// program instead of waiting for it.
#include <cstdio>
#include <cstring>
#include <string>

#include "metering/audit_log.h"
#include "metering/names.h"
#include "metering/program_record.h"
#include "metering/slot_file.h"
#include "metering/usage_stats.h"
#include "platform/platform.h"
#include "stub/exec.h"
#include "stub/state.h"

namespace {

#if defined(QUORVA_DOS2)
constexpr bool kDos2 = true;
constexpr const char* kBanner = "QUORVA-DOS2 v3.00 launch stub (in-place start)";
#else
constexpr bool kDos2 = false;
constexpr const char* kBanner = "QUORVA v3.00 launch stub";
#endif

constexpr const char* kUnknown = "**UNKNOWN**";
constexpr size_t kMaxIdentity = 49;
constexpr int kEsc = 27;
constexpr int kRecordOpenTries = 3;
constexpr int kStatsOpenTries = 121;
// Between two passes of the waiting loop: keeps the clock and keyboard
// polled many times a second without spinning a processor on a shared
// machine.
constexpr int kWaitPassMs = 10;
// How long the bytes of one key sequence may lag behind its Esc.
constexpr int kKeySequenceMs = 30;

// Every attribute a file may have: the locator and the statistics file are
// often hidden or read-only.
constexpr uint8_t kAnyFileAttr = plat::kAttrReadOnly | plat::kAttrHidden |
                                 plat::kAttrSystem | plat::kAttrArchive;

constexpr const char* kWaitLines =
    "           The maximum number of concurrent users for this program\n"
    "           has been reached.\n\n"
    "           Waiting for the program to be available (Press <ESC> to "
    "abort)\n\n";

// Waits for the clock's next one-second tick.
void wait_tick() {
  int64_t t = plat::time_seconds();
  while (plat::time_seconds() < t + 1) plat::sleep_ms(10);
}

// Opens with `tries` attempts, one tick apart. True when open.
bool open_with_retries(const std::string& path, plat::Access access,
                       int tries, plat::File* f, bool no_follow = false) {
  plat::OpenMode mode;
  mode.access = access;
  mode.share = plat::Share::kDenyNone;
  mode.no_follow = no_follow;
  for (int i = 0; i < tries; ++i) {
    if (i > 0) wait_tick();
    if (plat::open_file(path, mode, f) == 0) return true;
  }
  return false;
}

bool exists_any_attr(const std::string& path) {
  plat::DirEntry e;
  return plat::find_first(path, kAnyFileAttr, &e) == 0;
}

// The value of an identity variable named in QUORVA.ENV, or the default.
// Control characters are replaced before the text reaches the slot file or
// the audit log: a CR or LF from the environment would forge audit lines.
std::string identity(const std::string& var) {
  std::string value = kUnknown;
  std::string got;
  if (!var.empty() && plat::get_env(var, &got)) value = got;
  if (value.size() > kMaxIdentity) value.resize(kMaxIdentity);
  return metering::audit_safe_text(value);
}

// The stub's arguments as one tail; each argument is quoted where needed so
// that it reaches the program as the user gave it (blanks, "<", ">").
std::string command_tail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += plat::quote_argument(argv[i]);
  }
  return tail;
}

int16_t slot(int op, const std::string& path, int16_t n,
             const uint8_t* user_id = nullptr) {
  return metering::slot_layer(op, path, n, user_id);
}

// True when the key waiting is a lone Esc; any other key is read and
// dropped. A terminal sends cursor and function keys as Esc followed by
// more bytes, which arrive with it or a moment later: those are keys like
// any other, not an abort.
bool esc_pressed() {
  if (!plat::key_waiting() || plat::read_key() != kEsc) return false;
  plat::sleep_ms(kKeySequenceMs);
  if (!plat::key_waiting()) return true;
  while (plat::key_waiting()) plat::read_key();
  return false;
}

void append_audit(const std::string& path, const std::string& user_id,
                  const std::string& extra_info, int count,
                  metering::AuditEvent event, const std::string& own_path) {
  metering::AuditEntry entry;
  entry.when = plat::local_now();
  entry.user_id = user_id;
  entry.extra_info = extra_info;
  entry.count = count;
  entry.event = event;
  entry.program = own_path;
  metering::append_audit_entry(path, entry);  // a lost line is not reported
}

// Reads the first bytes of an open record file into `out` (zeroed first, so
// a short file leaves the missing fields zero; a failed read counts as none)
// and decodes them.
using RecordBytes = uint8_t[metering::kProgramRecordReadSize];
metering::ProgramRecord read_record(plat::File& f, RecordBytes& out) {
  std::memset(out, 0, sizeof out);
  long got = plat::read_at(f, 0, out, sizeof out);
  size_t n = got > 0 ? static_cast<size_t>(got) : 0;
  return metering::decode_program_record(out, n);
}

// A waiting user gets the Limit the administrator sets meanwhile: each new
// attempt takes it from the data file again (kept as it was when the file
// cannot be read now).
void reread_limit(stub::StubState& st) {
  plat::File f;
  plat::OpenMode mode;
  mode.access = plat::Access::kRead;
  mode.share = plat::Share::kDenyNone;
  mode.no_follow = true;
  if (plat::open_file(st.data_file, mode, &f) != 0) return;
  uint8_t rec[metering::kProgramRecordReadSize] = {};
  long got = plat::read_at(f, 0, rec, sizeof rec);
  if (got > 0) {
    st.limit = metering::decode_program_record(rec, static_cast<size_t>(got)).limit;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("%s\n", kBanner);
  // The working state lives in the stub's DOS memory and goes out with the
  // swap image while the real program runs.
  stub::StubState& st = stub::stub_state();
  metering::SlotHandle& handle = metering::default_slot_handle();
  handle.status_buffer = st.slot_status;

  // Records.
  {
    const std::string own_path = plat::executable_path();
    const std::string locator = metering::locator_path(own_path);
    // A path too long for the stub's buffers cannot name its locator.
    bool stored = own_path.size() <= stub::kOwnPathMax &&
                  stub::copy_text(st.own_path, own_path) &&
                  stub::copy_text(st.locator, locator);
    if (!stored || !exists_any_attr(st.locator)) {
      std::printf("Unable to locate QUORVA file:\n%s\n"
                  "Please contact your network manager\n",
                  locator.c_str());
      return 0;
    }
  }
  {
    plat::File f;
    if (!open_with_retries(st.locator, plat::Access::kRead, kRecordOpenTries,
                           &f)) {
      std::printf("Unable to open QUORVA file:\n%s\n"
                  "Please Contact your network manager\n",
                  st.locator);
      return 0;
    }
    metering::ProgramRecord loc = read_record(f, st.locator_record);
    st.scan_time = loc.scan_time;
    st.allow_violations = loc.allow_violations;
    const metering::LogNames names =
        metering::log_names(loc.statistics_path);
    // Both fit: the own path leaves room for the real name, and a stored
    // statistics path is short.
    stub::copy_text(st.real_path, metering::real_program_path(
                                      st.own_path, loc.real_program_name));
    stub::copy_text(st.data_file, names.data_file);
    stub::copy_text(st.slot_file, names.slot_file);
    stub::copy_text(st.statistics_file, names.statistics_file);
    stub::copy_text(st.audit_log, names.audit_log);
    stub::copy_text(st.env_file, names.env_file);
  }

  metering::EnvNames vars;
  metering::read_env_file(st.env_file, &vars);  // missing: both defaults
  stub::copy_text(st.user_id, identity(vars.user_id_var));
  stub::copy_text(st.extra_info, identity(vars.extra_info_var));
  const metering::SlotUserId slot_id = metering::make_slot_user_id(st.user_id);
  std::memcpy(st.slot_user_id, slot_id.data(), sizeof st.slot_user_id);

  {
    plat::File f;
    if (!open_with_retries(st.data_file, plat::Access::kRead,
                           kRecordOpenTries, &f, true)) {
      std::printf("Unable to open QUORVA file:\n%s\n"
                  "Please Contact your network manager\n",
                  st.data_file);
      return 0;
    }
    st.limit = read_record(f, st.data_record).limit;
  }

  std::string dbq;
  st.debug = plat::get_env("DBQUORVA", &dbq) && dbq == "ON";
  if (st.debug) {
    std::printf("%s\nConcurrent User Limit:%d\n\n", st.own_path, st.limit);
  }

  // A slot, or the wait for one.
  std::fflush(stdout);
  if (slot(metering::kSlotOpen, st.slot_file, st.limit) != 0) {
    std::printf("Error Opening:%s\n", st.slot_file);
    return 0;
  }
  st.taken =
      slot(metering::kSlotAcquire, "", st.limit, st.slot_user_id) == 0;
  st.waited = false;
  st.cancelled = false;
  if (!st.taken) {
    st.tries = 1;
    st.polls = 0;
    st.next_attempt = 0;
    plat::keyboard_begin();
    while (!st.taken && !st.cancelled) {
      int64_t now = plat::time_seconds();
      if (now > st.next_attempt || st.tries < 3) {
        if (st.tries > 1 && !st.waited) {
          std::fputs(kWaitLines, stdout);
          std::fflush(stdout);
          st.waited = true;
        }
        if (st.tries > 1) reread_limit(st);
        st.taken =
            slot(metering::kSlotAcquire, "", st.limit, st.slot_user_id) == 0;
        st.next_attempt = now + st.scan_time;
        if (st.debug) std::printf("Tries/Second Count %ld\n", st.polls);
        st.polls = 0;
      } else {
        ++st.polls;
      }
      ++st.tries;
      if (esc_pressed()) {
        if (st.debug) std::printf("Access Tries: %ld\n", st.tries);
        st.cancelled = true;
        std::printf("           Waiting Aborted. Please Try Later\n");
        // Gives back a slot just taken.
        slot(metering::kSlotClose, "", st.limit);
      }
      if (!st.taken && !st.cancelled) plat::sleep_ms(kWaitPassMs);
    }
    plat::keyboard_end();
  }

  // Counting and logging. Early exits from here on leave the slot to end
  // with the process.
  if (!exists_any_attr(st.statistics_file)) {
    std::printf("Unable to locate QUORVA log file:\n%s\n"
                "Please contact your network manager\n",
                st.statistics_file);
    return 1;
  }
  {
    plat::File stats;
    // Never through a link another user planted in the log directory.
    if (!open_with_retries(st.statistics_file, plat::Access::kReadWrite,
                           kStatsOpenTries, &stats, true)) {
      std::printf("Unable to open QUORVA Log file:\n%s\n"
                  "Please Contact your network manager\n",
                  st.statistics_file);
      return 2;
    }
    metering::UsageStats after;
    if (st.cancelled) {
      metering::update_stats_file(stats, metering::StatsEvent::kCancelledWait,
                                  st.limit, 0, &after);
      metering::encode_usage_stats(after, st.stats, sizeof st.stats);
      plat::close_file(stats);
      int count = st.limit + (st.allow_violations ? metering::kViolationSlots : 0);
      append_audit(st.audit_log, st.user_id, st.extra_info, count,
                   metering::AuditEvent::kCancel, st.own_path);
      return 0;
    }
    if (st.waited) {
      metering::update_stats_file(stats, metering::StatsEvent::kStartAfterWait,
                                  st.limit, 0, &after);
    } else {
      int in_use = slot(metering::kSlotCountOp, "", st.limit);
      metering::update_stats_file(stats,
                                  metering::StatsEvent::kStartWithoutWait,
                                  st.limit, in_use, &after);
    }
    metering::encode_usage_stats(after, st.stats, sizeof st.stats);
  }
  append_audit(st.audit_log, st.user_id, st.extra_info,
               slot(metering::kSlotCountOp, "", st.limit),
               st.waited ? metering::AuditEvent::kWaitRun
                         : metering::AuditEvent::kRun,
               st.own_path);

  // The real program. It inherits the slot file only when it takes the
  // stub's place, so that it holds the slot until it ends.
  const std::string tail = command_tail(argc, argv);
  int exec_errno = 0;
  if (kDos2) {
    plat::set_inheritable(handle.file, true);
    std::fflush(stdout);
    plat::exec_in_place(st.real_path, tail, &exec_errno);
    std::printf("QUORVA failure. Status: %4.4x\n", 0xFFFFu);
    return 255;
  }

  std::fflush(stdout);  // our lines before the program's
  stub::ExecResult run = stub::execute(st.real_path, tail);
  int overlay = 0;
  if (!run.ran) {
    plat::set_inheritable(handle.file, true);
    std::fflush(stdout);
    overlay = plat::exec_in_place(st.real_path, tail, &exec_errno);
    plat::set_inheritable(handle.file, false);
  }
  // The limit and the slot layer's status copy are back from the swap.
  slot(metering::kSlotRelease, "", st.limit);
  slot(metering::kSlotClose, "", st.limit);
  if (!run.ran) {
    std::printf("QUORVA failure.Exec Status %4.4x Errno %d\n",
                static_cast<unsigned>(overlay) & 0xFFFFu, exec_errno);
    if (run.status == stub::kStatusNotFound) {
      std::printf("Program file not found\n Status: %4.4x\n", run.status);
    } else {
      std::printf(" Status: %4.4x\n", run.status);
    }
    return 1;
  }
  return 0;
}
