// Resource ids of the window-half tests' language DLL (MFCT0409.DLL).
#pragma once

// Dialog, control, menu and string numbers the window tests use to load pages and find controls.
// Each must equal the number in MFCT0409.DLL, or the dialog or control is not found at run time.
#define IDD_DDX 100
#define IDD_PAGE_GENERAL 101
#define IDD_PAGE_LIMITS 102
#define IDD_LISTS 103

#define IDC_NAME 1001
#define IDC_COUNT 1002
#define IDC_FLAG 1003
#define IDC_RADIO1 1004
#define IDC_RADIO2 1005
#define IDC_RADIO3 1006
#define IDC_COLOUR 1007
#define IDC_FRUIT 1008
#define IDC_ASK 1009

#define IDC_PAGE_COUNT 1101
#define IDC_PAGE_FLAG 1102
#define IDC_PAGE_TEXT 1201

#define IDC_LIST 1301
#define IDC_TREE 1302
#define IDC_CHECKS 1303

#define IDR_CONSOLE 400
#define ID_SCAN_STOP 32773
#define ID_SCAN_PAUSE 32774

#define IDS_SHEET_CAPTION 200
#define IDS_PAGE_GENERAL 201
#define IDS_PAGE_LIMITS 202
