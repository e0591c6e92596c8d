// edit.cc: changing a metered program's Limit and renewing its stub copy.
#include "console/admin/edit.h"

#include <cstring>

#include "console/admin/install.h"
#include "metering/coding.h"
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
  // A record is never written through a planted link.
  return {.access = plat::Access::kReadWrite, .no_follow = true};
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
  int16_t limit = dialog_number(limit_text);
  e.limit = limit;
  metering::encode_i16(rec + L::kLimit, limit);
  if (checksum) {
    for (size_t i = 0; i < L::kChecksumWords; ++i) {
      metering::encode_u16(rec + L::kChecksum + 2 * i, checksum[i]);
    }
  }
  Outcome o;
  const char* error = write_back(f, rec, false);
  if (plat::close_file(f) != 0 && !error) error = kDataWriteError;
  if (!error) {
    plat::File loc;
    if (plat::open_file(program_files(e).locator, read_write(), &loc) != 0) {
      error = kOpenError;
    } else {
      error = write_back(loc, rec, true);
      if (plat::close_file(loc) != 0 && !error) error = kDataWriteError;
    }
  }
  if (error) o = Outcome::failure(error);
  // The entry holds the new Limit since the data file was opened.
  save_after_change(s, &o);
  return o;
}

}  // namespace

Outcome store_limit(ConsoleState& s, uint16_t index,
                    const std::string& limit_text) {
  if (index >= s.programs.count) return Outcome::none();
  return store(s, index, limit_text, nullptr);
}

Outcome update_stub(ConsoleState& s, uint16_t index,
                    const std::string& limit_text) {
  if (index >= s.programs.count) return Outcome::none();
  const ProgramEntry& e = s.programs.entries[index];
  if (e.current_users > 0) return Outcome::failure(kInUseUpdate);
  ProgramFiles files = program_files(e);
  if (!plat::path_exists(files.kept)) return Outcome::failure(kNotMeteredError);
  plat::set_attributes(files.program, plat::kAttrNormal);
  plat::remove_file(files.program);
  if (plat::path_exists(files.program)) return Outcome::failure(kNotDeleted);
  plat::set_attributes(stub_template(s, e.type), plat::kAttrNormal);
  uint16_t checksum[3];
  if (!copy_stub(s, e.type, files, checksum)) return Outcome::failure(kCopyStubError);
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
