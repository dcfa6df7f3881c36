// The message-store map: mailbox stores opened by the queue threads, kept
// open until the worker exits.
#include "MessageStoreMap.h"

#include "MonitorTrace.h"

#include <edkmdb.h>

// Keeps one open store per mailbox DN, so that a repeated request reuses it. OpenMsgStore resolves
// the DN to a fresh entry id and opens the store only when no cached item matches that id. Items
// are values: each copy takes its own references to store and session and releases them when it
// goes. s_pInstance points to the map constructed last, until that map is destroyed.
MessageStoreMap* MessageStoreMap::s_pInstance = nullptr;

HRESULT CreateMailboxStoreEntryID(IExchangeManageStore* pManageStore, LPCSTR pszStoreDN, LPCSTR pszMailboxDN,
                                  ULONG* pcbEntryID, LPENTRYID* ppEntryID)
{
    return pManageStore->CreateStoreEntryID(const_cast<LPSTR>(pszStoreDN), const_cast<LPSTR>(pszMailboxDN),
                                            OPENSTORE_USE_ADMIN_PRIVILEGE | OPENSTORE_TAKE_OWNERSHIP, pcbEntryID,
                                            ppEntryID);
}

HRESULT OpenScanStore(IMAPISession* pSession, ULONG cbEntryID, LPENTRYID lpEntryID, IMsgStore** ppMsgStore)
{
    return pSession->OpenMsgStore(0, cbEntryID, lpEntryID, nullptr,
                                  MDB_NO_DIALOG | MAPI_BEST_ACCESS | MDB_TEMPORARY | MDB_NO_MAIL, ppMsgStore);
}

// An empty item still gets an m_eid, because operator= reads other.m_eid without a null check.
MessageStoreItem::MessageStoreItem() : m_pMsgStore(nullptr), m_pSession(nullptr), m_eid(new CEIDOb) {}

MessageStoreItem::MessageStoreItem(ULONG cb, LPENTRYID lpEntryID, IMsgStore* pMsgStore, IMAPISession* pSession)
    : m_pMsgStore(pMsgStore), m_pSession(pSession), m_eid(new CEIDOb(lpEntryID, cb, CString()))
{
    if (m_pMsgStore) m_pMsgStore->AddRef();
    if (m_pSession) m_pSession->AddRef();
}

MessageStoreItem::MessageStoreItem(const MessageStoreItem& other) : MessageStoreItem() { *this = other; }

MessageStoreItem& MessageStoreItem::operator=(const MessageStoreItem& other)
{
    if (this == &other) return *this;
    m_eid.reset(new CEIDOb(other.m_eid->GetEntryID(), other.m_eid->GetEntryCB(),
                           CString()));
    // New references are taken before the old ones go: if both items hold the same store,
    // releasing first could drop its count to zero.
    if (other.m_pMsgStore) other.m_pMsgStore->AddRef();
    if (other.m_pSession) other.m_pSession->AddRef();
    if (m_pMsgStore) m_pMsgStore->Release();
    if (m_pSession) m_pSession->Release();
    m_pMsgStore = other.m_pMsgStore;
    m_pSession = other.m_pSession;
    return *this;
}

MessageStoreItem::~MessageStoreItem()
{
    // The store first: the session that opened it must outlive it.
    if (m_pMsgStore) m_pMsgStore->Release();
    if (m_pSession) m_pSession->Release();
}

MessageStoreMap::MessageStoreMap() : m_map(10) { s_pInstance = this; }

MessageStoreMap::~MessageStoreMap()
{
    m_map.RemoveAll();
    if (s_pInstance == this) s_pInstance = nullptr;
}

int MessageStoreMap::GetCount()
{
    CSingleLock lock(&m_lock, TRUE);
    return static_cast<int>(m_map.GetCount());
}

HRESULT MessageStoreMap::OpenMsgStore(IExchangeManageStore* pManageStore, IMAPISession* pSession, LPCSTR pszStoreDN,
                                      LPCSTR pszMailboxDN, IMsgStore** ppMsgStore)
{
    if (!ppMsgStore) return E_INVALIDARG;
    CSingleLock lock(&m_lock, TRUE);
    try {
        // *ppMsgStore must come in as null or as a reference the caller owns; it is released here
        // even when the call then fails.
        if (*ppMsgStore) {
            (*ppMsgStore)->Release();
            *ppMsgStore = nullptr;
        }
        if (!pManageStore || !pSession) return E_INVALIDARG;
        ULONG cb = 0;
        LPENTRYID lpEntryID = nullptr;
        HRESULT hr = CreateMailboxStoreEntryID(pManageStore, pszStoreDN, pszMailboxDN, &cb, &lpEntryID);
        if (FAILED(hr)) {
            TNDTRACE("MessageStoreMap::OpenMsgStore - CreateStoreEntryID failed <%x>", static_cast<unsigned>(hr));
            return hr;
        }
        CEIDOb eid(lpEntryID, cb, CString());
        MAPIFreeBuffer(lpEntryID);
        const CString strKey(pszMailboxDN ? pszMailboxDN : "");
        MessageStoreItem cached;
        // A key match is not enough: the DN may now resolve to another store. If the ids differ,
        // or cannot be compared, the store is opened anew and SetAt replaces the old item.
        if (m_map.Lookup(strKey, cached) && cached.m_pMsgStore) {
            ULONG ulSame = FALSE;
            if (SUCCEEDED(pSession->CompareEntryIDs(cached.m_eid->GetEntryCB(), cached.m_eid->GetEntryID(),
                                                    eid.GetEntryCB(), eid.GetEntryID(), 0, &ulSame)) &&
                ulSame) {
                cached.m_pMsgStore->AddRef();
                *ppMsgStore = cached.m_pMsgStore;
                return S_OK;
            }
        }
        IMsgStore* pStore = nullptr;
        hr = OpenScanStore(pSession, eid.GetEntryCB(), eid.GetEntryID(), &pStore);
        if (FAILED(hr)) return hr;
        // Reference count of a new store: 1 from the open, 2 with item, 3 with the map's copy,
        // then 2 once item is destroyed. One of those belongs to the map, the other to the caller.
        MessageStoreItem item(eid.GetEntryCB(), eid.GetEntryID(), pStore, pSession);
        m_map.SetAt(strKey, item);
        *ppMsgStore = pStore;
        return hr;
    } catch (CException* e) {
        TNDTRACE_EXCEPTION(CvxExceptionCause(e));
        e->Delete();
    } catch (...) {
        TNDTRACE_EXCEPTION("Unknown");
    }
    return E_FAIL;
}
