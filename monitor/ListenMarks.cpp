// The marks of what the worker scanned and the catch-up that reads them (see
// ListenMarks.h). A mark only ever holds messages whose scan finished, so a
// message that was not scanned, for whatever reason, is found by the next
// catch-up. The files are appended under one lock; a rewrite replaces the
// file whole.
#include "ListenMarks.h"

#include "AdviseSink.h"
#include "MonitorText.h"
#include "MonitorTrace.h"
#include "ScanQueue.h"

#include <mapiutil.h>

#include <cstdio>
#include <mutex>

namespace listenmarks {

namespace {

// Held from opening to closing the mark file in Scanned and Load, and over the write and replace
// in Rewrite, so that threads of this process see no half-written line or file. It is not
// recursive: code that holds it must not call those three functions.
std::mutex g_lock;

// The folder lies beside the running executable, whatever the current directory is: a worker at
// C:\App\w.exe keeps its marks in C:\App\TendoMarks\. The directory part from _splitpath already
// ends in a backslash, so none is added before the folder's name.
CString MarkFolder()
{
    char szPath[MAX_PATH] = {}, szDrive[_MAX_DRIVE] = {}, szDir[_MAX_DIR] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    _splitpath(szPath, szDrive, szDir, nullptr, nullptr);
    return CString(szDrive) + szDir + "TendoMarks\\";
}

std::string Header(const CString& strMailboxDN) { return std::string("DN=") + static_cast<LPCSTR>(strMailboxDN) + "\n"; }

} // namespace

CString MarkFile(const CString& strMailboxDN)
{
    // FNV-1a of the DN names the file; the DN itself is its first line.
    unsigned long long h = 1469598103934665603ull;
    // The cast keeps a byte of 0x80 or more from being sign-extended, which would flip the upper
    // bits of the hash. The bytes are hashed as they are, so the same DN in another letter case
    // names another file.
    for (const char* p = strMailboxDN; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    CString str;
    // The 64-bit hash is printed as two 32-bit halves of eight digits each, since %lx takes only
    // 32 bits on Windows. The name thus has 16 hex digits, leading zeros kept.
    str.Format("%s%08lx%08lx.ids", static_cast<LPCSTR>(MarkFolder()), static_cast<unsigned long>(h >> 32),
               static_cast<unsigned long>(h & 0xFFFFFFFFu));
    return str;
}

// Call it only once the scan has finished, because a line in the mark takes the message out of
// later catch-ups. A failure is only traced: the message stays unmarked and may be scanned a
// second time, but it is not lost.
void Scanned(const CString& strMailboxDN, ULONG cb, const BYTE* lpb)
{
    if (!cb || !lpb) return;
    const std::string line = IdText(cb, lpb) + "\n";
    std::lock_guard<std::mutex> lock(g_lock);
    const CString strFile = MarkFile(strMailboxDN);
    // An existing file is opened first, so that the header is written just once, by the call that
    // creates the file with CREATE_NEW. FILE_APPEND_DATA without other write access makes each
    // write land at the end.
    HANDLE f = CreateFileA(strFile, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        CreateDirectoryA(MarkFolder(), nullptr);
        f = CreateFileA(strFile, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) {
            TNDTRACE("<listenmarks::Scanned> %s not written <%d>", static_cast<LPCSTR>(strFile),
                     static_cast<int>(GetLastError()));
            return;
        }
        const std::string header = Header(strMailboxDN);
        DWORD put = 0;
        WriteFile(f, header.data(), static_cast<DWORD>(header.size()), &put, nullptr);
    }
    DWORD put = 0;
    if (!WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &put, nullptr) || put != line.size())
        TNDTRACE("<listenmarks::Scanned> %s not appended <%d>", static_cast<LPCSTR>(strFile),
                 static_cast<int>(GetLastError()));
    CloseHandle(f);
}

bool Load(const CString& strMailboxDN, std::unordered_set<std::string>& ids)
{
    // Cleared before the file is opened, so a caller that gets false holds an empty set and no ids
    // of an earlier call.
    ids.clear();
    std::string text;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        HANDLE f = CreateFileA(MarkFile(strMailboxDN), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return false;
        char buf[16384];
        DWORD got = 0;
        while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got) text.append(buf, got);
        CloseHandle(f);
    }
    // Another mailbox's file under the same name is no mark of this one.
    const std::string header = Header(strMailboxDN);
    // A file shorter than the header fails this test too. The result is then the same as for a
    // missing file, and CatchUp falls back to the window of the last messages.
    if (text.compare(0, header.size(), header) != 0) return false;
    for (size_t at = header.size(); at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line cut by a kill: that scan counts as not finished
        // Empty lines are left out, so the set never holds an empty string. CatchUp relies on
        // that: it uses the empty string for a row without an entry id.
        if (end > at) ids.insert(text.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

void Rewrite(const CString& strMailboxDN, const std::vector<std::string>& ids)
{
    std::string text = Header(strMailboxDN);
    for (const std::string& id : ids) text += id + "\n";
    std::lock_guard<std::mutex> lock(g_lock);
    // The new text goes to a second file in the same folder and takes the old one's place only
    // when it was written in full. If the write or the move fails, the old mark stays in use and
    // merely holds more ids than needed.
    const CString strFile = MarkFile(strMailboxDN), strTemp = strFile + ".new";
    CreateDirectoryA(MarkFolder(), nullptr);
    HANDLE f = CreateFileA(strTemp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD put = 0;
    const BOOL bWritten = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size();
    CloseHandle(f);
    if (!bWritten || !MoveFileExA(strTemp, strFile, MOVEFILE_REPLACE_EXISTING)) {
        TNDTRACE("<listenmarks::Rewrite> %s not replaced <%d>", static_cast<LPCSTR>(strFile),
                 static_cast<int>(GetLastError()));
        DeleteFileA(strTemp);
    }
}

std::vector<size_t> ToCatchUp(const std::vector<std::string>& rows, const std::unordered_set<std::string>* pMark)
{
    std::vector<size_t> out;
    if (!pMark) {
        // With 1500 rows the loop starts at 500 and returns the indexes 500 to 1499; with 300 rows
        // it starts at 0 and returns them all. The size is compared before subtracting because
        // size_t would wrap below zero.
        for (size_t i = rows.size() > kWindowWithoutMark ? rows.size() - kWindowWithoutMark : 0; i < rows.size(); ++i)
            out.push_back(i);
        return out;
    }
    for (size_t i = 0; i < rows.size(); ++i)
        if (!pMark->count(rows[i])) out.push_back(i);
    return out;
}

// Reads the Inbox in one go, picks the rows through Load and ToCatchUp, and queues an item for
// each. A row is not marked here, so a message whose scan fails is found again next time. The mark
// is looked up by m_strObjectName, so Scanned must be given the same string.
HRESULT CatchUp(CAdviseSink* pSink)
{
    if (!pSink || pSink->m_bPublicFolder || !pSink->m_pMsgStore) return S_OK;
    IMsgStore* pStore = pSink->m_pMsgStore;
    ULONG cb = 0, ulType = 0;
    LPENTRYID lpInbox = nullptr;
    HRESULT hr = pStore->GetReceiveFolder(nullptr, 0, &cb, &lpInbox, nullptr);
    IMAPIFolder* pInbox = nullptr;
    if (SUCCEEDED(hr))
        hr = pStore->OpenEntry(cb, lpInbox, nullptr, MAPI_BEST_ACCESS, &ulType, reinterpret_cast<LPUNKNOWN*>(&pInbox));
    MAPIFreeBuffer(lpInbox);
    IMAPITable* pTable = nullptr;
    if (SUCCEEDED(hr)) hr = pInbox->GetContentsTable(0, &pTable);
    LPSRowSet pRows = nullptr;
    SizedSPropTagArray(3, cols) = {3, {PR_ENTRYID, PR_MESSAGE_CLASS_A, PR_SUBJECT_A}};
    if (SUCCEEDED(hr)) hr = HrQueryAllRows(pTable, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &pRows);
    if (pTable) pTable->Release();
    if (pInbox) pInbox->Release();
    if (FAILED(hr)) {
        TNDTRACE("<listenmarks::CatchUp> the Inbox of %s not read <%x>", static_cast<LPCSTR>(pSink->m_strObjectName),
                 static_cast<unsigned>(hr));
        return hr;
    }
    std::vector<std::string> ids;
    for (ULONG i = 0; i < pRows->cRows; ++i) {
        const SPropValue& v = pRows->aRow[i].lpProps[0];
        // A row without an entry id still gets an empty string, which keeps ids and the table's
        // rows at the same index. ToCatchUp returns such a row, and the tag test in the loop below
        // drops it.
        ids.push_back(v.ulPropTag == PR_ENTRYID ? IdText(v.Value.bin.cb, v.Value.bin.lpb) : std::string());
    }
    std::unordered_set<std::string> mark;
    const bool bMark = Load(pSink->m_strObjectName, mark);
    int nQueued = 0;
    for (size_t i : ToCatchUp(ids, bMark ? &mark : nullptr)) {
        const SRow& row = pRows->aRow[i];
        if (row.lpProps[0].ulPropTag != PR_ENTRYID) continue;
        // One scan at a time per message: a queued one is not queued again.
        if (IsQueued(row.lpProps[0].Value.bin.cb, row.lpProps[0].Value.bin.lpb)) continue;
        const LPCSTR pszClass = row.lpProps[1].ulPropTag == PR_MESSAGE_CLASS_A ? row.lpProps[1].Value.lpszA : "";
        if (tendo::IsSkippedMessageClass(pszClass, TRUE)) continue;
        auto* pItem = new NotThread;
        pItem->m_bPrivate = TRUE;
        pItem->m_ulObjType = MAPI_MESSAGE;
        pItem->m_strObjectName = pSink->m_strObjectName;
        pItem->m_strStoreDN = pSink->m_strStoreDN;
        pItem->m_nMonitorNumber = pSink->m_nMonitorNumber;
        pItem->m_strMessageClass = pszClass;
        pItem->m_strSubject = row.lpProps[2].ulPropTag == PR_SUBJECT_A ? row.lpProps[2].Value.lpszA : "";
        pItem->SetStoreEID(pSink->m_cbMsgStoreEID, pSink->m_lpMsgStoreEID);
        // The queue owns the item once AddToQueue returns true, so it must not be touched after
        // that. When the id cannot be copied or the queue refuses the item, it still belongs to
        // this function and is deleted.
        if (!pItem->SetEntryID(row.lpProps[0].Value.bin.cb, row.lpProps[0].Value.bin.lpb) || !AddToQueue(pItem)) {
            delete pItem;
            continue;
        }
        ++nQueued;
    }
    // The mark keeps only what is still in the Inbox.
    if (bMark && mark.size() > ids.size() + ids.size() / 10 + 100) {
        std::vector<std::string> keep;
        for (const std::string& id : ids)
            if (mark.count(id)) keep.push_back(id);
        Rewrite(pSink->m_strObjectName, keep);
    }
    TNDTRACE("<listenmarks::CatchUp> %s: %d of %d Inbox messages queued (%s)",
             static_cast<LPCSTR>(pSink->m_strObjectName), nQueued, static_cast<int>(pRows->cRows),
             bMark ? "after its mark" : "no mark: the last ones");
    FreeProws(pRows);
    // The count travels as a success code: zero and positive values pass SUCCEEDED, and failures
    // stay negative. Callers must not compare the result with S_OK to learn whether the call
    // worked.
    return static_cast<HRESULT>(nQueued);
}

}  // namespace listenmarks
