// CHeapStream: an IStream over one growing block of the process heap, for
// the scan paths that hand an item to the engine (the body-scan DLL, the ESE
// shim). Not for two threads at once: AddRef and the data methods take no
// lock; Release is interlocked.
#pragma once

#include <windows.h>
#include <objidl.h>

// IStream over one growing block of the process heap. The block starts at
// the size the creator expects (cbExpected, when it knows the item's size)
// and grows by doubling, so filling it costs one copy of the data at most.
class CHeapStream final : public IStream {
public:
    static HRESULT Create(CHeapStream** pp, DWORD cbExpected = 0);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pPos) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override;
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG* pStat, DWORD flag) override;
    STDMETHODIMP Clone(IStream** pp) override
    {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }

private:
    CHeapStream() = default;
    ~CHeapStream();
    bool Grow(ULONGLONG end);

    LONG m_lRef = 1;
    DWORD m_cbSize = 0, m_cbCapacity = 0, m_dwPos = 0;
    BYTE* m_pBlock = nullptr;
};


// A new stream with reference count 1 as an IStream; E_INVALIDARG for a null
// pointer, E_OUTOFMEMORY when the heap or its first block cannot be made.
HRESULT CreateHeapStream(IStream** ppStream);
