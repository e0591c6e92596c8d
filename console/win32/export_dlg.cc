// export_dlg.cc: "E&xport Log Info": the standard save dialog for the
// comma-separated export of every entry, then the export itself.
#include <windows.h>
#include <commdlg.h>

#include <span>

#include "console/model/console_state.h"
#include "console/reports/limit_report.h"
#include "console/reports/report_month.h"
#include "console/win32/app.h"
#include "console/win32/reports.h"

namespace console {
namespace {

constexpr DWORD kExportNameChars = 120;
// One filter: its text, its pattern, and the list's end.
constexpr char kExportFilter[] = "Comma Delimited\0*.CSV\0";

}  // namespace

void export_log_info(HWND main) {
  const ConsoleState& s = *app().state;
  char name[kExportNameChars] = {};
  lstrcpynA(name, export_file_name(plat::local_now()).c_str(), sizeof name);
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = main;
  ofn.lpstrFilter = kExportFilter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name;
  ofn.nMaxFile = kExportNameChars;
  ofn.lpstrInitialDir = s.console_dir.c_str();
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_SHOWHELP;
  if (!GetSaveFileNameA(&ofn)) return;
  // A file that cannot be created is not reported.
  std::span<const ProgramEntry> table(s.programs.entries, s.programs.count);
  write_export(name, export_lines(table));
}

}  // namespace console
