// An IStream over bytes in memory. Commit hands the bytes to a callback (a
// property written back to its object, a body compressed into the store);
// a modified stream not yet committed is committed on its last Release.
// One stream is used from one thread at a time (it locks nothing).
#pragma once
#include "MapiCom.h"

#include <objidl.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace mapicom {

class MemStream : public ComObject<IStream> {
public:
    using CommitFn = std::function<HRESULT(const std::vector<uint8_t>&)>;
    // A stream holding `data`; writable when `commit` is set.
    static IStream* Create(std::vector<uint8_t> data, CommitFn commit = nullptr);

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override;
    STDMETHODIMP CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
    STDMETHODIMP Commit(DWORD flags) override;
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override;
    STDMETHODIMP Clone(IStream** out) override;

    const std::vector<uint8_t>& Data() const { return m_data; }

protected:
    MemStream(std::vector<uint8_t> data, CommitFn commit) : m_data(std::move(data)), m_commit(std::move(commit)) {}
    ~MemStream() override;
    bool Supports(REFIID riid) const override { return AnyOf(riid, {&IID_IStream, &IID_ISequentialStream}); }

private:
    std::vector<uint8_t> m_data;
    size_t m_pos = 0;
    CommitFn m_commit;
    bool m_dirty = false;
};

// Reads a whole stream from its current position.
HRESULT ReadAll(IStream* s, std::vector<uint8_t>& out);

} // namespace mapicom
