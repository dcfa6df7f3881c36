// CEseSession (see EseSession.h). Divided into: construction and the message
// state; lists; columns; texts; work records and queued attachments.
#include "EseSession.h"
#include "LockGuard.h"

#include <algorithm>
#include <cstring>

// Keeps what the shim knows of one database session and lets go of it in step with the messages
// and transactions passing through. Captured texts, work records and their temporary files last
// for one message and end in ResetMessageState. Table and database lists last until an entry is
// removed, and a column id stays once found. Queued attachment ids follow the transactions
// instead: NoteQueued stores a level, a commit lowers it, a rollback drops the ids of the undone
// levels, and TakeAttachmentIds hands over what is left.
const char* const g_apszEseColumns[kEseColumnCount] = {
    "N67b0", "S70",   "N67b6", "N67b4", "N1009", "Le08",  "N67b3", "S7d",   "S1008",
    "L1007", "L1006", "Q674a", "N3701", "S3001", "S3704", "S3707", "S3703", "Le20"};

namespace {

// The copy belongs to the caller and is freed with HeapFreeNull. psz must not be null, which is
// why callers pass "" in its place.
char* HeapCopy(const char* psz)
{
    size_t n = std::strlen(psz) + 1;
    auto* p = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, n));
    if (p)
        std::memcpy(p, psz, n);
    return p;
}

void HeapFreeNull(void* p)
{
    if (p)
        HeapFree(GetProcessHeap(), 0, p);
}

} // namespace

// ---- Construction and the message state ----------------------------------

CEseSession::CEseSession(JET_SESID sesid) : m_sesid(sesid)
{
    InitializeCriticalSection(&m_cs);
    // The array has no initial values of its own, and AddWorkRecord and ResetMessageState rely on
    // an invalid handle meaning "no file".
    for (auto& r : m_records)
        r = {nullptr, INVALID_HANDLE_VALUE, 0, 0};
}

CEseSession::~CEseSession()
{
    // ResetMessageState takes no lock of this object, so it can run after the deletion. A locking
    // call added there would need this order reversed.
    DeleteCriticalSection(&m_cs);
    ResetMessageState();
}

void CEseSession::ResetMessageState()
{
    HeapFreeNull(m_pszSubject);
    m_pszSubject = nullptr;
    m_body.Reset(nullptr, 0);
    m_attachment.Reset(nullptr, 0);
    HeapFreeNull(m_pszSender);
    m_pszSender = nullptr;
    ClearRecipients();
    for (auto& r : m_records) {
        HeapFreeNull(r.pszName);
        // Both null and the invalid value count as no file. Closing also deletes the file, because
        // AddWorkRecord opens it with delete-on-close.
        if (r.hTempFile != INVALID_HANDLE_VALUE && r.hTempFile)
            CloseHandle(r.hTempFile);
        r = {nullptr, INVALID_HANDLE_VALUE, 0, 0};
    }
    m_szItemName[0] = 0;
    m_ulRecords = 0;
    m_cbStoredBody = 0;
    // SubjectBlocked, AttachmentsPending and the column flags stay, as do the queued ids: those
    // belong to the transactions, not to the message.
    SetFlags(0, ESF_DataCaptured);
    SetFlags(0, ESF_InsertCopyPrepared | ESF_NamesToResolve);
}

// ---- Lists ------------------------------------------------------------------

int CEseSession::AddDatabase(JET_DBID dbid)
{
    CLockGuard g(&m_cs);
    g.Lock();
    if (std::find(m_databases.begin(), m_databases.end(), dbid) != m_databases.end())
        return 1;
    m_databases.push_back(dbid);
    return 0;
}

void CEseSession::RemoveDatabase(JET_DBID dbid)
{
    CLockGuard g(&m_cs);
    g.Lock();
    auto it = std::find(m_databases.begin(), m_databases.end(), dbid);
    if (it != m_databases.end())
        m_databases.erase(it);
}

std::vector<JET_DBID> CEseSession::Databases()
{
    CLockGuard g(&m_cs);
    g.Lock();
    std::vector<JET_DBID> list = m_databases;
    auto current = std::find(list.begin(), list.end(), m_currentDb);
    // Moves the current database to the front and keeps the order of the others: with 7 current,
    // {3, 5, 7} becomes {7, 3, 5}. If it is not in the list, the order stays.
    if (current != list.end())
        std::rotate(list.begin(), current, current + 1);
    return list;
}

void CEseSession::SetPublicDatabaseId(JET_DBID dbid)
{
    CLockGuard g(&m_cs);
    g.Lock();
    m_publicDb = dbid;
}

void CEseSession::SetTableDatabase(JET_TABLEID tableid, JET_DBID dbid)
{
    CLockGuard g(&m_cs);
    g.Lock();
    // A table id seen before gets its new database in place. EnterTable stops at the first match,
    // so a second entry would have no effect.
    for (auto& [t, db] : m_tableDatabases)
        if (t == tableid) {
            db = dbid;
            return;
        }
    m_tableDatabases.emplace_back(tableid, dbid);
}

void CEseSession::EnterTable(JET_TABLEID tableid)
{
    CLockGuard g(&m_cs);
    g.Lock();
    // A table that was not registered changes nothing: the current database and the public mark
    // stay as the last known table left them.
    for (auto& [t, db] : m_tableDatabases)
        if (t == tableid) {
            m_currentDb = db;
            // With both stores in one session, the message's own store
            // decides; a session of one store keeps its mark.
            if (m_publicDb && m_databases.size() > 1)
                m_ulFlags = db == m_publicDb ? m_ulFlags | ESF_PublicDatabase : m_ulFlags & ~ESF_PublicDatabase;
            return;
        }
}

BOOL CEseSession::HasDatabase(JET_DBID dbid)
{
    CLockGuard g(&m_cs);
    g.Lock();
    return std::find(m_databases.begin(), m_databases.end(), dbid) != m_databases.end();
}

JET_DBID CEseSession::FirstDatabase()
{
    CLockGuard g(&m_cs);
    g.Lock();
    return m_databases.empty() ? 0 : m_databases.front();
}

BOOL CEseSession::Has(const std::vector<JET_TABLEID>& v, JET_TABLEID id)
{
    // Takes no lock itself; the callers hold it while the vector is searched.
    return std::find(v.begin(), v.end(), id) != v.end();
}

int CEseSession::RemoveFirst(std::vector<JET_TABLEID>& v, JET_TABLEID id)
{
    CLockGuard g(&m_cs);
    g.Lock();
    auto it = std::find(v.begin(), v.end(), id);
    if (it == v.end())
        return 1;
    v.erase(it);
    return 0;
}

void CEseSession::AddMessageTable(JET_TABLEID tableid)
{
    CLockGuard g(&m_cs);
    g.Lock();
    // One entry per id, so a single RemoveMessageTable forgets the table.
    if (!Has(m_messageTables, tableid))
        m_messageTables.push_back(tableid);
}

#define ESE_TABLE_LIST(Kind, member)                                   \
    BOOL CEseSession::Is##Kind(JET_TABLEID tableid)                    \
    {                                                                  \
        CLockGuard g(&m_cs);                                           \
        g.Lock();                                                      \
        return Has(member, tableid);                                   \
    }                                                                  \
    int CEseSession::Remove##Kind(JET_TABLEID tableid) { return RemoveFirst(member, tableid); }
ESE_TABLE_LIST(MessageTable, m_messageTables)
ESE_TABLE_LIST(PrivateAttachTable, m_privateAttachTables)
ESE_TABLE_LIST(PublicAttachTable, m_publicAttachTables)
ESE_TABLE_LIST(DashedTable, m_dashedTables)
#undef ESE_TABLE_LIST

#define ESE_TABLE_APPEND(Kind, member)                      \
    void CEseSession::Add##Kind(JET_TABLEID tableid)        \
    {                                                       \
        CLockGuard g(&m_cs);                                \
        g.Lock();                                           \
        member.push_back(tableid);                          \
    }
ESE_TABLE_APPEND(PrivateAttachTable, m_privateAttachTables)
ESE_TABLE_APPEND(PublicAttachTable, m_publicAttachTables)
ESE_TABLE_APPEND(DashedTable, m_dashedTables)
#undef ESE_TABLE_APPEND

// Under the lock, after the id joined a list. An id left in the other list
// keeps the level it was first queued at; any other entry is stale.
void CEseSession::NoteQueued(const AttachId& id)
{
    auto in = [&](const AttachIdList& l) { return std::find(l.begin(), l.end(), id) != l.end(); };
    // The id has just joined one list, so being in both means it was queued before. Queued as
    // pending at level 1 and as copied at level 2, it keeps 1, and undoing level 2 leaves it in
    // place. In one list alone it is new, and the assignment overwrites a level left behind by an
    // earlier removal, since Remove##Kind##Id does not touch m_idLevels.
    if (in(m_pendingIds) && in(m_copiedIds))
        m_idLevels.emplace(id, m_ulTransactionLevel);
    else
        m_idLevels[id] = m_ulTransactionLevel;
}

// Adding an id already in the list changes nothing, its level included. The list removal gives
// E_INVALIDARG for null, 0 for an empty list and otherwise 1, whether or not the ids were found;
// it locks per id, so other threads may get in between.
#define ESE_ID_LIST(Kind, member)                                                          \
    void CEseSession::Add##Kind##Id(ULONG low, ULONG high)                                 \
    {                                                                                      \
        CLockGuard g(&m_cs);                                                               \
        g.Lock();                                                                          \
        if (std::find(member.begin(), member.end(), AttachId(low, high)) == member.end()) { \
            member.emplace_back(low, high);                                                \
            NoteQueued(AttachId(low, high));                                               \
        }                                                                                  \
    }                                                                                      \
    int CEseSession::Remove##Kind##Id(ULONG low, ULONG high)                               \
    {                                                                                      \
        CLockGuard g(&m_cs);                                                               \
        g.Lock();                                                                          \
        auto n = std::erase(member, AttachId(low, high));                                  \
        return n ? 0 : 1;                                                                  \
    }                                                                                      \
    HRESULT CEseSession::Remove##Kind##Ids(const AttachIdList* pIds)                       \
    {                                                                                      \
        if (!pIds)                                                                         \
            return E_INVALIDARG;                                                           \
        if (pIds->empty())                                                                 \
            return 0;                                                                      \
        for (const auto& id : *pIds)                                                       \
            Remove##Kind##Id(id.first, id.second);                                         \
        return 1;                                                                          \
    }                                                                                      \
    BOOL CEseSession::Has##Kind##Ids()                                                     \
    {                                                                                      \
        CLockGuard g(&m_cs);                                                               \
        g.Lock();                                                                          \
        return !member.empty();                                                            \
    }
ESE_ID_LIST(Pending, m_pendingIds)
ESE_ID_LIST(Copied, m_copiedIds)
#undef ESE_ID_LIST

// ---- Columns ------------------------------------------------------------------

void CEseSession::SetMessageColumns(JET_COLUMNID c0, JET_COLUMNID c1, JET_COLUMNID c2, JET_COLUMNID c3,
                                    JET_COLUMNID c4, JET_COLUMNID c5, JET_COLUMNID c6, JET_COLUMNID c7)
{
    const JET_COLUMNID ids[] = {c0, c1, c2, c3, c4, c5, c6, c7};
    bool all = true;
    for (int i = 0; i < 8; ++i) {
        if (!m_columns[i])
            m_columns[i] = ids[i];
        // Tests the ids of this call, not the cache. With c2 missing, the other seven are stored
        // but the flag waits for a call that brings all eight. A slot already filled keeps its
        // first id.
        all = all && ids[i];
    }
    if (all)
        SetFlags(ESF_MessageColumnsKnown, 0);
}

void CEseSession::SetExtraMessageColumns(JET_COLUMNID c8, JET_COLUMNID c9, JET_COLUMNID c10)
{
    const JET_COLUMNID ids[] = {c8, c9, c10};
    // These three go to slots 8 to 10 and have no part in the known flag, so a missing one does
    // not hold it back.
    for (int i = 0; i < 3; ++i)
        if (!m_columns[8 + i])
            m_columns[8 + i] = ids[i];
}

void CEseSession::SetAttachmentColumns(JET_COLUMNID c11, JET_COLUMNID c12, JET_COLUMNID c13, JET_COLUMNID c14,
                                       JET_COLUMNID c15, JET_COLUMNID c16, JET_COLUMNID c17)
{
    const JET_COLUMNID ids[] = {c11, c12, c13, c14, c15, c16, c17};
    bool all = true;
    for (int i = 0; i < 7; ++i) {
        if (!m_columns[11 + i])
            m_columns[11 + i] = ids[i];
        all = all && ids[i];
    }
    if (all)
        SetFlags(ESF_AttachmentColumnsKnown, 0);
}

JET_COLUMNID CEseSession::GetColumnId(int index) const
{
    // An index out of range gives 0, the same answer as a column not yet resolved.
    return index >= 0 && index < kEseColumnCount ? m_columns[index] : 0;
}

// ---- Texts ----------------------------------------------------------------------

HRESULT CEseSession::SetSubject(const char* pszText)
{
    // The old text is freed before the copy, so pszText must not point into it, and after a failed
    // copy there is no subject. Empty text also leaves null and does not set DataCaptured.
    HeapFreeNull(m_pszSubject);
    m_pszSubject = nullptr;
    if (!pszText || !*pszText)
        return S_OK;
    if (!(m_pszSubject = HeapCopy(pszText)))
        return E_OUTOFMEMORY;
    SetFlags(ESF_DataCaptured, 0);
    return S_OK;
}

HRESULT CEseSession::SetSender(const char* pszText)
{
    HeapFreeNull(m_pszSender);
    m_pszSender = nullptr;
    // Unlike the subject, an empty or null sender is stored as "", so Sender() is not null after
    // success.
    if (!(m_pszSender = HeapCopy(pszText ? pszText : "")))
        return E_OUTOFMEMORY;
    SetFlags(ESF_DataCaptured, 0);
    return S_OK;
}

HRESULT CEseSession::AddRecipient(const char* pszText)
{
    // Recipients past the twentieth are dropped with S_OK, so a long list does not fail the
    // capture.
    if (m_ulRecipients >= kMaxRecipients)
        return S_OK;
    char* p = HeapCopy(pszText ? pszText : "");
    if (!p)
        return E_OUTOFMEMORY;
    m_apszRecipients[m_ulRecipients++] = p;
    SetFlags(ESF_DataCaptured, 0);
    return S_OK;
}

void CEseSession::ClearRecipients()
{
    for (ULONG i = 0; i < m_ulRecipients; ++i) {
        HeapFreeNull(m_apszRecipients[i]);
        m_apszRecipients[i] = nullptr;
    }
    m_ulRecipients = 0;
}

const char* CEseSession::FindWorkRecordName(ULONG low, ULONG high) const
{
    // A pair of zeros stands for no attachment id, so records stored with it are not matched by
    // accident.
    if (!low && !high)
        return nullptr;
    for (ULONG i = 0; i < m_ulRecords; ++i)
        if (m_records[i].dwAttachLow == low && m_records[i].dwAttachHigh == high)
            return m_records[i].pszName;
    return nullptr;
}

// ---- Work records and queued attachments ------------------------------------

HRESULT CEseSession::AddWorkRecord(const char* pszName, const void* pData, ULONG cb, ULONG low, ULONG high)
{
    if (m_ulRecords >= kMaxWorkRecords)
        return E_OUTOFMEMORY;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (pData && cb) {
        char dir[MAX_PATH], name[MAX_PATH];
        if (!GetTempPathA(MAX_PATH, dir) || !GetTempFileNameA(dir, "CVX", 0, name))
            return E_FAIL;
        h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // The failed open has no handle whose closing would delete the file GetTempFileNameA
            // created, so it is deleted by name. The later error paths just close the handle.
            DeleteFileA(name);
            return E_FAIL;
        }
        DWORD done = 0;
        if (!WriteFile(h, pData, cb, &done, nullptr) || done != cb) {
            CloseHandle(h);
            return E_FAIL;
        }
        // Back to the start after writing, so that a reader of the handle begins at the first
        // byte.
        SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    }
    char* copy = HeapCopy(pszName ? pszName : "");
    if (!copy) {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        return E_OUTOFMEMORY;
    }
    // The count goes up after the last step that can fail, so a half-made record is not seen. From
    // here the record owns the name and the handle, and ResetMessageState releases them.
    m_records[m_ulRecords++] = {copy, h, low, high};
    m_szItemName[0] = 0;
    SetFlags(ESF_NamesToResolve, 0);
    return S_OK;
}

void CEseSession::TakeAttachmentIds(AttachIdList& ids)
{
    CLockGuard g(&m_cs);
    g.Lock();
    SetFlags(0, ESF_AttachmentsPending);
    ids = m_pendingIds;
    // Pending {A, B} and copied {B, C} give A, B, C: an id in both lists is handed over once.
    for (auto& id : m_copiedIds)
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    m_pendingIds.clear();
    m_copiedIds.clear();
    // The levels go with the lists, so a later rollback no longer affects the ids handed over.
    m_idLevels.clear();
}

void CEseSession::BeginTransactionLevel() { ++m_ulTransactionLevel; }

void CEseSession::CommitTransactionLevel()
{
    // A commit with no counted level, as when the transaction began before the context existed, is
    // ignored; the unsigned level would otherwise wrap round.
    if (!m_ulTransactionLevel)
        return;
    CLockGuard g(&m_cs);
    g.Lock();
    --m_ulTransactionLevel;
    // From level 2 to 1, an id queued at 2 now belongs to level 1, and one queued at 1 stays.
    // After the outermost commit the ids stand at 0, out of reach of later rollbacks.
    for (auto& [id, level] : m_idLevels)
        level = std::min(level, m_ulTransactionLevel);
}

void CEseSession::RollbackTransactionLevel(bool bAll)
{
    if (!m_ulTransactionLevel)
        return;
    CLockGuard g(&m_cs);
    g.Lock();
    // The lowest level undone. At level 3 a single rollback gives 3, leaves level 2 and drops the
    // ids queued at 3; a full one gives 1, leaves level 0 and drops those from 1 up. Ids at level
    // 0 survive both.
    ULONG undone = bAll ? 1 : m_ulTransactionLevel;
    m_ulTransactionLevel = undone - 1;
    auto queuedInside = [&](const AttachId& id) {
        auto it = m_idLevels.find(id);
        return it != m_idLevels.end() && it->second >= undone;
    };
    std::erase_if(m_pendingIds, queuedInside);
    std::erase_if(m_copiedIds, queuedInside);
    // Must come after the two lists, because queuedInside looks up the levels erased here.
    std::erase_if(m_idLevels, [&](const auto& e) { return e.second >= undone; });
}
