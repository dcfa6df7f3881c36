// The in-memory stream.
#include "MemStream.h"

#include <algorithm>
#include <cstring>

namespace mapicom {

// Serves reads and writes from a byte vector at one shared position. The commit callback doubles
// as the permission to write: without it Write and SetSize are refused. Both mark the stream
// dirty, and Commit then passes on the whole content, not just the changes, clearing the mark on
// success. ReadAll works on any IStream and drains it into a vector.
IStream* MemStream::Create(std::vector<uint8_t> data, CommitFn commit)
{
    return new MemStream(std::move(data), std::move(commit));
}

MemStream::~MemStream()
{
    // The callback's result is lost here, so a caller that needs to know the outcome has to call
    // Commit first.
    if (m_dirty && m_commit) m_commit(m_data);
}

STDMETHODIMP MemStream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    // The position may lie beyond the end after a Seek or a shrinking SetSize; such a read returns
    // 0 bytes with S_OK.
    size_t n = m_pos < m_data.size() ? std::min<size_t>(cb, m_data.size() - m_pos) : 0;
    if (n) std::memcpy(pv, m_data.data() + m_pos, n);
    m_pos += n;
    if (pcbRead) *pcbRead = static_cast<ULONG>(n);
    return S_OK;
}

STDMETHODIMP MemStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    if (pcbWritten) *pcbWritten = 0;
    if (!m_commit) return STG_E_ACCESSDENIED;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if (m_pos + cb > 0x7FFFFFFFu) return STG_E_MEDIUMFULL;
    // A gap left by seeking past the end is filled with zeros: size 10, position 20 and 5 bytes
    // give size 25 with bytes 10 to 19 zero.
    if (m_pos + cb > m_data.size()) m_data.resize(m_pos + cb);
    if (cb) std::memcpy(m_data.data() + m_pos, pv, cb);
    m_pos += cb;
    m_dirty = true;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
}

STDMETHODIMP MemStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos)
{
    long long base = origin == STREAM_SEEK_SET ? 0
                     : origin == STREAM_SEEK_CUR ? static_cast<long long>(m_pos)
                     : origin == STREAM_SEEK_END ? static_cast<long long>(m_data.size())
                                                 : -1;
    if (base < 0) return STG_E_INVALIDFUNCTION;
    long long to = base + move.QuadPart;
    // Seeking past the end is allowed and does not grow the data; only a later Write does.
    if (to < 0 || to > 0x7FFFFFFFll) return STG_E_INVALIDFUNCTION;
    m_pos = static_cast<size_t>(to);
    if (newPos) newPos->QuadPart = static_cast<ULONGLONG>(to);
    return S_OK;
}

STDMETHODIMP MemStream::SetSize(ULARGE_INTEGER size)
{
    if (!m_commit) return STG_E_ACCESSDENIED;
    if (size.QuadPart > 0x7FFFFFFFull) return STG_E_MEDIUMFULL;
    // Growth adds zeros, and the position stays where it was even if it is now past the end.
    m_data.resize(static_cast<size_t>(size.QuadPart));
    m_dirty = true;
    return S_OK;
}

STDMETHODIMP MemStream::CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written)
{
    if (!dest) return STG_E_INVALIDPOINTER;
    size_t left = m_pos < m_data.size() ? m_data.size() - m_pos : 0;
    // The minimum is taken in 64 bits before narrowing, so a huge cb simply means everything that
    // is left.
    size_t n = static_cast<size_t>(std::min<ULONGLONG>(cb.QuadPart, left));
    ULONG done = 0;
    HRESULT hr = n ? dest->Write(m_data.data() + m_pos, static_cast<ULONG>(n), &done) : S_OK;
    m_pos += n;
    if (read) read->QuadPart = n;
    if (written) written->QuadPart = done;
    return hr;
}

STDMETHODIMP MemStream::Commit(DWORD)
{
    if (!m_commit || !m_dirty) return S_OK;
    HRESULT hr = m_commit(m_data);
    // After a failure the mark stays, so the next Commit or the final Release tries again.
    if (SUCCEEDED(hr)) m_dirty = false;
    return hr;
}

STDMETHODIMP MemStream::Stat(STATSTG* stat, DWORD)
{
    if (!stat) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof(*stat));
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = m_data.size();
    stat->grfMode = m_commit ? STGM_READWRITE : STGM_READ;
    return S_OK;
}

STDMETHODIMP MemStream::Clone(IStream** out)
{
    if (!out) return STG_E_INVALIDPOINTER;
    // The clone has its own copy of the bytes and no callback, so it is read-only and does not see
    // later writes.
    auto* s = new MemStream(m_data, nullptr);
    s->m_pos = m_pos;
    *out = s;
    return S_OK;
}

HRESULT ReadAll(IStream* s, std::vector<uint8_t>& out)
{
    out.clear();
    uint8_t buf[16384];
    for (;;) {
        ULONG got = 0;
        HRESULT hr = s->Read(buf, sizeof buf, &got);
        if (FAILED(hr)) return hr;
        // Only an empty read ends the loop; a short one does not.
        if (got == 0) return S_OK;
        out.insert(out.end(), buf, buf + got);
    }
}

} // namespace mapicom
