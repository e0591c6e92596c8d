// list_view_reader.h: reads another process's list view as a user sees it.
// A list view's messages carry pointers into its own process, so each call
// lends the control a buffer in that process (VirtualAllocEx) and reads
// the answer back.
#ifndef QUORVA_TESTS_CONSOLE_WIN32_LIST_VIEW_READER_H_
#define QUORVA_TESTS_CONSOLE_WIN32_LIST_VIEW_READER_H_

#include <windows.h>

#include <optional>
#include <string>

namespace gui {

// The number of rows (LVM_GETITEMCOUNT); -1 when the control does not
// answer within the timeout.
long list_view_count(HWND list, int timeout_ms = 5000);
// Row i's text (up to 1023 characters), as the control gives it to its
// painting; nothing when the control does not answer.
std::optional<std::string> list_view_row(HWND list, int row);
// Row i's rectangle in screen coordinates (the label part).
std::optional<RECT> list_view_row_rect(HWND list, int row);
// The first row in view (LVM_GETTOPINDEX).
long list_view_top(HWND list);

}  // namespace gui

#endif  // QUORVA_TESTS_CONSOLE_WIN32_LIST_VIEW_READER_H_
