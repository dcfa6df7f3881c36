// CvxBS.dll: the body-scan DLL's exports in the form of the virus-scanning
// interface. Clients share one CGScanner per process: the first loads the
// engine, the last unloads it. Initialisation and termination are
// serialised by the load lock; scans run on the callers' threads.
#include "BodyScanApi.h"
#include "BlockRules.h"
#include "BsTrace.h"
#include "LanguageResource.h"
#include "LocalScanner.h"
#include "WorkFiles.h"
#include <cstring>

namespace {

CRITICAL_SECTION g_csLoad;
volatile LONG g_lLoadLockMade = 0;
LONG g_lClients = 0;
CGScanner* g_pScanner = nullptr;

void EnterLoadLock()
{
    static volatile LONG s_lMaking = 0;
    if (!g_lLoadLockMade) {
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

// The work folder holds a file of this ticket: the subject names a case of
// ours (only exact tickets are looked up, never patterns).
bool HandleTicketSubject(const char* pszSubject)
{
    auto ticket = cvxbs::SubjectTicket(pszSubject);
    if (!ticket)
        return false;
    std::string dir = BsModuleFolder() + "qtinewrk\\";
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA((dir + *ticket + ".*").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    FindClose(f);
    return true;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInst, DWORD dwReason, void*)
{
    if (dwReason == DLL_PROCESS_ATTACH) {
        g_hBsModule = hInst;
        DisableThreadLibraryCalls(hInst);
        SetLanguageDllMessageBox(FALSE);  // no desktop inside the store
    } else if (dwReason == DLL_PROCESS_DETACH && g_lLoadLockMade) {
        DeleteCriticalSection(&g_csLoad);
        g_lLoadLockMade = 0;
    }
    return TRUE;
}

extern "C" LONG WINAPI DavodIruzInit2(const char* pszInstallPath, const char* pszParameters, DavodIruzSupport* pSupport,
                                      HANDLE hEngineMutex, DLLConfig** ppClient)
{
    BsTrace("DavodIruzInit - Starting");
    if (!pSupport || !ppClient)
        return -1;
    auto* pClient = static_cast<DLLConfig*>(pSupport->pfnAlloc(sizeof(DLLConfig)));
    if (!pClient)
        return -1;
    pClient->pSupport = pSupport;
    BsTrace("DavodIruzInit - path=%s parameters=%s support=%p mutex=%p out=%p", pszInstallPath ? pszInstallPath : "",
            pszParameters ? pszParameters : "", static_cast<void*>(pSupport), hEngineMutex,
            static_cast<void*>(*ppClient));
    *ppClient = pClient;
    char szDrive[MAX_PATH] = {}, szDir[MAX_PATH] = {};
    if (pszInstallPath)
        _splitpath(pszInstallPath, szDrive, szDir, nullptr, nullptr);
    std::string folder = std::string(szDrive) + szDir;
    if (folder.size() >= MAX_PATH)
        folder.clear();
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';

    BsTrace("DavodIruzInit - Deciding whether to load or not");
    EnterLoadLock();
    LONG lResult = 0;
    if (!g_pScanner) {
        g_pScanner = new (std::nothrow) CGScanner;
        if (g_pScanner)
            g_pScanner->m_hEngineMutex = hEngineMutex;
    }
    if (g_pScanner) {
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

extern "C" LONG WINAPI DavodIruzInit(const char* pszInstallPath, const char* pszParameters, DavodIruzSupport* pSupport,
                                     DLLConfig** ppClient)
{
    return DavodIruzInit2(pszInstallPath, pszParameters, pSupport, nullptr, ppClient);
}

extern "C" void WINAPI DavodIruzTerm(DLLConfig* pClient)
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
        if (pClient && pClient->pSupport)
            pClient->pSupport->pfnFree(pClient);
    } catch (...) {
        BsTrace("<DavodIruzTerm>Exception Caught\n");
    }
    BsTrace("<DavodIruzTerm>End");
}

extern "C" LONG WINAPI DavodIruzAndClean2(DLLConfig* pClient, const WCHAR* pwszName, const char* pszSubject,
                                          const char* pszSubject2, const char* pszSender, const char** ppszRecipients,
                                          DWORD dwRecipients, BodyScanWorkFile* pWorkFiles, DWORD dwWorkFiles,
                                          DWORD dwFlags, IMessage* pSource, void*, void*, DWORD)
{
    BsTrace("<DavodIruzAndClean>Client=%p", static_cast<void*>(pClient));
    CGScanner* s = g_pScanner;
    if (!s || !pClient || !pClient->pSupport)
        return BSR_UNCHANGED;
    LONG lResult = BSR_UNCHANGED;
    HANDLE hRunning = nullptr;
    try {
        if (!g_dwScanAlways) {
            hRunning = OpenEventA(SYNCHRONIZE, FALSE, CVX_SERVICE_RUNNING_EVENT);
            if (!hRunning) {
                BsTrace("Scanning disabled (service not started)\r\n");
                return BSR_UNCHANGED;
            }
        }
        char szName[MAX_PATH] = {};
        if (pwszName && WideCharToMultiByte(CP_ACP, 0, pwszName, -1, szName, sizeof szName, nullptr, nullptr) == 0)
            szName[sizeof szName - 1] = 0;
        BsTrace("<DavodIruzAndClean>Item=%s", szName);
        s->RefreshOptions();
        CLocalScanner ls(s, szName, pszSubject, pszSender, ppszRecipients, dwRecipients, pSource, pClient->pSupport);
        ls.CopyOptions();
        if (dwWorkFiles && !(dwFlags & BSF_NO_RESOLUTION)) {
            BsTrace("<DavodIruzAndClean>Resolving names");
            ResolveWorkFileNames(ls, pWorkFiles, dwWorkFiles, s->MsgScanMethod());
        }
        bool bScan = !(dwFlags & BSF_NO_BODY) && s->BodyScan() != 0;
        bool bBlock = bScan;
        auto block = [&](LONG lCode, DWORD dwEvent, UINT nText, const std::string& reason, const char* pszFail) {
            lResult = lCode;
            ls.m_dwEventId = dwEvent;
            if (!ls.ReplaceAttachWithBlock(nText, reason))
                BsTrace("%s", pszFail);
            s->IncCounter(8, 1);
        };
        if (s->TrustPGP() == 0 && !(dwFlags & BSF_NO_BODY) && s->BodyScan() && ls.IsPgp()) {
            BsTrace("<DavodIruzAndClean>Blocking PGP");
            block(BSR_CHANGED, 1703, 14, BsLanguageText(17), "<DavodIruzAndClean>Couldn't replace blocked body\n");
            bScan = bBlock = false;
        }
        if ((s->SubjectFlags() & VSSUBJ_BLOCK) && pszSubject && !(dwFlags & BSF_NO_SUBJECT)) {
            std::string area = s->SubjectArea();
            BsTrace("<DavodIruzAndClean>Blocking by subject: %s", pszSubject);
            bool bMatch = false;
            for (std::string_view p : cvxbs::SubjectPatterns(std::span<const char>(area.data(), area.size()))) {
                std::string pattern(p);
                if (cvxbs::WildcardMatch(pattern.c_str(), pszSubject) ||
                    (pszSubject2 && cvxbs::WildcardMatch(pattern.c_str(), pszSubject2))) {
                    bMatch = true;
                    break;
                }
            }
            if (bMatch) {
                if (!(s->MsgScanMethod() == VSMETHOD_ESE && HandleTicketSubject(pszSubject))) {
                    BsTrace("<DavodIruzAndClean>Replacing body with block (subject line)");
                    block(BSR_SUBJECT_BLOCKED, 1704, 12, "", "<DavodIruzAndClean>Couldn't replace blocked body\n");
                }
                bScan = bBlock = false;
            }
        }
        if ((s->BlockFlags() & ~0x20u) && bBlock)
            BsTrace("<DavodIruzAndClean>Blocking Enabled");
        if (bScan) {
            DWORD dwSize = pClient->pSupport->pfnSize();
            DWORD dwStart = GetTickCount();
            if (!ls.DisinfectFile()) {
                s->IncCounter(24, 1);
                BsTrace("<DavodIruzAndClean>Replacing body with block (scan failure)");
                block(BSR_CHANGED, 1703, 16, BsLanguageText(22),
                      "<DavodIruzAndClean>Couldn't replace blocked body on scan failure\n");
            } else {
                s->IncCounter(2, 1);
                s->IncCounter(26, GetTickCount() - dwStart);
                const auto& o = ls.m_outcome;
                if (o.dwEncrypted && s->BlockEncrypted()) {
                    BsTrace("<DavodIruzAndClean>Replacing body with block (encrypted)");
                    block(BSR_CHANGED, 1703, 15, BsLanguageText(24), "<DavodIruzAndClean>Couldn't replace blocked body\n");
                } else if (o.dwCallerDenied) {
                    BsTrace("<DavodIruzAndClean>Replacing body with block (timeout)");
                    block(BSR_CHANGED, 1703, 14, BsLanguageText(21), "<DavodIruzAndClean>Couldn't replace blocked body\n");
                } else if (ls.IsInfected()) {
                    DWORD eff = s->Actions();
                    lResult = eff == VSACT_LC ? BSR_LOGGED : BSR_CHANGED;
                    ls.m_dwEventId = 1703;
                    s->IncCounter(20, 1);
                    ls.DealWithInfection();
                } else if (o.dwFileAltered) {
                    lResult = BSR_CHANGED;
                    s->IncCounter(20, 1);
                    s->IncCounter(4, 1);
                }
                s->ExposeDataToOutbreak(szName, dwSize, o.szVirus, o.dwFileInfected, o.dwFileAltered);
            }
        }
    } catch (...) {
        BsTrace("<DavodIruzAndClean>Exception Caught");
    }
    if (hRunning)
        CloseHandle(hRunning);
    BsTrace("<DavodIruzAndClean>End\n");
    return lResult;
}

extern "C" LONG WINAPI DavodIruzAndClean(DLLConfig* pClient, const WCHAR* pwszName, const char* pszSubject,
                                         const char* pszSubject2, const char* pszSender, const char** ppszRecipients,
                                         DWORD dwRecipients, BodyScanWorkFile* pWorkFiles, DWORD dwWorkFiles,
                                         DWORD dwFlags, void* pOut1, void* pOut2, DWORD dwReserved)
{
    return DavodIruzAndClean2(pClient, pwszName, pszSubject, pszSubject2, pszSender, ppszRecipients, dwRecipients,
                              pWorkFiles, dwWorkFiles, dwFlags, nullptr, pOut1, pOut2, dwReserved);
}

extern "C" DWORD WINAPI GetBodyScanFlags()
{
    CGScanner* s = g_pScanner;
    return s && s->BodyScan() ? 1 : 0;
}

extern "C" DWORD WINAPI GetScanExtensions()
{
    CGScanner* s = g_pScanner;
    return s && s->HasView() ? s->ScanFilesType() : 0;
}
