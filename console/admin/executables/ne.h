// ne.h: NE ("new executable", 16-bit Windows) programs: the icon locator
// and the transplant that gives a stub copy its program's icon image.
//
// None of them shows a message: each reports through its result only, and
// closes every file it opened on every path.
#ifndef QUORVA_CONSOLE_ADMIN_EXECUTABLES_NE_H_
#define QUORVA_CONSOLE_ADMIN_EXECUTABLES_NE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace console {

// The 32x32 16-colour icon image of an NE ("new executable") Windows
// program: the first group icon that lists such an image chooses it by id,
// and the icon resource of that ordinal gives the file offset. Returns the
// offset, 0 when the file has no such icon (or is no NE executable at all:
// DOS and PE programs give 0), -1 when it cannot be opened. Any bytes are
// safe: offsets outside the file simply find nothing.
int32_t locate_icon(const std::string& path);

// Size of one 32x32 16-colour icon image: a 40-byte bitmap header, 16
// colours of 4 bytes, the 512-byte colour bitmap and the 128-byte mask.
inline constexpr size_t kIconImageSize = 744;

// Copies the program's icon image (`source`) over the stub copy's
// (`target`), both found by locate_icon(). Returns 0; -1 when either has no
// such icon or cannot be opened, or the source image cannot be read whole;
// -2 when the target image cannot be written whole.
int transplant_icon(const std::string& target, const std::string& source);

}  // namespace console

#endif  // QUORVA_CONSOLE_ADMIN_EXECUTABLES_NE_H_
