// program_record.cc: encoding and file access for ProgramRecord and
// QUORVA.ENV.
#include "metering/program_record.h"

#include <cstring>

#include "metering/record_fields.h"

namespace metering {

namespace L = record_layout;

// Converts ProgramRecord and EnvNames to fixed-size byte images and back, and moves those images
// to and from files. The encode and decode functions do no file access; the read and write
// functions wrap them, and the path-based record writer opens the file and hands over to the one
// taking an open file. Decoding works from a zero-filled buffer of full size, so absent bytes
// count as zero. The asserts here tie the offsets together, so a field moved without its
// neighbours stops the build.
static_assert(L::kFormatTag + L::kFormatTagWidth < L::kLimit);
static_assert(L::kRealProgramName + L::kRealProgramNameWidth == L::kModuleName);
static_assert(L::kStatisticsPath + L::kStatisticsPathWidth == L::kLabel);
static_assert(L::kLabel + L::kLabelWidth == L::kScanTime);
// Three 2-byte words from 244 end at 250, and the 129 reserved bytes after them end at 379.
static_assert(L::kChecksum + 2 * L::kChecksumWords == L::kReservedTail);
static_assert(L::kReservedTail + 129 == kProgramRecordSize);
// The stub's shorter read still covers every field it uses.
static_assert(L::kReservedTail <= kProgramRecordReadSize);
static_assert(2 * kEnvFieldWidth == kEnvFileSize);

void encode_program_record(const ProgramRecord& rec,
                           uint8_t out[kProgramRecordSize]) {
  // Clears the gaps no field covers, such as byte 4 and bytes 7 to 26. write_program_record passes
  // an uninitialised buffer, so without this stray memory would reach the file.
  std::memset(out, 0, kProgramRecordSize);
  // The tag is copied raw here and in decoding, so a record read with a different tag is written
  // back with that same tag.
  std::memcpy(out + L::kFormatTag, rec.format_tag, L::kFormatTagWidth);
  encode_i16(out + L::kLimit, rec.limit);
  encode_text(out + L::kRealProgramName, L::kRealProgramNameWidth,
              rec.real_program_name);
  encode_text(out + L::kModuleName, L::kModuleNameWidth, rec.module_name);
  encode_text(out + L::kStatisticsPath, L::kStatisticsPathWidth,
              rec.statistics_path);
  encode_text(out + L::kLabel, L::kLabelWidth, rec.label);
  encode_i16(out + L::kScanTime, rec.scan_time);
  out[L::kReportingLog] = rec.reporting_log;
  out[L::kAllowViolations] = rec.allow_violations;
  encode_i16(out + L::kVirusDetection, rec.virus_detection);
  encode_i16(out + L::kSuiteNumber, rec.suite_number);
  encode_i16(out + L::kTimeout, rec.timeout);
  for (size_t i = 0; i < L::kChecksumWords; ++i) {
    encode_u16(out + L::kChecksum + 2 * i, rec.checksum[i]);
  }
}

ProgramRecord decode_program_record(const uint8_t* data, size_t size) {
  // Decode from a zeroed full-size copy: a short read must look exactly like
  // a read into a zero-filled buffer.
  uint8_t buf[kProgramRecordSize] = {};
  // The cap keeps the copy inside buf when the caller holds more than one record's worth of bytes.
  if (size > kProgramRecordSize) size = kProgramRecordSize;
  if (size > 0) std::memcpy(buf, data, size);

  // Every field is overwritten from the buffer, so the struct's defaults do not survive. An empty
  // input gives suite_number and timeout 0, not -1.
  ProgramRecord rec;
  std::memcpy(rec.format_tag, buf + L::kFormatTag, L::kFormatTagWidth);
  rec.limit = decode_i16(buf + L::kLimit);
  rec.real_program_name =
      decode_text(buf + L::kRealProgramName, L::kRealProgramNameWidth);
  rec.module_name = decode_text(buf + L::kModuleName, L::kModuleNameWidth);
  rec.statistics_path =
      decode_text(buf + L::kStatisticsPath, L::kStatisticsPathWidth);
  rec.label = decode_text(buf + L::kLabel, L::kLabelWidth);
  rec.scan_time = decode_i16(buf + L::kScanTime);
  rec.reporting_log = buf[L::kReportingLog];
  rec.allow_violations = buf[L::kAllowViolations];
  rec.virus_detection = decode_i16(buf + L::kVirusDetection);
  rec.suite_number = decode_i16(buf + L::kSuiteNumber);
  rec.timeout = decode_i16(buf + L::kTimeout);
  for (size_t i = 0; i < L::kChecksumWords; ++i) {
    rec.checksum[i] = decode_u16(buf + L::kChecksum + 2 * i);
  }
  return rec;
}

namespace {

// The one read of a record: up to `size` bytes from offset 0 into `buf`
// (zeroed first), decoded. `*got` is what the read gave, -1 when it failed.
void read_head(plat::File& f, uint8_t* buf, size_t size, long* got,
               ProgramRecord* out) {
  std::memset(buf, 0, size);
  *got = plat::read_at(f, 0, buf, size);
  *out = decode_program_record(buf, *got > 0 ? static_cast<size_t>(*got) : 0);
}

int read_head(const std::string& path, uint8_t* buf, size_t size, long* got,
              ProgramRecord* out) {
  std::memset(buf, 0, size);
  *got = 0;
  int rc = read_file_head(path, buf, size, got);
  *out = decode_program_record(buf, *got > 0 ? static_cast<size_t>(*got) : 0);
  return rc;
}

}  // namespace

int read_program_record(plat::File& f, ProgramRecord* out, size_t max_bytes) {
  uint8_t buf[kProgramRecordSize];
  long got = 0;
  read_head(f, buf, max_bytes < sizeof buf ? max_bytes : sizeof buf, &got, out);
  return 0;
}

int read_program_record(const std::string& path, ProgramRecord* out,
                        size_t max_bytes) {
  uint8_t buf[kProgramRecordSize];
  long got = 0;
  return read_head(path, buf, max_bytes < sizeof buf ? max_bytes : sizeof buf,
                   &got, out);
}

int read_program_record(plat::File& f, RecordRead* out) {
  read_head(f, out->bytes, sizeof out->bytes, &out->got, &out->record);
  return 0;
}

int read_program_record(const std::string& path, RecordRead* out) {
  return read_head(path, out->bytes, sizeof out->bytes, &out->got,
                   &out->record);
}

int write_program_record(plat::File& f, const ProgramRecord& rec) {
  uint8_t buf[kProgramRecordSize];
  encode_program_record(rec, buf);
  long put = plat::write_at(f, 0, buf, sizeof buf);
  // Anything but the full 379 bytes is a failure, and a partial write is not undone.
  return put == static_cast<long>(sizeof buf) ? 0 : plat::kErrGeneralFailure;
}

int write_program_record(const std::string& path, const ProgramRecord& rec) {
  plat::File f;
  // The data file lives in the shared log directory, read by every user's
  // stub.
  plat::OpenMode mode{
      .access = plat::Access::kReadWrite,
      .disposition = plat::Disposition::kOpenAlways,
      .shared = true};
  int rc = plat::open_file(path, mode, &f);
  if (rc != 0) return rc;
  rc = write_program_record(f, rec);
  // The file is closed even after a failed write. A close error is reported only when the write
  // succeeded, so the first error is the one returned.
  if (plat::close_file(f) != 0 && rc == 0) rc = plat::kErrGeneralFailure;
  return rc;
}

// There is no memset here and write_env_file passes an uninitialised buffer, so the zeros after
// each name must come from encode_text.
void encode_env_file(const EnvNames& names, uint8_t out[kEnvFileSize]) {
  // At most 12 characters per name; the rest of each field stays zero.
  encode_text(out + kEnvUserIdVar, kEnvFieldWidth,
              names.user_id_var.substr(0, kEnvNameMax));
  encode_text(out + kEnvExtraInfoVar, kEnvFieldWidth,
              names.extra_info_var.substr(0, kEnvNameMax));
}

// The 12-character limit is not applied on reading. A longer name in the file is returned as
// stored, and is cut only when encoded again.
EnvNames decode_env_file(const uint8_t* data, size_t size) {
  uint8_t buf[kEnvFileSize] = {};
  if (size > kEnvFileSize) size = kEnvFileSize;
  if (size > 0) std::memcpy(buf, data, size);
  EnvNames names;
  names.user_id_var = decode_text(buf + kEnvUserIdVar, kEnvFieldWidth);
  names.extra_info_var = decode_text(buf + kEnvExtraInfoVar, kEnvFieldWidth);
  return names;
}

int read_env_file(const std::string& path, EnvNames* out) {
  *out = EnvNames{};
  uint8_t buf[kEnvFileSize] = {};
  long got = 0;
  int rc = read_file_head(path, buf, sizeof buf, &got);
  // Unlike the record reader, this returns without decoding; the names were already emptied at the
  // top.
  if (rc != 0) return rc;
  *out = decode_env_file(buf, got > 0 ? static_cast<size_t>(got) : 0);
  return 0;
}

int write_env_file(const std::string& path, const EnvNames& names) {
  plat::File f;
  // Starting from an emptied file means nothing older remains past byte 100, but also that the
  // previous names are gone if the write then fails.
  plat::OpenMode mode{
      .access = plat::Access::kReadWrite,
      .disposition = plat::Disposition::kCreateAlways,
      .shared = true};
  int rc = plat::open_file(path, mode, &f);
  if (rc != 0) return rc;
  uint8_t buf[kEnvFileSize];
  encode_env_file(names, buf);
  long put = plat::write_at(f, 0, buf, sizeof buf);
  rc = put == static_cast<long>(sizeof buf) ? 0 : plat::kErrGeneralFailure;
  if (plat::close_file(f) != 0 && rc == 0) rc = plat::kErrGeneralFailure;
  return rc;
}

}  // namespace metering
