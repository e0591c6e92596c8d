// pe_icons.h: the icon group of a PE (Win32) program, read from its
// resource directory, so that a stub copy can be given the program's icon.
//
// Reading is portable and trusts nothing in the file: every offset is
// checked against the file, and a malformed program simply has no icon.
// Writing the group into a stub copy is the Windows console's job (through
// the system's resource update functions).
#ifndef QUORVA_CONSOLE_PE_ICONS_H_
#define QUORVA_CONSOLE_PE_ICONS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace console {

struct IconImage {
  uint16_t id = 0;            // the RT_ICON resource id
  std::vector<uint8_t> data;  // the image as stored (bitmap or PNG)
};

// A group icon: the RT_GROUP_ICON directory (a 6-byte header and one 14-byte
// entry per image, each naming its image by id) and the images it names, in
// the directory's order.
struct IconGroup {
  std::vector<uint8_t> directory;
  std::vector<IconImage> images;
};

inline constexpr size_t kGroupIconHeaderSize = 6;
inline constexpr size_t kGroupIconEntrySize = 14;
// No icon image is larger (a 256x256 32-bit bitmap is 256 KiB); anything
// bigger is taken for a damaged file.
inline constexpr size_t kMaxIconImageSize = 1u << 20;

// The first group icon of a PE program (in resource directory order, the
// one Windows shows for the file) with all its images. False when the file
// is no PE program, has no group icon, or any image the group names is
// missing or damaged.
bool read_pe_icon_group(const std::string& path, IconGroup* out);

// The same over bytes in memory (for the fuzz target and tests).
bool read_pe_icon_group(const uint8_t* data, size_t size, IconGroup* out);

// Gives the images ids first_id, first_id + 1, ... and writes the new ids
// into the directory's entries, so the group can join a file that has
// icons of its own.
void renumber_icon_group(IconGroup* group, uint16_t first_id);

}  // namespace console

#endif  // QUORVA_CONSOLE_PE_ICONS_H_
