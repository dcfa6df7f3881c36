// Reading and writing the property sets of a message file (layout in
// MsgOnStgFormat.h) through a compound file's IStorage: one storage's
// properties, its recipient and attachment substorages. Used by one thread
// at a time per storage.
#pragma once

#include "MapiMem.h"
#include "MsgOnStgFormat.h"

#include <objidl.h>

#include <map>
#include <vector>

namespace msgstg {

// Writes `props` as the storage's property stream and value streams
// (types that do not persist, such as errors, are left out); `objects`
// are the tags of object values whose storages the caller writes.
HRESULT WriteProps(IStorage* stg, Level level, const Header& header, const mapimem::PropArray& props,
                   const std::vector<ULONG>& objects = {});
// Reads them back; MAPI_E_CORRUPT_DATA for a malformed stream or value.
HRESULT ReadProps(IStorage* stg, Level level, Header& header, mapimem::PropArray& props);

// Children of a message storage by id: "__recip_version1.0_#…" or
// "__attach_version1.0_#…".
HRESULT ListChildren(IStorage* stg, const char* prefix, std::vector<uint32_t>& ids);
// Removes every element of the storage (before it is written anew).
HRESULT ClearStorage(IStorage* stg);

HRESULT OpenSub(IStorage* stg, const std::string& name, bool write, IStorage** out);
HRESULT CreateSub(IStorage* stg, const std::string& name, IStorage** out);
// The empty named-property map every message file carries.
HRESULT WriteNameIdStorage(IStorage* stg);

}  // namespace msgstg
