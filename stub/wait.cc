// wait.cc: the wait for a slot (see wait.h). One Waiter holds all of a
// wait's state; each pass of its loop is one of three kinds:
//
// - the plain pass, where the share cannot hold a queue: an attempt at
//   each of the first two passes, then once the clock in whole seconds has
//   passed the last attempt's time plus the Scan Time;
// - the watched pass, in the queue where the system can wait for a lock
//   (POSIX): every waiter sleeps in a lock watch and costs the file server
//   nothing until something changes. The first watches the slots' locks,
//   the others the places of the first waiter and of the one right ahead.
//   A watch that fires (a slot freed, a waiter gone) makes it look again at
//   once; a look is also due once per Scan Time, for the Limit, the record
//   check, the place message and file servers whose lock waits answer late;
// - the polled pass, in the queue elsewhere (Windows) or once a watch has
//   failed: the first waiter and those close behind it (fewer ahead than
//   the Limit) look often, the others as often as the queue's pace asks,
//   at least once per Scan Time.
//
// Only the first waiter of the queue tries for a slot, so the slots go out
// in arrival order.
#include "stub/wait.h"

#include <optional>
#include <string>
#include <vector>

#include "metering/program_record.h"
#include "metering/wait_queue.h"

namespace stub {
namespace {

constexpr const char* kWaitLines =
    "           The maximum number of concurrent users for this program\n"
    "           has been reached.\n\n"
    "           Waiting for the program to be available (Press <ESC> to "
    "abort)\n\n";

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
  return "           " + std::to_string(ahead) + " users ahead of you\n";
}

// DOS names: the case does not tell two programs apart.
bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto upper = [](char c) {
      return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

class SystemClock final : public Clock {
 public:
  int64_t seconds() override { return plat::time_seconds(); }
  int64_t monotonic_ms() override { return plat::monotonic_ms(); }
};

class Waiter {
 public:
  Waiter(const WaitRequest& request, const WaitSeams& seams)
      : rq_(request), s_(seams), limit_(request.limit) {}

  WaitOutcome run() {
    plat::File& slots = s_.slots.file;
    if (rq_.timeout > 0) {
      deadline_ = s_.clock.monotonic_ms() + rq_.timeout * 60000LL;
    }
    metering::QueueRecord who;
    who.since = s_.clock.seconds();
    who.user_id = rq_.user_id;
    who.extra_info = rq_.extra_info;
    queued_ = metering::queue_join(slots, rq_.slot_file, who, &me_);
    s_.ui.begin_wait();
    while (!taken_ && !ended_) {
      if (!queued_) {
        plain_pass();
      } else if (watching_) {
        watched_pass();
      } else {
        polled_pass();
      }
      if (!taken_ && !ended_) s_.ui.pause();
    }
    s_.watch.stop();  // its threads use the slot file
    metering::queue_leave(slots, &me_);
    WaitOutcome out;
    out.waited = waited_;
    out.limit = limit_;
    if (ended_) {
      out.end = *ended_;
      metering::slot_call(s_.slots, metering::kSlotClose, "", limit_, nullptr);
    }
    s_.ui.end_wait();
    if (out.end == WaitEnd::kAborted) {
      s_.ui.say(Say::kNotice, "           Waiting Aborted. Please Try Later\n");
    } else if (out.end == WaitEnd::kTimedOut) {
      s_.ui.say(Say::kNotice,
                "           Waiting Timed Out. Please Try Later\n");
    }
    return out;
  }

 private:
  // -------------------------------------------------------------------------
  // What every kind of pass shares

  int64_t scan_ms() const {
    return (rq_.scan_time > 0 ? rq_.scan_time : 1) * 1000LL;
  }

  bool try_slot() {
    taken_ = metering::slot_call(s_.slots, metering::kSlotAcquire, "", limit_,
                                 rq_.slot_user_id.data()) == 0;
    return taken_;
  }

  // At each attempt and each wake of a waiter that makes none: the passes
  // since the last such line.
  void count_line() {
    if (rq_.debug) {
      s_.ui.say(Say::kInfo,
                "Tries/Second Count " + std::to_string(polls_) + "\n");
    }
    polls_ = 0;
  }

  // The waiting lines once, and the place (ahead >= 0) whenever it changes.
  void show_waiting(int ahead) {
    if (!waited_) {
      s_.ui.say(Say::kWaiting, kWaitLines);
      waited_ = true;
    }
    if (ahead >= 0 && ahead != shown_place_) {
      s_.ui.say(Say::kPlace, place_text(ahead));
      shown_place_ = ahead;
    }
  }

  // Reads the data file again, and takes its Limit. A file that cannot be
  // opened or read now keeps the Limit as it was; one cut short gives what
  // its bytes give (Limit 0 for a few bytes: no slot until the file is
  // whole again). False, and the wait over, when the file is gone or names
  // another real program: metering was taken off while the user waited,
  // and its number may already be another program's. A Checksum or Suite
  // Number of its own does not end it: a failed update or a peer console
  // leaves those behind on the program's own files.
  bool still_ours() {
    metering::ProgramRecord data;
    switch (check_data_file(rq_.data_file, rq_.real_program_name, &data)) {
      case DataCheck::kOurs:
        limit_ = data.limit;
        return true;
      case DataCheck::kUnread:
        return true;
      case DataCheck::kGone:
        ended_ = WaitEnd::kRemoved;
        return false;
      case DataCheck::kAnother:
        ended_ = WaitEnd::kReused;
        return false;
    }
    return true;
  }

  // After every pass: the keyboard and the Timeout. Esc ends the wait also
  // in the pass that took a slot; a slot taken in time beats the Timeout.
  void end_pass() {
    ++tries_;
    if (s_.ui.cancel_requested()) {
      ended_ = WaitEnd::kAborted;
    } else if (!taken_ && deadline_ != 0 &&
               s_.clock.monotonic_ms() >= deadline_) {
      ended_ = WaitEnd::kTimedOut;
    } else {
      return;
    }
    if (rq_.debug) {
      s_.ui.say(Say::kInfo, "Access Tries: " + std::to_string(tries_) + "\n");
    }
  }

  // -------------------------------------------------------------------------
  // Without a queue

  void plain_pass() {
    const int64_t now = s_.clock.seconds();
    if (now > next_attempt_ || tries_ < 3) {
      if (tries_ > 1) {
        if (!still_ours()) return;
        show_waiting(-1);  // before the third attempt
      }
      try_slot();
      next_attempt_ = now + rq_.scan_time;
      count_line();
    } else {
      ++polls_;
    }
    end_pass();
  }

  // -------------------------------------------------------------------------
  // In the queue, sleeping in a lock watch

  void watched_pass() {
    const int64_t now = s_.clock.monotonic_ms();
    plat::File& slots = s_.slots.file;
    bool counted = false;
    if (s_.watch.running()) {
      if (!s_.watch.fired() && now < next_limit_) {
        ++polls_;
        end_pass();
        return;
      }
      if (!s_.watch.fired() && ahead_ > 0) {
        // Behind the first, the watch goes on while the records (read
        // without a lock call, which the watch's handle must not see)
        // show the same users ahead. A user who left cleanly from farther
        // ahead, or whose departure a slow file server has not yet told
        // the watch, empties a record: then a full look.
        next_limit_ = now + scan_ms();
        count_line();
        counted = true;
        if (!still_ours()) return;
        if (metering::queue_ahead(slots, me_, 0) == ahead_) {
          end_pass();
          return;
        }
      }
      const bool failed = s_.watch.failed();
      s_.watch.stop();
      if (failed) {
        watching_ = false;
        polled_pass();
        return;
      }
    }
    if (now < next_look_) {
      ++polls_;
      end_pass();
      return;
    }
    next_look_ = now + kLookSpacingMs;
    bool reread = false;
    if (now >= next_limit_) {
      if (next_limit_ != 0 && !still_ours()) return;
      reread = next_limit_ != 0;
      next_limit_ = now + scan_ms();
    }
    if (!counted) count_line();
    // Nobody gets ahead of the first: there it reads no more records.
    metering::QueueView view;
    if (!looked_ || ahead_ > 0) view = metering::queue_view(slots, me_);
    const int ahead = view.ahead < 0 ? 0 : view.ahead;  // unreadable: first
    // Once the wait shows, its place changes before an attempt.
    if (waited_) show_waiting(ahead);
    std::vector<Watch::Range> ranges;
    if (ahead == 0) {
      if (!reread && !still_ours()) return;
      if (try_slot()) {
        end_pass();
        return;
      }
      const int n = limit_ < metering::kMaxSlots ? limit_ : metering::kMaxSlots;
      for (int i = 0; i < n; ++i) {
        ranges.push_back({metering::kLockAreaOffset + i, 1});
      }
    } else {
      ranges.push_back({metering::kQueuePlaceOffset + view.front_place, 1});
      if (view.next_place != view.front_place) {
        ranges.push_back({metering::kQueuePlaceOffset + view.next_place, 1});
      }
    }
    show_waiting(ahead);
    ahead_ = ahead;
    looked_ = true;
    // Too many slots to watch, or no watching here: look for itself.
    if (!s_.watch.start(slots, ranges)) {
      watching_ = false;
      last_look_ = now;
      interval_ = kFrontPollMs;
      next_look_ = now + interval_;
    }
    end_pass();
  }

  // -------------------------------------------------------------------------
  // In the queue, looking on a timer

  void polled_pass() {
    const int64_t now = s_.clock.monotonic_ms();
    if (now >= next_limit_) {
      if (next_limit_ != 0 && !still_ours()) return;
      next_limit_ = now + scan_ms();
    }
    if (now >= next_look_) {
      count_line();
      // Nobody gets ahead of the first: it only watches the slots. Behind
      // it, a record counts as it reads until a look with a probe: the
      // waiter right behind a dead one clears it then, once a second or
      // at each look when looks are rarer.
      int ahead = 0;
      if (last_look_ == 0 || ahead_ > 0) {
        bool probe = now >= next_liveness_;
        if (probe) next_liveness_ = now + kLivenessMs;
        ahead = metering::queue_ahead(s_.slots.file, me_, probe ? 1 : 0);
      }
      if (ahead < 0) ahead = 0;  // records unreadable: try as the first
      interval_ = look_interval(now, ahead, limit_, scan_ms());
      ahead_ = ahead;
      looked_ = true;
      last_look_ = now;
      next_look_ = now + interval_;
      // Once the wait shows, its place changes before an attempt.
      if (waited_) show_waiting(ahead);
      if (!front_attempt(now)) return;
      if (!taken_) show_waiting(ahead);
    } else {
      ++polls_;
    }
    end_pass();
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
  bool front_attempt(int64_t now) {
    if (ahead_ > 0) return true;
    if (now >= next_probe_) {
      next_probe_ = now + kHeadProbeMs;
    } else if (metering::slot_free_marked(s_.slots, limit_) <= 0) {
      return true;
    }
    if (!still_ours()) return false;
    try_slot();
    return true;
  }

  const WaitRequest& rq_;
  const WaitSeams& s_;
  int16_t limit_;
  bool taken_ = false;
  bool waited_ = false;  // the waiting lines were shown
  std::optional<WaitEnd> ended_;
  long tries_ = 1;  // passes of the loop, from 1
  long polls_ = 0;  // passes since the last count line
  int64_t deadline_ = 0;  // monotonic ms when the Timeout ends it, 0: never

  // Without a queue: the earliest second of the next attempt.
  int64_t next_attempt_ = 0;

  // In the queue.
  metering::QueuePlace me_;
  bool queued_ = false;
  bool watching_ = true;
  int shown_place_ = -1;
  bool looked_ = false;  // a look has set ahead_
  int ahead_ = 0;
  int64_t next_look_ = 0;
  int64_t last_look_ = 0;
  int64_t interval_ = 0;
  int64_t next_liveness_ = 0;
  int64_t next_probe_ = 0;
  int64_t next_limit_ = 0;
};

}  // namespace

DataCheck check_data_file(const std::string& data_file,
                          const std::string& real_program_name,
                          metering::ProgramRecord* out) {
  metering::RecordRead data;
  int rc = metering::read_program_record(data_file, &data);
  if (rc == plat::kErrFileNotFound || rc == plat::kErrPathNotFound) {
    return DataCheck::kGone;
  }
  if (rc != 0 || data.got <= 0) return DataCheck::kUnread;
  const std::string& name = data.record.real_program_name;
  if (!name.empty() && !same_name(name, real_program_name)) {
    return DataCheck::kAnother;
  }
  *out = data.record;
  return DataCheck::kOurs;
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

WaitOutcome take_slot(const WaitRequest& request, const WaitSeams& seams) {
  // A newcomer goes behind those already waiting, even when a slot is free.
  if (!metering::queue_has_waiters(seams.slots.file) &&
      metering::slot_call(seams.slots, metering::kSlotAcquire, "",
                          request.limit, request.slot_user_id.data()) == 0) {
    WaitOutcome out;
    out.limit = request.limit;
    return out;
  }
  return Waiter(request, seams).run();
}

}  // namespace stub
