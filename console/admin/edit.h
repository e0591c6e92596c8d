// edit.h: changing a metered program's Limit and renewing its stub copy
// (the Edit License Count dialog).
#ifndef QUORVA_CONSOLE_ADMIN_EDIT_H_
#define QUORVA_CONSOLE_ADMIN_EDIT_H_

#include <cstdint>
#include <string>

#include "console/admin/install.h"
#include "console/model/console_state.h"

namespace console {

inline constexpr const char* kInUseUpdate =
    "Cannot update metering while\nProgram is in use";

// SAVE: the data file's record gets the Limit typed (text that is not a
// number gives 0) and the statistics path of the log directory configured
// now, and the same 379 bytes go to the locator file, and the entry takes
// the new Limit (the table is saved). When only the locator cannot be
// written, the new Limit stays in the data file and the entry (the stubs
// read it from the data file) and the outcome is that step's failure. When
// the data file's write or the table's save fails, the entry keeps its
// Limit and both records are given it back, so that the files and the
// table agree.
Outcome store_limit(ConsoleState& s, uint16_t index,
                    const std::string& limit_text);

// UPDATE: refused while the last refresh saw the program in use; puts a
// fresh copy of the stub template over the program (with the template's
// date and time, the program's access rights and icon) and then stores as
// SAVE does, with the new copy's checksum in both records. The template
// is that of `system`, or of the kept real program's own system
// (choose_stub_template()).
Outcome update_stub(ConsoleState& s, uint16_t index,
                    const std::string& limit_text,
                    StubSystem system = StubSystem::kUnknown);

// Rewrites the Limit of the data file `path` in place (the suite console's
// SAVE; the members' locator files keep theirs). Returns the message of the
// failed step, or null. kDataWriteError, the write's own, is the one after
// which the file may hold the new Limit.
const char* rewrite_data_limit(const std::string& path, int16_t limit);
// An array, one object in every file, so that the returned pointer can be
// compared with it.
inline constexpr char kDataWriteError[] = "ERROR-024 Writing QUORVA Lock Info";

}  // namespace console

#endif  // QUORVA_CONSOLE_ADMIN_EDIT_H_
