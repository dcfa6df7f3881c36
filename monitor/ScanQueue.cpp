// The scan queues and their round-robin selector. The queue threads that
// take the items belong to the scanning; until a queue has its thread, the
// stop sequence does not wait for it and drops what it holds.
#include "ScanQueue.h"

#include "AdviseSink.h"
#include "MonitorTrace.h"
#include "ProductKey.h"
#include "Tendo32.h"

CScanQueue g_ScanQueues[kMaxScanQueues];
int g_nMaxScans = 20;
CQueueSelector g_QueueSelector;

CScanQueue::CScanQueue() : CObList(10), m_bFailed(FALSE), m_hThread(nullptr) { InitializeCriticalSection(&m_cs); }

CScanQueue::~CScanQueue()
{
    DeleteAll();
    DeleteCriticalSection(&m_cs);
}

POSITION CScanQueue::AddItem(NotThread* pItem)
{
    EnterCriticalSection(&m_cs);
    POSITION pos = nullptr;
    try {
        pos = AddTail(pItem);
    } catch (...) {
        LeaveCriticalSection(&m_cs);
        throw;
    }
    LeaveCriticalSection(&m_cs);
    return pos;
}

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
    LeaveCriticalSection(&m_cs);
    return p;
}

void CScanQueue::DeleteAll()
{
    EnterCriticalSection(&m_cs);
    while (!IsEmpty()) delete static_cast<NotThread*>(RemoveHead());
    LeaveCriticalSection(&m_cs);
}

CQueueSelector::CQueueSelector() : m_nIndex(0) { InitializeCriticalSection(&m_cs); }

CQueueSelector::~CQueueSelector() { DeleteCriticalSection(&m_cs); }

int CQueueSelector::Next()
{
    EnterCriticalSection(&m_cs);
    int n = m_nIndex;
    if (n >= g_nMaxScans || n < 0) n = 0;
    m_nIndex = (n + 1 >= g_nMaxScans) ? 0 : n + 1;
    LeaveCriticalSection(&m_cs);
    return n;
}

int ScanQueueCount(DWORD dwMaxScans)
{
    return (dwMaxScans >= 1 && dwMaxScans <= 99) ? static_cast<int>(dwMaxScans) : 1;
}

BOOL AddToQueue(NotThread* pItem)
{
    if (!pItem) return FALSE;
    int n = g_QueueSelector.Next();
    int tried = 1;
    while (g_ScanQueues[n].m_bFailed) {
        if (tried++ >= g_nMaxScans) {
            TNDTRACE("<AddToQueue>No queues available for use");
            return FALSE;
        }
        n = g_QueueSelector.Next();
    }
    POSITION pos = nullptr;
    try {
        TNDTRACE("<AddToQueue>About to add to queue %d subject <%s>", n, static_cast<LPCSTR>(pItem->m_strSubject));
        pos = g_ScanQueues[n].AddItem(pItem);
        TNDTRACE("<AddToQueue>Finished adding to queue %d subject <%s>", n, static_cast<LPCSTR>(pItem->m_strSubject));
    } catch (CException* e) {
        e->Delete();
        TNDTRACE("<AddToQueue>Caught Exception adding to queue");
        return FALSE;
    } catch (...) {
        TNDTRACE("<AddToQueue>Caught Exception adding to queue");
        return FALSE;
    }
    return pos != nullptr;
}

void SetupScanHandlers()
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
        DWORD dw = 0, cb = sizeof dw, type = 0;
        if (RegQueryValueExA(hKey, "MaxScans", nullptr, &type, reinterpret_cast<BYTE*>(&dw), &cb) != ERROR_SUCCESS ||
            type != REG_DWORD)
            dw = 0;
        g_nMaxScans = ScanQueueCount(dw);
        RegCloseKey(hKey);
    }
}

void PumpMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (!GetMessageA(&msg, nullptr, 0, 0)) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void StopScanQueues()
{
    // Queues without a thread have no consumer: what they hold is dropped.
    for (int i = 0; i < g_nMaxScans; ++i)
        if (!g_ScanQueues[i].m_hThread) g_ScanQueues[i].DeleteAll();
    g_bStopScanQueues = 1;
}
