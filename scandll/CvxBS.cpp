// CvxBS.dll: the body-scan DLL's exports in the form of the virus-scanning
// interface. Clients share one CGScanner per process (Clients.h); scans run
// on the callers' threads.
#include "BodyScanApi.h"
#include "BlockRules.h"
#include "BsTrace.h"
#include "Clients.h"
#include "LanguageResource.h"
#include "LocalScanner.h"
#include "WorkFiles.h"
#include <cstring>

namespace {

// The work folder holds a file of this ticket: the subject names a case of
// ours (only exact tickets are looked up, never patterns).
bool HandleTicketSubject(const char* pszSubject)
{
    // Without a well-formed ticket the folder is not searched at all.
    auto ticket = cvxbs::SubjectTicket(pszSubject);
    if (!ticket)
        return false;
    std::string dir = BsModuleFolder() + "qtinewrk\\";
    WIN32_FIND_DATAA fd;
    // The extension is left open, so one file of any kind with this ticket is enough.
    HANDLE f = FindFirstFileA((dir + *ticket + ".*").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    FindClose(f);
    return true;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInst, DWORD dwReason, void*) { return BsDllMain(hInst, dwReason); }

extern "C" LONG WINAPI DavodIruzInit2(const char* pszInstallPath, const char* pszParameters, DavodIruzSupport* pSupport,
                                      HANDLE hEngineMutex, DLLConfig** ppClient)
{
    return BsInitClient(pszInstallPath, pszParameters, pSupport, hEngineMutex, ppClient);
}

extern "C" LONG WINAPI DavodIruzInit(const char* pszInstallPath, const char* pszParameters, DavodIruzSupport* pSupport,
                                     DLLConfig** ppClient)
{
    // The older entry has no engine mutex to pass on.
    return DavodIruzInit2(pszInstallPath, pszParameters, pSupport, nullptr, ppClient);
}

extern "C" void WINAPI DavodIruzTerm(DLLConfig* pClient) { BsTermClient(pClient); }

// Runs the checks from cheap to costly: whether scanning is wanted, the PGP marker, the subject
// patterns, then the engine. A block by marker or subject clears bScan, so the engine is not run
// on a body that was just replaced. The result tells the caller whether the item was left alone,
// changed, logged or blocked by its subject.
extern "C" LONG WINAPI DavodIruzAndClean2(DLLConfig* pClient, const WCHAR* pwszName, const char* pszSubject,
                                          const char* pszSubject2, const char* pszSender, const char** ppszRecipients,
                                          DWORD dwRecipients, BodyScanWorkFile* pWorkFiles, DWORD dwWorkFiles,
                                          DWORD dwFlags, IMessage* pSource, void*, void*, DWORD)
{
    BsTrace("<DavodIruzAndClean>Client=%p", static_cast<void*>(pClient));
    CGScanner* s = BsScanner();
    // No loaded engine or no usable client block: the item is not touched.
    if (!s || !pClient || !pClient->pSupport)
        return BSR_UNCHANGED;
    // Both are declared outside the try, so that after an exception the handle is still closed and
    // a result already chosen is still returned.
    LONG lResult = BSR_UNCHANGED;
    HANDLE hRunning = nullptr;
    try {
        bool bLeft = false;
        if (!s->ScanningWanted(&hRunning, &bLeft)) {
            BsTrace("Scanning disabled (service not started)\r\n");
            return BSR_UNCHANGED;
        }
        if (bLeft)
            BsTrace("Scanning with the last settings (service ended without stopping)\r\n");
        const std::string strName = ItemNameFromWide(pwszName);
        const char* szName = strName.c_str();
        BsTrace("<DavodIruzAndClean>Item=%s", szName);
        // The refresh comes before CopyOptions, which takes the switches over into this one scan's
        // own array.
        s->RefreshOptions();
        CLocalScanner ls(s, szName, pszSubject, pszSender, ppszRecipients, dwRecipients, pSource, pClient->pSupport);
        ls.CopyOptions();
        if (dwWorkFiles && !(dwFlags & BSF_NO_RESOLUTION)) {
            BsTrace("<DavodIruzAndClean>Resolving names");
            ResolveWorkFileNames(ls, pWorkFiles, dwWorkFiles, s->MsgScanMethod());
        }
        // This covers the body only. The subject rule below has its own flag and still applies
        // when body scanning is off.
        bool bScan = !(dwFlags & BSF_NO_BODY) && s->BodyScan() != 0;
        bool bBlock = bScan;
        auto block = [&](LONG lCode, DWORD dwEvent, UINT nText, const std::string& reason, const char* pszFail,
                         bool bFile = true) {
            // The result and the event number are set before the replacement. The caller so learns
            // of the block even if replacing fails, and the header written during the call reads
            // the event number: 1704 becomes the action SUBJBLOCKED, others REPLACE.
            lResult = lCode;
            ls.m_dwEventId = dwEvent;
            if (!ls.ReplaceAttachWithBlock(nText, reason, bFile))
                BsTrace("%s", pszFail);
            s->IncCounter(8, 1);
        };
        // IsPgp stands last in the condition because it reads from the item; the settings are
        // tested first and can spare that read.
        if (s->TrustPGP() == 0 && !(dwFlags & BSF_NO_BODY) && s->BodyScan() && ls.IsPgp()) {
            BsTrace("<DavodIruzAndClean>Blocking PGP");
            block(BSR_CHANGED, 1703, 14, BsLanguageText(17), "<DavodIruzAndClean>Couldn't replace blocked body\n");
            bScan = bBlock = false;
        }
        if ((s->SubjectFlags() & VSSUBJ_BLOCK) && pszSubject && !(dwFlags & BSF_NO_SUBJECT)) {
            // A named copy is needed: the patterns are views into it and would dangle on a
            // temporary.
            std::string area = s->SubjectArea();
            BsTrace("<DavodIruzAndClean>Blocking by subject: %s", pszSubject);
            bool bMatch = false;
            for (std::string_view p : cvxbs::SubjectPatterns(std::span<const char>(area.data(), area.size()))) {
                // WildcardMatch needs a terminated text, which a view does not promise. Either of
                // the two subjects may match.
                std::string pattern(p);
                if (cvxbs::WildcardMatch(pattern.c_str(), pszSubject) ||
                    (pszSubject2 && cvxbs::WildcardMatch(pattern.c_str(), pszSubject2))) {
                    bMatch = true;
                    break;
                }
            }
            // A subject that names a live case of ours (an alert being quoted)
            // is not blocked; its body is still scanned, since anyone can
            // put a ticket into a subject.
            if (bMatch && !(s->MsgScanMethod() == VSMETHOD_ESE && HandleTicketSubject(pszSubject))) {
                BsTrace("<DavodIruzAndClean>Replacing body with block (subject line)");
                block(BSR_SUBJECT_BLOCKED, 1704, 12, "", "<DavodIruzAndClean>Couldn't replace blocked body\n");
                bScan = bBlock = false;
            }
        }
        if ((s->BlockFlags() & ~VSBLOCK_KEPT) && bBlock)
            BsTrace("<DavodIruzAndClean>Blocking Enabled");
        if (bScan) {
            // Taken before the scan, because cleaning or blocking changes the item; the outbreak
            // data gets this size.
            DWORD dwSize = pClient->pSupport->pfnSize();
            DWORD dwStart = GetTickCount();
            // The alert mail of a live case, unscannable while the engine is
            // away, is blocked but not filed as a case of its own: its alert
            // would be unscannable too, and so on without end.
            const bool bOwnAlert = s->MsgScanMethod() == VSMETHOD_ESE && pszSubject && HandleTicketSubject(pszSubject);
            // A zero also means that the engine cleaned the item but the cleaned data could not be
            // written back, so the item is blocked in that case too.
            if (!ls.DisinfectFile()) {
                s->IncCounter(24, 1);
                BsTrace("<DavodIruzAndClean>Replacing body with block (scan failure)");
                if (bOwnAlert)
                    BsTrace("<DavodIruzAndClean>The subject names a live case: not filed again");
                block(BSR_CHANGED, 1703, 16, BsLanguageText(22),
                      "<DavodIruzAndClean>Couldn't replace blocked body on scan failure\n", !bOwnAlert);
            } else {
                s->IncCounter(2, 1);
                // The unsigned difference stays right when the tick counter wraps during the scan.
                s->IncCounter(26, GetTickCount() - dwStart);
                const auto& o = ls.m_outcome;
                // The order matters. IsInfected also answers true for a denied scan, so the
                // timeout must be tested before it, or a timed-out item would be handled as a
                // virus. An encrypted item is blocked here only if the setting asks for it;
                // otherwise it goes on to the next tests.
                if (o.dwEncrypted && s->BlockEncrypted()) {
                    BsTrace("<DavodIruzAndClean>Replacing body with block (encrypted)");
                    block(BSR_CHANGED, 1703, 15, BsLanguageText(24), "<DavodIruzAndClean>Couldn't replace blocked body\n");
                } else if (o.dwCallerDenied) {
                    BsTrace("<DavodIruzAndClean>Replacing body with block (timeout)");
                    if (bOwnAlert)
                        BsTrace("<DavodIruzAndClean>The subject names a live case: not filed again");
                    block(BSR_CHANGED, 1703, 14, BsLanguageText(21), "<DavodIruzAndClean>Couldn't replace blocked body\n",
                          !bOwnAlert);
                } else if (ls.IsInfected()) {
                    DWORD eff = s->Actions();
                    lResult = eff == VSACT_LC ? BSR_LOGGED : BSR_CHANGED;
                    // Set before DealWithInfection, which puts it into the header file.
                    ls.m_dwEventId = 1703;
                    s->IncCounter(20, 1);
                    ls.DealWithInfection();
                } else if (o.dwFileAltered) {
                    // Altered but no longer infected: DisinfectFile has already written the
                    // cleaned data into the item, so only the result and the counters remain.
                    lResult = BSR_CHANGED;
                    s->IncCounter(20, 1);
                    s->IncCounter(4, 1);
                }
                // Reached after every completed scan, also for a clean or a blocked item.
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
    // The older entry has no source message, hence the null.
    return DavodIruzAndClean2(pClient, pwszName, pszSubject, pszSubject2, pszSender, ppszRecipients, dwRecipients,
                              pWorkFiles, dwWorkFiles, dwFlags, nullptr, pOut1, pOut2, dwReserved);
}

extern "C" DWORD WINAPI GetBodyScanFlags()
{
    // Without a loaded scanner the answer is 0, the same as with body scanning switched off.
    CGScanner* s = BsScanner();
    return s && s->BodyScan() ? 1 : 0;
}

extern "C" DWORD WINAPI GetScanExtensions()
{
    CGScanner* s = BsScanner();
    // The settings view must be there before the type is read; until then the answer is 0.
    return s && s->HasView() ? s->ScanFilesType() : 0;
}
