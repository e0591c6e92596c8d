// program_record.h: the per-program record (locator and data file) and the
// QUORVA.ENV environment file.
//
// ProgramRecord is 379 bytes on disk, 16-bit little-endian integers and
// NUL-terminated fixed-size text fields. The console writes all 379 bytes;
// the stub reads the first 377 into a zeroed buffer, so a short file simply
// leaves the missing fields zero. Reserved bytes are written as zero and
// ignored on reading.
#ifndef QUORVA_METERING_PROGRAM_RECORD_H_
#define QUORVA_METERING_PROGRAM_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace metering {

inline constexpr size_t kProgramRecordSize = 379;      // written
inline constexpr size_t kProgramRecordReadSize = 377;  // read by the stub

// Field offsets and widths of the on-disk record.
namespace record_layout {
inline constexpr size_t kFormatTag = 0, kFormatTagWidth = 4;
inline constexpr size_t kLimit = 5;
inline constexpr size_t kRealProgramName = 27, kRealProgramNameWidth = 14;
inline constexpr size_t kModuleName = 41, kModuleNameWidth = 14;
inline constexpr size_t kStatisticsPath = 64, kStatisticsPathWidth = 150;
inline constexpr size_t kLabel = 214, kLabelWidth = 20;
inline constexpr size_t kScanTime = 234;
inline constexpr size_t kReportingLog = 236;
inline constexpr size_t kAllowViolations = 237;
inline constexpr size_t kVirusDetection = 238;
inline constexpr size_t kSuiteNumber = 240;
inline constexpr size_t kTimeout = 242;
inline constexpr size_t kChecksum = 244, kChecksumWords = 3;
inline constexpr size_t kReservedTail = 250;
}  // namespace record_layout

// The bytes 20 32 30 00: a blank, "20", NUL. Read but never interpreted.
inline constexpr uint8_t kFormatTag[record_layout::kFormatTagWidth] = {
    0x20, 0x32, 0x30, 0x00};

struct ProgramRecord {
  uint8_t format_tag[4] = {0x20, 0x32, 0x30, 0x00};
  int16_t limit = 0;               // concurrent-use limit
  std::string real_program_name;   // "<base>.@@@", at most 13 characters
  std::string module_name;         // at most 13 characters
  std::string statistics_path;     // "<log>\<n>.log", at most 149 characters
  std::string label;               // at most 19 characters
  int16_t scan_time = 0;           // seconds between attempts while waiting
  uint8_t reporting_log = 0;       // 0 = reporting log on, 1 = off
  uint8_t allow_violations = 0;    // 0 = not allowed, 1 = allowed
  int16_t virus_detection = 0;     // 0 = off, 1 = on
  int16_t suite_number = -1;       // -1 outside any suite
  int16_t timeout = -1;            // minutes, -1 when none
  uint16_t checksum[3] = {0, 0, 0};
};

// Writes all 379 bytes of the record into `out`. Text fields longer than
// their field allows are cut so that the terminating NUL always fits.
void encode_program_record(const ProgramRecord& rec,
                           uint8_t out[kProgramRecordSize]);

// Decodes `size` bytes (at most 379 are looked at). Bytes beyond `size`
// read as zero, exactly as if the file had been read into a zeroed buffer.
ProgramRecord decode_program_record(const uint8_t* data, size_t size);

// Reads up to `max_bytes` (377 for the stub, 379 for the console's edit)
// from offset 0 of an open file or of the file at `path` (opened read-only,
// deny-none, refused when it is a link or not a regular file, see
// plat::OpenMode::no_follow). A short file is not an error: the missing fields are zero.
// Returns 0, or a DOS error code from the open (the record is then all
// zeros, as decode of 0 bytes gives); a failed read counts as 0 bytes.
int read_program_record(plat::File& f, ProgramRecord* out,
                        size_t max_bytes = kProgramRecordReadSize);
int read_program_record(const std::string& path, ProgramRecord* out,
                        size_t max_bytes = kProgramRecordReadSize);

// One read of a record as the stub keeps it: the first 377 bytes as the
// file gave them (zero beyond), how many it gave (-1: the read failed, 0
// also when the open did), and the record they decode to. Read like the
// two above, with the same results.
struct RecordRead {
  uint8_t bytes[kProgramRecordReadSize] = {};
  long got = 0;
  ProgramRecord record;
};
int read_program_record(plat::File& f, RecordRead* out);
int read_program_record(const std::string& path, RecordRead* out);

// Writes the 379 bytes at offset 0 of an open file, or of the file at
// `path` (opened read-write, deny-none, created when absent, never
// truncated, refused with kErrAccessDenied when it is a link or not a
// regular file: the data file lives where every user can write). Clearing read-only or hidden attributes first is the
// caller's business. Returns 0, or a DOS error code from the open, or
// kErrGeneralFailure when the write was short.
int write_program_record(plat::File& f, const ProgramRecord& rec);
int write_program_record(const std::string& path, const ProgramRecord& rec);

// ---------------------------------------------------------------------------
// QUORVA.ENV: exactly 100 bytes, two 50-byte fields, each the name of an
// environment variable (NUL-terminated, at most 12 characters,
// zero-filled): the one holding the user's network id and the one holding
// extra information about the user. An empty name means "keep the default".

inline constexpr size_t kEnvFileSize = 100;
inline constexpr size_t kEnvFieldWidth = 50;
inline constexpr size_t kEnvNameMax = 12;
inline constexpr size_t kEnvUserIdVar = 0;
inline constexpr size_t kEnvExtraInfoVar = 50;

struct EnvNames {
  std::string user_id_var;
  std::string extra_info_var;
};

// Names longer than 12 characters are cut to 12.
void encode_env_file(const EnvNames& names, uint8_t out[kEnvFileSize]);
// Bytes beyond `size` read as zero; each name stops at its NUL or at the
// end of its 50-byte field.
EnvNames decode_env_file(const uint8_t* data, size_t size);

// Reads QUORVA.ENV. A missing or unreadable file, or a link (never read
// through), leaves both names empty and returns the DOS error of the open (callers may ignore it: it is not
// a failure for the stub); 0 when the file was read.
int read_env_file(const std::string& path, EnvNames* out);
// Writes the 100 bytes, creating or truncating the file; a link is
// refused (kErrAccessDenied), neither it nor its target changes. Returns 0
// or a DOS error code (kErrGeneralFailure for a short write).
int write_env_file(const std::string& path, const EnvNames& names);

}  // namespace metering

#endif  // QUORVA_METERING_PROGRAM_RECORD_H_
