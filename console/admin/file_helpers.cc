// file_helpers.cc: file copy, NE icon locator and transplant, stub checksum.
#include "console/admin/file_helpers.h"

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "console/model/program_table.h"
#include "platform/coding.h"
#include "platform/fault.h"
#include "platform/platform.h"

namespace console {
namespace {

plat::OpenMode read_mode() {
  return {.access = plat::Access::kRead};
}

// Reads exactly `n` bytes at `offset`; false for anything less.
bool read_exact(plat::File& f, uint64_t offset, void* buf, size_t n) {
  return plat::read_at(f, offset, buf, n) == static_cast<long>(n);
}

bool read_u16(plat::File& f, uint64_t offset, uint16_t* v) {
  uint8_t b[2];
  if (!read_exact(f, offset, b, sizeof b)) return false;
  *v = plat::decode_u16(b);
  return true;
}

}  // namespace

int runtime_error_number(int dos_error) {
  switch (dos_error) {
    case plat::kOk: return kCopyOk;
    case plat::kErrFileNotFound:
    case plat::kErrPathNotFound:
    case plat::kErrInvalidDrive: return kCopyNoSuchFile;
    case plat::kErrTooManyOpenFiles: return kCopyTooManyFiles;
    case plat::kErrAccessDenied:
    case plat::kErrSharingViolation:
    case plat::kErrLockViolation: return kCopyAccessDenied;
    case plat::kErrInvalidHandle: return kCopyBadHandle;
    case plat::kErrNoMemory: return kCopyNoMemory;
    case plat::kErrFileExists: return kCopyExists;
    default: return kCopyInvalid;
  }
}

// ---------------------------------------------------------------------------
// File copy

int copy_file(const std::string& from, const std::string& to) {
  if (int e = plat::fault::check(plat::fault::Call::kCopy)) return e;
  plat::File in;
  int rc = plat::open_file(from, read_mode(), &in);
  if (rc != 0) return runtime_error_number(rc);

  plat::set_attributes(to, plat::kAttrNormal);  // a missing target is fine
  plat::File out;
  // Targets lie where users may write (the log directory): a link planted
  // there must not lead the copy into another file, and what the copy
  // creates must be usable by every user of that directory.
  plat::OpenMode w{
      .access = plat::Access::kWrite,
      .disposition = plat::Disposition::kCreateAlways,
      .shared = true};
  rc = plat::open_file(to, w, &out);
  if (rc != 0) return runtime_error_number(rc);

  int64_t length = plat::file_length(in);
  size_t size = kCopyBufferSize;
  if (length >= 0 && static_cast<uint64_t>(length) < size) {
    size = length > 0 ? static_cast<size_t>(length) : 1;
  }
  std::unique_ptr<uint8_t[]> buf;
  // As the memory manager would: the largest block it can give.
  while (size > 0 && !(buf.reset(new (std::nothrow) uint8_t[size]), buf)) {
    size /= 2;
  }
  if (!buf) return kCopyNoMemory;

  for (;;) {
    long got = plat::read_file(in, buf.get(), size);
    if (got < 0) return runtime_error_number(plat::kErrGeneralFailure);
    if (got == 0) break;
    long put = plat::write_file(out, buf.get(), static_cast<size_t>(got));
    if (put < 0) return runtime_error_number(plat::kErrAccessDenied);
    if (put < got) return kCopyDiskFull;
  }
  plat::close_file(in);
  // A failed close may have lost what was written (network files).
  if (plat::close_file(out) != 0) return kCopyDiskFull;

  uint16_t date = 0, time = 0;
  if (plat::get_file_time(from, &date, &time) == 0) {
    plat::set_file_time(to, date, time);
  }
  return kCopyOk;
}

int copy_whole(const std::string& from, const std::string& to) {
  const std::string fresh = replacement_name(to);
  int rc = copy_file(from, fresh);
  if (rc == kCopyOk) {
    plat::File a, b;
    int64_t want = -1, got = -2;
    if (plat::open_file(from, read_mode(), &a) == 0) want = plat::file_length(a);
    if (plat::open_file(fresh, read_mode(), &b) == 0) got = plat::file_length(b);
    plat::close_file(a);
    plat::close_file(b);
    if (want != got) rc = kCopyDiskFull;
  }
  if (rc == kCopyOk) rc = runtime_error_number(plat::replace_file(fresh, to));
  if (rc != kCopyOk) {
    plat::set_attributes(fresh, plat::kAttrNormal);
    plat::remove_file(fresh);
  }
  return rc;
}

namespace {

// Says why a program is not whole, for those who asked; always false.
bool torn(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

std::string beyond(const char* what, uint64_t end) {
  return std::string("cut short: ") + what + " lies beyond its " + std::to_string(end) +
         " bytes";
}

// An ELF program (the stubs of a Linux kit): its program and section
// header tables and every segment's bytes lie within the file.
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

}  // namespace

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
  // A PE program: Windows reads no page count; its tables say it all.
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

// ---------------------------------------------------------------------------
// NE icon locator

namespace {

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

// ---------------------------------------------------------------------------
// Stub checksum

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
