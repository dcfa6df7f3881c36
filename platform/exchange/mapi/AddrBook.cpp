// The session's address book (IAddrBook) over the directory service: opening
// entries and containers, comparing entry ids, one-off addresses and name
// resolution. An address book holds no session state; any thread may use
// its own address book object.
#include "AddrBook.h"

#include "AddrBookDialog.h"
#include "AddrBookEntry.h"

#include <mapiutil.h>

#include <algorithm>
#include <vector>

namespace ab {

namespace {

// A null pointer gives an empty span whatever length the caller passed, so the code behind it has
// no null case to handle.
std::span<const uint8_t> Bytes(ULONG cb, const ENTRYID* e) {
    return {reinterpret_cast<const uint8_t*>(e), e ? cb : 0};
}

// The caller's name of an unresolved entry (8-bit or Unicode).
bool NameOf(const ADRENTRY& e, std::string& name) {
    // The first usable name in array order wins, in either string type. A name property with a
    // null string is passed over and the search goes on.
    for (ULONG i = 0; i < e.cValues; ++i) {
        const SPropValue& v = e.rgPropVals[i];
        if (v.ulPropTag == PR_DISPLAY_NAME_A && v.Value.lpszA) {
            name = v.Value.lpszA;
            return true;
        }
        if (v.ulPropTag == PR_DISPLAY_NAME_W && v.Value.lpszW) {
            name = mapimem::Narrow(v.Value.lpszW);
            return true;
        }
    }
    // ResolveName counts an entry without a name as unresolved.
    return false;
}

// An entry id marks an entry as already resolved. The presence of the tag is enough; the id itself
// is not checked.
bool HasEntryId(const ADRENTRY& e) {
    for (ULONG i = 0; i < e.cValues; ++i)
        if (e.rgPropVals[i].ulPropTag == PR_ENTRYID) return true;
    return false;
}

// What a resolved entry carries, in the caller's string type.
constexpr ULONG kResolvedTags[] = {PR_ENTRYID,        PR_DISPLAY_NAME_A,   PR_ADDRTYPE_A,   PR_EMAIL_ADDRESS_A,
                                   PR_OBJECT_TYPE,    PR_DISPLAY_TYPE,     PR_SEARCH_KEY,   PR_RECORD_KEY,
                                   PR_ACCOUNT_A,      PR_TRANSMITABLE_DISPLAY_NAME_A,      kPrSmtpAddress,
                                   kPrHomeMta};

// Replaces the entry's values by the directory entry's, keeping the
// caller's other values (the recipient type, for one).
HRESULT Resolve(ADRENTRY& e, const DirObject& o, bool unicode) {
    mapiprop::PropBag bag;
    HRESULT hr = FillEntryProps(o, bag);
    if (FAILED(hr)) return hr;
    std::vector<SPropValue> merged;
    std::vector<mapimem::PropArray> keep;
    for (ULONG tag : kResolvedTags) {
        // String tags are switched to their Unicode form before the lookup, so the values come
        // back in the type the caller asked for. Binary and number tags stay as they are.
        if (unicode && PROP_TYPE(tag) == PT_STRING8) tag = CHANGE_PROP_TYPE(tag, PT_UNICODE);
        mapimem::PropArray v = bag.Get(tag);
        if (v.Count() == 1) keep.push_back(std::move(v));
    }
    // This copies the property structures but not the strings and binaries they point to. The
    // arrays in keep own that memory and must live until CopyProps has run.
    for (const auto& k : keep) merged.push_back(k.Data()[0]);
    for (ULONG i = 0; i < e.cValues; ++i) {
        const SPropValue& v = e.rgPropVals[i];
        bool replaced = false;
        // Comparing property ids without their types lets a Unicode display name replace the
        // caller's 8-bit one, instead of leaving both in the entry. As merged grows in this loop,
        // a repeated property of the caller's is also dropped after its first occurrence.
        for (const auto& m : merged) replaced = replaced || PROP_ID(m.ulPropTag) == PROP_ID(v.ulPropTag);
        if (!replaced && PROP_TYPE(v.ulPropTag) != PT_ERROR) merged.push_back(v);
    }
    SPropValue* out = nullptr;
    // The copy must be made before the old array is freed, because merged still points into it. If
    // copying fails, the entry keeps its old values.
    SCODE sc = mapimem::CopyProps(ULONG(merged.size()), merged.data(), &out);
    if (FAILED(sc)) return sc;
    MAPIFreeBuffer(e.rgPropVals);
    e.rgPropVals = out;
    e.cValues = ULONG(merged.size());
    return S_OK;
}

// The IAddrBook object itself. Opening and comparing entries are passed on to shared functions,
// while one-off ids, name resolution and the address dialog are handled here. The remaining
// IAddrBook methods answer MAPI_E_NO_SUPPORT.
class AddrBook : public mapiprop::MapiProp<IAddrBook> {
public:
    AddrBook() { m_writable = false; }

    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* out) override {
        return OpenAbEntry(cb, id, iid, flags, type, out);
    }

    STDMETHODIMP CompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG, ULONG* result) override {
        return AbCompareEntryIDs(cb1, e1, cb2, e2, result);
    }

    STDMETHODIMP Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Unadvise(ULONG) override { return MAPI_E_NO_SUPPORT; }

    STDMETHODIMP CreateOneOff(LPTSTR name, LPTSTR type, LPTSTR address, ULONG flags, ULONG* cb,
                              LPENTRYID* out) override {
        // The display name may be null and then becomes an empty string. Type and address are
        // required.
        if (!type || !address || !cb || !out) return MAPI_E_INVALID_PARAMETER;
        OneOffEntryId e;
        auto text = [&](LPTSTR s) {
            if (!s) return std::string();
            if (!(flags & MAPI_UNICODE)) return std::string(reinterpret_cast<const char*>(s));
            // Kept as UTF-8 inside; the id carries UTF-16 again.
            const wchar_t* w = reinterpret_cast<const wchar_t*>(s);
            // A length of -1 makes the count include the terminating zero: "abc" gives n = 4 and a
            // string of 3. A failed conversion gives 0 and so an empty string.
            int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
            std::string u(n > 0 ? size_t(n - 1) : 0, '\0');
            // Writes n bytes, the last of them a zero that falls on the string's own terminator.
            if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, u.data(), n, nullptr, nullptr);
            return u;
        };
        e.displayName = text(name);
        e.addressType = text(type);
        e.address = text(address);
        // This also catches an address type that could not be converted. An empty address is let
        // through.
        if (e.addressType.empty()) return MAPI_E_INVALID_PARAMETER;
        if (flags & MAPI_UNICODE) e.flags |= kOneOffUnicode;
        if (flags & MAPI_SEND_NO_RICH_INFO) e.flags |= kOneOffNoRichInfo;
        std::vector<uint8_t> id = EncodeOneOff(e);
        BYTE* buf = nullptr;
        SCODE sc = mapimem::CopyBytes(id.data(), ULONG(id.size()), nullptr, &buf);
        // The output parameters are set only after the copy has succeeded, so a failure leaves
        // them as the caller had them.
        if (FAILED(sc)) return sc;
        *cb = ULONG(id.size());
        *out = reinterpret_cast<LPENTRYID>(buf);
        return S_OK;
    }

    STDMETHODIMP NewEntry(ULONG_PTR, ULONG, ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG*, LPENTRYID*) override {
        return MAPI_E_NO_SUPPORT;
    }

    // No dialogs: an ambiguous name stays unresolved whatever the flags.
    STDMETHODIMP ResolveName(ULONG_PTR, ULONG flags, LPTSTR, LPADRLIST list) override {
        if (!list) return MAPI_E_INVALID_PARAMETER;
        // The directory is read once and used for all the entries in the list, so they are matched
        // against the same state.
        std::vector<DirObject> all;
        HRESULT hr = DirListRecipients(all);
        if (FAILED(hr)) return hr;
        std::vector<DirObject> visible;
        for (auto& o : all)
            if (!o.Hidden()) visible.push_back(std::move(o));
        bool ambiguous = false, unresolved = false;
        for (ULONG i = 0; i < list->cEntries; ++i) {
            ADRENTRY& e = list->aEntries[i];
            // Entries without properties and entries that already have an id are skipped and do
            // not count as unresolved, so a list can be passed in again after a partial result.
            if (!e.rgPropVals || HasEntryId(e)) continue;
            std::string name;
            if (!NameOf(e, name)) {
                unresolved = true;
                continue;
            }
            auto found = MatchName(visible, name);
            // An ambiguous or unknown name does not stop the loop, so the other entries are still
            // resolved in the caller's list.
            if (found.size() > 1) {
                ambiguous = true;
            } else if (found.empty()) {
                unresolved = true;
            } else if (FAILED(hr = Resolve(e, *found[0], (flags & MAPI_UNICODE) != 0))) {
                // A failure here ends the call at once, but entries resolved before it keep their
                // new values.
                return hr;
            }
        }
        // Ambiguity takes precedence: a list with one ambiguous and one unknown name returns
        // MAPI_E_AMBIGUOUS_RECIP.
        if (ambiguous) return MAPI_E_AMBIGUOUS_RECIP;
        return unresolved ? MAPI_E_NOT_FOUND : S_OK;
    }

    // The chosen entries replace the caller's list (freed when given).
    STDMETHODIMP Address(ULONG_PTR* ui, LPADRPARM params, LPADRLIST* list) override {
        if (!params || !list) return MAPI_E_INVALID_PARAMETER;
        std::vector<DirObject> all, visible;
        HRESULT hr = DirListRecipients(all);
        if (FAILED(hr)) return hr;
        for (auto& o : all)
            if (!o.Hidden()) visible.push_back(std::move(o));
        // Sorts by the folded display name. Entries whose folded names are equal keep the order
        // the directory gave them.
        std::stable_sort(visible.begin(), visible.end(), [](const DirObject& a, const DirObject& b) {
            return dir::Fold(a.DisplayName()) < dir::Fold(b.DisplayName());
        });
        LPADRLIST chosen = nullptr;
        if (FAILED(hr = RunAddressDialog(ui ? reinterpret_cast<HWND>(*ui) : nullptr, *params, visible, &chosen)))
            return hr;
        // The old list is freed only after the dialog has succeeded, so on any earlier return the
        // caller still owns an intact list.
        if (*list) FreePadrlist(*list);
        *list = chosen;
        return S_OK;
    }
    STDMETHODIMP Details(ULONG*, LPFNDISMISS, LPVOID, ULONG, LPENTRYID, LPFNBUTTON, LPVOID, LPTSTR, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP RecipOptions(ULONG_PTR, ULONG, LPADRENTRY) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP QueryDefaultRecipOpt(LPTSTR, ULONG, ULONG*, LPSPropValue*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetPAB(ULONG*, LPENTRYID*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetPAB(ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetDefaultDir(ULONG*, LPENTRYID*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetDefaultDir(ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetSearchPath(ULONG, LPSRowSet*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetSearchPath(ULONG, LPSRowSet) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP PrepareRecips(ULONG, LPSPropTagArray, LPADRLIST) override { return MAPI_E_NO_SUPPORT; }

protected:
    bool Supports(REFIID riid) const override { return AnyOf(riid, {&IID_IMAPIProp, &IID_IAddrBook}); }
};

}  // namespace

}  // namespace ab

// The session argument is not used, so the object does not depend on the session's lifetime.
HRESULT AbOpenAddressBook(IMAPISession*, IAddrBook** out) {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = new (std::nothrow) ab::AddrBook();
    return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

HRESULT AbCompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG* result) {
    if (!result) return MAPI_E_INVALID_PARAMETER;
    // A length without a pointer is refused, while a zero length with a null pointer passes and is
    // compared as an empty id.
    if ((cb1 && !e1) || (cb2 && !e2)) return MAPI_E_INVALID_ENTRYID;
    auto same = ab::SameEntry(ab::Bytes(cb1, e1), ab::Bytes(cb2, e2));
    // The comparison has three outcomes: equal, different, or not comparable. The last becomes an
    // error and leaves the result unset, so callers must check the return value before reading it.
    if (!same) return MAPI_E_INVALID_ENTRYID;
    *result = *same ? TRUE : FALSE;
    return S_OK;
}

// Looks for the identifier of a directory entry or a one-off address in the id. The entry is not
// looked up, so true does not mean that it exists.
bool AbIsAddressBookEntryID(ULONG cb, LPENTRYID e) {
    auto id = ab::Bytes(cb, e);
    return ab::HasDirUid(id) || ab::HasOneOffUid(id);
}

HRESULT AbMailUserEntryID(const char* dn, ULONG* cb, LPENTRYID* out) {
    if (!dn || !cb || !out) return MAPI_E_INVALID_PARAMETER;
    // The id is built from the name alone, without asking the directory whether there is such a
    // user.
    std::vector<uint8_t> id = ab::EncodeDirEntryId(ab::kDtMailUser, dn);
    BYTE* buf = nullptr;
    SCODE sc = mapimem::CopyBytes(id.data(), ULONG(id.size()), nullptr, &buf);
    if (FAILED(sc)) return sc;
    *cb = ULONG(id.size());
    *out = reinterpret_cast<LPENTRYID>(buf);
    return S_OK;
}
