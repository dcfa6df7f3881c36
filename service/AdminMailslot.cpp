// The administration mailslot and its listener thread: at most one request
// per 2-second round; "UPDATE" reloads and republishes, "VERSION" answers the
// asking computer on "\\%s\mailslot\TRSKEXVERSION". A request whose id equals
// the last one handled (of either command) is ignored.
#include "AdminMailslot.h"
#include "AdminOnlyMailslot.h"
#include "AdminMessage.h"
#include "Mirlo32.h"
#include "Pelmorn.h"
#include "WaitTimes.h"
#include "Win32Gaps.h"

#include <string>
#include <vector>

namespace {

mirlo::VersionFacts AskScanner()
{
    mirlo::VersionFacts facts;
    CObjScanner scanner(nullptr, nullptr, "", nullptr);
    char szDatDate[PELMORN_VERSION_TEXT] = {}, szEngine[PELMORN_VERSION_TEXT] = {};
    long lViruses = 0;
    int nDat = 0, nExtra = 0;
    CStringList names;
    scanner.GetVersionInfo(szDatDate, szEngine, &lViruses, &nDat, &nExtra, &names);
    szDatDate[PELMORN_VERSION_TEXT - 1] = szEngine[PELMORN_VERSION_TEXT - 1] = 0;
    facts.datDate = szDatDate;
    facts.engineVersion = szEngine;
    facts.viruses = lViruses;
    facts.datVersion = nDat;
    facts.extraViruses = nExtra;
    for (POSITION pos = names.GetHeadPosition(); pos;) facts.extraNames.emplace_back(LPCSTR(names.GetNext(pos)));
    return facts;
}

// Only the computer that asked, by a name that is a computer's name: the
// request's tail never chooses any other path.
void SendVersionReply(const std::string& computer)
{
    if (!CvxIsOwnComputerName(computer.c_str()) && !mirlo::IsValidComputerName(computer)) {
        ServiceTrace("<ListenToAdmin> version request from an invalid computer name ignored");
        return;
    }
    std::string reply = mirlo::BuildVersionReply(AskScanner());
    CString slot;
    slot.Format(CVX_VERSION_MAILSLOT_FORMAT, computer.c_str());
    HANDLE h = CreateFileA(slot, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ServiceTrace("<ListenToAdmin> could not open %s <%d>", LPCSTR(slot), GetLastError());
        return;
    }
    DWORD put = 0;
    if (!WriteFile(h, reply.c_str(), static_cast<DWORD>(reply.size() + 1), &put, nullptr))
        ServiceTrace("<ListenToAdmin> version reply not sent <%d>", GetLastError());
    CloseHandle(h);
}

}  // namespace

// Anyone who can write here makes the service reload or answer versions, so
// only administrators and the service itself may.
HANDLE CreateAdminMailslot()
{
    HANDLE h = CvxCreateAdminOnlyMailslot(MIRLO_ADMIN_MAILSLOT, static_cast<DWORD>(mirlo::kAdminMessageMax), 0);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        ServiceTrace("CreateAdminMailslot - mailslot not created <%d>", e);
        SetLastError(e);
    }
    return h;
}

UINT ListenToAdmin(CMirlo32App* pApp)
{
    try {
        ServiceTrace("<ListenToAdmin> - Start");
        std::string lastId;
        std::vector<uint8_t> buf(mirlo::kAdminMessageMax);
        DWORD dwLastLoad = GetTickCount();
        for (;;) {
            if (WaitForSingleObject(g_hListenerStop, CvxWaitMs(2000)) == WAIT_OBJECT_0) break;
            // A start that could not read the configuration left it to us.
            if (!pApp->ConfigLoaded() && GetTickCount() - dwLastLoad >= CvxWaitMs(MIRLO_LOAD_RETRY_MS)) {
                pApp->LoadMissingConfiguration();
                dwLastLoad = GetTickCount();
            }
            pApp->RetryConfigCopy();
            DWORD got = 0;
            if (pApp->m_hMailslot != INVALID_HANDLE_VALUE &&
                ReadFile(pApp->m_hMailslot, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) && got) {
                mirlo::AdminRequest req = mirlo::ParseAdminRequest(std::span<const uint8_t>(buf.data(), got));
                if (req.command != mirlo::AdminCommand::None && req.id != lastId) {
                    if (req.command == mirlo::AdminCommand::Update)
                        pApp->SaveSettings(TRUE);
                    else
                        SendVersionReply(req.tail);
                    lastId = req.id;
                }
            }
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        ServiceTrace("<ListenToAdmin> - End");
    } catch (...) {
        ServiceTrace("%s", LPCSTR(CVX_EXCEPTION_REPORT("Unknown")));
    }
    return 0;
}
