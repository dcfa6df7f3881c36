// The command-line scanner as its starters drive it: the switches of its
// command line, the mailslot "\\<computer>\mailslot\<APPID>\CRVScanNow" it
// reads its commands from, the mailslot "\\.\mailslot\<APPID>\CRVDMessage"
// of its starter that it sends its progress to, and the texts of both.
// Macros, so that command lines and messages can be put together from
// literals. Used by the scanning service, the console and the scanner's
// stand-in.
#pragma once

// Switches of the run.
#define CVX_SCANNER_NOGUI "/NOGUI"
#define CVX_SCANNER_DEFAULT "/DEFAULT"
#define CVX_SCANNER_APPID_SWITCH "/APPID="
#define CVX_SCANNER_REMOTE_SWITCH "/REMOTE="
#define CVX_SCANNER_TYPE_SWITCH "/TYPE="
#define CVX_SCANNER_EVENT_SWITCH "/EVENT="
#define CVX_SCANNER_TYPE_SCHEDULE "Schedule"
#define CVX_SCANNER_TYPE_MANUAL "Manual"

// Option switches, in the order a switch string carries them; each is
// followed by one blank in the string.
#define CVX_SCANNER_HEUR "/HEUR"
#define CVX_SCANNER_MACRO "/MACRO"
#define CVX_SCANNER_ARC "/ARC"
#define CVX_SCANNER_ZIPS "/ZIPS"
#define CVX_SCANNER_FAM "/FAM"
#define CVX_SCANNER_DAM "/DAM"
#define CVX_SCANNER_AUTOREPORT "/AUTOREPORT"
#define CVX_SCANNER_MALWARE "/MALWARE"
#define CVX_SCANNER_JOKES "/JOKES"
#define CVX_SCANNER_OVF "/OVF="
#define CVX_SCANNER_EXTN "/EXTN="
#define CVX_SCANNER_ADMIN "/ADMIN="
#define CVX_SCANNER_WHAT "/WHAT="
#define CVX_SCANNER_WHAT_ALL "ALL"
#define CVX_SCANNER_WHAT_SEL "SEL"
#define CVX_SCANNER_WHAT_EXPT "EXPT"
#define CVX_SCANNER_OPERATION "/OPERATION="
#define CVX_SCANNER_OPERATION_RESOLVE "RESOLVE"
#define CVX_SCANNER_OPERATION_SCANRESOLVE "SCANRESOLVE"
#define CVX_SCANNER_LIST "/LIST="
#define CVX_SCANNER_BODY "/BODY"
#define CVX_SCANNER_SUBJLIST "/SUBJLIST="
#define CVX_SCANNER_SUBJQTINE "/SUBJQTINE"
#define CVX_SCANNER_OVFM "/OVFM="

// The values of "/OVF=" and "/OVFM=".
#define CVX_SCANNER_ACTION_QM "QM"
#define CVX_SCANNER_ACTION_QA "QA"
#define CVX_SCANNER_ACTION_CQM "CQM"
#define CVX_SCANNER_ACTION_CQA "CQA"
#define CVX_SCANNER_ACTION_DM "DM"
#define CVX_SCANNER_ACTION_DA "DA"
#define CVX_SCANNER_ACTION_CDM "CDM"
#define CVX_SCANNER_ACTION_CDA "CDA"
#define CVX_SCANNER_ACTION_LC "LC"

// The application id the scanning service starts it with, also its default;
// the console's own runs use "ALONE".
#define CVX_SCANNER_APPID "CVX"
#define CVX_SCANNER_APPID_ALONE "ALONE"

// The last part of the command mailslot's name, and of the starter's
// message mailslot's name.
#define CVX_SCANNER_MAILSLOT "CRVScanNow"
#define CVX_SCANNER_MESSAGE_MAILSLOT "CRVDMessage"
// The two mailslots' whole names: the command mailslot's of a computer and a
// run id (APPID), the message mailslot's of a run id on the starter's computer.
#define CVX_SCANNER_MAILSLOT_FORMAT "\\\\%s\\mailslot\\%s\\" CVX_SCANNER_MAILSLOT
#define CVX_SCANNER_MESSAGE_MAILSLOT_FORMAT "\\\\.\\mailslot\\%s\\" CVX_SCANNER_MESSAGE_MAILSLOT

// Commands, each followed by the sender's computer name and "<tick>"
// ("SCAN%s<%d>"). SCAN goes without a terminating zero byte; the others
// with one.
#define CVX_SCANNER_SCAN "SCAN"
#define CVX_SCANNER_EXIT "EXIT"
#define CVX_SCANNER_STOP "STOP"
#define CVX_SCANNER_PAUS "PAUS"
#define CVX_SCANNER_COMMAND_FORMAT "%s<%d>"

// Set by the scanner once its command mailslot is ready (manual runs).
#define CVX_SCANNER_DONE_EVENT "/EVENT/BRELM/DONE"

// Progress messages: seven fields, each between "<" and ">" (object, kind,
// four values, row key), at most this many bytes.
#define CVX_SCANNER_MESSAGE_MAX 2048
// The kinds of field 2.
#define CVX_SCANNER_KIND_START "START"
#define CVX_SCANNER_KIND_STOP "STOP"
#define CVX_SCANNER_KIND_PAUSE "PAUSE"
#define CVX_SCANNER_KIND_RESTART "RESTART"
#define CVX_SCANNER_KIND_RUNNING "RUNNING"
#define CVX_SCANNER_KIND_COUNT "Count"
#define CVX_SCANNER_KIND_INCCOUNTER "INCCOUNTER"
#define CVX_SCANNER_KIND_MAILBOX "Mailbox"
#define CVX_SCANNER_KIND_FOLDER "Folder"
// Field 1 of a summary line contains this text.
#define CVX_SCANNER_TOTAL "(TOTAL)"
// Field 7 (or the kind) of the message that ends a run.
#define CVX_SCANNER_END_FIELD "9"
// Written by a starter into its own message mailslot to end its reader.
#define CVX_SCANNER_END_MARKER "<Ending Thread><9><9><9><9>"
