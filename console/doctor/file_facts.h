// file_facts.h: what the share's checks need to know of a file beyond what
// the platform layer's DOS view gives: its kind without following a link,
// its count of hard links, and who may read, write and run it. One backend
// per system (posix/, win32/), chosen by CMake.
#ifndef QUORVA_CONSOLE_DOCTOR_FILE_FACTS_H_
#define QUORVA_CONSOLE_DOCTOR_FILE_FACTS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace doctor {

enum class FileKind { kMissing, kRegular, kDirectory, kLink, kSpecial };

// The classes of users a file grants something to.
struct Rights {
  bool read = false, write = false, run = false;
};

struct FileFacts {
  FileKind kind = FileKind::kMissing;
  int error = 0;          // the DOS error when the file could not be examined
  uint32_t links = 1;     // hard links of a regular file
  // POSIX permission classes; `classes_known` is false where the system
  // keeps access lists instead (Windows), and only `mine` is filled.
  bool classes_known = false;
  uint32_t owner = 0, group = 0;  // uid, gid
  Rights owner_rights, group_rights, other_rights;
  bool sticky = false;
  // What the running account itself may do.
  Rights mine;
};

// The facts of `path` (a DOS or host path, as the platform layer takes it),
// a symbolic link in the last component examined itself, not followed.
FileFacts file_facts(const std::string& path);

// Every name in the directory, whatever it is (links, pipes and devices
// included; "." and ".." left out). Returns 0 or a DOS error code.
int directory_names(const std::string& dir, std::vector<std::string>* out);

// The name of the group or user id on this system, or its number.
std::string group_name(uint32_t gid);
std::string user_name(uint32_t uid);

}  // namespace doctor

#endif  // QUORVA_CONSOLE_DOCTOR_FILE_FACTS_H_
