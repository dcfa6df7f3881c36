// Store entry ids as MAPI buffers.
#include "EntryId.h"
#include "MapiMem.h"

namespace eid {

// Copies the id into a MAPI buffer and sets both outputs only after the copy succeeds, so a
// failure leaves the caller's values untouched.
HRESULT ToBuffer(const std::vector<uint8_t>& bytes, void* parent, ULONG* cb, LPENTRYID* out)
{
    if (!cb || !out) return MAPI_E_INVALID_PARAMETER;
    BYTE* p = nullptr;
    HRESULT hr = mapimem::CopyBytes(bytes.data(), static_cast<ULONG>(bytes.size()), parent, &p);
    if (FAILED(hr)) return hr;
    *cb = static_cast<ULONG>(bytes.size());
    *out = reinterpret_cast<LPENTRYID>(p);
    return S_OK;
}

} // namespace eid
