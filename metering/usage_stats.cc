// usage_stats.cc: the statistics counters and their locked update.
#include "metering/usage_stats.h"

#include <cstring>

#include "metering/record_fields.h"

namespace metering {

namespace S = stats_layout;

// Builds all twelve bytes locally, then copies only the first `size`. A caller asking for 8 gets
// peak, waits, cancels and accesses, while `over` and `reserved` are dropped. A `size` above 12 is
// cut to 12, and the rest of `out` keeps its old content.
void encode_usage_stats(const UsageStats& s, uint8_t* out, size_t size) {
  uint8_t buf[kConsoleStatsSize];
  encode_u16(buf + S::kPeak, s.peak);
  encode_u16(buf + S::kWaits, s.waits);
  encode_u16(buf + S::kCancels, s.cancels);
  encode_u16(buf + S::kAccesses, s.accesses);
  encode_u16(buf + S::kOver, s.over);
  encode_u16(buf + S::kReserved, s.reserved);
  if (size > sizeof buf) size = sizeof buf;
  std::memcpy(out, buf, size);
}

// Copies the input over a zeroed buffer, so short input needs no case of its own: the bytes 05 00
// 07 give peak 5, waits 7 and zero for the rest.
UsageStats decode_usage_stats(const uint8_t* data, size_t size) {
  uint8_t buf[kConsoleStatsSize] = {};
  if (size > sizeof buf) size = sizeof buf;
  if (size > 0) std::memcpy(buf, data, size);
  UsageStats s;
  s.peak = decode_u16(buf + S::kPeak);
  s.waits = decode_u16(buf + S::kWaits);
  s.cancels = decode_u16(buf + S::kCancels);
  s.accesses = decode_u16(buf + S::kAccesses);
  s.over = decode_u16(buf + S::kOver);
  s.reserved = decode_u16(buf + S::kReserved);
  return s;
}

void apply_stats_event(UsageStats* s, StatsEvent event, int16_t limit,
                       int in_use) {
  // uint16_t arithmetic: the counters wrap at 65536.
  switch (event) {
    case StatsEvent::kCancelledWait:
      // Assigned, not raised to a maximum: a peak of 9 drops to 5 when the limit is 5. A limit of
      // -1 is stored as 65535.
      s->peak = static_cast<uint16_t>(limit);
      s->waits = static_cast<uint16_t>(s->waits + 1);
      s->cancels = static_cast<uint16_t>(s->cancels + 1);
      break;
    case StatsEvent::kStartAfterWait:
      s->waits = static_cast<uint16_t>(s->waits + 1);
      s->peak = static_cast<uint16_t>(limit);
      s->accesses = static_cast<uint16_t>(s->accesses + 1);
      break;
    case StatsEvent::kStartWithoutWait:
      // The peak compares unsigned: a peak shown as negative is above any
      // count and stays.
      if (in_use >= 0 && static_cast<uint32_t>(in_use) > s->peak) {
        s->peak = static_cast<uint16_t>(in_use);
      }
      s->accesses = static_cast<uint16_t>(s->accesses + 1);
      break;
  }
}

int update_stats_file(plat::File& f, StatsEvent event, int16_t limit,
                      int in_use, UsageStats* after) {
  // Without the lock the update still goes ahead: a start must be counted
  // even when a peer hangs on to the lock past the bound.
  bool locked = plat::lock_range_wait(f, plat::kMutexByte, 1,
                                      kStatsLockTimeoutMs) ==
                plat::LockResult::kLocked;
  uint8_t buf[kStubStatsSize] = {};
  long got = plat::read_at(f, 0, buf, sizeof buf);
  if (got < 0) {
    // Counters that could not be read are not zeros: writing them back
    // would reset every count of the program (a Windows peer holding the
    // counters' bytes, a network error). This start goes uncounted.
    if (locked) plat::unlock_range(f, plat::kMutexByte, 1);
    return kStatsReadFailed;
  }
  UsageStats s = decode_usage_stats(buf, static_cast<size_t>(got));
  apply_stats_event(&s, event, limit, in_use);
  encode_usage_stats(s, buf, sizeof buf);
  long put = plat::write_at(f, 0, buf, sizeof buf);
  if (locked) plat::unlock_range(f, plat::kMutexByte, 1);
  if (after != nullptr) *after = s;
  return put == static_cast<long>(sizeof buf) ? 0 : plat::kErrGeneralFailure;
}

int read_console_stats(const std::string& path, UsageStats* out) {
  *out = UsageStats{};
  uint8_t buf[kConsoleStatsSize] = {};
  long got = 0;
  int rc = read_file_head(path, buf, sizeof buf, &got);
  if (rc != 0) return rc;
  *out = decode_usage_stats(buf, got > 0 ? static_cast<size_t>(got) : 0);
  // A failed read arrives here with `rc` 0 and a negative `got`; a short read counts as success.
  return got < 0 ? plat::kErrGeneralFailure : 0;
}

int clear_stats_file(const std::string& path) {
  plat::File f;
  plat::OpenMode mode{.access = plat::Access::kReadWrite, .no_follow = true};
  int rc = plat::open_file(path, mode, &f);
  if (rc != 0) return rc;
  // As in update_stats_file, a timeout does not stop the write; `locked` only decides whether
  // there is a range to release.
  bool locked = plat::lock_range_wait(f, plat::kMutexByte, 1,
                                      kStatsLockTimeoutMs) ==
                plat::LockResult::kLocked;
  // Covers `over` and `reserved` too, which update_stats_file never writes.
  uint8_t zeros[kConsoleStatsSize] = {};
  long put = plat::write_at(f, 0, zeros, sizeof zeros);
  if (locked) plat::unlock_range(f, plat::kMutexByte, 1);
  plat::close_file(f);
  return put == static_cast<long>(sizeof zeros) ? 0 : kStatsWriteFailed;
}

}  // namespace metering
