// Message capture inside JetSetColumn: the subject, sender and recipient
// columns of the message row go into the session's message state, the body
// and the attachment rows are scanned, a blocked subject refuses the next
// commit, and the folder row's article number ends the message with the
// summary. Runs on the store thread that owns the session.
#pragma once

#include "EseSession.h"
#include "ColumnReaders.h"
#include "LockGuard.h"
#include "ScanDlls.h"
#include "SessionRegistry.h"

#include <string>

// The shim's JetSetColumn handling for a session with a context; returns the
// result given to the store.
JET_ERR CaptureSetColumn(CEseSession* pContext, JET_TABLEID tableid, JET_COLUMNID columnid, const void* pvData,
                         unsigned long cbData, JET_GRBIT grbit, JET_SETINFO* psetinfo);

// A scan-DLL call on this thread: holds the binding, registers the thread
// with the context for the support callbacks around call(word, out) and
// gives 0x800401F8 when the DLL is not there, 0x80004005 when the thread
// cannot be registered or removed.
template <class F> LONG CallScanDll(CEseSession* pContext, bool bBound, F call)
{
    g_scanDlls.BeginUse();
    LONG r = static_cast<LONG>(0x800401F8);
    if (bBound) {
        DWORD tid = GetCurrentThreadId();
        HRESULT hrSet;
        {
            // Store threads of other sessions enter and leave the map at the same time.
            CLockGuard map(ThreadMapLock());
            map.Lock();
            hrSet = INT_SetThreadInterface(pContext, tid);
        }
        if (FAILED(hrSet)) {
            r = static_cast<LONG>(0x80004005);
        } else {
            DWORD word = 0;
            char out[1000] = {};
            r = call(&word, out);
            if (FAILED(INT_RemoveThreadInterface(tid)))
                r = static_cast<LONG>(0x80004005);
        }
    }
    g_scanDlls.EndUse();
    return r;
}

// The ends of a message.
LONG CallBodyScan(CEseSession* pContext, DWORD dwFlags);
LONG ScanSubject(CEseSession* pContext, const char* pszSubject);
JET_ERR BlockSubject(CEseSession* pContext);
void SendSummary(CEseSession* pContext, JET_TABLEID tableid);
