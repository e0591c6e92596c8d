// reports.h: the main dialog's report commands, the current-users dialog
// and what the report dialogs share. Each command works on the entry at
// the selected index (the dispatch has taken the selection) or on the
// whole table.
#ifndef QUORVA_CONSOLE_WIN32_REPORTS_H_
#define QUORVA_CONSOLE_WIN32_REPORTS_H_

#include <windows.h>

#include <string>

#include "console/reports/info_report.h"
#include "console/reports/report_month.h"
#include "console/reports/usage_report.h"

namespace console {

// 116 "Display License Report": the month dialog, then dialog 123.
void display_license_report(HWND main);
// 114 "Print License Report": the month dialog, then the printed report.
void print_license_report(HWND main);
// 106 "&Print Log Info": the limit report of every entry.
void print_limit_report(HWND main);
// 113 "Print Usage Report": the selected entry's audit log, paginated.
void print_usage_report(HWND main);
// 115 "Display Usage Report": a new USAGE window with the audit log.
void display_usage_report();
// 107 "E&xport Log Info": the save dialog, then the export.
void export_log_info(HWND main);
// 1022 "Users": dialog 118 for the selected entry, with the
// users-dialog-open flag set while it is open.
void show_current_users(HWND main);
// The main list's refresh ends here: rebuilds the open current-users list,
// keeping its top row and selection; does nothing while the dialog is
// closed.
void rebuild_users_list();

// Runs the month dialog 119; true with *month set, false when cancelled or
// the text lacks the month or the year.
bool ask_report_month(HWND owner, ReportMonth* month);
// The figure formats of the string table (strings 4, 1, 2 and 3).
FigureFormats figure_formats();
// The selected entry's audit log.
std::string selected_audit_log();
// Says what kept the usage text from being whole ("Not enough memory.",
// "Error reading %s.", in a box without caption owned by `owner`); true
// when there is text to show or print.
bool usage_text_usable(HWND owner, const UsageText& u, const std::string& path);

INT_PTR CALLBACK REPORTMONTH(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR CALLBACK LICENSEREPORT(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR CALLBACK CURUSERS(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace console

#endif  // QUORVA_CONSOLE_WIN32_REPORTS_H_
