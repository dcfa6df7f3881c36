// Resource ids of the scanning service's language DLL (stem "MIRL").
#pragma once

#define IDD_STARTUP 229
#define IDC_STARTUP_PROGRESS 1000
#define IDC_STARTUP_STATUS 1001

#define IDS_DATETIME_FORMAT 107
#define IDS_SERVICE_TITLE 108
#define IDS_STEP_FIRST 128
#define IDS_STARTUP_WAIT 137
