// Resource ids of the scanning service's language DLL (stem "MIRL").
#pragma once

#define IDD_STARTUP 229
#define IDC_STARTUP_PROGRESS 1000
#define IDC_STARTUP_STATUS 1001

#define IDS_DATETIME_FORMAT 107
#define IDS_SERVICE_TITLE 108
// The service's own events: what failed or happened, then what follows.
#define IDS_SCANNER_NOT_STARTED 109
#define IDS_SCHEDULE_NOT_STARTED 110
#define IDS_LISTENER_NOT_STARTED 111
#define IDS_SERVICE_RUNNING 112
#define IDS_SERVICE_STOPPED 113
#define IDS_DISPATCHER_NOT_STARTED 121
#define IDS_STATUS_NOT_REPORTED 122
#define IDS_CONFIG_NOT_LOADED 123
#define IDS_RUNS_WITH_SETTINGS 124
#define IDS_AGENT_NO_LOGON 125
#define IDS_CONFIG_NOT_RELOADED 126
#define IDS_KEEPS_SETTINGS 127
// The start-up dialog's steps, in the order the start sequence takes them.
#define IDS_STEP_STARTING 128
#define IDS_STEP_LOGGED_ON 129
#define IDS_STEP_CONFIGURATION 130
#define IDS_STEP_SCANNER 131
#define IDS_STEP_SCHEDULER 132
#define IDS_STEP_LISTENER 133
#define IDS_STEP_QUARANTINE 134
#define IDS_STEP_OUTBREAK 135
#define IDS_STEP_FINISHING 136
#define IDS_STARTUP_WAIT 137
