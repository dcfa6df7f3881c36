// The command-line scanner as its starters drive it: the switches of its
// command line and the mailslot "\\<computer>\mailslot\<APPID>\CRVScanNow"
// it reads its commands from. Macros, so that command lines can be put
// together from literals.
#pragma once

// Switches.
#define CVX_SCANNER_NOGUI "/NOGUI"
#define CVX_SCANNER_DEFAULT "/DEFAULT"
#define CVX_SCANNER_APPID_SWITCH "/APPID="
#define CVX_SCANNER_REMOTE_SWITCH "/REMOTE="
#define CVX_SCANNER_TYPE_SWITCH "/TYPE="
#define CVX_SCANNER_EVENT_SWITCH "/EVENT="
#define CVX_SCANNER_TYPE_SCHEDULE "Schedule"

// The application id the scanning service starts it with, also its default.
#define CVX_SCANNER_APPID "CVX"

// The last part of the command mailslot's name.
#define CVX_SCANNER_MAILSLOT "CRVScanNow"

// The command that ends the scanner ("EXIT<computer><<tick>>").
#define CVX_SCANNER_EXIT "EXIT"
