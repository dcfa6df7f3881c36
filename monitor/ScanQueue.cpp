// The scan queues, their round-robin selector and their threads. Divided
// into: the queue; the selector and AddToQueue; SetupScanHandlers; the queue
// thread (start-up, loop, end); StopScanQueues.
#include "ScanQueue.h"

#include "AVSess.h"
#include "AdviseSink.h"
#include "Edk.h"
#include "ListenMarks.h"
#include "MessageScan.h"
#include "MessageStoreMap.h"
#include "MonitorTrace.h"
#include "OBInterface.h"
#include "ProcAddress.h"
#include "ProductKey.h"
#include "Tendo32.h"
#include "WaitTimes.h"
#include "edkmdb.h"

#include <mapiutil.h>

#include <mutex>
#include <string>
#include <unordered_set>

namespace {

// The entry ids of the items in the queues (each counted), for the catch-up;
// made before the queues, so it outlives them.
std::mutex g_queuedLock;
// A multiset, because the same message can be queued twice: after one copy is retired, the other
// still has to be found.
std::unordered_multiset<std::string> g_queued;

std::string ItemId(CObject* p)
{
    auto* pItem = static_cast<NotThread*>(p);
    return listenmarks::IdText(pItem->m_cbEntryID, pItem->m_lpEntryID);
}

// Called with the queue's critical section held, so the lock order is queue first, then
// g_queuedLock. Code that holds g_queuedLock must not enter a queue's section.
void Queued(CObject* p)
{
    std::lock_guard<std::mutex> lock(g_queuedLock);
    g_queued.insert(ItemId(p));
}

// Reads the entry id from the item, so it has to run before the item is deleted, and the id must
// not change while the item is queued.
void Unqueued(CObject* p)
{
    std::lock_guard<std::mutex> lock(g_queuedLock);
    auto it = g_queued.find(ItemId(p));
    // Erasing by iterator takes out one entry; erasing by key would also drop those of other
    // queued copies of the same message.
    if (it != g_queued.end()) g_queued.erase(it);
}

} // namespace

CScanQueue g_ScanQueues[kMaxScanQueues];
// Stays at 20 when SetupScanHandlers cannot open the product key; a key that opens without a
// usable "MaxScans" value gives 1 instead.
int g_nMaxScans = 20;
CQueueSelector g_QueueSelector;

bool IsQueued(ULONG cb, const BYTE* lpb)
{
    std::lock_guard<std::mutex> lock(g_queuedLock);
    return g_queued.count(listenmarks::IdText(cb, lpb)) != 0;
}

// ---- the queue

CScanQueue::CScanQueue()
    : CObList(10), m_bFailed(FALSE), m_hThread(nullptr), m_hWake(CreateEventA(nullptr, FALSE, FALSE, nullptr))
{
    InitializeCriticalSection(&m_cs);
}

CScanQueue::~CScanQueue()
{
    // CObList does not delete the objects it points to, so the items are freed here, while the
    // critical section that DeleteAll enters still exists.
    DeleteAll();
    DeleteCriticalSection(&m_cs);
    if (m_hWake) CloseHandle(m_hWake);
}

void CScanQueue::Wake()
{
    if (m_hWake) SetEvent(m_hWake);
}

// Looks at the whole list, because retried items go to the tail with their own delays and the list
// is not sorted by due time. With items due in 300 ms and 40 ms and a limit of 1000, it waits 40
// ms.
void CScanQueue::WaitForWork(DWORD dwMaxWait)
{
    const DWORD dwNow = GetTickCount();
    DWORD dwWait = dwMaxWait;
    EnterCriticalSection(&m_cs);
    for (POSITION pos = GetHeadPosition(); pos;) {
        // The signed difference stays right when the tick count wraps: a due time of 0x00000010
        // seen at 0xFFFFFFF0 gives 32 ms to wait, not a time long past.
        const LONG due = static_cast<LONG>(static_cast<NotThread*>(GetNext(pos))->m_dwNotBefore - dwNow);
        if (due <= 0) dwWait = 0;
        else if (static_cast<DWORD>(due) < dwWait) dwWait = static_cast<DWORD>(due);
    }
    // An item added between this point and the wait is not missed: the auto-reset event stays
    // signalled until a wait consumes it, so the wait returns at once.
    LeaveCriticalSection(&m_cs);
    if (dwWait == 0) return;
    // Without its event the queue falls back to short rounds.
    if (!m_hWake) Sleep(dwWait < 20 ? dwWait : 20);
    else MsgWaitForMultipleObjects(1, &m_hWake, FALSE, dwWait, QS_ALLINPUT);
}

POSITION CScanQueue::AddItem(NotThread* pItem)
{
    EnterCriticalSection(&m_cs);
    POSITION pos = nullptr;
    try {
        // m_bFailed is tested under the same lock under which Fail sets it and empties the list,
        // so no item can slip into a queue after it was emptied for good.
        if (!m_bFailed) pos = AddTail(pItem);
        if (pos) Queued(pItem);
    } catch (...) {
        // A critical section is not released by unwinding, so it is left by hand before the
        // exception goes on to AddToQueue.
        LeaveCriticalSection(&m_cs);
        throw;
    }
    LeaveCriticalSection(&m_cs);
    // Signalled after the lock is left, so the woken thread does not run straight into it.
    if (pos) Wake();
    return pos;
}

// The queue still owns the item that is returned; RemoveFirst hands it over to the caller instead.
NotThread* CScanQueue::PeekFirst()
{
    EnterCriticalSection(&m_cs);
    NotThread* p = IsEmpty() ? nullptr : static_cast<NotThread*>(GetHead());
    LeaveCriticalSection(&m_cs);
    return p;
}

NotThread* CScanQueue::RemoveFirst()
{
    EnterCriticalSection(&m_cs);
    NotThread* p = IsEmpty() ? nullptr : static_cast<NotThread*>(RemoveHead());
    if (p) Unqueued(p);
    LeaveCriticalSection(&m_cs);
    return p;
}

void CScanQueue::DeleteAll()
{
    EnterCriticalSection(&m_cs);
    while (!IsEmpty()) {
        CObject* p = RemoveHead();
        Unqueued(p);
        delete static_cast<NotThread*>(p);
    }
    LeaveCriticalSection(&m_cs);
}

// The item stays in the list while it is scanned, so IsQueued and the count still include it. The
// position remains usable without the lock, since appending to a CObList does not move its other
// nodes; it is valid until MoveToTail or Retire consumes it.
NotThread* CScanQueue::PeekDue(DWORD dwNow, BOOL bAll, POSITION* pPos)
{
    EnterCriticalSection(&m_cs);
    NotThread* pFound = nullptr;
    for (POSITION pos = GetHeadPosition(); pos && !pFound;) {
        POSITION here = pos;
        auto* p = static_cast<NotThread*>(GetNext(pos));
        // Signed for the same wrap reason as in WaitForWork; a difference of exactly zero counts
        // as due.
        if (bAll || static_cast<LONG>(dwNow - p->m_dwNotBefore) >= 0) {
            pFound = p;
            *pPos = here;
        }
    }
    LeaveCriticalSection(&m_cs);
    return pFound;
}

// Removal and append happen under one lock, so no other thread that takes it sees the item
// missing. Its id stays registered throughout, hence no call to Unqueued and Queued.
void CScanQueue::MoveToTail(POSITION pos)
{
    EnterCriticalSection(&m_cs);
    CObject* p = GetAt(pos);
    RemoveAt(pos);
    AddTail(p);
    LeaveCriticalSection(&m_cs);
}

void CScanQueue::Retire(POSITION pos)
{
    EnterCriticalSection(&m_cs);
    CObject* p = GetAt(pos);
    RemoveAt(pos);
    Unqueued(p);
    LeaveCriticalSection(&m_cs);
    // Deleted after the lock is left, so threads adding items do not wait for the destructor. The
    // caller's item pointer is dead from here on.
    delete static_cast<NotThread*>(p);
}

// Can run more than once for a queue, from its thread and from SetupScanHandlers; a later call
// finds the list empty and traces nothing.
void CScanQueue::Fail()
{
    EnterCriticalSection(&m_cs);
    m_bFailed = TRUE;
    const int n = static_cast<int>(GetCount());
    while (!IsEmpty()) {
        CObject* p = RemoveHead();
        Unqueued(p);
        delete static_cast<NotThread*>(p);
    }
    LeaveCriticalSection(&m_cs);
    if (n) TNDTRACE("<HandleScanQueue>Dropped %d items of a failed queue", n);
}

// ---- the selector and AddToQueue

CQueueSelector::CQueueSelector() : m_nIndex(0) { InitializeCriticalSection(&m_cs); }

CQueueSelector::~CQueueSelector() { DeleteCriticalSection(&m_cs); }

// With three queues the results run 0, 1, 2, 0. Failed queues are not left out here; AddToQueue
// skips them and asks again.
int CQueueSelector::Next()
{
    EnterCriticalSection(&m_cs);
    int n = m_nIndex;
    // SetupScanHandlers can lower the number of queues after the index has moved on, so an index
    // beyond the new count starts again at 0.
    if (n >= g_nMaxScans || n < 0) n = 0;
    m_nIndex = (n + 1 >= g_nMaxScans) ? 0 : n + 1;
    LeaveCriticalSection(&m_cs);
    return n;
}

// The upper limit of 99 keeps every index inside the array of kMaxScanQueues entries. Both 0 and
// 100 give a single queue.
int ScanQueueCount(DWORD dwMaxScans)
{
    return (dwMaxScans >= 1 && dwMaxScans <= 99) ? static_cast<int>(dwMaxScans) : 1;
}

// The delay doubles with each failure: 20 ms after the first, 40 after the second, 40960 after the
// twelfth. The thirteenth would give 81920 and is cut to 60000. The loop stops once the limit is
// reached, so the value cannot overflow.
DWORD RetryDelayMs(LONG nAttempts)
{
    DWORD dw = 20;
    for (LONG i = 1; i < nAttempts && dw < 60000; ++i) dw *= 2;
    return dw < 60000 ? dw : 60000;
}

// On TRUE the queue owns the item, and its thread deletes it when the scan is settled. FALSE comes
// for a null item, after a full count of tries without a place, or on an exception, which ends the
// search instead of moving to the next queue.
BOOL AddToQueue(NotThread* pItem)
{
    if (!pItem) return FALSE;
    // A queue that fails between the choice and the append refuses the
    // item; the next one in turn is tried.
    for (int tried = 0; tried < g_nMaxScans; ++tried) {
        const int n = g_QueueSelector.Next();
        // Read without the lock, so this only saves a pointless call; the test inside AddItem
        // decides.
        if (g_ScanQueues[n].m_bFailed) continue;
        POSITION pos = nullptr;
        try {
            TNDTRACE("<AddToQueue>About to add to queue %d subject <%s>", n, static_cast<LPCSTR>(pItem->m_strSubject));
            pos = g_ScanQueues[n].AddItem(pItem);
            TNDTRACE("<AddToQueue>Finished adding to queue %d subject <%s>", n,
                     static_cast<LPCSTR>(pItem->m_strSubject));
        } catch (CException* e) {
            e->Delete();
            TNDTRACE("<AddToQueue>Caught Exception adding to queue");
            return FALSE;
        } catch (...) {
            TNDTRACE("<AddToQueue>Caught Exception adding to queue");
            return FALSE;
        }
        if (pos) return TRUE;
    }
    TNDTRACE("<AddToQueue>No queues available for use");
    return FALSE;
}

// ---- SetupScanHandlers

namespace {

// The one outbreak interface of the process, owned here: made before the
// queue threads start, deleted after they all ended.
COBInterface* g_pOBInterface = nullptr;

} // namespace

void SetupScanHandlers()
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
        DWORD dw = 0, cb = sizeof dw, type = 0;
        // A missing value or one of another type counts as 0, which ScanQueueCount turns into one
        // queue.
        if (RegQueryValueExA(hKey, "MaxScans", nullptr, &type, reinterpret_cast<BYTE*>(&dw), &cb) != ERROR_SUCCESS ||
            type != REG_DWORD)
            dw = 0;
        g_nMaxScans = ScanQueueCount(dw);
        RegCloseKey(hKey);
    }
    // Has to exist before a thread starts, because StartQueue fails its queue when the interface
    // is missing or not loaded.
    if (!g_pOBInterface) g_pOBInterface = new COBInterface;
    if (CTendo32App* pApp = TendoApp()) pApp->m_pOBInterface = g_pOBInterface;
    // Cleared before the threads are created; a thread that still saw it set would leave its loop
    // at once.
    g_bStopScanQueues = 0;
    for (int i = 0; i < g_nMaxScans; ++i) {
        // The parameter carries the queue's index itself, not an address. The thread starts
        // suspended so that m_hThread is stored before HandleScanQueue tests it.
        CWinThread* pThread = AfxBeginThread(HandleScanQueue, reinterpret_cast<LPVOID>(static_cast<INT_PTR>(i)),
                                             THREAD_PRIORITY_BELOW_NORMAL, 0, CREATE_SUSPENDED);
        HANDLE hDup = nullptr;
        // A CWinThread deletes itself and closes its handle when the thread ends, so
        // StopScanQueues needs a handle of its own to wait on.
        if (pThread && DuplicateHandle(GetCurrentProcess(), pThread->m_hThread, GetCurrentProcess(), &hDup, 0, FALSE,
                                       DUPLICATE_SAME_ACCESS)) {
            g_ScanQueues[i].m_hThread = hDup;
            pThread->ResumeThread();
        } else {
            if (pThread) pThread->ResumeThread();  // it sees the failure and ends
            TNDTRACE("<SetupScanHandlers>Thread %d failed to start", i);
            g_ScanQueues[i].Fail();
        }
    }
}

void PumpMessages()
{
    typedef HRESULT(STDAPICALLTYPE * PFN_Dispatch)(ULONG);
    static PFN_Dispatch pfnDispatch =
        GetProcAddressAs<PFN_Dispatch>(GetModuleHandleA("mapi32.dll"), reinterpret_cast<LPCSTR>(239));
    if (pfnDispatch) pfnDispatch(0);
    MSG msg;
    // The message is only peeked at here, so that GetMessageA takes it out and reports WM_QUIT by
    // returning 0.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (!GetMessageA(&msg, nullptr, 0, 0)) {
            // The quit is posted again for the thread's outer message loop. Returning at once
            // keeps this loop from picking up the same quit over and over.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// ---- the queue thread

namespace {

// The longest an idle queue thread waits between looks at its flags; items,
// the drain and the stop wake it at once.
constexpr DWORD kIdleWaitMs = 1000;

void WakeAllQueues()
{
    for (int i = 0; i < g_nMaxScans; ++i) g_ScanQueues[i].Wake();
}

// Accepts null and clears the caller's pointer, so a second call on the same pointer does nothing.
template <class T>
void ReleaseOf(T*& p)
{
    if (p) p->Release();
    p = nullptr;
}

CString EntryIdText(const NotThread& item)
{
    CString str;
    for (ULONG i = 0; i < item.m_cbEntryID; ++i) {
        // Room for two hex digits and the terminator: the bytes 0x0A and 0xFF become "0AFF".
        char sz[4];
        wsprintfA(sz, "%02X", item.m_lpEntryID[i]);
        str += sz;
    }
    return str;
}

// Opens what the thread keeps for its whole life; false ends the thread.
bool StartQueue(int nQueue, QueueResources& r)
{
    // Whatever was opened before a failing step is left in r, whose destructor releases it when
    // HandleScanQueue returns.
    CTendo32App* pApp = TendoApp();
    if (!pApp) {
        TNDTRACE("<HandleScanQueue>Couldn't get the application object");
        return false;
    }
    MAPIINIT_0 init = {0, MAPI_MULTITHREAD_NOTIFICATIONS | MAPI_NT_SERVICE};
    if (FAILED(MAPIInitialize(&init))) {
        TNDTRACE("<HandleScanQueue>Couldn't init mapi");
        return false;
    }
    // Set only after MAPIInitialize succeeded, so the destructor makes exactly the matching
    // MAPIUninitialize call.
    r.bMapi = true;
    {
        // The helper lives only in this block, while the session it created stays in r for the
        // life of the thread.
        AVSess sess("");
        if (FAILED(sess.hrCreate(&r.pSession)) || !r.pSession) {
            r.pSession = nullptr;
            TNDTRACE("<HandleScanQueue>Couldn't create session");
            return false;
        }
    }
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    TNDTRACE("<HandleScanThread>Session Created for queue <%d>", nQueue);
    // The directory name of the server's public store, from which CreateStoreEntryID makes the
    // entry id that is opened below.
    const CString strPubDN = pApp->GetDirectoryTextA() + "/CN=Configuration/CN=Servers/CN=" +
                             pApp->GetDirectoryTextB() + "/cn=Microsoft Public MDB";
    HRESULT hr = HrOpenExchangePrivateStore(r.pSession, &r.pPrivate);
    if (FAILED(hr)) {
        TNDTRACE("<HandleScanQueue> - HrOpenExchangePrivate Store failed <%x>", static_cast<unsigned>(hr));
        return false;
    }
    hr = r.pPrivate->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<LPVOID*>(&r.pManage));
    if (FAILED(hr)) {
        TNDTRACE("<HandleScanQueue> - QI for IID_IExchangeManageStore failed <%x>", static_cast<unsigned>(hr));
        return false;
    }
    ULONG cb = 0;
    LPENTRYID lpEID = nullptr;
    hr = r.pManage->CreateStoreEntryID(const_cast<LPSTR>(static_cast<LPCSTR>(strPubDN)), nullptr,
                                       OPENSTORE_USE_ADMIN_PRIVILEGE | OPENSTORE_PUBLIC | OPENSTORE_TAKE_OWNERSHIP, &cb,
                                       &lpEID);
    if (FAILED(hr)) {
        TNDTRACE("<HandleScanQueue> - CreateStoreEntryID failed <%x>", static_cast<unsigned>(hr));
        return false;
    }
    hr = OpenScanStore(r.pSession, cb, lpEID, &r.pPublic);
    // Freed before the result is tested, so both outcomes release it; the id was needed only for
    // the open.
    MAPIFreeBuffer(lpEID);
    if (FAILED(hr)) {
        TNDTRACE("<HandleScanQueue> - OpenMsgStore failed <%x>", static_cast<unsigned>(hr));
        return false;
    }
    hr = HrOpenExchangePublicFolders(r.pPublic, &r.pPublicRoot);
    if (FAILED(hr)) {
        TNDTRACE("<HandleScanQueue> - HrOpenExchangePublicFolders failed <%x>", static_cast<unsigned>(hr));
        return false;
    }
    if (!g_pOBInterface || !g_pOBInterface->IsLoaded()) {
        TNDTRACE("<HandleScanQueue> - the outbreak interface is not ready");
        return false;
    }
    return true;
}

// One attempt at one item: reopened through this thread's session and scanned.
HRESULT ScanQueued(int nQueue, const NotThread& item, QueueResources& r)
{
    // The scan works on a copy, with interfaces opened through this thread's session. The queued
    // item keeps its own id and text, so it can be retried, traced and unregistered whatever
    // ScanMessage does to the copy.
    NotThread work;
    work.m_bPrivate = item.m_bPrivate;
    work.m_strStoreDN = item.m_strStoreDN;
    work.m_strObjectName = item.m_strObjectName;
    work.m_strSubject = item.m_strSubject;
    work.m_strMessageClass = item.m_strMessageClass;
    work.m_nMonitorNumber = item.m_nMonitorNumber;
    work.m_ulObjType = item.m_ulObjType;
    work.SetEntryID(item.m_cbEntryID, item.m_lpEntryID);
    work.m_pSession = r.pSession;
    TNDTRACE("<HandleScanQueue>Got Message from queue %d subject <%s>", nQueue, static_cast<LPCSTR>(item.m_strSubject));
    HRESULT hr = S_OK;
    IMsgStore* pStore = nullptr;
    ULONG ulType = 0;
    if (item.m_bPrivate) {
        MessageStoreMap* pMap = MessageStoreMap::s_pInstance;
        // Without a store map the attempt fails with E_FAIL and is retried like other failures.
        hr = pMap ? pMap->OpenMsgStore(r.pManage, r.pSession, item.m_strStoreDN, item.m_strObjectName, &pStore)
                  : E_FAIL;
        if (SUCCEEDED(hr)) {
            hr = pStore->OpenEntry(work.m_cbEntryID, reinterpret_cast<LPENTRYID>(work.m_lpEntryID), &IID_IMessage,
                                   MAPI_MODIFY, &ulType, &work.m_pObject);
            if (FAILED(hr)) {
                // A store that restarts answers MAPI_E_NETWORK_ERROR: a failure
                // like any other, tried again. Only a message that is no
                // longer there has nothing left to scan.
                TNDTRACE("<HandleScanQueue> - Mailbox OpenEntry Failed <%x>", static_cast<unsigned>(hr));
                work.m_pObject = nullptr;
                if (hr == MAPI_E_NOT_FOUND) {
                    TNDTRACE("<HandleScanQueue> - the message is no longer in the store, entry id %s",
                             static_cast<LPCSTR>(EntryIdText(work)));
                    // Success makes ScanQueueRound mark the message as scanned and retire it,
                    // where a failure would keep retrying a message that is gone.
                    hr = S_OK;
                }
            }
        }
    } else {
        hr = r.pPublicRoot->OpenEntry(work.m_cbEntryID, reinterpret_cast<LPENTRYID>(work.m_lpEntryID), &IID_IMessage,
                                      MAPI_MODIFY, &ulType, &work.m_pObject);
        if (FAILED(hr)) {
            TNDTRACE("<HandleScanQueue> - Folder OpenEntry failed <%x>", static_cast<unsigned>(hr));
            work.m_pObject = nullptr;
        } else {
            // Borrowed from r, like the session above, with no reference added.
            work.m_pPublicStore = r.pPublic;
        }
    }
    // Also while the worker drains for its stop: a queued message is scanned
    // before the worker ends, never dropped unscanned.
    if (work.m_pObject) {
        hr = ScanMessage(&work);
        if (FAILED(hr)) TNDTRACE("<HandleScanQueue> - ScanMessage Failed <%x>", static_cast<unsigned>(hr));
    }
    ReleaseOf(work.m_pObject);
    ReleaseOf(work.m_pFolder);
    // These two belong to r and serve the following items too, so they are cleared here and not
    // released.
    work.m_pSession = nullptr;
    work.m_pPublicStore = nullptr;
    ReleaseOf(pStore);
    return hr;
}

} // namespace

QueueResources::~QueueResources()
{
    // Objects opened through the session go before the session itself, and MAPI is shut down only
    // after the last interface is released.
    ReleaseOf(pPublic);
    ReleaseOf(pPublicRoot);
    ReleaseOf(pManage);
    ReleaseOf(pPrivate);
    ReleaseOf(pSession);
    if (bMapi) MAPIUninitialize();
}

QueueRound ScanQueueRound(int nQueue, QueueResources& r)
{
    CScanQueue& q = g_ScanQueues[nQueue];
    POSITION pos = nullptr;
    // While the worker drains for its stop every item is taken at once.
    NotThread* pItem = q.PeekDue(GetTickCount(), g_bSuspendNotifications, &pos);
    if (!pItem) return QueueRound::Idle;
    TNDTRACE("<HandleScanQueue>Queue[%d] count before:%d", nQueue, static_cast<int>(q.GetCount()));
    // No lock is held during the scan, so other threads can add items to this queue however long
    // it takes.
    const HRESULT hr = ScanQueued(nQueue, *pItem, r);
    // Counted before the tests below, so the first failure already reads as attempt 1 and gets the
    // 20 ms delay.
    ++pItem->m_nAttempts;
    // A failure during the drain retires the item at once. Left in the queue it would be taken
    // again immediately, since the drain ignores delays, and would hold up StopScanQueues.
    if (FAILED(hr) && (g_bStopScanQueues || g_bSuspendNotifications)) {
        // No time for a retry: the message stays as it came, for the
        // catch-up of the next start.
        TNDTRACE("<HandleScanQueue> - message not scanned before the stop <%x>, left for the next start, subject "
                 "<%s>, entry id %s",
                 static_cast<unsigned>(hr), static_cast<LPCSTR>(pItem->m_strSubject),
                 static_cast<LPCSTR>(EntryIdText(*pItem)));
        q.Retire(pos);
        return QueueRound::NotScanned;
    }
    if (SUCCEEDED(hr)) {
        // In the mailbox's mark only now that its scan finished.
        if (pItem->m_bPrivate) listenmarks::Scanned(pItem->m_strObjectName, pItem->m_cbEntryID, pItem->m_lpEntryID);
        q.Retire(pos);
        TNDTRACE("<HandleScanQueue>Finished with message from queue");
        TNDTRACE("<HandleScanQueue>Queue[%d] count after:%d", nQueue, static_cast<int>(q.GetCount()));
        return QueueRound::Finished;
    }
    // The 500th failure still leads to a retry; the 501st gives the item up.
    if (pItem->m_nAttempts > kMaxAttempts) {
        // Never counted as finished: the message stays as it came.
        TNDTRACE("<HandleScanQueue> - message not scanned after %d attempts <%x>, subject <%s>, entry id %s",
                 static_cast<int>(pItem->m_nAttempts), static_cast<unsigned>(hr),
                 static_cast<LPCSTR>(pItem->m_strSubject), static_cast<LPCSTR>(EntryIdText(*pItem)));
        q.Retire(pos);
        return QueueRound::NotScanned;
    }
    // Tried again after the others, and not before its delay: a lasting
    // failure costs no busy loop.
    pItem->m_dwNotBefore = GetTickCount() + CvxWaitMs(RetryDelayMs(pItem->m_nAttempts));
    q.MoveToTail(pos);
    return QueueRound::Retried;
}

// A start-up failure or an exception marks the queue as failed, and AddToQueue then passes it by.
// A normal stop leaves the loop without marking it.
UINT HandleScanQueue(LPVOID pParam)
{
    const int nQueue = static_cast<int>(reinterpret_cast<INT_PTR>(pParam));
    CScanQueue& q = g_ScanQueues[nQueue];
    try {
        // Declared inside the try block, so its interfaces are released on this thread before a
        // handler below runs.
        QueueResources r;
        if (!q.m_hThread || !StartQueue(nQueue, r)) {
            q.Fail();
            return 0;
        }
        while (!g_bStopScanQueues) {
            PumpMessages();
            // Only an empty round waits; after any other result the next due item is looked for at
            // once, with messages pumped in between.
            if (ScanQueueRound(nQueue, r) == QueueRound::Idle) q.WaitForWork(kIdleWaitMs);
        }
    } catch (CException* e) {
        TNDTRACE_EXCEPTION(CvxExceptionCause(e));
        e->Delete();
        q.Fail();
    } catch (...) {
        TNDTRACE_EXCEPTION("Unknown");
        q.Fail();
    }
    return 0;
}

// ---- StopScanQueues

BOOL StopScanQueues()
{
    // Drain: while notifications are suspended the queue threads scan each
    // queued item once more, at once, for at most kStopDrainMs; what is left
    // then stays unscanned in the store for the next start's catch-up.
    // Failed queues hold nothing to wait for.
    WakeAllQueues();
    const DWORD dwStart = GetTickCount();
    for (;;) {
        // Keeps this thread's messages moving while it waits for the queue threads.
        PumpMessages();
        // An item being scanned still counts, as it leaves its queue only when retired, so zero
        // means that the last scan has finished too. The function does not suspend notifications
        // itself: unless that was done before, items with a retry delay are not taken early.
        int nLeft = 0;
        for (int i = 0; i < g_nMaxScans; ++i)
            if (g_ScanQueues[i].m_hThread && !g_ScanQueues[i].m_bFailed)
                nLeft += static_cast<int>(g_ScanQueues[i].GetCount());
        if (!nLeft) break;
        // The unsigned difference gives the elapsed time even if the tick count wraps during the
        // drain.
        if (GetTickCount() - dwStart >= CvxWaitMs(kStopDrainMs)) {
            TNDTRACE("<StopScanQueues> %d queued messages not scanned before the stop, left for the next start", nLeft);
            break;
        }
        Sleep(50);
    }
    for (int i = 0; i < g_nMaxScans; ++i)
        if (!g_ScanQueues[i].m_hThread) g_ScanQueues[i].DeleteAll();
    // Set before the wake, so that a woken thread finds it when it tests its loop condition. A
    // thread in the middle of a scan finishes that item first.
    g_bStopScanQueues = 1;
    WakeAllQueues();
    // A bounded, cooperative join: a thread that does not end in time is
    // left to the process's exit, never terminated under its locks.
    int nFailedWaits = 0;
    for (;;) {
        PumpMessages();
        int nEnded = 0;
        for (int i = 0; i < g_nMaxScans; ++i) {
            CScanQueue& q = g_ScanQueues[i];
            if (!q.m_hThread) {
                ++nEnded;
                continue;
            }
            if (WaitForSingleObject(q.m_hThread, CvxWaitMs(3000)) == WAIT_OBJECT_0) {
                CloseHandle(q.m_hThread);
                // A null handle marks the thread as ended, so later passes count it without
                // waiting again.
                q.m_hThread = nullptr;
                ++nEnded;
            } else {
                ++nFailedWaits;
            }
        }
        if (nEnded >= g_nMaxScans) break;
        // Timeouts are added up over all threads and passes. A single stuck thread is waited for
        // 1000 times; at 3000 ms each, before CvxWaitMs adjusts it, that is 50 minutes.
        if (nFailedWaits >= 1000) {
            TNDTRACE("<StopScanQueues> %d queue threads did not end", g_nMaxScans - nEnded);
            return FALSE;
        }
    }
    // Reached only when every thread has ended. The FALSE return above keeps the interface,
    // because a thread still running may be using it.
    delete g_pOBInterface;
    g_pOBInterface = nullptr;
    if (CTendo32App* pApp = TendoApp()) pApp->m_pOBInterface = nullptr;
    return TRUE;
}
