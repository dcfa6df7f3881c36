// The converters' look-ups on the agent's session (see ConverterLookups.h)
// and Server::CreateNotifyObjectForName. Each resolution builds a one-entry
// address list (display name, recipient type To) whose property array
// belongs to the list from the moment it is put there; the list is freed
// once, after the resolution, through FreeSRowSet (an address list has the
// layout of a row set).
#include "ConverterLookups.h"

#include "ConfigRecords.h"
#include "MiscUtil.h"
#include "PickerHost.h"
#include "SetupServer.h"
#include "resource.h"

#include "Edk.h"
#include <edkmdb.h>
#include <mapiutil.h>

#include <string>

namespace {

// The path name is asked for as 8-bit text whatever the build's character set, since it is
// compared with CString and LPCSTR values below.
constexpr ULONG kFolderPathName = CHANGE_PROP_TYPE(PR_FOLDER_PATHNAME, PT_STRING8);

// Holds one COM reference from a call's output and releases it at the end of the scope. Several in
// one function are released in reverse order of declaration, so a table goes before the folder and
// store it came from.
template <class T>
struct Held {
    T* p = nullptr;
    ~Held() { if (p) p->Release(); }
};

// One name's address list, freed with the object.
class ResolvedName {
public:
    ResolvedName() = default;
    ~ResolvedName() { FreeSRowSet(reinterpret_cast<LPSRowSet>(m_pList)); }
    ResolvedName(const ResolvedName&) = delete;
    ResolvedName& operator=(const ResolvedName&) = delete;

    // False when the list could not be allocated; *phr: the resolution's
    // result (S_OK only when the name resolved).
    bool Resolve(LPADRBOOK pAB, const CString& name, HRESULT* phr) {
        *phr = MAPI_E_NOT_ENOUGH_MEMORY;
        // The list is zeroed while its entry count is still 0, so a return before the properties
        // exist leaves an empty list that can be freed.
        LPADRLIST pList = nullptr;
        if (FAILED(MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(&pList)))) return false;
        ZeroMemory(pList, CbNewADRLIST(1));
        // Frees the list of an earlier call, because CreateNotifyObjectForName resolves a second
        // name with the same object. A pointer got from EntryID() before this call is invalid
        // afterwards.
        FreeSRowSet(reinterpret_cast<LPSRowSet>(m_pList));
        m_pList = pList;
        LPSPropValue props = nullptr;
        if (FAILED(MAPIAllocateBuffer(2 * sizeof(SPropValue), reinterpret_cast<void**>(&props)))) return false;
        pList->cEntries = 1;
        pList->aEntries[0].rgPropVals = props;
        pList->aEntries[0].cValues = 2;
        LPSTR text = nullptr;
        // The text is chained to the property array, so freeing the array frees it too. If this
        // fails, the count goes back to 0 because the two properties have not been filled in yet.
        if (FAILED(MAPIAllocateMore(ULONG(name.GetLength() + 1), props, reinterpret_cast<void**>(&text)))) {
            pList->aEntries[0].cValues = 0;
            return false;
        }
        memcpy(text, static_cast<LPCSTR>(name), size_t(name.GetLength()) + 1);
        props[0].ulPropTag = PR_DISPLAY_NAME_A;
        props[0].Value.lpszA = text;
        props[1].ulPropTag = PR_RECIPIENT_TYPE;
        props[1].Value.l = MAPI_TO;
        *phr = pAB->ResolveName(0, 0, nullptr, pList);
        return true;
    }

    // The resolved entry's id, or null.
    const SBinary* EntryID() const {
        // Meaningful only after a Resolve whose result succeeded; before that there is no list or
        // the entry holds no id.
        if (!m_pList || m_pList->cEntries < 1) return nullptr;
        const ADRENTRY& e = m_pList->aEntries[0];
        // Resolution may replace the entry's property array and does not promise an order, so the
        // id is looked up by its tag in the list itself.
        for (ULONG i = 0; e.rgPropVals && i < e.cValues; ++i)
            if (e.rgPropVals[i].ulPropTag == PR_ENTRYID && e.rgPropVals[i].Value.bin.cb)
                return &e.rgPropVals[i].Value.bin;
        return nullptr;
    }

private:
    LPADRLIST m_pList = nullptr;
};

// A copy of the bytes in a MAPI buffer; false when none could be had.
bool CopyEntryID(const SBinary& bin, LPENTRYID* ppEntryID, ULONG* pcb) {
    // The source id belongs to a row set or address list that is freed soon after, hence the copy.
    // The outputs are written only once the allocation has succeeded.
    void* p = nullptr;
    if (FAILED(MAPIAllocateBuffer(bin.cb, &p))) return false;
    memcpy(p, bin.lpb, bin.cb);
    *ppEntryID = static_cast<LPENTRYID>(p);
    *pcb = bin.cb;
    return true;
}

bool StartsWithNoCase(const CString& text, const CString& prefix) {
    return text.GetLength() >= prefix.GetLength() && _strnicmp(text, prefix, size_t(prefix.GetLength())) == 0;
}

}  // namespace

// Lists the root's subfolders and compares full paths without regard to case. With the root text
// "Public Folders", the path "Sales" becomes "Public Folders\Sales" and matches the row whose path
// name is "\Sales".
BOOL GetPublicFolderEntryID(LPMAPISESSION pSession, LPCSTR pszFolderPath, ULONG* pcbEntryID, LPENTRYID* ppEntryID) {
    if (pcbEntryID) *pcbEntryID = 0;
    // Cleared before the arguments are checked, so a caller may look at the outputs after any
    // failure.
    if (ppEntryID) *ppEntryID = nullptr;
    if (!pSession || !pszFolderPath || !pcbEntryID || !ppEntryID) return FALSE;
    char szRoot[128] = {};
    MISCUTIL_GetExchangePublicFoldersText(pSession, szRoot, nullptr, nullptr);
    const CString root(szRoot), path(pszFolderPath);
    // Only a whole first level counts as the root ("Public Folders Old\x" is not below it).
    const CString full = StartsWithNoCase(path, root + "\\") ? path : root + "\\" + path;

    Held<IMsgStore> store;
    Held<IMAPIFolder> top;
    Held<IMAPITable> table;
    // Each call uses the pointer the one before it delivered; the chain stops at the first failure
    // and the holders release what was opened.
    if (FAILED(HrOpenExchangePublicStore(pSession, &store.p)) || FAILED(HrOpenExchangePublicFolders(store.p, &top.p)) ||
        FAILED(top.p->GetHierarchyTable(0, &table.p)))
        return FALSE;
    // The column order fixes the positions read below: lpProps[0] is the path name and lpProps[1]
    // the entry id.
    SizedSPropTagArray(2, columns) = {2, {kFolderPathName, PR_ENTRYID}};
    LPSRowSet pRows = nullptr;
    if (FAILED(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &pRows)))
        return FALSE;
    for (ULONG i = 0; pRows && i < pRows->cRows; ++i) {
        const SRow& row = pRows->aRow[i];
        // A property a row lacks comes back with an error type in its tag, so comparing the whole
        // tag skips such rows before their values are used.
        if (row.cValues < 2 || row.lpProps[0].ulPropTag != kFolderPathName || !row.lpProps[0].Value.lpszA ||
            row.lpProps[1].ulPropTag != PR_ENTRYID)
            continue;
        if ((root + row.lpProps[0].Value.lpszA).CompareNoCase(full) != 0) continue;
        // The result needs no check here: a failed copy leaves the output null, which the return
        // statement reports as FALSE.
        CopyEntryID(row.lpProps[1].Value.bin, ppEntryID, pcbEntryID);
        break;
    }
    FreeSRowSet(pRows);
    return *ppEntryID != nullptr;
}

BOOL ResolveRecipientEntryID(LPMAPISESSION pSession, LPCSTR pszName, LPENTRYID* ppEntryID, ULONG* pcbEntryID) {
    if (ppEntryID) *ppEntryID = nullptr;
    if (pcbEntryID) *pcbEntryID = 0;
    if (!pSession || !pszName || !ppEntryID || !pcbEntryID) return FALSE;
    CString name(pszName);
    const int slash = name.ReverseFind('\\');
    // "Org\Site\Jones" is looked up as "Jones"; a name without a backslash is used whole.
    if (slash >= 0) name = name.Mid(slash + 1);
    // Declared before the resolved name, so the address list is freed while the address book is
    // still open.
    Held<IAddrBook> ab;
    if (FAILED(pSession->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &ab.p))) return FALSE;
    ResolvedName r;
    HRESULT hr = S_OK;
    if (!r.Resolve(ab.p, name, &hr) || FAILED(hr)) return FALSE;
    const SBinary* eid = r.EntryID();
    return eid && CopyEntryID(*eid, ppEntryID, pcbEntryID);
}

// Resolves a ";"-separated list and appends one notify object per name to OblList. It stops at the
// first name for which neither the name nor the fallback resolves; objects added for earlier names
// stay in the list.
BOOL Server::CreateNotifyObjectForName(LPCSTR pszNames) {
    if (!m_pSession || !pszNames) return FALSE;
    const std::string names(pszNames);
    CString fallback;
    fallback.LoadString(IDS_FALLBACK_RECIPIENT);
    size_t from = 0;
    // With "a;b" the size is 3: the pieces start at 0 and 2, then from becomes 4 and the loop
    // ends. A trailing ";" gives one more, empty piece, which is skipped like the one in "a;;b".
    while (from <= names.size()) {
        size_t to = names.find(';', from);
        if (to == std::string::npos) to = names.size();
        const CString name(names.substr(from, to - from).c_str());
        from = to + 1;
        if (name.IsEmpty()) continue;
        Held<IAddrBook> ab;
        if (FAILED(m_pSession->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &ab.p))) return FALSE;
        ResolvedName r;
        HRESULT hr = S_OK;
        // Running out of memory ends the run at once; only a name that failed to resolve goes on
        // to the fallback.
        if (!r.Resolve(ab.p, name, &hr)) return FALSE;
        // A fallback recipient is labelled with the name that was resolved,
        // not with the name it stands in for.
        CString label = name;
        if (FAILED(hr)) {
            label = fallback;
            if (fallback.IsEmpty() || !r.Resolve(ab.p, fallback, &hr) || FAILED(hr)) return FALSE;
        }
        // Points into the list r holds, so it is fetched after the last Resolve and used before r
        // goes out of scope.
        const SBinary* eid = r.EntryID();
        if (!eid) return FALSE;
        OblList.AddTail(new CNotifyObject(Org + "\\" + Site, label, "EX", eid->lpb, eid->cb, label));
    }
    return TRUE;
}

// The two lists are added to while flags, action and scan type are overwritten, so a second call
// on the same event would double its list entries.
void CopyOnDemandScan(const Server& s, CEventObject& ev) {
    ev.m_ExtList.AddTail(&s.Extensions);
    ev.m_dwScanFlags = s.ODScanOpts;
    ev.m_dwScanAction = s.ODScanAction;
    ev.m_nScanType = LONG(s.ODScanWhat);
    for (POSITION pos = s.FolderListOD.GetHeadPosition(); pos;) {
        auto* f = static_cast<const CEIDOb*>(s.FolderListOD.GetNext(pos));
        const CString folder = f->GetFolderName();
        ev.m_ScanList.AddHead(new CScanObject(folder, reinterpret_cast<const BYTE*>(f->GetEntryID()), f->GetEntryCB(),
                                              folder.Find("Recipients\\") >= 0 ? 6 : 3, 0));
    }
}

// An existing session returns early with m_bOwn false, which is what keeps the destructor from
// closing it. A failed logon leaves the Server's pointer null, so callers must test Get().
CConverterSession::CConverterSession(Server& server) : m_server(server) {
    if (m_server.m_pSession) return;
    m_sess.emplace(m_server.m_strServer);
    LPMAPISESSION pSession = nullptr;
    if (SUCCEEDED(m_sess->hrCreate(&pSession)) && pSession) {
        m_server.m_pSession = pSession;
        m_bOwn = true;
    }
}

// The body runs before the members are destroyed, so the session is logged off and released while
// m_sess still exists. Clearing the pointer lets a later scope open a new session.
CConverterSession::~CConverterSession() {
    if (m_bOwn && m_server.m_pSession) {
        m_server.m_pSession->Logoff(0, 0, 0);
        m_server.m_pSession->Release();
        m_server.m_pSession = nullptr;
    }
}

LPMAPISESSION CConverterSession::Get() const { return m_server.m_pSession; }
