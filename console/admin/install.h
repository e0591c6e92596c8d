// install.h: putting a program under metering (the Install Metering dialog),
// and the names and records that removing, editing and suites share with it.
#ifndef QUORVA_CONSOLE_ADMIN_INSTALL_H_
#define QUORVA_CONSOLE_ADMIN_INSTALL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "console/model/console_state.h"
#include "console/model/program_entry.h"
#include "metering/program_record.h"

namespace console {

// Text limits of the dialog's edits (the entry fields hold one byte more).
inline constexpr size_t kProgramNameMax = 13;
inline constexpr size_t kModuleNameMax = 13;
inline constexpr size_t kProgramPathMax = 80;
inline constexpr size_t kDescriptionMax = 19;
inline constexpr size_t kRecordLabelMax = 18;  // a Label from the Description

// The system a program runs on, which the stub copy put over it must be
// built for: Linux for an ELF executable or a "#!" script, Windows for an
// "MZ" executable or a .COM, .BAT or .CMD file; kUnknown for anything else
// (and for a file that cannot be read).
enum class StubSystem { kUnknown, kLinux, kWindows };

// The Install Metering dialog's controls as read. The edits hold text; the
// numbers are taken from it as the dialog takes them.
struct ProgramForm {
  std::string program_name;  // 1000, upper case
  std::string description;   // 1001
  std::string program_path;  // 1002, upper case
  std::string module_name;   // 1003
  int type = kTypeWin;       // 1004: the list index, 0 DOS or 1 WIN
  std::string limit = "1";       // 1005
  std::string scan_time = "15";  // 1006
  std::string timeout;           // 1013, empty for none
  bool reporting_log_on = true;  // 1008 ("On") checked, else 1007
  bool virus_detection_on = false;   // 1015, else 1014
  bool allow_violations_on = false;  // 1017, else 1016
  // The program's system, where the administrator names it; by default
  // the program's file tells (program_system()).
  StubSystem system = StubSystem::kUnknown;
};

// A dialog's number: leading blanks, an optional sign, decimal digits (what
// follows them is ignored). `*ok` is false, and the result 0, when there are
// no digits or the value does not fit 16 bits.
int16_t dialog_number(const std::string& text, bool* ok = nullptr);

// True when the text holds a character other than a blank.
bool has_text(const std::string& text);

// Joins a directory and a name the console's way: a backslash between them
// unless the directory is empty or already ends in one ("C:\" + "WP.EXE" is
// "C:\WP.EXE").
std::string join_name(const std::string& dir, const std::string& name);

// The name of a file in `dir` as it stands on disk (Linux programs on a
// share keep the case of their own names: "tool" stays "tool" although the
// dialog's edit shows "TOOL"), or `name` itself when there is no such file.
std::string name_on_disk(const std::string& dir, const std::string& name);

// A program's base name (its name without the extension) and the names
// formed from it beside the program: the kept real program "<base>.@@@",
// the locator "<base>.~LK".
std::string base_name(const std::string& file_name);
std::string kept_name(const std::string& file_name);      // "<base>.@@@"
std::string locator_name(const std::string& file_name);   // "<base>.~LK"

// The files of one program beside it, formed from its entry's Program Path
// and Program Name as they stand on disk.
struct ProgramFiles {
  std::string program;  // Program Path joined with Program Name
  std::string kept;     // ... with "<base>.@@@"
  std::string locator;  // ... with "<base>.~LK"
  std::string disk_name;  // Program Name as it stands on disk
};
ProgramFiles program_files(const ProgramEntry& e);

// The system of the program file at `path` (see StubSystem).
StubSystem program_system(const std::string& path);

// The stub template for a Type: "QUORVA.DOS" for DOS, "QUORVA.WIN" otherwise.
std::string stub_template(const ConsoleState& s, uint8_t type);

// A console directory may hold the kits of both systems, for a site whose
// programs run on both: its own QUORVA.DOS and QUORVA.WIN, and the other
// system's in a folder named after it ("WINDOWS\QUORVA.DOS" beside a Linux
// kit, "LINUX\QUORVA.DOS" beside a Windows one).
inline constexpr const char* kLinuxKitFolder = "LINUX";
inline constexpr const char* kWindowsKitFolder = "WINDOWS";
const char* kit_folder(StubSystem system);  // "" for kUnknown

// The stub template for a Type and a program's system: the directory's own
// template when it is built for that system (or the system is not known),
// else the one in the system's kit folder, which need not exist.
std::string stub_template(const ConsoleState& s, uint8_t type,
                          StubSystem system);

// The template that an install or UPDATE puts over `program` (of Type
// `type`): for `system`, or the system of the program's own file when
// that is kUnknown. Returns a failure with `error` and the template looked
// for when that template is not a whole executable, else success and the
// template in *from.
Outcome choose_stub_template(const ConsoleState& s, uint8_t type,
                             StubSystem system, const std::string& program,
                             const char* error, std::string* from);

// The kit's templates that a console directory holds.
inline constexpr const char* kKitTemplates[] = {"QUORVA.DOS", "QUORVA.WIN",
                                                "QUORVA.LOG", "QUORVA.MET"};

// True when the template `name` at `path` is whole: the stubs a whole
// executable (executable_whole()), the statistics and SlotFile templates
// at least as long as the files made from them.
bool template_whole(const std::string& name, const std::string& path);

// The setup's templates: each of kKitTemplates that is missing or not
// whole in the console directory is to be copied whole from the directory
// `kit`, and so is each stub of the other system's kit that `kit` holds in
// its folder (kLinuxKitFolder, kWindowsKitFolder: "WINDOWS\QUORVA.DOS"),
// which is never lacking. check_kit_templates() looks and writes nothing: `wanted` names
// the templates to copy, `lacking` those the kit has no whole copy of.
// copy_kit_templates() then copies the wanted ones (copy_whole()); `failed`
// names those whose copy failed (each of them as it was before).
struct KitCopy {
  std::vector<std::string> wanted;
  std::vector<std::string> lacking;
  std::vector<std::string> failed;
};
KitCopy check_kit_templates(const ConsoleState& s, const std::string& kit);
void copy_kit_templates(const ConsoleState& s, const std::string& kit, KitCopy* k);

// The ProgramRecord that an install writes for an entry (Checksum from the
// finished stub copy; the real program's name as it stands on disk).
metering::ProgramRecord install_record(const ConsoleState& s,
                                       const ProgramEntry& e,
                                       const std::string& disk_name,
                                       const uint16_t checksum[3]);

// The entry a new program gets from the dialog's values (Program Number
// from the table, Suite Number -1, statistics zero).
ProgramEntry entry_from_form(const ConsoleState& s, const ProgramForm& f);

// Puts the stub template in the program's place: renames the program to its
// kept name (after the "already installed", "not found" and module checks),
// copies the template under the program's name with the program's access
// rights, gives it the program's icon and takes its checksum. On failure
// the program is restored and the outcome carries the message; on success
// *files and *checksum describe the stub copy. `stub_copy_error` is the
// message of a failed template copy (members have their own wording).
// The template is choose_stub_template()'s for `system`; a missing one is
// refused before the program is touched.
Outcome place_stub(ConsoleState& s, const ProgramEntry& e, StubSystem system,
                   const char* stub_copy_error, ProgramFiles* files,
                   uint16_t checksum[3]);

// Copies the stub template `from` under the program's name, with the kept
// program's access rights and icon, and takes the copy's checksum
// (place_stub() and UPDATE). False when the template is not a whole
// executable (executable_whole()) or could not be copied; the copy has the
// template's date and time.
bool copy_stub(ConsoleState& s, const std::string& from,
               const ProgramFiles& files, uint16_t checksum[3]);
inline constexpr char kCopyStubError[] = "ERROR-004 Copy QUORVA Stub";

// What Edit and Remove report when the program's kept name is missing: its
// stub has nothing to start, so the program is not metered.
inline constexpr char kNotMeteredError[] =
    "ERROR-015 Program not currently being metered";

// Undoes place_stub(): deletes the stub copy, renames the kept name back to
// the program's name and clears its attributes but read-only.
void restore_program(const ProgramFiles& files);

// Hides the moved program (`hidden`), or shows it again, keeping whether
// it is read-only: on Linux read-only is the absence of write bits, and
// clearing it would make the program writable that its owner had not.
void set_program_hidden(const std::string& path, bool hidden);

// Creates (or truncates) `path` and writes the record; the two messages for
// a failed create and a failed write. Returns the message to show, or null.
const char* write_record_file(const std::string& path,
                              const metering::ProgramRecord& rec,
                              const char* create_error,
                              const char* write_error);

// The locator file beside the program (Program Path joined with
// "<base>.~LK"): the record, with the install's two messages. Returns the
// message to show, or null.
const char* write_locator(const ProgramFiles& files,
                          const metering::ProgramRecord& rec);

// The files in the log directory that a program or suite of number `n`
// uses: the data file (the record), the UsageStats and SlotFile copied
// from the console directory's templates, and an empty audit log, session
// log and wait queue, in that order, with the install's messages. Every one is the
// administrator's. Returns the message of the step that failed, or null;
// files made before it stay.
const char* create_log_files(const ConsoleState& s, int16_t n,
                             const metering::ProgramRecord& rec);

// Deletes the SlotFile, audit log, session log, data file, statistics file
// and wait queue of number `n` in the log directory (those that are there),
// read-only and append-only ones too (append-only: where this process may
// clear the flag).
void remove_log_files(const ConsoleState& s, int16_t n);

// Creates (or cuts) `path` as an empty file that the stubs write: the
// administrator's, readable and writable by every user of its directory.
bool create_stub_file(const std::string& path);

// Deletes an audit or session log, append-only or not.
void delete_audit_log(const std::string& path);

// The Install Metering dialog's SAVE: every step in its order, and on
// success the entry appended to the table (which is then saved). After a
// failure at any step, the table's save included, the program is under its
// own name again and nothing the install made is left (locator, log
// directory files), and the table does not change.
Outcome install_program(ConsoleState& s, const ProgramForm& f);

// Browse: the file dialog's initial name (Program Path joined with the name
// when the name holds a character other than a blank, else `pattern`), and
// the split of the picked file into its name and its directory (without a
// trailing backslash, except a drive's root: C:\WP.EXE gives WP.EXE and
// C:\, C:\APPS\WP\WP.EXE gives WP.EXE and C:\APPS\WP).
std::string browse_initial_name(const std::string& path, const std::string& name,
                                const std::string& pattern);
// Where Browse opens: the directory typed in Program Path when it holds
// text, else the root of the log directory's drive (where a share's
// programs are), else the log directory itself; never the console's own
// working directory.
std::string browse_initial_dir(const std::string& path, const std::string& log_dir);
void split_picked_file(const std::string& picked, std::string* name,
                       std::string* dir);

// The message for a full table (nothing is written).
inline constexpr const char* kTableFull =
    "The program table is full (100 entries): remove an entry before "
    "installing another";

}  // namespace console

#endif  // QUORVA_CONSOLE_ADMIN_INSTALL_H_
