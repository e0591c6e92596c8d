// executables_test.cc: the executable formats on fixtures: the NE icon
// locator and transplant, the PE icon group read and written, the stub
// checksum and the whole-check, on real files.
#include <gtest/gtest.h>

#include <algorithm>

#include "console/admin/executables/checksum.h"
#include "console/admin/executables/executable.h"
#include "console/admin/executables/ne.h"
#include "console/admin/executables/pe.h"
#include "platform/little_endian.h"
#include "tests/console/console_share.h"
#include "tests/console/exe_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using ctest::Bytes;
using ctest::GroupImage;
using testsupport::TempDir;

TEST(IconLocatorTest, ChoosesThe32x32SixteenColourImage) {
  TempDir d;
  std::vector<uint32_t> offsets;
  Bytes ne = ctest::make_ne({{{16, 16, 16, 1}, {32, 32, 16, 2}}}, 3, 0x40, &offsets);
  testsupport::write_bytes(d.join("PROG.EXE"), ne);
  EXPECT_EQ(console::locate_icon(d.join("PROG.EXE")), static_cast<int32_t>(offsets[1]));

  struct Case {
    const char* what;
    Bytes file;
  } none[] = {
      {"icons of other sizes only",
       ctest::make_ne({{{32, 32, 0, 1}, {48, 48, 16, 2}}, {{16, 16, 16, 3}}}, 3, 1)},
      {"no group icon", ctest::make_ne({}, 2, 1)},
      {"a DOS program", ctest::make_dos_exe()},
      {"a PE program",
       ctest::make_pe({{3, 1, Bytes(744, 1)},
                       {14, 1, ctest::group_directory({{32, 32, 16, 1}})}})},
      {"an empty file", {}},
      {"a chosen ordinal beyond the icons", ctest::make_ne({{{32, 32, 16, 9}}}, 2, 1)},
  };
  for (const Case& c : none) {
    SCOPED_TRACE(c.what);
    testsupport::write_bytes(d.join("OTHER.EXE"), c.file);
    EXPECT_EQ(console::locate_icon(d.join("OTHER.EXE")), 0);
  }
  EXPECT_EQ(console::locate_icon(d.join("NONE.EXE")), -1);
}

TEST(IconTransplantTest, ReplacesOnlyTheStubsImage) {
  TempDir d;
  std::vector<uint32_t> at_stub, at_prog;
  Bytes stub = ctest::make_ne({{{32, 32, 16, 1}}}, 1, 0x11, &at_stub);
  Bytes prog = ctest::make_ne({{{16, 16, 16, 1}, {32, 32, 16, 2}}}, 2, 0x60, &at_prog);
  std::string s = d.join("STUB.EXE"), p = d.join("PROG.EXE");
  testsupport::write_bytes(s, stub);
  testsupport::write_bytes(p, prog);
  EXPECT_EQ(console::transplant_icon(s, p), 0);
  Bytes expected = stub;
  std::fill(expected.begin() + at_stub[0], expected.begin() + at_stub[0] + 744, 0x61);
  EXPECT_EQ(testsupport::read_bytes(s), expected);

  // Without a suitable icon in either file nothing changes.
  testsupport::write_bytes(p, ctest::make_dos_exe());
  EXPECT_EQ(console::transplant_icon(s, p), -1);
  EXPECT_EQ(testsupport::read_bytes(s), expected);
  EXPECT_EQ(console::transplant_icon(p, s), -1);
  EXPECT_EQ(testsupport::read_bytes(p), ctest::make_dos_exe());

  // A program whose image is cut short by the end of the file.
  prog.resize(at_prog[1] + 100);
  testsupport::write_bytes(p, prog);
  EXPECT_EQ(console::transplant_icon(s, p), -1);
  EXPECT_EQ(testsupport::read_bytes(s), expected);
}

TEST(StubChecksumTest, SignedSumsByPositionModuloThree) {
  TempDir d;
  struct Case {
    Bytes file;
    int16_t a, b, c;
  } cases[] = {
      {{'a', 'b', 'c'}, 97, 98, 99},
      {{0xFF, 0x01}, -1, 1, 0},
      {{}, 0, 0, 0},
      // Across the 1023-byte pieces: 683, 683 and 682 bytes of -1.
      {Bytes(2048, 0xFF), -683, -683, -682},
      // 600 x 127 = 76200 wraps around to 10664.
      {Bytes(3 * 600, 0x7F), 10664, 10664, 10664},
  };
  for (const Case& c : cases) {
    testsupport::write_bytes(d.join("F.BIN"), c.file);
    console::StubChecksum s = console::stub_checksum(d.join("F.BIN"));
    EXPECT_EQ(s.sum[0], c.a) << c.file.size();
    EXPECT_EQ(s.sum[1], c.b);
    EXPECT_EQ(s.sum[2], c.c);
  }
  console::StubChecksum missing = console::stub_checksum(d.join("NONE.BIN"));
  EXPECT_EQ(missing.sum[0] | missing.sum[1] | missing.sum[2], 0);
}

TEST(PeIconGroupTest, ReadsTheFirstGroupAndItsImages) {
  Bytes big(5000, 0x22), small(300, 0x33), other(100, 0x44);
  Bytes dir = ctest::group_directory({{32, 32, 16, 7}, {16, 16, 16, 3}});
  Bytes pe = ctest::make_pe({{3, 3, small},
                             {3, 7, big},
                             {3, 9, other},
                             {14, 2, dir},
                             {14, 5, ctest::group_directory({{48, 48, 0, 9}})}});
  console::IconGroup g;
  ASSERT_TRUE(console::read_pe_icon_group(pe.data(), pe.size(), &g));
  EXPECT_EQ(g.directory, dir);
  ASSERT_EQ(g.images.size(), 2u);
  EXPECT_EQ(g.images[0].id, 7);
  EXPECT_EQ(g.images[0].data, big);
  EXPECT_EQ(g.images[1].id, 3);
  EXPECT_EQ(g.images[1].data, small);

  console::renumber_icon_group(&g, 40);
  EXPECT_EQ(g.images[0].id, 40);
  EXPECT_EQ(g.images[1].id, 41);
  EXPECT_EQ(g.directory[6 + 12], 40);
  EXPECT_EQ(g.directory[6 + 14 + 12], 41);

  // Files that hold no complete group.
  Bytes cut = pe;
  cut.resize(cut.size() / 2);
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"an image the group names is missing",
       ctest::make_pe({{3, 1, small}, {14, 1, ctest::group_directory({{32, 32, 16, 2}})}})},
      {"no group icon", ctest::make_pe({{3, 1, small}})},
      {"cut in half", cut},
      {"an NE program", ctest::make_ne({{{32, 32, 16, 1}}}, 1, 0)},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(console::read_pe_icon_group(c.file.data(), c.file.size(), &g)) << c.what;
    EXPECT_TRUE(g.images.empty()) << c.what;
  }
}

// The program's group replaces the stub's icons in a resource section of
// its own; every other resource, and what followed the sections (a COFF
// string table, say), stays. Files that cannot be changed safely are left
// as they were.
TEST(PeIconWriteTest, TheProgramsGroupReplacesTheStubsIconsOnly) {
  Bytes big(5000, 0x22), small(300, 0x33), version(90, 0x56), own(200, 0x77);
  Bytes dir = ctest::group_directory({{32, 32, 16, 7}, {16, 16, 16, 3}});
  Bytes program = ctest::make_pe({{3, 3, small}, {3, 7, big}, {14, 2, dir}});
  console::IconGroup g;
  ASSERT_TRUE(console::read_pe_icon_group(program.data(), program.size(), &g));

  Bytes stub = ctest::make_pe(
      {{3, 1, own}, {14, 4, ctest::group_directory({{32, 32, 16, 1}})}, {16, 1, version}});
  // What follows the sections, named by the COFF header.
  const Bytes tail = {'/', '4', 0, 0, 'S', 'T', 'R', 'I', 'N', 'G', 'S'};
  const uint32_t tail_at = static_cast<uint32_t>(stub.size());
  stub.insert(stub.end(), tail.begin(), tail.end());
  const size_t coff = plat::decode_u32(stub.data() + 0x3C) + 4;
  plat::encode_u32(stub.data() + coff + 8, tail_at);

  Bytes image = stub;
  ASSERT_TRUE(console::set_pe_icon_group(&image, g));
  console::IconGroup back;
  ASSERT_TRUE(console::read_pe_icon_group(image.data(), image.size(), &back));
  console::IconGroup want = g;
  console::renumber_icon_group(&want, 1);
  EXPECT_EQ(back.directory, want.directory);
  ASSERT_EQ(back.images.size(), 2u);
  EXPECT_EQ(back.images[0].id, 1);
  EXPECT_EQ(back.images[0].data, big);
  EXPECT_EQ(back.images[1].data, small);
  // Everything before the old end as it was but the headers; the version
  // resource in the new section; the tail behind it, and named there.
  const size_t headers = 0x200;
  EXPECT_TRUE(std::equal(stub.begin() + headers, stub.begin() + tail_at,
                         image.begin() + headers));
  auto found = std::search(image.begin() + tail_at, image.end(), version.begin(),
                           version.end());
  EXPECT_NE(found, image.end()) << "the version resource was dropped";
  EXPECT_EQ(std::search(image.begin() + tail_at, image.end(), own.begin(), own.end()),
            image.end())
      << "the stub's own icon is still named";
  uint32_t moved = plat::decode_u32(image.data() + coff + 8);
  ASSERT_LE(size_t{moved} + tail.size(), image.size());
  EXPECT_EQ(Bytes(image.begin() + moved, image.begin() + moved + tail.size()), tail);
  EXPECT_EQ(plat::decode_u16(image.data() + coff + 2), 2) << "one section more";

  // A stub without any resources gets the group too.
  Bytes bare = ctest::make_pe({});
  plat::encode_u32(bare.data() + coff + 20 + 96 + 16, 0);
  plat::encode_u32(bare.data() + coff + 20 + 96 + 20, 0);
  ASSERT_TRUE(console::set_pe_icon_group(&bare, g));
  ASSERT_TRUE(console::read_pe_icon_group(bare.data(), bare.size(), &back));
  EXPECT_EQ(back.directory, want.directory);

  Bytes signed_stub = stub;
  plat::encode_u32(signed_stub.data() + coff + 20 + 96 + 4 * 8, tail_at);
  plat::encode_u32(signed_stub.data() + coff + 20 + 96 + 4 * 8 + 4, 8);
  Bytes no_room = stub;  // the headers end right after the section table
  plat::encode_u32(no_room.data() + coff + 20 + 60, static_cast<uint32_t>(coff + 20 + 224 + 40));
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"a signed stub", signed_stub},
      {"no room for another section header", no_room},
      {"a DOS program", ctest::make_dos_exe()},
      {"cut within its headers", Bytes(stub.begin(), stub.begin() + 0x100)},
  };
  for (Case& c : cases) {
    Bytes before = c.file;
    EXPECT_FALSE(console::set_pe_icon_group(&c.file, g)) << c.what;
    EXPECT_EQ(c.file, before) << c.what;
  }
}

}  // namespace

namespace {

Bytes cut(const Bytes& b, size_t size) { return Bytes(b.begin(), b.begin() + size); }

// An executable whole and cut short at points a full disk could leave.
TEST(WholeExecutableTest, WholeFilesPassAndCutOnesFail) {
  TempDir d;
  Bytes self = testsupport::read_bytes(plat::executable_path());
  Bytes pe = ctest::make_pe({{3, 1, Bytes(744, 0x44)}});
  Bytes dos = ctest::make_dos_exe();
  Bytes tiny = ctest::tiny_exe("STUB");
  Bytes big(70000, 0);  // an MZ image of 137 pages
  big[0] = 'M', big[1] = 'Z', big[2] = 368 & 0xFF, big[3] = 368 >> 8, big[4] = 137;
  struct Case {
    const char* what;
    Bytes file;
    bool whole;
  } cases[] = {
      {"this test program (ELF, or PE under Windows)", self, true},
      {"it cut at 61,440 bytes", cut(self, 61440), false},
      {"it without its last byte", cut(self, self.size() - 1), false},
      {"a PE program", pe, true},
      {"it without its resource section's end", cut(pe, pe.size() - 10), false},
      {"a DOS program", dos, true},
      {"it cut", cut(dos, dos.size() - 1), false},
      {"the smallest MZ", tiny, true},
      {"an MZ image of 70,000 bytes", big, true},
      {"it cut at 65,536", cut(big, 65536), false},
      {"nothing", {}, false},
      {"text", {'W', 'I', 'N', '-', 'S', 'T', 'U', 'B', '!'}, false},
      {"an MZ header alone", cut(ctest::tiny_exe("STUB-STUB"), 0x1C), false},
  };
  for (const Case& c : cases) {
    testsupport::write_bytes(d.join("T.EXE"), c.file);
    std::string why;
    EXPECT_EQ(console::executable_whole(d.join("T.EXE"), &why), c.whole) << c.what;
    EXPECT_EQ(why.empty(), c.whole) << c.what << ": " << why;
  }
  EXPECT_FALSE(console::executable_whole(d.join("NONE.EXE")));
}

}  // namespace
