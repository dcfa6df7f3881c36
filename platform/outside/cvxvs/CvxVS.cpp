// CvxVS.dll: the store's VSAPI scan DLL, built on the body-scan DLL's code
// (engine binding, on-access block, alert texts, quarantine work files). The
// store, the ESE shim and the store monitor worker hand it one attachment at
// a time through their support tables. Clients share one scanner per
// process; scans run on the callers' threads.
#include "BlockRules.h"
#include "BsTrace.h"
#include "Clients.h"
#include "LocalScanner.h"
#include "VirusScan.h"

#include <span>
#include <string>

namespace {

// Attachment blocking bits of the on-access block.

bool InList(const std::string& area, const std::string& value, bool bExtension)
{
    for (std::string_view p : cvxbs::SubjectPatterns(std::span<const char>(area.data(), area.size()))) {
        std::string pattern(p);
        if (bExtension) {
            // "exe", ".exe" and "*.exe" name the same extension.
            if (pattern.rfind("*.", 0) == 0)
                pattern.erase(0, 2);
            else if (pattern.rfind(".", 0) == 0)
                pattern.erase(0, 1);
        }
        if (cvxbs::WildcardMatch(pattern.c_str(), value.c_str()))
            return true;
    }
    return false;
}

// Why the attachment is blocked by its name or size, or nothing.
bool IsBlocked(CGScanner* s, const std::string& name, DWORD dwSize)
{
    DWORD f = s->BlockFlags();
    if (f & VSBLOCK_ALL)
        return true;
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if ((f & VSBLOCK_EXTENSION) && !ext.empty() && InList(s->BlockExtensionArea(), ext, true))
        return true;
    if ((f & VSBLOCK_NAME) && InList(s->BlockFilenameArea(), name, false))
        return true;
    return (f & VSBLOCK_SIZE) && s->BlockSize() && dwSize > s->BlockSize();
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInst, DWORD dwReason, void*) { return BsDllMain(hInst, dwReason); }

extern "C" LONG WINAPI DavodIruzInit2(const char* pszLibrary, const char* pszParameters, DavodIruzSupport* pSupport,
                                      HANDLE hEngineMutex, void** ppClient)
{
    return BsInitClient(pszLibrary, pszParameters, pSupport, hEngineMutex, reinterpret_cast<DLLConfig**>(ppClient));
}

extern "C" void WINAPI DavodIruzTerm(void* pClient) { BsTermClient(static_cast<DLLConfig*>(pClient)); }

// 0: the item is unchanged; kScanReplaced: replaced by an alert text (named
// "alert_<ticket>#.txt" through the replace slot); kScanCleaned: the engine
// repaired it in place.
extern "C" LONG WINAPI DavodIruzAndClean2(void* pClientBlock, const WCHAR* pwszName, DWORD*, char*, DWORD, DWORD,
                                          DWORD)
{
    auto* pClient = static_cast<DLLConfig*>(pClientBlock);
    CGScanner* s = BsScanner();
    if (!s || !pClient || !pClient->pSupport)
        return 0;
    LONG lResult = 0;
    HANDLE hRunning = nullptr;
    try {
        bool bLeft = false;
        if (!s->ScanningWanted(&hRunning, &bLeft)) {
            BsTrace("<CvxVS>Scanning disabled (service not started)");
            return 0;
        }
        if (bLeft)
            BsTrace("<CvxVS>Scanning with the last settings (service ended without stopping)");
        const std::string strName = ItemNameFromWide(pwszName);
        const char* szName = strName.c_str();
        BsTrace("<CvxVS>Item=%s", szName);
        s->RefreshOptions();
        CLocalScanner ls(s, szName, nullptr, nullptr, nullptr, 0, nullptr, pClient->pSupport);
        ls.CopyOptions();
        ls.m_nVirusTextId = 1;
        ls.m_bAttachment = true;
        DWORD dwSize = pClient->pSupport->pfnSize();
        auto block = [&](UINT nText, const std::string& reason) {
            ls.m_dwEventId = 1703;
            if (ls.ReplaceAttachWithBlock(nText, reason))
                lResult = kScanReplaced;
            else
                BsTrace("<CvxVS>Couldn't replace blocked attachment");
            s->IncCounter(8, 1);
        };
        if (IsBlocked(s, szName, dwSize)) {
            BsTrace("<CvxVS>Blocking attachment %s", szName);
            block(4, BsLanguageText(27));
        } else if (!ls.DisinfectFile()) {
            s->IncCounter(24, 1);
            BsTrace("<CvxVS>Replacing attachment with block (scan failure)");
            block(11, BsLanguageText(22));
        } else {
            s->IncCounter(2, 1);
            const auto& o = ls.m_outcome;
            if (o.dwEncrypted && s->BlockEncrypted()) {
                block(10, BsLanguageText(24));
            } else if (ls.IsInfected()) {
                s->IncCounter(20, 1);
                ls.m_dwEventId = 1703;
                bool bLogOnly = s->Actions() == VSACT_LC;
                ls.DealWithInfection();
                lResult = bLogOnly ? 0 : kScanReplaced;
            } else if (o.dwFileAltered) {
                lResult = kScanCleaned;
                s->IncCounter(4, 1);
            }
            s->ExposeDataToOutbreak(szName, dwSize, o.szVirus, o.dwFileInfected, o.dwFileAltered);
        }
    } catch (...) {
        BsTrace("<CvxVS>Exception Caught");
    }
    if (hRunning)
        CloseHandle(hRunning);
    return lResult;
}
