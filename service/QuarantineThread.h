// The quarantine thread: watches "qtinewrk\" in the program folder, claims
// each finished header (".hdr" to ".wrk") and has it filed; takes up again
// the ".wrk" headers a crash or a failed filing left. Also checks the disk's
// free space and refreshes the installed forms at most every ten minutes.
// One thread per service; the round runs only on it.
#pragma once

#include "QtineLinks.h"

#include <mapix.h>

class CQtLogClient;

// The thread procedure (for AfxBeginThread); pParam is the service's
// CQtineLinks. Ends when the stop event is set; answers 0.
UINT HandleQuarantine(LPVOID pParam);

// One round; answers 1. *pbAlertPending: a case stays because its alert
// mail failed (the thread then takes a fresh session for the next round).
// Also moves aside data files left without a header for ten minutes.
int ProcessQuarantineRound(const CQtineLinks& links, IMAPISession* pSession, CQtLogClient* pLogClient,
                           IMsgStore* pStore, BOOL* pbAlertPending = nullptr);

CString QtineWorkFolder(const CQtineLinks& links);
