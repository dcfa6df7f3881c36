// The notification sink, the notification filter and the new-public-folder
// reports to the controller. Divided into: the sink object; OnNotify and its
// filter; the message handler; the folder handlers; the record and the
// echo list of the worker's own saves.
#include "AdviseSink.h"

#include "MiscUtil.h"
#include "MonitorText.h"
#include "MonitorTrace.h"
#include "ScanQueue.h"
#include "Tendo32.h"

#include <afxwin.h>
#include <mapiutil.h>
#include <mapival.h>

#include <cstring>

// ---- the sink

CAdviseSink::CAdviseSink(LONG nMonitorNumber, IMsgStore* pMsgStore, IMAPISession* pSession, BOOL bPublicFolder)
    : m_cRef(1), m_nMonitorNumber(nMonitorNumber), m_pMsgStore(pMsgStore), m_pSession(pSession),
      m_bPublicFolder(bPublicFolder), m_ulConnection(0), m_bWatchFolderChanges(FALSE), m_tLastFolderScan(0),
      m_cbOutboxEID(0), m_lpOutboxEID(nullptr), m_cbMsgStoreEID(0), m_lpMsgStoreEID(nullptr)
{
    // The sink keeps its own references to the store and session for as long as it lives. The
    // destructor gives them back, so a caller can release its own pointers once construction is
    // done.
    if (m_pMsgStore) m_pMsgStore->AddRef();
    if (m_pSession) m_pSession->AddRef();
}

CAdviseSink::~CAdviseSink()
{
    // The two entry IDs come from different allocators: SetOutboxEID uses malloc and
    // SetMsgStoreEID uses new[]. Each must be freed by its own counterpart, here and in the
    // setters.
    free(m_lpOutboxEID);
    delete[] m_lpMsgStoreEID;
    if (m_pSession) m_pSession->Release();
    if (m_pMsgStore) m_pMsgStore->Release();
}

STDMETHODIMP CAdviseSink::QueryInterface(REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    // The sink answers only for IUnknown and the advise sink interface. Any other request leaves
    // the null already stored in *ppv.
    if (IsEqualIID(riid, IID_IMAPIAdviseSink) || IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IMAPIAdviseSink*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CAdviseSink::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CAdviseSink::Release()
{
    LONG n = InterlockedDecrement(&m_cRef);
    // The count starts at 1 in the constructor, so the creator owns the first reference. After the
    // delete only the local n may be read, since the members are gone.
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
}

// Replaces the stored copy of the store's entry ID, which HandleOne passes on to each record. An
// empty or null argument clears it.
void CAdviseSink::SetMsgStoreEID(ULONG cb, LPBYTE lpb)
{
    delete[] m_lpMsgStoreEID;
    m_lpMsgStoreEID = nullptr;
    m_cbMsgStoreEID = 0;
    if (!cb || !lpb) return;
    m_lpMsgStoreEID = new BYTE[cb];
    std::memcpy(m_lpMsgStoreEID, lpb, cb);
    // The length is set only after the bytes are in place, so a throwing new leaves a null pointer
    // with length 0, never a length without a buffer.
    m_cbMsgStoreEID = cb;
}

void CAdviseSink::SetOutboxEID(ULONG cb, LPBYTE lpb)
{
    free(m_lpOutboxEID);
    m_lpOutboxEID = nullptr;
    m_cbOutboxEID = 0;
    if (!cb || !lpb) return;
    m_lpOutboxEID = static_cast<LPBYTE>(malloc(cb));
    // A failed allocation leaves the outbox ID empty, and HandleOne then skips its outbox check.
    if (!m_lpOutboxEID) return;
    std::memcpy(m_lpOutboxEID, lpb, cb);
    m_cbOutboxEID = cb;
}

// ---- OnNotify

namespace {

// Opens the object that a notice names. Write access is tried first, and only a refusal for lack
// of rights leads to a second try with the best access the store will grant; other errors go
// straight back to the caller.
HRESULT OpenNotified(IMsgStore* pStore, const OBJECT_NOTIFICATION& o, ULONG* pulType, IUnknown** ppObject)
{
    HRESULT hr = pStore->OpenEntry(o.cbEntryID, o.lpEntryID, nullptr, MAPI_MODIFY, pulType, ppObject);
    if (hr == MAPI_E_NO_ACCESS)
        hr = pStore->OpenEntry(o.cbEntryID, o.lpEntryID, nullptr, MAPI_BEST_ACCESS, pulType, ppObject);
    return hr;
}

}  // namespace

// Handles a batch of notices in order. The loop stops at the first notice for which HandleOne
// returns false, which means the record could not be allocated; a notice that is merely filtered
// out returns true and the loop goes on.
STDMETHODIMP_(ULONG) CAdviseSink::OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications)
{
    const DWORD dwStart = GetTickCount();
    if (!lpNotifications) return static_cast<ULONG>(E_FAIL);
    // MAPI calls this method through a COM interface, so C++ exceptions are caught here and turned
    // into E_FAIL.
    try {
        CTendo32App* pApp = TendoApp();
        const DWORD dwMode = pApp ? pApp->m_dwBdyScnOpt : 0;
        // Modes 0 to 2 choose which stores take part, as HandleOne works out. A higher value drops
        // the whole batch and reports success.
        if (dwMode > 2) return 0;
        // Notices that arrive while this flag is set are dropped, not kept for later.
        if (g_bSuspendNotifications) return 0;
        for (ULONG i = 0; i < cNotif; ++i)
            if (!HandleOne(lpNotifications[i], dwMode)) return static_cast<ULONG>(E_OUTOFMEMORY);
    } catch (CException* e) {
        TNDTRACE_EXCEPTION(CvxExceptionCause(e));
        e->Delete();
        return static_cast<ULONG>(E_FAIL);
    } catch (...) {
        TNDTRACE_EXCEPTION("Unknown");
        return static_cast<ULONG>(E_FAIL);
    }
    // The tick difference is unsigned, so it stays right when the counter wraps during the batch.
    TNDTRACE("Notification for Connection <%d> took <%d> millisecs on thread <%d>\n", m_ulConnection,
             static_cast<int>(GetTickCount() - dwStart), static_cast<int>(GetCurrentThreadId()));
    return 0;
}

// Filters one notice, opens its object and passes it to a folder thread or the message handler.
// The record pNT has one owner at a time: each early return deletes it, and after a hand-over it
// must not be touched again.
bool CAdviseSink::HandleOne(const NOTIFICATION& n, DWORD dwMode)
{
    NotThread* pNT = new (std::nothrow) NotThread;
    if (!pNT) return false;
    pNT->m_strObjectName = m_strObjectName;
    pNT->m_strStoreDN = m_strStoreDN;
    pNT->m_nMonitorNumber = m_nMonitorNumber;
    pNT->m_strDisplayName = m_strDisplayName;
    pNT->SetStoreEID(m_cbMsgStoreEID, m_lpMsgStoreEID);

    // Mode 0 lets both kinds of store take part, 1 only private ones and 2 only public folders.
    // With dwMode 1, a sink on a public folder store gets false here and its notices are
    // discarded.
    const bool bTakesPart = m_bPublicFolder ? (dwMode == 0 || dwMode == 2) : (dwMode == 0 || dwMode == 1);
    pNT->m_bPrivate = m_bPublicFolder ? FALSE : TRUE;
    const bool bCreated = n.ulEventType == fnevObjectCreated;
    const bool bModified = n.ulEventType == fnevObjectModified || n.ulEventType == fnevObjectMoved ||
                           n.ulEventType == fnevObjectCopied;
    // Moves and copies count as modifications. Other events, such as deletions, end here before
    // any call to the store.
    if (!bTakesPart || (!bCreated && !bModified)) {
        delete pNT;
        return true;
    }
    const OBJECT_NOTIFICATION& o = n.info.obj;
    pNT->m_bCreated = bCreated ? TRUE : FALSE;
    // A new message whose parent is the outbox is ignored. The store compares the IDs because two
    // different byte strings can name the same object. If the comparison fails, the message is
    // treated as lying outside the outbox.
    if (bCreated && m_lpOutboxEID && o.lpParentID) {
        ULONG ulSame = FALSE;
        if (SUCCEEDED(m_pMsgStore->CompareEntryIDs(m_cbOutboxEID, reinterpret_cast<LPENTRYID>(m_lpOutboxEID),
                                                   o.cbParentID, o.lpParentID, 0, &ulSame)) &&
            ulSame) {
            TNDTRACE("<CAdviseSink::OnNotify>Object is in outbox.  Ignoring...");
            delete pNT;
            return true;
        }
    }
    // A modified message that the worker saved itself is its own echo.
    if (!bCreated && o.ulObjType == MAPI_MESSAGE &&
        COwnSaves::TakeEcho(m_pSession, o.cbEntryID, reinterpret_cast<const BYTE*>(o.lpEntryID))) {
        TNDTRACE("<CAdviseSink::OnNotify>Own change on connection <%d>.  Ignoring...", m_ulConnection);
        delete pNT;
        return true;
    }
    ULONG ulType = 0;
    IUnknown* pObject = nullptr;
    if (FAILED(OpenNotified(m_pMsgStore, o, &ulType, &pObject)) || !pObject) {
        delete pNT;
        return true;
    }
    if (ulType == MAPI_FOLDER) {
        // A created folder matters only in a public folder store, while a modified one matters
        // only when m_bWatchFolderChanges is set.
        const bool bWanted = bCreated ? m_bPublicFolder : m_bWatchFolderChanges;
        if (!bWanted) {
            pObject->Release();
            delete pNT;
            return true;
        }
        // The reference from OpenEntry moves into the record here, so from now on ConsumeRecord
        // releases the folder, not this method.
        pNT->m_pFolder = static_cast<IMAPIFolder*>(pObject);
        pNT->m_ulObjType = MAPI_FOLDER;
        pNT->m_pSession = m_pSession;
        // The folder thread may outlive this sink, so the record takes its own session reference.
        // That is why folder records are consumed with TRUE.
        m_pSession->AddRef();
        if (!bCreated) {
            // The record takes the old mark before the sink's mark moves to now. With changes at
            // 10:00 and 10:05, the second thread gets 10:00 and looks for subfolders created after
            // that.
            pNT->m_tLastFolderScan = m_tLastFolderScan;
            m_tLastFolderScan = CTime::GetCurrentTime();
        }
        // Once the thread starts it owns the record. If it cannot start, the record is consumed
        // here, along with its folder and session references.
        if (!AfxBeginThread(bCreated ? HandleCreateFolder : HandleModifyFolder, pNT))
            ConsumeRecord(pNT, TRUE);
        return true;
    }
    if (ulType == MAPI_MESSAGE) {
        // Message records borrow no session: m_pSession stays null, and the handler consumes them
        // with FALSE.
        pNT->m_pObject = pObject;
        pNT->m_ulObjType = MAPI_MESSAGE;
        LPSPropValue pSubject = nullptr;
        if (SUCCEEDED(HrGetOneProp(static_cast<IMessage*>(pObject), PR_SUBJECT_A, &pSubject)) && pSubject) {
            pNT->m_strSubject = pSubject->Value.lpszA;
        }
        MAPIFreeBuffer(pSubject);
        TNDTRACE("<CAdviseSink::OnNotify>Connection <%d> message <%s>", m_ulConnection,
                 static_cast<LPCSTR>(pNT->m_strSubject));
        // This runs on the notifying thread and consumes the record on its way out, so pNT is dead
        // after the call.
        HandleCreateModifiedNotification(pNT);
        return true;
    }
    pObject->Release();
    delete pNT;
    return true;
}

// ---- the message handler

HRESULT HandleCreateModifiedNotification(NotThread* pNT)
{
    if (!pNT) return E_INVALIDARG;
    HRESULT hr = S_OK;
    try {
        if (pNT->m_ulObjType != MAPI_MESSAGE || !pNT->m_pObject) {
            ConsumeRecord(pNT, FALSE);
            return E_INVALIDARG;
        }
        // The order of the tags fixes the order of the results: index 0 is the class and index 1
        // the entry ID.
        SizedSPropTagArray(2, tags) = {2, {PR_MESSAGE_CLASS_A, PR_ENTRYID}};
        ULONG cValues = 0;
        LPSPropValue pProps = nullptr;
        hr = static_cast<IMessage*>(pNT->m_pObject)
                 ->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &cValues, &pProps);
        // GetProps can succeed with a warning when one property is missing and puts an error tag
        // in its slot, so the tag is checked as well as hr. Without an entry ID the message could
        // not be queued.
        if (FAILED(hr) || !pProps || cValues < 2 || pProps[1].ulPropTag != PR_ENTRYID) {
            TNDTRACE("<HandleCreateModifiedNotification> - GetProps failed <%x>", static_cast<unsigned>(hr));
            MAPIFreeBuffer(pProps);
            ConsumeRecord(pNT, FALSE);
            return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
        }
        // A message without a readable class is not filtered; it goes on to the queue with an
        // empty class.
        if (pProps[0].ulPropTag == PR_MESSAGE_CLASS_A) {
            pNT->m_strMessageClass = pProps[0].Value.lpszA;
            pNT->m_strMessageClass2 = pNT->m_strMessageClass;
            if (tendo::IsSkippedMessageClass(static_cast<LPCSTR>(pNT->m_strMessageClass), pNT->m_bPrivate)) {
                TNDTRACE("<HandleCreateModifiedNotification> - message class <%s> is not scanned",
                         static_cast<LPCSTR>(pNT->m_strMessageClass));
                MAPIFreeBuffer(pProps);
                ConsumeRecord(pNT, FALSE);
                return S_OK;
            }
        }
        const SBinary& eid = pProps[1].Value.bin;
        // eid points into pProps, so the bytes must be copied before the buffer is freed below.
        if (!pNT->SetEntryID(eid.cb, eid.lpb)) {
            TNDTRACE("<HandleCreateModifiedNotification> - memory allocation of %d bytes for NT->lpEntryID failed\n",
                     static_cast<int>(eid.cb));
            MAPIFreeBuffer(pProps);
            ConsumeRecord(pNT, FALSE);
            return E_OUTOFMEMORY;
        }
        MAPIFreeBuffer(pProps);
        // Queued already (by a catch-up, or an earlier notice not yet
        // taken): that item opens the message as it is now.
        if (IsQueued(pNT->m_cbEntryID, pNT->m_lpEntryID)) {
            TNDTRACE("<HandleCreateModifiedNotification> - the message is queued already");
            ConsumeRecord(pNT, FALSE);
            return S_OK;
        }
        // The queue gets a separate record that holds IDs and text but no open MAPI object, so the
        // message can be released at once.
        NotThread* pItem = pNT->MakeQueueItem();
        if (!pItem) {
            hr = E_OUTOFMEMORY;
        } else if (!AddToQueue(pItem)) {
            // A refused item still belongs to this function. Plain delete is enough because the
            // item holds no interface pointers.
            delete pItem;
            TNDTRACE("<HandleCreateModifiedNotification> - Couldn't add message to Queue ");
        }
    } catch (CException* e) {
        TNDTRACE_EXCEPTION(CvxExceptionCause(e));
        e->Delete();
        hr = E_FAIL;
    } catch (...) {
        TNDTRACE_EXCEPTION("Unknown");
        hr = E_FAIL;
    }
    // Both normal completion and a caught exception arrive here, and the record is given up either
    // way.
    ConsumeRecord(pNT, FALSE);
    return hr;
}

// ---- the folder handlers

void RecurseFolderPath(CString& strPath, IMAPIFolder* pFolder, IMAPISession* pSession)
{
    // Builds the path from the folder upwards, putting each parent's name in front. For a folder
    // Sales inside Europe, strPath is first "Sales" and then "Europe\Sales". The caller passes in
    // an empty string.
    if (!pFolder || !pSession) return;
    try {
        char szTop[128] = {};
        MISCUTIL_GetExchangePublicFoldersText(pSession, nullptr, szTop, nullptr);
        IMAPIFolder* pCurrent = pFolder;
        // The extra reference lets the loop release every level alike, while the caller's own
        // reference to pFolder stays untouched.
        pCurrent->AddRef();
        // Bounded: a store whose parents loop must not hang a folder thread.
        for (int depth = 0; depth < 256 && pCurrent; ++depth) {
            SizedSPropTagArray(2, tags) = {2, {PR_PARENT_ENTRYID, PR_DISPLAY_NAME_A}};
            ULONG cValues = 0;
            LPSPropValue pProps = nullptr;
            HRESULT hr = pCurrent->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &cValues, &pProps);
            // Only a plain S_OK will do, because a warning would mean that the parent ID or the
            // name is missing.
            if (hr != S_OK || !pProps || cValues < 2) {
                MAPIFreeBuffer(pProps);
                break;
            }
            CString strName = pProps[1].ulPropTag == PR_DISPLAY_NAME_A ? pProps[1].Value.lpszA : "";
            // The walk ends at the root of the visible tree, whose name is left out of the path.
            if (strName.IsEmpty() || strName == "IPM_SUBTREE" || strName == szTop) {
                MAPIFreeBuffer(pProps);
                break;
            }
            if (strPath.IsEmpty())
                strPath = strName;
            else
                strPath = strName + "\\" + strPath;
            IMAPIFolder* pParent = nullptr;
            ULONG ulType = 0;
            hr = pSession->OpenEntry(pProps[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(pProps[0].Value.bin.lpb),
                                     &IID_IMAPIFolder, MAPI_BEST_ACCESS, &ulType,
                                     reinterpret_cast<LPUNKNOWN*>(&pParent));
            // The parent's entry ID lies inside pProps, so the buffer can be freed only after
            // OpenEntry has used it.
            MAPIFreeBuffer(pProps);
            pCurrent->Release();
            pCurrent = nullptr;
            if (FAILED(hr)) {
                TNDTRACE("<RecurseFolderPath> - OpenEntry of parent failed <%x>", static_cast<unsigned>(hr));
                break;
            }
            pCurrent = pParent;
        }
        // A break at the top of the tree, or reaching the depth limit, leaves a folder still held.
        // After a failed OpenEntry the pointer is already null, so nothing is released twice.
        if (pCurrent) pCurrent->Release();
    } catch (CException* e) {
        TNDTRACE_EXCEPTION(CvxExceptionCause(e));
        e->Delete();
    } catch (...) {
        TNDTRACE_EXCEPTION("Unknown");
    }
}

// Thread function for a new public folder: it works out the path and writes one report to the
// pipe. It owns the record, and its exit code tells whether the write succeeded.
UINT HandleCreateFolder(LPVOID pParam)
{
    NotThread* pNT = static_cast<NotThread*>(pParam);
    BOOL bWritten = FALSE;
    try {
        if (pNT->m_pFolder && pNT->m_pSession) {
            CString strPath;
            RecurseFolderPath(strPath, pNT->m_pFolder, pNT->m_pSession);
            CTendo32App* pApp = TendoApp();
            bWritten = pApp && pApp->m_dlg.WritePipe(tendo::FormatNewFolder(static_cast<LPCSTR>(strPath)));
            if (!bWritten) TNDTRACE("HandleCreateFolder - WriteFile failed <%d>", static_cast<int>(GetLastError()));
        }
    } catch (CException* e) {
        TNDTRACE_EXCEPTION(CvxExceptionCause(e));
        e->Delete();
    } catch (...) {
        TNDTRACE_EXCEPTION("Unknown");
    }
    ConsumeRecord(pNT, TRUE);
    return bWritten;
}

// Thread function for a changed folder. The notice doesn't say which subfolder is new, so it lists
// the direct subfolders and reports those created after the mark in the record.
UINT HandleModifyFolder(LPVOID pParam)
{
    NotThread* pNT = static_cast<NotThread*>(pParam);
    BOOL bWritten = FALSE;
    IMAPITable* pTable = nullptr;
    LPSRowSet pRows = nullptr;
    try {
        HRESULT hr = pNT->m_pFolder ? pNT->m_pFolder->GetHierarchyTable(0, &pTable) : E_INVALIDARG;
        if (FAILED(hr)) {
            TNDTRACE("HandleModifyFolder - GetHierarchyTable failed <%x>", static_cast<unsigned>(hr));
        } else {
            SizedSPropTagArray(2, cols) = {2, {PR_CREATION_TIME, PR_DISPLAY_NAME_A}};
            hr = HrQueryAllRows(pTable, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &pRows);
            if (FAILED(hr)) TNDTRACE("HandleModifyFolder - HrQueryAllRows failed <%x>", static_cast<unsigned>(hr));
        }
        CTendo32App* pApp = TendoApp();
        for (ULONG i = 0; pRows && i < pRows->cRows; ++i) {
            const SRow& row = pRows->aRow[i];
            // Columns come back in the order requested, creation time first and name second. A row
            // without a readable name is skipped.
            if (row.cValues < 2 || row.lpProps[1].ulPropTag != PR_DISPLAY_NAME_A) continue;
            CString strName = row.lpProps[1].Value.lpszA;
            // A subfolder without a creation time keeps time 0, so it is never later than the mark
            // and is not reported. A mark of 0, as the sink starts with, lets through all
            // subfolders with a later creation time.
            CTime tCreated(0);
            if (row.lpProps[0].ulPropTag == PR_CREATION_TIME) tCreated = CTime(row.lpProps[0].Value.ft);
            if (tCreated > pNT->m_tLastFolderScan) {
                bWritten = pApp && pApp->m_dlg.WritePipe(tendo::FormatNewFolder(static_cast<LPCSTR>(strName)));
                if (!bWritten)
                    TNDTRACE("HandleModifyFolder - WriteFile failed <%d>", static_cast<int>(GetLastError()));
            } else {
                TNDTRACE("HandleModifyFolder - Skipping <%s> %s/%s", static_cast<LPCSTR>(strName),
                         static_cast<LPCSTR>(tCreated.Format("%c")),
                         static_cast<LPCSTR>(pNT->m_tLastFolderScan.Format("%c")));
            }
        }
    } catch (CException* e) {
        TNDTRACE_EXCEPTION(CvxExceptionCause(e));
        e->Delete();
    } catch (...) {
        TNDTRACE_EXCEPTION("Unknown");
    }
    // Cleanup stands outside the try block so that it also runs after an exception. Both pointers
    // may still be null here.
    FreeUpRowset(pRows);
    if (pTable) pTable->Release();
    ConsumeRecord(pNT, TRUE);
    return bWritten;
}

void FreeUpRowset(LPSRowSet pRows)
{
    if (!pRows) return;
    try {
        // A rowset that fails the validity check is left alone, since freeing it would follow its
        // pointers.
        if (FBadRowSet(pRows)) {
            TNDTRACE("BAD rowset reported");
            return;
        }
        FreeProws(pRows);
        TNDTRACE("Free up rowset");
    } catch (...) {
        TNDTRACE("Exception caught while free up rowset");
    }
}

// ---- the record

NotThread::NotThread()
    : m_pObject(nullptr), m_pFolder(nullptr), m_pSession(nullptr), m_pPublicStore(nullptr), m_ulObjType(0),
      m_bPrivate(FALSE), m_bCreated(FALSE), m_tLastFolderScan(0), m_tQueued(0), m_nAttempts(0), m_dwNotBefore(0), m_nMonitorNumber(0),
      m_cbEntryID(0), m_lpEntryID(nullptr), m_cbStoreEID(0), m_lpStoreEID(nullptr)
{
}

// Frees only the two ID copies. Interface pointers are released by ConsumeRecord, so a record that
// holds any must go through that function.
NotThread::~NotThread()
{
    delete[] m_lpEntryID;
    delete[] m_lpStoreEID;
}

void NotThread::SetStoreEID(ULONG cb, LPBYTE lpb)
{
    // Unlike SetEntryID, an empty argument keeps the ID already stored.
    if (!cb || !lpb) return;
    delete[] m_lpStoreEID;
    m_lpStoreEID = new BYTE[cb];
    std::memcpy(m_lpStoreEID, lpb, cb);
    m_cbStoreEID = cb;
}

// FALSE means only that the allocation failed. An empty ID clears the old one and counts as
// success.
BOOL NotThread::SetEntryID(ULONG cb, LPBYTE lpb)
{
    delete[] m_lpEntryID;
    m_lpEntryID = nullptr;
    m_cbEntryID = 0;
    if (!cb || !lpb) return TRUE;
    m_lpEntryID = new (std::nothrow) BYTE[cb];
    if (!m_lpEntryID) return FALSE;
    std::memcpy(m_lpEntryID, lpb, cb);
    m_cbEntryID = cb;
    return TRUE;
}

// Makes a deep copy for the queue, with a fresh queue time and no attempts yet. The object, folder
// and session pointers are not copied and stay null, so the two records can be destroyed
// independently.
NotThread* NotThread::MakeQueueItem() const
{
    NotThread* p = new (std::nothrow) NotThread;
    if (!p) return nullptr;
    p->m_tQueued = CTime::GetCurrentTime();
    p->m_nAttempts = 0;
    p->m_ulObjType = m_ulObjType;
    p->m_strMessageClass = m_strMessageClass;
    p->m_strMessageClass2 = m_strMessageClass2;
    p->m_strStoreDN = m_strStoreDN;
    p->m_bPrivate = m_bPrivate;
    p->m_strObjectName = m_strObjectName;
    p->m_bCreated = m_bCreated;
    p->m_nMonitorNumber = m_nMonitorNumber;
    p->m_strSubject = m_strSubject;
    p->SetStoreEID(m_cbStoreEID, m_lpStoreEID);
    p->m_strDisplayName = m_strDisplayName;
    if (!p->SetEntryID(m_cbEntryID, m_lpEntryID)) {
        delete p;
        return nullptr;
    }
    return p;
}

// Ends a record's life: releases the object and folder it holds, then deletes it. bReleaseSession
// must be TRUE only if the record took its own session reference, as HandleOne does for folders.
void ConsumeRecord(NotThread* pNT, BOOL bReleaseSession)
{
    if (!pNT) return;
    if (pNT->m_pObject) pNT->m_pObject->Release();
    if (pNT->m_pFolder) pNT->m_pFolder->Release();
    if (bReleaseSession && pNT->m_pSession) pNT->m_pSession->Release();
    delete pNT;
}
