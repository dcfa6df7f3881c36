// Resource ids of the extension ZytSAdm and its language DLL ("SAD5%04x.DLL").
#pragma once

// Dialog templates and page titles.
#define IDD_ADMIN 108
#define IDS_TITLE_ADMIN 2

// Icons and bitmaps.
#define IDI_ADMIN_PAGE 163
#define IDB_ADDRESS_IMAGES 10406

// Controls of the administration page.
#define IDC_OBJECT_ICON 1000
#define IDC_OBJECT_NAME 1001
#define IDC_QT_LOCATION 1011
#define IDC_QT_VIEWER 1014
#define IDC_ADD_MB 1062
#define IDC_REMOVE_MB 1063
#define IDC_NOTIFY_LIST 1066
#define IDC_CHANGE_QT 1067
#define IDC_QT_DATABASE 1159
#define IDC_QT_FOLDER 1160
#define IDC_ENGINE_TIMEOUT 1162
#define IDC_QT_TYPE 1187
#define IDC_ENGINE_SPIN 1188

// Strings.
#define IDS_COL_NAME 13
#define IDS_COL_TYPE 14
#define IDS_COL_ORGSITE 15
#define IDS_COL_EMAIL 16
#define IDS_ADDRESS_CAPTION 17
#define IDS_ADDRESS_WELL 18
#define IDS_LAST_MAILBOX 19
#define IDS_NO_SELECTION 20
#define IDS_EMPTY_LIST 23
#define IDS_ADDRTYPE_FIRST 30  // 30 .. 45, in the order of the address-type table
#define IDS_UNKNOWN 400
#define IDS_LOG_PAGE_OPENED 500
#define IDS_LOG_PAGE_OPENED_DATA 501
#define IDS_LOG_SAVED 502
#define IDS_LOG_SAVE_FAILED 503
#define IDS_LOG_ADMIN_PAGE 550
#define IDS_MDB_FILTER 2044
#define IDS_APP_NAME 2106
#define IDS_SAVE_FAILED 2107
#define IDS_LOG_EXIT 2110
#define IDS_NO_VERSION 2174
#define IDS_MDB_TITLE 2180
#define IDS_QT_NOT_ON_SERVER 2181
#define IDS_QT_LOCAL_DRIVE 2182
#define IDS_DAO_MISSING 2183
#define IDS_EMPTY_LOCATION 2194
#define IDS_LOG_QT_CHANGED_DATA 2195
#define IDS_LOG_QT_CHANGED 2196
#define IDS_QT_TYPE_FOLDER 2360
#define IDS_QT_TYPE_DATABASE 2361
