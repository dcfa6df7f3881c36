// Ids of the texts that the what-to-scan dialogs of the administration
// extension and of the console share (ScanTask.rc); plain definitions, so
// the resource compiler reads them too.
#pragma once

// Texts of the summaries and of the scan-type combo box.
#define IDS_ST_ROW_SCAN1 562
#define IDS_ST_ROW_SCAN2 563
#define IDS_ST_ROW_SCAN3 564
#define IDS_ST_ROW_FILES 565
#define IDS_ST_ROW_ACTION 567
#define IDS_ST_ROW_SUBJECTS 568
#define IDS_ST_ROW_BODIES 569
#define IDS_ST_VAL_NONE 570
#define IDS_ST_VAL_OPT1 573
#define IDS_ST_VAL_OPT2 574
#define IDS_ST_VAL_OPT3 575
#define IDS_ST_VAL_OPT4 576
#define IDS_ST_VAL_OPT5 577
#define IDS_ST_VAL_OPT6 578
#define IDS_ST_VAL_ALLFILES 579
#define IDS_ST_VAL_LISTED 580
#define IDS_ST_VAL_BODIES_ON 581
#define IDS_ST_VAL_BODIES_OFF 582
#define IDS_ST_ROW_INCREMENTAL 583
#define IDS_ST_ROW_SCAN4 586
#define IDS_ST_VAL_OPT7 587
#define IDS_ST_VAL_OPT8 588
#define IDS_ST_NO_TARGETS 2101
#define IDS_ST_ENTRY_ALL 2102
#define IDS_ST_ENTRY_SEL 2103
#define IDS_ST_ENTRY_EXPT 2104
#define IDS_ST_ACT_QUARANTINE 2310
#define IDS_ST_ACT_MSG_QUARANTINE 2311
#define IDS_ST_ACT_CLEAN_QUARANTINE 2312
#define IDS_ST_ACT_MSG_CLEAN_QUARANTINE 2313
#define IDS_ST_ACT_CLEAN_DELETE 2314
#define IDS_ST_ACT_MSG_CLEAN_DELETE 2315
#define IDS_ST_ACT_DELETE 2316
#define IDS_ST_ACT_MSG_DELETE 2317
#define IDS_ST_ACT_LOG 2318
#define IDS_ST_HEAD_SCAN 2372
#define IDS_ST_HEAD_RESOLVE 2373
#define IDS_ST_HEAD_SCANRESOLVE 2374
#define IDS_ST_TYPE_FIRST 2375  // .. 2383, in the order of the values 0, 1, 2, 16, 17, 18, 32, 33, 34

#ifndef RC_INVOKED
// Each infection action code and the text that names it, in the order of
// the action combo boxes; the summaries, the dialogs and their tests all
// read these two tables.
struct CvxActionText {
    unsigned long nCode;
    unsigned int nTextId;
};
inline constexpr CvxActionText kCvxAttachmentActions[] = {
    {0x40000, IDS_ST_ACT_LOG},       {0x80, IDS_ST_ACT_QUARANTINE},    {0x200, IDS_ST_ACT_CLEAN_QUARANTINE},
    {0x20000, IDS_ST_ACT_CLEAN_DELETE}, {0x8000, IDS_ST_ACT_DELETE},
};
inline constexpr CvxActionText kCvxMessageActions[] = {
    {0x40000, IDS_ST_ACT_LOG},           {0x40, IDS_ST_ACT_MSG_QUARANTINE}, {0x400, IDS_ST_ACT_MSG_CLEAN_QUARANTINE},
    {0x10000, IDS_ST_ACT_MSG_CLEAN_DELETE}, {0x4000, IDS_ST_ACT_MSG_DELETE},
};
#endif
