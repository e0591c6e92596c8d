// wait_queue.h: the wait queue of a program number: the users waiting for
// a slot, in the order they arrived, as a ticket lock over byte locks.
//
// Two places hold it. Its locks lie in the program's SlotFile, far beyond
// the slot data (which they never block, on Windows either):
//   kQueueMutexOffset          the ticket mutex, held only while a ticket
//                              is handed out or a dead record cleared;
//   kQueuePlaceOffset + p      place p (0 .. kQueuePlaces-1), locked by
//                              its waiter for as long as it waits.
// Its records lie in the queue file "<log>\<n>.@QU" beside the SlotFile:
//   0  .. 7    "QUORVAQ1"
//   8  .. 11   next ticket (unsigned 32-bit; 0 in a new file means 1)
//   12 .. 15   reserved, zero
//   16 + 128p  place p's record: ticket (unsigned 32-bit, 0 = empty),
//              4 reserved bytes, since (signed 64-bit seconds since
//              1970 UTC, the waiter's clock: shown, never compared), user
//              id (50-byte text field), extra info (50-byte text field),
//              12 reserved bytes.
//
// A ticket is handed out under the mutex, so arrival order is the order of
// the tickets and no workstation's clock takes part in it. A waiter's
// liveness is its place lock: whatever ends it (Esc, a kill, a machine
// whose locks the server drops) ends its place, and the waiters behind it
// skip a record whose place is not locked. Nobody sweeps.
//
// Stubs that predate the queue do not queue: they take slots as before.
#ifndef QUORVA_METERING_WAIT_QUEUE_H_
#define QUORVA_METERING_WAIT_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace metering {

inline constexpr int kQueuePlaces = 256;
inline constexpr uint64_t kQueueMutexOffset = 0x20000000;
inline constexpr uint64_t kQueuePlaceOffset = kQueueMutexOffset + 1;
inline constexpr size_t kQueueHeaderSize = 16;
inline constexpr size_t kQueueRecordSize = 128;
inline constexpr size_t kQueueTextSize = 50;
inline constexpr size_t kQueueFileSize =
    kQueueHeaderSize + kQueuePlaces * kQueueRecordSize;
inline constexpr char kQueueMagic[] = "QUORVAQ1";
static_assert(kQueuePlaceOffset + kQueuePlaces < 0x40000000,
              "the places stay clear of the data files' mutex byte");
static_assert(16 + 2 * kQueueTextSize + 12 == kQueueRecordSize);

// The queue file of a SlotFile: its name with the extension ".@QU".
std::string queue_file_path(const std::string& slot_file);

// One waiter as the records show it.
struct QueueRecord {
  uint32_t ticket = 0;  // 0: an empty record
  int64_t since = 0;
  std::string user_id;
  std::string extra_info;
};

void encode_queue_record(const QueueRecord& r, uint8_t* out);
QueueRecord decode_queue_record(const uint8_t* in);

// True when somebody holds a place, on a SlotFile handle open for writing:
// a look at the whole place range (a lock and its release where the system
// cannot ask without one), again a few times a millisecond apart when it
// finds a holder, since another newcomer's look holds the range only for
// that moment. A range that cannot be asked about counts as held.
bool queue_has_waiters(plat::File& slots);

// A waiter's own place.
struct QueuePlace {
  bool joined = false;
  uint32_t ticket = 0;
  int place = 0;
  plat::File queue;  // the queue file, open read-write
};

// Joins the queue of the SlotFile `slots` (open read-write): the queue file
// is opened (created when missing, with the SlotFile's access rights), a
// ticket is handed out under the mutex (tried for about two seconds), the
// place is locked and the record written. False when any of it fails:
// the caller then waits without a queue, as a stub that predates it.
bool queue_join(plat::File& slots, const std::string& slot_file,
                const QueueRecord& who, QueuePlace* out);

// Gives the place up: the record is emptied while the place is still
// locked, then the place unlocked and the queue file closed.
void queue_leave(plat::File& slots, QueuePlace* me);

// The live waiters ahead of `me`: reads the records once; a record with a
// smaller ticket counts while its place is locked. Only the nearest
// `probe_limit` such records are probed (each one lock attempt); records
// beyond them count as live without a probe, so that a waiter far back
// pays one read. A record found dead is emptied (under its place lock, so
// no newcomer's record is touched). -1 when the records cannot be read.
int queue_ahead(plat::File& slots, QueuePlace& me, int probe_limit);

// What a waiter sees ahead of it: how many wait there, and the places of
// the first of them and of the one right ahead, which it can watch.
struct QueueView {
  int ahead = -1;        // -1 when the records cannot be read
  int front_place = -1;  // both -1 when nobody is ahead
  int next_place = -1;
};

// Reads the records once and probes from both ends: from the nearest
// record back and from the oldest on, each until a live one answers (the
// dead ones emptied, as queue_ahead does); the records between count as
// live without a probe. So the places it gives are live ones, at a cost of
// one read and about two lock attempts.
QueueView queue_view(plat::File& slots, QueuePlace& me);

// The live waiters in arrival order, for the console: every record whose
// place is locked (nothing is changed).
// An empty list when the queue file is missing or unreadable.
std::vector<QueueRecord> queue_waiters(plat::File& slots,
                                       const std::string& slot_file);

}  // namespace metering

#endif  // QUORVA_METERING_WAIT_QUEUE_H_
