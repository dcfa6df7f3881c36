// The shim's process-wide state and its spine: the forwarding table to the
// real library, the store-host test, the binding of "RealEse.Dll", the
// rename-back of both files, the volatile "Ese" key, MAPI for the scans and
// the ESE97 event source. Written only under the loader lock in DllMain
// (and the bind count by interlocked operations); read by any thread.
#pragma once

#include "EseDefs.h"
#include "EseEntries.h"
#include "ProductKey.h"

using EseProc = void (*)();
extern "C" EseProc g_apfnRealEse[kEseEntryCount];  // EseThunks.cpp

// The real entry of the table as its <esent.h> type.
template <class Fn>
inline Fn RealEse(EseEntry e)
{
    return reinterpret_cast<Fn>(g_apfnRealEse[e]);
}

struct EseShimState {
    HMODULE hModule = nullptr;
    HMODULE hRealEse = nullptr;
    BOOL bInStore = FALSE;
    BOOL bRenamed = FALSE;
    volatile LONG lBindCount = 0;
    BOOL bMapi = FALSE;
};
extern EseShimState g_shim;

inline constexpr char kEseValueKey[] = CVX_ESE_KEY;
inline constexpr char kEse97Key[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\ESE97";

HRESULT IsStoreHost();
BOOL BindRealEse(HMODULE hReal);
void RenameShimBack(HMODULE hModule);
int FindFreeShimNumber(const char* pszFolder);
void SetEseValue(DWORD dwValue);
void InitMapiOnce();
void TermMapi();
void RepointEseEventSource();
