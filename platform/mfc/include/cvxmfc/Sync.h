// Synchronisation objects over Win32 handles (CMutex, CEvent, CSemaphore),
// CCriticalSection, and the scoped lockers CSingleLock and CMultiLock. The
// objects are shared between threads; a locker belongs to one thread.
#pragma once

#include "Exception.h"

// Puts Win32 handle objects and the critical section behind one Lock and Unlock interface, so that
// a locker can work through a CSyncObject pointer. The handle kinds wait on m_hObject, while
// CCriticalSection overrides both calls to use its own CRITICAL_SECTION. CSingleLock remembers
// whether it holds its object and unlocks in its destructor; CMultiLock keeps handles and lock
// flags in parallel arrays. Lockers refer to the objects by pointer, so the objects must outlive
// them.
class CSyncObject : public CObject {
    DECLARE_DYNAMIC(CSyncObject)
public:
    explicit CSyncObject(LPCSTR pstrName);
    ~CSyncObject() override;
    operator HANDLE() const { return m_hObject; }
    virtual BOOL Lock(DWORD dwTimeout = INFINITE);
    virtual BOOL Unlock() = 0;
    // Does nothing and reports success, so TRUE here is no proof of a release; CSemaphore
    // overrides it to use the count. The classes that declare just Unlock() hide this form unless
    // it is called through a CSyncObject.
    virtual BOOL Unlock(LONG, LPLONG = nullptr) { return TRUE; }

    HANDLE m_hObject;
};

class CSemaphore : public CSyncObject {
    DECLARE_DYNAMIC(CSemaphore)
public:
    CSemaphore(LONG lInitialCount = 1, LONG lMaxCount = 1, LPCSTR pstrName = nullptr,
               LPSECURITY_ATTRIBUTES lpsaAttributes = nullptr);
    BOOL Unlock() override { return Unlock(1, nullptr); }
    BOOL Unlock(LONG lCount, LPLONG lprevCount = nullptr) override;
};

class CMutex : public CSyncObject {
    DECLARE_DYNAMIC(CMutex)
public:
    CMutex(BOOL bInitiallyOwn = FALSE, LPCSTR lpszName = nullptr, LPSECURITY_ATTRIBUTES lpsaAttribute = nullptr);
    BOOL Unlock() override;
};

class CEvent : public CSyncObject {
    DECLARE_DYNAMIC(CEvent)
public:
    CEvent(BOOL bInitiallyOwn = FALSE, BOOL bManualReset = FALSE, LPCSTR lpszName = nullptr,
           LPSECURITY_ATTRIBUTES lpsaAttribute = nullptr);
    BOOL SetEvent() { return ::SetEvent(m_hObject); }
    // Releases only threads waiting at this moment and leaves the event unsignalled, so a thread
    // that starts waiting just afterwards misses it.
    BOOL PulseEvent() { return ::PulseEvent(m_hObject); }
    BOOL ResetEvent() { return ::ResetEvent(m_hObject); }
    // An event has no owner, so there is nothing to give back; a signal used up by an auto-reset
    // wait is not restored.
    BOOL Unlock() override { return TRUE; }
};

class CCriticalSection : public CSyncObject {
    DECLARE_DYNAMIC(CCriticalSection)
public:
    CCriticalSection();
    ~CCriticalSection() override;
    operator CRITICAL_SECTION*() { return &m_sect; }
    // The owning thread may enter again without blocking, but each Lock needs its own Unlock on
    // that thread.
    BOOL Lock() { ::EnterCriticalSection(&m_sect); return TRUE; }
    // A critical section has no time-out: any value waits until entered.
    BOOL Lock(DWORD) override { return Lock(); }
    BOOL Unlock() override { ::LeaveCriticalSection(&m_sect); return TRUE; }

    CRITICAL_SECTION m_sect;
};

class CSingleLock {
public:
    explicit CSingleLock(CSyncObject* pObject, BOOL bInitialLock = FALSE);
    // Releases on every way out of the scope, early returns and exceptions included.
    ~CSingleLock() { Unlock(); }
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;

    BOOL Lock(DWORD dwTimeOut = INFINITE);
    BOOL Unlock();
    BOOL Unlock(LONG lCount, LPLONG lPrevCount = nullptr);
    BOOL IsLocked() const { return m_bAcquired; }

protected:
    CSyncObject* m_pObject;
    HANDLE m_hObject;
    BOOL m_bAcquired = FALSE;
};

// Waits on up to MAXIMUM_WAIT_OBJECTS handle objects (not critical sections).
class CMultiLock {
public:
    CMultiLock(CSyncObject* ppObjects[], DWORD dwCount, BOOL bInitialLock = FALSE);
    ~CMultiLock();
    CMultiLock(const CMultiLock&) = delete;
    CMultiLock& operator=(const CMultiLock&) = delete;

    // The WaitForMultipleObjects / MsgWaitForMultipleObjects result.
    DWORD Lock(DWORD dwTimeOut = INFINITE, BOOL bWaitForAll = TRUE, DWORD dwWakeMask = 0);
    BOOL Unlock();
    BOOL Unlock(LONG lCount, LPLONG lPrevCount = nullptr);
    BOOL IsLocked(DWORD dwItem) const;

protected:
    CSyncObject** m_ppObjectArray;
    HANDLE m_hHandles[MAXIMUM_WAIT_OBJECTS];
    // Uses the same index as m_hHandles. A wait for any one object acquires just that one, so
    // ownership has to be recorded per item.
    BOOL m_bLocked[MAXIMUM_WAIT_OBJECTS];
    DWORD m_dwCount;
};
