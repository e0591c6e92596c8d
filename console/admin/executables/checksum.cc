// checksum.cc: the stub checksum.
#include "console/admin/executables/checksum.h"

#include "console/admin/executables/reading.h"

namespace console {

using executables::read_mode;

StubChecksum stub_checksum(const std::string& path) {
  StubChecksum c;
  plat::File f;
  if (plat::open_file(path, read_mode(), &f) != 0) return c;
  uint16_t sum[3] = {0, 0, 0};
  uint8_t buf[1023];
  uint64_t pos = 0;  // in the file, so that a short read keeps the rhythm
  for (;;) {
    long n = plat::read_file(f, buf, sizeof buf);
    if (n <= 0) break;
    for (long i = 0; i < n; ++i, ++pos) {
      sum[pos % 3] = static_cast<uint16_t>(sum[pos % 3] +
                                           static_cast<int8_t>(buf[i]));
    }
  }
  for (int i = 0; i < 3; ++i) c.sum[i] = static_cast<int16_t>(sum[i]);
  return c;
}

}  // namespace console
