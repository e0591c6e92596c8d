// check.h: one check of the share as the runner sees it, what the checks
// share while they run, and the registry of them all.
//
// A check is a function that looks at one thing (the kit, the table, the
// locks...) and adds its findings, each naming the file and what to do.
// Checks live in console/doctor/checks/, one file per group: a file
// defines the list of its checks under its own name (checks/locks.cc
// defines doctor::checks::locks), and CMake generates the registry from
// the files it finds there, so adding a check is adding a file. The runner
// runs every registered check whose needs hold, by `order`, and times each.
#ifndef QUORVA_CONSOLE_DOCTOR_CHECK_H_
#define QUORVA_CONSOLE_DOCTOR_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "console/doctor/doctor.h"
#include "console/doctor/file_facts.h"
#include "console/doctor/findings.h"
#include "console/model/console_state.h"
#include "console/model/program_entry.h"

namespace doctor {

// What the checks share: the console's state read without changing
// anything, what the checks before found of it, and the users who start
// programs.
struct Share {
  console::ConsoleState state;
  bool config_read = false;    // QUORVA.CFG named the log directory
  bool log_reachable = false;  // ... and it is a directory within reach
  bool table_read = false;     // QUORVA.LMT (or its absence) was read
  // The suites' members, each with its suite's entry.
  std::vector<std::pair<console::ProgramEntry, console::ProgramEntry>> members;
  FileFacts log_facts;
  // Who starts programs: everybody, or the log directory's group.
  enum class Users { kUnknown, kOthers, kGroup, kOwnerOnly } users = Users::kUnknown;
};

// What a check needs before it can run, as bits: without it the check
// would only find again what an earlier one reported.
inline constexpr unsigned kNeedsNothing = 0;
inline constexpr unsigned kNeedsConfig = 1;        // Share::config_read
inline constexpr unsigned kNeedsLogDirectory = 2;  // Share::log_reachable
inline constexpr unsigned kNeedsTable = 4;         // Share::table_read
bool needs_hold(const Share& s, unsigned needs);

struct Check {
  const char* name;  // what it looks at, as its findings name it
  int order;         // its place in the output: smaller first
  unsigned needs;    // kNeeds* bits
  void (*run)(Share& s, const Options& o, Report* r);
};
using CheckList = std::span<const Check>;

// Every registered check, in no particular order (the runner sorts).
std::vector<const Check*> registered_checks();

// Runs the checks whose needs hold, by order (ties in the given order),
// each timed by o.now_ms into the report.
void run_checks(std::vector<const Check*> checks, Share& s, const Options& o,
                Report* r);

// ---------------------------------------------------------------------------
// Helpers the checks share (share.cc)

using Bytes = std::vector<uint8_t>;

std::string upper(std::string t);
// The whole file, never through a link; false when it cannot be opened.
bool read_bytes(const std::string& path, Bytes* out);
// A file of program number `n` in the log directory, with the separator
// the log directory itself uses (the platform takes either).
std::string log_file(const std::string& log, int n, const std::string& ext);
// "1 entry", "3 entries".
std::string counted(size_t n, const std::string& one, const std::string& many);
// "program 3 (WP.EXE)", and the label without its padding.
std::string entry_name(const console::ProgramEntry& e);
std::string trimmed_label(const console::ProgramEntry& e);
// True when the users who start programs have the rights asked for on a
// file, and who they are, in words.
bool users_have(const Share& s, const FileFacts& f, bool read, bool write, bool run);
std::string users_text(const Share& s);
// Creates a file of its own in the log directory (never through a name
// that exists already, a planted link included).
int create_new(const std::string& path, plat::File* f);
// A scratch file's name in the log directory: kScratchPrefix, this
// process's id, then `what`.
std::string scratch_name(const std::string& log_dir, const std::string& what);

}  // namespace doctor

#endif  // QUORVA_CONSOLE_DOCTOR_CHECK_H_
