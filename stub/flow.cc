// flow.cc: the launch stub's main flow (see flow.h). Each step takes what
// the start has learnt so far, does its part and says whether the stub goes
// on; run_stub only puts them in order. The wait is wait.cc's.
#include "stub/flow.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "metering/audit_log.h"
#include "metering/names.h"
#include "metering/program_record.h"
#include "metering/usage_stats.h"
#include "platform/platform.h"
#include "stub/exec.h"
#include "stub/state.h"
#include "stub/status.h"

namespace stub {
namespace {

constexpr const char* kBannerQuorva = "QUORVA v3.00 launch stub\n";
constexpr const char* kBannerDos2 =
    "QUORVA-DOS2 v3.00 launch stub (in-place start)\n";

constexpr const char* kUnknown = "**UNKNOWN**";
constexpr size_t kMaxIdentity = 49;
constexpr int kRecordOpenTries = 3;
constexpr int kStatsOpenTries = 121;

// Every attribute a file may have: the locator and the statistics file are
// often hidden or read-only.
constexpr uint8_t kAnyFileAttr = plat::kAttrReadOnly | plat::kAttrHidden |
                                 plat::kAttrSystem | plat::kAttrArchive;

// A step's answer: nothing to go on, or the status the stub ends with now.
using Exit = std::optional<int>;

// What one start learns on its way, until it is kept in the stub's DOS
// memory (keep_in_dos_memory) for the time the program runs.
struct Start {
  std::string own_path;
  std::string locator;
  std::string real_path;
  metering::LogNames names;
  metering::RecordRead locator_read;
  metering::RecordRead data_read;
  int16_t limit = 0;  // from the data file, and again while waiting
  std::string user_id;
  std::string extra_info;
  metering::SlotUserId slot_user_id{};
  bool debug = false;
  bool waited = false;
  bool cancelled = false;  // the wait ended without a slot
  bool removed = false;    // ... metering taken off, its files still its own
  metering::UsageStats stats;

  const metering::ProgramRecord& record() const { return locator_read.record; }
};

std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// Waits for the clock's next one-second tick.
void wait_tick() {
  int64_t t = plat::time_seconds();
  while (plat::time_seconds() < t + 1) plat::sleep_ms(10);
}

// Opens with `tries` attempts, one tick apart. True when open. Only a
// regular file is taken, never waiting on a pipe planted in its place; in
// the log directory (`no_follow`) never through a link either.
bool open_with_retries(const std::string& path, plat::Access access,
                       int tries, plat::File* f, bool no_follow = false) {
  plat::OpenMode mode{
      .access = access, .no_follow = no_follow, .regular_only = true};
  for (int i = 0; i < tries; ++i) {
    if (i > 0) wait_tick();
    if (plat::open_file(path, mode, f) == 0) return true;
  }
  return false;
}

// The directory search for one file whatever its attributes: one look at
// the name itself, as the search of a name without wildcards comes to.
bool exists_any_attr(const std::string& path) {
  uint8_t attr = 0;
  return plat::get_attributes(path, &attr) == 0 &&
         (attr & ~kAnyFileAttr) == 0;
}

// The value of an identity variable named in QUORVA.ENV, or the default.
// Control characters are replaced before the text reaches the slot file or
// the audit log: a CR or LF from the environment would forge audit lines.
std::string identity(const std::string& var,
                     const std::string& fallback = kUnknown) {
  std::string value = fallback;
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

int16_t slot(metering::SlotHandle& h, int op, int16_t n,
             const uint8_t* user_id = nullptr, const std::string& path = "") {
  return metering::slot_call(h, op, path, n, user_id);
}

void append_audit(const Start& s, int count, metering::AuditEvent event) {
  metering::AuditEntry entry;
  entry.when = plat::local_now();
  entry.user_id = s.user_id;
  entry.extra_info = s.extra_info;
  entry.count = count;
  entry.event = event;
  entry.program = s.own_path;
  metering::append_audit_entry(s.names.audit_log, entry);  // a lost line is silent
}

// A failure message about one file, followed by what keeps its drive out
// of reach when that is the cause.
void say_file_failure(Frontend& ui, const char* fmt, const std::string& path) {
  ui.say(Say::kFailure,
         format(fmt, path.c_str()) + plat::unmapped_drive_note(path));
}

Exit cannot_open_record(Frontend& ui, const std::string& path) {
  say_file_failure(ui,
                   "Unable to open QUORVA file:\n%s\n"
                   "Please Contact your network manager\n",
                   path);
  return kExitNoMetering;
}

// Why the program did not run: it is missing, or it is there and would
// not start.
int not_run_status(const char* real_path) {
  return plat::path_exists(real_path) ? kExitCannotRun : kExitNotFound;
}

// The one place where what the start learnt goes into the stub's DOS
// memory, which is swapped out while the program runs. Everything fits:
// the own path leaves room for the real name beside it, a stored
// statistics path is short, the identities are cut to 49 characters.
void keep_in_dos_memory(const Start& s, StubState& st) {
  std::memcpy(st.locator_record, s.locator_read.bytes, sizeof st.locator_record);
  std::memcpy(st.data_record, s.data_read.bytes, sizeof st.data_record);
  st.limit = s.limit;
  st.scan_time = s.record().scan_time;
  st.timeout = s.record().timeout;
  st.allow_violations = s.record().allow_violations;
  metering::encode_usage_stats(s.stats, st.stats, sizeof st.stats);
  copy_text(st.own_path, s.own_path);
  copy_text(st.locator, s.locator);
  copy_text(st.real_path, s.real_path);
  copy_text(st.data_file, s.names.data_file);
  copy_text(st.slot_file, s.names.slot_file);
  copy_text(st.statistics_file, s.names.statistics_file);
  copy_text(st.audit_log, s.names.audit_log);
  copy_text(st.env_file, s.names.env_file);
  copy_text(st.user_id, s.user_id);
  copy_text(st.extra_info, s.extra_info);
  std::memcpy(st.slot_user_id, s.slot_user_id.data(), sizeof st.slot_user_id);
  st.debug = s.debug;
}

// ---------------------------------------------------------------------------
// The steps

// The locator beside the stub, the names it gives, and the Limit from the
// data file.
Exit find_records(Start& s, const StubContext& cx) {
  s.own_path = cx.own_path;
  s.locator = metering::locator_path(s.own_path);
  // A path too long for the stub's DOS memory cannot name its locator.
  if (s.own_path.size() > kOwnPathMax || !exists_any_attr(s.locator)) {
    cx.ui.say(Say::kFailure, format("Unable to locate QUORVA file:\n%s\n"
                                    "Please contact your network manager\n",
                                    s.locator.c_str()));
    return kExitNoMetering;
  }
  {
    plat::File f;
    if (!open_with_retries(s.locator, plat::Access::kRead, kRecordOpenTries,
                           &f)) {
      return cannot_open_record(cx.ui, s.locator);
    }
    metering::read_program_record(f, &s.locator_read);
  }
  s.names = metering::log_names(s.record().statistics_path);
  s.real_path =
      metering::real_program_path(s.own_path, s.record().real_program_name);
  plat::File f;
  if (!open_with_retries(s.names.data_file, plat::Access::kRead,
                         kRecordOpenTries, &f, true)) {
    return cannot_open_record(cx.ui, s.names.data_file);
  }
  // Only the Limit comes from the live copy.
  metering::read_program_record(f, &s.data_read);
  s.limit = s.data_read.record.limit;
  return std::nullopt;
}

// The user id and extra info from the variables QUORVA.ENV names, and the
// debug switch.
void read_identity(Start& s, Frontend& ui) {
  metering::EnvNames vars;
  metering::read_env_file(s.names.env_file, &vars);  // missing: both defaults
  // Without a variable named (no QUORVA.ENV, or one as setup leaves it)
  // a start is known by its user's login name.
  std::string login = vars.user_id_var.empty() ? plat::login_name() : "";
  s.user_id = identity(vars.user_id_var, login.empty() ? kUnknown : login);
  s.extra_info = identity(vars.extra_info_var);
  s.slot_user_id = metering::make_slot_user_id(s.user_id);

  std::string dbq;
  s.debug = plat::get_env("DBQUORVA", &dbq) && dbq == "ON";
  if (s.debug) {
    ui.say(Say::kInfo, format("%s\nConcurrent User Limit:%d\n\n",
                              s.own_path.c_str(), s.limit));
  }
}

// Opens the slot file and takes a slot, waiting for one when it must.
Exit take_slot_or_wait(Build build, Start& s, const StubContext& cx) {
  cx.slots.variant = build == Build::kQuorvaDos2
                         ? metering::SlotVariant::kQuorvaDos2
                         : metering::SlotVariant::kQuorva;
  cx.ui.flush();
  if (slot(cx.slots, metering::kSlotOpen, s.limit, nullptr,
           s.names.slot_file) != 0) {
    say_file_failure(cx.ui, "Error Opening:%s\n", s.names.slot_file);
    return kExitNoMetering;
  }
  WaitRequest rq;
  rq.limit = s.limit;
  rq.scan_time = s.record().scan_time;
  rq.timeout = s.record().timeout;
  rq.debug = s.debug;
  rq.slot_file = s.names.slot_file;
  rq.data_file = s.names.data_file;
  rq.real_program_name = s.record().real_program_name;
  rq.slot_user_id = s.slot_user_id;
  rq.user_id = s.user_id;
  rq.extra_info = s.extra_info;
  const WaitOutcome w =
      take_slot(rq, WaitSeams{cx.clock, cx.ui, cx.slots, cx.watch});
  s.limit = w.limit;
  s.waited = w.waited;
  s.cancelled = w.end != WaitEnd::kTaken;
  if (w.end != WaitEnd::kRemoved && w.end != WaitEnd::kReused) {
    return std::nullopt;
  }
  cx.ui.say(Say::kFailure, format("Metering of this program was changed "
                                  "while you waited:\n%s\n"
                                  "Please start the program again\n",
                                  s.names.data_file.c_str()));
  // The wait is counted in the program's files where they are still there
  // and still its own: an install that takes the number over writes its
  // data file first. Another program's files get nothing of this start.
  if (w.end == WaitEnd::kRemoved) {
    metering::ProgramRecord now;
    const DataCheck check = check_data_file(
        s.names.data_file, s.record().real_program_name, &now);
    s.removed = check == DataCheck::kGone || check == DataCheck::kOurs;
  }
  if (!s.removed || !exists_any_attr(s.names.statistics_file)) {
    return kExitNoMetering;
  }
  return std::nullopt;
}

// The statistics update and the audit line; a wait that ended without a
// slot ends here, counted and logged as a cancelled one. Early exits from
// here on leave the slot to end with the process.
Exit count_and_log(Start& s, const StubContext& cx) {
  const std::string& path = s.names.statistics_file;
  if (!exists_any_attr(path)) {
    say_file_failure(cx.ui,
                     "Unable to locate QUORVA log file:\n%s\n"
                     "Please contact your network manager\n",
                     path);
    return kExitNoMetering;
  }
  {
    plat::File stats;
    // Never through a link another user planted in the log directory.
    if (!open_with_retries(path, plat::Access::kReadWrite, kStatsOpenTries,
                           &stats, true)) {
      say_file_failure(cx.ui,
                       "Unable to open QUORVA Log file:\n%s\n"
                       "Please Contact your network manager\n",
                       path);
      return kExitNoMetering;
    }
    if (s.cancelled) {
      metering::update_stats_file(stats, metering::StatsEvent::kCancelledWait,
                                  s.limit, 0, &s.stats);
      plat::close_file(stats);
      int count = s.limit + (s.record().allow_violations
                                 ? metering::kViolationSlots
                                 : 0);
      append_audit(s, count, metering::AuditEvent::kCancel);
      return s.removed ? kExitNoMetering : kExitCancelled;
    }
    if (s.waited) {
      metering::update_stats_file(stats, metering::StatsEvent::kStartAfterWait,
                                  s.limit, 0, &s.stats);
    } else {
      int in_use = slot(cx.slots, metering::kSlotCountOp, s.limit);
      metering::update_stats_file(stats,
                                  metering::StatsEvent::kStartWithoutWait,
                                  s.limit, in_use, &s.stats);
    }
  }
  append_audit(s, slot(cx.slots, metering::kSlotCountOp, s.limit),
               s.waited ? metering::AuditEvent::kWaitRun
                        : metering::AuditEvent::kRun);
  return std::nullopt;
}

// How the real program was started, for the give-back step.
struct Started {
  ExecResult run;
  int overlay = 0;     // the in-place start's result, when it was tried
  int exec_errno = 0;  // and its error number
};

// QUORVA-DOS2: the program takes the stub's place and holds the slot until
// it ends. Returns only when that start failed.
int replace_with_program(const StubState& st, const StubContext& cx,
                         const std::string& tail) {
  plat::set_inheritable(cx.slots.file, true);
  cx.ui.flush();
  int exec_errno = 0;
  plat::exec_in_place(st.real_path, tail, &exec_errno);
  cx.ui.say(Say::kFailure, format("QUORVA failure. Status: %4.4x\n", 0xFFFFu));
  return not_run_status(st.real_path);
}

// QUORVA: the program as a child while the stub is swapped out; when the
// execution cannot run it, in the stub's place. Holding the slot throughout.
Started run_program(const StubState& st, const StubContext& cx,
                    const std::string& tail) {
  plat::File& slots = cx.slots.file;
  Started s;
  cx.ui.flush();  // our lines before the program's
  ExecSettings settings;
  settings.lock_file = &slots;
  s.run = execute(st.real_path, tail, settings);
  if (!s.run.ran) {
    // The program inherits the slot file only when it takes the stub's
    // place, so that it holds the slot until it ends.
    plat::set_inheritable(slots, true);
    cx.ui.flush();
    s.overlay = plat::exec_in_place(st.real_path, tail, &s.exec_errno);
    plat::set_inheritable(slots, false);
  }
  return s;
}

// Gives the slot back and says why the program did not run, if it did not.
int give_back(const StubState& st, const StubContext& cx, const Started& s) {
  // The Limit and the slot layer's status copy are back from the swap.
  slot(cx.slots, metering::kSlotRelease, st.limit);
  slot(cx.slots, metering::kSlotClose, st.limit);
  if (s.run.ran) return s.run.exit_status;
  std::string text =
      format("QUORVA failure.Exec Status %4.4x Errno %d\n",
             static_cast<unsigned>(s.overlay) & 0xFFFFu, s.exec_errno);
  if (s.run.status == kStatusNotFound) {
    text += format("Program file not found\n Status: %4.4x\n", s.run.status);
  } else {
    text += format(" Status: %4.4x\n", s.run.status);
  }
  cx.ui.say(Say::kFailure, text);
  return not_run_status(st.real_path);
}

}  // namespace

int run_stub(Build build, const StubContext& cx, int argc, char** argv) {
  cx.ui.say(Say::kInfo,
            build == Build::kQuorvaDos2 ? kBannerDos2 : kBannerQuorva);
  // The working state lives in the stub's DOS memory and goes out with the
  // swap image while the real program runs; so does the slot layer's copy
  // of the status area, from the start.
  StubState& st = stub_state();
  st = StubState{};
  cx.slots.status_buffer = st.slot_status;

  Start s;
  if (Exit e = find_records(s, cx)) return *e;
  read_identity(s, cx.ui);
  if (Exit e = take_slot_or_wait(build, s, cx)) return *e;
  if (Exit e = count_and_log(s, cx)) return *e;
  keep_in_dos_memory(s, st);
  const std::string tail = command_tail(argc, argv);
  if (build == Build::kQuorvaDos2) return replace_with_program(st, cx, tail);
  Started started = run_program(st, cx, tail);
  return give_back(st, cx, started);
}

int run_stub(Build build, Frontend& ui, int argc, char** argv) {
  SystemWatch watch;
  StubContext cx{ui, plat::executable_path(), metering::default_slot_handle(),
                 system_clock(), watch};
  return run_stub(build, cx, argc, argv);
}

}  // namespace stub
