// executable.cc: the whole-check, by the file's header.
#include "console/admin/executables/executable.h"

#include "console/admin/executables/elf.h"
#include "console/admin/executables/pe.h"
#include "console/admin/executables/reading.h"

namespace console {

using executables::read_exact;
using executables::read_mode;
using executables::torn;

bool executable_whole(const std::string& path, std::string* why) {
  plat::File f;
  if (plat::open_file(path, read_mode(), &f) != 0) return torn(why, "cannot be read");
  const int64_t length = plat::file_length(f);
  const uint64_t end = length > 0 ? static_cast<uint64_t>(length) : 0;
  uint8_t elf[4] = {};
  if (end >= 4 && read_exact(f, 0, elf, 4) && elf[0] == 0x7F && elf[1] == 'E' &&
      elf[2] == 'L' && elf[3] == 'F') {
    return elf_whole(f, end, why);
  }
  uint8_t mz[0x40] = {};
  if (!(end >= 2 && read_exact(f, 0, mz, 2) && mz[0] == 'M' && mz[1] == 'Z')) {
    return torn(why, std::to_string(end) + " bytes without an executable header");
  }
  if (end < 0x1C || !read_exact(f, 0, mz, end < 0x40 ? 0x1C : 0x40)) {
    return torn(why, "shorter than its executable header");
  }
  const uint64_t header = end < 0x40 ? 0 : plat::decode_u32(mz + 0x3C);
  uint8_t pe[24];
  if (header == 0 || !read_exact(f, header, pe, sizeof pe) ||
      !(pe[0] == 'P' && pe[1] == 'E' && pe[2] == 0 && pe[3] == 0)) {
    // A DOS program (or NE): the header's page count says how long it is.
    const uint16_t last_page = plat::decode_u16(mz + 2), pages = plat::decode_u16(mz + 4);
    if (pages == 0) return torn(why, "its header gives no image");
    const uint64_t image = (pages - 1) * uint64_t{512} + (last_page ? last_page : 512);
    if (image > end) {
      return torn(why, "cut short: its header gives " + std::to_string(image) +
                           " bytes, it has " + std::to_string(end));
    }
    return true;
  }
  return pe_whole(f, header, end, why);
}

}  // namespace console
