// executable.h: whether a file holds a whole executable, whatever its
// format (DOS, NE, PE or ELF): the check that refuses a stub template cut
// short by a full disk.
#ifndef QUORVA_CONSOLE_ADMIN_EXECUTABLES_EXECUTABLE_H_
#define QUORVA_CONSOLE_ADMIN_EXECUTABLES_EXECUTABLE_H_

#include <string>

namespace console {

// True when `path` holds a whole executable: an MZ header whose image fits
// in the file and, for a PE program, a section table, sections and symbol
// table that all lie within it; or an ELF program (a Linux kit's stubs)
// whose header tables and segments lie within it. A template cut short by
// a full disk fails, and so does anything that is no executable; `why`,
// when given, then says what is wrong ("cut short: ...").
bool executable_whole(const std::string& path, std::string* why = nullptr);

}  // namespace console

#endif  // QUORVA_CONSOLE_ADMIN_EXECUTABLES_EXECUTABLE_H_
