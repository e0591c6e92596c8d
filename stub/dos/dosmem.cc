// dosmem.cc: conventional memory, the memory-control chain and the XMS and
// EMS drivers of the stub's DOS machine (the pages and the backing stores
// come from platform/memory.h).
#include "stub/dos/dosmem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/little_endian.h"

namespace dosmem {
namespace {

// Fixed places in the low, DOS-owned memory.
constexpr uint16_t kDosDataSegment = 0x0070;
constexpr uint16_t kListOfListsOffset = 0x0026;
constexpr uint16_t kDivideHandlerOffset = 0x0100;  // in kDosDataSegment
constexpr uint16_t kDriverSegment = 0x0090;        // EMS device header
constexpr uint16_t kEmsNameOffset = 0x000A;
constexpr uint16_t kEmsEntryOffset = 0x0012;
constexpr uint16_t kXmsEntryOffset = 0x0040;
constexpr uint16_t kDosBlockSize = 0x003F;  // the resident system below us
constexpr char kEmsName[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};

constexpr uint16_t kPspTopOffset = 0x02;
constexpr uint16_t kPspParentOffset = 0x16;
constexpr uint16_t kPspHandlesOffset = 0x18;
constexpr uint16_t kPspEnvOffset = 0x2C;
constexpr uint16_t kPspHandleCountOffset = 0x32;
constexpr uint16_t kPspHandlePtrOffset = 0x34;
constexpr uint16_t kPspTailOffset = 0x80;

constexpr int kMaxXmsHandles = 32;
constexpr int kMaxEmsHandles = 64;

bool valid_type(uint8_t t) { return t == kTypeMiddle || t == kTypeLast; }

// "N.N" or "N.NN" as a major number and a two-digit minor one.
bool parse_version(const std::string& v, int* major, int* minor) {
  size_t dot = v.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 >= v.size()) {
    return false;
  }
  std::string a = v.substr(0, dot), b = v.substr(dot + 1);
  if (b.size() > 2) return false;
  for (char c : a + b) {
    if (c < '0' || c > '9') return false;
  }
  *major = std::atoi(a.c_str());
  *minor = std::atoi(b.c_str()) * (b.size() == 1 ? 10 : 1);
  return *major < 100;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

void Header::encode(uint8_t* p) const {
  p[kOffType] = type;
  plat::encode_u16(p + kOffOwner, owner);
  plat::encode_u16(p + kOffSize, size);
}

Header Header::decode(const uint8_t* p) {
  Header h;
  h.type = p[kOffType];
  h.owner = plat::decode_u16(p + kOffOwner);
  h.size = plat::decode_u16(p + kOffSize);
  return h;
}

void XmsMove::encode(uint8_t* p) const {
  plat::encode_u32(p + 0, length);
  plat::encode_u16(p + 4, source_handle);
  plat::encode_u32(p + 6, source_offset);
  plat::encode_u16(p + 10, dest_handle);
  plat::encode_u32(p + 12, dest_offset);
}

XmsMove XmsMove::decode(const uint8_t* p) {
  XmsMove m;
  m.length = plat::decode_u32(p + 0);
  m.source_handle = plat::decode_u16(p + 4);
  m.source_offset = plat::decode_u32(p + 6);
  m.dest_handle = plat::decode_u16(p + 10);
  m.dest_offset = plat::decode_u32(p + 12);
  return m;
}

// ---------------------------------------------------------------------------
// Configuration

Config parse_config(const std::string& settings) {
  Config c;
  std::string s = settings;
  for (char& ch : s) {
    if (ch == ',' || ch == ';' || ch == '\t') ch = ' ';
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t end = s.find(' ', i);
    if (end == std::string::npos) end = s.size();
    std::string item = s.substr(i, end - i);
    i = end;
    size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    bool on = value == "on" || value == "1" || value == "yes";
    bool off = value == "off" || value == "0" || value == "no";
    int major = 0, minor = 0;
    if (key == "xms" && (on || off)) {
      c.xms = on;
    } else if (key == "ems" && (on || off)) {
      c.ems = on;
    } else if (key == "ems" && parse_version(value, &major, &minor) &&
               major < 10) {
      c.ems = true;
      c.ems_version = static_cast<uint8_t>((major << 4) | (minor / 10));
    } else if (key == "dos" && parse_version(value, &major, &minor)) {
      c.dos_major = static_cast<uint8_t>(major);
      c.dos_minor = static_cast<uint8_t>(minor);
    } else if (key == "xmskb" && !value.empty()) {
      c.xms_kb = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "emspages" && !value.empty()) {
      unsigned long n = std::strtoul(value.c_str(), nullptr, 10);
      c.ems_pages = static_cast<uint16_t>(std::min<unsigned long>(n, 0x7FFF));
    }
  }
  return c;
}

Config config_from_env() {
  const char* v = std::getenv("QUORVA_DOSMEM");
  return parse_config(v ? v : "");
}

// ---------------------------------------------------------------------------
// The machine

Machine::Machine(const Config& config) : config_(config) {
  base_ = static_cast<uint8_t*>(plat::reserve_pages(kAddressBytes));
  if (!base_) return;
  // Vector 0 points at DOS's own handler until a program takes it.
  set_vector(0, {kDosDataSegment, kDivideHandlerOffset});
  *at(kDosDataSegment, kDivideHandlerOffset) = 0xCF;  // IRET
  plat::encode_u16(at(kDosDataSegment, kListOfListsOffset - 2), kFirstHeaderSegment);
  if (config_.ems) {
    std::memcpy(at(kDriverSegment, kEmsNameOffset), kEmsName, sizeof kEmsName);
    set_vector(0x67, {kDriverSegment, kEmsEntryOffset});
  }
  set_header(kFirstHeaderSegment, {kTypeMiddle, kOwnerDos, kDosBlockSize});
  uint16_t rest = kFirstHeaderSegment + kDosBlockSize + 1;
  set_header(rest, {kTypeLast, kOwnerFree,
                    static_cast<uint16_t>(kMemoryTop - rest - 1)});
}

Machine::~Machine() {
  if (base_) plat::release_pages(base_, kAddressBytes);
}

uint16_t Machine::segment_of(const void* p) const {
  return static_cast<uint16_t>(
      (static_cast<const uint8_t*>(p) - base_) / kParagraph);
}

FarPtr Machine::list_of_lists() const {
  return {kDosDataSegment, kListOfListsOffset};
}

uint16_t Machine::first_header() const {
  return plat::decode_u16(const_cast<Machine*>(this)->at(kDosDataSegment,
                                              kListOfListsOffset - 2));
}

FarPtr Machine::get_vector(uint8_t number) const {
  const uint8_t* p = base_ + number * 4;
  return {plat::decode_u16(p + 2), plat::decode_u16(p)};
}

void Machine::set_vector(uint8_t number, FarPtr value) {
  uint8_t* p = base_ + number * 4;
  plat::encode_u16(p, value.offset);
  plat::encode_u16(p + 2, value.segment);
}

Header Machine::header(uint16_t header_segment) const {
  return Header::decode(base_ + static_cast<uint32_t>(header_segment) * 16);
}

void Machine::set_header(uint16_t header_segment, const Header& h) {
  h.encode(at(header_segment));
}

// ---------------------------------------------------------------------------
// Memory blocks

int Machine::walk(std::vector<uint16_t>* headers) const {
  headers->clear();
  uint32_t seg = first_header();
  while (true) {
    if (seg >= kMemoryTop) return kErrChainDestroyed;
    Header h = header(static_cast<uint16_t>(seg));
    if (!valid_type(h.type)) return kErrChainDestroyed;
    headers->push_back(static_cast<uint16_t>(seg));
    if (h.type == kTypeLast) return 0;
    seg += static_cast<uint32_t>(h.size) + 1;
  }
}

// 0 when `segment` is the segment of a block of the chain (its header one
// below), else 9, or 7 when the chain is broken.
int Machine::find_block(uint16_t segment) const {
  std::vector<uint16_t> headers;
  if (int rc = walk(&headers)) return rc;
  for (uint16_t h : headers) {
    if (static_cast<uint32_t>(h) + 1 == segment) return 0;
  }
  return kErrBadBlock;
}

// Joins the free blocks that follow a free block into it.
void Machine::merge_free_following(uint16_t seg) {
  Header h = header(seg);
  while (h.type == kTypeMiddle) {
    uint32_t next = static_cast<uint32_t>(seg) + h.size + 1;
    if (next >= kMemoryTop) break;
    Header n = header(static_cast<uint16_t>(next));
    if (!valid_type(n.type) || n.owner != kOwnerFree) break;
    h.size = static_cast<uint16_t>(h.size + n.size + 1);
    h.type = n.type;
  }
  set_header(seg, h);
}

int Machine::allocate(uint16_t paragraphs, uint16_t* segment,
                      uint16_t* largest) {
  uint16_t best = 0;
  uint32_t seg = first_header();
  while (true) {
    if (seg >= kMemoryTop) return kErrChainDestroyed;
    Header h = header(static_cast<uint16_t>(seg));
    if (!valid_type(h.type)) return kErrChainDestroyed;
    if (h.owner == kOwnerFree) {
      merge_free_following(static_cast<uint16_t>(seg));
      h = header(static_cast<uint16_t>(seg));
      if (h.size >= paragraphs) {
        if (h.size > paragraphs) {
          uint16_t rest = static_cast<uint16_t>(seg + paragraphs + 1);
          set_header(rest, {h.type, kOwnerFree,
                            static_cast<uint16_t>(h.size - paragraphs - 1)});
          h.type = kTypeMiddle;
          h.size = paragraphs;
        }
        h.owner = psp_;
        set_header(static_cast<uint16_t>(seg), h);
        *segment = static_cast<uint16_t>(seg + 1);
        return 0;
      }
      best = std::max(best, h.size);
    }
    if (h.type == kTypeLast) break;
    seg += static_cast<uint32_t>(h.size) + 1;
  }
  if (largest) *largest = best;
  return kErrNoMemory;
}

int Machine::free_block(uint16_t segment) {
  if (int rc = find_block(segment)) return rc;
  Header h = header(static_cast<uint16_t>(segment - 1));
  h.owner = kOwnerFree;
  set_header(static_cast<uint16_t>(segment - 1), h);
  return 0;
}

int Machine::resize(uint16_t segment, uint16_t paragraphs,
                    uint16_t* largest) {
  if (int rc = find_block(segment)) return rc;
  uint16_t hs = static_cast<uint16_t>(segment - 1);
  Header h = header(hs);
  if (paragraphs > h.size) {
    // Count the free blocks that follow before changing anything.
    uint32_t avail = h.size;
    uint8_t type = h.type;
    uint32_t next = static_cast<uint32_t>(hs) + h.size + 1;
    while (type == kTypeMiddle && next < kMemoryTop) {
      Header n = header(static_cast<uint16_t>(next));
      if (!valid_type(n.type)) return kErrChainDestroyed;
      if (n.owner != kOwnerFree) break;
      avail += n.size + 1u;
      type = n.type;
      next += n.size + 1u;
    }
    if (avail < paragraphs) {
      if (largest) *largest = static_cast<uint16_t>(std::min<uint32_t>(avail, 0xFFFF));
      return kErrNoMemory;
    }
    h.size = static_cast<uint16_t>(avail);
    h.type = type;
  }
  if (paragraphs < h.size) {
    uint16_t rest = static_cast<uint16_t>(segment + paragraphs);
    set_header(rest, {h.type, kOwnerFree,
                      static_cast<uint16_t>(h.size - paragraphs - 1)});
    h.type = kTypeMiddle;
    h.size = paragraphs;
    set_header(hs, h);
    merge_free_following(rest);
  } else {
    set_header(hs, h);
  }
  return 0;
}

int Machine::load_program(const std::string& environment, uint16_t paragraphs,
                          uint16_t* psp) {
  uint16_t env_seg = 0, own = 0;
  uint16_t env_paras =
      static_cast<uint16_t>((environment.size() + kParagraph - 1) / kParagraph);
  if (int rc = allocate(env_paras, &env_seg, nullptr)) return rc;
  if (int rc = allocate(paragraphs, &own, nullptr)) {
    free_block(env_seg);
    return rc;
  }
  std::memcpy(at(env_seg), environment.data(), environment.size());
  uint16_t parent = psp_;
  for (uint16_t seg : {env_seg, own}) {
    Header h = header(static_cast<uint16_t>(seg - 1));
    h.owner = own;
    set_header(static_cast<uint16_t>(seg - 1), h);
  }
  uint8_t* p = at(own);
  std::memset(p, 0, 256);
  p[0] = 0xCD;  // INT 20h
  p[1] = 0x20;
  plat::encode_u16(p + kPspTopOffset, static_cast<uint16_t>(own + paragraphs));
  plat::encode_u16(p + kPspParentOffset, parent);
  static const uint8_t kHandles[20] = {1, 1, 1, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(p + kPspHandlesOffset, kHandles, sizeof kHandles);
  plat::encode_u16(p + kPspEnvOffset, env_seg);
  plat::encode_u16(p + kPspHandleCountOffset, 20);
  plat::encode_u16(p + kPspHandlePtrOffset, kPspHandlesOffset);
  plat::encode_u16(p + kPspHandlePtrOffset + 2, own);
  p[kPspTailOffset + 1] = '\r';
  psp_ = own;
  *psp = own;
  return 0;
}

void Machine::return_free_pages() {
  std::vector<uint16_t> headers;
  walk(&headers);  // a broken chain: give back what was walked
  const uintptr_t page = plat::page_size();
  for (uint16_t hs : headers) {
    Header h = header(hs);
    if (h.owner != kOwnerFree) continue;
    uintptr_t start = reinterpret_cast<uintptr_t>(at(hs)) + kParagraph;
    uintptr_t end = start + static_cast<uintptr_t>(h.size) * kParagraph;
    start = (start + page - 1) / page * page;
    end = end / page * page;
    if (start < end) {
      plat::discard_pages(reinterpret_cast<void*>(start), end - start);
    }
  }
}

int64_t Machine::resident_bytes() const {
  return plat::resident_bytes(base_, kAddressBytes);
}

// ---------------------------------------------------------------------------
// XMS driver

uint8_t Machine::multiplex_4300() const { return config_.xms ? 0x80 : 0x00; }

FarPtr Machine::multiplex_4310() const {
  if (!config_.xms) return {};
  return {kDriverSegment, kXmsEntryOffset};
}

bool Machine::valid_xms_entry(FarPtr entry) const {
  return config_.xms && entry == FarPtr{kDriverSegment, kXmsEntryOffset};
}

uint16_t Machine::xms_query_free(FarPtr entry, uint16_t* largest_kb,
                                 uint16_t* total_kb, uint8_t* error) {
  if (!valid_xms_entry(entry)) return *error = kXmsNotImplemented, 0;
  uint32_t left = config_.xms_kb - std::min(config_.xms_kb, xms_used_kb_);
  *largest_kb = *total_kb = static_cast<uint16_t>(std::min<uint32_t>(left, 0xFFFF));
  *error = 0;
  return 1;
}

uint16_t Machine::xms_allocate(FarPtr entry, uint16_t kilobytes,
                               uint16_t* handle, uint8_t* error) {
  if (!valid_xms_entry(entry)) return *error = kXmsNotImplemented, 0;
  if (xms_blocks_.size() >= static_cast<size_t>(kMaxXmsHandles)) {
    return *error = kXmsOutOfHandles, 0;
  }
  if (xms_used_kb_ + kilobytes > config_.xms_kb) {
    return *error = kXmsOutOfMemory, 0;
  }
  plat::BackingStore store;
  if (!store.create(static_cast<uint64_t>(kilobytes) * 1024)) {
    return *error = kXmsOutOfMemory, 0;
  }
  while (next_xms_handle_ == 0 || xms_blocks_.count(next_xms_handle_)) {
    ++next_xms_handle_;
  }
  *handle = next_xms_handle_++;
  xms_blocks_.emplace(*handle, std::move(store));
  xms_used_kb_ += kilobytes;
  *error = 0;
  return 1;
}

uint16_t Machine::xms_free(FarPtr entry, uint16_t handle, uint8_t* error) {
  if (!valid_xms_entry(entry)) return *error = kXmsNotImplemented, 0;
  auto it = xms_blocks_.find(handle);
  if (it == xms_blocks_.end()) return *error = kXmsBadHandle, 0;
  xms_used_kb_ -= static_cast<uint32_t>(it->second.size() / 1024);
  xms_blocks_.erase(it);
  *error = 0;
  return 1;
}

uint16_t Machine::xms_move(FarPtr entry, FarPtr move, uint8_t* error) {
  if (!valid_xms_entry(entry)) return *error = kXmsNotImplemented, 0;
  XmsMove m = XmsMove::decode(at(move.segment, move.offset));
  if (m.length % 2) return *error = kXmsBadLength, 0;
  struct End {
    plat::BackingStore* store = nullptr;
    uint8_t* memory = nullptr;
    uint64_t offset = 0;
  };
  // Checks one end of the move; returns 0 or its error.
  auto resolve = [&](uint16_t handle, uint32_t offset, uint8_t bad_handle,
                     uint8_t bad_offset, End* e) -> uint8_t {
    if (handle == 0) {
      uint32_t linear = (offset >> 16) * 16 + (offset & 0xFFFF);
      if (static_cast<uint64_t>(linear) + m.length > kAddressBytes) {
        return kXmsBadLength;
      }
      e->memory = base_ + linear;
      return 0;
    }
    auto it = xms_blocks_.find(handle);
    if (it == xms_blocks_.end()) return bad_handle;
    if (offset > it->second.size()) return bad_offset;
    if (static_cast<uint64_t>(offset) + m.length > it->second.size()) {
      return kXmsBadLength;
    }
    e->store = &it->second;
    e->offset = offset;
    return 0;
  };
  End src, dst;
  if (uint8_t e = resolve(m.source_handle, m.source_offset,
                          kXmsBadSourceHandle, kXmsBadSourceOffset, &src)) {
    return *error = e, 0;
  }
  if (uint8_t e = resolve(m.dest_handle, m.dest_offset, kXmsBadDestHandle,
                          kXmsBadDestOffset, &dst)) {
    return *error = e, 0;
  }
  bool ok = true;
  if (m.length == 0) {
  } else if (src.memory && dst.memory) {
    std::memmove(dst.memory, src.memory, m.length);
  } else if (src.memory) {
    ok = dst.store->write(dst.offset, src.memory, m.length);
  } else if (dst.memory) {
    ok = src.store->read(src.offset, dst.memory, m.length);
  } else {
    std::vector<uint8_t> buf(m.length);
    ok = src.store->read(src.offset, buf.data(), buf.size()) &&
         dst.store->write(dst.offset, buf.data(), buf.size());
  }
  if (!ok) return *error = kXmsNotImplemented, 0;  // the backing file failed
  *error = 0;
  return 1;
}

// ---------------------------------------------------------------------------
// EMS driver

uint8_t Machine::ems_status() const {
  return config_.ems ? kEmsOk : kEmsNoFunction;
}

uint8_t Machine::ems_page_frame(uint16_t* segment) const {
  if (!config_.ems) return kEmsNoFunction;
  *segment = kPageFrameSegment;
  return kEmsOk;
}

uint8_t Machine::ems_version(uint8_t* bcd) const {
  if (!config_.ems) return kEmsNoFunction;
  *bcd = config_.ems_version;
  return kEmsOk;
}

uint8_t Machine::ems_unallocated(uint16_t* free_pages, uint16_t* total) {
  if (!config_.ems) return kEmsNoFunction;
  *total = config_.ems_pages;
  *free_pages = static_cast<uint16_t>(config_.ems_pages - ems_used_pages_);
  return kEmsOk;
}

uint8_t Machine::ems_allocate(uint16_t pages, uint16_t* handle) {
  if (!config_.ems) return kEmsNoFunction;
  if (pages == 0) return kEmsZeroPages;
  if (pages > config_.ems_pages) return kEmsTooManyPages;
  if (ems_used_pages_ + pages > config_.ems_pages) return kEmsNotEnoughPages;
  if (ems_handles_.size() >= static_cast<size_t>(kMaxEmsHandles)) {
    return kEmsOutOfHandles;
  }
  plat::BackingStore store;
  if (!store.create(static_cast<uint64_t>(pages) * kEmsPageBytes)) {
    return kEmsNotEnoughPages;
  }
  while (next_ems_handle_ == 0 || ems_handles_.count(next_ems_handle_)) {
    ++next_ems_handle_;
  }
  *handle = next_ems_handle_++;
  ems_handles_.emplace(*handle, std::move(store));
  ems_used_pages_ += pages;
  return kEmsOk;
}

// Writes a physical page back to the logical page it shows and gives its
// memory back; the page frame works by copying, so a page's contents live
// in its handle's store whenever it is not mapped.
bool Machine::flush_frame_page(int physical) {
  Mapping& mp = frame_[physical];
  if (mp.logical == 0xFFFF) return true;
  uint8_t* window = at(kPageFrameSegment) + physical * kEmsPageBytes;
  auto it = ems_handles_.find(mp.handle);
  bool ok = it != ems_handles_.end() &&
            it->second.write(static_cast<uint64_t>(mp.logical) * kEmsPageBytes,
                             window, kEmsPageBytes);
  mp = Mapping{};
  if (kEmsPageBytes % plat::page_size() == 0) {
    plat::discard_pages(window, kEmsPageBytes);
  } else {
    std::memset(window, 0, kEmsPageBytes);
  }
  return ok;
}

uint8_t Machine::ems_map(uint8_t physical, uint16_t logical, uint16_t handle) {
  if (!config_.ems) return kEmsNoFunction;
  auto it = ems_handles_.find(handle);
  if (it == ems_handles_.end()) return kEmsBadHandle;
  if (physical >= kEmsPhysicalPages) return kEmsBadPhysicalPage;
  if (logical != 0xFFFF &&
      static_cast<uint64_t>(logical) * kEmsPageBytes >= it->second.size()) {
    return kEmsBadLogicalPage;
  }
  Mapping& mp = frame_[physical];
  if (mp.handle == handle && mp.logical == logical) return kEmsOk;
  if (!flush_frame_page(physical)) return kEmsSoftwareFault;
  if (logical == 0xFFFF) return kEmsOk;
  // The same logical page in another physical page: take its latest bytes.
  for (int p = 0; p < kEmsPhysicalPages; ++p) {
    if (frame_[p].handle == handle && frame_[p].logical == logical &&
        !flush_frame_page(p)) {
      return kEmsSoftwareFault;
    }
  }
  uint8_t* window = at(kPageFrameSegment) + physical * kEmsPageBytes;
  if (!it->second.read(static_cast<uint64_t>(logical) * kEmsPageBytes, window,
                       kEmsPageBytes)) {
    return kEmsSoftwareFault;
  }
  mp.handle = handle;
  mp.logical = logical;
  return kEmsOk;
}

uint8_t Machine::ems_deallocate(uint16_t handle) {
  if (!config_.ems) return kEmsNoFunction;
  auto it = ems_handles_.find(handle);
  if (it == ems_handles_.end()) return kEmsBadHandle;
  for (int p = 0; p < kEmsPhysicalPages; ++p) {
    if (frame_[p].handle == handle && frame_[p].logical != 0xFFFF) {
      frame_[p] = Mapping{};
    }
  }
  ems_used_pages_ -= static_cast<uint32_t>(it->second.size() / kEmsPageBytes);
  ems_handles_.erase(it);
  return kEmsOk;
}

}  // namespace dosmem
