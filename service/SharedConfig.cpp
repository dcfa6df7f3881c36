// The on-access block, writer's side: create or open it, lock it, and copy
// the configuration into it field by field.
#include "SharedConfig.h"

#include "Mirlo32.h"
#include "PropTags.h"
#include "WaitTimes.h"

#include <cstring>
#include <memory>

void WriteVsList(char* pField, const CStringList& list)
{
    std::memset(pField, 0, VSCONFIG_LIST_SIZE);
    size_t off = 0;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        const CString& s = list.GetNext(pos);
        size_t n = static_cast<size_t>(s.GetLength());
        // The 1 is the entry's NUL: EXE and COM take 8 bytes. Entries may fill the field exactly,
        // with no empty entry after the last, so a reader has to stop at the field size too.
        if (off + n + 1 > VSCONFIG_LIST_SIZE) break;
        std::memcpy(pField + off, LPCSTR(s), n);
        off += n + 1;
    }
}

void WriteVsText(char* pField, size_t cbField, const CString& str)
{
    size_t n = static_cast<size_t>(str.GetLength());
    // A field of 8 bytes takes 7 characters of a longer text and a NUL. cbField must be at least
    // 1, as 0 would wrap in the subtraction.
    if (n > cbField - 1) n = cbField - 1;
    std::memcpy(pField, LPCSTR(str), n);
    // Clearing to the end writes the NUL and removes what a longer earlier text left.
    std::memset(pField + n, 0, cbField - n);
}

// A Windows mutex belongs to the thread that took it, so the same thread must pass the handle to
// UnlockSharedConfig.
HANDLE LockSharedConfig()
{
    HANDLE h = AcquireVsConfigMutex(CvxWaitMs(VSCONFIG_MUTEX_WAIT));
    if (!h) ServiceTrace("<LockSharedConfig> could not take the mutex %s (%d)", CVX_VSCONFIG_MUTEX, GetLastError());
    return h;
}

void UnlockSharedConfig(HANDLE hMutex) { ReleaseVsConfigMutex(hMutex); }

// Stops before opening the block when the security descriptor cannot be built; m_pConfig is then
// left as it was, whereas a failed open leaves it null.
BOOL CMirlo32App::InitSharedConfig()
{
    BOOL bExisted = FALSE;
    DWORD dwError = 0;
    CVsConfigSecurity sec;
    if (!sec.ok()) {
        ServiceTrace("<CMirlo32App::InitSharedConfig>Could not create DSA Error=%x", sec.error());
        return FALSE;
    }
    m_pConfig = OpenVsConfig(&m_hMapObj, &bExisted, &dwError);
    if (!m_pConfig) {
        ServiceTrace("<CMirlo32App::InitSharedConfig>hMapObj==NULL Error=%d", dwError);
        return FALSE;
    }
    ServiceTrace("<CMirlo32App::InitSharedConfig>m_Config=%d bExisted=%d",
                 static_cast<int>(reinterpret_cast<INT_PTR>(m_pConfig)), bExisted);
    m_bBlockExisted = bExisted;
    return m_pConfig != nullptr;
}

namespace {

template <class Fn>
void IfNumber(CConfigObject& cfg, ULONG ulTag, Fn fn)
{
    ULONG ul = 0;
    // A property that cannot be read leaves the field alone: a reset copy then keeps the creation
    // value, a plain copy what the block already holds.
    if (SUCCEEDED(cfg.GetProperty(ulTag, &ul))) fn(ul);
}

void IfText(CConfigObject& cfg, ULONG ulTag, char* pField, size_t cbField)
{
    CString s;
    if (SUCCEEDED(cfg.GetProperty(ulTag, s))) WriteVsText(pField, cbField, s);
}

void CopyNumbers(CConfigObject& cfg, VSCONFIG* p)
{
    IfNumber(cfg, PR_MBSCANOPT, [&](ULONG v) {
        // Each option bit becomes a field of exactly 0 or 1, whatever the bit's place.
        p->Heur = (v & CVX_SCANOPT_HEURISTICS) ? 1 : 0;
        p->Macro = (v & CVX_SCANOPT_MACRO_HEURISTICS) ? 1 : 0;
        p->Zips = (v & CVX_SCANOPT_ARCHIVES) ? 1 : 0;
        p->Lite = (v & CVX_SCANOPT_COMPRESSED) ? 1 : 0;
        p->FAM = (v & CVX_SCANOPT_FIND_ALL_MACROS) ? 1 : 0;
        p->DAM = (v & CVX_SCANOPT_DELETE_ALL_MACROS) ? 1 : 0;
        p->MAPP = (v & CVX_SCANOPT_MALWARE) ? 1 : 0;
        p->Jokes = (v & CVX_SCANOPT_JOKES) ? 1 : 0;
    });
    IfNumber(cfg, PR_MBSOABLOCKFLAGS, [&](ULONG v) { p->SubjectFlags = v; });
    IfNumber(cfg, PR_OA_MSG_BDYFLAGS, [&](ULONG v) { p->BodyScan = v; });
    IfNumber(cfg, PR_MBSCANSELFILE, [&](ULONG v) { p->ScanFilesType = v; });
    IfNumber(cfg, PR_MBSCANACTION, [&](ULONG v) { p->Actions = v; });
    // Must follow the assignment above, which would wipe these bits: 0x1 there and 0x4 here give
    // 0x5.
    IfNumber(cfg, PR_OA_MSG_SCANACTION, [&](ULONG v) { p->Actions |= v; });
    IfNumber(cfg, PR_MBSBLOCKOPT, [&](ULONG v) { p->BlockFlags = v; });
    IfNumber(cfg, PR_MBSBLOCKSIZE, [&](ULONG v) { p->BlockSize = v; });
    IfNumber(cfg, PR_TRUST_PGP, [&](ULONG v) { p->TrustPGP = v; });
    IfNumber(cfg, PR_OA_MSG_SCANOPT, [&](ULONG v) { p->MsgScanMethod = v; });
}

void CopyListsAndTexts(CConfigObject& cfg, VSCONFIG* p)
{
    // Lists are rewritten even when empty, which clears the field; a text changes only if its
    // property can be read.
    WriteVsList(p->Subjects, cfg.m_OASubjectList);
    WriteVsList(p->Extensions, cfg.m_OAExtList);
    ULONG ulType = 0;
    // The type decides which property names the place; with another type, or none, the location
    // stays as it was.
    if (SUCCEEDED(cfg.GetProperty(PR_QTINE_TYPE, &ulType))) {
        if (ulType == CVX_QTINE_DIRECTORY)
            IfText(cfg, PR_QTINE_DIRNAME, p->QuarantineLocation, VSCONFIG_LOCATION_SIZE);
        else if (ulType == CVX_QTINE_DATABASE)
            IfText(cfg, PR_QTINE_DBNAME, p->QuarantineLocation, VSCONFIG_LOCATION_SIZE);
    }
    IfText(cfg, PR_MSGREPLACEATTACH, p->ReplacedAttTextVirus, VSCONFIG_TEXT_SIZE);
    IfText(cfg, PR_MSGREPLACEATTACH_G, p->ReplacedAttTextGeneral, VSCONFIG_TEXT_SIZE);
    IfText(cfg, PR_MSGREPLACEATTACH_E, p->ReplacedAttTextEncrypted, VSCONFIG_TEXT_SIZE);
    IfText(cfg, PR_MSGREPLACEATTACH_U, p->ReplacedAttTextUpdateFailure, VSCONFIG_TEXT_SIZE);
    IfText(cfg, PR_MSGREPLACEMSG_V, p->ReplacedMsgTextVirus, VSCONFIG_TEXT_SIZE);
    IfText(cfg, PR_MSGREPLACEMSG_G, p->ReplacedMsgTextGeneral, VSCONFIG_TEXT_SIZE);
    IfText(cfg, PR_MSGREPLACEMSG_E, p->ReplacedMsgTextEncrypted, VSCONFIG_TEXT_SIZE);
    IfText(cfg, PR_MSGREPLACEMSG_U, p->ReplacedMsgTextUpdateFailure, VSCONFIG_TEXT_SIZE);
    WriteVsList(p->BlockExtensions, cfg.m_BlockExtList);
    WriteVsList(p->BlockFilenames, cfg.m_BlockNameList);
}

}  // namespace

// With bResetFirst either the whole block is replaced or nothing is; without it the copy merges
// field by field into what the block holds.
BOOL CopyConfigToBlock(CConfigObject& cfg, VSCONFIG* p, BOOL bResetFirst)
{
    // Declared outside the try so that the handler can release a mutex taken before the exception.
    HANDLE hMutex = nullptr;
    try {
        if (!p) return FALSE;
        if (bResetFirst) {
            // Built aside and written whole under the mutex: the scan DLLs
            // read the block all the while, and a block reset in place would
            // show them the creation contents (no blocked subjects, names or
            // extensions) until the copy caught up.
            auto staged = std::make_unique<VSCONFIG>();
            // Must come before the copies, since they skip properties that cannot be read and
            // would leave those fields without their creation values.
            VsConfigCreationContents(staged.get());
            CopyNumbers(cfg, staged.get());
            CopyListsAndTexts(cfg, staged.get());
            // Taken only after the contents are built, so the mutex is held for the memcpy alone.
            hMutex = LockSharedConfig();
            if (!hMutex) {
                ServiceTrace("<CopyConfigToShared> no mutex: the block keeps its contents until the next reload");
                return FALSE;
            }
            std::memcpy(p, staged.get(), sizeof *p);
            UnlockSharedConfig(hMutex);
            return TRUE;
        }
        // These go in before the lock, so a FALSE for want of the mutex can still mean that the
        // numbers changed.
        CopyNumbers(cfg, p);

        // Never written unlocked: without the mutex the lists and texts wait
        // for the next copy.
        hMutex = LockSharedConfig();
        if (!hMutex) {
            ServiceTrace("<CopyConfigToShared> no mutex: lists and texts skipped, retried at the next reload");
            return FALSE;
        }
        CopyListsAndTexts(cfg, p);
        UnlockSharedConfig(hMutex);
        return TRUE;
    } catch (...) {
        ServiceTrace("%s", LPCSTR(CVX_EXCEPTION_REPORT("Unknown")));
        UnlockSharedConfig(hMutex);
        return FALSE;
    }
}
