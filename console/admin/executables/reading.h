// reading.h: the reads the executable formats share: exact reads at an
// offset (a short read is never taken for data), and the whole-checks' way
// of saying what is wrong.
#ifndef QUORVA_CONSOLE_ADMIN_EXECUTABLES_READING_H_
#define QUORVA_CONSOLE_ADMIN_EXECUTABLES_READING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/little_endian.h"
#include "platform/platform.h"

namespace console::executables {

inline plat::OpenMode read_mode() {
  return {.access = plat::Access::kRead};
}

// Reads exactly `n` bytes at `offset`; false for anything less.
inline bool read_exact(plat::File& f, uint64_t offset, void* buf, size_t n) {
  return plat::read_at(f, offset, buf, n) == static_cast<long>(n);
}

inline bool read_u16(plat::File& f, uint64_t offset, uint16_t* v) {
  uint8_t b[2];
  if (!read_exact(f, offset, b, sizeof b)) return false;
  *v = plat::decode_u16(b);
  return true;
}

// Says why a program is not whole, for those who asked; always false.
inline bool torn(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

inline std::string beyond(const char* what, uint64_t end) {
  return std::string("cut short: ") + what + " lies beyond its " + std::to_string(end) +
         " bytes";
}

}  // namespace console::executables

#endif  // QUORVA_CONSOLE_ADMIN_EXECUTABLES_READING_H_
