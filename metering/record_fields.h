// record_fields.h: field encoding for the metering files' records: the
// little-endian integers of platform/little_endian.h and fixed-size text
// fields.
#ifndef QUORVA_METERING_RECORD_FIELDS_H_
#define QUORVA_METERING_RECORD_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/little_endian.h"
#include "platform/platform.h"

namespace metering {

using plat::decode_i16;
using plat::decode_u16;
using plat::encode_i16;
using plat::encode_u16;

// A fixed-size text field: at most width - 1 characters, NUL-terminated,
// zero-filled (the bytes after the NUL are written as zero).
inline void encode_text(uint8_t* dst, size_t width, const std::string& text) {
  size_t n = text.size() < width ? text.size() : width - 1;
  for (size_t i = 0; i < width; ++i) {
    dst[i] = i < n ? static_cast<uint8_t>(text[i]) : 0;
  }
}

// The text of a fixed-size field up to its first NUL; a field without a NUL
// yields all `width` bytes (never reads past the field).
inline std::string decode_text(const uint8_t* src, size_t width) {
  size_t n = 0;
  while (n < width && src[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(src), n);
}

// Reads up to `count` bytes from offset 0 of the file, opened for reading
// with sharing deny-none and never through a link (what another user
// planted there is not ours to read), the way every reader of the shared
// files does; bytes the file does not have stay as the caller set them.
// Returns 0 (with *got, -1 for a failed read) or the DOS error of the open.
inline int read_file_head(const std::string& path, uint8_t* buffer,
                          size_t count, long* got) {
  plat::File f;
  plat::OpenMode mode;
  mode.access = plat::Access::kRead;
  mode.share = plat::Share::kDenyNone;
  mode.no_follow = true;
  int rc = plat::open_file(path, mode, &f);
  if (rc != 0) return rc;
  *got = plat::read_at(f, 0, buffer, count);
  plat::close_file(f);
  return 0;
}

}  // namespace metering

#endif  // QUORVA_METERING_RECORD_FIELDS_H_
