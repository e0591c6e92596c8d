// file_helpers.h: the file copy that install, update and suite members
// share (the executable formats they read are in executables/).
//
// Neither shows a message: each reports through its result only, and
// closes every file it opened on every path.
#ifndef QUORVA_CONSOLE_ADMIN_FILE_HELPERS_H_
#define QUORVA_CONSOLE_ADMIN_FILE_HELPERS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace console {

// The file copy moves this much per read and write.
inline constexpr size_t kCopyBufferSize = 0xFF00;  // 65,280

// Results of the file copy: 0, or the C run-time library's error number
// of the failing step (the numbers are those of the Microsoft and POSIX run
// times alike).
inline constexpr int kCopyOk = 0;
inline constexpr int kCopyNoSuchFile = 2;      // ENOENT
inline constexpr int kCopyBadHandle = 9;       // EBADF
inline constexpr int kCopyNoMemory = 12;       // ENOMEM: no copy buffer
inline constexpr int kCopyAccessDenied = 13;   // EACCES
inline constexpr int kCopyExists = 17;         // EEXIST
inline constexpr int kCopyInvalid = 22;        // EINVAL: any other failure
inline constexpr int kCopyTooManyFiles = 24;   // EMFILE
inline constexpr int kCopyDiskFull = 28;       // ENOSPC: a short write

// The run-time error number for a DOS error code of the platform layer.
int runtime_error_number(int dos_error);

// Copies `from` to `to` (complete DOS paths): the target's attributes are
// cleared, it is created or cut to length 0, filled in passes of at most
// kCopyBufferSize bytes, and given the source's date and time of last
// change. Returns 0 or the run-time error number (the target is not touched
// when the source cannot be opened). Counts as a copy for the fault seam.
int copy_file(const std::string& from, const std::string& to);

// Copies `from` over `to` whole or not at all: into a new file beside `to`
// (its name with ".$$$" after it), whose length must then be the source's,
// which then replaces `to` in one step. A full disk leaves `to` as it was.
// Returns 0 or the run-time error number (kCopyDiskFull for a copy that
// came out short).
int copy_whole(const std::string& from, const std::string& to);

}  // namespace console

#endif  // QUORVA_CONSOLE_ADMIN_FILE_HELPERS_H_
