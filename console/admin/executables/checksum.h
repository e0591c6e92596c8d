// checksum.h: the stub checksum, three sums over a stub copy's bytes.
#ifndef QUORVA_CONSOLE_ADMIN_EXECUTABLES_CHECKSUM_H_
#define QUORVA_CONSOLE_ADMIN_EXECUTABLES_CHECKSUM_H_

#include <cstdint>
#include <string>

namespace console {

// Three 16-bit sums of a file's bytes, each byte taken as a signed number:
// the first sum takes the bytes at positions 0, 3, 6 ..., the second 1, 4,
// 7 ..., the third 2, 5, 8 .... The sums wrap around. A file that cannot be
// opened or read gives the sums of what was read (0, 0, 0 for nothing).
struct StubChecksum {
  int16_t sum[3] = {0, 0, 0};
};
StubChecksum stub_checksum(const std::string& path);

}  // namespace console

#endif  // QUORVA_CONSOLE_ADMIN_EXECUTABLES_CHECKSUM_H_
