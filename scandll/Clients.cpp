// The clients of a scan DLL built on this code (see Clients.h).
#include "Clients.h"
#include "BsTrace.h"
#include "LanguageResource.h"
#include "Scanner.h"
#include <new>
#include <string>

namespace {

// The load lock and what it guards: the client count and the scanner pointer change only while it
// is held. The lock itself is built on first use, so attaching the module does not have to create
// it.
CRITICAL_SECTION g_csLoad;
volatile LONG g_lLoadLockMade = 0;
LONG g_lClients = 0;
CGScanner* g_pScanner = nullptr;

void EnterLoadLock()
{
    static volatile LONG s_lMaking = 0;
    if (!g_lLoadLockMade) {
        // A small spin lock lets one thread build the critical section. The flag is tested again
        // inside because a waiting thread may find the work done, and it is set last so that
        // nobody enters an unfinished section.
        while (InterlockedExchange(&s_lMaking, 1))
            Sleep(0);
        if (!g_lLoadLockMade) {
            InitializeCriticalSection(&g_csLoad);
            g_lLoadLockMade = 1;
        }
        InterlockedExchange(&s_lMaking, 0);
    }
    EnterCriticalSection(&g_csLoad);
}

} // namespace

BOOL BsDllMain(HINSTANCE hInst, DWORD dwReason)
{
    if (dwReason == DLL_PROCESS_ATTACH) {
        g_hBsModule = hInst;
        DisableThreadLibraryCalls(hInst);
        SetLanguageDllMessageBox(FALSE);  // no desktop inside the store
    } else if (dwReason == DLL_PROCESS_DETACH && g_lLoadLockMade) {
        // Clearing the flag as well keeps it true to the state of the lock: a later EnterLoadLock
        // would build a new one.
        DeleteCriticalSection(&g_csLoad);
        g_lLoadLockMade = 0;
    }
    return TRUE;
}

// Takes no lock. The caller must be a client that has not yet terminated, since the last
// termination deletes the object.
CGScanner* BsScanner() { return g_pScanner; }

LONG BsInitClient(const char* pszInstallPath, const char* pszParameters, DavodIruzSupport* pSupport,
                  HANDLE hEngineMutex, DLLConfig** ppClient)
{
    BsTrace("DavodIruzInit - Starting");
    if (!pSupport || !ppClient)
        return -1;
    auto* pClient = static_cast<DLLConfig*>(pSupport->pfnAlloc(sizeof(DLLConfig)));
    if (!pClient)
        return -1;
    // BsTermClient frees the block through this same table, so the table must stay valid until
    // then.
    pClient->pSupport = pSupport;
    BsTrace("DavodIruzInit - path=%s parameters=%s support=%p mutex=%p out=%p", pszInstallPath ? pszInstallPath : "",
            pszParameters ? pszParameters : "", static_cast<void*>(pSupport), hEngineMutex,
            static_cast<void*>(*ppClient));
    *ppClient = pClient;
    char szDrive[MAX_PATH] = {}, szDir[MAX_PATH] = {};
    if (pszInstallPath)
        _splitpath(pszInstallPath, szDrive, szDir, nullptr, nullptr);
    // The last part of the path counts as a file name: "C:\a\b" gives "C:\a\", while "C:\a\b\" is
    // kept whole. A null path gives an empty folder, and so does one too long.
    std::string folder = std::string(szDrive) + szDir;
    if (folder.size() >= MAX_PATH)
        folder.clear();
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';

    BsTrace("DavodIruzInit - Deciding whether to load or not");
    EnterLoadLock();
    LONG lResult = 0;
    if (!g_pScanner) {
        // Only the client that creates the scanner supplies the engine mutex; it is set before
        // Initialize runs.
        g_pScanner = new (std::nothrow) CGScanner;
        if (g_pScanner)
            g_pScanner->m_hEngineMutex = hEngineMutex;
    }
    if (g_pScanner) {
        // Going from 0 to 1 loads the engine while the lock is held, so a second client waits and
        // then finds it ready.
        if (++g_lClients == 1) {
            BsTrace("DavodIruzInit - Only client - loading");
            if (!g_pScanner->Initialize(folder.c_str())) {
                --g_lClients;
                // Undone whole: the next first client starts from a new scanner.
                delete g_pScanner;
                g_pScanner = nullptr;
                lResult = -1;
            }
            BsTrace("DavodIruzInit - Only client - loading completed");
        }
    }
    LeaveCriticalSection(&g_csLoad);
    BsTrace("DavodIruzInit - Finishing");
    return lResult;
}

void BsTermClient(DLLConfig* pClient)
{
    try {
        BsTrace("DavodIruzTerm - Starting");
        BsTrace("DavodIruzTerm - %p", static_cast<void*>(pClient));
        BsTrace("DavodIruzTerm - deciding whether to unload");
        EnterLoadLock();
        if (g_lClients <= 0) {
            // More terminations than initialisations: ignored, the count
            // stays at 0.
            BsTrace("DavodIruzTerm - no client to terminate");
        } else if (--g_lClients == 0 && g_pScanner) {
            BsTrace("DavodIruzTerm - Will unload");
            g_pScanner->Uninit();
            delete g_pScanner;
            g_pScanner = nullptr;
            BsTrace("DavodIruzTerm - unload completed");
        }
        LeaveCriticalSection(&g_csLoad);
        // The block is freed even when the count was already 0, as after a failed load.
        if (pClient && pClient->pSupport)
            pClient->pSupport->pfnFree(pClient);
    } catch (...) {
        BsTrace("<DavodIruzTerm>Exception Caught\n");
    }
    BsTrace("<DavodIruzTerm>End");
}
