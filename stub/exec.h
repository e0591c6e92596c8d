// exec.h: running the real program as a child, the way the DOS command
// interpreter finds and starts a program: name resolution, program lookup
// (default extensions, PATH, batch files through the command processor),
// redirections taken out of the command tail, and one execution status.
#ifndef QUORVA_STUB_EXEC_H_
#define QUORVA_STUB_EXEC_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "stub/status.h"

namespace stub {

// ---------------------------------------------------------------------------
// Name resolution

// Bits of a non-negative resolution result.
enum ResolveFlag : int {
  kResWildcard = 0x0001,   // "?" or "*" in the name or extension
  kResExtension = 0x0002,  // an extension was given
  kResName = 0x0004,       // a file name was given
  kResDirectory = 0x0008,  // a directory part was given (or dots, or a dir)
  kResDrive = 0x0010,      // a drive was given
  kResFileFound = 0x0020,  // a file of that name exists, not a directory
  // 0x0100..0x7F00: the attribute byte of the entry found, in the high byte.
};

// Negative resolution and lookup results.
enum ResolveError : int {
  kResErrCurrentDir = -1,   // the drive's current directory cannot be read
  kResErrNoDirectory = -2,  // the directory does not exist
  kResErrInvalidName = -3,  // wildcards, no file name, bad dot sequence
  kResErrInvalidDrive = -4,
  kResErrTooLong = -5,      // directory part longer than kMaxDirectoryPart
  kResErrCritical = -6,     // the drive failed while looking (not ready)
  kResErrNoProcessor = -7,  // empty program name and no command processor
  kResErrNoMemory = -8,
};

// The DOS limit on the directory part of a name, kept because everything
// the shared files store was formed under it.
inline constexpr size_t kMaxDirectoryPart = 66;

enum class ResolveMode {
  kFile,             // a directory never satisfies the name (program lookup)
  kAcceptDirectory,  // a directory becomes the result (swap directory)
};

// Resolves *buffer in place to a full path ("D:\DIR\NAME.EXT"; a directory
// ends in a backslash). Returns the flags above or a negative error; on
// error the buffer is left empty. The process's current directory is the
// same afterwards.
int resolve_name(std::string* buffer, ResolveMode mode);

// ---------------------------------------------------------------------------
// Program lookup and the command processor

enum ProgramKind : int {
  kKindNotFound = 0,
  kKindProgram = 1,    // ".COM", ".EXE" or any other explicit extension
  kKindBatch = 2,      // ".BAT" (any case)
  kKindProcessor = 3,  // empty name: the command processor itself
};

struct CommandProcessor {
  std::string path;     // full path; empty when there is none
  std::string options;  // "" or at most 79 characters and one blank
};

// Reads COMSPEC (or falls back to "COMMAND.COM") and looks it up.
CommandProcessor find_command_processor();

// Looks up a program name: the kind (or 0 / a negative error) and the full
// path left in *buffer. PATH is searched only for bare names.
// `processor_known` decides what an empty name gives.
int lookup_program(std::string* buffer, bool processor_known);

// ---------------------------------------------------------------------------
// Redirections

// The three redirection slots; an output or error slot whose text begins
// with ">" appends (the file name follows that character).
struct Redirections {
  std::optional<std::string> in, out, err;
};

// Takes "<", ">", ">>", ">&" and ">&>" with their file names out of *tail.
// Text inside double quotes is an argument, never a redirection; quotes
// group as split_command_tail() reads them (\" is a literal quote). Returns 0,
// or 0x600 when a redirection is malformed (empty name, stream twice).
int parse_redirections(std::string* tail, Redirections* out);

// ---------------------------------------------------------------------------
// Execution

// The outcome of one execution. When `ran` is set the status is the
// child's return-code word; otherwise it is one of the error statuses of
// status.h. The high bytes overlap, so `ran` is what says whether the
// program may be started again.
struct ExecResult {
  uint16_t status = 0;
  bool ran = false;
  // When it ran: the status the stub ends with, the program's own
  // (plat::ChildResult::exit_status), which the 8-bit return code cannot
  // carry whole.
  int exit_status = 0;
};

// What an execution is given besides the program and its tail.
struct ExecSettings {
  uint16_t options = kDefaultSwapOptions;
  // Swap whenever the largest free block of DOS memory is not larger than
  // this many paragraphs (so kAlwaysSwap always swaps).
  uint16_t memory_needed = kAlwaysSwap;
  // A file whose locks must last for as long as the child runs, even when
  // the stub is ended before it (the slot file); see plat::StdHandles.
  plat::File* lock_file = nullptr;
};

// Runs `program` with `tail` and waits for it. The command processor is
// determined at the first call that needs it and kept for the life of the
// process.
ExecResult execute(const std::string& program, const std::string& tail,
                   const ExecSettings& settings = {});

// The same with a given command processor (for tests and tools).
ExecResult execute_with(const CommandProcessor& processor,
                        const std::string& program, const std::string& tail,
                        const ExecSettings& settings = {});

// The swap directory: the first of TMP, TEMP, the current directory and
// the root of the current drive that is an existing directory without the
// read-only attribute. Returns 1 and its full path (ending in a
// backslash), or 0 when none qualifies.
int find_swap_directory(std::string* buffer);

// One child as the execution runs it through the swap
// (stub/dos/swap_exec.h).
struct ChildRequest {
  std::string program;  // full path found by the lookup
  std::string tail;     // arguments, redirections taken out
  Redirections redirections;
  ExecSettings settings;
};

// Hands the child its standard handles (the redirections opened and put
// on handles 0-2 of the child only) and runs it to its end. This is the
// part the resident code performs once the stub is swapped out.
ExecResult hand_over_and_run(const ChildRequest& request);

}  // namespace stub

#endif  // QUORVA_STUB_EXEC_H_
