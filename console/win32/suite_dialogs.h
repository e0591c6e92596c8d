// suite_dialogs.h: the suites' dialogs: Install Suite, the suite console and
// the dialogs it opens for its members.
#ifndef QUORVA_CONSOLE_WIN32_SUITE_DIALOGS_H_
#define QUORVA_CONSOLE_WIN32_SUITE_DIALOGS_H_

#include <windows.h>

#include <cstdint>

#include "console/model/console_state.h"

namespace console {

// The suite console's member list while the console is open (else null).
HWND member_list();

INT_PTR CALLBACK NEWSUITE(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR CALLBACK SUITECON(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR CALLBACK SUITEADD(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR CALLBACK SUITEDEL(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
INT_PTR CALLBACK CLEARSUITE(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace console

#endif  // QUORVA_CONSOLE_WIN32_SUITE_DIALOGS_H_
