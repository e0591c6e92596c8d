// doctor.h: the share checks itself. Every check the administration tool's
// `doctor` command runs against a console directory and its log directory:
// the kit and the program table, the files of every entry, permissions and
// planted links, byte-range locks between two processes, the mount the log
// directory lies on, and the file server's clock.
//
// Nothing here changes the share but scratch files of its own in the log
// directory, which it removes: stale slots are reported and left alone,
// and no table or file is created where it is missing.
#ifndef QUORVA_CONSOLE_DOCTOR_DOCTOR_H_
#define QUORVA_CONSOLE_DOCTOR_DOCTOR_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/doctor/findings.h"
#include "platform/platform.h"

namespace doctor {

// Starts a process that runs hold_lock_main(args) and returns at once:
// 0 and the process, or a DOS error code.
using HolderStart =
    std::function<int(const std::vector<std::string>& args, plat::Process* out)>;

struct Options {
  std::string console_dir;  // with its separator, as ConsoleState keeps it
  HolderStart start_holder;
  // The mount table's text and a directory's host path free of symbolic
  // links, where the system has a mount table (Linux); null elsewhere, and
  // the mount is then not judged.
  std::function<bool(std::string* text)> read_mount_table;
  std::function<std::string(const std::string& host_path)> real_path;
  // This machine's clock (the clock check compares the file server's).
  std::function<plat::DateTime()> now = plat::local_now;
  // The clock each check is timed by (milliseconds, only moving forward).
  std::function<int64_t()> now_ms = plat::monotonic_ms;
};

// Runs every registered check (check.h) whose needs hold, in the order of
// the output, and times each.
Report run_doctor(const Options& options);

// The lock check on its own: a child (started through `start`) holds the
// first byte and the update-lock byte of a scratch file in `log_dir`; this
// process's attempts on both must be refused, and granted once the child
// has ended.
void check_locks(const std::string& log_dir, const HolderStart& start,
                 Report* report);

// The clock check on its own: the modification time the file server gives
// a file just written, against `now`; more than kClockSlackSeconds apart is
// a warning.
inline constexpr int kClockSlackSeconds = 60;
void check_clock(const std::string& log_dir,
                 const std::function<plat::DateTime()>& now, Report* report);

// The lock holder, the child of check_locks(). Arguments: the scratch
// file, the file to create once every byte is locked, the file whose
// appearance ends it, then the offsets of the bytes to hold. It gives up
// after kHolderLifeMs whatever happens. Returns the exit status: 0, or 3
// (the file did not open), 4 (a lock was refused), 2 (bad arguments).
int hold_lock_main(const std::vector<std::string>& args);
inline constexpr int kHolderLifeMs = 30000;

// The tool's hidden switch that makes it the lock holder.
inline constexpr const char* kHoldLockSwitch = "--doctor-lock-holder";

// The prefix of every scratch file the checks create in the log directory.
inline constexpr const char* kScratchPrefix = "quorva-doctor-";

}  // namespace doctor

#endif  // QUORVA_CONSOLE_DOCTOR_DOCTOR_H_
