// resource.h: resource ids of QUORVA.WIN, the launch stub of Windows GUI
// programs.
#ifndef QUORVA_STUB_WIN32_RESOURCE_H_
#define QUORVA_STUB_WIN32_RESOURCE_H_

// The waiting window; its Cancel button is IDCANCEL.
#define IDD_WAITING 100
#define IDC_WAIT_TEXT 101
// The user's place in the queue, updated as it changes.
#define IDC_WAIT_PLACE 102

#endif  // QUORVA_STUB_WIN32_RESOURCE_H_
