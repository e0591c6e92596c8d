// status.h: the launch stub's numbers in one place: the execution status
// of running the real program, the swap options and the results of
// preparing a swap medium, and the stub's own exit statuses.
#ifndef QUORVA_STUB_STATUS_H_
#define QUORVA_STUB_STATUS_H_

#include <cstdint>

namespace stub {

// ---------------------------------------------------------------------------
// Execution status: the 16-bit result of one execution. When the child ran
// it is its DOS return-code word (low byte its exit code, high byte how it
// ended: 0 normally, 1 by Ctrl-C, 2 abnormally); otherwise one of these.
// The high bytes overlap, so ExecResult::ran tells the two apart.

enum ExecStatus : uint16_t {
  kStatusNoSwapMedium = 0x0101,  // no medium could be prepared
  kStatusSwapCheck = 0x0102,     // the image is smaller than the resident part
  kStatusNotFound = 0x0200,      // 0x201..0x208: resolution errors -1..-8
  kStatusNoProcessor = 0x0207,   // batch file or empty name, no processor
  kStatusNoMemory = 0x0208,      // no memory for the PATH copy or the tail
  kStatusStartFailed = 0x0300,   // + the system's DOS error code
  kStatusSwapMethod = 0x0500,    // invalid swap method (internal)
  kStatusChainChanged = 0x0501,  // the memory chain changed since preparing
  kStatusSwapWrite = 0x0502,     // a write to the medium, or the close, failed
  kStatusRedirection = 0x0600,   // malformed; + the DOS error of an open
};

// ---------------------------------------------------------------------------
// Swap options: which media the execution may use, and how.

enum SwapOption : uint16_t {
  kSwapAllowEms = 0x001,
  kSwapAllowXms = 0x002,
  kSwapAllowFile = 0x004,
  kSwapXmsFirst = 0x010,
  kSwapNoPreExtend = 0x100,  // the swap file grows as it is written
};

// The options the stub always passes: EMS, XMS and swap file allowed, XMS
// before EMS, the swap file not extended in advance.
inline constexpr uint16_t kDefaultSwapOptions =
    kSwapAllowEms | kSwapAllowXms | kSwapAllowFile | kSwapXmsFirst |
    kSwapNoPreExtend;
// Memory needed: swap whenever the largest free block is not larger than
// this many paragraphs, so this value always swaps.
inline constexpr uint16_t kAlwaysSwap = 0xFFFF;

// What preparing a swap medium gives besides a medium kind.
inline constexpr int kPrepareNoMedium = -1;
inline constexpr int kPrepareCheckFailed = -2;

// The execution status for a failed preparation.
constexpr uint16_t prepare_failure_status(int prepared) {
  return prepared == kPrepareCheckFailed ? kStatusSwapCheck
                                         : kStatusNoSwapMedium;
}

// ---------------------------------------------------------------------------
// The stub's exit statuses. A program that ran ends the stub with its own
// status (ExecResult::exit_status), and a program started in the stub's
// place simply is the process. Whenever the program did not run, the stub
// ends with one of its own, which callers (a build, a script) can tell from
// success; they follow the statuses shells and env(1) give for the same
// cases.

enum ExitStatus : int {
  kExitCancelled = 124,   // the user gave up the wait, or its Timeout ran out
  kExitNoMetering = 125,  // the locator, data, slot or statistics file
                          // missing or unreadable
  kExitCannotRun = 126,   // the program file is there but did not start
  kExitNotFound = 127,    // the program file is not there
  kExitRestoreFailed = 255, // the stub could not be restored after the child
};

}  // namespace stub

#endif  // QUORVA_STUB_STATUS_H_
