// elf.cc: the ELF whole-check.
#include "console/admin/executables/elf.h"

#include "console/admin/executables/reading.h"

namespace console {

using executables::beyond;
using executables::read_exact;
using executables::torn;

bool elf_whole(plat::File& f, uint64_t end, std::string* why) {
  uint8_t h[0x40];
  const bool wide = end > 4 && read_exact(f, 4, h + 4, 1) && h[4] == 2;  // ELFCLASS64
  if (end < (wide ? sizeof h : 0x34) || !read_exact(f, 0, h, wide ? sizeof h : 0x34)) {
    return torn(why, "shorter than its ELF header");
  }
  if (h[5] != 1) return torn(why, "not a little-endian ELF program");
  auto word = [&](const uint8_t* b) { return wide ? plat::decode_u64(b) : plat::decode_u32(b); };
  const uint64_t ph = word(h + (wide ? 0x20 : 0x1C)), sh = word(h + (wide ? 0x28 : 0x20));
  const uint16_t ph_size = plat::decode_u16(h + (wide ? 0x36 : 0x2A));
  const uint16_t ph_count = plat::decode_u16(h + (wide ? 0x38 : 0x2C));
  const uint16_t sh_size = plat::decode_u16(h + (wide ? 0x3A : 0x2E));
  const uint16_t sh_count = plat::decode_u16(h + (wide ? 0x3C : 0x30));
  if (ph + uint64_t{ph_size} * ph_count > end ||
      (sh != 0 && sh + uint64_t{sh_size} * sh_count > end)) {
    return torn(why, beyond("its header tables", end));
  }
  const size_t n = wide ? 0x28 : 0x14;  // up to the segment's size in the file
  if (ph_count != 0 && ph_size < n) return torn(why, "its program header table is damaged");
  for (uint16_t i = 0; i < ph_count; ++i) {
    uint8_t p[0x28];
    if (!read_exact(f, ph + uint64_t{ph_size} * i, p, n)) {
      return torn(why, beyond("its program header table", end));
    }
    const uint64_t at = word(p + (wide ? 0x08 : 0x04));
    const uint64_t size = word(p + (wide ? 0x20 : 0x10));
    if (at + size > end) {
      return torn(why, "cut short: a segment ends at byte " + std::to_string(at + size) +
                           " of " + std::to_string(end));
    }
  }
  return true;
}

}  // namespace console
