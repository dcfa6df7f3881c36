// Attachment rows (see AttachmentScan.h). Divided into: row access through
// the real library; queuing; the scan and write-back; the work records of a
// message's attachments; alert names and the header rewrite; the mailbox
// name of a message without a sender.
#include "AttachmentScan.h"
#include "EseLog.h"
#include "EseShim.h"
#include "LockGuard.h"
#include "MessageCapture.h"
#include "ProductKey.h"
#include "ScanDlls.h"
#include "SessionRegistry.h"
#include "WorkFileFormat.h"

#include <algorithm>
#include <memory>
#include <cstring>
#include <vector>

// Finds the attachments a session has saved, has the scan DLL look at each, and puts changed data
// back into the same database row. SaveAttachment only notes a row's id; ScanAttachments later
// takes the noted ids and runs ScanAttachment on each, which scans from memory or a temporary file
// and calls WriteBack when the data was changed. The session's work records tie the steps
// together: CallStoreScan adds one under the attachment's id, WriteBack looks its name up by that
// id, and RewriteTransportHeaders reads the records to rename attachments in the headers. Database
// calls go through REAL to the library's own functions.
#define REAL(name, proto) RealEse<decltype(&::proto)>(kEse_##name)

namespace {

// Both results are negative as LONG, so a plain test for failure would take a changed item for an
// error. The code below compares with them by value instead.
constexpr LONG kReplaced = static_cast<LONG>(0x80040202);
constexpr LONG kCleaned = static_cast<LONG>(0x80040204);
constexpr ULONG kPiece = 500000;
constexpr std::size_t kAlertPrefixLength = sizeof cvxwork::kAlertPrefix - 1;

// A work name of an alert text that took an item's place (any case).
bool IsAlertName(const char* name)
{
    const int n = static_cast<int>(kAlertPrefixLength);
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name, n, cvxwork::kAlertPrefix, n) == CSTR_EQUAL;
}

// JET_bitRetrieveCopy reads the copy buffer of an update being prepared, so an id set but not yet
// written by JetUpdate is already seen. Passing pri picks the offset inside a long value.
JET_ERR Retrieve(JET_SESID s, JET_TABLEID t, JET_COLUMNID col, void* pv, unsigned long cb, unsigned long* pcb,
                 JET_RETINFO* pri = nullptr)
{
    return REAL(JetRetrieveColumn, JetRetrieveColumn)(s, t, col, pv, cb, pcb, JET_bitRetrieveCopy, pri);
}

JET_ERR Set(JET_SESID s, JET_TABLEID t, JET_COLUMNID col, const void* pv, unsigned long cb, JET_GRBIT grbit,
            JET_SETINFO* psi = nullptr)
{
    return REAL(JetSetColumn, JetSetColumn)(s, t, col, pv, cb, grbit, psi);
}

// A table of the session's first database, closed with the object.
class CTable {
public:
    CTable(JET_SESID s, JET_DBID db, const char* pszName) : m_s(s)
    {
        m_err = REAL(JetOpenTable, JetOpenTableA)(s, db, pszName, nullptr, 0, 0x30000, &m_t);
        // A failed open leaves the nil id, so the destructor has nothing to close.
        if (m_err < 0)
            m_t = JET_tableidNil;
    }
    ~CTable()
    {
        if (m_t != JET_tableidNil)
            REAL(JetCloseTable, JetCloseTable)(m_s, m_t);
    }
    // A copy would close the same cursor twice.
    CTable(const CTable&) = delete;
    CTable& operator=(const CTable&) = delete;
    JET_ERR Error() const { return m_err; }
    JET_TABLEID Id() const { return m_t; }

    // Seeks the row whose index key is the given bytes (parts in order).
    JET_ERR Seek(const char* pszIndex, const void* pFirst, unsigned long cbFirst, const void* pSecond,
                 unsigned long cbSecond, const char* pszTrace)
    {
        JET_ERR err = REAL(JetSetCurrentIndex2, JetSetCurrentIndex2A)(m_s, m_t, pszIndex, 0);
        if (err < 0) {
            EseTrace("%s>### JetSetCurrentIndex2 failed %08lx", pszTrace, static_cast<unsigned long>(err));
            return err;
        }
        // JET_bitNewKey starts the key afresh; the second part is appended without it. The parts
        // must come in the order of the index's columns, or the seek looks for another key.
        err = REAL(JetMakeKey, JetMakeKey)(m_s, m_t, pFirst, cbFirst, JET_bitNewKey);
        if (err >= 0 && pSecond)
            err = REAL(JetMakeKey, JetMakeKey)(m_s, m_t, pSecond, cbSecond, 0);
        if (err < 0) {
            EseTrace("%s>### JetMakeKey failed %08lx", pszTrace, static_cast<unsigned long>(err));
            return err;
        }
        // Only an exact match counts. On success the cursor stands on the row and stays there for
        // as long as this object lives.
        err = REAL(JetSeek, JetSeek)(m_s, m_t, JET_bitSeekEQ);
        if (err < 0)
            EseTrace("%s>### JetSeek failed %08lx", pszTrace, static_cast<unsigned long>(err));
        return err;
    }

private:
    JET_SESID m_s;
    JET_TABLEID m_t = JET_tableidNil;
    JET_ERR m_err;
};

// The row with the key in a table of that name, tried in each of the
// session's databases (one session may hold both stores); the session's own
// store's attachment table name first. Null when no row matches.
std::unique_ptr<CTable> OpenRow(CEseSession* c, const std::vector<const char*>& names, const char* pszIndex,
                                const void* pFirst, unsigned long cbFirst, const void* pSecond, unsigned long cbSecond,
                                const char* pszTrace, JET_ERR& err)
{
    // The answer when the session has no database at all. Otherwise err ends up holding the last
    // attempt's failure, which is what the callers trace and return.
    err = JET_errObjectNotFound;
    // All databases are tried under the first name before the second name is used, and the first
    // match wins. The table is handed over open, so the caller must keep the pointer while it uses
    // the cursor.
    for (const char* name : names)
        for (JET_DBID db : c->Databases()) {
            auto t = std::make_unique<CTable>(c->SessionId(), db, name);
            if ((err = t->Error()) < 0)
                continue;
            if ((err = t->Seek(pszIndex, pFirst, cbFirst, pSecond, cbSecond, pszTrace)) >= 0)
                return t;
        }
    return nullptr;
}

std::vector<const char*> AttachTables(CEseSession* c)
{
    // Both names are listed either way; the flag changes only which one is tried first.
    if (c->GetFlags() & ESF_PublicDatabase)
        return {"1-D", "1-24"};
    return {"1-24", "1-D"};
}

std::string NarrowW(const WCHAR* pw, int cch)
{
    if (cch <= 0)
        return {};
    char sz[513] = {};
    // A name that needs more than 512 bytes makes the conversion fail and comes back empty, so
    // ReadAttachmentName goes on to its next column.
    int n = WideCharToMultiByte(CP_ACP, 0, pw, cch, sz, 512, nullptr, nullptr);
    if (n <= 0)
        return {};
    sz[n] = 0;
    return sz;
}

// The display name, else the file name, else the long file name.
std::string ReadAttachmentName(CEseSession* c, JET_TABLEID t)
{
    for (int col : {13, 14, 15}) {
        WCHAR w[512];
        unsigned long got = 0;
        JET_ERR err = Retrieve(c->SessionId(), t, c->GetColumnId(col), w, sizeof w, &got);
        // Warnings are skipped like errors: an empty column, or a name longer than the 512
        // characters of the buffer, leads to the next column.
        if (err != 0)
            continue;
        // The length comes in bytes, two for each character, and the text need not end in a null.
        std::string n = NarrowW(w, static_cast<int>(std::min<unsigned long>(got, sizeof w) / 2));
        if (!n.empty() || col == 15)
            return n;
    }
    return {};
}

// Text of the ANSI code page in UTF-16; empty when it does not convert.
std::wstring WidenA(const std::string& s)
{
    int n = s.empty() ? 0 : MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Wraps a Win32 error as an HRESULT: ERROR_READ_FAULT, 30, becomes 0x8007001E. Error 0 still gives
// a failure code, so a short write that set no error is not taken for success.
HRESULT ToHr(DWORD e) { return static_cast<HRESULT>(0x80070000 | (e & 0xFFFF)); }

HANDLE MakeTempFile()
{
    char dir[MAX_PATH], name[MAX_PATH];
    // With 0 as its number GetTempFileNameA creates the file itself, hence OPEN_EXISTING below.
    // The file is deleted when its handle is closed, so each way out of ScanAttachment has to
    // close it.
    if (!GetTempPathA(MAX_PATH, dir) || !GetTempFileNameA(dir, "CVX", 0, name))
        return INVALID_HANDLE_VALUE;
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

} // namespace

// ---- Queuing -------------------------------------------------------------------

void RecordCopiedAttachment(CEseSession* c, JET_TABLEID t, const BYTE* p, unsigned long cb)
{
    // The flag is used up by the first write with data after the copy was prepared; later writes
    // return here.
    if (!p || !cb || !(c->GetFlags() & ESF_InsertCopyPrepared))
        return;
    c->SetFlags(0, ESF_InsertCopyPrepared);
    // Eight bytes have the size of an id, so the written value itself is noted as one. The row's
    // own id in column 11 is noted as well, when it is there and not zero.
    if (cb == 8) {
        ULONG id[2];
        std::memcpy(id, p, 8);
        c->AddCopiedId(id[0], id[1]);
    }
    ULONG id[2] = {};
    unsigned long got = 0;
    if (Retrieve(c->SessionId(), t, c->GetColumnId(11), id, 8, &got) == 0 && got == 8 && (id[0] || id[1]))
        c->AddCopiedId(id[0], id[1]);
}

void SaveAttachment(CEseSession* c, JET_TABLEID t, unsigned long cb, JET_GRBIT grbit, const JET_SETINFO* psi)
{
    ULONG id[2] = {};
    unsigned long got = 0;
    // A row without a full, nonzero id cannot be found again by ScanAttachment, so it is not
    // queued.
    if (Retrieve(c->SessionId(), t, c->GetColumnId(11), id, 8, &got) != 0 || got != 8 || (!id[0] && !id[1]))
        return;
    EseTrace("SaveAttachment Session=%d Key=%08lx%08lx size=%d pDataIn=%x mode=%d struc=%x",
             static_cast<int>(c->SessionId()), id[0], id[1], static_cast<int>(cb), 0, static_cast<int>(grbit),
             psi ? 1 : 0);
    // The flag and the id go together: ScanAttachments returns at once when the flag is not set,
    // whatever ids are queued.
    c->SetFlags(ESF_AttachmentsPending, 0);
    c->AddPendingId(id[0], id[1]);
}

void ScanAttachments(CEseSession* c)
{
    if (!(c->GetFlags() & ESF_AttachmentsPending))
        return;
    EseTrace("ScanAttachments> Start");
    CEseSession::AttachIdList ids;
    // The ids move to a local list, which is passed to RemoveIdsFromAllSessions before the first
    // scan starts.
    c->TakeAttachmentIds(ids);
    RemoveIdsFromAllSessions(&ids);
    // The result is dropped, so an attachment that fails does not keep the rest from being
    // scanned.
    for (auto& id : ids)
        ScanAttachment(c, id.first, id.second);
}

ULONG GetScanInMemorySize()
{
    // The limit in bytes up to which ScanAttachment works in memory: at 6000000 an attachment of
    // just that size is read into memory and one of 6000001 goes through a file. The value
    // outlives the call, so when a later registry read fails the last good value stays in force,
    // not the default.
    static ULONG s_threshold = 6000000;
    static DWORD s_lastRead = 0;
    static bool s_read = false;
    DWORD now = GetTickCount();
    // The registry is read at most once in 30 seconds. The unsigned difference stays right when
    // the tick count wraps to zero.
    if (!s_read || now - s_lastRead >= 30000) {
        s_read = true;
        s_lastRead = now;
        HKEY k;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &k) == ERROR_SUCCESS) {
            DWORD v = 0, cb = 4;
            if (RegQueryValueExA(k, "ScanInMemorySize", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb) ==
                    ERROR_SUCCESS &&
                cb == 4)
                s_threshold = v;
            RegCloseKey(k);
        }
    }
    return s_threshold;
}

// ---- Scan and write-back -----------------------------------------------------------

namespace {

// Runs the store scan on whatever the caller has put into the session, a memory block or a
// temporary file, so one of them must be set first. A changed item gets its work record here,
// under the attachment's id; without it WriteBack finds no name and leaves the row alone.
LONG CallStoreScan(CEseSession* c, const std::string& name, const WCHAR* pwszFallback, ULONG low, ULONG high)
{
    WCHAR w[513] = {};
    // The fallback is used for an empty name and for one that does not fit into 512 characters
    // with its terminator.
    if (name.empty() || !MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, w, 512))
        lstrcpyW(w, pwszFallback);
    // Cleared first, so that a name left by an earlier item cannot end up in this one's work
    // record.
    c->ItemName()[0] = 0;
    return CallScanDll(c, g_scanDlls.store.pfnAndClean2 && g_scanDlls.bStoreInit, [&](DWORD* pWord, char* pOut) {
        LONG r = g_scanDlls.store.pfnAndClean2(g_scanDlls.pStoreConfig, w, pWord, pOut, 1000, 0, 0);
        if (r == kReplaced || r == kCleaned) {
            if (HANDLE h = c->AttachmentTempFile(); h != INVALID_HANDLE_VALUE && h)
                SetFilePointer(h, 0, nullptr, FILE_BEGIN);
            c->AddWorkRecord(c->ItemName(), nullptr, 0, low, high);
        }
        return r;
    });
}

// The replaced data back into the row, in a transaction of the shim's own;
// any failure rolls it back and leaves the row as it was.
HRESULT WriteBack(CEseSession* c, JET_TABLEID t, ULONG low, ULONG high, ULONG cbBefore, const BYTE* pData,
                  ULONG cbData, HANDLE hFile)
{
    JET_SESID s = c->SessionId();
    int id = static_cast<int>(s);
    // hFile is null on the memory road; on the file road the new data is whatever the temporary
    // file now holds.
    ULONG cbNew = hFile ? GetFileSize(hFile, nullptr) : cbData;
    LONG size = 0;
    unsigned long got = 0;
    bool newSize = Retrieve(s, t, c->GetColumnId(17), &size, 4, &got) == 0 && got == 4 && size;
    // Column 17 is moved by the difference, as it may count more than the data: 5000 with 1200
    // bytes replaced by 300 becomes 4100. It is written back only when the row had a nonzero size.
    size += static_cast<LONG>(cbNew) - static_cast<LONG>(cbBefore);
    const char* name = c->FindWorkRecordName(low, high);
    // This leaves before the transaction begins, so the row is unchanged and the caller still sees
    // that the item was to be replaced.
    if (!name || !*name)
        return kReplaced;
    const char* hash = std::strchr(name, '#');
    bool alert = IsAlertName(name) && hash;
    // The character just before '#' tells why the item was replaced and chooses the name in
    // GetReplaceName. Data that was cleaned, not replaced by an alert, has no such name and keeps
    // its own file name.
    char kind[2] = {alert ? hash[-1] : '\0', 0};
    JET_ERR err = REAL(JetBeginTransaction, JetBeginTransaction)(s);
    if (err < 0) {
        EseTrace("### ScanAttachment> Cannot begin transaction to write; key=%08lx%08lx size=%d name=%s hr=%08lx "
                 "Session=%d", low, high, static_cast<int>(cbNew), name, static_cast<unsigned long>(err), id);
        return err;
    }
    const char* what = "Cannot prepare update; ";
    err = REAL(JetPrepareUpdate, JetPrepareUpdate)(s, t, JET_prepReplaceNoLock);
    if (err >= 0) {
        what = "Cannot store attachment; ";
        // Cuts the old value to nothing first. The new data is appended below, so without this it
        // would follow the old data.
        err = Set(s, t, c->GetColumnId(12), nullptr, 0, JET_bitSetOverwriteLV | JET_bitSetSizeLV);
    }
    if (err >= 0 && !hFile && cbData)
        err = Set(s, t, c->GetColumnId(12), pData, cbData, JET_bitSetAppendLV);
    if (err >= 0 && hFile) {
        std::vector<BYTE> piece(kPiece);
        SetFilePointer(hFile, 0, nullptr, FILE_BEGIN);
        ULONG total = 0;
        // A file of 1200000 bytes goes in as 500000, 500000 and 200000. A read error ends the loop
        // just as the end of the file does.
        for (DWORD n = 0; err >= 0 && ReadFile(hFile, piece.data(), kPiece, &n, nullptr) && n; total += n) {
            JET_SETINFO si{sizeof si, total, 1};
            err = Set(s, t, c->GetColumnId(12), piece.data(), n, JET_bitSetAppendLV, &si);
        }
        // Tells a read error from the end of the file: fewer bytes than the file's size means
        // failure, and the rollback keeps a cut-off value out of the row.
        if (err >= 0 && total != cbNew) {
            err = static_cast<JET_ERR>(ToHr(ERROR_READ_FAULT));
        }
    }
    if (err >= 0) {
        if (newSize)
            Set(s, t, c->GetColumnId(17), &size, 4, JET_bitSetOverwriteLV | JET_bitSetSizeLV);
        if (alert) {
            std::wstring w = WidenA(GetReplaceName(kind));
            if (w.empty())
                w = L"alert.txt";
            // The three name columns that ReadAttachmentName reads all get the alert name. A
            // failure here is only traced, so the replaced data is still stored.
            for (int col : {13, 14, 15})
                if (JET_ERR e = Set(s, t, c->GetColumnId(col), w.data(), static_cast<unsigned long>(2 * w.size()),
                                    JET_bitSetOverwriteLV | JET_bitSetSizeLV);
                    e < 0)
                    EseTrace(col == 13 ? "### WriteAlertTxt> Cannot write Alert.Txt (1); hr=%08lx"
                                       : "### WriteAlertTxt> Cannot writes Alert.Txt (1); hr=%08lx",
                             static_cast<unsigned long>(e));
            // Eight bytes are the four UTF-16 characters without the terminator.
            if (JET_ERR e = Set(s, t, c->GetColumnId(16), L".txt", 8, JET_bitSetOverwriteLV | JET_bitSetSizeLV); e < 0)
                EseTrace("### WriteAlertTxt> Cannot writes extension .Txt; hr=%08lx", static_cast<unsigned long>(e));
        }
        what = "Cannot perform write update; ";
        err = REAL(JetUpdate, JetUpdate)(s, t, nullptr, 0, nullptr);
    }
    if (err >= 0) {
        what = "Cannot commit writes; ";
        err = REAL(JetCommitTransaction, JetCommitTransaction)(s, 0);
    }
    // The transaction is still open after any failed step, a failed commit included, and has to be
    // ended before the session goes on.
    if (err < 0) {
        EseTrace("### ScanAttachment> %skey=%08lx%08lx size=%d name=%s hr=%08lx Session=%d", what, low, high,
                 static_cast<int>(cbNew), name, static_cast<unsigned long>(err), id);
        REAL(JetRollback, JetRollback)(s, 0);
        return err;
    }
    EseTrace("ScanAttachment> virus; Key=%08lx%08lx Name=%s NewSize=%d Session=%d", low, high, name,
             static_cast<int>(cbNew), id);
    return 0;
}

} // namespace

// Opens its own cursor on the row, reads the data, scans it and writes a change back. Returns 0
// when nothing was found or the change was stored; otherwise the database's, Win32's or the scan's
// own code. The table object must live to the end, because WriteBack updates through the same
// cursor.
HRESULT ScanAttachment(CEseSession* c, ULONG low, ULONG high)
{
    if (!low && !high)
        return 0;
    JET_SESID s = c->SessionId();
    int id = static_cast<int>(s);
    // The index key is this one byte followed by the eight bytes of the id.
    BYTE kind = 0;
    ULONG key[2] = {low, high};
    JET_ERR err;
    auto table = OpenRow(c, AttachTables(c), "MsgFolderIndex6", &kind, 1, key, 8, "ScanAttachment", err);
    if (!table) {
        EseTrace("### ScanAttachment> Cannot find key=%08lx%08lx; hr=%08lx Session=%d", low, high,
                 static_cast<unsigned long>(err), id);
        return err;
    }
    JET_TABLEID t = table->Id();
    unsigned long cb = 0;
    err = Retrieve(s, t, c->GetColumnId(12), nullptr, 0, &cb);
    // Asking with no buffer yields the truncation warning together with the full size, so that
    // warning is the normal answer here.
    if (err != 0 && err != JET_wrnBufferTruncated) {
        EseTrace("### ScanAttachment> Cannot read attachment size; key=%08lx%08lx hr=%08lx Session=%d", low, high,
                 static_cast<unsigned long>(err), id);
        return err;
    }
    std::string name = ReadAttachmentName(c, t);
    HRESULT hr;
    if (cb <= GetScanInMemorySize()) {
        BYTE* p = cb ? static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, cb)) : nullptr;
        if (cb && !p) {
            EseTrace("### ScanAttachment> Cannot allocate mem key=%08lx%08lx size=%d Session=%d", low, high,
                     static_cast<int>(cb), id);
            return E_OUTOFMEMORY;
        }
        unsigned long got = 0;
        err = cb ? Retrieve(s, t, c->GetColumnId(12), p, cb, &got) : 0;
        // Here truncation is an error: the value grew after its size was taken, and a scan would
        // see only its beginning.
        if (err != 0) {
            EseTrace("### ScanAttachment> Cannot read attachmentdata; key=%08lx%08lx size=%d hr=%08lx  Session=%d", low,
                     high, static_cast<int>(cb), static_cast<unsigned long>(err), id);
            HeapFree(GetProcessHeap(), 0, p);
            return err;
        }
        // The data may have come shorter than its size said: the scan sees
        // what was read, never the rest of the block.
        ULONG cbRead = std::min<ULONG>(got, cb);
        EseTrace("ScanAttachment> send to engine; Session=%d key=%08lx%08lx size=%d name=%s", id, low, high,
                 static_cast<int>(cbRead), name.c_str());
        hr = 0;
        // An empty attachment has no block and is not scanned; hr stays 0.
        if (p) {
            c->ResetAttachment(nullptr, 0);
            // The block stays owned by this function. After the scan the session may hold other
            // data in its place, which is why WriteBack is given the session's pointer and length
            // and not p.
            c->BorrowAttachment(p, cbRead);
            hr = CallStoreScan(c, name, L" ", low, high);
        }
        if (hr == kReplaced || hr == kCleaned)
            hr = WriteBack(c, t, low, high, cbRead, c->Attachment(), c->AttachmentLength(), nullptr);
        else
            EseTrace("ScanAttachment> novirus; key=%08lx%08lx size=%d name=%s Session=%d", low, high,
                     static_cast<int>(cb), name.c_str(), id);
        // The session must let go of the block before it is freed, and only after WriteBack has
        // used the data.
        c->ResetAttachment(nullptr, 0);
        HeapFree(GetProcessHeap(), 0, p);
        return hr;
    }
    // File road: the data through a temporary file in pieces.
    HANDLE h = MakeTempFile();
    if (h == INVALID_HANDLE_VALUE)
        return E_FAIL;
    // Between 5000 and 500000 bytes: an attachment of 7000000 is copied in 14 pieces, and a small
    // one sent here by a low limit still gets a buffer of 5000.
    ULONG pieceSize = std::max<ULONG>(5000, std::min<ULONG>(cb, kPiece));
    std::vector<BYTE> piece(pieceSize);
    for (ULONG off = 0; off < cb;) {
        JET_RETINFO ri{sizeof ri, off, 1, 0};
        unsigned long got = 0;
        err = Retrieve(s, t, c->GetColumnId(12), piece.data(), pieceSize, &got, &ri);
        if (err != 0 && err != JET_wrnBufferTruncated) {
            EseTrace("### ScanAttachment> Cannot read attachmentdata; key=%08lx%08lx size=%d hr=%08lx Session=%d", low,
                     high, static_cast<int>(cb), static_cast<unsigned long>(err), id);
            CloseHandle(h);
            return err;
        }
        // The count returned covers everything from the offset on, not just what fitted: the first
        // read of 7000000 bytes reports them all while the buffer holds 500000.
        DWORD n = std::min<DWORD>(got, pieceSize), written = 0;
        // No data before the expected size is reached means the value has shrunk. Without this
        // check the offset would stand still and the loop would not end.
        if (!n || !WriteFile(h, piece.data(), n, &written, nullptr) || written != n) {
            hr = n ? ToHr(GetLastError()) : E_FAIL;
            EseTrace("### ScanAttachment> Cannot write attachmentdata into tempfile; key=%08lx%08lx size=%d hr=%08lx "
                     "Session=%d", low, high, static_cast<int>(cb), static_cast<unsigned long>(hr), id);
            CloseHandle(h);
            return hr;
        }
        off += written;
    }
    EseTrace("ScanAttachment> send to engine; Session=%d key=%08lx%08lx size=%d name=%s", id, low, high,
             static_cast<int>(cb), name.c_str());
    // Drops any memory block still held, so that the session offers the scan only the temporary
    // file.
    c->ResetAttachment(nullptr, 0);
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    c->SetAttachmentTempFile(h);
    hr = CallStoreScan(c, name, L"%s", low, high);
    // The session gives up the handle before it is closed below. WriteBack gets it directly, since
    // the replacement is read from the same file.
    c->SetAttachmentTempFile(INVALID_HANDLE_VALUE);
    if (hr == kReplaced || hr == kCleaned)
        hr = WriteBack(c, t, low, high, cb, nullptr, 0, h);
    else
        EseTrace("ScanAttachment> novirus; Session=%d key=%08lx%08lx size=%d name=%s", id, low, high,
                 static_cast<int>(cb), name.c_str());
    CloseHandle(h);
    return hr;
}

// ---- Work records of a message's attachments ------------------------------------------

void CollectMessageAttachments(CEseSession* c, JET_TABLEID msgTable)
{
    JET_SESID s = c->SessionId();
    unsigned long cb = 0;
    // Entries are 12 bytes long, so a shorter list names no attachment.
    if (Retrieve(s, msgTable, c->GetColumnId(6), nullptr, 0, &cb) < 0 || cb < 12)
        return;
    std::vector<BYTE> list(cb);
    unsigned long got = 0;
    if (Retrieve(s, msgTable, c->GetColumnId(6), list.data(), cb, &got) != 0)
        return;
    got = std::min(got, cb);
    // The first eight bytes of an entry are the attachment's id. A list of 30 bytes holds two
    // entries, and the last six bytes are ignored. An attachment that is missing, empty or
    // unreadable is skipped and the others are still recorded.
    for (unsigned long e = 0; e + 12 <= got; e += 12) {
        BYTE kind = 0;
        JET_ERR err;
        auto table = OpenRow(c, AttachTables(c), "MsgFolderIndex6", &kind, 1, &list[e], 8, "AddAttachmentWorkRecord", err);
        if (!table)
            continue;
        std::string name = ReadAttachmentName(c, table->Id());
        unsigned long cbData = 0;
        Retrieve(s, table->Id(), c->GetColumnId(12), nullptr, 0, &cbData);
        if (!cbData)
            continue;
        std::vector<BYTE> data(cbData);
        unsigned long n = 0;
        if (Retrieve(s, table->Id(), c->GetColumnId(12), data.data(), cbData, &n) != 0)
            continue;
        // Recorded with id 0, which ScanAttachment refuses, so these records do not stand for a
        // scanned row.
        c->AddWorkRecord(name.c_str(), data.data(), std::min(n, cbData), 0, 0);
    }
}

// ---- Alert names and the header rewrite ----------------------------------------------

std::string GetReplaceName(const char* pszKind)
{
    // Kinds "1" and "3" have a name in the registry; null or any other kind gives "alert.txt". A
    // value of "Virus" becomes "Virus.txt".
    const char* value = !pszKind ? nullptr
                        : std::strcmp(pszKind, "1") == 0 ? "ReplaceName_Infected"
                        : std::strcmp(pszKind, "3") == 0 ? "ReplaceName_Blocked"
                                                         : nullptr;
    HKEY k;
    if (value && RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &k) == ERROR_SUCCESS) {
        char sz[261] = {};
        // One byte less than the buffer, as a registry string may come without its terminator. A
        // longer value fails the read and the default name is used.
        DWORD cb = 260, type = 0;
        LONG l = RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<BYTE*>(sz), &cb);
        RegCloseKey(k);
        sz[260] = 0;
        if (l == ERROR_SUCCESS && type == REG_SZ && sz[0])
            return std::string(sz) + ".txt";
    }
    return "alert.txt";
}

// Puts the alert name in place of each quoted former file name in the headers, for every alert
// among the work records. Returns false with headers untouched when there is no usable record;
// true means headers holds the text to use, even if no name occurred in it.
bool RewriteTransportHeaders(CEseSession* c, const BYTE* p, unsigned long cb, std::string& headers)
{
    if (!p || !cb)
        return false;
    bool changed = false;
    for (ULONG i = 0; i < c->WorkRecordCount(); ++i) {
        const char* name = c->WorkRecords()[i].pszName;
        if (!name || std::strlen(name) < kAlertPrefixLength || !IsAlertName(name))
            continue;
        const char* hash = std::strchr(name, '#');
        const char* dot = hash ? std::strrchr(hash + 1, '.') : nullptr;
        if (!hash || hash == name || !dot)
            continue;
        // The former name lies between the first '#' and the last dot: a name ending in
        // 1#invoice.com.txt gives "invoice.com" and kind "1".
        std::string former(hash + 1, dot);
        if (former.empty() || former.size() >= 1024)
            continue;  // an empty name would match every empty quoted text
        if (!changed) {
            headers.assign(reinterpret_cast<const char*>(p), cb);
            // The text ends at its first null byte, if it has one inside the given length.
            headers.resize(std::strlen(headers.c_str()));
            changed = true;
        }
        char kind[2] = {hash[-1], 0};
        std::string a = "\"" + GetReplaceName(kind).substr(0, 253) + "\"";
        std::string b = "\"" + former + "\"";
        // Only the letters A to Z are folded, one byte for one byte, so a position found in the
        // lower-case copy is the same position in headers.
        for (auto& ch : b)
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
        // The copy is made anew for each record, because the record before may have changed the
        // text.
        std::string lower = headers, out;
        for (auto& ch : lower)
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
        size_t from = 0;
        for (size_t at; (at = lower.find(b, from)) != std::string::npos; from = at + b.size()) {
            out.append(headers, from, at - from);
            // A shorter name is filled up with spaces after the closing quote to keep the length:
            // "alert.txt" is 11 characters with its quotes and "invoice.com" 13, so two spaces
            // follow. A longer one makes the headers grow.
            out += a.size() <= b.size() ? a + std::string(b.size() - a.size(), ' ') : a;
        }
        out.append(headers, from, std::string::npos);
        headers = out;
    }
    return changed;
}

// ---- Mailbox name of a message without a sender -----------------------------------------

namespace {

// Goes from a folder's key to the key of its mailbox through the folder's row. 0 stands for every
// failure, so the caller needs no other error check.
ULONGLONG GetMailBoxKey(CEseSession* c, ULONGLONG folder)
{
    if (!folder)
        return 0;
    JET_SESID s = c->SessionId();
    JET_ERR err;
    auto pt = OpenRow(c, {"Folders"}, "FoldersIndex1", &folder, 8, nullptr, 0, "GetMailBoxKey", err);
    if (!pt) {
        EseTrace("GetMailBoxKey>### RealJetOpenTable for Folders failed %08lx", static_cast<unsigned long>(err));
        return 0;
    }
    CTable& t = *pt;
    JET_COLUMNID col = LookUpColumn(s, t.Id(), "Q6764");
    ULONGLONG mailbox = 0;
    unsigned long got = 0;
    if (!col) {
        EseTrace("GetMailBoxKey>### Cannot retrieve MB id %08lx", 0ul);
        return 0;
    }
    if ((err = Retrieve(s, t.Id(), col, &mailbox, 8, &got)) != 0 || got != 8) {
        EseTrace("GetMailBoxKey>### Cannot retrieve MB key %08lx", static_cast<unsigned long>(err));
        return 0;
    }
    return mailbox;
}

// Reads the mailbox's name from its row and makes it the session's sender.
HRESULT SetMailBoxName(CEseSession* c, ULONGLONG mailbox)
{
    if (!mailbox)
        return E_INVALIDARG;
    JET_SESID s = c->SessionId();
    JET_ERR err;
    auto pt = OpenRow(c, {"Mailbox"}, "MailboxIndex2", &mailbox, 8, nullptr, 0, "SetMailBoxName", err);
    if (!pt) {
        EseTrace("SetMailBoxName>### RealJetOpenTable for MailBox failed %08lx", static_cast<unsigned long>(err));
        return E_FAIL;
    }
    CTable& t = *pt;
    JET_COLUMNID col = LookUpColumn(s, t.Id(), "S3001");
    if (!col) {
        EseTrace("SetMailBoxName>### cannot retrieve MB name id %08lx", 0ul);
        return E_FAIL;
    }
    unsigned long cb = 0;
    // Any answer but truncation, such as the warning for an empty column, means there is no name
    // to read.
    if (Retrieve(s, t.Id(), col, nullptr, 0, &cb) != JET_wrnBufferTruncated || cb < 2)
        return E_FAIL;
    std::vector<WCHAR> w(cb / 2);
    unsigned long got = 0;
    if (Retrieve(s, t.Id(), col, w.data(), static_cast<unsigned long>(w.size() * 2), &got) != 0)
        return E_FAIL;
    int cch = static_cast<int>(std::min<unsigned long>(got, w.size() * 2) / 2);
    // Two bytes for each UTF-16 character, enough for a double-byte code page, and one for the
    // terminator: "Bob" takes 6 bytes in the row and gets a buffer of 7.
    std::vector<char> name(cb + 1, 0);
    int n = WideCharToMultiByte(CP_ACP, 0, w.data(), cch, name.data(), static_cast<int>(cb), nullptr, nullptr);
    if (n <= 0)
        return E_FAIL;
    name[n] = 0;
    return c->SetSender(name.data());
}

} // namespace

// Follows the message's folder key to the mailbox key and from there to the name, each step
// needing the one before. Returns 1, which is not a failure code, when the table has no folder
// column, and E_FAIL when a key cannot be read or is 0.
HRESULT CheckForSenderMissing(CEseSession* c, JET_TABLEID t)
{
    if (!c || t == static_cast<JET_TABLEID>(-1))
        return E_INVALIDARG;
    if (!c->SessionId())
        return E_FAIL;
    JET_COLUMNID col = LookUpColumn(c->SessionId(), t, "Q6748");
    if (!col)
        return 1;
    ULONGLONG folder = 0;
    unsigned long got = 0;
    if (JET_ERR err = Retrieve(c->SessionId(), t, col, &folder, 8, &got); err != 0 || got != 8) {
        EseTrace("CheckForSenderMissing>### Cannot retrieve folder key %08lx", static_cast<unsigned long>(err));
        return E_FAIL;
    }
    ULONGLONG mailbox = GetMailBoxKey(c, folder);
    return mailbox ? SetMailBoxName(c, mailbox) : E_FAIL;
}
