// program_entry.cc: little-endian encoding of the ProgramEntry record.
#include "console/program_entry.h"

#include <cstring>

namespace console {
namespace {

namespace L = entry_layout;

// Converts a ProgramEntry to and from its fixed-size record, field by field at the offsets in
// entry_layout, so the file format depends neither on struct padding nor on the machine's byte
// order. get16() and put16() handle the two-byte numbers, low byte first, and decode_entry() and
// encode_entry() mirror each other: a field added to one must be added to the other. The remaining
// functions fill, measure and name single fields.
int16_t get16(const uint8_t* b, size_t off) {
  return static_cast<int16_t>(static_cast<uint16_t>(b[off]) |
                              static_cast<uint16_t>(b[off + 1]) << 8);
}

void put16(uint8_t* b, size_t off, int16_t v) {
  // Going through the unsigned type makes the shift well defined for negative values: -2 becomes
  // 0xFFFE and is stored as FE FF.
  uint16_t u = static_cast<uint16_t>(v);
  b[off] = static_cast<uint8_t>(u & 0xFF);
  b[off + 1] = static_cast<uint8_t>(u >> 8);
}

}  // namespace

ProgramEntry empty_entry() {
  ProgramEntry e;
  // Text fields start as all NULs and numbers as 0.
  std::memset(&e, 0, sizeof e);
  return e;
}

ProgramEntry decode_entry(const uint8_t* bytes, size_t size) {
  uint8_t b[kProgramEntrySize] = {};
  // Copies at most one record into a zeroed buffer, so a short input reads as zeros past its end
  // and the fixed offsets below stay inside b.
  std::memcpy(b, bytes, size < kProgramEntrySize ? size : kProgramEntrySize);
  ProgramEntry e = empty_entry();
  std::memcpy(e.program_name, b + L::kProgramName, L::kProgramNameLen);
  std::memcpy(e.module_name, b + L::kModuleName, L::kModuleNameLen);
  std::memcpy(e.program_path, b + L::kProgramPath, L::kProgramPathLen);
  std::memcpy(e.description, b + L::kDescription, L::kDescriptionLen);
  e.peak_usage = get16(b, L::kPeakUsage);
  e.waits = get16(b, L::kWaits);
  e.cancels = get16(b, L::kCancels);
  e.total_access = get16(b, L::kTotalAccess);
  e.current_users = get16(b, L::kCurrentUsers);
  e.limit = get16(b, L::kLimit);
  e.type = b[L::kType];
  e.allow_violations = b[L::kAllowViolations];
  e.reserved143 = b[L::kReserved143];
  // The cast keeps the sign of one-byte numbers: a stored FF reads as -1, and encode_entry() turns
  // it back into FF.
  e.scan_time = static_cast<int8_t>(b[L::kScanTime]);
  e.timeout = static_cast<int8_t>(b[L::kTimeout]);
  e.label_from_description = b[L::kLabelFromDescription];
  e.log_off = b[L::kLogOff];
  e.virus_detection = b[L::kVirusDetection];
  e.over_count = get16(b, L::kOverCount);
  e.suite_number = get16(b, L::kSuiteNumber);
  e.program_number = get16(b, L::kProgramNumber);
  return e;
}

void encode_entry(const ProgramEntry& e, uint8_t out[kProgramEntrySize]) {
  // Record bytes that no field covers are written as 0, not as whatever the caller's buffer held.
  std::memset(out, 0, kProgramEntrySize);
  std::memcpy(out + L::kProgramName, e.program_name, L::kProgramNameLen);
  std::memcpy(out + L::kModuleName, e.module_name, L::kModuleNameLen);
  std::memcpy(out + L::kProgramPath, e.program_path, L::kProgramPathLen);
  std::memcpy(out + L::kDescription, e.description, L::kDescriptionLen);
  put16(out, L::kPeakUsage, e.peak_usage);
  put16(out, L::kWaits, e.waits);
  put16(out, L::kCancels, e.cancels);
  put16(out, L::kTotalAccess, e.total_access);
  put16(out, L::kCurrentUsers, e.current_users);
  put16(out, L::kLimit, e.limit);
  out[L::kType] = e.type;
  out[L::kAllowViolations] = e.allow_violations;
  out[L::kReserved143] = e.reserved143;
  out[L::kScanTime] = static_cast<uint8_t>(e.scan_time);
  out[L::kTimeout] = static_cast<uint8_t>(e.timeout);
  out[L::kLabelFromDescription] = e.label_from_description;
  out[L::kLogOff] = e.log_off;
  out[L::kVirusDetection] = e.virus_detection;
  put16(out, L::kOverCount, e.over_count);
  put16(out, L::kSuiteNumber, e.suite_number);
  put16(out, L::kProgramNumber, e.program_number);
}

void set_field(char* field, size_t width, const char* text) {
  // Clearing the full width first leaves no remains of a longer earlier text behind the new one.
  std::memset(field, 0, width);
  size_t n = std::strlen(text);
  // Keeps the last byte for the terminator: a width of 13 takes at most 12 characters. The width
  // must be at least 1, since width - 1 is unsigned.
  if (n > width - 1) n = width - 1;
  std::memcpy(field, text, n);
}

// Stops at the width, so a field filled to its last byte without a NUL has length width and is not
// read beyond.
size_t field_length(const char* field, size_t width) {
  size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  return n;
}

const char* type_name(uint8_t type) {
  // Indexed by the type byte, so the order is fixed by stored records: 3 is GRP. Each name has
  // three characters, hence the blank after NT.
  static const char* const kNames[] = {"DOS", "WIN", "OS2", "GRP", "NT "};
  // No dialog makes other types; a damaged file shows them as unknown.
  return type < 5 ? kNames[type] : "???";
}

}  // namespace console
