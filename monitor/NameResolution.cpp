// The work files' name lines on the worker's side: the final names of
// attachments that carry a work name, the SENDER, RECIPIENTS, SUBJECT and
// SENT lines appended to their ".hdx" headers and the hand-over to ".hdr";
// the same through embedded messages; the cases held back until their
// message is saved. Runs on a queue thread (the recovery of held cases on
// the monitor window's, before any queue thread scans).
//
// Why a held case is safe: the scan DLL writes a case (data, then ".hdx")
// during its call; right after the call the worker moves the header into its
// own folder "pending<n>\" as ".hdp", where no sweep hands it over. Only
// after the message's save succeeded is it renamed ".hds" (saved), then
// moved back and handed over. A save that failed (or a worker killed before
// it answered) leaves ".hdp", with the message's entry id beside it
// (".eid"): whether the store took the change is known only at the message's
// next scan (its retry, or the catch-up of the next start). A next scan that
// makes a case of its own found the message as it came: the old case is
// discarded. One that finds nothing to change found the change saved: the
// old case is handed over. Killed after the save, the worker leaves ".hds":
// the next start hands it over, and the message, now clean, makes no second
// one. Killed inside the DLL's call, it leaves the note (".cal") it wrote
// when the DLL named the case, before the DLL wrote its files: the next
// start discards the case the note names unless it was held or handed over.
#include "MessageScan.h"

#include "AdviseSink.h"
#include "MonitorText.h"
#include "MonitorTrace.h"
#include "ProductKey.h"

#include <mapiutil.h>

#include <cstring>
#include <ctime>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

CConfigObject* g_pScanConfig = nullptr;

const SPropTagArray* AttachmentColumns()
{
    static const SizedSPropTagArray(kAttColumns, cols) = {
        kAttColumns,
        {PR_ATTACH_LONG_FILENAME_A, PR_INSTANCE_KEY, PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_ATTACH_FILENAME_A,
         PR_DISPLAY_NAME_A}};
    return reinterpret_cast<const SPropTagArray*>(&cols);
}

CString AttachmentRowName(const SRow& row)
{
    for (int col : {kAttLongName, kAttFileName, kAttDisplayName})
        if (static_cast<ULONG>(col) < row.cValues && PROP_TYPE(row.lpProps[col].ulPropTag) == PT_STRING8 &&
            row.lpProps[col].Value.lpszA)
            return row.lpProps[col].Value.lpszA;
    return "";
}

CString WorkFolder()
{
    char szPath[MAX_PATH] = {}, szDrive[_MAX_DRIVE] = {}, szDir[_MAX_DIR] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    _splitpath(szPath, szDrive, szDir, nullptr, nullptr);
    return CString(szDrive) + szDir + "qtinewrk\\";
}

// ---- cases held until their message is saved

namespace {

struct HeldCase {
    std::string stem;
    bool bSaved;
    std::string eid;      // the message's entry id, as the mark writes it
    bool bNamed = false;  // the names of the message whose scan wrote it
    std::string sender, recipients, subject, sent;
};
// The current message's held cases, per queue thread (by thread id: the
// queue threads are not the runtime's own, so no thread_local), and how
// many of them were handed over.
std::mutex g_heldLock;
std::map<DWORD, std::vector<HeldCase>> g_held;
std::map<DWORD, int> g_handedOver;
std::map<DWORD, std::vector<std::string>> g_callCases;  // stems the current call noted
// The names of the message being scanned, kept with each case it holds.
struct CaseNames {
    std::string sender, recipients, subject, sent;
};
std::map<DWORD, CaseNames> g_caseNames;

CaseNames& CurrentNames()
{
    std::lock_guard<std::mutex> lock(g_heldLock);
    return g_caseNames[GetCurrentThreadId()];
}

std::vector<std::string>& CallCases()
{
    std::lock_guard<std::mutex> lock(g_heldLock);
    return g_callCases[GetCurrentThreadId()];
}

int& HandedOver()
{
    std::lock_guard<std::mutex> lock(g_heldLock);
    return g_handedOver[GetCurrentThreadId()];
}

std::vector<HeldCase>& Held()
{
    std::lock_guard<std::mutex> lock(g_heldLock);
    return g_held[GetCurrentThreadId()];
}

CString PendingPath(LONG nMonitor, const std::string& stem, LPCSTR pszExt)
{
    return PendingFolder(nMonitor) + stem.c_str() + pszExt;
}

// The case's header and data gone: its message was not changed.
void DiscardCase(const CString& strHeader, const std::string& stem, LPCSTR pszWhy)
{
    DeleteFileA(WorkFolder() + stem.c_str() + ".qtn");
    const BOOL bGone = DeleteFileA(strHeader);
    TNDTRACE("<DiscardCase> %s discarded (%s)%s", stem.c_str(), pszWhy, bGone ? "" : ": header not deleted");
}

std::string ReadSmallFile(const CString& path)
{
    std::string text;
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return text;
    char buf[1024];
    for (DWORD got = 0; ReadFile(f, buf, sizeof buf, &got, nullptr) && got;) text.append(buf, got);
    CloseHandle(f);
    return text;
}

bool WriteSmallFile(const CString& path, const std::string& text)
{
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const bool bDone = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size();
    CloseHandle(f);
    return bDone;
}

void DeleteSideFiles(LONG nMonitor, const std::string& stem)
{
    DeleteFileA(PendingPath(nMonitor, stem, ".eid"));
    DeleteFileA(PendingPath(nMonitor, stem, ".nam"));
}

// A held header (".hdp" or ".hds") named where no sweep sees it, then
// handed over: a kill before the names went in leaves them beside it for
// the next start; after, the header named (the names' file gone first).
// An append that keeps failing leaves the case held, never filed unnamed.
bool HandOverNamed(LONG nMonitor, const std::string& stem, LPCSTR pszExt, LPCSTR pszSender, LPCSTR pszRecipients,
                   LPCSTR pszSubject, LPCSTR pszSent)
{
    const CString strHeld = PendingPath(nMonitor, stem, pszExt);
    HRESULT hr = E_FAIL;
    for (int i = 0; i < 6 && FAILED(hr = NameResolutionAppendToHDX(strHeld, pszSender, pszRecipients, pszSubject, pszSent));
         ++i)
        Sleep(500);
    if (FAILED(hr)) {
        TNDTRACE("<HandOverNamed> %s not named <%x>", stem.c_str(), static_cast<unsigned>(hr));
        return false;
    }
    DeleteFileA(PendingPath(nMonitor, stem, ".nam"));
    if (!MoveFileA(strHeld, WorkFolder() + stem.c_str() + ".hdr")) {
        TNDTRACE("<HandOverNamed> %s not handed over <%d>", stem.c_str(), static_cast<int>(GetLastError()));
        return false;
    }
    DeleteFileA(PendingPath(nMonitor, stem, ".eid"));
    return true;
}

// A held header handed over with the name lines of the message that made
// it, kept beside it (".nam"); one named already goes as it is.
bool HandOverHeld(LONG nMonitor, const std::string& stem, LPCSTR pszExt)
{
    const std::string names = ReadSmallFile(PendingPath(nMonitor, stem, ".nam"));
    std::vector<std::string> parts;
    for (size_t at = 0; parts.size() < 4;) {
        const size_t end = names.find('\0', at);
        if (end == std::string::npos) break;
        parts.push_back(names.substr(at, end - at));
        at = end + 1;
    }
    if (parts.size() == 4)
        return HandOverNamed(nMonitor, stem, pszExt, parts[0].c_str(), parts[1].c_str(), parts[2].c_str(),
                             parts[3].c_str());
    const bool bDone = MoveFileA(PendingPath(nMonitor, stem, pszExt), WorkFolder() + stem.c_str() + ".hdr");
    if (bDone) DeleteSideFiles(nMonitor, stem);
    return bDone;
}

// The held cases on disk of one message, from earlier attempts.
std::vector<std::string> EarlierCases(LONG nMonitor, const std::string& eid)
{
    std::vector<std::string> stems;
    if (eid.empty()) return stems;
    WIN32_FIND_DATAA fd{};
    HANDLE h = FindFirstFileA(PendingFolder(nMonitor) + "*.eid", &fd);
    if (h == INVALID_HANDLE_VALUE) return stems;
    do {
        std::string name = fd.cFileName;
        if (name.size() <= 4) continue;
        const std::string stem = name.substr(0, name.size() - 4);
        if (ReadSmallFile(PendingFolder(nMonitor) + name.c_str()) == eid) stems.push_back(stem);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return stems;
}

} // namespace

CString PendingFolder(LONG nMonitor)
{
    CString str;
    str.Format("%spending%d\\", static_cast<LPCSTR>(WorkFolder()), static_cast<int>(nMonitor));
    return str;
}

BOOL HoldCase(const CString& strStem, LONG nMonitor, const std::string& eid)
{
    const std::string stem = static_cast<LPCSTR>(strStem);
    CreateDirectoryA(PendingFolder(nMonitor), nullptr);
    // The entry id first: a held header always names its message.
    WriteSmallFile(PendingPath(nMonitor, stem, ".eid"), eid);
    // And the names of the message that made it, for a hand-over after a kill.
    const CaseNames names = CurrentNames();
    WriteSmallFile(PendingPath(nMonitor, stem, ".nam"), names.sender + '\0' + names.recipients + '\0' +
                                                            names.subject + '\0' + names.sent + '\0');
    if (!MoveFileA(WorkFolder() + strStem + ".hdx", PendingPath(nMonitor, stem, ".hdp"))) {
        TNDTRACE("<HoldCase> %s not held <%d>", stem.c_str(), static_cast<int>(GetLastError()));
        DeleteSideFiles(nMonitor, stem);
        return FALSE;
    }
    Held().push_back({stem, false, eid});
    return TRUE;
}

void SetHeldCaseNames(LPCSTR pszSender, LPCSTR pszRecipients, LPCSTR pszSubject, LPCSTR pszSent)
{
    auto text = [](LPCSTR psz) { return std::string(psz ? psz : ""); };
    CurrentNames() = {text(pszSender), text(pszRecipients), text(pszSubject), text(pszSent)};
}

void MarkHeldCasesSaved(LONG nMonitor)
{
    for (HeldCase& c : Held())
        if (!c.bSaved) c.bSaved = MoveFileA(PendingPath(nMonitor, c.stem, ".hdp"), PendingPath(nMonitor, c.stem, ".hds"));
}

void HandOverSavedCases(LONG nMonitor, LPCSTR pszSender, LPCSTR pszRecipients, LPCSTR pszSubject, LPCSTR pszSent)
{
    std::vector<HeldCase>& held = Held();
    std::vector<HeldCase> left;
    for (HeldCase& c : held) {
        // An embedded message's cases keep its own names until the
        // container's save.
        auto text = [](LPCSTR psz) { return std::string(psz ? psz : ""); };
        if (!c.bNamed) c = {c.stem, c.bSaved, c.eid, true, text(pszSender), text(pszRecipients), text(pszSubject), text(pszSent)};
        if (!c.bSaved) {
            left.push_back(c);
            continue;
        }
        if (HandOverNamed(nMonitor, c.stem, ".hds", c.sender.c_str(), c.recipients.c_str(), c.subject.c_str(),
                          c.sent.c_str()))
            ++HandedOver();
    }
    held.swap(left);
}

void SettleHeldCases(LONG nMonitor, const std::string& eid, bool bScanned)
{
    std::vector<HeldCase>& held = Held();
    std::vector<std::string> current;
    for (const HeldCase& c : held) current.push_back(c.stem);
    // This attempt's unsaved cases wait on disk for the next attempt.
    held.clear();
    int& nHandedOver = HandedOver();
    const bool bMadeCase = nHandedOver > 0;
    nHandedOver = 0;
    if (!bScanned) return;
    for (const std::string& stem : EarlierCases(nMonitor, eid)) {
        if (std::find(current.begin(), current.end(), stem) != current.end()) continue;
        const CString strHeld = PendingPath(nMonitor, stem, ".hdp");
        if (bMadeCase) {
            DeleteSideFiles(nMonitor, stem);
            DiscardCase(strHeld, stem, "its message came again as it was");
        } else if (HandOverHeld(nMonitor, stem, ".hdp")) {
            TNDTRACE("<SettleHeldCases> %s handed over: its message was found changed", stem.c_str());
        } else {
            TNDTRACE("<SettleHeldCases> %s not handed over <%d>", stem.c_str(), static_cast<int>(GetLastError()));
        }
    }
}

void MarkCallCase(LONG nMonitor, LPCSTR pszItemName)
{
    const tendo::WorkName w = tendo::ParseWorkName(pszItemName ? pszItemName : "");
    if (!w.bExactPrefix) return;
    CreateDirectoryA(PendingFolder(nMonitor), nullptr);
    HANDLE f = CreateFileA(PendingPath(nMonitor, w.strStem, ".cal"), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        TNDTRACE("<MarkCallCase> %s not noted <%d>", w.strStem.c_str(), static_cast<int>(GetLastError()));
        return;
    }
    CloseHandle(f);
    CallCases().push_back(w.strStem);
}

void ForgetCallCases(LONG nMonitor)
{
    std::vector<std::string>& stems = CallCases();
    for (const std::string& stem : stems) DeleteFileA(PendingPath(nMonitor, stem, ".cal"));
    stems.clear();
}

namespace {

// Notes of calls a killed worker never saw return. Each names a case of this
// worker's own (tickets are unique on the computer), so no other worker's
// case is touched. The header goes first: data without one is never filed.
void DiscardUnreturnedCalls(LONG nMonitor)
{
    WIN32_FIND_DATAA fd{};
    HANDLE h = FindFirstFileA(PendingFolder(nMonitor) + "*.cal", &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = fd.cFileName;
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name.size() <= 4) continue;
        const std::string stem = name.substr(0, name.size() - 4);
        const bool bHeld = GetFileAttributesA(PendingPath(nMonitor, stem, ".hdp")) != INVALID_FILE_ATTRIBUTES ||
                           GetFileAttributesA(PendingPath(nMonitor, stem, ".hds")) != INVALID_FILE_ATTRIBUTES;
        // A case handed over (".hdr") or being filed (".wrk") is the
        // scanning service's; checked again after the header is gone, in
        // case a sweep handed it over meanwhile.
        const CString strWork = WorkFolder() + stem.c_str();
        auto handedOver = [&] {
            return GetFileAttributesA(strWork + ".hdr") != INVALID_FILE_ATTRIBUTES ||
                   GetFileAttributesA(strWork + ".wrk") != INVALID_FILE_ATTRIBUTES;
        };
        if (!bHeld && !handedOver()) {
            DeleteFileA(strWork + ".hdx");
            if (!handedOver()) DeleteFileA(strWork + ".qtn");
            DeleteSideFiles(nMonitor, stem);
            TNDTRACE("<RecoverHeldCases> %s discarded (its scan call never returned)", stem.c_str());
        }
        DeleteFileA(PendingFolder(nMonitor) + name.c_str());
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}

} // namespace

int RecoverHeldCases(LONG nMonitor)
{
    DiscardUnreturnedCalls(nMonitor);
    // Side files whose header was handed over or discarded just before a kill.
    for (LPCSTR pszSide : {"*.eid", "*.nam"}) {
        WIN32_FIND_DATAA fd{};
        HANDLE h = FindFirstFileA(PendingFolder(nMonitor) + pszSide, &fd);
        if (h == INVALID_HANDLE_VALUE) continue;
        do {
            const std::string name = fd.cFileName;
            if (name.size() <= 4) continue;
            const std::string stem = name.substr(0, name.size() - 4);
            if (GetFileAttributesA(PendingPath(nMonitor, stem, ".hdp")) == INVALID_FILE_ATTRIBUTES &&
                GetFileAttributesA(PendingPath(nMonitor, stem, ".hds")) == INVALID_FILE_ATTRIBUTES)
                DeleteFileA(PendingFolder(nMonitor) + name.c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    int n = 0;
    for (LPCSTR pszExt : {".hdp", ".hds"}) {
        WIN32_FIND_DATAA fd{};
        HANDLE h = FindFirstFileA(PendingFolder(nMonitor) + "*" + pszExt, &fd);
        if (h == INVALID_HANDLE_VALUE) continue;
        do {
            std::string name = fd.cFileName;
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name.size() <= 4) continue;
            const std::string stem = name.substr(0, name.size() - 4);
            ++n;
            if (std::strcmp(pszExt, ".hdp") == 0) {
                // Settled by the message's next scan (the catch-up queues it).
                TNDTRACE("<RecoverHeldCases> %s waits for its message's next scan", stem.c_str());
            } else if (HandOverHeld(nMonitor, stem, ".hds")) {
                TNDTRACE("<RecoverHeldCases> %s handed over (its message was saved)", stem.c_str());
            } else {
                TNDTRACE("<RecoverHeldCases> %s not handed over <%d>", stem.c_str(), static_cast<int>(GetLastError()));
            }
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    return n;
}

CString FormatSubmitTime(const FILETIME* pftUtc)
{
    SYSTEMTIME st{};
    if (!pftUtc || !FileTimeToSystemTime(pftUtc, &st)) GetSystemTime(&st);
    CString s;
    s.Format("%02d %02d %02d %02d %02d %04d", st.wHour, st.wMinute, st.wSecond, st.wDay, st.wMonth, st.wYear);
    return s;
}

CString GetReplaceName(LPCSTR pszKind)
{
    const bool bBlocked = pszKind && (pszKind[0] == '3') && pszKind[1] == 0;
    CString strName = "alert.txt";
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return strName;
    char sz[262] = {};
    DWORD cb = 261, type = 0;
    if (RegQueryValueExA(hKey, bBlocked ? "ReplaceName_Blocked" : "ReplaceName_Infected", nullptr, &type,
                         reinterpret_cast<BYTE*>(sz), &cb) == ERROR_SUCCESS &&
        type == REG_SZ && sz[0])
        strName = CString(sz) + ".txt";
    RegCloseKey(hKey);
    return strName;
}

HRESULT NameResolutionAppendToHDX(LPCSTR pszHeader, LPCSTR pszSender, LPCSTR pszRecipients, LPCSTR pszSubject,
                                  LPCSTR pszSent)
{
    // Readers are shut out while the lines go in, so the scanning service
    // never files a half-written header.
    HANDLE h = CreateFileA(pszHeader, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return E_FAIL;
    const std::string lines = tendo::FormatNameLines(pszSender ? pszSender : "", pszRecipients ? pszRecipients : "",
                                                     pszSubject ? pszSubject : "", pszSent ? pszSent : "");
    HRESULT hr = S_OK;
    if (SetFilePointer(h, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) hr = E_FAIL;
    for (size_t done = 0; SUCCEEDED(hr) && done < lines.size();) {
        DWORD n = 0;
        if (!WriteFile(h, lines.data() + done, static_cast<DWORD>(lines.size() - done), &n, nullptr) || !n)
            hr = E_FAIL;
        done += n;
    }
    CloseHandle(h);
    return hr;
}

BOOL HandOverHeader(const CString& strStem, LPCSTR pszSender, LPCSTR pszRecipients, LPCSTR pszSubject,
                    LPCSTR pszSent, LPCSTR pszRepeatTrace)
{
    const CString strFolder = WorkFolder();
    const CString strHdx = strFolder + strStem + ".hdx", strHdr = strFolder + strStem + ".hdr";
    // The stem is a checked ticket and the header is looked up by its exact
    // name: no pattern of an attachment's name reaches the file system.
    const DWORD dwAttr = GetFileAttributesA(strHdx);
    if (dwAttr == INVALID_FILE_ATTRIBUTES || (dwAttr & FILE_ATTRIBUTE_DIRECTORY)) return FALSE;
    HRESULT hr = NameResolutionAppendToHDX(strHdx, pszSender, pszRecipients, pszSubject, pszSent);
    if (FAILED(hr)) TNDTRACE("<NameResolutionAppendToHDX> %s failed <%x>", static_cast<LPCSTR>(strHdx),
                             static_cast<unsigned>(hr));
    for (int i = 0; i < 6; ++i) {
        if (MoveFileA(strHdx, strHdr)) break;
        if (i == 5) break;
        TNDTRACE(pszRepeatTrace, static_cast<LPCSTR>(strHdx));
        Sleep(500);
    }
    return TRUE;
}

HRESULT SetAttachmentNameProps(IAttach* pAttach, const CString& strName)
{
    SPropValue v{};
    v.ulPropTag = PR_ATTACH_LONG_FILENAME_A;
    v.Value.lpszA = const_cast<LPSTR>(static_cast<LPCSTR>(strName));
    HRESULT hr = pAttach->SetProps(1, &v, nullptr);
    v.ulPropTag = PR_DISPLAY_NAME_A;
    if (SUCCEEDED(hr)) hr = pAttach->SetProps(1, &v, nullptr);
    if (FAILED(hr)) TNDTRACE("<SetAttachmentName> %s not set <%x>", static_cast<LPCSTR>(strName), static_cast<unsigned>(hr));
    return hr;
}

HRESULT SetAttachmentName(IAttach* pAttach, const CString& strName)
{
    HRESULT hr = SetAttachmentNameProps(pAttach, strName);
    if (SUCCEEDED(hr) && FAILED(hr = pAttach->SaveChanges(KEEP_OPEN_READWRITE)))
        TNDTRACE("<SetAttachmentName> %s not saved <%x>", static_cast<LPCSTR>(strName), static_cast<unsigned>(hr));
    return hr;
}

HRESULT NameResolutionHDX(NotThread* pNT, IMessage* pMessage, LPSRowSet pRows, LPCSTR pszSender,
                          LPCSTR pszRecipients, LPCSTR pszSubject, LPCSTR pszSent, BOOL* pbChanged)
{
    if (!g_pScanConfig) return E_OUTOFMEMORY;
    HRESULT hr = S_OK, hrFirst = S_OK;  // the first failure is the result
    for (ULONG i = 0; pRows && pMessage && i < pRows->cRows; ++i) {
        const SRow& row = pRows->aRow[i];
        if (row.cValues < kAttColumns || row.lpProps[kAttNum].ulPropTag != PR_ATTACH_NUM) continue;
        const ULONG ulNum = static_cast<ULONG>(row.lpProps[kAttNum].Value.l);
        const ULONG ulMethod =
            row.lpProps[kAttMethod].ulPropTag == PR_ATTACH_METHOD ? static_cast<ULONG>(row.lpProps[kAttMethod].Value.l)
                                                                  : 0;
        if (ulMethod == ATTACH_EMBEDDED_MSG) {
            IAttach* pAttach = nullptr;
            IMessage* pEmbedded = nullptr;
            hr = pMessage->OpenAttach(ulNum, nullptr, MAPI_MODIFY, &pAttach);
            if (SUCCEEDED(hr))
                hr = pAttach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY,
                                           reinterpret_cast<LPUNKNOWN*>(&pEmbedded));
            if (SUCCEEDED(hr)) {
                BOOL bChanged = FALSE;
                hr = NameResolutionEmbedded(pNT, pEmbedded, pszSender, pszRecipients, pszSubject, pszSent, &bChanged);
                if (SUCCEEDED(hr) && bChanged) {
                    hr = pAttach->SaveChanges(KEEP_OPEN_READWRITE);
                    if (SUCCEEDED(hr)) hr = SaveScannedMessage(pMessage, KEEP_OPEN_READWRITE);
                }
            }
            if (pEmbedded) pEmbedded->Release();
            if (pAttach) pAttach->Release();
            if (FAILED(hr) && SUCCEEDED(hrFirst)) hrFirst = hr;
            continue;
        }
        const CString strName = AttachmentRowName(row);
        if (strName.IsEmpty()) {
            TNDTRACE("<NameResolutionHDX> No filename for attachment %d", static_cast<int>(i));
            continue;
        }
        const tendo::WorkName w = tendo::ParseWorkName(static_cast<LPCSTR>(strName));
        if (w.prefix == tendo::WorkPrefix::None) continue;
        const char szKind[2] = {w.chKind, 0};
        const CString strFinal = w.prefix == tendo::WorkPrefix::Alert ? GetReplaceName(szKind)
                                                                       : CString(w.strRest.c_str());
        IAttach* pAttach = nullptr;
        hr = pMessage->OpenAttach(ulNum, nullptr, MAPI_MODIFY, &pAttach);
        if (SUCCEEDED(hr)) {
            hr = SetAttachmentName(pAttach, strFinal);
            pAttach->Release();
            if (SUCCEEDED(hr) && pbChanged) *pbChanged = TRUE;
        }
        if (FAILED(hr) && SUCCEEDED(hrFirst)) hrFirst = hr;
        HandOverHeader(w.strStem.c_str(), pszSender, pszRecipients, pszSubject, pszSent,
                       "<NameResolutionHDX> Repeat Move %s");
    }
    return hrFirst;
}

HRESULT NameResolutionEmbedded(NotThread* pNT, IMessage* pMessage, LPCSTR pszSender, LPCSTR pszRecipients,
                               LPCSTR, LPCSTR, BOOL* pbChanged)
{
    HRESULT hr = S_OK;
    LPSPropValue pProps = nullptr;
    IMAPITable* pTable = nullptr;
    LPSRowSet pRows = nullptr;
    try {
        SizedSPropTagArray(3, tags) = {3, {PR_HASATTACH, PR_SUBJECT_A, PR_CLIENT_SUBMIT_TIME}};
        ULONG cValues = 0;
        hr = pMessage->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &cValues, &pProps);
        if (FAILED(hr) || !pProps) return FAILED(hr) ? hr : E_FAIL;
        if (pProps[0].ulPropTag != PR_HASATTACH || !pProps[0].Value.b) {
            TNDTRACE("<NameResolutionEmbedded> no attachments <%x>", static_cast<unsigned>(hr));
            MAPIFreeBuffer(pProps);
            return hr;
        }
        const CString strSubject = pProps[1].ulPropTag == PR_SUBJECT_A ? pProps[1].Value.lpszA : "";
        const CString strSent =
            FormatSubmitTime(pProps[2].ulPropTag == PR_CLIENT_SUBMIT_TIME ? &pProps[2].Value.ft : nullptr);
        hr = pMessage->GetAttachmentTable(0, &pTable);
        if (SUCCEEDED(hr)) {
            hr = HrQueryAllRows(pTable, const_cast<LPSPropTagArray>(AttachmentColumns()), nullptr, nullptr, 0, &pRows);
            if (hr == MAPI_E_BUSY) {
                ULONG ulStatus = 0;
                pTable->WaitForCompletion(0, 10000, &ulStatus);
                hr = HrQueryAllRows(pTable, const_cast<LPSPropTagArray>(AttachmentColumns()), nullptr, nullptr, 0,
                                    &pRows);
            }
            for (int n = 0; FAILED(hr) && n < 10; ++n) {
                Sleep(200);
                hr = HrQueryAllRows(pTable, const_cast<LPSPropTagArray>(AttachmentColumns()), nullptr, nullptr, 0,
                                    &pRows);
                if (hr == MAPI_E_BUSY) {
                    ULONG ulStatus = 0;
                    pTable->WaitForCompletion(0, 10000, &ulStatus);
                }
            }
            if (FAILED(hr)) TNDTRACE("<NameResolutionEmbedded> HrQueryAllRows failed <%x>", static_cast<unsigned>(hr));
        }
        if (SUCCEEDED(hr)) {
            BOOL bChanged = FALSE;
            hr = NameResolutionHDX(pNT, pMessage, pRows, pszSender, pszRecipients, strSubject, strSent, &bChanged);
            if (bChanged) {
                const HRESULT hrSave = pMessage->SaveChanges(KEEP_OPEN_READWRITE);
                if (FAILED(hrSave))
                    TNDTRACE("<NameResolutionEmbedded> SaveChanges failed <%x>", static_cast<unsigned>(hrSave));
                else if (pbChanged)
                    *pbChanged = TRUE;
                if (SUCCEEDED(hr)) hr = hrSave;
            }
        }
    } catch (CException* e) {
        TNDTRACE_EXCEPTION(CvxExceptionCause(e));
        e->Delete();
    } catch (...) {
        TNDTRACE_EXCEPTION("Unknown");
    }
    if (pRows) FreeProws(pRows);
    if (pTable) pTable->Release();
    MAPIFreeBuffer(pProps);
    return hr;
}
