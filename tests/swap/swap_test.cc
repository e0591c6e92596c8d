// Tests of the stub's swapping: the medium chosen, the DOS-2 swap names, the
// image going out and coming back at the same addresses, the error statuses,
// and the exit with 255 (in real child processes) when the stub cannot be
// rebuilt.
#include "stub/dos/swap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "stub/state.h"
#include "tests/support/pipes.h"
#include "tests/support/test_support.h"

namespace {

using dosmem::Config;
using dosmem::Machine;
using stub::SwapSession;
using testsupport::TempDir;

constexpr unsigned kOptions = 0x117;
// The first paragraph of the stub's static data, beyond the prefix copy.
constexpr uint16_t kData = stub::kOwnDataOffset / 16;

// The swap directory as the execution hands it over: ending in a separator.
std::string swap_dir(const TempDir& d) {
  return (std::filesystem::path(d.path()) / "").string();
}

std::vector<std::string> files_in(const TempDir& d) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(d.path())) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

Config make_config(bool xms, bool ems, uint8_t ems_version = 0x40,
                   uint8_t dos_major = 5) {
  Config c;
  c.xms = xms;
  c.ems = ems;
  c.ems_version = ems_version;
  c.dos_major = dos_major;
  return c;
}

// A loaded stub with further blocks of its own, holes before and among them,
// a block of another program after them, and known contents everywhere.
struct LoadedStub {
  explicit LoadedStub(const Config& c, uint16_t own_paragraphs = 0x0400)
      : m(c) {
    EXPECT_TRUE(m.ok());
    std::string env("COMSPEC=C:\\COMMAND.COM\0\0", 25);
    EXPECT_EQ(m.load_program(env, own_paragraphs, &psp), 0);
    // Sizes cross EMS pages (1024 paragraphs) and file pieces (2303). Holes
    // right after the own block and among the blocks: there the former
    // headers lie inside free memory that the child may write over.
    std::vector<uint16_t> all;
    for (uint16_t size : {0x0040, 0x0003, 0x0500, 0x0040, 0x0A10, 0x0001}) {
      uint16_t seg = 0;
      EXPECT_EQ(m.allocate(size, &seg, nullptr), 0);
      all.push_back(seg);
    }
    EXPECT_EQ(m.free_block(all[0]), 0);
    EXPECT_EQ(m.free_block(all[3]), 0);
    blocks = {all[1], all[2], all[4], all[5]};
    m.set_psp(0x0777);  // a block of another program
    EXPECT_EQ(m.allocate(0x20, &foreign, nullptr), 0);
    m.set_psp(psp);
    fill(psp + kData, own_paragraphs - kData, 0x31);
    for (size_t i = 0; i < blocks.size(); ++i) {
      fill(blocks[i], m.header(blocks[i] - 1).size, 0x40 + 3 * static_cast<int>(i));
    }
    fill(foreign, 0x20, 0x99);
    std::memcpy(prefix, m.at(psp, 0x5C), sizeof prefix);
    expect_chain = chain();
  }

  void fill(uint16_t seg, uint32_t paragraphs, int seed) {
    uint8_t* p = m.at(seg);
    for (uint32_t i = 0; i < paragraphs * 16; ++i) {
      p[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
    }
  }
  bool holds(uint16_t seg, uint32_t paragraphs, int seed) {
    const uint8_t* p = m.at(seg);
    for (uint32_t i = 0; i < paragraphs * 16; ++i) {
      if (p[i] != static_cast<uint8_t>(seed + i * 13 + (i >> 9))) return false;
    }
    return true;
  }
  std::vector<std::string> chain() {
    std::vector<uint16_t> h;
    EXPECT_EQ(m.walk(&h), 0);
    std::vector<std::string> out;
    for (uint16_t x : h) {
      dosmem::Header hd = m.header(x);
      char line[40];
      std::snprintf(line, sizeof line, "%04x %c %04x %04x", x, hd.type,
                    hd.owner, hd.size);
      out.push_back(line);
    }
    return out;
  }
  // Everything of the stub as it was before the swap.
  void expect_intact(uint16_t own_paragraphs = 0x0400) {
    EXPECT_EQ(chain(), expect_chain);
    EXPECT_TRUE(holds(psp + kData, own_paragraphs - kData, 0x31));
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_TRUE(holds(blocks[i], m.header(blocks[i] - 1).size,
                        0x40 + 3 * static_cast<int>(i)))
          << "further block " << i;
    }
    EXPECT_TRUE(holds(foreign, 0x20, 0x99));
    EXPECT_EQ(std::memcmp(prefix, m.at(psp, 0x5C), sizeof prefix), 0);
  }

  Machine m;
  uint16_t psp = 0, foreign = 0;
  std::vector<uint16_t> blocks;
  uint8_t prefix[0x580 - 0x5C];
  std::vector<std::string> expect_chain;
};

// A DOS child: takes all the memory it can, writes over it, gives it back.
void scribble(Machine& m) {
  m.set_psp(0x0555);
  std::vector<uint16_t> taken;
  while (true) {
    uint16_t seg = 0, largest = 0;
    if (m.allocate(0xFFFF, &seg, &largest) == 0) break;
    if (largest == 0 || m.allocate(largest, &seg, nullptr) != 0) break;
    std::memset(m.at(seg), 0xEE, static_cast<size_t>(largest) * 16);
    taken.push_back(seg);
  }
  ASSERT_FALSE(taken.empty());
  for (uint16_t seg : taken) ASSERT_EQ(m.free_block(seg), 0);
}

// ---------------------------------------------------------------------------
// Choosing the medium

TEST(SwapMedium, ChoiceFollowsDriversOptionsAndSwapDirectory) {
  struct Case {
    const char* what;
    bool xms, ems;
    uint8_t ems_version;
    unsigned options;
    bool dir;
    int medium;
    uint32_t xms_kb = 16384;
  };
  const Case cases[] = {
      {"XMS and EMS", true, true, 0x40, kOptions, true, stub::kMediumXms},
      {"EMS only", false, true, 0x40, kOptions, true, stub::kMediumEms},
      {"neither", false, false, 0x40, kOptions, true, stub::kMediumFile},
      {"none of the three", false, false, 0x40, kOptions, false, -1},
      {"EMS 3.0 is enough", false, true, 0x30, kOptions, false, stub::kMediumEms},
      {"EMS 2.9 is not used", false, true, 0x29, kOptions, true, stub::kMediumFile},
      {"EMS first without 0x10", true, true, 0x40, 0x107, true, stub::kMediumEms},
      {"XMS not allowed", true, false, 0x40, 0x105, false, -1},
      {"XMS too small for the image", true, true, 0x40, kOptions, true, stub::kMediumEms, 4},
  };
  for (const Case& c : cases) {
    TempDir d;
    Config cfg = make_config(c.xms, c.ems, c.ems_version);
    cfg.xms_kb = c.xms_kb;
    Machine m(cfg);
    uint16_t psp = 0;
    ASSERT_EQ(m.load_program(std::string(2, '\0'), 0x200, &psp), 0);
    SwapSession s;
    int got = stub::prepare_swap(m, psp, c.options, c.dir ? swap_dir(d) : "", &s);
    EXPECT_EQ(got, c.medium) << c.what;
    EXPECT_EQ(files_in(d).size(), got == stub::kMediumFile ? 1u : 0u) << c.what;
    if (got > 0) stub::abandon_swap(m, &s);
    EXPECT_TRUE(files_in(d).empty()) << c.what << ": released";
  }
}

TEST(SwapMedium, OwnBlockNotBeyondResidentPartFailsTheCheck) {
  Machine m(make_config(true, true));
  uint16_t psp = 0;
  ASSERT_EQ(m.load_program(std::string(2, '\0'), stub::kResidentParagraphs, &psp), 0);
  SwapSession s;
  EXPECT_EQ(stub::prepare_swap(m, psp, kOptions, "", &s), stub::kPrepareCheckFailed);
  uint16_t largest = 0, total = 0;
  uint8_t error = 0;
  m.xms_query_free(m.multiplex_4310(), &largest, &total, &error);
  EXPECT_EQ(total, m.config().xms_kb) << "nothing allocated";
}

TEST(SwapMedium, SizesOfXmsAndEmsFollowTheMemoryToSave) {
  LoadedStub st(make_config(true, true));
  // own 0x400 - 88, plus each further block + 2.
  uint32_t want = 0x400 - 88;
  for (uint16_t b : st.blocks) want += st.m.header(b - 1).size + 2u;
  SwapSession s;
  ASSERT_EQ(stub::prepare_swap(st.m, st.psp, kOptions, "", &s), stub::kMediumXms);
  EXPECT_EQ(s.paragraphs, want);
  uint16_t largest = 0, total = 0;
  uint8_t error = 0;
  st.m.xms_query_free(st.m.multiplex_4310(), &largest, &total, &error);
  EXPECT_EQ(st.m.config().xms_kb - total, (want + 63) / 64);
  stub::abandon_swap(st.m, &s);

  LoadedStub e(make_config(false, true));
  ASSERT_EQ(stub::prepare_swap(e.m, e.psp, kOptions, "", &s), stub::kMediumEms);
  uint16_t free_pages = 0, pages = 0;
  e.m.ems_unallocated(&free_pages, &pages);
  EXPECT_EQ(pages - free_pages, (want + 1023) / 1024);
  stub::abandon_swap(e.m, &s);
}

// ---------------------------------------------------------------------------
// DOS-2 swap names

TEST(SwapDos2Names, AdvanceMovesLeftWhenALetterRunsOut) {
  char name[13] = "$$AAAAAA.AAA";
  int cursor = 11;
  std::vector<std::string> seen;
  for (int i = 0; i < 26 + 25 + 25 + 1; ++i) {
    ASSERT_TRUE(stub::advance_dos2_swap_name(name, &cursor));
    seen.push_back(name);
  }
  EXPECT_EQ(seen[0], "$$AAAAAA.AAB");
  EXPECT_EQ(seen[24], "$$AAAAAA.AAZ");
  EXPECT_EQ(seen[25], "$$AAAAAA.ABZ");
  EXPECT_EQ(seen[49], "$$AAAAAA.AZZ");
  EXPECT_EQ(seen[50], "$$AAAAAA.BZZ");
  EXPECT_EQ(seen[74], "$$AAAAAA.ZZZ");
  EXPECT_EQ(seen[75], "$$AAAAAB.ZZZ") << "over the dot into the name";

  char last[13] = "$$ZZZZZZ.ZZZ";
  int at_start = 2;
  EXPECT_FALSE(stub::advance_dos2_swap_name(last, &at_start))
      << "never into the $$ prefix";
}

TEST(SwapDos2Names, FirstFreeNameInTheSwapDirectory) {
  struct Case {
    std::vector<std::string> existing;
    const char* expected;
  };
  std::vector<std::string> up_to_aaz;
  for (char c = 'A'; c <= 'Z'; ++c) up_to_aaz.push_back(std::string("$$AAAAAA.AA") + c);
  const Case cases[] = {
      {{}, "$$AAAAAA.AAA"},
      {{"$$AAAAAA.AAA"}, "$$AAAAAA.AAB"},
      {up_to_aaz, "$$AAAAAA.ABZ"},
  };
  for (const Case& c : cases) {
    TempDir d;
    for (const auto& n : c.existing) testsupport::write_text(d.join(n), "x");
    Machine m(make_config(false, false, 0x40, 2));
    uint16_t psp = 0;
    ASSERT_EQ(m.load_program(std::string(2, '\0'), 0x200, &psp), 0);
    SwapSession s;
    ASSERT_EQ(stub::prepare_swap(m, psp, kOptions, swap_dir(d), &s), stub::kMediumFile);
    EXPECT_EQ(std::string(s.state.file_name), swap_dir(d) + c.expected);
    EXPECT_EQ(files_in(d).size(), c.existing.size() + 1);
    for (const auto& n : c.existing) {
      EXPECT_EQ(testsupport::read_text(d.join(n)), "x") << "left alone";
    }
    stub::abandon_swap(m, &s);
    EXPECT_EQ(files_in(d).size(), c.existing.size());
  }
}

// ---------------------------------------------------------------------------
// Swapping out and back

struct MediumCase {
  const char* what;
  Config config;
  int medium;
};

std::vector<MediumCase> media() {
  return {
      {"XMS", make_config(true, true), stub::kMediumXms},
      {"EMS", make_config(false, true), stub::kMediumEms},
      {"file, DOS 5", make_config(false, false), stub::kMediumFile},
      {"file, DOS 2", make_config(false, false, 0x40, 2), stub::kMediumFile},
  };
}

TEST(SwapRoundTrip, BlocksComeBackAtTheirAddressesWithTheirContents) {
  for (const MediumCase& mc : media()) {
    SCOPED_TRACE(mc.what);
    TempDir d;
    LoadedStub st(mc.config);
    SwapSession s;
    ASSERT_EQ(stub::prepare_swap(st.m, st.psp, kOptions, swap_dir(d), &s), mc.medium);
    const dosmem::FarPtr divide = st.m.get_vector(0);
    bool ran = false;
    uint16_t status = stub::swap_out_and_run(st.m, st.psp, &s, [&]() -> uint16_t {
      ran = true;
      // While the child runs: only the resident part is left, the further
      // blocks are free and their pages were given back (they read zero),
      // and divide errors land on the resident IRET.
      EXPECT_EQ(st.m.header(st.psp - 1).size, stub::kResidentParagraphs);
      for (uint16_t b : st.blocks) {
        EXPECT_EQ(st.m.header(b - 1).owner, 0);
      }
      const uint8_t* big = st.m.at(st.blocks[1]) + 0x4000;
      EXPECT_EQ(big[0], 0);
      dosmem::FarPtr v = st.m.get_vector(0);
      EXPECT_EQ(v.segment, st.psp);
      EXPECT_EQ(*st.m.at(v.segment, v.offset), 0xCF);
      EXPECT_TRUE(st.holds(st.foreign, 0x20, 0x99));
      if (mc.medium == stub::kMediumFile) {
        EXPECT_EQ(files_in(d).size(), 1u);
      }
      scribble(st.m);
      st.m.set_psp(st.psp);
      return 0x0107;
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(status, 0x0107);
    st.expect_intact();
    EXPECT_EQ(st.m.get_vector(0), divide);
    EXPECT_TRUE(files_in(d).empty()) << "swap file deleted after read-back";
    uint16_t largest = 0, total = 0, free_pages = 0, pages = 0;
    uint8_t error = 0;
    if (mc.config.xms) {
      st.m.xms_query_free(st.m.multiplex_4310(), &largest, &total, &error);
      EXPECT_EQ(total, mc.config.xms_kb);
    }
    if (mc.config.ems) {
      st.m.ems_unallocated(&free_pages, &pages);
      EXPECT_EQ(free_pages, pages);
    }
  }
}

TEST(SwapRoundTrip, StubWithoutFurtherBlocks) {
  TempDir d;
  Machine m(make_config(false, false));
  uint16_t psp = 0;
  ASSERT_EQ(m.load_program(std::string(2, '\0'), 0x100, &psp), 0);
  std::memset(m.at(psp + kData), 0x6B, (0x100 - kData) * 16);
  SwapSession s;
  ASSERT_EQ(stub::prepare_swap(m, psp, kOptions, swap_dir(d), &s), stub::kMediumFile);
  EXPECT_EQ(stub::swap_out_and_run(m, psp, &s, [&]() -> uint16_t {
              scribble(m);
              return 0;
            }),
            0);
  EXPECT_EQ(m.header(psp - 1).size, 0x100);
  EXPECT_EQ(m.at(psp + kData)[0], 0x6B);
  EXPECT_EQ(m.at(psp + 0xFF)[15], 0x6B);
  EXPECT_TRUE(files_in(d).empty());
}

TEST(SwapErrors, ChainChangedBeforeSwapOutGives501AndReleases) {
  for (const MediumCase& mc : media()) {
    SCOPED_TRACE(mc.what);
    TempDir d;
    LoadedStub st(mc.config);
    SwapSession s;
    ASSERT_EQ(stub::prepare_swap(st.m, st.psp, kOptions, swap_dir(d), &s), mc.medium);
    ASSERT_EQ(st.m.free_block(st.blocks.back()), 0);
    st.blocks.pop_back();
    st.expect_chain = st.chain();
    bool ran = false;
    EXPECT_EQ(stub::swap_out_and_run(st.m, st.psp, &s, [&]() -> uint16_t {
                ran = true;
                return 0;
              }),
              0x501);
    EXPECT_FALSE(ran);
    st.expect_intact();
    EXPECT_TRUE(files_in(d).empty());
  }
}

TEST(SwapErrors, FailedWriteGives502ReleasesAndLeavesMemoryAlone) {
  for (const MediumCase& mc : media()) {
    for (int at : {1, 2, 5}) {
      SCOPED_TRACE(std::string(mc.what) + " write " + std::to_string(at));
      TempDir d;
      LoadedStub st(mc.config);
      SwapSession s;
      ASSERT_EQ(stub::prepare_swap(st.m, st.psp, kOptions, swap_dir(d), &s), mc.medium);
      plat::fault::fail_nth(plat::fault::Call::kWrite, at,
                            plat::kErrGeneralFailure);
      bool ran = false;
      uint16_t status = stub::swap_out_and_run(st.m, st.psp, &s, [&]() -> uint16_t {
        ran = true;
        return 0;
      });
      plat::fault::reset();
      EXPECT_EQ(status, 0x502);
      EXPECT_FALSE(ran);
      st.expect_intact();
      EXPECT_TRUE(files_in(d).empty());
      uint16_t largest = 0, total = 0;
      uint8_t error = 0;
      if (mc.medium == stub::kMediumXms) {
        st.m.xms_query_free(st.m.multiplex_4310(), &largest, &total, &error);
        EXPECT_EQ(total, mc.config.xms_kb);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The stub cannot be rebuilt: exit 255, in a process of its own.

enum class Break {
  kResidentAbove,
  kBlockTaken,
  kReadFails,
  // Another user of the swap directory puts a file of the same name in
  // place of the swap file while the child runs (the original moved aside,
  // so that its inode number cannot be given to the new file).
  kReplacedByCopy,
  kReplacedByPipe,
};

// The one swap file in `dir`, moved aside; a FIFO or a copy of its bytes
// takes its name.
void replace_swap_file(const std::string& dir, Break how) {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  for (auto& e : fs::directory_iterator(dir)) found.push_back(e.path());
  if (found.size() != 1) std::_Exit(11);
  const std::string name = found[0].string();
  std::vector<uint8_t> bytes = testsupport::read_bytes(name);
  fs::rename(found[0], fs::path(dir) / "moved-aside");
  if (how == Break::kReplacedByPipe) {
    if (!testsupport::make_fifo(name)) std::_Exit(12);
  } else {
    testsupport::write_bytes(name, bytes);
  }
}

int run_broken_stub(const std::string& dir, Break how) {
  LoadedStub st(make_config(false, false));
  SwapSession s;
  if (stub::prepare_swap(st.m, st.psp, kOptions, dir, &s) != stub::kMediumFile) {
    return 10;
  }
  if (how == Break::kReadFails) {
    plat::fault::fail_nth(plat::fault::Call::kRead, 3, plat::kErrGeneralFailure);
  }
  stub::swap_out_and_run(st.m, st.psp, &s, [&]() -> uint16_t {
    st.m.set_psp(0x0555);
    uint16_t seg = 0;
    if (how == Break::kResidentAbove) {
      // A resident program right above the resident part.
      st.m.allocate(0x10, &seg, nullptr);
    } else if (how == Break::kReplacedByCopy ||
               how == Break::kReplacedByPipe) {
      replace_swap_file(dir, how);
    } else if (how == Break::kBlockTaken) {
      // Something of the child's stays where a further block was.
      uint16_t below = 0;
      st.m.allocate(static_cast<uint16_t>(st.blocks[1] - st.psp - 88 - 2), &below,
                    nullptr);
      st.m.allocate(0x10, &seg, nullptr);
      st.m.free_block(below);
    }
    return 0;
  });
  return 0;  // restored, which these cases must not
}

TEST_CHILD(broken_stub) {
  return run_broken_stub(args.at(0), static_cast<Break>(std::stoi(args.at(1))));
}

// The stub cannot be rebuilt, or what is read back after the child is not
// the very file written before it: a pipe in its place is refused without
// waiting on it (the stub would hold its slot forever), and so is a copy
// of its bytes under its name. The stub's own swap file is gone after
// each; a file put in its place is not the stub's to delete.
TEST(SwapRestoreFailure, StubEndsWith255AndOnlyItsOwnSwapFileIsGone) {
  struct Case {
    const char* what;
    Break how;
    size_t files_left;  // the planted file and the original moved aside
  };
  const Case cases[] = {
      {"resident program above the resident part", Break::kResidentAbove, 0},
      {"a further block's place is in use", Break::kBlockTaken, 0},
      {"the image cannot be read back", Break::kReadFails, 0},
      {"a pipe in its place", Break::kReplacedByPipe, 2},
      {"a copy in its place", Break::kReplacedByCopy, 2},
  };
  for (const Case& c : cases) {
    TempDir d;
    if (c.how == Break::kReplacedByPipe &&
        !testsupport::make_fifo(d.join("probe"))) {
      continue;  // no named pipes in this system's directories
    }
    std::filesystem::remove(d.join("probe"));
    int rc = testsupport::run_child_process(
        "broken_stub", {swap_dir(d), std::to_string(static_cast<int>(c.how))});
    EXPECT_EQ(rc, 255) << c.what;
    EXPECT_EQ(files_in(d).size(), c.files_left) << c.what;
  }
}

// ---------------------------------------------------------------------------
// The stub's own machine, as the execution uses it.

TEST(StubMemory, WorkingStateLivesInTheStubsBlocksAndSurvivesASwap) {
  dosmem::Machine* m = stub::stub_machine();
  ASSERT_NE(m, nullptr);
  uint16_t psp = stub::stub_psp();
  size_t bytes = 0;
  uint8_t* data = stub::own_data(&bytes);
  ASSERT_NE(data, nullptr);
  EXPECT_GE(bytes, sizeof(stub::StubState));  // room for the working state
  EXPECT_GT(m->segment_of(data), psp + stub::kResidentParagraphs);
  std::memset(data, 0x3C, bytes);
  char* text = static_cast<char*>(stub::stub_block_alloc(300));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(m->header(m->segment_of(text) - 1).owner, psp);
  std::strcpy(text, "WP.@@@ /X");

  TempDir d;
  SwapSession s;
  ASSERT_GT(stub::prepare_swap(*m, psp, kOptions, swap_dir(d), &s), 0);
  stub::swap_out_and_run(*m, psp, &s, [&]() -> uint16_t {
    EXPECT_EQ(m->header(m->segment_of(text) - 1).owner, 0);
    scribble(*m);
    m->set_psp(psp);
    return 0;
  });
  EXPECT_STREQ(text, "WP.@@@ /X");
  EXPECT_EQ(data[0], 0x3C);
  EXPECT_EQ(data[bytes - 1], 0x3C);
  stub::stub_block_free(text);
}

}  // namespace
