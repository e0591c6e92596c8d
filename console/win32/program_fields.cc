// program_fields.cc: the shared program fields (see program_fields.h).
#include "console/win32/program_fields.h"

#include <commdlg.h>

#include <string>

#include "console/win32/app.h"
#include "console/win32/resource.h"

namespace console {
namespace {

// Moves program data between dialog controls and the form or entry structures for several dialogs.
// A dialog first calls init_program_fields, then set_form_defaults or show_entry; on OK, read_form
// gathers the fields for the operation, and finish_add acts on its outcome. Dialogs may have only
// some of the controls, so the helpers here tolerate missing ones.
constexpr int kNumberEditMax = 6;    // "-32768"
constexpr int kFileBufferSize = 200;

bool exists(HWND dlg, int id) { return GetDlgItem(dlg, id) != nullptr; }

// The limit holds for typing and pasting, not for text the program sets, so read_form applies its
// own bounds again.
void limit_text(HWND dlg, int id, size_t max) {
  if (exists(dlg, id)) SendDlgItemMessageA(dlg, id, EM_LIMITTEXT, max, 0);
}

// CheckRadioButton clears the whole id range from off to on before setting one, so no unrelated
// radio button may have an id between them.
void check_pair(HWND dlg, int off, int on, bool is_on) {
  if (exists(dlg, off)) CheckRadioButton(dlg, off, on, is_on ? on : off);
}

// A missing button counts as not checked.
bool checked(HWND dlg, int id) {
  return IsDlgButtonChecked(dlg, id) == BST_CHECKED;
}

}  // namespace

void init_program_fields(HWND dlg, uint8_t type) {
  limit_text(dlg, IDC_PROGRAM_NAME, kProgramNameMax);
  limit_text(dlg, IDC_DESCRIPTION, kDescriptionMax);
  limit_text(dlg, IDC_PROGRAM_PATH, kProgramPathMax);
  limit_text(dlg, IDC_MODULE_NAME, kModuleNameMax);
  limit_text(dlg, IDC_LIMIT, kNumberEditMax);
  limit_text(dlg, IDC_SCAN_TIME, kNumberEditMax);
  limit_text(dlg, IDC_TIMEOUT, kNumberEditMax);
  HWND list = GetDlgItem(dlg, IDC_TYPE);
  SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("DOS"));
  SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("WIN"));
  // The search from -1 covers the whole list and selects by text: "DOS" is at index 0, "WIN" at 1.
  SendMessageA(list, CB_SELECTSTRING, static_cast<WPARAM>(-1),
               reinterpret_cast<LPARAM>(type_name(type)));
}

void set_form_defaults(HWND dlg) {
  // The defaults come from a fresh ProgramForm, so changing them there changes the dialogs too.
  ProgramForm f;
  SetDlgItemTextA(dlg, IDC_LIMIT, f.limit.c_str());
  SetDlgItemTextA(dlg, IDC_SCAN_TIME, f.scan_time.c_str());
  check_pair(dlg, IDC_LOG_OFF, IDC_LOG_ON, f.reporting_log_on);
  check_pair(dlg, IDC_VIRUS_OFF, IDC_VIRUS_ON, f.virus_detection_on);
  check_pair(dlg, IDC_VIOLATIONS_OFF, IDC_VIOLATIONS_ON, f.allow_violations_on);
}

void show_entry(HWND dlg, const ProgramEntry& e) {
  SetDlgItemTextA(dlg, IDC_PROGRAM_NAME,
                  field_text(e.program_name).c_str());
  SetDlgItemTextA(dlg, IDC_DESCRIPTION,
                  field_text(e.description).c_str());
  SetDlgItemTextA(dlg, IDC_PROGRAM_PATH,
                  field_text(e.program_path).c_str());
  SetDlgItemTextA(dlg, IDC_MODULE_NAME,
                  field_text(e.module_name).c_str());
  // TRUE prints the value as signed, so a negative limit keeps its minus sign through the cast.
  SetDlgItemInt(dlg, IDC_LIMIT, static_cast<UINT>(e.limit), TRUE);
  SetDlgItemInt(dlg, IDC_SCAN_TIME, static_cast<UINT>(e.scan_time), TRUE);
  // A timeout of -1 is shown as an empty field instead of a number.
  if (e.timeout == -1) {
    SetDlgItemTextA(dlg, IDC_TIMEOUT, "");
  } else {
    SetDlgItemInt(dlg, IDC_TIMEOUT, static_cast<UINT>(e.timeout), TRUE);
  }
  // The log counts as on for any value but 1, the next two only for exactly 1: a stored 2 shows
  // Log On but Virus Detection Off.
  check_pair(dlg, IDC_LOG_OFF, IDC_LOG_ON, e.log_off != 1);
  check_pair(dlg, IDC_VIRUS_OFF, IDC_VIRUS_ON, e.virus_detection == 1);
  check_pair(dlg, IDC_VIOLATIONS_OFF, IDC_VIOLATIONS_ON, e.allow_violations == 1);
}

ProgramForm read_form(HWND dlg) {
  ProgramForm f;
  f.program_name = item_text(dlg, IDC_PROGRAM_NAME, kProgramNameMax);
  f.description = item_text(dlg, IDC_DESCRIPTION, kDescriptionMax);
  f.program_path = item_text(dlg, IDC_PROGRAM_PATH, kProgramPathMax);
  f.module_name = item_text(dlg, IDC_MODULE_NAME, kModuleNameMax);
  LRESULT type = SendDlgItemMessageA(dlg, IDC_TYPE, CB_GETCURSEL, 0, 0);
  // With nothing selected the type falls back to WIN; otherwise the list index is the type.
  f.type = type == CB_ERR ? kTypeWin : static_cast<int>(type);
  // The numbers stay text here; judging them is left to the operation that takes the form.
  f.limit = item_text(dlg, IDC_LIMIT, kNumberEditMax);
  f.scan_time = item_text(dlg, IDC_SCAN_TIME, kNumberEditMax);
  f.timeout = item_text(dlg, IDC_TIMEOUT, kNumberEditMax);
  // Asks for the Off button, so a dialog without the log pair yields On, while the two pairs below
  // yield Off when missing.
  f.reporting_log_on = !checked(dlg, IDC_LOG_OFF);
  f.virus_detection_on = checked(dlg, IDC_VIRUS_ON);
  f.allow_violations_on = checked(dlg, IDC_VIOLATIONS_ON);
  return f;
}

namespace {

// Both buttons share the path field; module only switches the name field, the patterns and the
// title.
void browse(HWND dlg, bool module) {
  const char* pattern = module ? "*.EXE;*.DLL;*.BIN" : "*.EXE";
  int name_id = module ? IDC_MODULE_NAME : IDC_PROGRAM_NAME;
  std::string path = item_text(dlg, IDC_PROGRAM_PATH, kProgramPathMax);
  std::string name = item_text(dlg, name_id, kProgramNameMax);
  char file[kFileBufferSize] = {};
  // Cuts the name to 199 characters plus the terminator; the same buffer receives the pick.
  lstrcpynA(file, browse_initial_name(path, name, pattern).c_str(), sizeof file);
  // Kept in a variable because ofn holds only a pointer to its text until the file dialog returns.
  const std::string dir = browse_initial_dir(path, app().state->log_dir);
  // The list of text and pattern pairs must end in two nulls: one is written, the literal adds the
  // other.
  static const char kProgramFilter[] = "Program\0*.EXE\0";
  static const char kModuleFilter[] = "Modules\0*.EXE;*.DLL;*.BIN\0";
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dlg;
  ofn.lpstrFilter = module ? kModuleFilter : kProgramFilter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrInitialDir = dir.c_str();
  ofn.lpstrTitle = module ? "Find Module Name" : "Find Program Name";
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_SHOWHELP;
  // Cancel or an error leaves the fields as they were.
  if (!GetOpenFileNameA(&ofn)) return;
  std::string picked_name, picked_dir;
  split_picked_file(file, &picked_name, &picked_dir);
  SetDlgItemTextA(dlg, name_id, picked_name.c_str());
  SetDlgItemTextA(dlg, IDC_PROGRAM_PATH, picked_dir.c_str());
}

}  // namespace

bool browse_command(HWND dlg, int id) {
  if (id != IDC_BROWSE_PROGRAM && id != IDC_BROWSE_MODULE) return false;
  browse(dlg, id == IDC_BROWSE_MODULE);
  return true;
}

void finish_add(HWND dlg, const Outcome& o, const ProgramTable& table, HWND list,
                std::string (*row)(const ProgramEntry&)) {
  show_outcome(dlg, o);
  if (!o.ok) return;
  // Read only after success, when the table holds at least the new entry: with a count of 4 it is
  // entries[3].
  const ProgramEntry& e = table.entries[table.count - 1];
  // The temporary row text lives until SendMessageA returns.
  SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row(e).c_str()));
  EndDialog(dlg, 1);
}

}  // namespace console
