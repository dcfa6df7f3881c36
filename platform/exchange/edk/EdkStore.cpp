// The kit's store and folder routines over MAPI calls.
#include "Edk.h"

#include "edkmdb.h"

#include <mapiutil.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Frees a row set on every way out.
struct Rows {
    LPSRowSet p = nullptr;
    ~Rows() { if (p) FreeProws(p); }
};

// Owns one COM reference and drops it on every way out. Copying a holder would release the object
// twice, so ownership is moved by swapping the pointers.
template <class T>
struct Released {
    T* p = nullptr;
    ~Released() { if (p) p->Release(); }
};

HRESULT CopyEntryId(const SBinary& id, ULONG* cb, LPENTRYID* out) {
    LPVOID buf = nullptr;
    // At least one byte is requested, so an empty id still yields a buffer the caller can free.
    // The outputs are written only after the allocation has succeeded.
    SCODE sc = MAPIAllocateBuffer(id.cb ? id.cb : 1, &buf);
    if (FAILED(sc)) return sc;
    if (id.cb) std::memcpy(buf, id.lpb, id.cb);
    *cb = id.cb;
    *out = static_cast<LPENTRYID>(buf);
    return S_OK;
}

// The entry id of the first row of the session's stores table whose value
// of `tag` passes `match`; it points into `rows`.
template <class Match>
HRESULT FindStore(LPMAPISESSION session, ULONG tag, Match match, Rows& rows, const SBinary*& id) {
    Released<IMAPITable> table;
    HRESULT hr = session->GetMsgStoresTable(0, &table.p);
    if (FAILED(hr)) return hr;
    // The rows keep this column order, which is why the id is read from v[0] and the tested value
    // from v[1].
    SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, tag}};
    hr = HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows.p);
    if (FAILED(hr)) return hr;
    for (ULONG i = 0; i < rows.p->cRows; ++i) {
        const SPropValue* v = rows.p->aRow[i].lpProps;
        // A value the table can't supply comes back with an error type in its tag, so comparing
        // the whole tag skips that row before `match` reads the wrong union member.
        if (rows.p->aRow[i].cValues < 2 || v[0].ulPropTag != PR_ENTRYID || v[1].ulPropTag != tag || !match(v[1]))
            continue;
        id = &v[0].Value.bin;
        return S_OK;
    }
    return MAPI_E_NOT_FOUND;
}

// Finds the store by its provider's 16-byte id and opens it without dialogs. `rows` has to outlive
// the OpenMsgStore call because `id` points into it. With MAPI_DEFERRED_ERRORS an access problem
// may show up only in a later call on the store.
HRESULT OpenStoreByProvider(LPMAPISESSION session, const char* provider, LPMDB* out) {
    if (!session || !out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    Rows rows;
    const SBinary* id = nullptr;
    HRESULT hr = FindStore(session, PR_MDB_PROVIDER, [&](const SPropValue& v) {
        return v.Value.bin.cb == 16 && std::memcmp(v.Value.bin.lpb, provider, 16) == 0;
    }, rows, id);
    if (FAILED(hr)) return hr;
    return session->OpenMsgStore(0, id->cb, reinterpret_cast<LPENTRYID>(id->lpb), nullptr,
                                 MDB_WRITE | MDB_NO_DIALOG | MAPI_DEFERRED_ERRORS, out);
}

// Splits a path at the separator; empty levels (a leading separator) drop out.
std::vector<std::string> Levels(const char* path, char sep) {
    // With '\\' as separator, "\\A\\\\B\\" gives "A" and "B". No level is ever an empty string,
    // and a null path gives no levels at all, just as an empty one does.
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = path ? path : ""; *p; ++p) {
        if (*p == sep) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Walks down from `root` one level at a time, reading each folder's hierarchy table and comparing
// names there. For "Reports\\2026" it opens Reports, finds 2026 among its children and returns
// that row's id without opening 2026.
HRESULT FindBelow(LPMAPIFOLDER root, const std::vector<std::string>& levels, size_t from, ULONG* cb, LPENTRYID* out) {
    // No levels left means the starting folder itself is wanted, so its own id is read and copied.
    if (from == levels.size()) {
        LPSPropValue id = nullptr;
        HRESULT hr = HrGetOneProp(root, PR_ENTRYID, &id);
        if (FAILED(hr)) return hr;
        hr = CopyEntryId(id->Value.bin, cb, out);
        MAPIFreeBuffer(id);
        return hr;
    }
    Released<IMAPIFolder> folder;
    folder.p = root;
    // The holder releases what it holds, but `root` belongs to the caller; the extra reference
    // keeps the two balanced.
    root->AddRef();
    for (size_t i = from; i < levels.size(); ++i) {
        Released<IMAPITable> table;
        HRESULT hr = folder.p->GetHierarchyTable(0, &table.p);
        if (FAILED(hr)) return hr;
        SizedSPropTagArray(2, cols) = {2, {PR_DISPLAY_NAME_A, PR_ENTRYID}};
        Rows rows;
        hr = HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows.p);
        if (FAILED(hr)) return hr;
        const SBinary* found = nullptr;
        // The first row that matches wins when several subfolders have the same name.
        for (ULONG r = 0; r < rows.p->cRows && !found; ++r) {
            const SPropValue* v = rows.p->aRow[r].lpProps;
            if (rows.p->aRow[r].cValues < 2 || v[0].ulPropTag != PR_DISPLAY_NAME_A || v[1].ulPropTag != PR_ENTRYID)
                continue;
            if (lstrcmpiA(v[0].Value.lpszA, levels[i].c_str()) == 0) found = &v[1].Value.bin;
        }
        if (!found) return MAPI_E_NOT_FOUND;
        // The copy is needed because `found` points into `rows`, which is freed on return.
        if (i + 1 == levels.size()) return CopyEntryId(*found, cb, out);
        ULONG type = 0;
        Released<IMAPIFolder> next;
        hr = folder.p->OpenEntry(found->cb, reinterpret_cast<LPENTRYID>(found->lpb), nullptr, MAPI_DEFERRED_ERRORS,
                                 &type, reinterpret_cast<LPUNKNOWN*>(&next.p));
        if (FAILED(hr)) return hr;
        // `next` now holds the parent folder and releases it at the end of this pass, while
        // `folder` keeps the child for the next level.
        std::swap(folder.p, next.p);
    }
    return MAPI_E_NOT_FOUND;
}

// Pairs a first path level with the store property that holds that folder's entry id.
struct WellKnown {
    const char* name;
    ULONG tag;
};
// HrMAPIFindFolderEx looks names up here without case. Tags must not be zero, since zero stands
// for "no match" there.
constexpr WellKnown kWellKnown[] = {
    {"@PR_IPM_SUBTREE_ENTRYID", PR_IPM_SUBTREE_ENTRYID},
    {"@PR_IPM_PUBLIC_FOLDERS_ENTRYID", PR_IPM_PUBLIC_FOLDERS_ENTRYID},
    {"@PR_NON_IPM_SUBTREE_ENTRYID", PR_NON_IPM_SUBTREE_ENTRYID},
    {"@PR_EFORMS_REGISTRY_ENTRYID", PR_EFORMS_REGISTRY_ENTRYID},
    {"@PR_IPM_FAVORITES_ENTRYID", PR_IPM_FAVORITES_ENTRYID},
    {"@PR_IPM_OUTBOX_ENTRYID", PR_IPM_OUTBOX_ENTRYID},
    {"@PR_IPM_WASTEBASKET_ENTRYID", PR_IPM_WASTEBASKET_ENTRYID},
    {"@PR_IPM_SENTMAIL_ENTRYID", PR_IPM_SENTMAIL_ENTRYID},
};

}  // namespace

// Matches the provider id of the user's own mailbox store, so other stores in the profile are
// passed over.
HRESULT HrOpenExchangePrivateStore(LPMAPISESSION lpSession, LPMDB* lppMDB) {
    return OpenStoreByProvider(lpSession, pbExchangeProviderPrimaryUserGuid, lppMDB);
}

HRESULT HrOpenExchangePublicStore(LPMAPISESSION lpSession, LPMDB* lppMDB) {
    return OpenStoreByProvider(lpSession, pbExchangeProviderPublicGuid, lppMDB);
}

HRESULT HrOpenExchangePublicFolders(LPMDB lpPublicStore, LPMAPIFOLDER* lppRootFolder) {
    if (!lpPublicStore || !lppRootFolder) return MAPI_E_INVALID_PARAMETER;
    *lppRootFolder = nullptr;
    LPSPropValue id = nullptr;
    HRESULT hr = HrGetOneProp(lpPublicStore, PR_IPM_PUBLIC_FOLDERS_ENTRYID, &id);
    if (FAILED(hr)) return hr;
    ULONG type = 0;
    LPUNKNOWN obj = nullptr;
    hr = lpPublicStore->OpenEntry(id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), nullptr,
                                  MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS, &type, &obj);
    // Freed only after the open, which reads the entry id out of this buffer.
    MAPIFreeBuffer(id);
    if (FAILED(hr)) return hr;
    // The type is checked before the cast, since OpenEntry returns a plain IUnknown; an object
    // that is not a folder is released here and the output stays null.
    if (type != MAPI_FOLDER) {
        obj->Release();
        return MAPI_E_INVALID_OBJECT;
    }
    *lppRootFolder = static_cast<LPMAPIFOLDER>(obj);
    return S_OK;
}

// Clears the outputs and hands over the split path. An "@" name has no special meaning here and is
// compared like a display name.
HRESULT HrMAPIFindSubfolderEx(LPMAPIFOLDER lpRootFolder, CHAR chSep, LPCSTR lpszName, ULONG* lpcbeid,
                              LPENTRYID* lppeid) {
    if (!lpRootFolder || !lpcbeid || !lppeid) return MAPI_E_INVALID_PARAMETER;
    *lpcbeid = 0;
    *lppeid = nullptr;
    return FindBelow(lpRootFolder, Levels(lpszName, chSep), 0, lpcbeid, lppeid);
}

// Picks a starting folder, either the store's root or one named by a well-known "@" level, then
// lets FindBelow resolve the rest. "@PR_IPM_SUBTREE_ENTRYID\\Inbox" starts at the folder in
// PR_IPM_SUBTREE_ENTRYID and searches it for "Inbox".
HRESULT HrMAPIFindFolderEx(LPMDB lpMdb, CHAR chSep, LPCSTR lpszFolderPath, ULONG* lpcbeid, LPENTRYID* lppeid) {
    if (!lpMdb || !lpcbeid || !lppeid) return MAPI_E_INVALID_PARAMETER;
    *lpcbeid = 0;
    *lppeid = nullptr;
    std::vector<std::string> levels = Levels(lpszFolderPath, chSep);
    ULONG cb = 0;
    LPENTRYID start = nullptr;  // the store's root
    LPSPropValue known = nullptr;
    // Reading the first character is valid because Levels never returns an empty level.
    if (!levels.empty() && levels[0][0] == '@') {
        ULONG tag = 0;
        for (const auto& w : kWellKnown)
            if (lstrcmpiA(w.name, levels[0].c_str()) == 0) tag = w.tag;
        if (!tag) return MAPI_E_NOT_FOUND;
        HRESULT hr = HrGetOneProp(lpMdb, tag, &known);
        if (FAILED(hr)) return hr;
        cb = known->Value.bin.cb;
        // `start` points into `known`, so that buffer is freed only at the end, after the store
        // has opened the folder.
        start = reinterpret_cast<LPENTRYID>(known->Value.bin.lpb);
        // The "@" level is used up; if it was the only one, FindBelow returns the starting
        // folder's own id.
        levels.erase(levels.begin());
    }
    ULONG type = 0;
    Released<IMAPIFolder> root;
    // A zero length and a null id make the store open its root folder.
    HRESULT hr = lpMdb->OpenEntry(cb, start, nullptr, MAPI_DEFERRED_ERRORS, &type, reinterpret_cast<LPUNKNOWN*>(&root.p));
    if (SUCCEEDED(hr) && type != MAPI_FOLDER) hr = MAPI_E_INVALID_OBJECT;
    if (SUCCEEDED(hr)) hr = FindBelow(root.p, levels, 0, lpcbeid, lppeid);
    if (known) MAPIFreeBuffer(known);
    return hr;
}

HRESULT HrMAPIFindDefaultMsgStore(LPMAPISESSION lpSession, ULONG* lpcbeid, LPENTRYID* lppeid) {
    if (!lpSession || !lpcbeid || !lppeid) return MAPI_E_INVALID_PARAMETER;
    *lpcbeid = 0;
    *lppeid = nullptr;
    Rows rows;
    const SBinary* id = nullptr;
    HRESULT hr = FindStore(lpSession, PR_DEFAULT_STORE, [](const SPropValue& v) { return v.Value.b != 0; }, rows, id);
    if (FAILED(hr)) return hr;
    // Copied because `id` points into `rows`, which is freed on return.
    return CopyEntryId(*id, lpcbeid, lppeid);
}

// Compares the name with each row of the profile table; the profile itself is not opened.
HRESULT HrMAPIProfileExists(LPPROFADMIN lpProfAdmin, LPCSTR lpszProfile) {
    if (!lpProfAdmin || !lpszProfile) return MAPI_E_INVALID_PARAMETER;
    Released<IMAPITable> table;
    HRESULT hr = lpProfAdmin->GetProfileTable(0, &table.p);
    if (FAILED(hr)) return hr;
    SizedSPropTagArray(1, cols) = {1, {PR_DISPLAY_NAME_A}};
    Rows rows;
    hr = HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows.p);
    if (FAILED(hr)) return hr;
    for (ULONG i = 0; i < rows.p->cRows; ++i) {
        const SPropValue& v = rows.p->aRow[i].lpProps[0];
        // The tag check keeps a row without a readable name from being compared.
        if (v.ulPropTag == PR_DISPLAY_NAME_A && lstrcmpiA(v.Value.lpszA, lpszProfile) == 0) return S_OK;
    }
    return MAPI_E_NOT_FOUND;
}
