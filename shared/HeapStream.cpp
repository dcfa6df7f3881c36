// CHeapStream (see HeapStream.h).
#include "HeapStream.h"
#include <cstring>
#include <new>

namespace {
// Keeps a reference-counted stream's data in one heap block, with size and position tracked
// separately. Create makes the object and its first block; Write and SetSize pass the end they
// need to Grow before changing anything, and Read copies out what lies between position and size.
// The last Release frees the block with the object.
constexpr DWORD kFirstBlock = 64 * 1024;
constexpr DWORD kPage = 4096;
} // namespace

HRESULT CHeapStream::Create(CHeapStream** pp, DWORD cbExpected)
{
    if (!pp)
        return E_INVALIDARG;
    *pp = nullptr;
    auto* s = new (std::nothrow) CHeapStream;
    if (!s)
        return E_OUTOFMEMORY;
    // Rounding adds a page even to an exact multiple: 100000 bytes expected gives 25 pages, 102400
    // bytes. Expectations up to 64 KB, or too near 4 GB to round up within a DWORD, get the
    // first-block size.
    DWORD cb = cbExpected > kFirstBlock && cbExpected < 0xFFFFFFFFu - kPage ? (cbExpected / kPage + 1) * kPage
                                                                           : kFirstBlock;
    s->m_pBlock = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, cb));
    if (!s->m_pBlock && cb > kFirstBlock)  // an expectation too large to meet: grown as needed
        s->m_pBlock = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, cb = kFirstBlock));
    if (!s->m_pBlock) {
        delete s;
        return E_OUTOFMEMORY;
    }
    // The fallback above resets cb, so this is the size really allocated, which Grow relies on.
    s->m_cbCapacity = cb;
    *pp = s;
    return S_OK;
}

CHeapStream::~CHeapStream()
{
    if (m_pBlock)
        HeapFree(GetProcessHeap(), 0, m_pBlock);
}

STDMETHODIMP CHeapStream::QueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IUnknown || riid == IID_IStream) {
        *ppv = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CHeapStream::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_lRef)); }

STDMETHODIMP_(ULONG) CHeapStream::Release()
{
    LONG n = InterlockedDecrement(&m_lRef);
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

bool CHeapStream::Grow(ULONGLONG end)
{
    if (end <= m_cbCapacity)
        return true;
    if (end > 0xFFFFFFFFull - kPage)
        return false;
    // Doubling keeps reallocations few; near 4 GB it gives way to the bare need. A 64 KB block
    // asked for 65537 bytes wants 131072 and gets 33 pages, 135168 bytes.
    ULONGLONG want = ULONGLONG(m_cbCapacity) * 2;
    if (want < end)
        want = end;
    if (want > 0xFFFFFFFFull - kPage)
        want = end;
    DWORD cb = static_cast<DWORD>((want / kPage + 1) * kPage);
    // The block may move, so no pointer into it may be kept across Grow; on failure the old block
    // and capacity stay valid.
    void* p = HeapReAlloc(GetProcessHeap(), 0, m_pBlock, cb);
    if (!p)
        return false;
    m_pBlock = static_cast<BYTE*>(p);
    m_cbCapacity = cb;
    return true;
}

STDMETHODIMP CHeapStream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    if (m_dwPos >= m_cbSize) {
        if (pcbRead)
            *pcbRead = 0;
        return S_FALSE;
    }
    // The test above keeps this subtraction from wrapping. At size 10 and position 8, a request
    // for 5 bytes copies 2 and returns S_OK.
    ULONG n = cb < m_cbSize - m_dwPos ? cb : m_cbSize - m_dwPos;
    std::memcpy(pv, m_pBlock + m_dwPos, n);
    m_dwPos += n;
    if (pcbRead)
        *pcbRead = n;
    return S_OK;
}

STDMETHODIMP CHeapStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    // Summed in 64 bits so that an end past 4 GB reaches Grow unwrapped and is refused, with
    // nothing written and the position kept.
    ULONGLONG end = ULONGLONG(m_dwPos) + cb;
    if (!Grow(end)) {
        if (pcbWritten)
            *pcbWritten = 0;
        return STG_E_MEDIUMFULL;
    }
    std::memcpy(m_pBlock + m_dwPos, pv, cb);
    m_dwPos = static_cast<DWORD>(end);
    if (m_dwPos > m_cbSize)
        m_cbSize = m_dwPos;
    if (pcbWritten)
        *pcbWritten = cb;
    return S_OK;
}

STDMETHODIMP CHeapStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pPos)
{
    LONGLONG base;
    switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = m_dwPos; break;
    case STREAM_SEEK_END: base = m_cbSize; break;
    // No valid base is negative, so -1 marks an unknown origin for the check below.
    default: base = -1; break;
    }
    // A result before the start or beyond 32 bits is refused; the position
    // reported is then the unchanged one.
    LONGLONG to = base + static_cast<LONG>(move.LowPart);
    HRESULT hr = S_OK;
    if (base < 0 || to < 0 || to > 0xFFFFFFFFll)
        hr = STG_E_INVALIDFUNCTION;
    else
        m_dwPos = static_cast<DWORD>(to);
    if (pPos)
        pPos->QuadPart = m_dwPos;
    return hr;
}

STDMETHODIMP CHeapStream::SetSize(ULARGE_INTEGER size)
{
    // HighPart is tested first because Grow receives only the low half. Shrinking keeps the block
    // and leaves the position alone, even past the new size.
    if (size.HighPart || !Grow(size.LowPart))
        return STG_E_MEDIUMFULL;
    m_cbSize = size.LowPart;
    return S_OK;
}

STDMETHODIMP CHeapStream::Stat(STATSTG* pStat, DWORD flag)
{
    std::memset(pStat, 0, sizeof *pStat);
    pStat->type = STGTY_STREAM;
    pStat->cbSize.QuadPart = m_cbSize;
    pStat->grfMode = STGM_READWRITE;
    if (flag != STATFLAG_NONAME) {
        static const WCHAR kName[] = L"CVXVS";
        // COM has the caller free this name with CoTaskMemFree, hence not the process heap.
        pStat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kName));
        if (!pStat->pwcsName)
            return STG_E_INSUFFICIENTMEMORY;
        std::memcpy(pStat->pwcsName, kName, sizeof kName);
    }
    return S_OK;
}

HRESULT CreateHeapStream(IStream** ppStream)
{
    if (!ppStream)
        return E_INVALIDARG;
    *ppStream = nullptr;
    CHeapStream* s = nullptr;
    HRESULT hr = CHeapStream::Create(&s);
    if (SUCCEEDED(hr))
        *ppStream = s;
    return hr;
}
