// CLockGuard: the holder through which the shim takes every lock. It leaves
// the section once for every Lock still held when it is destroyed or
// re-attached, so an early return or an exception never keeps a lock.
// One guard belongs to one thread.
#pragma once

#include <windows.h>

class CLockGuard {
public:
    explicit CLockGuard(CRITICAL_SECTION* pSection) : m_pSection(pSection) {}
    virtual ~CLockGuard() { ReleaseAll(); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

    virtual void Attach(CRITICAL_SECTION* pSection)
    {
        ReleaseAll();
        m_pSection = pSection;
    }
    virtual void Lock()
    {
        if (m_pSection) {
            EnterCriticalSection(m_pSection);
            InterlockedIncrement(&m_lCount);
        }
    }
    virtual void Unlock()
    {
        if (m_pSection && m_lCount > 1) {
            InterlockedDecrement(&m_lCount);
            LeaveCriticalSection(m_pSection);
        }
    }

private:
    void ReleaseAll()
    {
        while (m_pSection && InterlockedDecrement(&m_lCount) > 0)
            LeaveCriticalSection(m_pSection);
        m_pSection = nullptr;
        m_lCount = 1;
    }

    CRITICAL_SECTION* m_pSection;
    volatile LONG m_lCount = 1;
};
