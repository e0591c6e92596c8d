// slot_file.cc: the slot-file layer (usage slots as one-byte locks).
#include "metering/slot_file.h"

#include <cstdio>
#include <cstring>

namespace metering {

namespace {

SlotOutput& output_hook() {
  static SlotOutput hook;
  return hook;
}

void emit(const std::string& text) {
  SlotOutput& hook = output_hook();
  if (hook) {
    hook(text);
  } else {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
}

// The slots an operation may touch: never beyond the 1024 of the layout.
int clamp_slots(int n) {
  if (n <= 0) return 0;
  return n > kMaxSlots ? kMaxSlots : n;
}

// One read of the whole status area; what lies beyond the end of the file
// (or a read that fails) counts as free.
void read_status(SlotHandle& h) {
  uint8_t buf[kMaxSlots] = {};
  plat::read_at(h.file, kStatusAreaOffset, buf, sizeof buf);
  std::memcpy(h.status(), buf, sizeof buf);
}

// Writes one status byte; true when it was written. Only ever called while
// this handle holds the slot's lock.
bool write_status(SlotHandle& h, int slot, uint8_t value) {
  h.status()[slot] = value;
  return plat::write_at(h.file, kStatusAreaOffset + slot, &value, 1) == 1;
}

bool try_lock(SlotHandle& h, int slot) {
  return plat::lock_range(h.file, kLockAreaOffset + slot, 1) ==
         plat::LockResult::kLocked;
}

void unlock(SlotHandle& h, int slot) {
  plat::unlock_range(h.file, kLockAreaOffset + slot, 1);
}

void take_slot(SlotHandle& h, int slot, const uint8_t* user_id) {
  uint8_t id[kSlotUserIdSize] = {};
  if (user_id != nullptr) std::memcpy(id, user_id, sizeof id);
  write_status(h, slot, kSlotInUse);
  plat::write_at(h.file, kUserIdAreaOffset + kSlotUserIdSize * slot, id,
                 sizeof id);
  h.held = true;
  h.taken = true;
  h.slot_index = static_cast<int16_t>(slot);
}

// Gives back the held slot: 00 while the lock is still ours, then unlock.
bool give_back(SlotHandle& h) {
  bool written = write_status(h, h.slot_index, kSlotFree);
  unlock(h, h.slot_index);
  h.held = false;
  return written;
}

// Resets every slot marked in use whose lock nobody holds; returns how many
// marked slots are really held.
int sweep(SlotHandle& h, int n) {
  int m = clamp_slots(n);
  int held = 0;
  if (m == 0) return 0;
  read_status(h);
  for (int i = 0; i < m; ++i) {
    if (h.status()[i] != kSlotInUse) continue;
    if (try_lock(h, i)) {
      write_status(h, i, kSlotFree);
      unlock(h, i);
    } else {
      ++held;
    }
  }
  return held;
}

int16_t do_open(SlotHandle& h, const std::string& path, bool quiet,
                int* dos_error = nullptr) {
  if (!quiet) emit(slot_identification(h.variant));
  if (h.open) return -2;
  // A link planted in the log directory would have the status byte and
  // the user id written into whatever it points to.
  plat::OpenMode mode{.access = plat::Access::kReadWrite, .no_follow = true};
  if (int rc = plat::open_file(path, mode, &h.file); rc != 0) {
    if (dos_error) *dos_error = rc;
    return -1;
  }
  h.open = true;
  h.held = false;
  h.taken = false;
  h.last_holder = -1;
  return 0;
}

int16_t do_close(SlotHandle& h, int16_t n) {
  if (!h.open) return -2;
  if (h.held) give_back(h);
  if (h.variant == SlotVariant::kQuorva && h.taken) sweep(h, n);
  int rc = plat::close_file(h.file);
  h.open = false;
  h.taken = false;
  return rc == 0 ? 0 : -1;
}

int16_t do_acquire(SlotHandle& h, int16_t n, const uint8_t* user_id) {
  if (!h.open) return -2;
  if (h.held) return -3;
  int m = clamp_slots(n);
  if (m == 0) return -1;
  read_status(h);
  // First pass: only slots the status area shows free, so that a stale
  // slot is used only when nothing else is left.
  for (int i = 0; i < m; ++i) {
    if (h.status()[i] == kSlotInUse) continue;
    if (try_lock(h, i)) {
      take_slot(h, i, user_id);
      return 0;
    }
  }
  // Second pass: any slot whose lock can be had, stale ones included.
  for (int i = 0; i < m; ++i) {
    if (try_lock(h, i)) {
      take_slot(h, i, user_id);
      return 0;
    }
  }
  return -1;
}

int16_t do_release(SlotHandle& h) {
  if (!h.open) return -2;
  if (!h.held) return 0;
  return give_back(h) ? 1 : -1;
}

int16_t do_count(SlotHandle& h, int16_t n) {
  if (!h.open) return -2;
  if (h.variant == SlotVariant::kQuorvaDos2) {
    return static_cast<int16_t>(slot_verified_count(h, n));
  }
  int m = clamp_slots(n);
  if (m == 0) return 0;
  read_status(h);
  int count = 0;
  for (int i = 0; i < m; ++i) {
    if (h.status()[i] == kSlotInUse) ++count;
  }
  return static_cast<int16_t>(count);
}

// Holder listing from slot `from`: the lock alone says who holds a slot.
bool find_holder(SlotHandle& h, int from, int n, std::string* user_id) {
  if (!h.open) return false;
  int m = clamp_slots(n);
  for (int s = from < 0 ? 0 : from; s < m; ++s) {
    if (try_lock(h, s)) {
      unlock(h, s);
      continue;
    }
    SlotUserId id = {};
    plat::read_at(h.file, kUserIdAreaOffset + kSlotUserIdSize * s, id.data(),
                  id.size());
    if (user_id != nullptr) *user_id = slot_user_id_text(id);
    h.last_holder = s;
    return true;
  }
  h.last_holder = m;
  return false;
}

}  // namespace

SlotUserId make_slot_user_id(const std::string& user_id) {
  SlotUserId id = {};
  for (size_t i = 0; i < id.size() && i < user_id.size(); ++i) {
    id[i] = static_cast<uint8_t>(user_id[i]);
  }
  return id;
}

std::string slot_user_id_text(const SlotUserId& id) {
  size_t n = 0;
  while (n < id.size() && id[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(id.data()), n);
}

SlotHandle& default_slot_handle() {
  static SlotHandle handle;
  return handle;
}

std::string slot_identification(SlotVariant variant) {
  std::string text = variant == SlotVariant::kQuorvaDos2
                         ? "Metering by QUORVA-API v3.00\n"
                         : "Metering by QUORVA-API v3.00.1\n";
  text += "Concurrent use metering for network programs\n";
  text += "\n\n";
  return text;
}

SlotOutput set_slot_output(SlotOutput hook) {
  SlotOutput previous = std::move(output_hook());
  output_hook() = std::move(hook);
  return previous;
}

int16_t slot_call(SlotHandle& h, int op, const std::string& path, int16_t n,
                  const uint8_t* user_id) {
  switch (op) {
    case kSlotOpen:
      return do_open(h, path, n == kSlotQuietOpen);
    case kSlotClose:
      return do_close(h, n);
    case kSlotAcquire:
      return do_acquire(h, n, user_id);
    case kSlotRelease:
      return do_release(h);
    case kSlotCountOp:
      return do_count(h, n);
    default:
      return -1;
  }
}

int16_t slot_console_open(SlotHandle& h, const std::string& path,
                          int* dos_error) {
  return do_open(h, path, true, dos_error);
}

int slot_verified_count(SlotHandle& h, int n) {
  if (!h.open) return -2;
  return sweep(h, n);
}

int slot_free_marked(SlotHandle& h, int n) {
  if (!h.open) return -2;
  int m = clamp_slots(n);
  if (m == 0) return 0;
  read_status(h);
  int free = 0;
  for (int i = 0; i < m; ++i) {
    if (h.status()[i] != kSlotInUse) ++free;
  }
  return free;
}

bool slot_first_holder(SlotHandle& h, int n, std::string* user_id) {
  return find_holder(h, 0, n, user_id);
}

bool slot_next_holder(SlotHandle& h, int n, std::string* user_id) {
  return find_holder(h, h.last_holder + 1, n, user_id);
}

}  // namespace metering
