// file_helpers.h: the file routines that install, update and suite members
// share: the file copy, the NE icon locator and transplant, and the stub
// checksum.
//
// None of them shows a message: each reports through its result only, and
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

// True when `path` holds a whole executable: an MZ header whose image fits
// in the file and, for a PE program, a section table, sections and symbol
// table that all lie within it; or an ELF program (a Linux kit's stubs)
// whose header tables and segments lie within it. A template cut short by
// a full disk fails, and so does anything that is no executable; `why`,
// when given, then says what is wrong ("cut short: ...").
bool executable_whole(const std::string& path, std::string* why = nullptr);

// The 32x32 16-colour icon image of an NE ("new executable") Windows
// program: the first group icon that lists such an image chooses it by id,
// and the icon resource of that ordinal gives the file offset. Returns the
// offset, 0 when the file has no such icon (or is no NE executable at all:
// DOS and PE programs give 0), -1 when it cannot be opened. Any bytes are
// safe: offsets outside the file simply find nothing.
int32_t locate_icon(const std::string& path);

// Size of one 32x32 16-colour icon image: a 40-byte bitmap header, 16
// colours of 4 bytes, the 512-byte colour bitmap and the 128-byte mask.
inline constexpr size_t kIconImageSize = 744;

// Copies the program's icon image (`source`) over the stub copy's
// (`target`), both found by locate_icon(). Returns 0; -1 when either has no
// such icon or cannot be opened, or the source image cannot be read whole;
// -2 when the target image cannot be written whole.
int transplant_icon(const std::string& target, const std::string& source);

// Three 16-bit sums of a file's bytes, each byte taken as a signed number:
// the first sum takes the bytes at positions 0, 3, 6 ..., the second 1, 4,
// 7 ..., the third 2, 5, 8 .... The sums wrap around. A file that cannot be
// opened or read gives the sums of what was read (0, 0, 0 for nothing).
struct StubChecksum {
  int16_t sum[3] = {0, 0, 0};
};
StubChecksum stub_checksum(const std::string& path);

}  // namespace console

#endif  // QUORVA_CONSOLE_ADMIN_FILE_HELPERS_H_
