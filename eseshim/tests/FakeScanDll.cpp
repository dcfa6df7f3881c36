// A stand-in scan DLL for the shim's binding tests, built twice (as CVXBS.DLL
// and CVXVS.DLL): it records what DavodIruzInit2 and DavodIruzTerm were given
// and answers the result set through FakeScanSetInitResult.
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

extern "C" LONG WINAPI DavodIruzAndClean2(void*, const WCHAR*, DWORD*, char*, DWORD, DWORD, DWORD) { return 0; }
extern "C" LONG WINAPI DavodIruzAndClean(void*, const WCHAR*, const char*, const char*, const char*, const char**,
                                         DWORD, void*, DWORD, DWORD, void*, void*, DWORD)
{
    return 0;
}
extern "C" DWORD WINAPI GetBodyScanFlags() { return 0; }
