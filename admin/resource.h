// Resource ids of the extension ZytSAdm and its language DLL ("SAD5%04x.DLL").
#pragma once

// Dialog templates and page titles.
#define IDD_ADMIN 108
#define IDS_TITLE_ADMIN 2
#define IDD_LOGGING 2022
#define IDS_TITLE_LOGGING 4
#define IDD_NOTIFY 110
#define IDS_TITLE_NOTIFY 6
#define IDD_ALERTING 2201
#define IDS_TITLE_ALERTING 2031

#define IDD_FILEEXT_LIST 5001
#define IDD_FILEEXT_ADD 5002
#define IDD_FILE_ADD 5018

// Icons and bitmaps.
#define IDI_ADMIN_PAGE 163
#define IDI_LOGGING_PAGE 156
#define IDI_NOTIFY_PAGE 157  // also the alerting page's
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

// Controls of the notification page.
#define IDC_NTFY_TARGET_SENDER 1029      // bit 1 of the shown action's targets
#define IDC_NTFY_TARGET_RECIPIENTS 1034  // bit 2
#define IDC_NTFY_TARGET_ADMINS 1035      // bit 4
#define IDC_NTFY_OA_ADMINS 1030          // on-access administrator notification, bit 4
#define IDC_NTFY_OA_SENDER 1031          // bit 1
#define IDC_NTFY_OA_RECIPIENTS 1032      // bit 2
#define IDC_NTFY_REPLACE_TEXT 1058
#define IDC_NTFY_ACTION 1141
#define IDC_NTFY_ACTION_TEXT 1142
#define IDC_NTFY_REPLACE 1179

// Controls of the logging page.
#define IDC_LOG_SIZE 1023
#define IDC_LOG_BROWSE 1027
#define IDC_LOG_VIEWER 1028
#define IDC_LOG_SYS 1030
#define IDC_LOG_SERVER 1031
#define IDC_LOG_SERV 1033
#define IDC_LOG_ERROR 1034
#define IDC_LOG_WARN 1035
#define IDC_LOG_INFO 1036
#define IDC_LOG_PATH 1093
#define IDC_LOG_SERVER_EVENTS 1124  // the second level of the server's log switch
#define IDC_LOG_KEEP_RECORDS 1163
#define IDC_LOG_KEEP_DAYS 1164
#define IDC_LOG_DAYS 1165
#define IDC_LOG_DAYS_SPIN 1189
#define IDC_LOG_SIZE_SPIN 1190

// Controls of the alerting page.
#define IDC_ALERT_ENABLE 1030
#define IDC_ALERT_CONFIG 1014
#define IDC_ALERT_MESSAGES 1112

// Controls of the file-extension and file-name list dialogs.
#define IDC_FILEEXT_ADD 3
#define IDC_FILEEXT_REMOVE 4
#define IDC_FILEEXT_DEFAULTS 5
#define IDC_FILEEXT_EDIT 1014
#define IDC_FILEEXT_LABEL 1158
#define IDC_FILEEXT_LIST 5016
#define IDC_FILEEXT_TEXT 5017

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
#define IDS_EXT_ASK_DEFAULTS 102
#define IDS_EXT_EMPTY 103
#define IDS_EXT_WILDCARD 105
#define IDS_UNKNOWN 400
#define IDS_LOG_PAGE_OPENED 500
#define IDS_LOG_PAGE_OPENED_DATA 501
#define IDS_LOG_SAVED 502
#define IDS_LOG_SAVE_FAILED 503
#define IDS_LOG_ADMIN_PAGE 550
#define IDS_LOG_ALERTING_PAGE 551
#define IDS_LOG_LOGGING_PAGE 553
#define IDS_LOG_NOTIFY_PAGE 555
#define IDS_ACTION_FIRST 2035  // 2035 .. 2040, the on-demand actions of the notification page
#define IDS_FILENAMES_TITLE 2041
#define IDS_FILENAMES_LABEL 2042
#define IDS_MDB_FILTER 2044
#define IDS_EXT_CAPTION 2089
#define IDS_APP_NAME 2106
#define IDS_SAVE_FAILED 2107
#define IDS_LOG_EXIT 2110
#define IDS_NO_VERSION 2174
#define IDS_MDB_TITLE 2180
#define IDS_QT_NOT_ON_SERVER 2181
#define IDS_QT_LOCAL_DRIVE 2182
#define IDS_DAO_MISSING 2183
#define IDS_PLACEHOLDER_UNKNOWN 2189
#define IDS_PLACEHOLDER_UNCLOSED 2190
#define IDS_PLACEHOLDER_UNOPENED 2191
#define IDS_EMPTY_LOCATION 2194
#define IDS_LOG_QT_CHANGED_DATA 2195
#define IDS_LOG_QT_CHANGED 2196
#define IDS_REPLACE_FIRST 2319  // 2319 .. 2326, the replacement texts of the notification page
#define IDS_QT_TYPE_FOLDER 2360
#define IDS_QT_TYPE_DATABASE 2361
