// elf.h: ELF programs (the stubs of a Linux kit), as far as installing
// needs them: whether one is whole.
#ifndef QUORVA_CONSOLE_ADMIN_EXECUTABLES_ELF_H_
#define QUORVA_CONSOLE_ADMIN_EXECUTABLES_ELF_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace console {

// The whole-check of an ELF program `f` of `end` bytes (its magic already
// seen): its program and section header tables and every segment's bytes
// lie within the file. False, with `why` when given, otherwise.
bool elf_whole(plat::File& f, uint64_t end, std::string* why);

}  // namespace console

#endif  // QUORVA_CONSOLE_ADMIN_EXECUTABLES_ELF_H_
