// locks.cc: byte-range locks between two processes on the log
// directory's file server, and the second process that holds them.
#include <cstdlib>

#include "console/doctor/check.h"

namespace doctor {

// Tests with two processes whether byte-range locks on the log directory's file server are
// enforced and end with their holder. This process creates a scratch file and starts a holder,
// which runs hold_lock_main, locks both bytes and then creates the ready file. Only then does this
// side try the same bytes, expecting a refusal. It creates the stop file, waits for the holder to
// end and tries again, now expecting to get them. The order matters: a try before ready or before
// the holder's exit would prove nothing.
void check_locks(const std::string& log_dir, const HolderStart& start, Report* r) {
  std::string scratch = scratch_name(log_dir, "lock");
  std::string ready = scratch_name(log_dir, "ready");
  std::string stop = scratch_name(log_dir, "stop");
  plat::File f;
  int rc = create_new(scratch, &f);
  if (rc != 0) {
    r->fail("locks", scratch + ": cannot be created (" + plat::dos_error_text(rc) + ")",
            "run the doctor as a user who may write the log directory");
    return;
  }
  // Some data, so that the update-lock byte lies beyond it as in a data file.
  const char data[16] = "quorva doctor";
  plat::write_file(f, data, sizeof data);
  // Offsets and names are matched by index, so the two arrays must keep the same order.
  const uint64_t bytes[2] = {0, plat::kMutexByte};
  const char* names[2] = {"the slot byte 0", "the update-lock byte"};

  // Each return after the scratch file exists must go through this, or files stay behind in the
  // log directory.
  auto finish = [&] {
    plat::close_file(f);
    plat::remove_file(scratch);
    plat::remove_file(ready);
    plat::remove_file(stop);
  };

  plat::Process holder;
  // The order is a contract with hold_lock_main: scratch, ready and stop files, then the offsets
  // in decimal. Without a start function the run is treated as a failed start.
  rc = start ? start({scratch, ready, stop, std::to_string(bytes[0]),
                      std::to_string(bytes[1])},
                     &holder)
             : plat::kErrFileNotFound;
  if (rc != 0) {
    r->fail("locks", "the lock holder could not be started (" +
            plat::dos_error_text(rc) + ")", "");
    finish();
    return;
  }
  bool up = false;
  // Polls every 20 ms, at most 1000 times, so the sleeps add up to about 20 seconds before the
  // holder is given up.
  for (int waited = 0; waited < 20000 && !up; waited += 20) {
    up = plat::path_exists(ready);
    if (!up) plat::sleep_ms(20);
  }
  if (!up) {
    // The holder is killed before the wait, which could otherwise last until it gives up by
    // itself, and has ended before its files are removed.
    plat::kill_process(holder);
    int status = plat::wait_process(holder);
    r->fail("locks",
            scratch + ": the lock holder did not lock its bytes (exit " +
                std::to_string(status) + ")",
            "the file server refuses byte-range locks: see docs/deployment.md");
    finish();
    return;
  }
  size_t mark = r->size();
  for (int k = 0; k < 2; ++k) {
    plat::LockResult lr = plat::lock_range(f, bytes[k], 1);
    // A granted lock is the failure here and is given back at once; a busy result is the one hoped
    // for and passes silently.
    if (lr == plat::LockResult::kLocked) {
      plat::unlock_range(f, bytes[k], 1);
      r->fail("locks",
              scratch + ": " + names[k] +
                  ", locked by another process, was granted to this one too: "
                  "locks are not enforced, every user may start at once",
              "see docs/deployment.md for the file server's and the mount's "
              "lock settings");
    } else if (lr == plat::LockResult::kError) {
      r->fail("locks", scratch + ": " + names[k] + " cannot be locked at all",
              "see docs/deployment.md for the file server's lock settings");
    }
  }
  {
    plat::File s;
    create_new(stop, &s);
  }
  plat::wait_process(holder);
  for (int k = 0; k < 2; ++k) {
    plat::LockResult lr = plat::lock_range(f, bytes[k], 1);
    if (lr == plat::LockResult::kLocked) {
      plat::unlock_range(f, bytes[k], 1);
    } else if (lr == plat::LockResult::kBusy) {
      r->fail("locks",
              scratch + ": " + names[k] +
                  " stayed locked after its holder ended: a crashed user "
                  "would keep a slot",
              "see docs/deployment.md (locks must end with their process)");
    }
  }
  if (r->quiet_since(mark)) {
    r->ok("locks", log_dir + ": a byte held by another process is refused, and "
          "granted once it ends (slot byte and update-lock byte)");
  }
  finish();
}

// The holder's side of check_locks. It exits with 2 for too few arguments, 3 if a file cannot be
// opened or created and 4 if a lock is not granted; check_locks shows that code when ready never
// appears.
int hold_lock_main(const std::vector<std::string>& args) {
  if (args.size() < 4) return 2;
  plat::File f;
  plat::OpenMode mode;
  mode.access = plat::Access::kReadWrite;
  mode.no_follow = true;
  if (plat::open_file(args[0], mode, &f) != 0) return 3;
  for (size_t i = 3; i < args.size(); ++i) {
    uint64_t at = std::strtoull(args[i].c_str(), nullptr, 10);
    if (plat::lock_range(f, at, 1) != plat::LockResult::kLocked) return 4;
  }
  {
    // Created after the last lock, so its presence tells the other process that all the bytes are
    // held.
    plat::File ready;
    if (create_new(args[1], &ready) != 0) return 3;
  }
  // The time limit ends the holder even if the doctor dies without creating the stop file.
  for (int waited = 0; waited < kHolderLifeMs && !plat::path_exists(args[2]);
       waited += 10) {
    plat::sleep_ms(10);
  }
  // The locks are not released explicitly: that they go when the process ends is what the second
  // round in check_locks tests.
  return 0;
}

namespace {

void run_locks(Share& s, const Options& o, Report* r) {
  check_locks(s.state.log_dir, o.start_holder, r);
}

}  // namespace

namespace checks {
extern const CheckList locks;
constexpr Check kChecks[] = {
  {"locks", 110, kNeedsLogDirectory, run_locks},
};
const CheckList locks = kChecks;
}  // namespace checks

}  // namespace doctor
