// pe_icons.cc: reading a PE program's first group icon.
#include "console/admin/pe_icons.h"

#include <cstring>

#include "platform/coding.h"
#include "platform/platform.h"

namespace console {
namespace {

constexpr uint32_t kTypeIcon = 3;        // RT_ICON
constexpr uint32_t kTypeGroupIcon = 14;  // RT_GROUP_ICON
constexpr size_t kDirHeaderSize = 16;    // IMAGE_RESOURCE_DIRECTORY
constexpr size_t kDirEntrySize = 8;
constexpr size_t kDataEntrySize = 16;
constexpr size_t kSectionSize = 40;
constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr uint32_t kNamedEntry = 0x80000000u;
// Directories are walked three levels deep (type, name, language) with at
// most this many entries each, so a damaged file cannot keep us busy.
constexpr uint32_t kMaxDirEntries = 4096;
constexpr uint16_t kMaxSections = 96;  // the loader's own limit

// Bytes of the program: a file or a buffer.
class Bytes {
 public:
  virtual ~Bytes() = default;
  virtual bool read(uint64_t offset, void* buf, size_t n) = 0;
  bool u16(uint64_t offset, uint16_t* v) {
    uint8_t b[2];
    if (!read(offset, b, 2)) return false;
    *v = plat::decode_u16(b);
    return true;
  }
  bool u32(uint64_t offset, uint32_t* v) {
    uint8_t b[4];
    if (!read(offset, b, 4)) return false;
    *v = plat::decode_u32(b);
    return true;
  }
};

class FileBytes : public Bytes {
 public:
  explicit FileBytes(plat::File& f) : f_(f) {}
  bool read(uint64_t offset, void* buf, size_t n) override {
    return plat::read_at(f_, offset, buf, n) == static_cast<long>(n);
  }

 private:
  plat::File& f_;
};

class MemoryBytes : public Bytes {
 public:
  MemoryBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool read(uint64_t offset, void* buf, size_t n) override {
    if (offset > size_ || n > size_ - offset) return false;
    std::memcpy(buf, data_ + offset, n);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

struct Section {
  uint32_t va, vsize, raw_size, raw_offset;
};

class PeResources {
 public:
  explicit PeResources(Bytes& b) : b_(b) {}

  bool open() {
    uint8_t mz[2];
    uint32_t header = 0;
    if (!b_.read(0, mz, 2) || mz[0] != 'M' || mz[1] != 'Z') return false;
    if (!b_.u32(0x3C, &header)) return false;
    uint8_t sig[4];
    if (!b_.read(header, sig, 4) || std::memcmp(sig, "PE\0\0", 4) != 0) {
      return false;
    }
    uint64_t coff = uint64_t{header} + 4;
    uint16_t sections = 0, optional_size = 0, magic = 0;
    if (!b_.u16(coff + 2, &sections) || !b_.u16(coff + 16, &optional_size)) {
      return false;
    }
    uint64_t optional = coff + 20;
    if (!b_.u16(optional, &magic)) return false;
    uint64_t dirs_at;
    uint32_t dir_count = 0;
    if (magic == 0x10B) {  // PE32
      dirs_at = optional + 96;
      if (!b_.u32(optional + 92, &dir_count)) return false;
    } else if (magic == 0x20B) {  // PE32+
      dirs_at = optional + 112;
      if (!b_.u32(optional + 108, &dir_count)) return false;
    } else {
      return false;
    }
    if (dir_count < 3 || dirs_at + 24 > optional + optional_size) return false;
    uint32_t rsrc_rva = 0;
    if (!b_.u32(dirs_at + 2 * 8, &rsrc_rva) || rsrc_rva == 0) return false;

    if (sections > kMaxSections) return false;
    uint64_t table = optional + optional_size;
    for (uint16_t i = 0; i < sections; ++i) {
      uint8_t s[kSectionSize];
      if (!b_.read(table + uint64_t{i} * kSectionSize, s, sizeof s)) return false;
      sections_.push_back({plat::decode_u32(s + 12), plat::decode_u32(s + 8),
                           plat::decode_u32(s + 16), plat::decode_u32(s + 20)});
    }
    return to_offset(rsrc_rva, kDirHeaderSize, &root_);
  }

  // The file offset of `n` bytes at a virtual address; false when they do
  // not lie wholly within one section's data.
  bool to_offset(uint32_t rva, uint64_t n, uint64_t* offset) const {
    for (const Section& s : sections_) {
      uint64_t end = uint64_t{s.va} + (s.raw_size < s.vsize || s.vsize == 0
                                           ? s.raw_size
                                           : s.vsize);
      if (rva >= s.va && uint64_t{rva} + n <= end) {
        *offset = uint64_t{s.raw_offset} + (rva - s.va);
        return true;
      }
    }
    return false;
  }

  // The entries of the directory at `offset` (relative to the resource
  // root): pairs of (id or name flag, data or subdirectory).
  bool entries(uint32_t rel, std::vector<std::pair<uint32_t, uint32_t>>* out) {
    out->clear();
    uint16_t named = 0, ids = 0;
    uint64_t at = root_ + rel;
    if (!b_.u16(at + 12, &named) || !b_.u16(at + 14, &ids)) return false;
    uint32_t n = uint32_t{named} + ids;
    if (n > kMaxDirEntries) return false;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t name = 0, data = 0;
      uint64_t e = at + kDirHeaderSize + uint64_t{i} * kDirEntrySize;
      if (!b_.u32(e, &name) || !b_.u32(e + 4, &data)) return false;
      out->push_back({name, data});
    }
    return true;
  }

  // The first resource of a type with the given id (any name when `any`),
  // in its first language.
  bool find(uint32_t type, bool any, uint32_t id, std::vector<uint8_t>* data) {
    std::vector<std::pair<uint32_t, uint32_t>> types, names, langs;
    if (!entries(0, &types)) return false;
    for (const auto& t : types) {
      if ((t.first & kNamedEntry) || t.first != type) continue;
      if (!(t.second & kSubdirectory)) return false;
      if (!entries(t.second & ~kSubdirectory, &names)) return false;
      for (const auto& nm : names) {
        if (!any && ((nm.first & kNamedEntry) || nm.first != id)) continue;
        if (!(nm.second & kSubdirectory)) return false;
        if (!entries(nm.second & ~kSubdirectory, &langs) || langs.empty()) {
          return false;
        }
        if (langs[0].second & kSubdirectory) return false;
        return read_data(langs[0].second, data);
      }
      return false;
    }
    return false;
  }

 private:
  bool read_data(uint32_t rel, std::vector<uint8_t>* data) {
    uint32_t rva = 0, size = 0;
    uint64_t at = root_ + rel;
    if (!b_.u32(at, &rva) || !b_.u32(at + 4, &size)) return false;
    if (size == 0 || size > kMaxIconImageSize) return false;
    uint64_t offset = 0;
    if (!to_offset(rva, size, &offset)) return false;
    data->resize(size);
    return b_.read(offset, data->data(), size);
  }

  Bytes& b_;
  std::vector<Section> sections_;
  uint64_t root_ = 0;
};

bool read_group(Bytes& b, IconGroup* out) {
  *out = IconGroup();
  PeResources pe(b);
  if (!pe.open()) return false;
  IconGroup g;
  if (!pe.find(kTypeGroupIcon, true, 0, &g.directory)) return false;
  if (g.directory.size() < kGroupIconHeaderSize) return false;
  uint16_t count = plat::decode_u16(g.directory.data() + 4);
  if (count == 0 ||
      g.directory.size() < kGroupIconHeaderSize + size_t{count} * kGroupIconEntrySize) {
    return false;
  }
  g.directory.resize(kGroupIconHeaderSize + size_t{count} * kGroupIconEntrySize);
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = g.directory.data() + kGroupIconHeaderSize +
                       size_t{i} * kGroupIconEntrySize;
    IconImage img;
    img.id = plat::decode_u16(e + 12);
    if (!pe.find(kTypeIcon, false, img.id, &img.data)) return false;
    g.images.push_back(std::move(img));
  }
  *out = std::move(g);
  return true;
}

}  // namespace

bool read_pe_icon_group(const std::string& path, IconGroup* out) {
  plat::File f;
  plat::OpenMode mode{.access = plat::Access::kRead};
  if (plat::open_file(path, mode, &f) != 0) {
    *out = IconGroup();
    return false;
  }
  FileBytes b(f);
  return read_group(b, out);
}

bool read_pe_icon_group(const uint8_t* data, size_t size, IconGroup* out) {
  MemoryBytes b(data, size);
  return read_group(b, out);
}

void renumber_icon_group(IconGroup* group, uint16_t first_id) {
  for (size_t i = 0; i < group->images.size(); ++i) {
    uint16_t id = static_cast<uint16_t>(first_id + i);
    group->images[i].id = id;
    size_t at = kGroupIconHeaderSize + i * kGroupIconEntrySize + 12;
    if (at + 2 <= group->directory.size()) {
      plat::encode_u16(group->directory.data() + at, id);
    }
  }
}

}  // namespace console
