// wait.h: the wait for a slot, from the stub's first try to a slot taken,
// the user's Esc, the record's Timeout, or metering taken off the program:
// in the program's wait queue (metering/wait_queue.h), or, where the share
// cannot hold one, as a plain loop of attempts once per Scan Time. Its
// clock, slot handle, lock watch and front end are passed in, so that a
// test can drive it pass by pass.
#ifndef QUORVA_STUB_WAIT_H_
#define QUORVA_STUB_WAIT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "metering/program_record.h"
#include "metering/slot_file.h"
#include "platform/platform.h"
#include "stub/frontend.h"

namespace stub {

// The clock a wait reads; it never sleeps (the front end's pause() does).
class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since 1970 UTC: the plain loop's attempt times and the
  // queue record's arrival, which the console shows.
  virtual int64_t seconds() = 0;
  // Milliseconds that never go back: the queue's looks and the Timeout.
  virtual int64_t monotonic_ms() = 0;
};

// plat::time_seconds() and plat::monotonic_ms().
Clock& system_clock();

// What a waiter sleeps in until a lock it watches frees, with the contract
// of plat::LockWatch (which SystemWatch is).
class Watch {
 public:
  using Range = plat::LockWatch::Range;
  virtual ~Watch() = default;
  // False where the system cannot wait this way: the waiter then looks for
  // itself, on a timer.
  virtual bool start(plat::File& f, const std::vector<Range>& ranges) = 0;
  virtual bool running() const = 0;
  virtual bool fired() const = 0;
  virtual bool failed() const = 0;
  virtual void stop() = 0;
};

class SystemWatch final : public Watch {
 public:
  bool start(plat::File& f, const std::vector<Range>& ranges) override {
    return watch_.start(f, ranges);
  }
  bool running() const override { return watch_.running(); }
  bool fired() const override { return watch_.fired(); }
  bool failed() const override { return watch_.failed(); }
  void stop() override { watch_.stop(); }

 private:
  plat::LockWatch watch_;
};

// What one wait is about, from the records and the identity.
struct WaitRequest {
  int16_t limit = 0;      // the Limit from the data file at the start
  int16_t scan_time = 0;  // seconds between attempts; 0 or less: every second
  int16_t timeout = 0;    // minutes a wait may last; 0 or less: no end
  bool debug = false;     // DBQUORVA=ON: the counts of passes and tries
  std::string slot_file;  // the queue file lies beside it
  std::string data_file;  // read again while waiting, for the Limit
  // The locator's: a data file that names another program ends the wait.
  std::string real_program_name;
  metering::SlotUserId slot_user_id{};
  std::string user_id, extra_info;  // what the queue shows of the user
};

// What a wait works with. `slots` is open on the program's SlotFile; the
// watch is used on it alone.
struct WaitSeams {
  Clock& clock;
  Frontend& ui;
  metering::SlotHandle& slots;
  Watch& watch;
};

enum class WaitEnd {
  kTaken,     // a slot is held
  kAborted,   // the user gave up (Esc, Cancel)
  kTimedOut,  // the record's Timeout ran out
  kRemoved,   // the data file is gone: metering was taken off
  kReused,    // the data file names another program: the number is its now
};

struct WaitOutcome {
  WaitEnd end = WaitEnd::kTaken;
  bool waited = false;  // the waiting lines were shown: a start after waiting
  int16_t limit = 0;    // the Limit as last read
};

// What the data file says of the program a stub stands for (its locator's
// real program name), read again: still its program's (the record then
// in *out), gone, another real program's, or unreadable now. A record
// without a program name (a suite's, a file cut short) is still its own.
enum class DataCheck { kOurs, kGone, kAnother, kUnread };
DataCheck check_data_file(const std::string& data_file,
                          const std::string& real_program_name,
                          metering::ProgramRecord* out);

// Takes a slot: at once when nobody waits and one is free, else in a wait.
// A wait shows the waiting lines once it knows the user must wait: after
// its second failed attempt, or at once when others wait ahead; a slot
// taken before that is a start without waiting. The data file is read
// again at attempts (at most once per Scan Time in the queue): its Limit
// counts from then on; a file cut short gives Limit 0, which waits until
// Esc; only a data file that is gone (kRemoved) or names another real
// program (kReused) ends the wait. Every end but kTaken has closed the
// slot file, which gives back a slot taken in the last pass, and has said
// why (for Esc and the Timeout; the other two are the caller's to say).
WaitOutcome take_slot(const WaitRequest& request, const WaitSeams& seams);

}  // namespace stub

#endif  // QUORVA_STUB_WAIT_H_
