// Tests of the DOS memory layer: the memory-control chain with the DOS
// allocation rules, the XMS and EMS drivers, configuration, page return.
#include "stub/dos/dosmem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using dosmem::Config;
using dosmem::Header;
using dosmem::Machine;

// No program is loaded at this segment. set_psp() makes it the current owner, and allocate() then
// writes it into the header of each block it hands out. It has to differ from 0, because owner 0
// marks a free block.
constexpr uint16_t kPsp = 0x1234;  // an owner for the blocks of a test

// One header without its segment, so that a whole block can be compared in one check. The size is
// in paragraphs of 16 bytes and leaves out the header's own paragraph.
struct Block {
  uint8_t type;
  uint16_t owner;
  uint16_t size;
  bool operator==(const Block&) const = default;
};

// Used by gtest in failure messages. The type is a uint8_t and so prints as its letter, while
// owner and size print in hex.
std::ostream& operator<<(std::ostream& os, const Block& b) {
  return os << b.type << "/" << std::hex << b.owner << "/" << b.size;
}

// Entry 0 is the DOS block that a fresh machine starts with, so a test's own blocks begin at index
// 1. A failed walk is reported with EXPECT, since ASSERT cannot be used in a function that returns
// a value.
std::vector<Block> chain(const Machine& m) {
  std::vector<uint16_t> headers;
  EXPECT_EQ(m.walk(&headers), 0);
  std::vector<Block> out;
  for (uint16_t h : headers) {
    Header x = m.header(h);
    out.push_back({x.type, x.owner, x.size});
  }
  return out;
}

// Both drivers are on by default, so the chain tests have to turn them off explicitly.
Config no_drivers() {
  Config c;
  c.xms = false;
  c.ems = false;
  return c;
}

TEST(DosMemoryChain, FreshMachineHasDosBlockThenFreeRestUpTo640K) {
  Machine m(no_drivers());
  ASSERT_TRUE(m.ok());
  // The first header comes from the word just before the list of lists.
  dosmem::FarPtr lol = m.list_of_lists();
  // The word is little-endian: its low byte lies at offset -2 and its high byte at -1.
  uint16_t first = static_cast<uint16_t>(m.at(lol.segment, lol.offset)[-2] |
                                         (m.at(lol.segment, lol.offset)[-1] << 8));
  EXPECT_EQ(first, m.first_header());
  std::vector<uint16_t> headers;
  ASSERT_EQ(m.walk(&headers), 0);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0], first);
  Header last = m.header(headers[1]);
  EXPECT_EQ(last.type, 'Z');
  EXPECT_EQ(last.owner, 0);
  // A header takes one paragraph, so header + 1 + size is the first paragraph after a block. For
  // the last block that must be exactly the top of memory.
  EXPECT_EQ(headers[1] + last.size + 1, dosmem::kMemoryTop);
}

TEST(DosMemoryChain, AllocateIsFirstFitAndFreeMergesOnlyWhenSearched) {
  Machine m(no_drivers());
  m.set_psp(kPsp);
  uint16_t a, b, c, d;
  ASSERT_EQ(m.allocate(0x10, &a, nullptr), 0);
  ASSERT_EQ(m.allocate(0x20, &b, nullptr), 0);
  ASSERT_EQ(m.allocate(0x30, &c, nullptr), 0);
  // allocate() returns the segment of the data, one above the header. The next data segment is
  // therefore 0x10 paragraphs of a plus one header further on.
  EXPECT_EQ(b, a + 0x11);
  EXPECT_EQ(c, b + 0x21);
  EXPECT_EQ(m.header(a - 1).owner, kPsp);

  ASSERT_EQ(m.free_block(a), 0);
  ASSERT_EQ(m.free_block(b), 0);
  // Freed blocks keep their own headers until a search passes them.
  auto before = chain(m);
  // The DOS block, a, b, c and the free rest: the two freed neighbours still count separately.
  ASSERT_EQ(before.size(), 5u);
  EXPECT_EQ(before[1], (Block{'M', 0, 0x10}));
  EXPECT_EQ(before[2], (Block{'M', 0, 0x20}));

  // 0x25 fits only in the two merged: first fit takes the low hole.
  ASSERT_EQ(m.allocate(0x25, &d, nullptr), 0);
  EXPECT_EQ(d, a);
  auto after = chain(m);
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[1], (Block{'M', kPsp, 0x25}));
  // Merging a and b also gains b's header: 0x10 + 1 + 0x20 = 0x31. Taking 0x25 leaves 0x0C, of
  // which one paragraph becomes the new header, so 0x0B are free.
  EXPECT_EQ(after[2], (Block{'M', 0, 0x31 - 0x25 - 1}));
  EXPECT_EQ(after[3], (Block{'M', kPsp, 0x30}));
  EXPECT_EQ(after.back().type, 'Z');
}

TEST(DosMemoryChain, NotEnoughMemoryGivesError8WithLargest) {
  Machine m(no_drivers());
  m.set_psp(kPsp);
  uint16_t seg = 0, largest = 0;
  // 0xFFFF paragraphs are almost 1 MiB, more than conventional memory can hold, so this request
  // must fail and serves to ask for the largest free size.
  ASSERT_EQ(m.allocate(0xFFFF, &seg, &largest), dosmem::kErrNoMemory);
  std::vector<uint16_t> h;
  m.walk(&h);
  EXPECT_EQ(largest, m.header(h.back()).size);
  // The largest is really available, all of it.
  ASSERT_EQ(m.allocate(largest, &seg, nullptr), 0);
  // An exact fit leaves nothing to split off, so the block stays the last of the chain and keeps
  // its 'Z'.
  EXPECT_EQ(m.header(seg - 1).type, 'Z');
  EXPECT_EQ(m.allocate(1, &seg, &largest), dosmem::kErrNoMemory);
  EXPECT_EQ(largest, 0);
}

TEST(DosMemoryChain, ResizeGrowsOverFreeNeighboursAndShrinksIntoThem) {
  Machine m(no_drivers());
  m.set_psp(kPsp);
  uint16_t a, b, c;
  ASSERT_EQ(m.allocate(0x10, &a, nullptr), 0);
  ASSERT_EQ(m.allocate(0x10, &b, nullptr), 0);
  ASSERT_EQ(m.allocate(0x10, &c, nullptr), 0);
  ASSERT_EQ(m.free_block(b), 0);

  uint16_t largest = 0;
  // a can take b's 0x10 + its header, not more: c is in use.
  EXPECT_EQ(m.resize(a, 0x22, &largest), dosmem::kErrNoMemory);
  // a's 0x10, b's header and b's 0x10 make 0x21, so the request for 0x22 misses by one paragraph.
  EXPECT_EQ(largest, 0x21);
  EXPECT_EQ(m.header(a - 1).size, 0x10) << "a failed resize changes nothing";
  ASSERT_EQ(m.resize(a, 0x18, nullptr), 0);
  auto ch = chain(m);
  EXPECT_EQ(ch[1], (Block{'M', kPsp, 0x18}));
  EXPECT_EQ(ch[2], (Block{'M', 0, 0x21 - 0x18 - 1}));
  EXPECT_EQ(ch[3], (Block{'M', kPsp, 0x10}));

  // Shrinking leaves one free rest, merged with the free block after it.
  ASSERT_EQ(m.resize(a, 0x04, nullptr), 0);
  ch = chain(m);
  EXPECT_EQ(ch[1], (Block{'M', kPsp, 0x04}));
  // Shrinking from 0x18 to 4 frees 0x13 paragraphs plus a header. Joined with the 8 already free
  // after it, that gives 0x13 + 1 + 8 = 0x1C; without the merge two free blocks would stand here.
  EXPECT_EQ(ch[2], (Block{'M', 0, 0x21 - 0x04 - 1}));
  EXPECT_EQ(ch[3], (Block{'M', kPsp, 0x10}));

  // The last block grows into the free rest up to the top.
  ASSERT_EQ(m.resize(c, 0x100, nullptr), 0);
  EXPECT_EQ(m.header(c - 1).size, 0x100);
}

TEST(DosMemoryChain, BadBlocksAndBrokenChainsAreRefused) {
  Machine m(no_drivers());
  m.set_psp(kPsp);
  uint16_t a;
  ASSERT_EQ(m.allocate(0x10, &a, nullptr), 0);
  // The paragraph below a + 1 is a's own data, not a header in the chain.
  EXPECT_EQ(m.free_block(a + 1), dosmem::kErrBadBlock);
  EXPECT_EQ(m.resize(a + 3, 1, nullptr), dosmem::kErrBadBlock);
  EXPECT_EQ(m.free_block(0x9FFF), dosmem::kErrBadBlock);

  // The type is the first byte of a header, and only 'M' and 'Z' are valid there. Even freeing a
  // itself then reports the broken chain instead of a bad block.
  m.at(a - 1)[0] = 'X';  // a destroyed header
  uint16_t seg;
  EXPECT_EQ(m.allocate(1, &seg, nullptr), dosmem::kErrChainDestroyed);
  EXPECT_EQ(m.free_block(a), dosmem::kErrChainDestroyed);
  std::vector<uint16_t> h;
  EXPECT_EQ(m.walk(&h), dosmem::kErrChainDestroyed);
}

TEST(DosMemoryChain, LoadProgramGivesPspEnvironmentAndOwnership) {
  Machine m(no_drivers());
  // The length is given because the string constructor would otherwise stop at the first NUL. The
  // 10 bytes are 8 of text and the two NULs that end an environment.
  std::string env("PATH=C:\\\0\0", 10);
  uint16_t psp = 0;
  ASSERT_EQ(m.load_program(env, 0x200, &psp), 0);
  EXPECT_EQ(m.psp(), psp);
  uint8_t* p = m.at(psp);
  EXPECT_EQ(p[0], 0xCD);
  // Offset 0x2C of a PSP holds the environment's segment, low byte first.
  uint16_t env_seg = static_cast<uint16_t>(p[0x2C] | (p[0x2D] << 8));
  EXPECT_EQ(m.header(env_seg - 1).owner, psp);
  EXPECT_EQ(m.header(psp - 1).owner, psp);
  EXPECT_EQ(m.header(psp - 1).size, 0x200);
  EXPECT_EQ(std::memcmp(m.at(env_seg), env.data(), env.size()), 0);
}

TEST(DosMemoryChain, FreedPagesGoBackToTheSystemAndReadAsZero) {
  Machine m(no_drivers());
  m.set_psp(kPsp);
  uint16_t a, b;
  ASSERT_EQ(m.allocate(0x1000, &a, nullptr), 0);  // 64 KiB
  ASSERT_EQ(m.allocate(0x10, &b, nullptr), 0);
  std::memset(m.at(a), 0xA5, 0x10000);
  std::memset(m.at(b), 0x5A, 0x100);
  ASSERT_EQ(m.free_block(a), 0);
  m.return_free_pages();
  // Whole pages inside the free block were discarded; the header and the
  // block in use were not.
  size_t page = plat::page_size();
  // Rounds 0x8000 down to a multiple of the page size; with 4 KiB pages it stays 0x8000, the
  // middle of the 64 KiB block. The block need not start on a page boundary, so a partly covered
  // page at its edges may keep its bytes.
  const uint8_t* mid = m.at(a) + 0x8000 / page * page;
  EXPECT_EQ(mid[0], 0);
  EXPECT_EQ(mid[page - 1], 0);
  EXPECT_EQ(m.header(a - 1).size, 0x1000);
  EXPECT_EQ(m.at(b)[0xFF], 0x5A);
}

// ---------------------------------------------------------------------------
// XMS

TEST(DosMemoryXms, PresenceFollowsTheConfiguration) {
  Config on, off;
  off.xms = false;
  Machine a(on), b(off);
  EXPECT_EQ(a.multiplex_4300(), 0x80);
  EXPECT_NE(b.multiplex_4300(), 0x80);
  uint16_t handle;
  uint8_t error = 0;
  // b has no entry point of its own, so the call borrows a's. The XMS calls return 1 on success
  // and 0 on failure, with the reason in error.
  EXPECT_EQ(b.xms_allocate(a.multiplex_4310(), 1, &handle, &error), 0);
  EXPECT_EQ(error, dosmem::kXmsNotImplemented);
}

TEST(DosMemoryXms, MovesBetweenConventionalAndExtendedMemory) {
  Config c;
  c.xms_kb = 64;
  Machine m(c);
  dosmem::FarPtr entry = m.multiplex_4310();
  uint16_t handle = 0, largest = 0, total = 0;
  uint8_t error = 0;
  ASSERT_EQ(m.xms_allocate(entry, 40, &handle, &error), 1);
  ASSERT_EQ(m.xms_query_free(entry, &largest, &total, &error), 1);
  // Of 64 KB, 40 are taken and 24 remain, so the request for 25 below fails by a single KB.
  EXPECT_EQ(total, 24);
  uint16_t h2;
  EXPECT_EQ(m.xms_allocate(entry, 25, &h2, &error), 0);
  EXPECT_EQ(error, dosmem::kXmsOutOfMemory);

  // As 7 is odd, the bytes differ within each run of 256, so data moved to a slightly wrong offset
  // would not compare equal.
  for (int i = 0; i < 4096; ++i) m.at(0x2000)[i] = static_cast<uint8_t>(i * 7);
  const uint16_t kMoveSeg = 0x1F00;
  // The driver reads the move's parameters from emulated memory, so each one is encoded at
  // kMoveSeg:0 first. That lies below the data at 0x2000 and 0x3000. The fields are length, source
  // handle and offset, then destination handle and offset; handle 0 means conventional memory.
  auto move = [&](dosmem::XmsMove mv) {
    mv.encode(m.at(kMoveSeg));
    return m.xms_move(entry, {kMoveSeg, 0}, &error);
  };
  // Out at offset 1000 of the block, back to another place.
  ASSERT_EQ(move({4096, 0, dosmem::conventional_offset(0x2000, 0), handle, 1000}), 1);
  ASSERT_EQ(move({4096, handle, 1000, 0, dosmem::conventional_offset(0x3000, 8)}), 1);
  EXPECT_EQ(std::memcmp(m.at(0x2000), m.at(0x3000, 8), 4096), 0);

  struct Bad {
    dosmem::XmsMove mv;
    uint8_t error;
  };
  // The last two rows differ in where the transfer starts: at 40 KB + 2 the offset itself is
  // outside the block, while at 40 KB - 2 the offset is valid and the 4 bytes run 2 past the end,
  // which counts as a bad length.
  const Bad bad[] = {
      {{3, 0, 0, handle, 0}, dosmem::kXmsBadLength},            // odd
      {{2, 0, 0, 99, 0}, dosmem::kXmsBadDestHandle},
      {{2, 99, 0, 0, 0}, dosmem::kXmsBadSourceHandle},
      {{2, handle, 40 * 1024 + 2, 0, 0}, dosmem::kXmsBadSourceOffset},
      {{4, 0, 0, handle, 40 * 1024 - 2}, dosmem::kXmsBadLength},  // past end
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(move(b.mv), 0);
    EXPECT_EQ(error, b.error);
  }
  ASSERT_EQ(m.xms_free(entry, handle, &error), 1);
  EXPECT_EQ(m.xms_free(entry, handle, &error), 0);
  EXPECT_EQ(error, dosmem::kXmsBadHandle);
  ASSERT_EQ(m.xms_query_free(entry, &largest, &total, &error), 1);
  EXPECT_EQ(total, 64);
}

// ---------------------------------------------------------------------------
// EMS

TEST(DosMemoryEms, DeviceNameAtTheVectorSegmentOnlyWhenPresent) {
  Config on, off;
  off.ems = false;
  Machine a(on), b(off);
  // Only the segment of vector 0x67 matters here; the name is looked for at offset 0x0A of it,
  // whatever the vector's offset is.
  auto named = [](Machine& m) {
    dosmem::FarPtr v = m.get_vector(0x67);
    return std::memcmp(m.at(v.segment, 0x0A), "EMMXXXX0", 8) == 0;
  };
  EXPECT_TRUE(named(a));
  EXPECT_FALSE(named(b));
  uint8_t version = 0;
  EXPECT_EQ(b.ems_version(&version), dosmem::kEmsNoFunction);
  EXPECT_EQ(a.ems_version(&version), dosmem::kEmsOk);
  // One digit in each half of the byte: 0x40 is version 4.0.
  EXPECT_EQ(version, 0x40);
  EXPECT_EQ(a.ems_status(), dosmem::kEmsOk);
}

TEST(DosMemoryEms, PagesKeepTheirContentsAcrossMapping) {
  Config c;
  c.ems_pages = 4;
  Machine m(c);
  uint16_t frame = 0, handle = 0, other = 0;
  ASSERT_EQ(m.ems_page_frame(&frame), dosmem::kEmsOk);
  ASSERT_EQ(m.ems_allocate(3, &handle), dosmem::kEmsOk);
  // With 3 of 4 pages taken, 2 is more than is free but not more than exist, whereas 5 exceeds the
  // total; the two cases have different codes.
  EXPECT_EQ(m.ems_allocate(2, &other), dosmem::kEmsNotEnoughPages);
  EXPECT_EQ(m.ems_allocate(5, &other), dosmem::kEmsTooManyPages);
  EXPECT_EQ(m.ems_allocate(0, &other), dosmem::kEmsZeroPages);

  for (uint16_t page = 0; page < 3; ++page) {
    // The three logical pages share physical page 0, so each fill must outlive the mapping of the
    // next page over it.
    ASSERT_EQ(m.ems_map(0, page, handle), dosmem::kEmsOk);
    std::memset(m.at(frame), 0x10 + page, dosmem::kEmsPageBytes);
  }
  ASSERT_EQ(m.ems_map(0, 0xFFFF, handle), dosmem::kEmsOk);  // unmap
  // Read in another order than written, so that a frame which merely kept its last contents would
  // be noticed.
  for (uint16_t page : {1, 0, 2}) {
    ASSERT_EQ(m.ems_map(0, page, handle), dosmem::kEmsOk);
    EXPECT_EQ(m.at(frame)[0], 0x10 + page);
    EXPECT_EQ(m.at(frame)[dosmem::kEmsPageBytes - 1], 0x10 + page);
  }
  // The handle owns logical pages 0 to 2 and the frame has physical pages 0 to 3, so this call and
  // the next are each one past the end.
  EXPECT_EQ(m.ems_map(0, 3, handle), dosmem::kEmsBadLogicalPage);
  EXPECT_EQ(m.ems_map(4, 0, handle), dosmem::kEmsBadPhysicalPage);
  EXPECT_EQ(m.ems_map(0, 0, 77), dosmem::kEmsBadHandle);
  ASSERT_EQ(m.ems_deallocate(handle), dosmem::kEmsOk);
  EXPECT_EQ(m.ems_deallocate(handle), dosmem::kEmsBadHandle);
  uint16_t free_pages = 0, total = 0;
  ASSERT_EQ(m.ems_unallocated(&free_pages, &total), dosmem::kEmsOk);
  EXPECT_EQ(free_pages, 4);
}

// ---------------------------------------------------------------------------
// Configuration

TEST(DosMemoryConfig, SettingsText) {
  struct Case {
    const char* text;
    bool xms, ems;
    uint8_t ems_version, dos_major, dos_minor;
  };
  // An EMS version keeps a digit in each half byte (3.2 is 0x32). The DOS minor number is in
  // hundredths, so 3.3 gives 30 and 2.11 gives 11. Case does not matter, blanks, commas and
  // semicolons all separate, and unreadable values or unknown words leave the defaults.
  const Case cases[] = {
      {"", true, true, 0x40, 5, 0},
      {"xms=off ems=off", false, false, 0x40, 5, 0},
      {"XMS=OFF,ems=3.2", false, true, 0x32, 5, 0},
      {"ems=2.9 dos=2.11", true, true, 0x29, 2, 11},
      {"dos=3.3;xms=on", true, true, 0x40, 3, 30},
      {"dos=x.y ems=maybe bogus", true, true, 0x40, 5, 0},
  };
  for (const Case& c : cases) {
    Config cfg = dosmem::parse_config(c.text);
    EXPECT_EQ(cfg.xms, c.xms) << c.text;
    EXPECT_EQ(cfg.ems, c.ems) << c.text;
    EXPECT_EQ(cfg.ems_version, c.ems_version) << c.text;
    EXPECT_EQ(cfg.dos_major, c.dos_major) << c.text;
    EXPECT_EQ(cfg.dos_minor, c.dos_minor) << c.text;
  }
}

}  // namespace
