// edit.cc: changing a metered program's Limit and renewing its stub copy.
#include "console/admin/edit.h"

#include <cstring>

#include "console/admin/executables/executable.h"
#include "console/admin/install.h"
#include "metering/record_fields.h"
#include "metering/names.h"
#include "metering/program_record.h"
#include "platform/platform.h"

namespace console {
namespace {

namespace L = metering::record_layout;

constexpr const char* kOpenError = "ERROR-021 Opening QUORVA Lock Info";
constexpr const char* kReadError = "ERROR-022 Reading QUORVA Lock Info";
constexpr const char* kSeekError = "ERROR-023 Seeking QUORVA Lock Info";
constexpr const char* kNotDeleted = "ERROR-020 Unable to update Program";

plat::OpenMode read_write() {
  // A record is never written through a planted link, and only the
  // administrator may write it.
  return {.access = plat::Access::kReadWrite, .published = true};
}

// Goes to the start of an open file (when `seek`) and writes the 379 bytes.
const char* write_back(plat::File& f, const uint8_t* rec, bool seek) {
  if (seek && plat::seek_file(f, 0, plat::Whence::kBegin) != 0) return kSeekError;
  if (plat::write_file(f, rec, metering::kProgramRecordSize) !=
      static_cast<long>(metering::kProgramRecordSize)) {
    return kDataWriteError;
  }
  return nullptr;
}

// Reads the 379 bytes of the data file; the file stays open for writing.
const char* open_record(const std::string& path, plat::File* f, uint8_t* rec) {
  plat::set_attributes(path, plat::kAttrNormal);
  if (plat::open_file(path, read_write(), f) != 0) return kOpenError;
  long got = plat::read_file(*f, rec, metering::kProgramRecordSize);
  if (got <= 0) {
    plat::close_file(*f);
    return kReadError;
  }
  return nullptr;
}

// Writes the 379 bytes over the start of an existing record file.
const char* write_record_at(const std::string& path, const uint8_t* rec) {
  plat::File f;
  if (plat::open_file(path, read_write(), &f) != 0) return kOpenError;
  const char* error = write_back(f, rec, true);
  if (plat::close_file(f) != 0 && !error) error = kDataWriteError;
  return error;
}

Outcome store(ConsoleState& s, uint16_t index, const std::string& limit_text,
              const uint16_t* checksum) {
  ProgramEntry& e = s.programs.entries[index];
  const int16_t n = e.program_number;
  uint8_t rec[metering::kProgramRecordSize] = {};
  plat::File f;
  if (const char* error =
          open_record(metering::data_file_name(s.log_dir, n), &f, rec)) {
    return Outcome::failure(error);
  }
  // The record follows the log directory configured now.
  metering::encode_text(rec + L::kStatisticsPath, L::kStatisticsPathWidth,
                        metering::record_statistics_path(s.log_dir, n));
  if (plat::seek_file(f, 0, plat::Whence::kBegin) != 0) {
    plat::close_file(f);
    return Outcome::failure(kSeekError);
  }
  const int16_t old_limit = e.limit;
  const int16_t limit = dialog_number(limit_text);
  metering::encode_i16(rec + L::kLimit, limit);
  if (checksum) {
    for (size_t i = 0; i < L::kChecksumWords; ++i) {
      metering::encode_u16(rec + L::kChecksum + 2 * i, checksum[i]);
    }
  }
  const std::string locator = program_files(e).locator;
  const char* error = write_back(f, rec, false);
  if (plat::close_file(f) != 0 && !error) error = kDataWriteError;
  Outcome o;
  if (!error) {
    // The stubs take the Limit from the data file alone, so once it holds
    // the new one the new Limit is in force: a locator that cannot take it
    // is reported, and the entry keeps the Limit the stubs go by.
    const char* locator_error = write_record_at(locator, rec);
    if (locator_error) o = Outcome::failure(locator_error);
    e.limit = limit;
    if (save_after_change(s, &o)) {
      if (locator_error) {
        o.messages.front().detail =
            "the new Limit " + std::to_string(limit) + " is in force: the data file " +
            plat::host_path(metering::data_file_name(s.log_dir, n)) +
            " holds it, the locator " + plat::host_path(locator) + " does not";
      }
      return o;
    }
  } else {
    o = Outcome::failure(error);
  }

  // The table keeps the old Limit (the data file could not take the new
  // one, or the table could not be saved), so the records go back to it; a
  // new stub copy keeps its own checksum.
  e.limit = old_limit;
  metering::encode_i16(rec + L::kLimit, old_limit);
  write_record_at(metering::data_file_name(s.log_dir, n), rec);
  write_record_at(locator, rec);
  return o;
}

}  // namespace

Outcome store_limit(ConsoleState& s, uint16_t index,
                    const std::string& limit_text) {
  if (index >= s.programs.count) return Outcome::none();
  return store(s, index, limit_text, nullptr);
}

Outcome update_stub(ConsoleState& s, uint16_t index,
                    const std::string& limit_text, StubSystem system) {
  if (index >= s.programs.count) return Outcome::none();
  const ProgramEntry& e = s.programs.entries[index];
  if (e.current_users > 0) return Outcome::failure(kInUseUpdate);
  ProgramFiles files = program_files(e);
  if (!plat::path_exists(files.kept)) return Outcome::failure(kNotMeteredError);
  // A torn or missing template is refused while the old stub copy still
  // works; the kept real program tells which system's stub it needs.
  std::string from;
  Outcome chosen =
      choose_stub_template(s, e.type, system, files.kept, kCopyStubError, &from);
  if (!chosen.ok) return chosen;
  // The fresh copy takes the program's own rights, which a guarded program
  // has lent its stub copy: it is out of the guard while the copy is made.
  struct Guard {
    const ProgramFiles& f;
    bool was = plat::is_guarded(f.kept) &&
               plat::set_guarded(f.kept, false, f.program) == 0;
    ~Guard() {
      if (was) plat::set_guarded(f.kept, true, "");
    }
  } guard{files};
  plat::set_attributes(files.program, plat::kAttrNormal);
  plat::remove_file(files.program);
  if (plat::path_exists(files.program)) return Outcome::failure(kNotDeleted);
  plat::set_attributes(from, plat::kAttrNormal);
  uint16_t checksum[3];
  if (!copy_stub(s, from, files, checksum)) return Outcome::failure(kCopyStubError);
  return store(s, index, limit_text, checksum);
}

const char* rewrite_data_limit(const std::string& path, int16_t limit) {
  uint8_t rec[metering::kProgramRecordSize] = {};
  plat::File f;
  if (const char* error = open_record(path, &f, rec)) return error;
  metering::encode_i16(rec + L::kLimit, limit);
  const char* error = write_back(f, rec, true);
  if (plat::close_file(f) != 0 && !error) error = kDataWriteError;
  return error;
}

}  // namespace console
