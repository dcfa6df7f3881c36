// The scan queues that carry messages from the notification threads to the
// queue threads that scan them: AddToQueue on MAPI's threads, one
// HandleScanQueue thread per queue, SetupScanHandlers and StopScanQueues on
// the monitor window's thread. Every list change takes the queue's critical
// section; the selector's lock is never nested with a queue's.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <mapix.h>

class NotThread;
struct IExchangeManageStore;

class CScanQueue : public CObList {
public:
    CScanQueue();
    ~CScanQueue() override;
    // Null when the list refuses it or the queue has failed (no consumer).
    POSITION AddItem(NotThread* pItem);
    NotThread* PeekFirst();
    NotThread* RemoveFirst();
    void DeleteAll();
    // The first item due at the tick count (every item when bAll), left in
    // the queue; null when none is due.
    NotThread* PeekDue(DWORD dwNow, BOOL bAll, POSITION* pPos);
    // The item at the position to the tail, to be tried after the others.
    void MoveToTail(POSITION pos);
    // The item at the position removed and deleted.
    void Retire(POSITION pos);
    // Marks the queue failed and drops what it holds: nothing will take it.
    void Fail();
    // Wakes the queue's thread (an item came, or the worker drains or stops).
    void Wake();
    // Waits, handling messages, until the queue is woken, its earliest item
    // is due, or at most dwMaxWait ms have passed.
    void WaitForWork(DWORD dwMaxWait);

    CRITICAL_SECTION m_cs;
    BOOL m_bFailed;
    HANDLE m_hThread;
    HANDLE m_hWake;  // auto-reset
};

class CQueueSelector {
public:
    CQueueSelector();
    ~CQueueSelector();
    int Next();

private:
    LONG m_nIndex;
    CRITICAL_SECTION m_cs;
};

inline constexpr int kMaxScanQueues = 100;
extern CScanQueue g_ScanQueues[kMaxScanQueues];
extern int g_nMaxScans;
extern CQueueSelector g_QueueSelector;

BOOL AddToQueue(NotThread* pItem);
// An item of this entry id is in a queue (waiting or being scanned).
bool IsQueued(ULONG cb, const BYTE* lpb);
void SetupScanHandlers();
// TRUE when every queue thread has ended.
BOOL StopScanQueues();
void PumpMessages();
UINT HandleScanQueue(LPVOID pParam);
// The number of queues for a "MaxScans" value: 1 to 99 as it is, else 1.
int ScanQueueCount(DWORD dwMaxScans);
// The wait before an item that failed n times is tried again: growing from
// 20 ms, at most 60 s.
DWORD RetryDelayMs(LONG nAttempts);
inline constexpr LONG kMaxAttempts = 500;
// How long a stop scans what is still queued (within the controller's wait
// for the worker's end).
inline constexpr DWORD kStopDrainMs = 30000;

// What a queue thread keeps open for its whole life.
struct QueueResources {
    IMAPISession* pSession = nullptr;
    IMsgStore* pPrivate = nullptr;
    IExchangeManageStore* pManage = nullptr;
    IMsgStore* pPublic = nullptr;
    IMAPIFolder* pPublicRoot = nullptr;
    bool bMapi = false;
    ~QueueResources();
};

// One round of a queue thread: the first due item opened, scanned and
// booked. A failure is tried again after its delay; one that ran out of
// attempts is traced as not scanned, with its entry id.
enum class QueueRound { Idle, Finished, Retried, NotScanned };
QueueRound ScanQueueRound(int nQueue, QueueResources& r);
