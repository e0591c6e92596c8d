// platform/stand_in.h: the access rules both backends apply to files and
// directories that other users rely on (a stub copy where the program
// was, the log directory's files); internal to the platform layer.
#ifndef QUORVA_PLATFORM_STAND_IN_H_
#define QUORVA_PLATFORM_STAND_IN_H_

#include "platform/platform.h"

namespace plat {

// The Unix permission bits of a stand-in for a file of mode `original`:
// the same read, write and execute bits, so the same users may run and
// write it, except that
// - set-user-id, set-group-id and sticky are never given: the stub would
//   run with the program's privileges before it starts the program (which
//   keeps its own);
// - when the stand-in's group is not the original's (its owner could not
//   give it that group), that group gets no write: nobody may write the
//   stand-in who could not write the original.
unsigned stand_in_mode(unsigned original, bool same_group);

// The Unix permission bits of a file in a directory of mode `dir`:
// OpenMode::shared gives read and write to each class that may write the
// directory and read to each that may read it; OpenMode::published gives
// the owner read and write and the others only read, to each class that
// may read or write the directory.
unsigned shared_file_mode(unsigned dir, bool published);

// The mode set_directory_use() gives a directory of mode `mode` (07777).
unsigned directory_use_mode(unsigned mode, DirectoryUse use);

}  // namespace plat

#endif  // QUORVA_PLATFORM_STAND_IN_H_
