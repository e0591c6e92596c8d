// exe_fixtures.h: small NE and PE executables made by the tests, with the
// icon resources each case needs, laid out from the formats' own tables.
#ifndef QUORVA_TESTS_CONSOLE_EXE_FIXTURES_H_
#define QUORVA_TESTS_CONSOLE_EXE_FIXTURES_H_

#include <cstdint>
#include <vector>

namespace ctest {

using Bytes = std::vector<uint8_t>;

// One image listed in a group icon's directory.
struct GroupImage {
  uint8_t width, height, colors;
  uint16_t id;  // NE: the icon's ordinal among the icon resources
};

// An NE executable: `icons` icon resources of 744 bytes each (image i is
// filled with the byte `fill + i`), then one group icon per entry of
// `groups`. *icon_offsets receives each icon image's file offset.
Bytes make_ne(const std::vector<std::vector<GroupImage>>& groups, int icons,
              uint8_t fill, std::vector<uint32_t>* icon_offsets = nullptr);

// A DOS executable: an MZ header and code, no new header.
Bytes make_dos_exe();

// One resource of a PE file.
struct PeResource {
  uint16_t type;
  uint16_t id;
  Bytes data;
};
// A PE32 program with one .rsrc section holding these resources.
Bytes make_pe(const std::vector<PeResource>& resources);

// A group icon directory (RT_GROUP_ICON data) naming these images by id.
Bytes group_directory(const std::vector<GroupImage>& images);

}  // namespace ctest

#endif  // QUORVA_TESTS_CONSOLE_EXE_FIXTURES_H_
