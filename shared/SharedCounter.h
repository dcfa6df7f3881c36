// CSharedCounter: the cross-process count of engine holders
// ("/SHARE/MERROWIN/SCANCOUNT", guarded by "/MUTEX/MERROWIN/SCANCOUNT"), the
// updaters' global lock "GlobalScannerLock" and the marker file "LOCKED.CVX"
// that every holder keeps open. Scanning side: CreateShare, IncreaseScanCount,
// DecreaseScanCount; updater side: OpenShare, GlobalLock, IsZero,
// GlobalUnlock. One class for the body-scan DLL, the update service and the
// installer; traces go where the module's shared diagnostics go
// (DiagTrace.h). Any thread; the count changes only under the named mutex.
#pragma once

#include <windows.h>
#include <deque>

#define CVX_SCANCOUNT_NAME "/SHARE/MERROWIN/SCANCOUNT"
#define CVX_SCANCOUNT_MUTEX "/MUTEX/MERROWIN/SCANCOUNT"
#define CVX_GLOBAL_SCANNER_LOCK "GlobalScannerLock"

class CSharedCounter {
public:
    CSharedCounter();
    virtual ~CSharedCounter();
    CSharedCounter(const CSharedCounter&) = delete;
    CSharedCounter& operator=(const CSharedCounter&) = delete;

    BOOL CreateShare(LPCSTR pszName);
    bool OpenShare(LPCSTR pszName);
    bool IncreaseScanCount();
    BOOL DecreaseScanCount();
    bool IsZero();
    HANDLE GlobalLock();
    BOOL GlobalUnlock(HANDLE hLock);
    bool IsGlobalLocked();
    bool IsMarkerFileFree();

    LONG Count() const { return m_plCount ? *m_plCount : 0; }  // for traces and tests

private:
    HANDLE TakeMutex();

    volatile LONG* m_plCount = nullptr;
    HANDLE m_hMap = nullptr;
    HANDLE m_hLock = nullptr;
    char m_szMarker[MAX_PATH] = {};
    std::deque<HANDLE> m_markers;
    CRITICAL_SECTION m_csLocal;
    BOOL m_bLocalLock = FALSE;
};
