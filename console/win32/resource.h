// resource.h: the console's resource ids, grouped per dialog.
#ifndef QUORVA_CONSOLE_WIN32_RESOURCE_H_
#define QUORVA_CONSOLE_WIN32_RESOURCE_H_

// Main dialog "VEXDESK Plus v2.00.15"
#define IDD_VEXDESK 104
#define IDC_PROGRAM_LIST 1008
#define IDC_UPDATE_STATE 1029
#define IDC_INSTALL 1009
#define IDC_INSTALL_SUITE 1012
#define IDC_EDIT_METERING 1010
#define IDC_REMOVE 1011
#define IDC_USERS 1022

// Main menu
#define IDM_VEXDESK 105
#define IDM_PRINT_LOG_INFO 106
#define IDM_PRINT_USAGE 113
#define IDM_PRINT_LICENSE 114
#define IDM_DISPLAY_USAGE 115
#define IDM_DISPLAY_LICENSE 116
#define IDM_EXPORT 107
#define IDM_SET_CONFIGURATION 117
#define IDM_EXIT 104
#define IDM_CLEAR_LOG 108
#define IDM_CLEAR_ALL 109
#define IDM_TOGGLE_UPDATE 118
#define IDM_UPDATE 119
#define IDM_CONTENTS 101
#define IDM_ABOUT 102

// Install Metering "Add a new program to QUORVA" and Edit License Count
// "Edit License Count" (the same fields)
#define IDD_PROGADD 102
#define IDD_CHANGE 103
#define IDC_PROGRAM_NAME 1000
#define IDC_DESCRIPTION 1001
#define IDC_PROGRAM_PATH 1002
#define IDC_MODULE_NAME 1003
#define IDC_TYPE 1004
#define IDC_LIMIT 1005
#define IDC_SCAN_TIME 1006
#define IDC_LOG_OFF 1007
#define IDC_LOG_ON 1008
#define IDC_TIMEOUT 1013
#define IDC_VIRUS_OFF 1014
#define IDC_VIRUS_ON 1015
#define IDC_VIOLATIONS_OFF 1016
#define IDC_VIOLATIONS_ON 1017
#define IDC_BROWSE_PROGRAM 1022
#define IDC_BROWSE_MODULE 1023
#define IDC_UPDATE_STUB 3

// Remove Metering "Warning" and the F12 "Warning" (Yes is IDOK)
#define IDD_PROGDEL 106
#define IDD_CLEAR 101

// Current Users "Current Users", with the wait queue below the holders
#define IDD_CURUSERS 118
#define IDC_USER_LIST 1008
#define IDC_WAIT_LIST 1011

// The month dialog "Report Information" and the report "License Report"
#define IDD_MONTH 119
#define IDC_MONTH_TEXT 1023
#define IDD_LICENSE_REPORT 123

// Suites: Install Suite "Add Suite / Group" and the suite console "Suite /
// Group" (with the program fields' ids), its member dialog "Add a new
// program to QUORVA" (the ids of Install Metering), the member removal
// "Warning" and F12's "Warning" (Yes is IDOK)
#define IDD_SUITECON 109
#define IDD_SUITEADD 110
#define IDD_SUITEDEL 111
#define IDD_NEWSUITE 112
#define IDD_CLEARSUITE 124
#define IDC_MEMBER_LIST 1008
#define IDC_MEMBER_INSTALL 1009
#define IDC_SUITE_LOG_ON 1010
#define IDC_MEMBER_REMOVE 1011

// Setup dialog "VEXDESK Setup"
#define IDD_VEXCFG 108
#define IDC_LOG_PATH 1012

// Configuration dialog "Quorva Configuration"
#define IDD_ENVCONFIG 45
#define IDC_NETWORK_ID_VAR 1018
#define IDC_EXTRA_INFO_VAR 1019

// About box (named resource "AboutBox")
#define IDC_ABOUT_ICON 1030

// Usage-report window (class USAGE)
#define IDC_USAGE_EDIT 1010

// Strings. 1 to 4 are the information report's figure formats, at the ids
// its resources have always had; the other strings follow from 200.
#define IDS_VIOLATIONS 1
#define IDS_TOTAL_ACCESS 2
#define IDS_AVERAGE_PEAK 3
#define IDS_PEAK_USAGE 4
#define IDS_CAPTION 200
#define IDS_ALREADY_RUNNING 201
#define IDS_UPDATE_ON 202
#define IDS_UPDATE_OFF 203
#define IDS_ENV_OPEN_ERROR 204
#define IDS_ENV_WRITE_ERROR 205
#define IDS_SETUP_EMPTY 206
#define IDS_OUT_OF_MEMORY 207
#define IDS_USAGE_CAPTION 208

#endif  // QUORVA_CONSOLE_WIN32_RESOURCE_H_
