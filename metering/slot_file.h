// slot_file.h: the slot-file layer, through which stubs and console take,
// give back, count and list the usage slots of a program's SlotFile.
//
// SlotFile layout (up to 10240 bytes, 1024 slots):
//   0    .. 1023   lock area: byte i is locked while slot i is held (never
//                  read or written);
//   1024 .. 2047   status area: 00 free, 01 in use;
//   2048 .. 10239  user-id area: 8 bytes per slot, the last holder's id,
//                  NUL-padded (an 8-character id has no NUL).
// The file may be shorter: a status byte beyond the end reads as free, and
// locks may lie beyond the end.
//
// The lock alone decides who holds a slot; a status byte is written only by
// a process holding that slot's lock at that moment (01 after locking, 00
// before unlocking), so nobody overwrites the status of a slot somebody else
// holds. Nothing here ever waits: every lock attempt is one non-blocking
// call, and any failure counts as "taken". Waiting is the caller's.
//
// Every operation works on the first n slots. n <= 0 examines nothing;
// n > 1024 is treated as 1024, so nothing is ever read or written beyond the
// status and user-id areas.
#ifndef QUORVA_METERING_SLOT_FILE_H_
#define QUORVA_METERING_SLOT_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace metering {

inline constexpr int kMaxSlots = 1024;
// With Allow Violations the slots beyond the Limit that still count: a
// cancelled wait logs Limit + 25, and the console counts users in Limit + 25
// slots.
inline constexpr int kViolationSlots = 25;
inline constexpr uint64_t kLockAreaOffset = 0;
inline constexpr uint64_t kStatusAreaOffset = 1024;
inline constexpr uint64_t kUserIdAreaOffset = 2048;
inline constexpr size_t kSlotUserIdSize = 8;
inline constexpr size_t kSlotFileSize = 10240;  // a full, all-free template
inline constexpr uint8_t kSlotFree = 0x00;
inline constexpr uint8_t kSlotInUse = 0x01;
static_assert(kUserIdAreaOffset + kMaxSlots * kSlotUserIdSize == kSlotFileSize);

// Operation codes of the entry point.
enum SlotOp : int {
  kSlotOpen = 0,     // 0 opened; -1 cannot open; -2 already open
  kSlotClose = 1,    // 0 closed; -1 close failed; -2 nothing open
  kSlotAcquire = 2,  // 0 taken; -1 all n taken; -2 nothing open; -3 held
  kSlotRelease = 3,  // 1 given back; 0 none held; -1 status write failed;
                     // -2 nothing open
  kSlotCountOp = 4,  // slots in use among the first n; -2 nothing open
};

// Open with this slot count prints no identification lines.
inline constexpr int16_t kSlotQuietOpen = -222;

// The two forms of the layer. QUORVA sweeps stale slots at the close of a
// handle that took a slot, and its count is a pure read (stale slots
// counted); QUORVA-DOS2 sweeps in every count (the verified count), since
// its stub replaces itself with the program and never closes. A handle's
// variant is set before it is opened; each stub sets its own.
enum class SlotVariant { kQuorva, kQuorvaDos2 };

// An 8-byte slot user id: the first 8 characters of the user id, padded
// with NUL bytes.
using SlotUserId = std::array<uint8_t, kSlotUserIdSize>;
SlotUserId make_slot_user_id(const std::string& user_id);
// The text of a stored slot user id: up to its first NUL, at most 8.
std::string slot_user_id_text(const SlotUserId& id);

// The layer's state. One per process in the programs (default_slot_handle),
// but tests and tools may make as many independent handles as they like:
// each has its own file handle and so its own locks.
struct SlotHandle {
  SlotVariant variant = SlotVariant::kQuorva;
  bool open = false;
  plat::File file;
  bool held = false;
  int16_t slot_index = 0;  // slot taken by the last successful acquire
  bool taken = false;      // a slot was taken since open
  int last_holder = -1;    // holder listing: slot of the last holder found

  // The copy of the status area: the handle's own array, or kMaxSlots bytes
  // its owner provides (the stub keeps it in its DOS memory, so that it is
  // swapped with the rest of its state). Set before open; the memory must
  // outlive the handle's use.
  uint8_t* status_buffer = nullptr;
  uint8_t own_status[kMaxSlots] = {};
  uint8_t* status() { return status_buffer ? status_buffer : own_status; }
};

// The process-wide handle the stub uses (QUORVA variant until set).
SlotHandle& default_slot_handle();

// The entry point: operation code, SlotFile path (used by open only), slot
// count n, user id (used by acquire only; nullptr means 8 NUL bytes).
// Results as in SlotOp; an unknown code returns -1.
//
// Open prints the identification lines through the output hook unless n is
// kSlotQuietOpen, then opens the file read-write, deny-none (existing files
// only: it never creates one; a link or anything but a regular file cannot
// be opened, so status bytes and user ids never land in a file another
// user pointed a link at), and clears held and taken.
// Close gives back a held slot first; with the QUORVA variant, when a slot
// was taken since open, it then sweeps: every slot marked 01 whose lock can
// be had is reset to 00.
// A process that ends (however it ends) drops its locks with its handle;
// the status bytes it leaves are swept by a later close or count.
int16_t slot_call(SlotHandle& h, int op, const std::string& path, int16_t n,
                  const uint8_t* user_id);

// The identification lines that open prints for a variant: the layer's
// version line, a second line, then two empty lines.
std::string slot_identification(SlotVariant variant);

// Where the identification lines go. The default writes to standard output
// (and flushes). Returns the previous hook; passing an empty function
// restores the default.
using SlotOutput = std::function<void(const std::string& text)>;
SlotOutput set_slot_output(SlotOutput hook);

// ---------------------------------------------------------------------------
// The console's operations over the same layout. The console holds no slot:
// it only takes momentary test locks, never waiting, and releases each one
// at once.

// Opens like kSlotOpen but prints nothing. Same results (0, -1, -2); for
// -1, *dos_error (when given) gets the DOS error of the open, so that the
// console can tell a missing file from one out of reach.
int16_t slot_console_open(SlotHandle& h, const std::string& path,
                          int* dos_error = nullptr);

// Verified count over slots 0..n-1: reads the status area once; for every
// slot marked 01 tries its lock: a lock that cannot be had means the slot is
// held (counted, also when this handle holds it); a lock that can be had
// means the slot is stale: 00 is written while the test lock is held, then
// the lock is released, and the slot is not counted. Slots not marked 01
// are not examined. Returns the count, or -2 when nothing is open.
// (This is also the QUORVA-DOS2 count.)
int slot_verified_count(SlotHandle& h, int n);

// The slots among 0..n-1 that the status area shows free: one read, no
// lock (a slot marked in use may be stale, one marked free may be taken
// the next moment; an attempt decides). -2 when nothing is open.
int slot_free_marked(SlotHandle& h, int n);

// Holder listing over slots 0..n-1, by locks alone (status bytes are not
// looked at; nothing in the file changes): a slot is held exactly when its
// lock cannot be had, and its holder is the user id stored for it, cut at
// its first NUL (at most 8 characters). first_holder starts at slot 0,
// next_holder after the last holder found. They return true and set
// *user_id when a holder was found, false when none is left or nothing is
// open. A slot this handle holds itself is listed too.
bool slot_first_holder(SlotHandle& h, int n, std::string* user_id);
bool slot_next_holder(SlotHandle& h, int n, std::string* user_id);

}  // namespace metering

#endif  // QUORVA_METERING_SLOT_FILE_H_
