// Synchronisation objects. A failed creation throws CResourceException, as
// an object without its handle would wait on nothing.
#include "cvxmfc/Sync.h"

// Wraps the Win32 wait objects so that they share one way to lock and release. The derived
// constructors create the handle that CSyncObject then waits on and closes, while CCriticalSection
// leaves that handle null and keeps its own m_sect. CSingleLock and CMultiLock borrow such objects
// and remember which they hold, so a release goes only to what was acquired. The objects must
// therefore outlive the locks that point to them.
IMPLEMENT_DYNAMIC(CSyncObject, CObject)
IMPLEMENT_DYNAMIC(CSemaphore, CSyncObject)
IMPLEMENT_DYNAMIC(CMutex, CSyncObject)
IMPLEMENT_DYNAMIC(CEvent, CSyncObject)
IMPLEMENT_DYNAMIC(CCriticalSection, CSyncObject)

CSyncObject::CSyncObject(LPCSTR) : m_hObject(nullptr) {}

CSyncObject::~CSyncObject() {
    if (m_hObject) CloseHandle(m_hObject);
}

BOOL CSyncObject::Lock(DWORD dwTimeout) {
    DWORD rc = WaitForSingleObject(m_hObject, dwTimeout);
    // An abandoned wait also counts as success: the mutex now belongs to this thread, though its
    // last owner ended without releasing it. A timeout or a failed wait gives FALSE.
    return rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED;
}

CSemaphore::CSemaphore(LONG lInitialCount, LONG lMaxCount, LPCSTR pstrName, LPSECURITY_ATTRIBUTES lpsa)
    : CSyncObject(pstrName) {
    m_hObject = CreateSemaphoreA(lpsa, lInitialCount, lMaxCount, pstrName);
    if (!m_hObject) AfxThrowResourceException();
}

BOOL CSemaphore::Unlock(LONG lCount, LPLONG lprevCount) { return ReleaseSemaphore(m_hObject, lCount, lprevCount); }

CMutex::CMutex(BOOL bInitiallyOwn, LPCSTR lpszName, LPSECURITY_ATTRIBUTES lpsa) : CSyncObject(lpszName) {
    m_hObject = CreateMutexA(lpsa, bInitiallyOwn, lpszName);
    if (!m_hObject) AfxThrowResourceException();
}

BOOL CMutex::Unlock() { return ReleaseMutex(m_hObject); }

CEvent::CEvent(BOOL bInitiallyOwn, BOOL bManualReset, LPCSTR lpszName, LPSECURITY_ATTRIBUTES lpsa)
    : CSyncObject(lpszName) {
    // The Win32 call takes the reset mode before the initial state, the reverse of this
    // constructor; bInitiallyOwn decides whether the event starts signalled.
    m_hObject = CreateEventA(lpsa, bManualReset, bInitiallyOwn, lpszName);
    if (!m_hObject) AfxThrowResourceException();
}

CCriticalSection::CCriticalSection() : CSyncObject(nullptr) { InitializeCriticalSection(&m_sect); }

CCriticalSection::~CCriticalSection() { DeleteCriticalSection(&m_sect); }

CSingleLock::CSingleLock(CSyncObject* pObject, BOOL bInitialLock)
    : m_pObject(pObject), m_hObject(pObject ? pObject->m_hObject : nullptr) {
    if (bInitialLock) Lock();
}

BOOL CSingleLock::Lock(DWORD dwTimeOut) {
    // A lock already held is not waited on again, so repeated calls need just one Unlock.
    if (!m_pObject || m_bAcquired) return m_bAcquired;
    m_bAcquired = m_pObject->Lock(dwTimeOut);
    return m_bAcquired;
}

BOOL CSingleLock::Unlock() {
    // A failed release leaves the lock marked as held; releasing when nothing is held returns
    // TRUE.
    if (m_bAcquired && m_pObject) m_bAcquired = !m_pObject->Unlock();
    return !m_bAcquired;
}

BOOL CSingleLock::Unlock(LONG lCount, LPLONG lPrevCount) {
    if (m_bAcquired && m_pObject) m_bAcquired = !m_pObject->Unlock(lCount, lPrevCount);
    return !m_bAcquired;
}

CMultiLock::CMultiLock(CSyncObject* ppObjects[], DWORD dwCount, BOOL bInitialLock)
    : m_ppObjectArray(ppObjects), m_dwCount(dwCount > MAXIMUM_WAIT_OBJECTS ? MAXIMUM_WAIT_OBJECTS : dwCount) {
    for (DWORD i = 0; i < m_dwCount; ++i) {
        m_hHandles[i] = ppObjects[i]->m_hObject;
        m_bLocked[i] = FALSE;
    }
    if (bInitialLock) Lock();
}

CMultiLock::~CMultiLock() { Unlock(); }

DWORD CMultiLock::Lock(DWORD dwTimeOut, BOOL bWaitForAll, DWORD dwWakeMask) {
    DWORD rc = dwWakeMask ? MsgWaitForMultipleObjects(m_dwCount, m_hHandles, bWaitForAll, dwTimeOut, dwWakeMask)
                          : WaitForMultipleObjects(m_dwCount, m_hHandles, bWaitForAll, dwTimeOut);
    // Without bWaitForAll the return code carries the index: with three objects, 1 marks item 1,
    // while 3 from the message wait means input arrived and marks nothing.
    if (rc < WAIT_OBJECT_0 + m_dwCount) {
        if (bWaitForAll)
            for (DWORD i = 0; i < m_dwCount; ++i) m_bLocked[i] = TRUE;
        else
            m_bLocked[rc - WAIT_OBJECT_0] = TRUE;
    } else if (rc >= WAIT_ABANDONED_0 && rc < WAIT_ABANDONED_0 + m_dwCount) {
        m_bLocked[rc - WAIT_ABANDONED_0] = TRUE;
    }
    return rc;
}

BOOL CMultiLock::Unlock() {
    for (DWORD i = 0; i < m_dwCount; ++i)
        if (m_bLocked[i]) m_bLocked[i] = !m_ppObjectArray[i]->Unlock();
    return TRUE;
}

BOOL CMultiLock::Unlock(LONG lCount, LPLONG lPrevCount) {
    BOOL ok = TRUE;
    for (DWORD i = 0; i < m_dwCount; ++i) {
        if (m_bLocked[i]) {
            // One failure turns the result FALSE, but the loop still tries the remaining items.
            BOOL done = m_ppObjectArray[i]->Unlock(lCount, lPrevCount);
            m_bLocked[i] = !done;
            ok = ok && done;
        }
    }
    return ok;
}

BOOL CMultiLock::IsLocked(DWORD dwItem) const { return dwItem < m_dwCount && m_bLocked[dwItem]; }
