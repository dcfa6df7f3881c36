// The agent keys that the read and the write side share, with their
// property tags: the notification texts and recipients and the scan option
// flags (their keys start "fOA" or "fOD" before the names below).
#pragma once

#include "PropTags.h"

#include <windows.h>

struct AgentKeyTag {
    LPCSTR key;
    ULONG tag;
};

// Section "Notification" on the read side, "Notification_RT" on the write side.
inline constexpr AgentKeyTag kReplacedTextKeys[] = {
    {"szReplacedAttTextVirus", PR_MSGREPLACEATTACH},        {"szReplacedAttTextGeneral", PR_MSGREPLACEATTACH_G},
    {"szReplacedAttTextEncrypted", PR_MSGREPLACEATTACH_E},   {"szReplacedAttTextUpdateFailure", PR_MSGREPLACEATTACH_U},
    {"szReplacedMsgTextVirus", PR_MSGREPLACEMSG_V},          {"szReplacedMsgTextGeneral", PR_MSGREPLACEMSG_G},
    {"szReplacedMsgTextEncrypted", PR_MSGREPLACEMSG_E},      {"szReplacedMsgTextUpdateFailure", PR_MSGREPLACEMSG_U}};

// The on-demand notification texts of the six outcomes.
inline constexpr AgentKeyTag kOutcomeTextKeys[] = {
    {"szODCannotDisinfect", PR_MSGDISINFECTQT}, {"szODDisinfected", PR_MSGDISINFECT}, {"szODAttachQuarantined", PR_MSGQTATTACH},
    {"szODMsgQuarantined", PR_MSGQTINE},        {"szODDeleted", PR_MSGDELMSG},        {"szODNoActionTaken", PR_MSGLOGCONT}};

// Who is notified of each outcome: read as "szODOpt" + name, written as "nOD" + name.
inline constexpr AgentKeyTag kOutcomeRecipientKeys[] = {
    {"CannotDisinfect", PR_MSGOPTSDISINFECTQT}, {"Disinfected", PR_MSGOPTSDISINFECT}, {"AttachQuarantined", PR_MSGOPTSQTATTACH},
    {"MsgQuarantined", PR_MSGOPTQTINE},         {"Deleted", PR_MSGOPTSDELMSG},        {"NoActionTaken", PR_MSGOPTSLOGCONT}};

// The scan option flags in the tables' order, after "fOA" or "fOD".
inline constexpr AgentKeyTag kScanOptionKeys[] = {
    {"FileHeuristics", CVX_SCANOPT_HEURISTICS},       {"FindAllMacros", CVX_SCANOPT_FIND_ALL_MACROS},
    {"MacroHeuristics", CVX_SCANOPT_MACRO_HEURISTICS}, {"DeleteAllMacros", CVX_SCANOPT_DELETE_ALL_MACROS},
    {"ExpandArchives", CVX_SCANOPT_ARCHIVES},         {"ExpandCompressed", CVX_SCANOPT_COMPRESSED},
    {"ScanMalicious", CVX_SCANOPT_MALWARE},           {"IgnoreJokes", CVX_SCANOPT_JOKES}};
