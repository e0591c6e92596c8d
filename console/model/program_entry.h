// program_entry.h: the console's 157-byte record of one metered program or
// suite, as it lies in QUORVA.LMT and in the two tables.
#ifndef QUORVA_CONSOLE_MODEL_PROGRAM_ENTRY_H_
#define QUORVA_CONSOLE_MODEL_PROGRAM_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "metering/record_fields.h"

namespace console {

inline constexpr size_t kProgramEntrySize = 157;

// Field offsets and widths in the stored record.
namespace entry_layout {
inline constexpr size_t kProgramName = 0, kProgramNameLen = 14;
inline constexpr size_t kModuleName = 14, kModuleNameLen = 14;
inline constexpr size_t kProgramPath = 28, kProgramPathLen = 81;
inline constexpr size_t kDescription = 109, kDescriptionLen = 20;
inline constexpr size_t kPeakUsage = 129;
inline constexpr size_t kWaits = 131;
inline constexpr size_t kCancels = 133;
inline constexpr size_t kTotalAccess = 135;
inline constexpr size_t kCurrentUsers = 137;
inline constexpr size_t kLimit = 139;
inline constexpr size_t kType = 141;
inline constexpr size_t kAllowViolations = 142;
inline constexpr size_t kReserved143 = 143;
inline constexpr size_t kReserved144 = 144;
inline constexpr size_t kScanTime = 145;
inline constexpr size_t kTimeout = 146;
inline constexpr size_t kLabelFromDescription = 147;
inline constexpr size_t kReserved148 = 148;
inline constexpr size_t kLogOff = 149;
inline constexpr size_t kVirusDetection = 150;
inline constexpr size_t kOverCount = 151;
inline constexpr size_t kSuiteNumber = 153;
inline constexpr size_t kProgramNumber = 155;
inline constexpr size_t kEnd = 157;
}  // namespace entry_layout

static_assert(entry_layout::kDescription + entry_layout::kDescriptionLen ==
              entry_layout::kPeakUsage);
static_assert(entry_layout::kEnd == kProgramEntrySize);

// Type index values.
enum EntryType : uint8_t {
  kTypeDos = 0,
  kTypeWin = 1,
  kTypeOs2 = 2,
  kTypeSuite = 3,
  kTypeNt = 4,
};

// Texts are NUL-terminated within their field; the bytes after the NUL are
// kept as read so that an entry survives a load/save cycle unchanged.
struct ProgramEntry {
  char program_name[entry_layout::kProgramNameLen];
  char module_name[entry_layout::kModuleNameLen];
  char program_path[entry_layout::kProgramPathLen];
  char description[entry_layout::kDescriptionLen];
  int16_t peak_usage;
  int16_t waits;
  int16_t cancels;
  int16_t total_access;
  int16_t current_users;
  int16_t limit;
  uint8_t type;
  uint8_t allow_violations;
  uint8_t reserved143;  // carried along, never interpreted
  int8_t scan_time;
  int8_t timeout;  // minutes, -1 when none was given
  uint8_t label_from_description;
  uint8_t log_off;
  uint8_t virus_detection;
  int16_t over_count;
  int16_t suite_number;
  int16_t program_number;
  // Not in the file: the users in the wait queue at the last refresh.
  int16_t waiting;
};

// A zero entry (all texts empty, all numbers 0).
ProgramEntry empty_entry();

// Decodes `size` bytes (at most 157; missing bytes read as zero).
ProgramEntry decode_entry(const uint8_t* bytes, size_t size);
// Encodes the full 157 bytes; reserved bytes 144 and 148 are written as zero.
void encode_entry(const ProgramEntry& e, uint8_t out[kProgramEntrySize]);

// The record's text fields in the fixed-text coding of every shared file
// (metering/record_fields.h): set_field() cuts `text` to fit with its NUL and
// zero-fills the rest; field_text() reads up to the first NUL, never beyond
// the field.
inline void set_field(char* field, size_t width, const std::string& text) {
  metering::encode_text(reinterpret_cast<uint8_t*>(field), width, text);
}
inline std::string field_text(const char* field, size_t width) {
  return metering::decode_text(reinterpret_cast<const uint8_t*>(field), width);
}
template <size_t N>
std::string field_text(const char (&field)[N]) {
  return field_text(field, N);
}

// The name the main list shows for a Type.
const char* type_name(uint8_t type);

}  // namespace console

#endif  // QUORVA_CONSOLE_MODEL_PROGRAM_ENTRY_H_
