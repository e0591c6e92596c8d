// program_entry.cc: little-endian encoding of the ProgramEntry record.
#include "console/model/program_entry.h"

#include <cstring>

#include "platform/little_endian.h"

namespace console {
namespace L = entry_layout;

// Converts between the packed little-endian 157-byte record and the in-memory ProgramEntry, one
// field at a time by the offsets in entry_layout, because the struct's own layout need not match
// the file's and holds a field the record lacks. Decoding and encoding mirror each other, so a
// stored field has to be handled in both or it is lost at the next save.
ProgramEntry empty_entry() {
  ProgramEntry e;
  std::memset(&e, 0, sizeof e);
  return e;
}

ProgramEntry decode_entry(const uint8_t* bytes, size_t size) {
  uint8_t b[kProgramEntrySize] = {};
  // Short input keeps the zeros set above: with size 139 the fields up to Current Users are read
  // and Limit, at offset 139, becomes 0. Longer input is cut at 157 bytes.
  std::memcpy(b, bytes, size < kProgramEntrySize ? size : kProgramEntrySize);
  // This also zeroes waiting, which has no place in the record.
  ProgramEntry e = empty_entry();
  std::memcpy(e.program_name, b + L::kProgramName, L::kProgramNameLen);
  std::memcpy(e.module_name, b + L::kModuleName, L::kModuleNameLen);
  std::memcpy(e.program_path, b + L::kProgramPath, L::kProgramPathLen);
  std::memcpy(e.description, b + L::kDescription, L::kDescriptionLen);
  e.peak_usage = plat::decode_i16(b + L::kPeakUsage);
  e.waits = plat::decode_i16(b + L::kWaits);
  e.cancels = plat::decode_i16(b + L::kCancels);
  e.total_access = plat::decode_i16(b + L::kTotalAccess);
  e.current_users = plat::decode_i16(b + L::kCurrentUsers);
  e.limit = plat::decode_i16(b + L::kLimit);
  e.type = b[L::kType];
  e.allow_violations = b[L::kAllowViolations];
  e.reserved143 = b[L::kReserved143];
  e.scan_time = static_cast<int8_t>(b[L::kScanTime]);
  // Signed, so a stored byte 0xFF comes back as -1, the mark for no timeout given.
  e.timeout = static_cast<int8_t>(b[L::kTimeout]);
  e.label_from_description = b[L::kLabelFromDescription];
  e.log_off = b[L::kLogOff];
  e.virus_detection = b[L::kVirusDetection];
  e.over_count = plat::decode_i16(b + L::kOverCount);
  e.suite_number = plat::decode_i16(b + L::kSuiteNumber);
  e.program_number = plat::decode_i16(b + L::kProgramNumber);
  return e;
}

void encode_entry(const ProgramEntry& e, uint8_t out[kProgramEntrySize]) {
  // Nothing below writes offsets 144 and 148, so this is what makes them zero.
  std::memset(out, 0, kProgramEntrySize);
  std::memcpy(out + L::kProgramName, e.program_name, L::kProgramNameLen);
  std::memcpy(out + L::kModuleName, e.module_name, L::kModuleNameLen);
  std::memcpy(out + L::kProgramPath, e.program_path, L::kProgramPathLen);
  std::memcpy(out + L::kDescription, e.description, L::kDescriptionLen);
  plat::encode_i16(out + L::kPeakUsage, e.peak_usage);
  plat::encode_i16(out + L::kWaits, e.waits);
  plat::encode_i16(out + L::kCancels, e.cancels);
  plat::encode_i16(out + L::kTotalAccess, e.total_access);
  plat::encode_i16(out + L::kCurrentUsers, e.current_users);
  plat::encode_i16(out + L::kLimit, e.limit);
  out[L::kType] = e.type;
  out[L::kAllowViolations] = e.allow_violations;
  out[L::kReserved143] = e.reserved143;
  out[L::kScanTime] = static_cast<uint8_t>(e.scan_time);
  out[L::kTimeout] = static_cast<uint8_t>(e.timeout);
  out[L::kLabelFromDescription] = e.label_from_description;
  out[L::kLogOff] = e.log_off;
  out[L::kVirusDetection] = e.virus_detection;
  plat::encode_i16(out + L::kOverCount, e.over_count);
  plat::encode_i16(out + L::kSuiteNumber, e.suite_number);
  plat::encode_i16(out + L::kProgramNumber, e.program_number);
}

const char* type_name(uint8_t type) {
  // Indexed by EntryType, so the order has to follow its values: kTypeSuite, 3, gives GRP.
  static const char* const kNames[] = {"DOS", "WIN", "OS2", "GRP", "NT "};
  // No dialog makes other types; a damaged file shows them as unknown.
  return type < 5 ? kNames[type] : "???";
}

}  // namespace console
