// Objects of the address book over the directory: mail users (directory
// entries and one-off addresses) and containers (the root, the global
// address list, recipient containers), and the property rows the tables
// and ResolveName hand out. An object is used by one thread at a time; its
// property set locks itself.
#pragma once

#include "AddrBookDir.h"
#include "AddrBookEntryId.h"
#include "AddrBookTags.h"
#include "PropBag.h"

namespace ab {

// The properties of a directory object: identity (entry id, record and
// search keys, object and display type), names and addresses, and the
// directory attributes mapped to properties.
SCODE FillEntryProps(const DirObject& o, mapiprop::PropBag& bag);
SCODE FillOneOffProps(const OneOffEntryId& e, std::span<const uint8_t> id, mapiprop::PropBag& bag);

// Opens what an address-book entry id names, as IAddrBook::OpenEntry
// does: no id is the root container; the interface asked for (or the
// object's own). MAPI_E_INVALID_ENTRYID for a malformed id of ours,
// MAPI_E_UNKNOWN_ENTRYID for another provider's, MAPI_E_NOT_FOUND for a
// directory object that is not there. Directory entries open writable with
// MAPI_MODIFY or MAPI_BEST_ACCESS (SaveChanges writes "Extension-Data").
HRESULT OpenAbEntry(ULONG cb, const ENTRYID* eid, LPCIID iid, ULONG flags, ULONG* type, IUnknown** out);

}  // namespace ab
