// wait_queue.cc: the wait queue as a ticket lock over byte locks.
#include "metering/wait_queue.h"

#include <algorithm>
#include <cstring>

#include "metering/record_fields.h"
#include "metering/names.h"

namespace metering {
namespace {

constexpr size_t kTicketAt = 0;
constexpr size_t kSinceAt = 8;
constexpr size_t kUserIdAt = 16;
constexpr size_t kExtraInfoAt = kUserIdAt + kQueueTextSize;
constexpr size_t kNextTicketAt = 8;
// Joining tries the ticket lock this often, a short pause apart (about two
// seconds in all). A place busy at this many tries in a row is held by a
// waiter, not by a newcomer's momentary look at the whole range.
constexpr int kJoinAttempts = 800;
constexpr int kJoinPauseMs = 2;
constexpr int kBusyPlaceAttempts = 20;

uint64_t place_offset(int place) {
  return kQueuePlaceOffset + static_cast<uint64_t>(place);
}

uint64_t record_offset(int place) {
  return kQueueHeaderSize + static_cast<uint64_t>(place) * kQueueRecordSize;
}

int place_of(uint32_t ticket) { return static_cast<int>(ticket % kQueuePlaces); }

bool lock(plat::File& f, uint64_t at) {
  return plat::lock_range(f, at, 1) == plat::LockResult::kLocked;
}

// The records as one read; what the file lacks reads as empty.
bool read_records(plat::File& queue, std::vector<uint8_t>* bytes) {
  bytes->assign(kQueuePlaces * kQueueRecordSize, 0);
  return plat::read_at(queue, kQueueHeaderSize, bytes->data(), bytes->size()) >=
         0;
}

uint32_t ticket_at(const std::vector<uint8_t>& records, int place) {
  return plat::decode_u32(records.data() + place * kQueueRecordSize + kTicketAt);
}

bool write_ticket(plat::File& queue, int place, uint32_t ticket) {
  uint8_t b[4];
  plat::encode_u32(b, ticket);
  return plat::write_at(queue, record_offset(place) + kTicketAt, b, 4) == 4;
}

// Empties the record at `place` when it still holds `ticket`. Called with
// the place locked by this handle, which a newcomer needs before it writes
// there.
void clear_dead(plat::File& queue, int place, uint32_t ticket) {
  uint8_t b[4] = {};
  if (plat::read_at(queue, record_offset(place) + kTicketAt, b, 4) == 4 &&
      plat::decode_u32(b) == ticket) {
    write_ticket(queue, place, 0);
  }
}

int open_queue_file(const std::string& path, plat::File* f) {
  // Never through a link planted in the log directory.
  plat::OpenMode mode{.access = plat::Access::kReadWrite, .no_follow = true};
  return plat::open_file(path, mode, f);
}

// Opens the queue file, making it when the share has none yet; the users
// who may use the SlotFile may use it too.
bool open_or_create(const std::string& slot_file, plat::File* f) {
  const std::string path = queue_file_path(slot_file);
  if (open_queue_file(path, f) == 0) return true;
  plat::OpenMode mode{.access = plat::Access::kReadWrite,
                      .disposition = plat::Disposition::kCreateNew,
                      .no_follow = true};
  if (plat::open_file(path, mode, f) == 0) {
    plat::copy_access(slot_file, path);
    return true;
  }
  // Another waiter made it first.
  return open_queue_file(path, f) == 0;
}

}  // namespace

std::string queue_file_path(const std::string& slot_file) {
  DosPath p = split_path(slot_file);
  p.ext = ".@QU";
  return join_path(p);
}

void encode_queue_record(const QueueRecord& r, uint8_t* out) {
  std::memset(out, 0, kQueueRecordSize);
  plat::encode_u32(out + kTicketAt, r.ticket);
  const uint64_t since = static_cast<uint64_t>(r.since);
  plat::encode_u32(out + kSinceAt, static_cast<uint32_t>(since));
  plat::encode_u32(out + kSinceAt + 4, static_cast<uint32_t>(since >> 32));
  encode_text(out + kUserIdAt, kQueueTextSize, r.user_id);
  encode_text(out + kExtraInfoAt, kQueueTextSize, r.extra_info);
}

QueueRecord decode_queue_record(const uint8_t* in) {
  QueueRecord r;
  r.ticket = plat::decode_u32(in + kTicketAt);
  const uint64_t since = plat::decode_u32(in + kSinceAt) |
                         static_cast<uint64_t>(plat::decode_u32(in + kSinceAt + 4))
                             << 32;
  r.since = static_cast<int64_t>(since);
  r.user_id = decode_text(in + kUserIdAt, kQueueTextSize);
  r.extra_info = decode_text(in + kExtraInfoAt, kQueueTextSize);
  return r;
}

// How many times a newcomer looks for a waiter before it believes one.
constexpr int kWaiterLooks = 4;

bool queue_has_waiters(plat::File& slots) {
  // Asked without taking a lock where the system can (POSIX), so newcomers
  // arriving together never take each other's look for a waiter. Where a
  // look is a lock (Windows), another newcomer's look holds the places for
  // two calls only, while a waiter holds its place for its whole wait: a
  // refusal that clears within a few milliseconds was such a look.
  for (int look = 0; look < kWaiterLooks; ++look) {
    if (look > 0) plat::sleep_ms(1);
    if (plat::lock_holder(slots, kQueuePlaceOffset, kQueuePlaces) ==
        plat::LockHolder::kNone) {
      return false;
    }
  }
  return true;
}

bool queue_join(plat::File& slots, const std::string& slot_file,
                const QueueRecord& who, QueuePlace* out) {
  out->joined = false;
  if (!open_or_create(slot_file, &out->queue)) return false;
  // The ticket lock is held for a few calls only, never across a wait, so
  // that a crowd arriving together gets through it quickly.
  int busy_place = 0;
  for (int attempt = 0; attempt < kJoinAttempts; ++attempt) {
    if (attempt > 0) plat::sleep_ms(kJoinPauseMs);
    if (!lock(slots, kQueueMutexOffset)) continue;
    uint8_t header[kQueueHeaderSize] = {};
    plat::read_at(out->queue, 0, header, sizeof header);
    uint32_t next = std::memcmp(header, kQueueMagic, 8) == 0
                        ? plat::decode_u32(header + kNextTicketAt)
                        : 0;
    if (next == 0) next = 1;
    std::memcpy(header, kQueueMagic, 8);
    bool placed = lock(slots, place_offset(place_of(next)));
    bool written = false;
    if (placed) {
      QueueRecord r = who;
      r.ticket = next;
      uint8_t rec[kQueueRecordSize];
      encode_queue_record(r, rec);
      plat::encode_u32(header + kNextTicketAt, next + 1 == 0 ? 1 : next + 1);
      written = plat::write_at(out->queue, record_offset(place_of(next)), rec,
                               sizeof rec) == static_cast<long>(sizeof rec) &&
                plat::write_at(out->queue, 0, header, sizeof header) ==
                    static_cast<long>(sizeof header);
      if (!written) plat::unlock_range(slots, place_offset(place_of(next)), 1);
    } else if (++busy_place >= kBusyPlaceAttempts) {
      // Not a newcomer's look at the range: a waiter kQueuePlaces tickets
      // older still holds the place, and the ticket is passed over.
      plat::encode_u32(header + kNextTicketAt, next + 1 == 0 ? 1 : next + 1);
      plat::write_at(out->queue, 0, header, sizeof header);
      busy_place = 0;
    }
    plat::unlock_range(slots, kQueueMutexOffset, 1);
    if (written) {
      out->joined = true;
      out->ticket = next;
      out->place = place_of(next);
      return true;
    }
    if (placed) break;  // the files cannot be written
  }
  plat::close_file(out->queue);
  return false;
}

void queue_leave(plat::File& slots, QueuePlace* me) {
  if (!me->joined) return;
  write_ticket(me->queue, me->place, 0);
  plat::unlock_range(slots, place_offset(me->place), 1);
  plat::close_file(me->queue);
  me->joined = false;
}

namespace {

// The records ahead of `me` as (ticket, place), nearest first. Tickets wrap
// only after 4 billion arrivals, which this comparison ignores.
bool records_ahead(QueuePlace& me, std::vector<std::pair<uint32_t, int>>* out) {
  std::vector<uint8_t> records;
  if (!me.joined || !read_records(me.queue, &records)) return false;
  out->clear();
  for (int p = 0; p < kQueuePlaces; ++p) {
    uint32_t t = ticket_at(records, p);
    if (t != 0 && t < me.ticket) out->emplace_back(t, p);
  }
  std::sort(out->begin(), out->end(), std::greater<>());
  return true;
}

// True when the record's waiter still holds its place; a dead one's record
// is emptied.
bool probe_alive(plat::File& slots, QueuePlace& me, uint32_t ticket,
                 int place) {
  if (!lock(slots, place_offset(place))) return true;
  clear_dead(me.queue, place, ticket);
  plat::unlock_range(slots, place_offset(place), 1);
  return false;
}

}  // namespace

int queue_ahead(plat::File& slots, QueuePlace& me, int probe_limit) {
  std::vector<std::pair<uint32_t, int>> ahead;
  if (!records_ahead(me, &ahead)) return -1;
  int live = 0;
  for (size_t i = 0; i < ahead.size(); ++i) {
    if (static_cast<int>(i) >= probe_limit) {
      live += static_cast<int>(ahead.size() - i);
      break;
    }
    if (probe_alive(slots, me, ahead[i].first, ahead[i].second)) ++live;
  }
  return live;
}

QueueView queue_view(plat::File& slots, QueuePlace& me) {
  QueueView v;
  std::vector<std::pair<uint32_t, int>> ahead;
  if (!records_ahead(me, &ahead)) return v;
  // [near, far) are the records not yet found dead, nearest first.
  size_t near = 0, far = ahead.size();
  while (near < far &&
         !probe_alive(slots, me, ahead[near].first, ahead[near].second)) {
    ++near;
  }
  if (near < far) {
    while (far - 1 > near && !probe_alive(slots, me, ahead[far - 1].first,
                                          ahead[far - 1].second)) {
      --far;
    }
    v.next_place = ahead[near].second;
    v.front_place = ahead[far - 1].second;
  }
  v.ahead = static_cast<int>(far - near);
  return v;
}

std::vector<QueueRecord> queue_waiters(plat::File& slots,
                                       const std::string& slot_file) {
  std::vector<QueueRecord> live;
  plat::File queue;
  plat::OpenMode mode{.access = plat::Access::kRead, .no_follow = true};
  if (plat::open_file(queue_file_path(slot_file), mode, &queue) != 0) {
    return live;
  }
  std::vector<uint8_t> records;
  if (!read_records(queue, &records)) return live;
  for (int p = 0; p < kQueuePlaces; ++p) {
    QueueRecord r = decode_queue_record(records.data() + p * kQueueRecordSize);
    if (r.ticket == 0 || place_of(r.ticket) != p) continue;
    if (lock(slots, place_offset(p))) {
      plat::unlock_range(slots, place_offset(p), 1);
      continue;
    }
    live.push_back(std::move(r));
  }
  std::sort(live.begin(), live.end(),
            [](const QueueRecord& a, const QueueRecord& b) {
              return a.ticket < b.ticket;
            });
  return live;
}

}  // namespace metering
