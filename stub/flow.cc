// flow.cc: the launch stub's main flow (see flow.h). Each step takes the
// working state, does its part and says whether the stub goes on; run_stub
// only puts them in order.
#include "stub/flow.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "metering/audit_log.h"
#include "metering/names.h"
#include "metering/program_record.h"
#include "metering/slot_file.h"
#include "metering/usage_stats.h"
#include "metering/wait_queue.h"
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

constexpr const char* kWaitLines =
    "           The maximum number of concurrent users for this program\n"
    "           has been reached.\n\n"
    "           Waiting for the program to be available (Press <ESC> to "
    "abort)\n\n";

// A step's answer: nothing to go on, or the status the stub ends with now.
using Exit = std::optional<int>;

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

// The value of an identity variable named in QUORVA.ENV, or the default
// when none is named or it is not set (or, with `empty_unset`, empty).
// Control characters are replaced before the text reaches the slot file or
// the audit log: a CR or LF from the environment would forge audit lines.
std::string identity(const std::string& var,
                     const std::string& fallback = kUnknown,
                     bool empty_unset = false) {
  std::string value = fallback;
  std::string got;
  if (!var.empty() && plat::get_env(var, &got) && !(empty_unset && got.empty())) {
    value = got;
  }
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
  return metering::slot_call(metering::default_slot_handle(), op, path, n,
                             user_id);
}

void append_audit(const StubState& st, int count, metering::AuditEvent event) {
  metering::AuditEntry entry;
  entry.when = plat::local_now();
  entry.user_id = st.user_id;
  entry.extra_info = st.extra_info;
  entry.count = count;
  entry.event = event;
  entry.program = st.own_path;
  metering::append_audit_entry(st.audit_log, entry);  // a lost line is silent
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

// True when the data file's record still describes the program this stub
// copy stands for, as its locator does: the same real program and stub
// checksum, or for a suite member the same suite.
bool same_program(const metering::ProgramRecord& data,
                  const metering::ProgramRecord& locator) {
  if (locator.suite_number >= 0) return data.suite_number == locator.suite_number;
  return data.suite_number < 0 &&
         data.real_program_name == locator.real_program_name &&
         std::memcmp(data.checksum, locator.checksum, sizeof data.checksum) == 0;
}

// Each new attempt of a wait reads the data file again. A waiting user gets
// the Limit the administrator sets meanwhile (kept as it was when the file
// cannot be read now). False when the data file is gone or describes
// another program: metering was removed while the user waited, and its
// number may already be another program's, whose files must not count
// this start.
bool reread_record(StubState& st) {
  plat::File f;
  plat::OpenMode mode{.access = plat::Access::kRead, .no_follow = true};
  int rc = plat::open_file(st.data_file, mode, &f);
  if (rc == plat::kErrFileNotFound || rc == plat::kErrPathNotFound) return false;
  if (rc != 0) return true;
  uint8_t rec[metering::kProgramRecordReadSize] = {};
  long got = plat::read_at(f, 0, rec, sizeof rec);
  if (got <= 0) return true;
  const metering::ProgramRecord data =
      metering::decode_program_record(rec, static_cast<size_t>(got));
  const metering::ProgramRecord locator =
      metering::decode_program_record(st.locator_record, sizeof st.locator_record);
  if (!same_program(data, locator)) return false;
  st.limit = data.limit;
  return true;
}

// A failure message about one file, followed by what keeps its drive out
// of reach when that is the cause.
void say_file_failure(Frontend& ui, const char* fmt, const char* path) {
  ui.say(Say::kFailure, format(fmt, path) + plat::unmapped_drive_note(path));
}

Exit cannot_open_record(Frontend& ui, const char* path) {
  say_file_failure(ui,
                   "Unable to open QUORVA file:\n%s\n"
                   "Please Contact your network manager\n",
                   path);
  return kExitNoMetering;
}

// Why the program did not run: it is missing, or it is there and would
// not start.
int not_run_status(const StubState& st) {
  return plat::path_exists(st.real_path) ? kExitCannotRun : kExitNotFound;
}

// ---------------------------------------------------------------------------
// The steps

// The locator beside the stub, the names it gives, and the Limit from the
// data file.
Exit find_records(StubState& st, Frontend& ui) {
  const std::string own_path = plat::executable_path();
  const std::string locator = metering::locator_path(own_path);
  // A path too long for the stub's buffers cannot name its locator.
  bool stored = own_path.size() <= kOwnPathMax &&
                copy_text(st.own_path, own_path) &&
                copy_text(st.locator, locator);
  if (!stored || !exists_any_attr(st.locator)) {
    ui.say(Say::kFailure, format("Unable to locate QUORVA file:\n%s\n"
                                 "Please contact your network manager\n",
                                 locator.c_str()));
    return kExitNoMetering;
  }
  {
    plat::File f;
    if (!open_with_retries(st.locator, plat::Access::kRead, kRecordOpenTries,
                           &f)) {
      return cannot_open_record(ui, st.locator);
    }
    metering::ProgramRecord loc = read_record(f, st.locator_record);
    st.scan_time = loc.scan_time;
    st.timeout = loc.timeout;
    st.allow_violations = loc.allow_violations;
    const metering::LogNames names = metering::log_names(loc.statistics_path);
    // Both fit: the own path leaves room for the real name, and a stored
    // statistics path is short.
    copy_text(st.real_path,
              metering::real_program_path(st.own_path, loc.real_program_name));
    copy_text(st.data_file, names.data_file);
    copy_text(st.slot_file, names.slot_file);
    copy_text(st.statistics_file, names.statistics_file);
    copy_text(st.audit_log, names.audit_log);
    copy_text(st.env_file, names.env_file);
  }
  plat::File f;
  if (!open_with_retries(st.data_file, plat::Access::kRead, kRecordOpenTries,
                         &f, true)) {
    return cannot_open_record(ui, st.data_file);
  }
  // Only the Limit comes from the live copy.
  st.limit = read_record(f, st.data_record).limit;
  return std::nullopt;
}

// The user id and extra info from the variables QUORVA.ENV names, and the
// debug switch.
void read_identity(StubState& st, Frontend& ui) {
  metering::EnvNames vars;
  metering::read_env_file(st.env_file, &vars);  // missing: both defaults
  // Without a variable named (no QUORVA.ENV, or one as setup leaves it),
  // or where the one named is not set or empty in this user's environment,
  // a start is known by its user's login name: "**UNKNOWN**" for everyone
  // would lose who it was, where the system knows.
  std::string login = plat::login_name();
  copy_text(st.user_id,
            identity(vars.user_id_var, login.empty() ? kUnknown : login, true));
  copy_text(st.extra_info, identity(vars.extra_info_var));
  const metering::SlotUserId id = metering::make_slot_user_id(st.user_id);
  std::memcpy(st.slot_user_id, id.data(), sizeof st.slot_user_id);

  std::string dbq;
  st.debug = plat::get_env("DBQUORVA", &dbq) && dbq == "ON";
  if (st.debug) {
    ui.say(Say::kInfo, format("%s\nConcurrent User Limit:%d\n\n", st.own_path,
                              st.limit));
  }
}

// Where the system cannot wait for a lock (Windows): how often the first
// waiter looks at the slots the status area shows free, and the ones close
// behind it at their place. A slot given back is taken within this time,
// whatever the Scan Time.
constexpr int kFrontPollMs = 250;
// How often the first waiter tries every slot's lock as well, for slots
// whose holder ended without giving them back (QUORVA-DOS2's programs, a
// killed stub): their status still says in use.
constexpr int kHeadProbeMs = 1000;
// How often a waiter checks that the user right ahead of it is still
// there (a killed waiter leaves its record).
constexpr int kLivenessMs = 1000;
// Where it can (POSIX), the least time between two looks of a waiter whose
// watch keeps firing: a lock that frees and is taken again at once (a stub
// that predates the queue) must not make it spin.
constexpr int kLookSpacingMs = 100;

std::string place_text(int ahead) {
  if (ahead == 0) return "           You are next\n";
  if (ahead == 1) return "           1 user ahead of you\n";
  return format("           %d users ahead of you\n", ahead);
}

enum class WaitEnd { kNone, kAborted, kTimedOut };

// Whether the wait ends now: the user's Esc (or Cancel), also right after
// a slot was taken, or the Timeout of the program's record, which a slot
// taken in time beats.
WaitEnd wait_end(StubState& st, Frontend& ui) {
  if (ui.cancel_requested()) return WaitEnd::kAborted;
  if (!st.taken && st.wait_deadline != 0 &&
      plat::monotonic_ms() >= st.wait_deadline) {
    return WaitEnd::kTimedOut;
  }
  return WaitEnd::kNone;
}

// Ends the wait as cancelled: both ends are counted and logged as one.
void give_up(StubState& st, Frontend& ui, WaitEnd why) {
  if (st.debug) ui.say(Say::kInfo, format("Access Tries: %ld\n", st.tries));
  st.cancelled = true;
  ui.say(Say::kNotice, why == WaitEnd::kTimedOut
                           ? "           Waiting Timed Out. Please Try Later\n"
                           : "           Waiting Aborted. Please Try Later\n");
  slot(metering::kSlotClose, "", st.limit);  // gives back a slot just taken
}

// The wait in the queue: only the first waiter tries for a slot, so the
// slots go out in arrival order.
//
// Where the system can wait for a lock, every waiter sleeps in a lock
// watch and costs the file server nothing until something changes: the
// first watches the slots' locks, the others the places of the first
// waiter and of the one right ahead. A watch that fires (a slot freed, a
// waiter gone) makes it look again at once; a look is also due once per
// Scan Time, for the Limit, the record check, the place message and file
// servers whose lock waits answer late.
//
// Elsewhere the first waiter and those close behind it (fewer ahead than
// the Limit) look often; the others as often as the queue's pace asks, at
// least once per Scan Time.
class QueuedWait {
 public:
  QueuedWait(StubState& st, Frontend& ui, metering::QueuePlace& me)
      : st_(st), ui_(ui), me_(me) {}

  // False when the data file no longer describes this program.
  bool pass() {
    if (watching_) return watched_pass();
    return polled_pass();
  }

  // The watch's threads use the slot file: they end before it is touched.
  void end() { watch_.stop(); }

 private:
  int64_t scan_ms() const {
    return (st_.scan_time > 0 ? st_.scan_time : 1) * 1000LL;
  }

  // The keyboard and the Timeout, after every pass.
  void check_end() {
    ++st_.tries;
    WaitEnd why = wait_end(st_, ui_);
    if (why == WaitEnd::kNone) return;
    end();
    give_up(st_, ui_, why);
  }

  // The message changes only when the place does (ahead_ is the last
  // look's place until the look that calls this has finished).
  void show_place(int ahead) {
    if (looked_ && ahead == ahead_) return;
    ui_.say(Say::kPlace, place_text(ahead));
  }

  bool watched_pass() {
    const int64_t now = plat::monotonic_ms();
    if (watch_.running()) {
      if (!watch_.fired() && now < next_limit_) {
        check_end();
        return true;
      }
      if (!watch_.fired() && ahead_ > 0) {
        // Behind the first, the watch goes on while the records (read
        // without a lock call, which the watch's handle must not see)
        // show the same users ahead. A user who left cleanly from farther
        // ahead, or whose departure a slow file server has not yet told
        // the watch, empties a record: then a full look.
        next_limit_ = now + scan_ms();
        if (!reread_record(st_)) return false;
        if (metering::queue_ahead(metering::default_slot_handle().file, me_,
                                  0) == ahead_) {
          check_end();
          return true;
        }
      }
      const bool failed = watch_.failed();
      watch_.stop();
      if (failed) {
        watching_ = false;
        return polled_pass();
      }
    }
    if (now < next_look_) {
      check_end();
      return true;
    }
    next_look_ = now + kLookSpacingMs;
    bool reread = false;
    if (now >= next_limit_) {
      if (next_limit_ != 0 && !reread_record(st_)) return false;
      reread = next_limit_ != 0;
      next_limit_ = now + scan_ms();
    }
    plat::File& slots = metering::default_slot_handle().file;
    // Nobody gets ahead of the first: there it reads no more records.
    metering::QueueView view;
    if (!looked_ || ahead_ > 0) view = metering::queue_view(slots, me_);
    const int ahead = view.ahead < 0 ? 0 : view.ahead;  // unreadable: first
    show_place(ahead);
    std::vector<plat::LockWatch::Range> ranges;
    if (ahead == 0) {
      if (!reread && !reread_record(st_)) return false;
      st_.taken =
          slot(metering::kSlotAcquire, "", st_.limit, st_.slot_user_id) == 0;
      if (st_.taken) {
        check_end();
        return true;
      }
      const int n = st_.limit < metering::kMaxSlots ? st_.limit
                                                    : metering::kMaxSlots;
      for (int i = 0; i < n; ++i) {
        ranges.push_back({metering::kLockAreaOffset + i, 1});
      }
    } else {
      ranges.push_back({metering::kQueuePlaceOffset + view.front_place, 1});
      if (view.next_place != view.front_place) {
        ranges.push_back({metering::kQueuePlaceOffset + view.next_place, 1});
      }
    }
    ahead_ = ahead;
    looked_ = true;
    // Too many slots to watch, or no watching here: look for itself.
    if (!watch_.start(slots, ranges)) {
      watching_ = false;
      last_look_ = now;
      interval_ = kFrontPollMs;
      next_look_ = now + interval_;
    }
    check_end();
    return true;
  }

  bool polled_pass() {
    const int64_t now = plat::monotonic_ms();
    if (now >= next_limit_) {
      if (next_limit_ != 0 && !reread_record(st_)) return false;
      next_limit_ = now + scan_ms();
    }
    if (now >= next_look_) {
      // Nobody gets ahead of the first: it only watches the slots. Behind
      // it, a record counts as it reads until a look with a probe: the
      // waiter right behind a dead one clears it then, once a second or
      // at each look when looks are rarer.
      int ahead = 0;
      if (last_look_ == 0 || ahead_ > 0) {
        bool probe = now >= next_liveness_;
        if (probe) next_liveness_ = now + kLivenessMs;
        ahead = metering::queue_ahead(metering::default_slot_handle().file,
                                      me_, probe ? 1 : 0);
      }
      if (ahead < 0) ahead = 0;  // records unreadable: try as the first
      show_place(ahead);
      interval_ = look_interval(now, ahead, st_.limit, scan_ms());
      ahead_ = ahead;
      looked_ = true;
      last_look_ = now;
      next_look_ = now + interval_;
      if (!attempt(now)) return false;
    }
    check_end();
    return true;
  }

  // Farther back a waiter looks again after half the time it would take to
  // reach the front at the pace the queue moved since its last look;
  // while the queue stands still, the interval doubles. Never more often
  // than the front, never less than once per Scan Time.
  int64_t look_interval(int64_t now, int ahead, int front,
                        int64_t scan) const {
    if (ahead < front) return kFrontPollMs;
    int64_t ms;
    if (last_look_ == 0) {
      ms = 2 * kFrontPollMs;
    } else if (ahead < ahead_) {
      int64_t per_place = (now - last_look_) / (ahead_ - ahead);
      ms = per_place * (ahead - front + 1) / 2;
    } else {
      ms = 2 * interval_;
    }
    if (ms < kFrontPollMs) ms = kFrontPollMs;
    return ms < scan ? ms : scan;
  }

  // The first waiter's try for a slot, when one looks free or a probe of
  // every lock is due. Before it takes a slot it makes sure the files are
  // still its program's: false when they are not.
  bool attempt(int64_t now) {
    if (ahead_ > 0) return true;
    bool full = now >= next_probe_;
    if (!full) {
      if (metering::slot_free_marked(metering::default_slot_handle(),
                                     st_.limit) <= 0) {
        return true;
      }
    } else {
      next_probe_ = now + kHeadProbeMs;
      if (st_.debug) {
        ui_.say(Say::kInfo, format("Tries/Second Count %ld\n", st_.polls));
      }
      st_.polls = 0;
    }
    ++st_.polls;
    if (!reread_record(st_)) return false;
    st_.taken =
        slot(metering::kSlotAcquire, "", st_.limit, st_.slot_user_id) == 0;
    return true;
  }

  StubState& st_;
  Frontend& ui_;
  metering::QueuePlace& me_;
  plat::LockWatch watch_;
  bool watching_ = true;
  bool looked_ = false;  // a look has set ahead_ and shown it
  int ahead_ = 0;
  int64_t next_look_ = 0;
  int64_t last_look_ = 0;
  int64_t interval_ = 0;
  int64_t next_liveness_ = 0;
  int64_t next_probe_ = 0;
  int64_t next_limit_ = 0;
};

// One pass of the waiting loop without a queue (the share's queue file
// cannot be made or used): an attempt when it is due, then the keyboard.
// False when the data file no longer describes this program (no attempt is
// made then).
bool waiting_pass(StubState& st, Frontend& ui) {
  int64_t now = plat::time_seconds();
  if (now > st.next_attempt || st.tries < 3) {
    if (st.tries > 1 && !reread_record(st)) return false;
    st.taken = slot(metering::kSlotAcquire, "", st.limit, st.slot_user_id) == 0;
    st.next_attempt = now + st.scan_time;
    if (st.debug) {
      ui.say(Say::kInfo, format("Tries/Second Count %ld\n", st.polls));
    }
    st.polls = 0;
  } else {
    ++st.polls;
  }
  ++st.tries;
  WaitEnd why = wait_end(st, ui);
  if (why != WaitEnd::kNone) give_up(st, ui, why);
  return true;
}

// Opens the slot file and takes a slot; when all are held, or others wait
// already, joins the queue and waits until a slot is taken or the user
// gives up (st.cancelled).
Exit take_slot_or_wait(Build build, StubState& st, Frontend& ui) {
  metering::default_slot_handle().variant =
      build == Build::kQuorvaDos2 ? metering::SlotVariant::kQuorvaDos2
                                  : metering::SlotVariant::kQuorva;
  ui.flush();
  if (slot(metering::kSlotOpen, st.slot_file, st.limit) != 0) {
    say_file_failure(ui, "Error Opening:%s\n", st.slot_file);
    return kExitNoMetering;
  }
  plat::File& slots = metering::default_slot_handle().file;
  st.waited = false;
  st.cancelled = false;
  // A newcomer goes behind those already waiting, even when a slot is free.
  if (!metering::queue_has_waiters(slots)) {
    st.taken = slot(metering::kSlotAcquire, "", st.limit, st.slot_user_id) == 0;
    if (st.taken) return std::nullopt;
  }
  st.tries = 1;
  st.polls = 0;
  st.next_attempt = 0;
  st.wait_deadline =
      st.timeout > 0 ? plat::monotonic_ms() + st.timeout * 60000LL : 0;
  st.waited = true;
  metering::QueuePlace me;
  metering::QueueRecord who;
  who.since = plat::time_seconds();
  who.user_id = st.user_id;
  who.extra_info = st.extra_info;
  const bool queued = metering::queue_join(slots, st.slot_file, who, &me);
  ui.begin_wait();
  ui.say(Say::kWaiting, kWaitLines);
  QueuedWait wait(st, ui, me);
  bool ours = true;
  while (ours && !st.taken && !st.cancelled) {
    ours = queued ? wait.pass() : waiting_pass(st, ui);
    if (ours && !st.taken && !st.cancelled) ui.pause();
  }
  wait.end();
  metering::queue_leave(slots, &me);
  ui.end_wait();
  if (!ours) {
    // Nothing is counted: the files may be another program's now.
    slot(metering::kSlotClose, "", st.limit);
    ui.say(Say::kFailure, format("Metering of this program was changed while "
                                 "you waited:\n%s\n"
                                 "Please start the program again\n",
                                 st.data_file));
    return kExitNoMetering;
  }
  return std::nullopt;
}

// The statistics update and the audit line; a cancelled wait ends here.
// Early exits from here on leave the slot to end with the process.
Exit count_and_log(StubState& st, Frontend& ui) {
  if (!exists_any_attr(st.statistics_file)) {
    say_file_failure(ui,
                     "Unable to locate QUORVA log file:\n%s\n"
                     "Please contact your network manager\n",
                     st.statistics_file);
    return kExitNoMetering;
  }
  {
    plat::File stats;
    // Never through a link another user planted in the log directory.
    if (!open_with_retries(st.statistics_file, plat::Access::kReadWrite,
                           kStatsOpenTries, &stats, true)) {
      say_file_failure(ui,
                       "Unable to open QUORVA Log file:\n%s\n"
                       "Please Contact your network manager\n",
                       st.statistics_file);
      return kExitNoMetering;
    }
    metering::UsageStats after;
    if (st.cancelled) {
      metering::update_stats_file(stats, metering::StatsEvent::kCancelledWait,
                                  st.limit, 0, &after);
      metering::encode_usage_stats(after, st.stats, sizeof st.stats);
      plat::close_file(stats);
      int count =
          st.limit + (st.allow_violations ? metering::kViolationSlots : 0);
      append_audit(st, count, metering::AuditEvent::kCancel);
      return kExitCancelled;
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
  append_audit(st, slot(metering::kSlotCountOp, "", st.limit),
               st.waited ? metering::AuditEvent::kWaitRun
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
int replace_with_program(const StubState& st, Frontend& ui,
                         const std::string& tail) {
  plat::File& slots = metering::default_slot_handle().file;
  plat::set_inheritable(slots, true);
  ui.flush();
  int exec_errno = 0;
  plat::exec_in_place(st.real_path, tail, &exec_errno);
  ui.say(Say::kFailure, format("QUORVA failure. Status: %4.4x\n", 0xFFFFu));
  return not_run_status(st);
}

// QUORVA: the program as a child while the stub is swapped out; when the
// execution cannot run it, in the stub's place. Holding the slot throughout.
Started run_program(const StubState& st, Frontend& ui,
                    const std::string& tail) {
  plat::File& slots = metering::default_slot_handle().file;
  Started s;
  ui.flush();  // our lines before the program's
  ExecSettings settings;
  settings.lock_file = &slots;
  s.run = execute(st.real_path, tail, settings);
  if (!s.run.ran) {
    // The program inherits the slot file only when it takes the stub's
    // place, so that it holds the slot until it ends.
    plat::set_inheritable(slots, true);
    ui.flush();
    s.overlay = plat::exec_in_place(st.real_path, tail, &s.exec_errno);
    plat::set_inheritable(slots, false);
  }
  return s;
}

// Gives the slot back and says why the program did not run, if it did not.
int give_back(const StubState& st, Frontend& ui, const Started& s) {
  // The limit and the slot layer's status copy are back from the swap.
  slot(metering::kSlotRelease, "", st.limit);
  slot(metering::kSlotClose, "", st.limit);
  if (s.run.ran) return s.run.exit_status;
  std::string text =
      format("QUORVA failure.Exec Status %4.4x Errno %d\n",
             static_cast<unsigned>(s.overlay) & 0xFFFFu, s.exec_errno);
  if (s.run.status == kStatusNotFound) {
    text += format("Program file not found\n Status: %4.4x\n", s.run.status);
  } else {
    text += format(" Status: %4.4x\n", s.run.status);
  }
  ui.say(Say::kFailure, text);
  return not_run_status(st);
}

}  // namespace

int run_stub(Build build, Frontend& ui, int argc, char** argv) {
  ui.say(Say::kInfo, build == Build::kQuorvaDos2 ? kBannerDos2 : kBannerQuorva);
  // The working state lives in the stub's DOS memory and goes out with the
  // swap image while the real program runs.
  StubState& st = stub_state();
  metering::default_slot_handle().status_buffer = st.slot_status;

  if (Exit e = find_records(st, ui)) return *e;
  read_identity(st, ui);
  if (Exit e = take_slot_or_wait(build, st, ui)) return *e;
  if (Exit e = count_and_log(st, ui)) return *e;
  const std::string tail = command_tail(argc, argv);
  if (build == Build::kQuorvaDos2) return replace_with_program(st, ui, tail);
  Started started = run_program(st, ui, tail);
  return give_back(st, ui, started);
}

}  // namespace stub
