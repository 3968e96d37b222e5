// Resource and control numbers of the Control Panel applet (shared by the
// .rc file, the applet and the test driver).
#pragma once

#define IDD_LOGIN 101
#define IDD_SETTINGS 102
#define IDB_APPLET 103
#define IDI_APPLET 105
#define IDS_APPLET_NAME 1
#define IDS_APPLET_INFO 2

#define IDC_LOGIN_USER 2001
#define IDC_LOGIN_PASSWORD 2002
#define IDC_DB_PATH 2101
#define IDC_DB_PATH_BROWSE 2102
#define IDC_SERVER_PORT 2103
#define IDC_EXTS 2104
#define IDC_CACHE 2105
#define IDC_MANUAL 2106
#define IDC_DAILY 2107
#define IDC_WEEKLY 2108
#define IDC_DAILY_H 2109
#define IDC_DAILY_H_SPIN 2110
#define IDC_DAILY_M 2111
#define IDC_DAILY_M_SPIN 2112
#define IDC_WEEK_DAY 2113
#define IDC_WEEKLY_H 2114
#define IDC_WEEKLY_H_SPIN 2115
#define IDC_WEEKLY_M 2116
#define IDC_WEEKLY_M_SPIN 2117
#define IDC_LOG_ACCESS 2118
#define IDC_LOG_SCAN 2119
#define IDC_LOG_ERROR 2120
#define IDC_APPLY 2121
#define IDC_SSL_PORT 2122
