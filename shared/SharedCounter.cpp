// CSharedCounter (see SharedCounter.h).
#include "SharedCounter.h"
#include "DiagTrace.h"
#include "OnAccessBlock.h"
#include "ProductKey.h"
#include "WaitTimes.h"
#include <cstring>

// Counts engine holders across processes in a named shared section and backs the count with open
// handles on a marker file. The scanning side calls CreateShare once and then pairs
// IncreaseScanCount with DecreaseScanCount. The updating side calls OpenShare, then GlobalLock,
// asks IsZero until it returns true, and ends with GlobalUnlock. Windows closes a process's
// handles when it ends, so the marker file shows when a count was left behind by holders that are
// gone.
CSharedCounter::CSharedCounter()
{
    DIAGTRACE("<CSharedCounter::CSharedCounter>");
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_QUERY_VALUE, &hKey) == ERROR_SUCCESS) {
        char szDir[MAX_PATH] = {};
        // One byte is held back so that a value filling the buffer can still be terminated;
        // registry strings need not come with a NUL.
        DWORD dwType = 0, cb = sizeof szDir - 1;
        if (RegQueryValueExA(hKey, "ConfigDir", nullptr, &dwType, reinterpret_cast<BYTE*>(szDir), &cb) == ERROR_SUCCESS &&
            (dwType == REG_SZ || dwType == REG_EXPAND_SZ) && szDir[0]) {
            szDir[cb < sizeof szDir ? cb : sizeof szDir - 1] = 0;
            size_t n = std::strlen(szDir);
            // Adds a backslash only if the directory lacks one: "C:\Cfg" (6) takes the
            // 16-character tail and "C:\Cfg\" (7) the 15-character one, both giving 22 characters.
            // The strict comparison below leaves room for the NUL, and a path that is too long
            // leaves m_szMarker empty.
            const char* pszTail = (n && szDir[n - 1] == '\\') ? "i386\\LOCKED.CVX" : "\\i386\\LOCKED.CVX";
            if (n + std::strlen(pszTail) < sizeof m_szMarker) {
                std::strcpy(m_szMarker, szDir);
                std::strcat(m_szMarker, pszTail);
            }
        }
        RegCloseKey(hKey);
    }
    // m_bLocalLock means both that the marker path is known and that m_csLocal is initialised, so
    // code must test it before entering the critical section.
    if (m_szMarker[0]) {
        InitializeCriticalSection(&m_csLocal);
        m_bLocalLock = TRUE;
    }
}

CSharedCounter::~CSharedCounter()
{
    if (m_plCount) {
        DIAGTRACE("<CSharedCounter::~CSharedCounter>unmapping counter, value is %d", static_cast<int>(*m_plCount));
        UnmapViewOfFile(const_cast<LONG*>(m_plCount));
    }
    if (m_hMap)
        CloseHandle(m_hMap);
    if (m_bLocalLock) {
        // Closes the marker handles this object still holds. The shared count is not lowered here;
        // a holder has to call DecreaseScanCount for that.
        EnterCriticalSection(&m_csLocal);
        for (HANDLE h : m_markers)
            CloseHandle(h);
        m_markers.clear();
        LeaveCriticalSection(&m_csLocal);
        DeleteCriticalSection(&m_csLocal);
    }
    if (m_hLock)
        CloseHandle(m_hLock);
}

BOOL CSharedCounter::CreateShare(LPCSTR pszName)
{
    CVsConfigSecurity sec(TRUE);
    // A second call keeps the existing mapping, whatever name it passes.
    if (!m_hMap) {
        m_hMap = CreateFileMappingA(INVALID_HANDLE_VALUE, sec.get(), PAGE_READWRITE, 0, 4096, pszName);
        // Read at once, before tracing or mapping can overwrite it; ERROR_ALREADY_EXISTS is what
        // tells an opened section from a new one.
        DWORD dwError = GetLastError();
        DIAGTRACE("<CSharedCounter::CreateShare>file mapping handle is %#x (%#x)",
                static_cast<unsigned>(reinterpret_cast<UINT_PTR>(m_hMap)), static_cast<unsigned>(dwError));
        if (m_hMap) {
            m_plCount = static_cast<volatile LONG*>(MapViewOfFile(m_hMap, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
            DIAGTRACE("<CSharedCounter::CreateShare>counter address is %#x (%#x)",
                    static_cast<unsigned>(reinterpret_cast<UINT_PTR>(m_plCount)), static_cast<unsigned>(GetLastError()));
            // A new section is zeroed already: writing 0 here would wipe a
            // count another process took between the creation and this line.
            if (m_plCount && dwError != ERROR_ALREADY_EXISTS)
                DIAGTRACE("<CSharedCounter::CreateShare>setting counter value to 0 from %d", static_cast<int>(*m_plCount));
        }
    }
    if (!m_hLock) {
        // A manual-reset event, created set: set means unlocked, reset means locked. If the event
        // already exists, Windows ignores the initial state, so a lock in force stays in force.
        m_hLock = CreateEventA(sec.get(), TRUE, TRUE, CVX_GLOBAL_SCANNER_LOCK);
        DIAGTRACE("<CSharedCounter::CreateShare>global lock handle is %#x (%#x)",
                static_cast<unsigned>(reinterpret_cast<UINT_PTR>(m_hLock)), static_cast<unsigned>(GetLastError()));
    }
    return TRUE;
}

// Opens an existing section and never creates one, so false can simply mean that no scanning
// process has set it up. The result depends on the count alone, not on whether the lock event
// could be opened.
bool CSharedCounter::OpenShare(LPCSTR pszName)
{
    if (!m_hMap) {
        m_hMap = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, pszName);
        DIAGTRACE("<CSharedCounter::OpenShare>file mapping handle is %#x", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(m_hMap)));
        if (m_hMap) {
            m_plCount = static_cast<volatile LONG*>(MapViewOfFile(m_hMap, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
            DIAGTRACE("<CSharedCounter::OpenShare>counter address is %#x (%#x)",
                    static_cast<unsigned>(reinterpret_cast<UINT_PTR>(m_plCount)), static_cast<unsigned>(GetLastError()));
            // Waiting needs SYNCHRONIZE; setting and resetting need EVENT_MODIFY_STATE.
            m_hLock = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, TRUE, CVX_GLOBAL_SCANNER_LOCK);
            DIAGTRACE("<CSharedCounter::OpenShare>global lock handle is %#x (%#x)",
                    static_cast<unsigned>(reinterpret_cast<UINT_PTR>(m_hLock)), static_cast<unsigned>(GetLastError()));
        }
    }
    return m_plCount != nullptr;
}

// Returns the named mutex already owned, or null if it could not be created or had in time. The
// caller must both release it and close the handle, as each call opens a new one.
HANDLE CSharedCounter::TakeMutex()
{
    CVsConfigSecurity sec;
    HANDLE h = CreateMutexA(sec.get(), FALSE, CVX_SCANCOUNT_MUTEX);
    if (!h)
        return nullptr;
    DWORD w = WaitForSingleObject(h, CvxWaitMs(120000));
    // An abandoned mutex still passes ownership to the waiter, so a process that died while
    // holding it does not block the count.
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

bool CSharedCounter::IncreaseScanCount()
{
    DIAGTRACE("<CSharedCounter::IncreaseScanCount>START");
    HANDLE h = TakeMutex();
    DIAGTRACE("<CSharedCounter::IncreaseScanCount>lock local lock handle is %#x", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(h)));
    if (!h) {
        DIAGTRACE("<CSharedCounter::IncreaseScanCount>END");
        return false;
    }
    // Without a mapped count nothing is raised and no marker is opened, yet the method returns
    // true because the mutex was had.
    if (m_plCount) {
        DIAGTRACE("<CSharedCounter::IncreaseScanCount>incrementing counter value from %d", static_cast<int>(*m_plCount));
        *m_plCount = *m_plCount + 1;
        if (m_bLocalLock) {
            // OPEN_ALWAYS creates the marker on first use. Sharing for reading lets holders open
            // it side by side, while the exclusive open for writing in IsMarkerFileFree fails as
            // long as one handle remains. If this open fails, the raised count stands.
            HANDLE hMarker = CreateFileA(m_szMarker, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
            if (hMarker != INVALID_HANDLE_VALUE) {
                // The named mutex is not taken by IsMarkerFileFree, so the deque needs this lock
                // of its own.
                EnterCriticalSection(&m_csLocal);
                m_markers.push_back(hMarker);
                LeaveCriticalSection(&m_csLocal);
            }
        }
    }
    DIAGTRACE("<CSharedCounter::IncreaseScanCount>unlock local lock handle is %#x", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(h)));
    ReleaseMutex(h);
    CloseHandle(h);
    return true;
}

BOOL CSharedCounter::DecreaseScanCount()
{
    DIAGTRACE("<CSharedCounter::DecreaseScanCount>START");
    HANDLE h = TakeMutex();
    DIAGTRACE("<CSharedCounter::DecreaseScanCount>lock local lock handle is %#x", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(h)));
    if (!h) {
        DIAGTRACE("<CSharedCounter::DecreaseScanCount>END<2>");
        return 0;
    }
    if (m_plCount) {
        DIAGTRACE("<CSharedCounter::DecreaseScanCount>test counter (%d)", static_cast<int>(*m_plCount));
        // A surplus call leaves the count at 0 and closes no marker.
        if (*m_plCount > 0) {
            *m_plCount = *m_plCount - 1;
            DIAGTRACE("<CSharedCounter::DecreaseScanCount>counter decremented (%d)", static_cast<int>(*m_plCount));
            if (m_bLocalLock) {
                EnterCriticalSection(&m_csLocal);
                // The handles are interchangeable, so the newest is closed. Three increases and
                // one decrease leave a count of 2 and two open handles, provided each open
                // succeeded.
                if (!m_markers.empty()) {
                    CloseHandle(m_markers.back());
                    m_markers.pop_back();
                }
                LeaveCriticalSection(&m_csLocal);
            }
        }
    }
    DIAGTRACE("<CSharedCounter::DecreaseScanCount>unlock local lock handle is %#x", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(h)));
    ReleaseMutex(h);
    CloseHandle(h);
    DIAGTRACE("<CSharedCounter::DecreaseScanCount>END<1>");
    return 1;
}

bool CSharedCounter::IsZero()
{
    DIAGTRACE("<CSharedCounter::IsZero>START");
    // An unknown count is reported as not zero, so a caller waiting for the engine does not take
    // it for free.
    if (!m_plCount) {
        DIAGTRACE("<CSharedCounter::IsZero>END - counter is unknown");
        return false;
    }
    LONG n = *m_plCount;
    DIAGTRACE("<CSharedCounter::IsZero>test counter for zero (%d)", static_cast<int>(n));
    if (n == 0) {
        DIAGTRACE("<CSharedCounter::IsZero>END - counter is zero");
        return true;
    }
    // A count such as 501 is taken as unusable: it is set to 0, but this call still answers false.
    // A later call answers true if the count is still 0 by then.
    if (n > 500) {
        *m_plCount = 0;
        DIAGTRACE("<CSharedCounter::IsZero>END - counter is unknown");
        return false;
    }
    if (n < 0)
        DIAGTRACE("<CSharedCounter::IsZero>!!!! Counter is negative; somebody does more decrement than increment");
    // Recovers from holders that ended without decreasing. With a count of 2, the lock on and no
    // open marker handle left, the count is set to 0 and the answer is true. With the lock off,
    // the marker is not tested.
    if (IsGlobalLocked() && IsMarkerFileFree()) {
        DIAGTRACE("<CSharedCounter::IsZero>END - Engine/Dats are free");
        *m_plCount = 0;
        return true;
    }
    DIAGTRACE("<CSharedCounter::IsZero>END - counter is non-zero");
    return false;
}

// Announces the lock without waiting for holders; IsZero tells when they are gone. The returned
// handle is m_hLock itself, which the destructor closes, so the caller must not close it.
HANDLE CSharedCounter::GlobalLock()
{
    DIAGTRACE("<CSharedCounter::GlobalLock>resetting global lock");
    ResetEvent(m_hLock);
    return m_hLock;
}

BOOL CSharedCounter::GlobalUnlock(HANDLE hLock)
{
    DIAGTRACE("<CSharedCounter::GlobalUnlock>setting global lock");
    return SetEvent(hLock);
}

bool CSharedCounter::IsGlobalLocked()
{
    // A zero wait just reads the state, and on a manual-reset event it does not change it.
    // WAIT_TIMEOUT means reset, that is, locked; without an event the answer is unlocked.
    return m_hLock && WaitForSingleObject(m_hLock, 0) == WAIT_TIMEOUT;
}

bool CSharedCounter::IsMarkerFileFree()
{
    // Without a marker path nothing can be proved, so the file counts as held.
    if (!m_bLocalLock)
        return false;
    EnterCriticalSection(&m_csLocal);
    bool bHeld = !m_markers.empty();
    LeaveCriticalSection(&m_csLocal);
    if (bHeld)
        return false;
    // Asks for write access with no sharing, which succeeds only if nobody has the file open in a
    // conflicting way. OPEN_EXISTING keeps the test from creating the marker.
    HANDLE h = CreateFileA(m_szMarker, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return true;
    }
    // A marker that does not exist is held by nobody. Other errors, such as a sharing violation or
    // a missing directory, count as held.
    return GetLastError() == ERROR_FILE_NOT_FOUND;
}
