// dosmem.h: the DOS memory the stub swaps: conventional memory with its
// memory-control chain, the list of lists, interrupt vectors, and XMS and
// EMS drivers, all within this process.
//
// A Machine reserves a 1 MiB address space (conventional memory below
// segment A000h and upper memory with the EMS page frame) once, at a fixed
// host address, so a segment number names the same host bytes for the life
// of the Machine. Segments are relative to that reservation. Pages are
// committed as they are touched; return_free_pages() gives the pages of free
// blocks back to the operating system, so that memory the stub releases to
// "DOS" really leaves its resident set.
//
// The services follow the DOS rules: allocation is first fit owned by the
// current PSP, free neighbours are merged when a search or a resize passes
// them (not when a block is freed), and the errors are 7 (chain destroyed),
// 8 (not enough memory, with the largest available) and 9 (not a block).
//
// Extended (XMS) and expanded (EMS) memory live outside the address space in
// backing stores (platform/memory.h), gone when their block or handle is
// freed and when the process ends, so their contents never count towards
// the process's resident memory.
//
// Configuration: Config, or config_from_env() which reads QUORVA_DOSMEM, a
// list of blank- or comma-separated settings: "xms=on|off", "ems=on|off",
// "ems=N.N" (present, that version), "dos=N.N", "xmskb=N", "emspages=N".
// Default: XMS with 16 MiB, EMS 4.0 with 8 MiB, DOS 5.0.
#ifndef QUORVA_STUB_DOS_DOSMEM_H_
#define QUORVA_STUB_DOS_DOSMEM_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/memory.h"

namespace dosmem {

inline constexpr uint32_t kParagraph = 16;
// Conventional memory ends here (640 KiB).
inline constexpr uint16_t kMemoryTop = 0xA000;
inline constexpr uint32_t kAddressBytes = 0x100000;
// The EMS page frame: four 16 KiB physical pages in upper memory.
inline constexpr uint16_t kPageFrameSegment = 0xE000;
inline constexpr uint32_t kEmsPageBytes = 16384;
inline constexpr int kEmsPhysicalPages = 4;
// Where the memory-control chain begins; below it: vectors and DOS's data.
inline constexpr uint16_t kFirstHeaderSegment = 0x0100;

// Owners of memory blocks besides PSP segments.
inline constexpr uint16_t kOwnerFree = 0x0000;
inline constexpr uint16_t kOwnerDos = 0x0008;

// DOS memory errors.
inline constexpr int kErrChainDestroyed = 7;
inline constexpr int kErrNoMemory = 8;
inline constexpr int kErrBadBlock = 9;

struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;
  bool operator==(const FarPtr&) const = default;
};

struct Config {
  bool xms = true;
  uint32_t xms_kb = 16384;
  bool ems = true;
  uint8_t ems_version = 0x40;  // BCD, as function 46h gives it
  uint16_t ems_pages = 512;
  uint8_t dos_major = 5;
  uint8_t dos_minor = 0;
};

// The default configuration changed by QUORVA_DOSMEM (see above). Unknown
// or malformed settings are ignored.
Config config_from_env();
Config parse_config(const std::string& settings);

// ---------------------------------------------------------------------------
// Memory-control headers: one paragraph before each block.

inline constexpr uint8_t kTypeMiddle = 'M';
inline constexpr uint8_t kTypeLast = 'Z';

struct Header {
  uint8_t type = kTypeLast;
  uint16_t owner = kOwnerFree;
  uint16_t size = 0;  // paragraphs, the header not included

  static constexpr size_t kOffType = 0, kOffOwner = 1, kOffSize = 3;
  void encode(uint8_t* p) const;  // bytes 5..15 are left as they are
  static Header decode(const uint8_t* p);
};

// ---------------------------------------------------------------------------
// XMS move structure (function 0Bh), 16 bytes in conventional memory. A
// handle of 0 means conventional memory, its offset then segment:offset
// (offset in the low word).

struct XmsMove {
  uint32_t length = 0;  // bytes, even
  uint16_t source_handle = 0;
  uint32_t source_offset = 0;
  uint16_t dest_handle = 0;
  uint32_t dest_offset = 0;

  static constexpr size_t kSize = 16;
  void encode(uint8_t* p) const;
  static XmsMove decode(const uint8_t* p);
};

inline uint32_t conventional_offset(uint16_t segment, uint16_t offset) {
  return (static_cast<uint32_t>(segment) << 16) | offset;
}

// XMS error codes (BL).
inline constexpr uint8_t kXmsNotImplemented = 0x80;
inline constexpr uint8_t kXmsOutOfMemory = 0xA0;
inline constexpr uint8_t kXmsOutOfHandles = 0xA1;
inline constexpr uint8_t kXmsBadHandle = 0xA2;
inline constexpr uint8_t kXmsBadSourceHandle = 0xA3;
inline constexpr uint8_t kXmsBadSourceOffset = 0xA4;
inline constexpr uint8_t kXmsBadDestHandle = 0xA5;
inline constexpr uint8_t kXmsBadDestOffset = 0xA6;
inline constexpr uint8_t kXmsBadLength = 0xA7;

// EMS status codes (AH).
inline constexpr uint8_t kEmsOk = 0x00;
inline constexpr uint8_t kEmsSoftwareFault = 0x80;
inline constexpr uint8_t kEmsBadHandle = 0x83;
inline constexpr uint8_t kEmsNoFunction = 0x84;
inline constexpr uint8_t kEmsOutOfHandles = 0x85;
inline constexpr uint8_t kEmsTooManyPages = 0x87;
inline constexpr uint8_t kEmsNotEnoughPages = 0x88;
inline constexpr uint8_t kEmsZeroPages = 0x89;
inline constexpr uint8_t kEmsBadLogicalPage = 0x8A;
inline constexpr uint8_t kEmsBadPhysicalPage = 0x8B;


// ---------------------------------------------------------------------------
// The machine: address space, chain, vectors and drivers.

class Machine {
 public:
  // Builds the vectors, the list of lists, one DOS-owned block at the start
  // of the chain and the free rest of conventional memory. The drivers are
  // installed as `config` says. Check ok() afterwards.
  explicit Machine(const Config& config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  bool ok() const { return base_ != nullptr; }
  const Config& config() const { return config_; }

  // Host address of segment:offset (linear address below 1 MiB).
  uint8_t* at(uint16_t segment, uint16_t offset = 0) {
    return base_ + ((static_cast<uint32_t>(segment) << 4) + offset) %
                       kAddressBytes;
  }
  // The segment of a host address inside the address space (rounded down).
  uint16_t segment_of(const void* p) const;

  // Function 30h.
  uint8_t dos_major() const { return config_.dos_major; }
  uint8_t dos_minor() const { return config_.dos_minor; }

  // Functions 50h/62h: the current PSP, owner of new allocations.
  uint16_t psp() const { return psp_; }
  void set_psp(uint16_t psp) { psp_ = psp; }

  // Function 52h: the list of lists. The word just before it is the
  // segment of the first memory-control header.
  FarPtr list_of_lists() const;
  uint16_t first_header() const;

  // Functions 35h/25h.
  FarPtr get_vector(uint8_t number) const;
  void set_vector(uint8_t number, FarPtr value);

  // Functions 48h, 49h, 4Ah. Return 0 or a DOS error (7, 8, 9). On error 8
  // *largest (when given) receives the largest size that would succeed.
  // `segment` is the block's segment, one above its header.
  int allocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest);
  int free_block(uint16_t segment);
  int resize(uint16_t segment, uint16_t paragraphs, uint16_t* largest);

  // The header at a segment, without any check.
  Header header(uint16_t header_segment) const;
  void set_header(uint16_t header_segment, const Header& h);
  // The headers of the chain in order, or error 7 when it is broken.
  int walk(std::vector<uint16_t>* headers) const;

  // Loads a program the way EXEC does: an environment block holding
  // `environment` (the strings, each NUL-terminated, and the final NUL) and
  // a block of `paragraphs` starting with its PSP, both owned by the new
  // PSP, which becomes current. Returns 0 or a DOS error.
  int load_program(const std::string& environment, uint16_t paragraphs,
                   uint16_t* psp);

  // Discards the pages that lie wholly inside free blocks.
  void return_free_pages();
  // Resident bytes of conventional memory and of the page frame.
  int64_t resident_bytes() const;

  // --- XMS: multiplex interrupt 2Fh, then calls through the entry point.
  // AX = 4300h: AL on return (80h when a driver is installed).
  uint8_t multiplex_4300() const;
  // AX = 4310h: the driver's entry point (ES:BX).
  FarPtr multiplex_4310() const;
  // Driver functions; each returns AX (1 success, 0 failure) with the error
  // in *error. A call through any other entry point fails with 80h.
  uint16_t xms_query_free(FarPtr entry, uint16_t* largest_kb,
                          uint16_t* total_kb, uint8_t* error);  // 08h
  uint16_t xms_allocate(FarPtr entry, uint16_t kilobytes, uint16_t* handle,
                        uint8_t* error);                                // 09h
  uint16_t xms_free(FarPtr entry, uint16_t handle, uint8_t* error);    // 0Ah
  // 0Bh: DS:SI = `move`, the structure in conventional memory.
  uint16_t xms_move(FarPtr entry, FarPtr move, uint8_t* error);

  // --- EMS: interrupt 67h; each returns AH. Calls without a driver return
  // 84h.
  uint8_t ems_status() const;                                      // 40h
  uint8_t ems_page_frame(uint16_t* segment) const;                 // 41h
  uint8_t ems_unallocated(uint16_t* free_pages, uint16_t* total);  // 42h
  uint8_t ems_allocate(uint16_t pages, uint16_t* handle);          // 43h
  // 44h: a logical page of 0FFFFh unmaps the physical page.
  uint8_t ems_map(uint8_t physical, uint16_t logical, uint16_t handle);
  uint8_t ems_deallocate(uint16_t handle);                         // 45h
  uint8_t ems_version(uint8_t* bcd) const;                         // 46h

 private:
  struct Mapping {
    uint16_t handle = 0;
    uint16_t logical = 0xFFFF;
  };
  bool valid_xms_entry(FarPtr entry) const;
  bool flush_frame_page(int physical);
  void merge_free_following(uint16_t header_segment);
  int find_block(uint16_t segment) const;

  Config config_;
  uint8_t* base_ = nullptr;
  uint16_t psp_ = kOwnerDos;
  std::map<uint16_t, plat::BackingStore> xms_blocks_;
  uint32_t xms_used_kb_ = 0;
  uint16_t next_xms_handle_ = 1;
  std::map<uint16_t, plat::BackingStore> ems_handles_;
  uint16_t next_ems_handle_ = 1;
  uint32_t ems_used_pages_ = 0;
  Mapping frame_[kEmsPhysicalPages];
};

}  // namespace dosmem

#endif  // QUORVA_STUB_DOS_DOSMEM_H_
