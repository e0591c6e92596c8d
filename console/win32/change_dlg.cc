// change_dlg.cc: Edit Metering, dialog 103 "Edit License Count": the Limit
// of the selected program, and UPDATE to renew its stub copy.
#include <windows.h>

#include "console/admin/edit.h"
#include "console/win32/app.h"
#include "console/win32/program_fields.h"
#include "console/win32/resource.h"

namespace console {
namespace {

// Changes the selected entry's Limit or renews its stub, taking only the Limit text from the
// fields. OK and UPDATE each run their operation first, then hand its outcome to finish, which
// decides whether the dialog closes. The state must be set and the selected index must name an
// entry before the dialog opens.
constexpr int kLimitEditMax = 6;

// Messages are shown on success and failure alike; a refusal leaves the dialog open with the typed
// Limit.
void finish(HWND dlg, const Outcome& o) {
  show_outcome(dlg, o);
  if (o.ok) {
    request_refresh();
    EndDialog(dlg, 1);
  }
}

}  // namespace

INT_PTR CALLBACK CHANGE(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  ConsoleState& s = *app().state;
  switch (msg) {
    case WM_INITDIALOG: {
      const ProgramEntry& e = s.programs.entries[s.selected_index];
      // Fills the Type list and selects the entry's type, which show_entry does not set.
      init_program_fields(dlg, e.type);
      show_entry(dlg, e);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
          finish(dlg, store_limit(s, s.selected_index,
                                  item_text(dlg, IDC_LIMIT, kLimitEditMax)));
          return TRUE;
        case IDC_UPDATE_STUB:
          finish(dlg, update_stub(s, s.selected_index,
                                  item_text(dlg, IDC_LIMIT, kLimitEditMax)));
          return TRUE;
        case IDCANCEL:
          EndDialog(dlg, 1);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace console
