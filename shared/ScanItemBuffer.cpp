// The scan item's bytes and their support slots (see ScanItemBuffer.h).
#include "ScanItemBuffer.h"

#include <cstring>

namespace {

// Whole pages for end bytes (a page more when end is a whole number of
// pages), or 0 when they would pass 32 bits.
ULONG BlockFor(ULONGLONG end)
{
    ULONGLONG n = (end / 4096 + 1) * 4096;
    return n > 0xFFFFF000ull ? 0 : static_cast<ULONG>(n);
}

} // namespace

HRESULT ScanItemBuffer::Allocate(ULONG cb)
{
    if (!cb) return S_OK;
    ULONG n = BlockFor(ULONGLONG(cb) + 1);
    void* p = n ? HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, n) : nullptr;
    if (!p) return E_OUTOFMEMORY;
    if (m_cbCapacity) HeapFree(GetProcessHeap(), 0, m_pb);
    m_pb = static_cast<BYTE*>(p);
    m_cbCapacity = n;
    m_cb = 0;
    return S_OK;
}

HRESULT ScanItemBuffer::Append(const void* pData, ULONG cb)
{
    HRESULT hr = MakePrivate();
    if (FAILED(hr)) return hr;
    ULONGLONG end = ULONGLONG(m_cb) + cb + 1;
    if (end >= m_cbCapacity) {
        // Half as much again as the block, or what the bytes need: appends
        // of small pieces copy the data a bounded number of times.
        ULONG n = BlockFor(end);
        if (!n) return E_OUTOFMEMORY;
        const ULONG grown = BlockFor(ULONGLONG(m_cbCapacity) + m_cbCapacity / 2);
        if (grown > n) n = grown;
        void* q = m_pb ? HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, m_pb, n)
                       : HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, n);
        if (!q) return E_OUTOFMEMORY;
        m_pb = static_cast<BYTE*>(q);
        m_cbCapacity = n;
    }
    if (pData)
        std::memcpy(m_pb + m_cb, pData, cb);
    else
        std::memset(m_pb + m_cb, 0, cb);
    m_cb += cb;
    m_pb[m_cb] = 0;
    return S_OK;
}

HRESULT ScanItemBuffer::Reset(const void* pData, ULONG cb)
{
    if (m_cbCapacity) HeapFree(GetProcessHeap(), 0, m_pb);
    m_pb = nullptr;
    m_cb = m_cbCapacity = 0;
    m_lReadPos = m_lWritePos = 0;
    return pData && cb ? Append(pData, cb) : S_OK;
}

void ScanItemBuffer::Lend(const BYTE* pData, ULONG cb)
{
    Reset(nullptr, 0);
    m_pb = const_cast<BYTE*>(pData);
    m_cb = pData ? cb : 0;
}

HRESULT ScanItemBuffer::MakePrivate()
{
    if (m_cbCapacity || !m_pb) return S_OK;
    // One byte more than the data, so the block keeps its zero byte.
    auto* p = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, SIZE_T(m_cb) + 1));
    if (!p) return E_OUTOFMEMORY;
    std::memcpy(p, m_pb, m_cb);
    m_pb = p;
    m_cbCapacity = m_cb + 1;
    return S_OK;
}

DWORD ScanItemBuffer::Read(void* pBuffer, DWORD cb, DWORD* pcbDone)
{
    if (!pBuffer || !pcbDone) return 1;
    if (m_lReadPos < 0 || static_cast<ULONG>(m_lReadPos) >= m_cb) {
        *pcbDone = 0;
        return 1;
    }
    DWORD n = m_cb - static_cast<ULONG>(m_lReadPos);
    if (cb < n) n = cb;
    std::memcpy(pBuffer, m_pb + m_lReadPos, n);
    *pcbDone = n;
    m_lReadPos += static_cast<LONG>(n);
    return 0;
}

DWORD ScanItemBuffer::Seek(DWORD which, LONG delta)
{
    LONG& pos = which == 1 ? m_lReadPos : m_lWritePos;
    LONGLONG n = LONGLONG(pos) + delta;
    if (n >= LONGLONG(m_cb)) n = LONGLONG(m_cb) - 1;
    pos = static_cast<LONG>(n < 0 ? 0 : n);
    return static_cast<DWORD>(pos);
}

DWORD ScanItemBuffer::Replace(const WCHAR* pwszName, char* pszName)
{
    return ScanSupportReplace(
        pwszName, [&] { return SUCCEEDED(Reset(nullptr, 0)); },
        [&](const WCHAR* pwsz) {
            if (pszName) ScanSupportSetName(pszName, pwsz);
        });
}

DWORD ScanItemBuffer::Write(const void* pBuffer, DWORD cb)
{
    if (!pBuffer || m_lWritePos < 0) return 1;
    ULONGLONG end = ULONGLONG(m_lWritePos) + cb;
    if (end > 0x7FFFFFFF) return 1;
    // Lent bytes are the caller's own memory: copied before the write.
    if (FAILED(MakePrivate())) return 1;
    if (end > m_cb && FAILED(Append(nullptr, static_cast<ULONG>(end - m_cb)))) return 1;
    std::memcpy(m_pb + m_lWritePos, pBuffer, cb);
    m_lWritePos += static_cast<LONG>(cb);
    return 0;
}
