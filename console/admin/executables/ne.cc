// ne.cc: the NE icon locator and transplant.
#include "console/admin/executables/ne.h"

#include "console/admin/executables/reading.h"

namespace console {
namespace {

using executables::read_exact;
using executables::read_mode;
using executables::read_u16;

constexpr uint64_t kNewHeaderOffsetAt = 0x3C;
constexpr uint64_t kResourceTableAt = 0x24;  // within the new header
constexpr uint16_t kTypeIcon = 0x8003;
constexpr uint16_t kTypeGroupIcon = 0x800E;
constexpr size_t kTypeEntrySize = 8;
constexpr size_t kNameEntrySize = 12;
constexpr size_t kGroupHeaderSize = 6;
constexpr size_t kGroupEntrySize = 14;
// A hostile file could make every group icon name one huge directory; no
// real program has more than a handful of images, so the search gives up
// after this many directory entries rather than run for minutes.
constexpr uint32_t kMaxGroupEntriesExamined = 65536;

struct NeResources {
  uint64_t table = 0;  // file offset of the resource table
  unsigned shift = 0;  // alignment shift count
};

// The resource table of an NE executable; false for anything else.
bool find_resource_table(plat::File& f, NeResources* r) {
  uint8_t mz[2];
  if (!read_exact(f, 0, mz, 2) || mz[0] != 'M' || mz[1] != 'Z') return false;
  uint8_t b[4];
  if (!read_exact(f, kNewHeaderOffsetAt, b, 4)) return false;
  uint64_t header = plat::decode_u32(b);
  // Only an NE header has NE resources; reading a PE's or a DOS program's
  // bytes as a resource table could "find" an icon and the transplant would
  // then overwrite code.
  uint8_t sig[2];
  if (!read_exact(f, header, sig, 2) || sig[0] != 'N' || sig[1] != 'E') {
    return false;
  }
  uint16_t rel = 0, shift = 0;
  if (!read_u16(f, header + kResourceTableAt, &rel)) return false;
  r->table = header + rel;
  if (!read_u16(f, r->table, &shift)) return false;
  r->shift = shift;
  return true;
}

// A resource's byte offset from its offset field; 0 when it cannot be one.
int64_t resource_offset(const NeResources& r, uint16_t field) {
  if (r.shift >= 31) return 0;
  uint64_t v = static_cast<uint64_t>(field) << r.shift;
  return v > 0x7FFFFFFF ? 0 : static_cast<int64_t>(v);
}

// Visits every name entry of the table in order: fn(type id, offset field).
// Stops at a type id of 0, a failed read, or when fn returns true.
template <typename Fn>
void each_resource(plat::File& f, const NeResources& r, Fn fn) {
  uint64_t pos = r.table + 2;
  for (;;) {
    uint8_t type[kTypeEntrySize];
    if (!read_exact(f, pos, type, sizeof type)) return;
    pos += sizeof type;
    uint16_t id = plat::decode_u16(type);
    uint16_t count = plat::decode_u16(type + 2);
    if (id == 0) return;
    for (uint16_t i = 0; i < count; ++i) {
      uint8_t name[kNameEntrySize];
      if (!read_exact(f, pos, name, sizeof name)) return;
      pos += sizeof name;
      if (fn(id, plat::decode_u16(name))) return;
    }
  }
}

}  // namespace

int32_t locate_icon(const std::string& path) {
  plat::File f;
  if (plat::open_file(path, read_mode(), &f) != 0) return -1;
  NeResources r;
  if (!find_resource_table(f, &r)) return 0;

  // First pass: the first group listing a 32x32 16-colour image chooses it.
  int chosen = 0;
  uint32_t examined = 0;
  each_resource(f, r, [&](uint16_t type, uint16_t field) {
    if (type != kTypeGroupIcon) return false;
    int64_t at = resource_offset(r, field);
    uint8_t head[kGroupHeaderSize];
    if (at <= 0 || !read_exact(f, static_cast<uint64_t>(at), head, sizeof head)) {
      return false;
    }
    uint16_t count = plat::decode_u16(head + 4);
    uint64_t entry = static_cast<uint64_t>(at) + kGroupHeaderSize;
    for (uint16_t i = 0; i < count; ++i, entry += kGroupEntrySize) {
      if (++examined > kMaxGroupEntriesExamined) return true;
      uint8_t e[kGroupEntrySize];
      if (!read_exact(f, entry, e, sizeof e)) break;
      if (e[0] == 32 && e[1] == 32 && e[2] == 16) {
        chosen = plat::decode_u16(e + 12);
        return true;
      }
    }
    return false;
  });
  if (chosen <= 0) return 0;

  // Second pass: icon resources counted from 1 in table order.
  int ordinal = 0;
  int64_t result = 0;
  each_resource(f, r, [&](uint16_t type, uint16_t field) {
    if (type != kTypeIcon) return false;
    if (++ordinal != chosen) return false;
    result = resource_offset(r, field);
    return true;
  });
  return static_cast<int32_t>(result);
}

int transplant_icon(const std::string& target, const std::string& source) {
  int32_t at_target = locate_icon(target);
  int32_t at_source = locate_icon(source);
  if (at_target <= 0 || at_source <= 0) return -1;
  plat::File t, s;
  plat::OpenMode rw = read_mode();
  rw.access = plat::Access::kReadWrite;
  if (plat::open_file(target, rw, &t) != 0) return -1;
  if (plat::open_file(source, read_mode(), &s) != 0) return -1;
  uint8_t image[kIconImageSize];
  if (!read_exact(s, static_cast<uint64_t>(at_source), image, sizeof image)) {
    return -1;
  }
  // The stub's own image must lie wholly in the stub: a damaged one must not
  // make the copy grow.
  int64_t length = plat::file_length(t);
  if (length < 0 || static_cast<uint64_t>(at_target) + sizeof image >
                        static_cast<uint64_t>(length)) {
    return -2;
  }
  if (plat::write_at(t, static_cast<uint64_t>(at_target), image,
                     sizeof image) != static_cast<long>(sizeof image)) {
    return -2;
  }
  return 0;
}

}  // namespace console
