// Helpers of the alert mail, and the purge of the agent's mailbox that the
// service's start-up calls with its own session (before the quarantine
// thread exists).
#pragma once

#include <windows.h>
#include <mapix.h>

// "%hd %hd %hd %hd %hd %hd" (hour minute second day month year) as a time.
BOOL QtineSentTime(LPCSTR pszSent, FILETIME& ft);
// The number of the action text of a report, 0 for none.
UINT QtineActionText(int nQuarantined, LPCSTR pszAction, BOOL bWholeMessage);
void PurgeFolderMessages(IMAPIFolder* pFolder);
void PurgeAgentMailbox(IMAPISession* pSession);
