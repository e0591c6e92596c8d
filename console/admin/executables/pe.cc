// pe.cc: a PE program's first group icon, read and written, and its whole-check.
#include "console/admin/executables/pe.h"

#include <algorithm>
#include <cstring>

#include "console/admin/executables/reading.h"
#include "platform/little_endian.h"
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
    if (n > 0) std::memcpy(buf, data_ + offset, n);  // data_ may be null
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

struct Section {
  uint32_t va, vsize, raw_size, raw_offset;
};

// Where the headers an editor changes lie in the file.
struct Layout {
  uint64_t coff = 0;      // the COFF file header
  uint64_t optional = 0;  // the optional header
  uint16_t optional_size = 0;
  bool pe32_plus = false;
  uint64_t dirs_at = 0;  // the data directories
  uint32_t dir_count = 0;
  uint64_t table = 0;  // the section table
};

// A resource's place in the three levels: a number or a name (UTF-16).
struct ResKey {
  bool named = false;
  uint32_t id = 0;
  std::u16string name;
};

bool operator<(const ResKey& a, const ResKey& b) {
  // Names come before numbers, each in ascending order, as the loader's
  // search of a directory wants them.
  if (a.named != b.named) return a.named;
  return a.named ? a.name < b.name : a.id < b.id;
}
bool operator==(const ResKey& a, const ResKey& b) {
  return a.named == b.named && (a.named ? a.name == b.name : a.id == b.id);
}

struct Leaf {
  ResKey type, name;
  uint32_t language = 0;
  uint32_t code_page = 0;
  std::vector<uint8_t> data;
};

// No more resources than this, nor more bytes of them in all, in a stub.
constexpr size_t kMaxLeaves = 4096;
constexpr size_t kMaxResourceBytes = size_t{16} << 20;

class PeResources {
 public:
  explicit PeResources(Bytes& b) : b_(b) {}

  // The headers, the sections and the resource root.
  bool open() {
    return open_headers() && rsrc_rva_ != 0 &&
           to_offset(rsrc_rva_, kDirHeaderSize, &root_);
  }

  // The headers and the sections only (a file may have no resources).
  bool open_headers() {
    sections_.clear();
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
    layout_.coff = coff;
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
    layout_.optional = optional;
    layout_.optional_size = optional_size;
    layout_.pe32_plus = magic == 0x20B;
    layout_.dirs_at = dirs_at;
    layout_.dir_count = dir_count;
    layout_.table = optional + optional_size;
    if (!b_.u32(dirs_at + 2 * 8, &rsrc_rva_)) return false;

    if (sections > kMaxSections) return false;
    uint64_t table = optional + optional_size;
    for (uint16_t i = 0; i < sections; ++i) {
      uint8_t s[kSectionSize];
      if (!b_.read(table + uint64_t{i} * kSectionSize, s, sizeof s)) return false;
      sections_.push_back({plat::decode_u32(s + 12), plat::decode_u32(s + 8),
                           plat::decode_u32(s + 16), plat::decode_u32(s + 20)});
    }
    return true;
  }

  bool has_resources() const { return rsrc_rva_ != 0; }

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

  const Layout& layout() const { return layout_; }
  const std::vector<Section>& sections() const { return sections_; }

  // Every resource, in directory order; false when the tree is damaged or
  // larger than a stub's can be.
  bool leaves(std::vector<Leaf>* out) {
    out->clear();
    size_t bytes = 0;
    std::vector<std::pair<uint32_t, uint32_t>> types, names, langs;
    if (!entries(0, &types)) return false;
    for (const auto& t : types) {
      Leaf leaf;
      if (!(t.second & kSubdirectory) || !key(t.first, &leaf.type) ||
          !entries(t.second & ~kSubdirectory, &names)) {
        return false;
      }
      for (const auto& nm : names) {
        if (!(nm.second & kSubdirectory) || !key(nm.first, &leaf.name) ||
            !entries(nm.second & ~kSubdirectory, &langs)) {
          return false;
        }
        for (const auto& lg : langs) {
          if ((lg.second & kSubdirectory) || (lg.first & kNamedEntry)) {
            return false;
          }
          leaf.language = lg.first;
          uint64_t at = root_ + lg.second;
          if (!b_.u32(at + 8, &leaf.code_page) ||
              !read_data(lg.second, &leaf.data, kMaxResourceBytes)) {
            return false;
          }
          bytes += leaf.data.size();
          if (out->size() >= kMaxLeaves || bytes > kMaxResourceBytes) {
            return false;
          }
          out->push_back(leaf);
        }
      }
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
  // A directory entry's name: a number, or a counted UTF-16 string.
  bool key(uint32_t name, ResKey* out) {
    *out = ResKey();
    if (!(name & kNamedEntry)) {
      out->id = name;
      return true;
    }
    out->named = true;
    uint64_t at = root_ + (name & ~kNamedEntry);
    uint16_t length = 0;
    if (!b_.u16(at, &length)) return false;
    for (uint16_t i = 0; i < length; ++i) {
      uint16_t c = 0;
      if (!b_.u16(at + 2 + 2u * i, &c)) return false;
      out->name += static_cast<char16_t>(c);
    }
    return true;
  }

  bool read_data(uint32_t rel, std::vector<uint8_t>* data,
                 size_t max = kMaxIconImageSize) {
    uint32_t rva = 0, size = 0;
    uint64_t at = root_ + rel;
    if (!b_.u32(at, &rva) || !b_.u32(at + 4, &size)) return false;
    if (size > max || (size == 0 && max == kMaxIconImageSize)) return false;
    uint64_t offset = 0;
    if (!to_offset(rva, size, &offset)) return false;
    data->resize(size);
    return b_.read(offset, data->data(), size);
  }

  Bytes& b_;
  std::vector<Section> sections_;
  Layout layout_;
  uint32_t rsrc_rva_ = 0;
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

// ---------------------------------------------------------------------------
// Writing a resource section

uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

void put_u16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  plat::encode_u16(b.data() + at, v);
}
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  plat::encode_u32(b.data() + at, v);
}

// The resource section for `leaves` (sorted by type, name, language) as it
// lies at virtual address `rva`: the three levels of directories, then the
// names, the data entries and the data, each datum on an 8-byte boundary.
std::vector<uint8_t> build_resource_section(const std::vector<Leaf>& leaves,
                                            uint32_t rva) {
  // The tree's shape: the types, each with its names, each with its leaves.
  struct NameNode {
    const ResKey* key;
    std::vector<size_t> leaves;
  };
  struct TypeNode {
    const ResKey* key;
    std::vector<NameNode> names;
  };
  std::vector<TypeNode> types;
  for (size_t i = 0; i < leaves.size(); ++i) {
    const Leaf& l = leaves[i];
    if (types.empty() || !(*types.back().key == l.type)) {
      types.push_back({&l.type, {}});
    }
    std::vector<NameNode>& names = types.back().names;
    if (names.empty() || !(*names.back().key == l.name)) {
      names.push_back({&l.name, {}});
    }
    names.back().leaves.push_back(i);
  }
  auto dir_size = [](size_t n) { return kDirHeaderSize + n * kDirEntrySize; };
  size_t size = dir_size(types.size());
  for (const TypeNode& t : types) {
    size += dir_size(t.names.size());
    for (const NameNode& n : t.names) size += dir_size(n.leaves.size());
  }
  const size_t names_at = size;
  for (const TypeNode& t : types) {
    if (t.key->named) size += 2 + 2 * t.key->name.size();
    for (const NameNode& n : t.names) {
      if (n.key->named) size += 2 + 2 * n.key->name.size();
    }
  }
  size = (size + 3) & ~size_t{3};
  const size_t entries_at = size;
  size += leaves.size() * kDataEntrySize;
  std::vector<size_t> data_at(leaves.size());
  for (size_t i = 0; i < leaves.size(); ++i) {
    size = (size + 7) & ~size_t{7};
    data_at[i] = size;
    size += leaves[i].data.size();
  }
  std::vector<uint8_t> out(size, 0);

  size_t next_dir = 0, next_name = names_at;
  // A directory of `count` entries; returns where its entries begin.
  auto directory = [&](size_t named, size_t count) {
    size_t at = next_dir;
    put_u16(out, at + 12, static_cast<uint16_t>(named));
    put_u16(out, at + 14, static_cast<uint16_t>(count - named));
    next_dir += dir_size(count);
    return at + kDirHeaderSize;
  };
  auto name_field = [&](const ResKey& k) -> uint32_t {
    if (!k.named) return k.id;
    size_t at = next_name;
    put_u16(out, at, static_cast<uint16_t>(k.name.size()));
    for (size_t i = 0; i < k.name.size(); ++i) {
      put_u16(out, at + 2 + 2 * i, static_cast<uint16_t>(k.name[i]));
    }
    next_name += 2 + 2 * k.name.size();
    return kNamedEntry | static_cast<uint32_t>(at);
  };
  auto named_count = [](const auto& nodes) {
    size_t n = 0;
    for (const auto& node : nodes) n += node.key->named ? 1 : 0;
    return n;
  };
  // Breadth first: the root, every type's directory, every name's.
  size_t root = directory(named_count(types), types.size());
  std::vector<size_t> type_dirs;
  for (size_t t = 0; t < types.size(); ++t) {
    put_u32(out, root + t * kDirEntrySize, name_field(*types[t].key));
    put_u32(out, root + t * kDirEntrySize + 4,
            kSubdirectory | static_cast<uint32_t>(next_dir));
    type_dirs.push_back(directory(named_count(types[t].names),
                                  types[t].names.size()));
  }
  for (size_t t = 0; t < types.size(); ++t) {
    for (size_t n = 0; n < types[t].names.size(); ++n) {
      const NameNode& node = types[t].names[n];
      size_t e = type_dirs[t] + n * kDirEntrySize;
      put_u32(out, e, name_field(*node.key));
      put_u32(out, e + 4, kSubdirectory | static_cast<uint32_t>(next_dir));
      size_t langs = directory(0, node.leaves.size());
      for (size_t k = 0; k < node.leaves.size(); ++k) {
        size_t i = node.leaves[k];
        put_u32(out, langs + k * kDirEntrySize, leaves[i].language);
        put_u32(out, langs + k * kDirEntrySize + 4,
                static_cast<uint32_t>(entries_at + i * kDataEntrySize));
      }
    }
  }
  for (size_t i = 0; i < leaves.size(); ++i) {
    size_t e = entries_at + i * kDataEntrySize;
    put_u32(out, e, rva + static_cast<uint32_t>(data_at[i]));
    put_u32(out, e + 4, static_cast<uint32_t>(leaves[i].data.size()));
    put_u32(out, e + 8, leaves[i].code_page);
    if (!leaves[i].data.empty()) {
      std::memcpy(out.data() + data_at[i], leaves[i].data.data(),
                  leaves[i].data.size());
    }
  }
  return out;
}

// The PE checksum of the optional header: 16-bit words summed with their
// carries folded back (the checksum field taken as zero), plus the length.
uint32_t pe_checksum(const std::vector<uint8_t>& image, size_t field) {
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    if (i == field || i == field + 2) continue;
    uint32_t w = image[i];
    if (i + 1 < image.size()) w |= uint32_t{image[i + 1]} << 8;
    sum += w;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}

constexpr uint32_t kDataDirSecurity = 4;
constexpr uint32_t kDataDirDebug = 6;
constexpr uint32_t kSectionData = 0x40000040;  // initialized data, readable

// The image with `leaves` for its resources, in a section of its own after
// the last one. The rest of the file keeps its bytes and places, but what
// followed the sections' data (the COFF symbol and string table) moves
// behind the new section. The old resource section stays where it is (the
// sections' addresses must follow each other without a gap), renamed, its
// bytes no longer named by the resource directory.
bool rewrite_resources(const std::vector<uint8_t>& in, PeResources& pe,
                       std::vector<Leaf> leaves, std::vector<uint8_t>* out) {
  const Layout& lay = pe.layout();
  const std::vector<Section>& secs = pe.sections();
  uint32_t sa = plat::decode_u32(in.data() + lay.optional + 32);
  uint32_t fa = plat::decode_u32(in.data() + lay.optional + 36);
  uint32_t headers = plat::decode_u32(in.data() + lay.optional + 60);
  if (sa == 0 || fa == 0 || (sa & (sa - 1)) || (fa & (fa - 1))) return false;
  // A signature would no longer match, and debug data that lies past the
  // sections would move: such files are left alone.
  auto dir = [&](uint32_t i, uint32_t* rva, uint32_t* size) {
    *rva = *size = 0;
    if (i >= lay.dir_count ||
        lay.dirs_at + 8 * (uint64_t{i} + 1) > lay.optional + lay.optional_size) {
      return;
    }
    *rva = plat::decode_u32(in.data() + lay.dirs_at + 8 * i);
    *size = plat::decode_u32(in.data() + lay.dirs_at + 8 * i + 4);
  };
  uint32_t rva = 0, size = 0;
  dir(kDataDirSecurity, &rva, &size);
  if (rva != 0 || size != 0) return false;
  uint64_t data_end = 0;  // the end of the last section's bytes
  uint64_t va_end = 0;
  for (const Section& s : secs) {
    if (s.raw_size) {
      data_end = std::max<uint64_t>(data_end, uint64_t{s.raw_offset} + s.raw_size);
    }
    va_end = std::max<uint64_t>(va_end,
                                uint64_t{s.va} + std::max(s.vsize, s.raw_size));
  }
  // The headers stay in the part kept as it is, and no section's addresses
  // may overlap theirs: a new section at address 0 would read as "no
  // resources".
  data_end = std::max<uint64_t>(data_end, headers);
  va_end = std::max<uint64_t>(va_end, headers);
  if (data_end > in.size() || data_end > 0x70000000 || va_end > 0x70000000) {
    return false;
  }
  dir(kDataDirDebug, &rva, &size);
  if (rva != 0) {
    uint64_t at = 0;
    if (!pe.to_offset(rva, size, &at)) return false;
    for (uint32_t d = 0; d + 28 <= size; d += 28) {
      if (plat::decode_u32(in.data() + at + d + 24) >= data_end) return false;
    }
  }
  // Room for one more section header before the first section's bytes.
  uint64_t table_end = lay.table + (secs.size() + 1) * kSectionSize;
  for (const Section& s : secs) {
    if (s.raw_size && table_end > s.raw_offset) return false;
  }
  if (table_end > headers || secs.size() >= kMaxSections) return false;

  uint32_t new_va = align_up(static_cast<uint32_t>(va_end), sa);
  uint32_t new_at = align_up(static_cast<uint32_t>(data_end), fa);
  if (new_va == 0) return false;
  std::sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) {
    if (!(a.type == b.type)) return a.type < b.type;
    if (!(a.name == b.name)) return a.name < b.name;
    return a.language < b.language;
  });
  std::vector<uint8_t> rsrc = build_resource_section(leaves, new_va);
  uint32_t raw = align_up(static_cast<uint32_t>(rsrc.size()), fa);
  if (uint64_t{new_va} + raw > 0x7FFFFFFF || uint64_t{new_at} + raw > 0x7FFFFFFF) {
    return false;
  }

  std::vector<uint8_t> img(in.begin(), in.begin() + static_cast<long>(data_end));
  img.resize(new_at, 0);
  img.insert(img.end(), rsrc.begin(), rsrc.end());
  img.resize(uint64_t{new_at} + raw, 0);
  const uint32_t shift = new_at + raw - static_cast<uint32_t>(data_end);
  img.insert(img.end(), in.begin() + static_cast<long>(data_end), in.end());

  // The old resource section under another name, the new one after the last.
  uint32_t old_rva = plat::decode_u32(in.data() + lay.dirs_at + 16);
  for (size_t i = 0; i < secs.size(); ++i) {
    if (secs[i].va == old_rva) {
      size_t at = lay.table + i * kSectionSize;
      if (std::memcmp(img.data() + at, ".rsrc\0\0\0", 8) == 0) {
        std::memcpy(img.data() + at, ".oldrsrc", 8);
      }
    }
  }
  size_t h = lay.table + secs.size() * kSectionSize;
  std::memset(img.data() + h, 0, kSectionSize);
  std::memcpy(img.data() + h, ".rsrc\0\0\0", 8);
  put_u32(img, h + 8, static_cast<uint32_t>(rsrc.size()));
  put_u32(img, h + 12, new_va);
  put_u32(img, h + 16, raw);
  put_u32(img, h + 20, new_at);
  put_u32(img, h + 36, kSectionData);

  put_u16(img, lay.coff + 2, static_cast<uint16_t>(secs.size() + 1));
  uint32_t symbols = plat::decode_u32(img.data() + lay.coff + 8);
  if (symbols >= data_end) put_u32(img, lay.coff + 8, symbols + shift);
  uint32_t initialized = plat::decode_u32(img.data() + lay.optional + 8);
  put_u32(img, lay.optional + 8, initialized + raw);
  put_u32(img, lay.optional + 56, align_up(new_va + static_cast<uint32_t>(rsrc.size()), sa));
  put_u32(img, lay.dirs_at + 16, new_va);
  put_u32(img, lay.dirs_at + 20, static_cast<uint32_t>(rsrc.size()));
  put_u32(img, lay.optional + 64, 0);
  put_u32(img, lay.optional + 64, pe_checksum(img, lay.optional + 64));
  *out = std::move(img);
  return true;
}

}  // namespace

bool set_pe_icon_group(std::vector<uint8_t>* image, const IconGroup& group) {
  if (group.images.empty() ||
      group.directory.size() <
          kGroupIconHeaderSize + group.images.size() * kGroupIconEntrySize) {
    return false;
  }
  MemoryBytes b(image->data(), image->size());
  PeResources pe(b);
  std::vector<Leaf> old, kept;
  if (!pe.open_headers()) return false;
  if (pe.has_resources() && (!pe.open() || !pe.leaves(&old))) return false;
  // The program's group takes the place of the image's first one, so that
  // the copy shows the program's icon; its images replace the image's own.
  ResKey group_name;
  group_name.id = 1;
  bool named = false;
  for (Leaf& l : old) {
    bool icon = !l.type.named && (l.type.id == kTypeIcon || l.type.id == kTypeGroupIcon);
    if (!named && !l.type.named && l.type.id == kTypeGroupIcon) {
      group_name = l.name;
      named = true;
    }
    if (!icon) kept.push_back(std::move(l));
  }
  IconGroup g = group;
  renumber_icon_group(&g, 1);
  for (const IconImage& img : g.images) {
    Leaf l;
    l.type.id = kTypeIcon;
    l.name.id = img.id;
    l.data = img.data;
    kept.push_back(std::move(l));
  }
  Leaf dir;
  dir.type.id = kTypeGroupIcon;
  dir.name = group_name;
  dir.data = g.directory;
  kept.push_back(std::move(dir));
  std::vector<uint8_t> out;
  if (!rewrite_resources(*image, pe, std::move(kept), &out)) return false;
  *image = std::move(out);
  return true;
}

bool give_program_icon(const std::string& program, const std::string& stub) {
  IconGroup group;
  if (!read_pe_icon_group(program, &group)) return false;
  plat::File f;
  plat::OpenMode rw{.access = plat::Access::kReadWrite};
  if (plat::open_file(stub, rw, &f) != 0) return false;
  int64_t length = plat::file_length(f);
  if (length <= 0 || length > int64_t{64} << 20) return false;
  std::vector<uint8_t> old(static_cast<size_t>(length));
  if (plat::read_at(f, 0, old.data(), old.size()) != static_cast<long>(old.size())) {
    return false;
  }
  std::vector<uint8_t> image = old;
  if (!set_pe_icon_group(&image, group)) return false;
  // What lies past the headers goes first: until the headers are written
  // the file is the stub as it was, whose loader never reads past its
  // sections. A failure puts the old end back.
  size_t head = 0;
  uint32_t header = plat::decode_u32(image.data() + 0x3C);
  head = std::min<size_t>(image.size(), plat::decode_u32(image.data() + header + 24 + 60));
  bool ok = plat::write_at(f, head, image.data() + head, image.size() - head) ==
                static_cast<long>(image.size() - head) &&
            plat::write_at(f, 0, image.data(), head) == static_cast<long>(head);
  if (!ok) {
    plat::set_file_length(f, old.size());
    plat::write_at(f, 0, old.data(), old.size());
  }
  return plat::close_file(f) == 0 && ok;
}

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

// ---------------------------------------------------------------------------
// Whole-check

using executables::beyond;
using executables::read_exact;
using executables::torn;

bool pe_whole(plat::File& f, uint64_t header, uint64_t end, std::string* why) {
  uint8_t pe[24];
  if (!read_exact(f, header, pe, sizeof pe)) return torn(why, beyond("its PE header", end));
  const uint16_t sections = plat::decode_u16(pe + 6);
  const uint64_t symbols_at = plat::decode_u32(pe + 12);
  const uint64_t symbols = plat::decode_u32(pe + 16);
  const uint64_t table = header + sizeof pe + plat::decode_u16(pe + 20);
  if (table + uint64_t{40} * sections > end) return torn(why, beyond("its section table", end));
  for (uint16_t i = 0; i < sections; ++i) {
    uint8_t sec[40];
    if (!read_exact(f, table + 40 * uint64_t{i}, sec, sizeof sec)) {
      return torn(why, beyond("its section table", end));
    }
    const uint64_t size = plat::decode_u32(sec + 16), at = plat::decode_u32(sec + 20);
    if (at != 0 && at + size > end) {
      return torn(why, "cut short: its sections end at byte " + std::to_string(at + size) +
                           " of " + std::to_string(end));
    }
  }
  // The COFF symbols and the string table after them (long section names).
  if (symbols_at != 0) {
    uint8_t strings[4];
    const uint64_t strings_at = symbols_at + 18 * symbols;
    if (!read_exact(f, strings_at, strings, sizeof strings) ||
        strings_at + plat::decode_u32(strings) > end) {
      return torn(why, beyond("its symbol table", end));
    }
  }
  return true;
}

}  // namespace console
