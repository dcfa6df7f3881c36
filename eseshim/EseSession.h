// CEseSession: the shim's context of one ESE session: the session's private
// and public store databases, its open message, attachment and dashed
// tables, the column-id cache, the message data captured so far, the work
// records and a flag word. The lists are guarded by the context's own
// lock; the other fields belong to the thread that uses the session (one at
// a time) and, during a scan call, to that thread's support callbacks.
#pragma once

#include "EseDefs.h"
#include "ScanItemBuffer.h"

#include <map>
#include <utility>
#include <vector>

// Flag word.
enum : ULONG {
    ESF_MessageColumnsKnown = 1,
    ESF_AttachmentColumnsKnown = 2,
    ESF_NamesToResolve = 4,
    ESF_SubjectBlocked = 8,
    ESF_AttachmentsPending = 32,
    ESF_PublicDatabase = 64,
    ESF_DataCaptured = 128,
    ESF_InsertCopyPrepared = 256,
};

// Column cache: indices 0-10 message table, 11-17 attachment table.
inline constexpr int kEseColumnCount = 18;
extern const char* const g_apszEseColumns[kEseColumnCount];

inline constexpr ULONG kMaxRecipients = 20;
inline constexpr ULONG kMaxWorkRecords = 100;

// One item that a scan replaced or that went to a temporary file; 16 bytes
// on 32-bit Windows, the form of the body-scan DLL's work-file record.
struct EseWorkRecord {
    char* pszName;
    HANDLE hTempFile;
    DWORD dwAttachLow;
    DWORD dwAttachHigh;
};

class CEseSession {
public:
    explicit CEseSession(JET_SESID sesid);
    virtual ~CEseSession();
    CEseSession(const CEseSession&) = delete;
    CEseSession& operator=(const CEseSession&) = delete;

    // Databases.
    int AddDatabase(JET_DBID dbid);  // 1 when already present, else 0
    void RemoveDatabase(JET_DBID dbid);
    BOOL HasDatabase(JET_DBID dbid);
    JET_DBID FirstDatabase();
    // Every database, that of the table being written first.
    std::vector<JET_DBID> Databases();
    void SetPublicDatabaseId(JET_DBID dbid);
    // A registered table and its database. A write to such a table makes its
    // database the one rows are looked up in first and, in a session with
    // both stores, sets PublicDatabase by that database.
    void SetTableDatabase(JET_TABLEID tableid, JET_DBID dbid);
    void EnterTable(JET_TABLEID tableid);

    // Tables; the removes return 0 when an entry went, 1 when none was there.
    void AddMessageTable(JET_TABLEID tableid);
    void AddPrivateAttachTable(JET_TABLEID tableid);
    void AddPublicAttachTable(JET_TABLEID tableid);
    void AddDashedTable(JET_TABLEID tableid);
    BOOL IsMessageTable(JET_TABLEID tableid);
    BOOL IsPrivateAttachTable(JET_TABLEID tableid);
    BOOL IsPublicAttachTable(JET_TABLEID tableid);
    BOOL IsDashedTable(JET_TABLEID tableid);
    int RemoveMessageTable(JET_TABLEID tableid);
    int RemovePrivateAttachTable(JET_TABLEID tableid);
    int RemovePublicAttachTable(JET_TABLEID tableid);
    int RemoveDashedTable(JET_TABLEID tableid);

    // Attachment ids {low, high}.
    using AttachId = std::pair<ULONG, ULONG>;
    using AttachIdList = std::vector<AttachId>;
    void AddPendingId(ULONG low, ULONG high);
    void AddCopiedId(ULONG low, ULONG high);
    int RemovePendingId(ULONG low, ULONG high);
    int RemoveCopiedId(ULONG low, ULONG high);
    HRESULT RemovePendingIds(const AttachIdList* pIds);
    HRESULT RemoveCopiedIds(const AttachIdList* pIds);
    BOOL HasPendingIds();
    BOOL HasCopiedIds();

    // Columns.
    void SetMessageColumns(JET_COLUMNID c0, JET_COLUMNID c1, JET_COLUMNID c2, JET_COLUMNID c3, JET_COLUMNID c4,
                           JET_COLUMNID c5, JET_COLUMNID c6, JET_COLUMNID c7);
    void SetExtraMessageColumns(JET_COLUMNID c8, JET_COLUMNID c9, JET_COLUMNID c10);
    void SetAttachmentColumns(JET_COLUMNID c11, JET_COLUMNID c12, JET_COLUMNID c13, JET_COLUMNID c14,
                              JET_COLUMNID c15, JET_COLUMNID c16, JET_COLUMNID c17);
    JET_COLUMNID GetColumnId(int index) const;

    // Flags: (flags AND NOT clear) OR set.
    void SetFlags(ULONG set, ULONG clear) { m_ulFlags = (m_ulFlags & ~clear) | set; }
    ULONG GetFlags() const { return m_ulFlags; }

    // Captured buffer (process heap, one zero byte past the data).
    HRESULT AllocateBuffer(ULONG cb) { return m_body.Allocate(cb); }
    HRESULT AppendToBuffer(const void* pData, ULONG cb) { return m_body.Append(pData, cb); }
    HRESULT ResetBuffer(const void* pData, ULONG cb) { return m_body.Reset(pData, cb); }
    BYTE* Buffer() const { return m_body.Data(); }
    ULONG BufferLength() const { return m_body.Length(); }
    ULONG BufferCapacity() const { return m_body.Capacity(); }
    ULONG StoredBodySize() const { return m_cbStoredBody; }
    void SetStoredBodySize(ULONG cb) { m_cbStoredBody = cb; }

    // Attachment item (memory, borrowed until the first write, or a file
    // whose positions are the item's).
    HRESULT AppendToAttachment(const void* pData, ULONG cb) { return m_attachment.Append(pData, cb); }
    HRESULT ResetAttachment(const void* pData, ULONG cb) { return m_attachment.Reset(pData, cb); }
    HRESULT MakeAttachmentPrivate() { return m_attachment.MakePrivate(); }
    void BorrowAttachment(const BYTE* pData, ULONG cb) { m_attachment.Lend(pData, cb); }
    BYTE* Attachment() const { return m_attachment.Data(); }
    ULONG AttachmentLength() const { return m_attachment.Length(); }
    ULONG AttachmentCapacity() const { return m_attachment.Capacity(); }
    HANDLE AttachmentTempFile() const { return m_hAttachTemp; }
    void SetAttachmentTempFile(HANDLE h) { m_hAttachTemp = h; }

    // The two items with their positions, as the support slots serve them.
    ScanItemBuffer& BodyItem() { return m_body; }
    ScanItemBuffer& AttachmentItem() { return m_attachment; }

    // Captured texts.
    HRESULT SetSubject(const char* pszText);
    HRESULT SetSender(const char* pszText);
    HRESULT AddRecipient(const char* pszText);
    void ClearRecipients();
    const char* Subject() const { return m_pszSubject; }
    const char* Sender() const { return m_pszSender; }
    char* const* Recipients() const { return m_apszRecipients; }
    ULONG RecipientCount() const { return m_ulRecipients; }
    EseWorkRecord* WorkRecords() { return m_records; }
    ULONG WorkRecordCount() const { return m_ulRecords; }
    const char* FindWorkRecordName(ULONG low, ULONG high) const;
    char* ItemName() { return m_szItemName; }

    // Appends a work record; with data, the data go to a temporary file
    // deleted on close. 0x8007000E when 100 records exist.
    HRESULT AddWorkRecord(const char* pszName, const void* pData, ULONG cb, ULONG low, ULONG high);
    // Hands the item to the body-scan DLL (flags 6) and records its result.
    LONG ScanBodyItem();
    // Clears AttachmentsPending and takes the pending ids, then the copied
    // ones not among them; both lists end empty.
    void TakeAttachmentIds(AttachIdList& ids);

    // The store's transactions on this session, as they pass the shim. Ids
    // queued inside a transaction belong to it: its commit hands them to the
    // transaction around it, its rollback (or one of all levels) forgets them.
    void BeginTransactionLevel();
    void CommitTransactionLevel();
    void RollbackTransactionLevel(bool bAll);
    ULONG TransactionLevel() const { return m_ulTransactionLevel; }

    void ResetMessageState();
    JET_SESID SessionId() const { return m_sesid; }

private:
    static BOOL Has(const std::vector<JET_TABLEID>& v, JET_TABLEID id);
    void NoteQueued(const AttachId& id);
    int RemoveFirst(std::vector<JET_TABLEID>& v, JET_TABLEID id);

    char m_szItemName[261] = {};
    char* m_pszSubject = nullptr;
    ScanItemBuffer m_body;
    char* m_pszSender = nullptr;
    char* m_apszRecipients[kMaxRecipients] = {};
    EseWorkRecord m_records[kMaxWorkRecords];
    ULONG m_ulRecipients = 0;
    ULONG m_ulRecords = 0;
    JET_SESID m_sesid;
    ULONG m_cbStoredBody = 0;
    ScanItemBuffer m_attachment;
    JET_COLUMNID m_columns[kEseColumnCount] = {};
    ULONG m_ulFlags = 0;
    HANDLE m_hAttachTemp = INVALID_HANDLE_VALUE;
    std::vector<JET_DBID> m_databases;
    std::vector<std::pair<JET_TABLEID, JET_DBID>> m_tableDatabases;
    JET_DBID m_publicDb = 0, m_currentDb = 0;
    std::vector<JET_TABLEID> m_messageTables, m_privateAttachTables, m_publicAttachTables, m_dashedTables;
    AttachIdList m_pendingIds, m_copiedIds;
    // Transaction level at which each queued id was first queued.
    std::map<AttachId, ULONG> m_idLevels;
    ULONG m_ulTransactionLevel = 0;
    CRITICAL_SECTION m_cs;
};
