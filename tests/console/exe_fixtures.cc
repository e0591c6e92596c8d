// exe_fixtures.cc: NE and PE fixtures (see exe_fixtures.h).
#include "tests/console/exe_fixtures.h"

#include <algorithm>
#include <cstring>

namespace ctest {
namespace {

// Assembles small DOS, NE and PE programs in memory, byte by byte, as test fixtures. The put
// helpers write little-endian values at a given offset and lengthen the buffer with zeros where it
// is too short, so that tables can be written without sizing them first. make_ne() and make_pe()
// settle where their tables go, place the resource data behind them and store the resulting
// offsets; group_directory() supplies the icon groups that make_ne() embeds.
void put8(Bytes& b, size_t at, uint8_t v) {
  if (b.size() < at + 1) b.resize(at + 1);
  b[at] = v;
}
void put16(Bytes& b, size_t at, uint32_t v) {
  put8(b, at, static_cast<uint8_t>(v));
  put8(b, at + 1, static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
void put_bytes(Bytes& b, size_t at, const Bytes& data) {
  if (b.size() < at + data.size()) b.resize(at + data.size());
  std::copy(data.begin(), data.end(), b.begin() + static_cast<long>(at));
}

constexpr unsigned kShift = 4;  // NE resources aligned to 16 bytes

}  // namespace

// A 6-byte header and 14 bytes for each image, so two images give 34 bytes. The last field is the
// icon's resource id, not a file offset as in an .ico file.
Bytes group_directory(const std::vector<GroupImage>& images) {
  Bytes d;
  put16(d, 0, 0);
  put16(d, 2, 1);
  put16(d, 4, static_cast<uint32_t>(images.size()));
  size_t at = 6;
  for (const GroupImage& g : images) {
    put8(d, at, g.width);
    put8(d, at + 1, g.height);
    put8(d, at + 2, g.colors);
    put8(d, at + 3, 0);
    put16(d, at + 4, 1);   // planes
    put16(d, at + 6, 4);   // bits per pixel
    // Must equal the size of the icon data that make_ne() writes.
    put32(d, at + 8, 744);
    put16(d, at + 12, g.id);
    at += 14;
  }
  return d;
}

Bytes make_ne(const std::vector<std::vector<GroupImage>>& groups, int icons,
              uint8_t fill, std::vector<uint32_t>* icon_offsets) {
  Bytes b(0x40, 0);
  b[0] = 'M', b[1] = 'Z';
  put32(b, 0x3C, 0x40);
  put8(b, 0x40, 'N');
  put8(b, 0x41, 'E');
  const size_t table = 0x80;
  // The NE header holds this offset relative to itself, not to the file's start.
  put16(b, 0x40 + 0x24, static_cast<uint32_t>(table - 0x40));
  put16(b, table, kShift);
  // Type entries first, data after the table.
  size_t table_size = 2 + 8 + 12 * static_cast<size_t>(icons) +
                      (groups.empty() ? 0 : 8 + 12 * groups.size()) + 2;
  // Rounded up to 16, as offsets are stored in 16-byte units. One icon and one group make a table
  // of 44 bytes: 0x80 + 44 = 172, so data starts at 176 and the icon's offset word is 11.
  size_t data = (table + table_size + 15) & ~size_t{15};
  size_t pos = table + 2;
  // The high bit marks a number instead of a name: type 3 is an icon, and 0x800E below, type 14,
  // an icon group.
  put16(b, pos, 0x8003);
  put16(b, pos + 2, static_cast<uint32_t>(icons));
  pos += 8;
  if (icon_offsets) icon_offsets->clear();
  for (int i = 0; i < icons; ++i, pos += 12) {
    put16(b, pos, static_cast<uint32_t>(data >> kShift));
    put16(b, pos + 2, 744 >> kShift);
    // Ids count from 1, so a GroupImage refers to the first icon as 1.
    put16(b, pos + 6, 0x8001 + static_cast<uint32_t>(i));
    // Each icon has its own fill byte, which shows a test which one was read.
    put_bytes(b, data, Bytes(744, static_cast<uint8_t>(fill + i)));
    if (icon_offsets) icon_offsets->push_back(static_cast<uint32_t>(data));
    data = (data + 744 + 15) & ~size_t{15};
  }
  if (!groups.empty()) {
    put16(b, pos, 0x800E);
    put16(b, pos + 2, static_cast<uint32_t>(groups.size()));
    pos += 8;
    for (size_t gi = 0; gi < groups.size(); ++gi, pos += 12) {
      Bytes dir = group_directory(groups[gi]);
      put16(b, pos, static_cast<uint32_t>(data >> kShift));
      // Rounded up: a group of 20 bytes takes 2 units.
      put16(b, pos + 2, static_cast<uint32_t>((dir.size() + 15) >> kShift));
      put16(b, pos + 6, 0x8001 + static_cast<uint32_t>(gi));
      put_bytes(b, data, dir);
      data = (data + dir.size() + 15) & ~size_t{15};
    }
  }
  put16(b, pos, 0);  // end of the table
  // Pads the last resource, so that its rounded length still lies within the file.
  if (b.size() < data) b.resize(data);
  return b;
}

Bytes make_dos_exe() {
  Bytes b(0x200, 0x90);
  b[0] = 'M', b[1] = 'Z';
  put16(b, 2, 0);  // one whole page
  put16(b, 4, 1);
  put16(b, 0x18, 0x1C);  // relocation table right after the header
  // Points beyond the 512 bytes of the file, so a reader must check the offset before it looks for
  // a newer header there.
  put32(b, 0x3C, 0x1234);
  return b;
}

Bytes make_pe(const std::vector<PeResource>& resources) {
  const uint32_t header = 0x80, section_rva = 0x1000, raw = 0x200;
  Bytes b(raw, 0);
  b[0] = 'M', b[1] = 'Z';
  put32(b, 0x3C, header);
  b[header] = 'P', b[header + 1] = 'E';
  const size_t coff = header + 4;
  put16(b, coff, 0x14C);     // i386
  put16(b, coff + 2, 1);     // one section
  put16(b, coff + 16, 224);  // optional header size
  put16(b, coff + 18, 0x102);
  const size_t opt = coff + 20;
  put16(b, opt, 0x10B);
  put32(b, opt + 32, section_rva);  // section alignment
  put32(b, opt + 36, raw);          // file alignment
  put32(b, opt + 60, raw);          // size of the headers
  put32(b, opt + 92, 16);           // data directories

  // The resource tree: types, then ids, then one language each.
  std::vector<uint16_t> types;
  for (const PeResource& r : resources) {
    if (std::find(types.begin(), types.end(), r.type) == types.end()) {
      types.push_back(r.type);
    }
  }
  // The format wants directory entries in ascending order; within a type they keep the caller's
  // order.
  std::sort(types.begin(), types.end());
  Bytes s;  // the section
  // Sets the count of numbered entries and returns where the first entry goes.
  auto dir_at = [&](size_t at, size_t entries) {
    put16(s, at + 14, static_cast<uint32_t>(entries));
    return at + 16;
  };
  size_t root = 0;
  size_t next = 16 + 8 * types.size();
  size_t e = dir_at(root, types.size());
  std::vector<std::pair<size_t, const PeResource*>> leaves;
  for (uint16_t t : types) {
    std::vector<const PeResource*> of;
    for (const PeResource& r : resources) {
      if (r.type == t) of.push_back(&r);
    }
    size_t tdir = next;
    next += 16 + 8 * of.size();
    put32(s, e, t);
    // The high bit says that the offset leads to another directory; the leaves' offsets go without
    // it.
    put32(s, e + 4, 0x80000000u | static_cast<uint32_t>(tdir));
    e += 8;
    size_t te = dir_at(tdir, of.size());
    for (const PeResource* r : of) {
      size_t ldir = next;
      next += 16 + 8;
      put32(s, te, r->id);
      put32(s, te + 4, 0x80000000u | static_cast<uint32_t>(ldir));
      te += 8;
      size_t le = dir_at(ldir, 1);
      put32(s, le, 0x409);
      leaves.push_back({le + 4, r});
    }
  }
  for (auto& leaf : leaves) {
    size_t entry = next;
    next += 16;
    put32(s, leaf.first, static_cast<uint32_t>(entry));
    // Until now the place to patch; from here on the data entry's own position.
    leaf.first = entry;
  }
  for (const auto& leaf : leaves) {
    size_t at = (next + 3) & ~size_t{3};
    // Data entries hold addresses in the loaded image, while directory offsets count from the
    // section's start. A single resource has its data at 88, stored as 0x1058.
    put32(s, leaf.first, section_rva + static_cast<uint32_t>(at));
    put32(s, leaf.first + 4, static_cast<uint32_t>(leaf.second->data.size()));
    put_bytes(s, at, leaf.second->data);
    next = at + leaf.second->data.size();
  }
  // Whole file-alignment units; without resources the section is still 512 bytes, with an empty
  // root directory.
  s.resize((s.size() + 0x1FF) & ~size_t{0x1FF});

  // Data directory 2 is the resource one, at 8 bytes each.
  put32(b, opt + 96 + 2 * 8, section_rva);
  put32(b, opt + 96 + 2 * 8 + 4, static_cast<uint32_t>(s.size()));
  const size_t sec = opt + 224;
  std::memcpy(b.data() + sec, ".rsrc", 5);
  put32(b, sec + 8, static_cast<uint32_t>(s.size()));
  put32(b, sec + 12, section_rva);
  put32(b, sec + 16, static_cast<uint32_t>(s.size()));
  put32(b, sec + 20, raw);
  put_bytes(b, raw, s);
  // Image size in whole section-alignment units: a 512-byte section gives 0x2000.
  put32(b, opt + 56, section_rva + static_cast<uint32_t>((s.size() + 0xFFF) & ~size_t{0xFFF}));
  return b;
}

}  // namespace ctest
