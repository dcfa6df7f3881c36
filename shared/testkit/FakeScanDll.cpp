// A stand-in scan DLL for the tests of the scan DLLs' callers (the ESE shim,
// the store monitor worker), built twice (as CVXBS.DLL and CVXVS.DLL): it
// records what DavodIruzInit2 and DavodIruzTerm were given and answers the
// result set through FakeScanSetInitResult; on request it replaces the
// scanned item (FakeScanRecord). It reads every item it scans to the end
// first.
#include "FakeScanDll.h"

namespace {
FakeScanRecord g_record;
}

extern "C" FakeScanRecord* WINAPI FakeScanRecordOf() { return &g_record; }
extern "C" void WINAPI FakeScanSetInitResult(LONG l) { g_record.lInitResult = l; }

extern "C" LONG WINAPI DavodIruzInit2(const char* library, const char* parameters, DavodIruzSupport* support,
                                      HANDLE mutex, void** client)
{
    lstrcpynA(g_record.szLibrary, library ? library : "(null)", sizeof g_record.szLibrary);
    lstrcpynA(g_record.szParameters, parameters ? parameters : "(null)", sizeof g_record.szParameters);
    g_record.pSupport = support;
    g_record.hMutex = mutex;
    ++g_record.nInits;
    if (g_record.lInitResult == 0 && client && support) {
        *client = support->pfnAlloc(4);
        g_record.pClient = *client;
    }
    return g_record.lInitResult;
}

extern "C" void WINAPI DavodIruzTerm(void* client)
{
    ++g_record.nTerms;
    g_record.pTermClient = client;
}

extern "C" LONG WINAPI DavodIruzAndClean2(void*, const WCHAR*, DWORD*, char*, DWORD, DWORD, DWORD)
{
    ++g_record.nScans;
    if (!g_record.pSupport)
        return 0;
    // What the item offers: its size, and its bytes read to the end.
    g_record.cbSize = g_record.pSupport->pfnSize();
    g_record.cbRead = 0;
    static char buf[4096];
    for (DWORD done = 0; g_record.pSupport->pfnRead(buf, sizeof buf, &done) == 0 && done;)
        g_record.cbRead += done;
    if (!g_record.szReplaceName[0])
        return 0;
    if (g_record.pSupport->pfnReplace(g_record.szReplaceName))
        return 0;
    static char piece[65536];
    FillMemory(piece, sizeof piece, 'R');
    for (DWORD left = g_record.cbReplacement; left;) {
        DWORD n = left < sizeof piece ? left : sizeof piece;
        if (g_record.pSupport->pfnWrite(piece, n))
            return 0;
        left -= n;
    }
    return static_cast<LONG>(0x80040202);
}
extern "C" LONG WINAPI DavodIruzAndClean(void*, const WCHAR*, const char*, const char*, const char*, const char**,
                                         DWORD, void*, DWORD, DWORD, void*, void*, DWORD)
{
    return 0;
}
extern "C" DWORD WINAPI GetBodyScanFlags() { return 0; }
