// swap.cc: the stub's memory swapping (see swap.h).
#include "stub/dos/swap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/fault.h"
#include "platform/little_endian.h"

namespace stub {
namespace {

constexpr uint16_t kPspEnvOffset = 0x2C;
constexpr uint16_t kPrefixBytes = kPrefixAreaEnd - kPrefixAreaStart;  // 1316
constexpr uint32_t kFileChunk = 2048;     // paragraphs per swap-file write
constexpr uint32_t kFileMaxPiece = 2303;  // a remainder up to this goes whole
constexpr uint32_t kEmsPageParagraphs = dosmem::kEmsPageBytes / 16;
constexpr char kEmsName[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};

// One transfer to or from extended or expanded memory; false when the
// fault seam fails it. (The swap file's transfers meet the seam in the
// platform layer's read and write.)
bool transfer_allowed(bool writing) {
  using plat::fault::Call;
  return plat::fault::check(writing ? Call::kWrite : Call::kRead) == 0;
}

// The stream of the swap image on one medium, written before the child and
// read back after it, in the same pieces.
class Stream {
 public:
  Stream(dosmem::Machine& m, uint16_t psp, const SwapState& st,
         plat::File* file, bool writing)
      : m_(m), psp_(psp), st_(st), file_(file), writing_(writing) {}

  // Moves `paragraphs` paragraphs between memory at `segment` and the
  // medium.
  bool block(uint16_t segment, uint32_t paragraphs) {
    switch (st_.medium) {
      case kMediumXms:
        return xms(segment, 0, paragraphs * 16);
      case kMediumEms:
        return ems(segment, paragraphs);
      case kMediumFile: {
        uint32_t left = paragraphs;
        while (left > 0) {
          uint32_t piece = left > kFileMaxPiece ? kFileChunk : left;
          if (!file(m_.at(segment), piece * 16)) return false;
          segment = static_cast<uint16_t>(segment + piece);
          left -= piece;
        }
        return true;
      }
    }
    return false;
  }

  // The descriptor paragraph in the resident part.
  bool descriptor(uint16_t offset) {
    switch (st_.medium) {
      case kMediumXms:
        return xms(psp_, offset, 16);
      case kMediumEms: {
        // Exactly one paragraph of the stream, wherever the page stands.
        return ems_bytes(m_.at(psp_, offset), 1);
      }
      case kMediumFile:
        return file(m_.at(psp_, offset), 16);
    }
    return false;
  }

  // Unmaps the page frame after the last EMS transfer.
  void finish() {
    if (st_.medium == kMediumEms && mapped_ >= 0) {
      m_.ems_map(0, 0xFFFF, st_.handle);
      mapped_ = -1;
    }
  }

 private:
  bool xms(uint16_t segment, uint16_t offset, uint32_t bytes) {
    if (!transfer_allowed(writing_)) return false;
    dosmem::XmsMove mv;
    mv.length = bytes;
    uint32_t memory = dosmem::conventional_offset(segment, offset);
    if (writing_) {
      mv.source_handle = 0;
      mv.source_offset = memory;
      mv.dest_handle = st_.handle;
      mv.dest_offset = position_;
    } else {
      mv.source_handle = st_.handle;
      mv.source_offset = position_;
      mv.dest_handle = 0;
      mv.dest_offset = memory;
    }
    mv.encode(m_.at(psp_, kResXmsMove));
    uint8_t error = 0;
    if (m_.xms_move(st_.xms_entry, {psp_, kResXmsMove}, &error) != 1) {
      return false;
    }
    position_ += bytes;
    return true;
  }

  bool ems(uint16_t segment, uint32_t paragraphs) {
    while (paragraphs > 0) {
      uint32_t in_page = kEmsPageParagraphs - position_ % kEmsPageParagraphs;
      uint32_t n = paragraphs < in_page ? paragraphs : in_page;
      if (!ems_bytes(m_.at(segment), n)) return false;
      segment = static_cast<uint16_t>(segment + n);
      paragraphs -= n;
    }
    return true;
  }

  // `paragraphs` within the current logical page, through physical page 0.
  bool ems_bytes(uint8_t* memory, uint32_t paragraphs) {
    if (!transfer_allowed(writing_)) return false;
    int page = static_cast<int>(position_ / kEmsPageParagraphs);
    if (page != mapped_) {
      if (m_.ems_map(0, static_cast<uint16_t>(page), st_.handle) !=
          dosmem::kEmsOk) {
        return false;
      }
      mapped_ = page;
    }
    uint8_t* window =
        m_.at(st_.ems_frame) + (position_ % kEmsPageParagraphs) * 16;
    if (writing_) {
      std::memcpy(window, memory, paragraphs * 16);
    } else {
      std::memcpy(memory, window, paragraphs * 16);
    }
    position_ += paragraphs;
    return true;
  }

  bool file(uint8_t* memory, uint32_t bytes) {
    long n = writing_ ? plat::write_file(*file_, memory, bytes)
                      : plat::read_file(*file_, memory, bytes);
    return n == static_cast<long>(bytes);
  }

  dosmem::Machine& m_;
  uint16_t psp_;
  const SwapState& st_;
  plat::File* file_;
  bool writing_;
  uint32_t position_ = 0;  // bytes for XMS, paragraphs for EMS
  int mapped_ = -1;
};

// The stub's further blocks in chain order: owned by its PSP, neither its
// own block nor an environment that stays. Error 7 when the chain is broken.
int further_blocks(dosmem::Machine& m, uint16_t psp, const SwapState& st,
                   std::vector<uint16_t>* out) {
  std::vector<uint16_t> headers;
  if (int rc = m.walk(&headers)) return rc;
  out->clear();
  for (uint16_t h : headers) {
    if (m.header(h).owner != psp) continue;
    if (h == st.own_header || h == st.env_header || h == st.kept_env_header) {
      continue;
    }
    out->push_back(h);
  }
  return 0;
}

void release_medium(dosmem::Machine& m, const SwapState& st, plat::File* file) {
  switch (st.medium) {
    case kMediumXms: {
      uint8_t error = 0;
      m.xms_free(st.xms_entry, st.handle, &error);
      break;
    }
    case kMediumEms:
      m.ems_deallocate(st.handle);
      break;
    case kMediumFile:
      if (file && file->is_open()) plat::close_file(*file);
      plat::set_attributes(st.file_name, plat::kAttrNormal);
      plat::remove_file(st.file_name);
      break;
  }
}

[[noreturn]] void restore_failed(dosmem::Machine& m, const SwapState& st,
                                 plat::File* file) {
  // The stub's code and data are gone; all that is left is to give the
  // medium back so that no extended memory or swap file is lost with us.
  release_medium(m, st, file);
  std::fflush(nullptr);
  std::_Exit(255);
}

// Makes a block of `size` paragraphs owned by `psp` begin at header `want`,
// walking the chain from header `start`. False when the place is in use or
// too small.
bool rebuild_block(dosmem::Machine& m, uint16_t start, uint16_t want,
                   uint16_t size, uint16_t psp) {
  uint32_t seg = start;
  dosmem::Header h;
  while (true) {
    if (seg >= dosmem::kMemoryTop || seg > want) return false;
    h = m.header(static_cast<uint16_t>(seg));
    if (h.type != dosmem::kTypeMiddle && h.type != dosmem::kTypeLast) {
      return false;
    }
    if (want <= seg + h.size) break;
    if (h.type == dosmem::kTypeLast) return false;
    seg += static_cast<uint32_t>(h.size) + 1;
  }
  if (h.owner != dosmem::kOwnerFree) return false;
  if (seg < want) {
    uint16_t end = static_cast<uint16_t>(seg + h.size);  // last paragraph
    m.set_header(static_cast<uint16_t>(seg),
                 {dosmem::kTypeMiddle, dosmem::kOwnerFree,
                  static_cast<uint16_t>(want - seg - 1)});
    h = {h.type, dosmem::kOwnerFree, static_cast<uint16_t>(end - want)};
    m.set_header(want, h);
  }
  // Merge with the free blocks that follow until it is large enough.
  while (h.size < size) {
    if (h.type == dosmem::kTypeLast) return false;
    uint32_t next = static_cast<uint32_t>(want) + h.size + 1;
    if (next >= dosmem::kMemoryTop) return false;
    dosmem::Header n = m.header(static_cast<uint16_t>(next));
    if (n.owner != dosmem::kOwnerFree ||
        (n.type != dosmem::kTypeMiddle && n.type != dosmem::kTypeLast)) {
      return false;
    }
    h.size = static_cast<uint16_t>(h.size + n.size + 1);
    h.type = n.type;
  }
  if (h.size > size) {
    m.set_header(static_cast<uint16_t>(want + size + 1),
                 {h.type, dosmem::kOwnerFree,
                  static_cast<uint16_t>(h.size - size - 1)});
    h.type = dosmem::kTypeMiddle;
  }
  h.owner = psp;
  h.size = size;
  m.set_header(want, h);
  return true;
}

// The resident part's work after the child: grow the own block, rebuild
// the further blocks, read the image back, release the medium. Uses only
// what the resident part holds.
void restore(dosmem::Machine& m, uint16_t psp) {
  SwapState st = SwapState::decode(m.at(psp, kResState));
  BlockDescriptor own = BlockDescriptor::decode(m.at(psp, kResOwnDescriptor));
  plat::File file;
  if (m.resize(psp, own.size, nullptr) != 0) restore_failed(m, st, &file);
  if (st.medium == kMediumFile) {
    // The swap directory may be open to others: only the file written
    // before the child is read back, never a pipe, link or other file put
    // in its place (which is not ours to delete either).
    plat::OpenMode mode{.access = plat::Access::kRead,
                        .share = plat::Share::kCompat,
                        .no_follow = true};
    plat::FileId id;
    if (plat::open_file(st.file_name, mode, &file) != 0 ||
        plat::file_id(file, &id) != 0 ||
        id.volume != plat::decode_u64(m.at(psp, kResSwapFileId)) ||
        id.index != plat::decode_u64(m.at(psp, kResSwapFileId + 8))) {
      plat::close_file(file);
      SwapState gone = st;
      gone.medium = 0;
      restore_failed(m, gone, &file);
    }
  }
  Stream in(m, psp, st, &file, false);
  if (!in.block(static_cast<uint16_t>(psp + kResidentParagraphs), own.saved)) {
    restore_failed(m, st, &file);
  }
  // The first walk starts at the chain's head: after the child, the first
  // further block's former header may lie inside a larger free block.
  uint16_t start = m.first_header();
  for (uint16_t i = 0; i < own.following; ++i) {
    if (!in.descriptor(kResDescriptor)) restore_failed(m, st, &file);
    BlockDescriptor d = BlockDescriptor::decode(m.at(psp, kResDescriptor));
    if (d.saved != static_cast<uint32_t>(d.size) + 1 || d.image_offset != 0 ||
        !rebuild_block(m, start, d.header, d.size, psp)) {
      restore_failed(m, st, &file);
    }
    // The image brings its own header back; its type byte must stay what
    // the rebuilt chain needs ("M" before a split-off rest).
    uint8_t type = m.header(d.header).type;
    if (!in.block(d.header, d.saved)) restore_failed(m, st, &file);
    dosmem::Header back = m.header(d.header);
    if (back.owner != psp || back.size != d.size) restore_failed(m, st, &file);
    back.type = type;
    m.set_header(d.header, back);
    start = d.header;
  }
  in.finish();
  release_medium(m, st, &file);
}

// Tries XMS: one extended block of the memory to save, in kilobytes.
bool try_xms(dosmem::Machine& m, SwapSession* s) {
  if (m.multiplex_4300() != 0x80) return false;
  dosmem::FarPtr entry = m.multiplex_4310();
  uint32_t kb = (s->paragraphs + 63) / 64;
  if (kb > 0xFFFF) return false;
  uint16_t handle = 0;
  uint8_t error = 0;
  if (m.xms_allocate(entry, static_cast<uint16_t>(kb), &handle, &error) != 1) {
    return false;
  }
  s->state.medium = kMediumXms;
  s->state.xms_entry = entry;
  s->state.handle = handle;
  return true;
}

// Tries EMS 3.0 or later: 16 KiB pages of the memory to save.
bool try_ems(dosmem::Machine& m, SwapSession* s) {
  dosmem::FarPtr v = m.get_vector(0x67);
  if (std::memcmp(m.at(v.segment, 0x0A), kEmsName, sizeof kEmsName) != 0) {
    return false;
  }
  uint8_t version = 0;
  uint16_t frame = 0, handle = 0;
  if (m.ems_status() != dosmem::kEmsOk ||
      m.ems_version(&version) != dosmem::kEmsOk || version < 0x30 ||
      m.ems_page_frame(&frame) != dosmem::kEmsOk) {
    return false;
  }
  uint32_t pages = (s->paragraphs + kEmsPageParagraphs - 1) / kEmsPageParagraphs;
  if (pages > 0xFFFF ||
      m.ems_allocate(static_cast<uint16_t>(pages), &handle) != dosmem::kEmsOk) {
    return false;
  }
  s->state.medium = kMediumEms;
  s->state.ems_frame = frame;
  s->state.handle = handle;
  return true;
}

// The swap file holds the user id, the extra info and the program's
// arguments: it is created for its owner's eyes only.
bool try_file(dosmem::Machine& m, const std::string& dir, SwapSession* s) {
  if (dir.empty()) return false;
  std::string path;
  if (m.dos_major() >= 3) {
    if (plat::create_unique_file(dir, &s->file, &path) != 0) return false;
  } else {
    char name[13] = "$$AAAAAA.AAA";
    int cursor = 11;
    while (true) {
      path = dir + name;
      if (path.size() > 80) return false;
      // Created only when new, so an existing file is never overwritten
      // even when it appears between the test and the creation.
      if (!plat::path_exists(path)) {
        int rc = plat::create_private_file(path, &s->file);
        if (rc == 0) break;
        if (rc != plat::kErrFileExists) return false;
      }
      if (!advance_dos2_swap_name(name, &cursor)) return false;
    }
  }
  if (path.size() > 80 || plat::file_id(s->file, &s->file_id) != 0) {
    plat::close_file(s->file);
    plat::remove_file(path);
    return false;
  }
  std::memset(s->state.file_name, 0, sizeof s->state.file_name);
  std::memcpy(s->state.file_name, path.data(), path.size());
  s->state.medium = kMediumFile;
  return true;
}

// The stub as DOS would have loaded it: environment and own block.
struct StubMemory {
  std::unique_ptr<dosmem::Machine> machine;
  uint16_t psp = 0;
};

StubMemory& stub_memory() {
  static StubMemory mem = [] {
    StubMemory sm;
    sm.machine = std::make_unique<dosmem::Machine>(dosmem::config_from_env());
    if (!sm.machine->ok()) {
      sm.machine.reset();
      return sm;
    }
    // The environment block holds the program name, as DOS 3 and later
    // leave it for the child to inherit.
    static const char kEnv[] = "COMSPEC=C:\\COMMAND.COM\0\0\1\0QUORVA.EXE";
    std::string env(kEnv, sizeof kEnv);  // with the final NUL
    if (sm.machine->load_program(env, kStubImageParagraphs, &sm.psp) != 0) {
      sm.machine.reset();
    }
    return sm;
  }();
  return mem;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

void BlockDescriptor::encode(uint8_t* p) const {
  namespace L = descriptor_layout;
  std::memset(p, 0, kSize);
  plat::encode_u16(p + L::kHeader, header);
  plat::encode_u16(p + L::kParagraphs, size);
  plat::encode_u16(p + L::kImageOffset, image_offset);
  plat::encode_u16(p + L::kSaved, saved);
  plat::encode_u16(p + L::kFollowing, following);
}

BlockDescriptor BlockDescriptor::decode(const uint8_t* p) {
  namespace L = descriptor_layout;
  BlockDescriptor d;
  d.header = plat::decode_u16(p + L::kHeader);
  d.size = plat::decode_u16(p + L::kParagraphs);
  d.image_offset = plat::decode_u16(p + L::kImageOffset);
  d.saved = plat::decode_u16(p + L::kSaved);
  d.following = plat::decode_u16(p + L::kFollowing);
  return d;
}

void SwapState::encode(uint8_t* p) const {
  namespace L = state_layout;
  std::memset(p, 0, kSize);
  p[L::kMedium] = medium;
  plat::encode_u16(p + L::kHandle, handle);
  plat::encode_u16(p + L::kEmsFrame, ems_frame);
  plat::encode_u16(p + L::kXmsEntryOffset, xms_entry.offset);
  plat::encode_u16(p + L::kXmsEntrySegment, xms_entry.segment);
  std::memcpy(p + L::kFileName, file_name, L::kFileNameWidth);
  plat::encode_u16(p + L::kSearchStart, search_start);
  plat::encode_u16(p + L::kOwnHeader, own_header);
  plat::encode_u16(p + L::kEnvHeader, env_header);
  plat::encode_u16(p + L::kKeptEnvHeader, kept_env_header);
  plat::encode_u16(p + L::kFurtherBlocks, further_blocks);
}

SwapState SwapState::decode(const uint8_t* p) {
  namespace L = state_layout;
  SwapState s;
  s.medium = p[L::kMedium];
  s.handle = plat::decode_u16(p + L::kHandle);
  s.ems_frame = plat::decode_u16(p + L::kEmsFrame);
  s.xms_entry.offset = plat::decode_u16(p + L::kXmsEntryOffset);
  s.xms_entry.segment = plat::decode_u16(p + L::kXmsEntrySegment);
  std::memcpy(s.file_name, p + L::kFileName, L::kFileNameWidth);
  s.file_name[L::kFileNameWidth - 1] = '\0';
  s.search_start = plat::decode_u16(p + L::kSearchStart);
  s.own_header = plat::decode_u16(p + L::kOwnHeader);
  s.env_header = plat::decode_u16(p + L::kEnvHeader);
  s.kept_env_header = plat::decode_u16(p + L::kKeptEnvHeader);
  s.further_blocks = plat::decode_u16(p + L::kFurtherBlocks);
  return s;
}

bool advance_dos2_swap_name(char name[13], int* cursor) {
  if (name[*cursor] == 'Z') {
    --*cursor;
    if (name[*cursor] == '.') --*cursor;
  }
  // Positions 0 and 1 are the "$$" that mark our files.
  if (*cursor < 2) return false;
  ++name[*cursor];
  return true;
}

// ---------------------------------------------------------------------------
// The stub's memory

dosmem::Machine* stub_machine() { return stub_memory().machine.get(); }
uint16_t stub_psp() { return stub_memory().psp; }

uint8_t* own_data(size_t* bytes) {
  StubMemory& sm = stub_memory();
  if (!sm.machine) {
    *bytes = 0;
    return nullptr;
  }
  *bytes = static_cast<size_t>(kStubImageParagraphs) * 16 - kOwnDataOffset;
  return sm.machine->at(sm.psp, kOwnDataOffset);
}

void* stub_block_alloc(size_t bytes) {
  StubMemory& sm = stub_memory();
  if (!sm.machine || bytes > 0xFFFFu * 16) return nullptr;
  uint16_t seg = 0;
  uint16_t psp = sm.machine->psp();
  sm.machine->set_psp(sm.psp);
  int rc = sm.machine->allocate(static_cast<uint16_t>((bytes + 15) / 16), &seg,
                                nullptr);
  sm.machine->set_psp(psp);
  return rc == 0 ? sm.machine->at(seg) : nullptr;
}

void stub_block_free(void* block) {
  StubMemory& sm = stub_memory();
  if (!sm.machine || !block) return;
  sm.machine->free_block(sm.machine->segment_of(block));
}

// ---------------------------------------------------------------------------
// Swapping

int prepare_swap(dosmem::Machine& m, uint16_t psp, unsigned options,
                 const std::string& swap_directory, SwapSession* s) {
  return prepare_swap(m, psp, options,
                      [&swap_directory] { return swap_directory; }, s);
}

int prepare_swap(dosmem::Machine& m, uint16_t psp, unsigned options,
                 const std::function<std::string()>& swap_directory,
                 SwapSession* s) {
  *s = SwapSession{};
  s->options = options;
  SwapState& st = s->state;
  st.own_header = static_cast<uint16_t>(psp - 1);
  dosmem::Header own = m.header(st.own_header);
  // The resident routines are copied from beyond the resident part.
  if (own.size <= kResidentParagraphs) return kPrepareCheckFailed;
  uint16_t env = plat::decode_u16(m.at(psp, kPspEnvOffset));
  st.env_header = env ? static_cast<uint16_t>(env - 1) : 0;
  st.kept_env_header = st.env_header;  // the child inherits our environment

  std::vector<uint16_t> further;
  if (further_blocks(m, psp, st, &further) != 0) return kPrepareNoMedium;
  st.further_blocks = static_cast<uint16_t>(further.size());
  st.search_start = further.empty() ? 0 : further.front();
  s->paragraphs = own.size - kResidentParagraphs;
  for (uint16_t h : further) s->paragraphs += m.header(h).size + 2u;
  s->own = {st.own_header, own.size, kOwnImageOffset,
            static_cast<uint16_t>(own.size - kResidentParagraphs),
            st.further_blocks};

  bool xms_first = (options & kSwapXmsFirst) != 0;
  for (int pass = 0; pass < 2; ++pass) {
    bool xms_turn = (pass == 0) == xms_first;
    if (xms_turn && (options & kSwapAllowXms) && try_xms(m, s)) {
      return kMediumXms;
    }
    if (!xms_turn && (options & kSwapAllowEms) && try_ems(m, s)) {
      return kMediumEms;
    }
  }
  if ((options & kSwapAllowFile) && try_file(m, swap_directory(), s)) {
    if (!(options & kSwapNoPreExtend)) {
      uint64_t bytes = static_cast<uint64_t>(s->paragraphs) * 16;
      if (plat::set_file_length(s->file, bytes) != 0) {
        release_medium(m, st, &s->file);
        *s = SwapSession{};
        return kPrepareNoMedium;
      }
    }
    return kMediumFile;
  }
  st.medium = 0;
  return kPrepareNoMedium;
}

void abandon_swap(dosmem::Machine& m, SwapSession* s) {
  release_medium(m, s->state, &s->file);
  s->state.medium = 0;
}

uint16_t swap_out_and_run(dosmem::Machine& m, uint16_t psp, SwapSession* s,
                          const std::function<uint16_t()>& child) {
  SwapState& st = s->state;
  // The prefix area goes into the stub's data first, so the image carries it.
  std::memcpy(m.at(psp, kPrefixCopyOffset), m.at(psp, kPrefixAreaStart),
              kPrefixBytes);

  std::vector<uint16_t> all;
  uint32_t paragraphs = s->own.saved;
  if (further_blocks(m, psp, st, &all) != 0) {
    abandon_swap(m, s);
    return kStatusChainChanged;
  }
  // The further blocks from the first one found by the count onwards.
  std::vector<uint16_t> further;
  bool started = st.further_blocks == 0;
  for (uint16_t h : all) {
    if (h == st.search_start) started = true;
    if (started && further.size() < st.further_blocks) further.push_back(h);
  }
  for (uint16_t h : further) paragraphs += m.header(h).size + 2u;
  if (further.size() != st.further_blocks || paragraphs > s->paragraphs) {
    abandon_swap(m, s);
    return kStatusChainChanged;
  }

  Stream out(m, psp, st, &s->file, true);
  bool ok = out.block(static_cast<uint16_t>(psp + kResidentParagraphs),
                      s->own.saved);
  for (size_t i = 0; ok && i < further.size(); ++i) {
    dosmem::Header h = m.header(further[i]);
    BlockDescriptor d{further[i], h.size, 0, static_cast<uint16_t>(h.size + 1),
                      static_cast<uint16_t>(further.size() - i - 1)};
    d.encode(m.at(psp, kResDescriptor));
    ok = out.descriptor(kResDescriptor) &&
         out.block(further[i], static_cast<uint32_t>(h.size) + 1);
  }
  out.finish();
  if (ok && st.medium == kMediumFile && plat::close_file(s->file) != 0) {
    ok = false;
  }
  if (!ok) {
    // The descriptors and XMS moves were built in the prefix area.
    std::memcpy(m.at(psp, kPrefixAreaStart), m.at(psp, kPrefixCopyOffset),
                kPrefixBytes);
    abandon_swap(m, s);
    return kStatusSwapWrite;
  }

  // Everything the resident part needs, inside it.
  st.encode(m.at(psp, kResState));
  s->own.encode(m.at(psp, kResOwnDescriptor));
  plat::encode_u64(m.at(psp, kResSwapFileId), s->file_id.volume);
  plat::encode_u64(m.at(psp, kResSwapFileId + 8), s->file_id.index);
  *m.at(psp, kResIret) = 0xCF;  // IRET
  dosmem::FarPtr old = m.get_vector(0);
  plat::encode_u16(m.at(psp, kResOldDivideVector), old.offset);
  plat::encode_u16(m.at(psp, kResOldDivideVector + 2), old.segment);
  m.set_vector(0, {psp, kResIret});

  m.resize(psp, kResidentParagraphs, nullptr);
  for (uint16_t h : further) m.free_block(static_cast<uint16_t>(h + 1));
  m.return_free_pages();

  uint16_t status = child();

  restore(m, psp);
  m.set_vector(0, {plat::decode_u16(m.at(psp, kResOldDivideVector + 2)),
                   plat::decode_u16(m.at(psp, kResOldDivideVector))});
  std::memcpy(m.at(psp, kPrefixAreaStart), m.at(psp, kPrefixCopyOffset),
              kPrefixBytes);
  st.medium = 0;
  return status;
}

}  // namespace stub
