// MessageStoreMap: the worker's cache of open mailbox stores, keyed by the
// mailbox DN (exact case), shared by every queue thread. OpenMsgStore holds
// the map's lock for the whole call. Each cached store also keeps the
// session that opened it, so a store outlives the queue thread that made it.
#pragma once

#include <afx.h>
#include <afxmt.h>
#include <afxtempl.h>
#include <mapix.h>

#include "EIDList.h"

#include <memory>

struct IExchangeManageStore;

// How the worker opens a store: the entry id of a mailbox's store in the
// private store named `pszStoreDN` (admin privilege, taking ownership), and
// the store for an entry id (no dialog, best access, temporary, no mail).
HRESULT CreateMailboxStoreEntryID(IExchangeManageStore* pManageStore, LPCSTR pszStoreDN, LPCSTR pszMailboxDN,
                                  ULONG* pcbEntryID, LPENTRYID* ppEntryID);
HRESULT OpenScanStore(IMAPISession* pSession, ULONG cbEntryID, LPENTRYID lpEntryID, IMsgStore** ppMsgStore);

class MessageStoreItem {
public:
    MessageStoreItem();
    MessageStoreItem(ULONG cb, LPENTRYID lpEntryID, IMsgStore* pMsgStore, IMAPISession* pSession);
    MessageStoreItem(const MessageStoreItem& other);
    MessageStoreItem& operator=(const MessageStoreItem& other);
    virtual ~MessageStoreItem();

    IMsgStore* m_pMsgStore;
    IMAPISession* m_pSession;
    std::unique_ptr<CEIDOb> m_eid;
};

class MessageStoreMap {
public:
    MessageStoreMap();
    virtual ~MessageStoreMap();
    MessageStoreMap(const MessageStoreMap&) = delete;
    MessageStoreMap& operator=(const MessageStoreMap&) = delete;

    HRESULT OpenMsgStore(IExchangeManageStore* pManageStore, IMAPISession* pSession, LPCSTR pszStoreDN,
                         LPCSTR pszMailboxDN, IMsgStore** ppMsgStore);
    int GetCount();

    static MessageStoreMap* s_pInstance;

private:
    CMap<CString, const char*, MessageStoreItem, MessageStoreItem&> m_map;
    CCriticalSection m_lock;
};
