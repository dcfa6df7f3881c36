// A folder's permissions (PR_ACL_TABLE as IExchangeModifyTable), kept by
// the store while it runs.
#include "MapiCore.h"
#include "MemTable.h"

#include "edkmdb.h"

#include <mapitags.h>
#include <mapiutil.h>

namespace mapicore {

namespace {

// Presents a folder's permissions as a MAPI modify table. GetTable asks the store for the entries
// and builds an in-memory table from them, while ModifyTable packs the caller's rows into a single
// request. No entries are kept here, so each GetTable call queries the store again. The StoreRef
// keeps the store context, and with it the session core, alive as long as this object.
class AclTable : public mapicom::ComObject<IExchangeModifyTable> {
public:
    AclTable(StoreRef s, uint64_t folder) : m_store(std::move(s)), m_folder(folder) {}

    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR* err) override
    {
        if (err) *err = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetTable(ULONG, LPMAPITABLE* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        storepipe::Encoder e(storepipe::kGetAcl);
        e.U32(m_store->store).U64(m_folder);
        std::vector<storepipe::AclEntry> acl;
        HRESULT hr = CallList(m_store->core, e, acl);
        if (FAILED(hr)) return hr;
        std::vector<mapimem::PropArray> rows;
        for (const storepipe::AclEntry& a : acl) {
            SPropValue v[4] = {};
            v[0].ulPropTag = PR_MEMBER_ID;
            // The cast keeps all 64 bits, and ModifyTable casts back, so a member id read here can
            // be handed in again unchanged.
            v[0].Value.li.QuadPart = static_cast<LONGLONG>(a.id);
            v[1] = mapimem::BinaryValue(PR_MEMBER_ENTRYID, a.entryId.data(), static_cast<ULONG>(a.entryId.size()));
            v[2] = mapimem::StringValue(PR_MEMBER_NAME, a.name.c_str());
            v[3] = mapimem::LongValue(PR_MEMBER_RIGHTS, static_cast<LONG>(a.rights));
            rows.emplace_back(4, v);
        }
        return mapitable::MemTable::Create(rows, {PR_MEMBER_ID, PR_MEMBER_ENTRYID, PR_MEMBER_NAME, PR_MEMBER_RIGHTS},
                                           out);
    }
    STDMETHODIMP ModifyTable(ULONG flags, LPROWLIST mods) override
    {
        if (!mods) return MAPI_E_INVALID_PARAMETER;
        if (flags & ROWLIST_REPLACE) return MAPI_E_NO_SUPPORT; // no caller replaces the whole list
        storepipe::Encoder e(storepipe::kModifyAcl);
        // The row count goes ahead of the rows, so the loop must write exactly that many; a row
        // can't simply be skipped.
        e.U32(m_store->store).U64(m_folder).U32(mods->cEntries);
        for (ULONG i = 0; i < mods->cEntries; ++i) {
            const ROWENTRY& row = mods->aEntries[i];
            // Returning from inside the loop drops the unsent request, so one bad row means that
            // none of the changes reach the store.
            if (row.ulRowFlags != ROW_ADD && row.ulRowFlags != ROW_MODIFY && row.ulRowFlags != ROW_REMOVE)
                return MAPI_E_INVALID_PARAMETER;
            storepipe::AclEntry a;
            const SPropValue* id = PpropFindProp(row.rgPropVals, row.cValues, PR_MEMBER_ID);
            const SPropValue* eid = PpropFindProp(row.rgPropVals, row.cValues, PR_MEMBER_ENTRYID);
            const SPropValue* rights = PpropFindProp(row.rgPropVals, row.cValues, PR_MEMBER_RIGHTS);
            // A new member is named by entry id, since it has no member id yet; modify and remove
            // need the member id.
            if (row.ulRowFlags == ROW_ADD ? !eid : !id) return MAPI_E_INVALID_PARAMETER;
            if (row.ulRowFlags != ROW_REMOVE && !rights) return MAPI_E_INVALID_PARAMETER;
            // Properties that are absent leave the entry's defaults, which are still sent.
            if (id) a.id = static_cast<uint64_t>(id->Value.li.QuadPart);
            if (eid) a.entryId.assign(eid->Value.bin.lpb, eid->Value.bin.lpb + eid->Value.bin.cb);
            if (rights) a.rights = static_cast<uint32_t>(rights->Value.l);
            e.U32(row.ulRowFlags).Put(a);
        }
        std::vector<uint8_t> body;
        std::optional<storepipe::Reader> r;
        // The reply's contents are not read; only the call's result goes back to the caller.
        return m_store->core->Call(e, body, r);
    }

protected:
    bool Supports(REFIID riid) const override { return IsEqualIID(riid, IID_IExchangeModifyTable); }

private:
    StoreRef m_store;
    uint64_t m_folder;
};

} // namespace

// Makes no store call, so the folder is first looked up by GetTable or ModifyTable. The new object
// starts with one reference, which passes to the caller.
HRESULT OpenAclTable(const StoreRef& store, uint64_t folder, IExchangeModifyTable** out)
{
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = new AclTable(store, folder);
    return S_OK;
}

} // namespace mapicore
