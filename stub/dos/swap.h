// swap.h: swapping the stub out of DOS memory while the real program runs:
// choosing the medium (XMS, EMS, swap file), writing the swap image,
// keeping only the 88-paragraph resident part, and rebuilding the stub's
// blocks at their former addresses afterwards.
#ifndef QUORVA_STUB_DOS_SWAP_H_
#define QUORVA_STUB_DOS_SWAP_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "stub/dos/dosmem.h"
#include "stub/status.h"

namespace stub {

// ---------------------------------------------------------------------------
// The stub's DOS memory

// The own block's size at load: the resident part, the saved copy of the
// prefix area, and the stub's static data (own_data(); state.h checks that
// the working state fits). No larger than that: the whole block beyond the
// resident part is the swap image, written and read back at every start.
inline constexpr uint16_t kStubImageParagraphs = 0x01C0;  // 7 KiB

// The process's DOS machine (configured by QUORVA_DOSMEM, see dosmem.h) with
// the stub loaded into it; created at first use. Null when the address
// space cannot be reserved.
dosmem::Machine* stub_machine();
// The stub's PSP segment in that machine.
uint16_t stub_psp();

// The stub's static data area: the part of its own block beyond the
// resident part and the prefix copy. Swapped out while the child runs and
// back, unchanged, at the same address afterwards.
uint8_t* own_data(size_t* bytes);

// A further DOS block owned by the stub, of at least `bytes` bytes; null
// when DOS has not enough memory. Swapped out and rebuilt at the same
// address like the own block. stub_block_free() gives it back to DOS.
void* stub_block_alloc(size_t bytes);
void stub_block_free(void* block);

// ---------------------------------------------------------------------------
// Records

inline constexpr uint16_t kResidentParagraphs = 88;
inline constexpr uint16_t kOwnImageOffset = 1424;  // header + resident part
// The prefix area that the child's parameters, the swap state and the
// resident routines occupy while the child runs.
inline constexpr uint16_t kPrefixAreaStart = 0x5C;
inline constexpr uint16_t kPrefixAreaEnd = 0x580;
// In the own block beyond the resident part: the saved prefix area, then
// the stub's static data (own_data()). Offsets from the PSP.
inline constexpr uint16_t kPrefixCopyOffset = kResidentParagraphs * 16;
inline constexpr uint16_t kOwnDataOffset =
    kPrefixCopyOffset + (kPrefixAreaEnd - kPrefixAreaStart + 15) / 16 * 16;

enum SwapMedium : int { kMediumEms = 1, kMediumXms = 2, kMediumFile = 4 };

// One saved block, 16 bytes little-endian; the own block's stays in the
// resident part, every further block's precedes its image on the medium.
// Where each field lies in a block descriptor (little-endian words; bytes
// 10 to 15 reserved).
namespace descriptor_layout {
inline constexpr size_t kHeader = 0;
inline constexpr size_t kParagraphs = 2;
inline constexpr size_t kImageOffset = 4;
inline constexpr size_t kSaved = 6;
inline constexpr size_t kFollowing = 8;
}  // namespace descriptor_layout

struct BlockDescriptor {
  uint16_t header = 0;        // segment of the memory-control header
  uint16_t size = 0;          // paragraphs, as the header gives it
  uint16_t image_offset = 0;  // bytes from the header to the saved image
  uint16_t saved = 0;         // paragraphs saved
  uint16_t following = 0;     // further blocks after this one

  static constexpr size_t kSize = 16;
  static_assert(descriptor_layout::kFollowing + 2 <= kSize);
  void encode(uint8_t* p) const;  // reserved bytes written as zero
  static BlockDescriptor decode(const uint8_t* p);
};

// Where each field lies in the swap state (little-endian words; byte 1
// reserved).
namespace state_layout {
inline constexpr size_t kMedium = 0;
inline constexpr size_t kHandle = 2;
inline constexpr size_t kEmsFrame = 4;
inline constexpr size_t kXmsEntryOffset = 6;
inline constexpr size_t kXmsEntrySegment = 8;
inline constexpr size_t kFileName = 10, kFileNameWidth = 81;
inline constexpr size_t kSearchStart = 92;
inline constexpr size_t kOwnHeader = 94;
inline constexpr size_t kEnvHeader = 96;
inline constexpr size_t kKeptEnvHeader = 98;
inline constexpr size_t kFurtherBlocks = 100;
inline constexpr size_t kEnd = 102;
static_assert(kFileName + kFileNameWidth < kSearchStart);
}  // namespace state_layout

// Everything the resident part needs to rebuild the stub, kept inside it.
struct SwapState {
  uint8_t medium = 0;
  uint16_t handle = 0;  // EMS handle or XMS handle (files go by name)
  uint16_t ems_frame = 0;
  dosmem::FarPtr xms_entry;
  char file_name[state_layout::kFileNameWidth] = {};
  uint16_t search_start = 0;  // header of the first further block
  uint16_t own_header = 0;
  uint16_t env_header = 0;
  uint16_t kept_env_header = 0;
  uint16_t further_blocks = 0;

  static constexpr size_t kSize = state_layout::kEnd;
  void encode(uint8_t* p) const;
  static SwapState decode(const uint8_t* p);
};

// Where the resident part keeps its things (offsets in the PSP).
inline constexpr uint16_t kResOldDivideVector = 0x17A;
inline constexpr uint16_t kResState = 0x282;
inline constexpr uint16_t kResOwnDescriptor = 0x2F0;
inline constexpr uint16_t kResDescriptor = 0x300;  // block being restored
inline constexpr uint16_t kResXmsMove = 0x310;
inline constexpr uint16_t kResIret = 0x320;
// The swap file's volume and number (two u64), so that what is read back
// after the child is the very file written before it.
inline constexpr uint16_t kResSwapFileId = 0x330;
static_assert(kResState + SwapState::kSize <= kResOwnDescriptor);
static_assert(kResSwapFileId + 16 <= kPrefixAreaEnd);

// The advance of the DOS-2 swap name ("$$AAAAAA.AAA", 12 characters) to
// the next candidate. `cursor` starts at 11 and moves left as letters run
// out at "Z". False when the cursor would leave the eight name letters.
bool advance_dos2_swap_name(char name[13], int* cursor);

// ---------------------------------------------------------------------------
// Swapping

// What prepare_swap() found and opened, carried to swap_out_and_run().
struct SwapSession {
  SwapState state;
  BlockDescriptor own;
  uint32_t paragraphs = 0;  // the memory to save
  unsigned options = 0;
  plat::File file;  // the swap file, open for writing
  plat::FileId file_id;  // the swap file created, to know it again
};

// Counts the memory to save, chooses and opens the medium (SwapOption
// bits in `options`). Returns the medium kind, kPrepareNoMedium, or
// kPrepareCheckFailed when the own block does not extend past the resident
// part. `swap_directory` (ending in a separator) is empty when no swap file
// is possible. On failure nothing is held.
int prepare_swap(dosmem::Machine& machine, uint16_t psp, unsigned options,
                 const std::string& swap_directory, SwapSession* session);
// The same, with the swap directory asked for only when a swap file is the
// medium left to try.
int prepare_swap(dosmem::Machine& machine, uint16_t psp, unsigned options,
                 const std::function<std::string()>& swap_directory,
                 SwapSession* session);

// Releases what a prepared session holds without swapping (the swap file
// closed and deleted).
void abandon_swap(dosmem::Machine& machine, SwapSession* session);

// Writes the swap image, shrinks the own block to the resident part, frees
// the further blocks, gives their pages back to the system, calls `child`,
// then restores everything and releases the medium. While `child` runs the
// stub's DOS memory beyond the resident part is gone (it reads as zero or
// as whatever the child wrote there): `child` may use only what was copied
// out of it beforehand. Returns `child`'s
// status, or kStatusChainChanged (the chain changed since prepare_swap) or
// kStatusSwapWrite (a write, or closing the swap file, failed) without calling `child` and
// with the stub's memory untouched. When the stub cannot be restored after
// the child, the process ends at once with exit status 255.
uint16_t swap_out_and_run(dosmem::Machine& machine, uint16_t psp,
                          SwapSession* session,
                          const std::function<uint16_t()>& child);

}  // namespace stub

#endif  // QUORVA_STUB_DOS_SWAP_H_
