// The scan queues that carry messages from the notification threads to the
// scanning: AddToQueue on MAPI's threads, SetupScanHandlers and
// StopScanQueues on the monitor window's thread. Every list change takes
// the queue's critical section; the selector's lock is never nested with a
// queue's.
#pragma once

#include <afx.h>
#include <afxcoll.h>

class NotThread;

class CScanQueue : public CObList {
public:
    CScanQueue();
    ~CScanQueue() override;
    POSITION AddItem(NotThread* pItem);
    NotThread* PeekFirst();
    NotThread* RemoveFirst();
    void DeleteAll();

    CRITICAL_SECTION m_cs;
    BOOL m_bFailed;
    HANDLE m_hThread;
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
void SetupScanHandlers();
void StopScanQueues();
void PumpMessages();
// The number of queues for a "MaxScans" value: 1 to 99 as it is, else 1.
int ScanQueueCount(DWORD dwMaxScans);
