// The ACL helper library Permkit.Dll of the set-up: the package carries it
// in its Binary table and every full custom action loads it. It reads a
// folder's permission list (PR_ACL_TABLE) into memory and removes entries
// through the folder's modify table. Any thread; one list per thread.
#define USES_IID_IMAPIFolder
#include <initguid.h>

#include "Permkit.h"

#include <edkmdb.h>
#include <mapiguid.h>
#include <mapiutil.h>

#include <new>
#include <string>
#include <vector>

namespace {

// Copies the access list of a MAPI folder into memory and offers it through a cursor for reading
// and deleting. HrFolderACLsOpen goes from the entry ID to the folder and its PR_ACL_TABLE, gives
// that table to a FolderACLs and runs Read before the caller gets the list. HrSeek sets the
// position that HrGetEntry and HrDeleteEntry work on. The copy is made once, so changes made to
// the folder by others do not show until the list is opened again.
struct Entry {
    LONGLONG id;
    ULONG rights;
    std::string name;
    std::vector<BYTE> entryId;
};

class FolderACLs final : public IFolderACLs {
public:
    // The object takes over the caller's reference without AddRef; Release gives it back.
    explicit FolderACLs(IExchangeModifyTable* p) : m_table(p) {}

    HRESULT Read()
    {
        LPMAPITABLE t = nullptr;
        HRESULT hr = m_table->GetTable(0, &t);
        if (FAILED(hr)) return hr;
        LPSRowSet rows = nullptr;
        // The null arguments ask for the table's own columns, without restriction or sort order,
        // and 0 sets no row limit.
        hr = HrQueryAllRows(t, nullptr, nullptr, nullptr, 0, &rows);
        t->Release();
        if (FAILED(hr)) return hr;
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SRow& r = rows->aRow[i];
            // A row that lacks one of the properties keeps these zero or empty defaults and is
            // still listed.
            Entry e{0, 0, {}, {}};
            if (auto* p = PpropFindProp(r.lpProps, r.cValues, PR_MEMBER_ID)) e.id = p->Value.li.QuadPart;
            if (auto* p = PpropFindProp(r.lpProps, r.cValues, PR_MEMBER_RIGHTS)) e.rights = ULONG(p->Value.l);
            if (auto* p = PpropFindProp(r.lpProps, r.cValues, PR_MEMBER_NAME)) e.name = p->Value.lpszA;
            if (auto* p = PpropFindProp(r.lpProps, r.cValues, PR_MEMBER_ENTRYID))
                e.entryId.assign(p->Value.bin.lpb, p->Value.bin.lpb + p->Value.bin.cb);
            m_entries.push_back(std::move(e));
        }
        FreeProws(rows);
        return S_OK;
    }

    HRESULT HrSeek(LONG l) override
    {
        // With three entries the positions 0 to 2 are valid. A refused seek leaves the old
        // position in place.
        if (l < 0 || size_t(l) >= m_entries.size()) return MAPI_E_NOT_FOUND;
        m_pos = l;
        return S_OK;
    }
    HRESULT HrTell(LONG* pl) override
    {
        if (!pl) return MAPI_E_INVALID_PARAMETER;
        *pl = m_pos;
        return S_OK;
    }
    HRESULT HrGetEntry(ULONG* pulRights, LPSTR* ppszMember, LONGLONG* pllId, LPSBinary* ppEntryId) override
    {
        // HrSeek does not cover this case: the list may be empty, or deleting the last entry may
        // have left m_pos just past the end.
        if (size_t(m_pos) >= m_entries.size()) return MAPI_E_NOT_FOUND;
        const Entry& e = m_entries[size_t(m_pos)];
        if (pulRights) *pulRights = e.rights;
        if (pllId) *pllId = e.id;
        if (ppszMember) {
            *ppszMember = nullptr;
            // The name is a copy that belongs to the caller, who frees it with MAPIFreeBuffer.
            if (FAILED(MAPIAllocateBuffer(ULONG(e.name.size() + 1), reinterpret_cast<void**>(ppszMember))))
                return MAPI_E_NOT_ENOUGH_MEMORY;
            memcpy(*ppszMember, e.name.c_str(), e.name.size() + 1);
        }
        if (ppEntryId) {
            *ppEntryId = nullptr;
            LPSBinary b = nullptr;
            // One block holds the SBinary and, right behind it at b + 1, the bytes it points to,
            // so a single MAPIFreeBuffer releases both.
            if (FAILED(MAPIAllocateBuffer(ULONG(sizeof(SBinary) + e.entryId.size()), reinterpret_cast<void**>(&b))))
                return MAPI_E_NOT_ENOUGH_MEMORY;
            b->cb = ULONG(e.entryId.size());
            b->lpb = reinterpret_cast<BYTE*>(b + 1);
            if (!e.entryId.empty()) memcpy(b->lpb, e.entryId.data(), e.entryId.size());
            *ppEntryId = b;
        }
        return S_OK;
    }
    HRESULT HrDeleteEntry() override
    {
        if (size_t(m_pos) >= m_entries.size()) return MAPI_E_NOT_FOUND;
        SPropValue id{};
        id.ulPropTag = PR_MEMBER_ID;
        id.Value.li.QuadPart = m_entries[size_t(m_pos)].id;
        // This has the layout of a ROWLIST with one row, so it can be built on the stack. The
        // member ID alone names the row to remove.
        struct {
            ULONG cEntries;
            ROWENTRY aEntries[1];
        } list{1, {{ROW_REMOVE, 1, &id}}};
        HRESULT hr = m_table->ModifyTable(0, reinterpret_cast<LPROWLIST>(&list));
        // The entry leaves the copy only after the folder accepted the change. m_pos then stands
        // on the next one: deleting position 1 of A, B, C leaves it on C, so a deleting loop must
        // not advance after a success.
        if (SUCCEEDED(hr)) m_entries.erase(m_entries.begin() + m_pos);
        return hr;
    }
    ULONG Release() override
    {
        m_table->Release();
        // There is no reference count; the first Release destroys the object, and the pointer must
        // not be used afterwards.
        delete this;
        return 0;
    }

private:
    IExchangeModifyTable* m_table;
    std::vector<Entry> m_entries;
    LONG m_pos = 0;
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI HrFolderACLsOpen(LPMAPISESSION, LPMDB pStore, ULONG cbEntryId, LPENTRYID pEntryId,
                                           IFolderACLs** ppList)
{
    if (!pStore || !ppList) return MAPI_E_INVALID_PARAMETER;
    *ppList = nullptr;
    ULONG type = 0;
    LPMAPIFOLDER folder = nullptr;
    // MAPI_BEST_ACCESS accepts whatever access the user has, so the open can succeed where a later
    // deletion is refused.
    HRESULT hr = pStore->OpenEntry(cbEntryId, pEntryId, &IID_IMAPIFolder, MAPI_BEST_ACCESS, &type,
                                   reinterpret_cast<LPUNKNOWN*>(&folder));
    if (FAILED(hr)) return hr;
    IExchangeModifyTable* table = nullptr;
    hr = folder->OpenProperty(PR_ACL_TABLE, &IID_IExchangeModifyTable, 0, 0, reinterpret_cast<LPUNKNOWN*>(&table));
    // The folder is released before hr is tested, so the success and failure paths both give it
    // back.
    folder->Release();
    if (FAILED(hr)) return hr;
    // The nothrow form returns null, so running out of memory here becomes an error code instead
    // of an exception leaving a C function.
    auto* list = new (std::nothrow) FolderACLs(table);
    if (!list) {
        table->Release();
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    hr = list->Read();
    if (FAILED(hr)) {
        // Releasing the list also releases the table it took over, and *ppList stays null.
        list->Release();
        return hr;
    }
    *ppList = list;
    return S_OK;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
