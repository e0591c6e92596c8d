// own_help.cc: the stub's own --help and --version, the source of its
// manual page (help2man), so that page and help never disagree.
#include "stub/own_help.h"

#include <cctype>
#include <string_view>

#include "quorva_version.h"
#include "stub/status.h"

namespace stub {
namespace {

// Decides whether the stub answers for itself, and forms that answer. own_answer() tests the
// argument count, then the argument, then through runs_as_itself() the file name, and builds a
// text only when all three pass; an empty result sends main() on to run_stub(). own_name()
// supplies both the name the file must have and the name the texts print, so the two cannot drift
// apart.
std::string_view own_name(Build build) {
  return build == Build::kQuorvaDos2 ? "quorva-dos2" : "quorva";
}

// Equal sizes are settled first, so one index is valid in both views; two empty views count as
// equal.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, so a plain char above 0x7F
    // must become unsigned first.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The exit statuses come from the constants in status.h, so a changed number shows up here by
// itself. Wrapped status lines are indented by 7 columns: two spaces, a three-digit number, two
// spaces. A number of another width would break that alignment.
std::string help_text(Build build) {
  const bool dos2 = build == Build::kQuorvaDos2;
  const std::string name(own_name(build));
  std::string t =
      "Usage: " + name + " --help | --version\n"
      "  or:  PROGRAM [ARGUMENTS...]  (as a metered program's stub copy)\n"
      "\n"
      "The QUORVA launch stub. Installing metering puts a copy of it under a\n"
      "program's own file name, moves the real program to <base>.@@@ and lays\n"
      "the locator <base>.~LK beside it. Each start of the copy takes a usage\n"
      "slot (a byte lock in the program's slot file in the log directory),\n"
      "counts and logs the start, runs the real program with every argument\n"
      "unchanged, and gives the slot back when it ends. When every slot is\n"
      "taken, or others wait already, it joins the program's wait queue and\n"
      "starts when a slot frees and its turn has come, unless the user\n"
      "presses Esc or the program's Timeout runs out first. Its own lines go\n"
      "to standard error.\n";
  t += dos2 ? "\n"
              "QUORVA-DOS2 replaces itself with the program (an in-place start):\n"
              "the program holds the slot until it ends.\n"
            : "\n"
              "QUORVA runs the program as its child and keeps only a small\n"
              "resident part meanwhile.\n";
  t += "\n"
       "Only under its own name (" + name + ") does it answer --help and\n"
       "--version; a stub copy passes them to its program like any argument.\n"
       "\n"
       "Options:\n"
       "  --help     this help (only as " + name + ")\n"
       "  --version  the version (only as " + name + ")\n"
       "\n"
       "The stub ends with the program's exit status (on Linux 128 + the\n"
       "signal for a program ended by a signal), and when the program did not\n"
       "run, with one of its own.\n"
       "\n"
       "Exit status:\n"
       "  " + std::to_string(kExitCancelled) + "  the user gave up the wait, or its Timeout ran out\n"
       "  " + std::to_string(kExitNoMetering) +
       "  a metering file is missing or cannot be opened (the locator, the\n"
       "       data, slot or statistics file)\n"
       "  " + std::to_string(kExitCannotRun) +
       "  the program file is there but could not be started\n"
       "  " + std::to_string(kExitNotFound) + "  the program file is not there\n"
       "  " + std::to_string(kExitRestoreFailed) +
       "  the stub could not restore itself after the program ended\n"
       "\n"
       "Environment:\n"
       "  QUORVA_DRIVES  DOS drive letters as directories, e.g.\n"
       "                 'F=/srv/apps;G=/srv/meter' (Z: is /); it wins over\n"
       "                 /etc/quorva/drives\n"
       "  TMP, TEMP      where the swap file goes while the program runs\n"
       "  QUORVA_DOSMEM  the emulated DOS memory (for tests only)\n"
       "\n"
       "Files:\n"
       "  <base>.~LK          beside the stub copy: the locator naming the log\n"
       "                      directory and the real program\n"
       "  <base>.@@@          the real program\n"
       "  /etc/quorva/drives  the drive letters when QUORVA_DRIVES is unset\n"
       "  /usr/lib/quorva     the kit that installing metering copies\n";
  return t;
}

}  // namespace

bool runs_as_itself(Build build, const std::string& own_path) {
  std::string_view base = own_path;
  // Either separator ends the directory part, on every platform: "C:\BIN\QUORVA-DOS2.EXE" leaves
  // "QUORVA-DOS2.EXE". A path without one is taken whole as the name.
  size_t slash = base.find_last_of("/\\");
  if (slash != std::string_view::npos) base.remove_prefix(slash + 1);
  // The strict test keeps the subtraction from wrapping and leaves a file named just ".exe" as it
  // is; "QUORVA.EXE" (10 characters) becomes "QUORVA" (6).
  if (base.size() > 4 && same_letters(base.substr(base.size() - 4), ".exe")) {
    base.remove_suffix(4);
  }
  // Only this build's own name counts: a QUORVA-DOS2 binary named "quorva" meters like any stub
  // copy.
  return same_letters(base, own_name(build));
}

std::optional<std::string> own_answer(Build build, const std::string& own_path,
                                      int argc, char** argv) {
  // Must come before argv[1] is read. With a further argument, as in "--help x", the stub meters.
  if (argc != 2) return std::nullopt;
  const std::string_view arg = argv[1];
  // The match is exact and case-sensitive, unlike the file name's: "--HELP" and "-h" go on to
  // metering.
  if (arg != "--help" && arg != "--version") return std::nullopt;
  if (!runs_as_itself(build, own_path)) return std::nullopt;
  if (arg == "--help") return help_text(build);
  return std::string(own_name(build)) + " (QUORVA) " + QUORVA_VERSION + "\n" +
         QUORVA_COPYRIGHT + "\n" + QUORVA_LICENSE + "\n";
}

}  // namespace stub
