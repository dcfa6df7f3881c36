// Resource ids of the picker dialogs: templates, controls, strings, icons and
// bitmaps, as the language resource DLLs hold them (Pickers.rc) and the
// dialogs load them. Plain defines, for the resource compiler too.
#pragma once

// Folder picker.
#define IDC_FP_TREE 10300
#define IDC_FP_CLOSE 10301
#define IDD_FOLDERPICKER 10302
#define IDI_FP_ROOT 10303
#define IDI_FP_STORE_SEL 10304
#define IDI_FP_STORE 10305
#define IDI_FP_FOLDER_SEL 10306
#define IDI_FP_FOLDER 10307
#define IDI_FP_OTHER_SEL 10308
#define IDI_FP_OTHER 10309
#define IDS_FP_COLLECT_FAILED 10310
#define IDS_FP_OK_ONESHOT 10311
#define IDS_FP_STORE_BY_NAME 10313
#define IDS_FP_PRIVATE_STORE 10314

// Mailbox selection and scan-target list.
#define IDD_MBOXSELECT 10401
#define IDC_MB_CHOSEN 10402
#define IDC_SEL_LIST 10403
#define IDS_MB_AVAILABLE 10404
#define IDS_MB_CHOSEN 10405
#define IDB_SEL_IMAGES 10406
#define IDC_SEL_ADDMAIL 10408
#define IDC_SEL_REMOVE 10409
#define IDD_SELECTLIST 10410
#define IDC_SEL_ADDFOLDER 10411
#define IDS_SEL_COL_TYPE 10412
#define IDS_SEL_COL_NAME 10413
#define IDS_SEL_COL_SUB 10414
#define IDS_SEL_MAILBOX 10415
#define IDS_SEL_FOLDER 10416
#define IDS_SEL_SUB_YES 10417
#define IDS_SEL_SUB_NO 10418
#define IDS_SEL_SUB_NA 10419
#define IDS_SEL_TOO_MANY 10420
#define IDS_SEL_SUB_COVERS 10421
#define IDS_SEL_ONE_REPEAT_OF_MANY 10422
#define IDS_SEL_REPEATS 10423
#define IDS_SEL_REPEAT 10424
#define IDS_SEL_COVERED 10425
#define IDS_SEL_REPLACES 10426

// Directory picker.
#define IDS_DP_TITLE 123
#define IDD_DIRPICK 134
#define IDS_DP_NOT_WRITABLE 10008

// Help context of the pickers.
#define IDH_PICKERS 134
