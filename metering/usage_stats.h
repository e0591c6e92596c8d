// usage_stats.h: the per-program statistics file <n>.LOG (UsageStats).
//
// Six 16-bit little-endian counters. The stub reads and rewrites only the
// first 8 bytes (peak, waits, cancels, accesses); the console reads the
// first 12. Counters wrap at 65536; the console shows them signed.
//
// The stub's read-modify-write is serialized between processes and
// workstations by a lock on plat::kMutexByte (1 GiB), never on the data
// bytes: Windows locks are mandatory, and a lock on bytes 0-7 would make
// the console's unlocked read fail. The console's read takes no lock.
#ifndef QUORVA_METERING_USAGE_STATS_H_
#define QUORVA_METERING_USAGE_STATS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace metering {

inline constexpr size_t kStubStatsSize = 8;      // read and written by the stub
inline constexpr size_t kConsoleStatsSize = 12;  // read and cleared by the console

namespace stats_layout {
inline constexpr size_t kPeak = 0;
inline constexpr size_t kWaits = 2;
inline constexpr size_t kCancels = 4;
inline constexpr size_t kAccesses = 6;
inline constexpr size_t kOver = 8;
inline constexpr size_t kReserved = 10;
}  // namespace stats_layout
static_assert(stats_layout::kAccesses + 2 == kStubStatsSize);
static_assert(stats_layout::kReserved + 2 == kConsoleStatsSize);

struct UsageStats {
  uint16_t peak = 0;
  uint16_t waits = 0;
  uint16_t cancels = 0;
  uint16_t accesses = 0;
  uint16_t over = 0;      // never changed by the stub
  uint16_t reserved = 0;  // never changed by the stub
};

// Encodes the first `size` bytes (8 or 12; at most 12) of the record.
void encode_usage_stats(const UsageStats& s, uint8_t* out, size_t size);
// Decodes `size` bytes; counters the bytes do not fill read as zero (a
// counter half present keeps its low byte).
UsageStats decode_usage_stats(const uint8_t* data, size_t size);

// The three updates a start makes. All additions wrap at 65536.
enum class StatsEvent {
  kCancelledWait,     // peak := limit; waits += 1; cancels += 1
  kStartAfterWait,    // waits += 1; peak := limit; accesses += 1
  kStartWithoutWait,  // peak := in_use when greater (unsigned); accesses += 1
};

// Applies one update. `in_use` is the count of slots in use among the first
// Limit, own slot included (only the start without waiting uses it).
void apply_stats_event(UsageStats* s, StatsEvent event, int16_t limit,
                       int in_use);

// How long the stub waits for the update lock before updating without it:
// losing a start's count is worse than the small chance of a lost update
// when a peer hangs on to the lock.
inline constexpr int kStatsLockTimeoutMs = 5000;

// The stub's update on a statistics file it has opened read-write: takes
// the update lock (bounded wait), reads 8 bytes at offset 0 (a short read
// leaves the missing counters zero), applies the event, writes the 8 bytes
// at offset 0, releases the lock. The file stays open. A read that fails
// writes nothing and returns kStatsReadFailed, *after left as it was;
// otherwise returns 0, or kErrGeneralFailure when the write failed. The
// stub goes on with the start either way. *after, when given, receives the
// counters as written.
inline constexpr int kStatsReadFailed = -2;
int update_stats_file(plat::File& f, StatsEvent event, int16_t limit,
                      int in_use, UsageStats* after = nullptr);

// The console's read: opens the file read-only, deny-none, never through a
// link, reads up to 12 bytes, closes. Takes no lock. Returns 0, or the DOS error of the open;
// *out holds zeros for whatever could not be read.
int read_console_stats(const std::string& path, UsageStats* out);

// The console's clear: writes 12 zero bytes at offset 0 of an existing
// file (read-write, deny-none, a link refused with kErrAccessDenied) under
// the update lock, so that it does not
// interleave with a stub's update. Returns 0, a DOS error of the open
// (kErrGeneralFailure included, for errors the open does not map), or
// kStatsWriteFailed for a failed or short write: the two must not be told
// apart by the code alone.
inline constexpr int kStatsWriteFailed = -1;
int clear_stats_file(const std::string& path);

}  // namespace metering

#endif  // QUORVA_METERING_USAGE_STATS_H_
