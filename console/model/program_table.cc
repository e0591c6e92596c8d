// program_table.cc: table operations and QUORVA.LMT load and save.
#include "console/model/program_table.h"

#include <cstring>

#include "platform/platform.h"

namespace console {

void clear_table(ProgramTable* t) {
  std::memset(t->entries, 0, sizeof t->entries);
  t->count = 0;
}

int16_t next_program_number(const ProgramTable& t) {
  if (t.count == 0) return 0;
  return static_cast<int16_t>(t.entries[t.count - 1].program_number + 1);
}

bool append_entry(ProgramTable* t, const ProgramEntry& e) {
  if (t->count >= kTableCapacity) return false;
  ProgramEntry& slot = t->entries[t->count];
  slot = e;
  slot.peak_usage = slot.waits = slot.cancels = slot.total_access = 0;
  slot.current_users = slot.over_count = 0;
  ++t->count;  // counted only once complete
  return true;
}

bool remove_entry(ProgramTable* t, uint16_t k) {
  if (k >= t->count) return false;
  --t->count;
  for (uint16_t j = k; j < t->count; ++j) t->entries[j] = t->entries[j + 1];
  t->entries[t->count] = empty_entry();
  return true;
}

bool insert_entry(ProgramTable* t, uint16_t k, const ProgramEntry& e) {
  if (t->count >= kTableCapacity || k > t->count) return false;
  for (uint16_t j = t->count; j > k; --j) t->entries[j] = t->entries[j - 1];
  t->entries[k] = e;
  ++t->count;
  return true;
}

LoadResult load_table(
    const std::string& path, ProgramTable* t,
    const std::function<void(uint16_t, ProgramEntry&)>& on_entry) {
  LoadResult r;
  clear_table(t);
  plat::File f;
  plat::OpenMode mode{.access = plat::Access::kRead};
  int rc = plat::open_file(path, mode, &f);
  if (rc == plat::kErrFileNotFound) {
    // Only a missing file is created; an existing one is never replaced.
    plat::OpenMode create{
        .access = plat::Access::kReadWrite,
        .disposition = plat::Disposition::kCreateNew,
        .published = true};
    rc = plat::open_file(path, create, &f);
    if (rc == 0) r.created = true;
  }
  if (rc != 0) {
    r.dos_error = rc;
    return r;
  }
  uint8_t buf[kProgramEntrySize];
  for (;;) {
    long n = plat::read_file(f, buf, sizeof buf);
    if (n < 0) {
      // A table read only in part would be written back short at exit.
      plat::close_file(f);
      clear_table(t);
      r.dos_error = plat::kErrGeneralFailure;
      return r;
    }
    if (n == 0) break;
    if (t->count >= kTableCapacity) {
      // The table has no room beyond 100 entries; the rest is not loaded.
      r.truncated = true;
      break;
    }
    ProgramEntry& e = t->entries[t->count];
    e = decode_entry(buf, static_cast<size_t>(n));
    if (on_entry) on_entry(t->count, e);
    ++t->count;
    if (n < static_cast<long>(sizeof buf)) break;
  }
  plat::close_file(f);
  r.ok = true;
  return r;
}

std::string replacement_name(const std::string& path) {
  return path + ".$$$";
}

int save_table(const std::string& path, const ProgramTable& t) {
  // The new table is written beside the old one and then takes its place in
  // one step, so a console that fails or is killed half-way through never
  // leaves a short or empty QUORVA.LMT behind.
  std::string fresh = replacement_name(path);
  plat::set_attributes(fresh, plat::kAttrNormal);
  plat::File f;
  // Every user's tool reads it (status, users), whatever the umask.
  plat::OpenMode mode{
      .access = plat::Access::kWrite,
      .disposition = plat::Disposition::kCreateAlways,
      .published = true};
  int rc = plat::open_file(fresh, mode, &f);
  if (rc != 0) return rc;
  int result = 0;
  uint8_t buf[kProgramEntrySize];
  for (uint16_t i = 0; i < t.count && result == 0; ++i) {
    encode_entry(t.entries[i], buf);
    if (plat::write_file(f, buf, sizeof buf) != static_cast<long>(sizeof buf)) {
      result = plat::kErrGeneralFailure;
    }
  }
  if (result == 0) result = plat::flush_file(f);
  if (plat::close_file(f) != 0 && result == 0) result = plat::kErrGeneralFailure;
  if (result == 0) result = plat::set_attributes(fresh, plat::kAttrReadOnly);
  if (result == 0) result = plat::replace_file(fresh, path);
  if (result != 0) {
    plat::set_attributes(fresh, plat::kAttrNormal);
    plat::remove_file(fresh);
  }
  return result;
}

std::string table_open_error_message(int dos_error) {
  switch (dos_error) {
    case plat::kErrFileNotFound:
    case plat::kErrPathNotFound:
      return "NOT FOUND ERROR Opening QUORVA.LMT";
    case plat::kErrAccessDenied:
      return "ACCESS ERROR Opening QUORVA.LMT";
    case plat::kErrFileExists:
      return "EXIST ERROR Opening QUORVA.LMT";
    case plat::kErrInvalidAccess:
      return "INVALID MODE ERROR Opening QUORVA.LMT";
    case plat::kErrTooManyOpenFiles:
      return "FILE HANDLE ERROR Opening QUORVA.LMT";
    default:
      return "";
  }
}

}  // namespace console
