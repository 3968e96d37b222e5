// Resource and control numbers of the installer and the uninstaller (shared
// by the .rc files, the programs and the test driver).
#pragma once

// Installer: embedded files.
#define IDR_TOVAK_EXE 103
#define IDR_UNINSTALL_EXE 124
#define IDR_README 126
#define IDR_LICENSE 127
#define IDR_APPLET 129
// Installer: dialogs, bitmap, icon.
#define IDD_FRAME 135
#define IDD_WELCOME 104
#define IDD_LICENSE 106
#define IDD_PREFERENCES 102
#define IDD_RESULT 105
#define IDD_FINISH 107
#define IDB_SIDE 122
#define IDI_SETUP 132

// Frame buttons.
#define IDC_PREV 1001
#define IDC_NEXT 1002
#define IDC_REMOVE 1003
#define IDC_START 1004
#define IDC_SIDE 1005
#define IDC_PAGE_AREA 1006
// Pages.
#define IDC_LICENSE_TEXT 1101
#define IDC_AGREE 1102
#define IDC_FOLDER 1201
#define IDC_BROWSE 1202
#define IDC_GROUP 1203
#define IDC_CUSTOM_DB 1204
#define IDC_DB_FOLDER 1205
#define IDC_DB_BROWSE 1206
#define IDC_PORT 1207
#define IDC_USER 1208
#define IDC_PASSWORD 1209
#define IDC_STATUS 1210
#define IDC_LOG 1301
#define IDC_OPEN 1401

// Uninstaller.
#define IDD_UNINSTALL 101
#define IDB_UNINSTALL_SIDE 102
#define IDI_UNINSTALL 103
#define IDC_UNINSTALL 1501
#define IDC_UNINSTALL_STATUS 1502
