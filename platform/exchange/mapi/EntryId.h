// Store entry ids (format in EntryIdFormat.h) in the forms MAPI callers hand
// over: a byte count and a pointer, and a MAPI buffer for the result.
#pragma once
#include <windows.h>
#include <mapidefs.h>

#include "EntryIdFormat.h"

namespace eid {

inline std::span<const uint8_t> Bytes(ULONG cb, const void* bytes)
{
    return bytes ? std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), cb) : std::span<const uint8_t>();
}
inline std::optional<StoreObject> Decode(ULONG cb, const void* bytes) { return Decode(Bytes(cb, bytes)); }
inline bool IsStoreEntryID(ULONG cb, const void* bytes) { return IsStoreEntryID(Bytes(cb, bytes)); }

// A MAPI buffer holding the bytes (on `parent` when given).
HRESULT ToBuffer(const std::vector<uint8_t>& bytes, void* parent, ULONG* cb, LPENTRYID* out);

} // namespace eid
