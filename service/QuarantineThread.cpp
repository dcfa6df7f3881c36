// The quarantine thread and its round (see QuarantineThread.h). A round
// first takes up ".wrk" headers left behind, then claims ".hdr" headers; a
// header that cannot be claimed or filed is passed over for the rest of the
// round and tried again in the next.
#include "QuarantineThread.h"
#include "QtLogClient.h"
#include "QtineObject.h"
#include "AVSess.h"
#include "DirExists.h"
#include "SystemLogging.h"
#include "TraceLib.h"
#include "WaitTimes.h"

#include "Edk.h"

#include <set>
#include <vector>
#include <string>

namespace {

volatile LONG g_lastSpaceCheck = 0;  // tick count, process-wide

void DrainMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void SpaceCheck(const CQtineLinks& links, const CString& work)
{
    const DWORD now = GetTickCount();
    if (now - static_cast<DWORD>(g_lastSpaceCheck) <= CvxWaitMs(600000)) return;
    if (links.pfnGetInstalledForms) links.pfnGetInstalledForms(links.pFormsContext);
    g_lastSpaceCheck = static_cast<LONG>(now);
    ULARGE_INTEGER avail{}, total{}, free{};
    if (GetDiskFreeSpaceExA(work, &avail, &total, &free) && avail.QuadPart < 0xA00000ull) {
        GeneralLogData none;
        CSystemLogging::glSysLog(kLogError, 1721, 0xC0000429, links.Text(108), links.Text(120), none);
    }
}

// The entries of the pattern that are files and not passed over, in the
// folder's order: one listing for a batch of headers, not one per header.
std::vector<std::string> ListHeaders(const CString& pattern, const std::set<std::string>& passed)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd{};
    HANDLE h = FindFirstFileA(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (passed.count(fd.cFileName)) continue;
        names.emplace_back(fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return names;
}

bool Exists(const CString& path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// Data files whose header never came (their writer ended between the two)
// go aside once they are ten minutes old; a live writer writes its header
// within moments of its data.
void MoveAsideLoneData(const CQtineLinks& links, const CString& work)
{
    WIN32_FIND_DATAA fd{};
    HANDLE h = FindFirstFileA(work + "*.qtn", &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    std::vector<CString> lone;
    FILETIME ftNow;
    GetSystemTimeAsFileTime(&ftNow);
    const ULONGLONG now = (ULONGLONG(ftNow.dwHighDateTime) << 32) | ftNow.dwLowDateTime;
    const ULONGLONG age = ULONGLONG(CvxWaitMs(600000)) * 10000;
    do {
        CString name = fd.cFileName;
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name.GetLength() < 5 ||
            name.Right(4).CompareNoCase(".qtn") != 0)
            continue;
        const ULONGLONG written = (ULONGLONG(fd.ftLastWriteTime.dwHighDateTime) << 32) | fd.ftLastWriteTime.dwLowDateTime;
        CString base = work + name.Left(name.GetLength() - 4);
        if (written + age < now && !Exists(base + ".hdx") && !Exists(base + ".hdr") && !Exists(base + ".wrk"))
            lone.push_back(base + ".wrk");
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    for (const CString& header : lone) {
        CQtineObject item(header, links.strProgramFolder, work, links);
        item.MoveAside("no header");
    }
}

} // namespace

CString QtineWorkFolder(const CQtineLinks& links)
{
    CString str;
    str.Format("%sqtinewrk\\", (LPCSTR)links.strProgramFolder);
    return str;
}

int ProcessQuarantineRound(const CQtineLinks& links, IMAPISession* pSession, CQtLogClient* pLogClient,
                           IMsgStore* pStore, BOOL* pbAlertPending)
{
    if (pbAlertPending) *pbAlertPending = FALSE;
    try {
        const CString work = QtineWorkFolder(links);
        if (links.pQuarantineLock) EnterCriticalSection(links.pQuarantineLock);
        SpaceCheck(links, work);
        if (links.pQuarantineLock) LeaveCriticalSection(links.pQuarantineLock);
        DirExists(work, TRUE);
        std::set<std::string> passed;
        for (const char* ext : {"wrk", "hdr"}) {
            CString pattern;
            pattern.Format("%s*.%s", (LPCSTR)work, ext);
            bool first = true;
            // Headers that come while a batch is filed are listed for the next
            // batch of the same round.
            for (;;) {
                const std::vector<std::string> batch = ListHeaders(pattern, passed);
                if (batch.empty()) break;
                for (const std::string& name : batch) {
                    if (passed.count(name)) continue;
                    if (!first && links.Stopping()) return 1;
                    first = false;
                    passed.insert(name);
                    if (links.pQuarantineLock) EnterCriticalSection(links.pQuarantineLock);
                    CString header = work + name.c_str();
                    CString claimed = header.Left(header.GetLength() - 3) + "wrk";
                    BOOL bClaimed = ext[0] == 'w' || MoveFileA(header, claimed);
                    if (bClaimed) {
                        CQtineObject item(claimed, links.strProgramFolder, work, links);
                        item.m_pSession = pSession;
                        item.m_pStore = pStore;
                        item.m_pLogClient = pLogClient;
                        int n = item.ProcessHeaderFile();
                        if (n == 0 && links.pfnIncCounter) links.pfnIncCounter(22, 1);
                        if (n == 0 || item.m_bAlertPending) passed.insert(std::string(claimed.Mid(work.GetLength())));
                        if (item.m_bAlertPending && pbAlertPending) *pbAlertPending = TRUE;
                    } else {
                        MTRACE("ProcessQuarantineRound - cannot claim <%s> <%x>", (LPCSTR)header, GetLastError());
                    }
                    if (links.pQuarantineLock) LeaveCriticalSection(links.pQuarantineLock);
                    DrainMessages();
                }
            }
        }
        if (links.pQuarantineLock) EnterCriticalSection(links.pQuarantineLock);
        MoveAsideLoneData(links, work);
        if (links.pQuarantineLock) LeaveCriticalSection(links.pQuarantineLock);
    } catch (CException* e) {
        e->Delete();
        MTRACE("ProcessQuarantineRound - caught an exception");
    } catch (...) {
        MTRACE("ProcessQuarantineRound - caught an exception");
    }
    return 1;
}

namespace {

// The thread's own agent session and default store (written with deferred
// errors), or nothing when the store cannot be reached now.
struct AgentSession {
    AVSess* pSess = nullptr;
    IMAPISession* pSession = nullptr;
    IMsgStore* pStore = nullptr;

    bool Open(const CQtineLinks& links)
    {
        try {
            pSess = new AVSess(links.strServer);
        } catch (...) {
            pSess = nullptr;
        }
        if (!pSess) {
            MTRACE("HandleQuarantine - Could not allocate session");
        } else if (FAILED(pSess->hrCreate(&pSession)) || !pSession) {
            MTRACE("HandleQuarantine - Could not create session");
            pSession = nullptr;
        } else {
            ULONG cb = 0;
            LPENTRYID pEid = nullptr;
            if (FAILED(HrMAPIFindDefaultMsgStore(pSession, &cb, &pEid)) ||
                FAILED(pSession->OpenMsgStore(0, cb, pEid, nullptr, MDB_WRITE | MAPI_DEFERRED_ERRORS, &pStore)))
                pStore = nullptr;
            if (pEid) MAPIFreeBuffer(pEid);
            if (!pStore) MTRACE("HandleQuarantine - Can't open default store");
        }
        if (!pStore) Close();
        return pStore != nullptr;
    }
    void Close()
    {
        if (pStore) pStore->Release();
        pStore = nullptr;
        if (pSession) {
            pSession->Logoff(0, 0, 0);
            pSession->Release();
        }
        pSession = nullptr;
        delete pSess;
        pSess = nullptr;
    }
};

} // namespace

UINT HandleQuarantine(LPVOID pParam)
{
    HRESULT hrOle = OleInitialize(nullptr);
    auto* pLinks = static_cast<CQtineLinks*>(pParam);
    if (!pLinks) {
        MTRACE("HandleQuarantine - No App aborting");
        if (SUCCEEDED(hrOle)) OleUninitialize();
        return 0;
    }
    const CQtineLinks& links = *pLinks;
    auto* pLogClient = new CQtLogClient;
    const CString work = QtineWorkFolder(links);
    DirExists(work, TRUE);
    HANDLE hChange = FindFirstChangeNotificationA(work, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    if (hChange == INVALID_HANDLE_VALUE) {
        MTRACE("HandleQuarantine - Can't open FindFirstChange handle - aborting");
        delete pLogClient;
        if (SUCCEEDED(hrOle)) OleUninitialize();
        return 0;
    }
    // Without the store (it restarts, or is not back yet) the cases wait in
    // the work folder and the session is tried again at every time-out; a
    // round whose alert mail failed is followed by a fresh session and
    // another round at the next time-out.
    AgentSession agent;
    bool bRoundDue = agent.Open(links);
    int nWakeups = 0;
    HANDLE handles[2] = {hChange, links.hStopEvent};
    for (bool bStop = false; !bStop;) {
        // Cases wait while the service has no configuration (they would go
        // where an empty one says, the database, without their alerts); the
        // round is due again at the next wake-up.
        if (bRoundDue && !links.ConfigLoaded()) {
            FindNextChangeNotification(hChange);
            bRoundDue = false;
            nWakeups = 49;
        }
        if (bRoundDue && agent.pStore) {
            // Headers a crash or a failed filing left, those that came while
            // the service was down, and alerts to try again.
            BOOL bAlertPending = FALSE;
            ProcessQuarantineRound(links, agent.pSession, pLogClient, agent.pStore, &bAlertPending);
            FindNextChangeNotification(hChange);
            nWakeups = 0;
            bRoundDue = false;
            if (bAlertPending) {
                agent.Close();
                agent.Open(links);
                nWakeups = 49;
            }
        }
        DWORD dw = WaitForMultipleObjects(links.hStopEvent ? 2 : 1, handles, FALSE, CvxWaitMs(12000));
        if (dw == WAIT_OBJECT_0 + 1) bStop = true;
        else ++nWakeups;
        DrainMessages();
        if (bStop || (nWakeups <= 49 && (agent.pStore || dw != WAIT_TIMEOUT))) continue;
        if (!agent.pStore && !agent.Open(links)) {
            // Re-armed, so the wait lasts until the next time-out.
            FindNextChangeNotification(hChange);
            nWakeups = 0;
            continue;
        }
        bRoundDue = true;
    }
    agent.Close();
    delete pLogClient;
    FindCloseChangeNotification(hChange);
    if (SUCCEEDED(hrOle)) OleUninitialize();
    return 0;
}
