// CAdviseSink: the notification sink on one mailbox store or public folder,
// and NotThread, the work record of one notification (copied as the scan
// queue's item). OnNotify runs on MAPI's notification threads, several at a
// time for different sinks; it touches the sink's fields, the new record and
// the queues only. The reference count is atomic.
#pragma once

#include <afx.h>
#include <mapix.h>

#include <mutex>
#include <vector>

class CAdviseSink : public IMAPIAdviseSink, public CObject {
public:
    CAdviseSink(LONG nMonitorNumber, IMsgStore* pMsgStore, IMAPISession* pSession, BOOL bPublicFolder);
    ~CAdviseSink() override;

    STDMETHODIMP QueryInterface(REFIID riid, LPVOID* ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP_(ULONG) OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications) override;

    void SetMsgStoreEID(ULONG cb, LPBYTE lpb);
    void SetOutboxEID(ULONG cb, LPBYTE lpb);
    void SetObjectName(const CString& str) { m_strObjectName = str; }
    void SetStoreDN(const CString& str) { m_strStoreDN = str; }

    volatile LONG m_cRef;
    LONG m_nMonitorNumber;
    IMsgStore* m_pMsgStore;
    IMAPISession* m_pSession;
    BOOL m_bPublicFolder;
    CString m_strObjectName;
    CString m_strStoreDN;
    ULONG m_ulConnection;
    BOOL m_bWatchFolderChanges;
    CTime m_tLastFolderScan;
    ULONG m_cbOutboxEID;
    LPBYTE m_lpOutboxEID;
    ULONG m_cbMsgStoreEID;
    LPBYTE m_lpMsgStoreEID;
    CString m_strDisplayName;

private:
    // One notification; false when a record could not be allocated.
    bool HandleOne(const NOTIFICATION& n, DWORD dwMode);
};

class NotThread : public CObject {
public:
    NotThread();
    ~NotThread() override;

    void SetStoreEID(ULONG cb, LPBYTE lpb);
    // Copies the message's entry id; FALSE when it cannot be allocated.
    BOOL SetEntryID(ULONG cb, LPBYTE lpb);
    // The queue item made from a notification's record: names, flags, ids;
    // no interface pointers. Null when it cannot be allocated.
    NotThread* MakeQueueItem() const;

    IUnknown* m_pObject;
    IMAPIFolder* m_pFolder;
    IMAPISession* m_pSession;
    IMsgStore* m_pPublicStore;
    ULONG m_ulObjType;
    CString m_strMessageClass;
    CString m_strMessageClass2;
    CString m_strStoreDN;
    BOOL m_bPrivate;
    CString m_strObjectName;
    BOOL m_bCreated;
    CTime m_tLastFolderScan;
    CTime m_tQueued;
    LONG m_nAttempts;
    DWORD m_dwNotBefore;  // tick count before which a failed item is not tried again
    LONG m_nMonitorNumber;
    ULONG m_cbEntryID;
    LPBYTE m_lpEntryID;
    CString m_strSubject;
    ULONG m_cbStoreEID;
    LPBYTE m_lpStoreEID;
    CString m_strDisplayName;
};

// The messages the worker itself saved in public folders: each save's
// modified notification is its own echo and is skipped once. The scan side
// records a message right before it saves it. Any thread.
class COwnSaves {
public:
    static void Remember(ULONG cb, const BYTE* lpb);
    // True (and forgotten) when the entry id names a remembered message.
    static bool TakeEcho(IMAPISession* pSession, ULONG cb, const BYTE* lpb);
    static void Clear();

private:
    static std::mutex s_lock;
    static std::vector<std::vector<BYTE>> s_ids;
};

HRESULT HandleCreateModifiedNotification(NotThread* pNT);
UINT HandleCreateFolder(LPVOID pParam);
UINT HandleModifyFolder(LPVOID pParam);
void RecurseFolderPath(CString& strPath, IMAPIFolder* pFolder, IMAPISession* pSession);
// Releases the record's interface pointers and deletes it.
void ConsumeRecord(NotThread* pNT, BOOL bReleaseSession);
void FreeUpRowset(LPSRowSet pRows);
