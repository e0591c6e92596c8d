// pe.h: PE (Win32) programs: whether one is whole, and its icon group,
// read from its resource directory, so that a stub copy can be given the
// program's icon.
//
// Reading and writing are portable and trust nothing in the file: every
// offset is checked against the file, and a malformed program simply has
// no icon. Writing builds the stub copy's resource section afresh (the
// system's resource update, under Wine at least, overwrote what followed
// the sections, so that the copy was no longer a well-formed PE file).
#ifndef QUORVA_CONSOLE_ADMIN_EXECUTABLES_PE_H_
#define QUORVA_CONSOLE_ADMIN_EXECUTABLES_PE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace console {

// The whole-check of a PE program `f` of `end` bytes whose "PE" signature
// lies at `header`: Windows reads no page count, so its section table,
// sections and COFF symbol table must all lie within the file. False, with
// `why` when given, otherwise.
bool pe_whole(plat::File& f, uint64_t header, uint64_t end, std::string* why);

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

// Gives the PE image in `image` the group: every resource of the image but
// its icons and group icons stays, and the group (renumbered from 1, with
// its images) takes the name of the image's first group icon (1 when it
// has none), all in a new resource section after the last one; the old
// resource section keeps its place as ".oldrsrc", and what followed the
// sections' data (the COFF symbol and string table) follows the new one.
// The PE checksum is made anew. False, the image unchanged, when it is no
// PE file or one this cannot change safely (signed, no room for one more
// section header, debug data past the sections).
bool set_pe_icon_group(std::vector<uint8_t>* image, const IconGroup& group);

// Gives the stub copy `stub` the first icon group of `program` (both PE
// files; otherwise nothing changes). True when the stub copy was changed;
// a failed write leaves it as it was.
bool give_program_icon(const std::string& program, const std::string& stub);

}  // namespace console

#endif  // QUORVA_CONSOLE_ADMIN_EXECUTABLES_PE_H_
