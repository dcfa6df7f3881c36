// The removal's work in the public store: the agent's entry taken out of
// every public folder's permission list (the default and anonymous members
// found by their member ids, their rights put back as they were), the
// organisation forms and the forms folder the installation made. Every
// interface is held so that it is released on every path. Installer thread.
#define USES_IID_IMAPIFolder
#define USES_IID_IMsgStore
#include <initguid.h>

#include "UninstSvr.h"

#include "AVSess.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "Permkit.h"
#include "ProcAddress.h"
#include "SetupHelpers.h"
#include "UninstallNames.h"

#include <cvxmfc/ExceptionReport.h>

#include <edkmdb.h>
#include <mapiform.h>
#include <mapiutil.h>

#include "Edk.h"

namespace {

// The organisation's forms library (mapiform.h names only the first four).
constexpr HFRMREG kFormsEnterprise = 4;
// Compared with the member id that HrGetEntry reports for each permission row and written back as
// PR_MEMBER_ID in HrModifyMemberACL, so reading and restoring depend on the same two values.
constexpr LONGLONG kDefaultMember = 0;
constexpr LONGLONG kAnonymousMember = -1;
// The walk gives up on a large tree that holds no agent entries.
constexpr DWORD kGiveUpFolders = 250;
// Works together with kGiveUpFolders. Once two entries have been found, the size of the tree no
// longer stops the walk.
constexpr DWORD kEnoughEntries = 2;

// The order here fixes the indexes used on the rows: lpProps[0] is the name and lpProps[1] the
// entry id. RowName and RowEntryId must change along with it.
const SizedSPropTagArray(2, kColumns) = {2, {PR_DISPLAY_NAME_A, PR_ENTRYID}};

// Owns a whole row set. FreeProws releases the rows and their property arrays as well as the set,
// which MAPIFreeBuffer on the outer pointer would not do. Names and entry ids taken from the rows
// die with this object.
struct Rows {
    LPSRowSet p = nullptr;
    ~Rows()
    {
        if (p) FreeProws(p);
    }
};

struct MapiBuffer {
    void* p = nullptr;
    ~MapiBuffer()
    {
        if (p) MAPIFreeBuffer(p);
    }
};

// Reads all direct children of a folder in one go, so the table can be released before the caller
// deletes or opens anything. The row limit of 0 means no limit. On success rows.p is set and may
// hold zero rows; on failure the caller must not read it. pszWhat only prefixes the trace lines.
HRESULT ReadHierarchy(IMAPIContainer* pFolder, Rows& rows, LPCSTR pszWhat)
{
    SafeInterfacePtr<IMAPITable> table;
    HRESULT hr = pFolder->GetHierarchyTable(0, &table);
    if (FAILED(hr)) {
        TraceFormatted(CString(pszWhat) + " GetHierarchyTable returned <%x>", hr);
        return hr;
    }
    hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(const_cast<SPropTagArray*>(
                                   reinterpret_cast<const SPropTagArray*>(&kColumns))),
                        nullptr, nullptr, 0, &rows.p);
    if (FAILED(hr)) TraceFormatted(CString(pszWhat) + " HrQueryAllRows returned <%x>", hr);
    return hr;
}

// A column the provider cannot supply comes back with an error tag in place of the requested one,
// and its value is then no string. The tag is therefore checked before the union is read, and a
// row without a name gives an empty text.
LPCSTR RowName(const SRow& r) { return r.lpProps[0].ulPropTag == PR_DISPLAY_NAME_A ? r.lpProps[0].Value.lpszA : ""; }
// Null when the row carries no entry id, which callers must test. The pointer leads into the row
// set, so it holds only as long as the Rows object it came from.
const SBinary* RowEntryId(const SRow& r) { return r.lpProps[1].ulPropTag == PR_ENTRYID ? &r.lpProps[1].Value.bin : nullptr; }

// The server's public store, opened with administrative rights.
HRESULT OpenPublicStore(IMAPISession* pSession, const CString& site, const CString& server, IMsgStore** ppStore,
                        LPCSTR pszWhat)
{
    // This first public store serves only to reach IExchangeManageStore. The store handed to the
    // caller is another one, opened below from an entry id made for the named server.
    SafeInterfacePtr<IMsgStore> pub;
    HRESULT hr = HrOpenExchangePublicStore(pSession, &pub);
    if (FAILED(hr)) {
        TraceFormatted(CString(pszWhat) + " HrOpenExchangePublicStore failed <%x>", hr);
        return hr;
    }
    SafeInterfacePtr<IExchangeManageStore> manage;
    hr = pub->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void**>(&manage));
    if (FAILED(hr)) {
        TraceFormatted(CString(pszWhat) + " QI for XManage failed <%x>", hr);
        return hr;
    }
    // The store's distinguished name is put together from the site and server names. For site
    // "/o=Org/ou=Site" and server "SRV" it reads
    // "/o=Org/ou=Site/CN=Configuration/CN=Servers/CN=SRV/CN=Microsoft Public MDB".
    CString dn = site + "/CN=Configuration/CN=Servers/CN=" + server + "/CN=Microsoft Public MDB";
    ULONG cb = 0;
    MapiBuffer eid;
    // No mailbox name is passed, since a public store has none. The entry id is allocated by the
    // call and kept in eid until OpenMsgStore has used it.
    hr = manage->CreateStoreEntryID(dn.GetBuffer(0), nullptr, 0x0B, &cb, reinterpret_cast<LPENTRYID*>(&eid.p));
    if (FAILED(hr)) {
        TraceFormatted(CString(pszWhat) + " CreateStoreEntryID failed <%x>", hr);
        return hr;
    }
    hr = pSession->OpenMsgStore(0, cb, static_cast<LPENTRYID>(eid.p), &IID_IMsgStore, MAPI_BEST_ACCESS, ppStore);
    if (FAILED(hr)) TraceFormatted(CString(pszWhat) + " OpenMsgStore failed <%x>", hr);
    return hr;
}

// Sets the rights of one existing member, picked by its id. RemoveAgentEntry uses it after a
// deletion to write back the rights it read beforehand. The folder must have been opened for
// modification.
HRESULT HrModifyMemberACL(IMAPIFolder* pFolder, LONGLONG llMember, ULONG ulRights)
{
    SafeInterfacePtr<IExchangeModifyTable> table;
    HRESULT hr = pFolder->OpenProperty(PR_ACL_TABLE, &IID_IExchangeModifyTable, 0, MAPI_MODIFY,
                                       reinterpret_cast<LPUNKNOWN*>(&table));
    if (FAILED(hr)) {
        TraceFormatted("HrModifyMemberACL - OpenProperty failed <0x%x>", hr);
        return hr;
    }
    SPropValue v[2] = {};
    v[0].ulPropTag = PR_MEMBER_ID;
    v[0].Value.li.QuadPart = llMember;
    v[1].ulPropTag = PR_MEMBER_RIGHTS;
    v[1].Value.l = LONG(ulRights);
    // Laid out like a ROWLIST with room for a single entry, hence the cast below. With flags of 0
    // ModifyTable changes just this row and leaves the other members of the table alone.
    struct {
        ULONG cEntries;
        ROWENTRY aEntries[1];
    } list{1, {{ROW_MODIFY, 2, v}}};
    hr = table->ModifyTable(0, reinterpret_cast<LPROWLIST>(&list));
    if (FAILED(hr)) TraceFormatted("HrModifyMemberACL - ModifyTable failed <0x%x>", hr);
    return hr;
}

// Looks the helper's entry point up anew on each call and gives null when the library handle is
// null. RemoveAgentEntry turns a null into E_FAIL, which ends the walk at its first folder.
PFN_HRFOLDERACLSOPEN PermkitOpen()
{
    return theApp.m_hPermkit ? GetProcAddressAs<PFN_HRFOLDERACLSOPEN>(theApp.m_hPermkit, PERMKIT_HRFOLDERACLSOPEN)
                             : nullptr;
}

}  // namespace

// One folder: the agent's first entry removed; the default and anonymous
// members keep the rights they had (found by member id, never by position).
static HRESULT RemoveAgentEntry(CUninstSvr& svr, const CString& agent, const SBinary& eid, IMsgStore* pStore,
                                IMAPISession* pSession)
{
    ++svr.m_dwFoldersVisited;
    PFN_HRFOLDERACLSOPEN open = PermkitOpen();
    if (!open) {
        CDebugOut::Trace("<CUninstSvr::RemoveACLFromFolder> the ACL helper library is not loaded");
        return E_FAIL;
    }
    IFolderACLs* list = nullptr;
    HRESULT hr = open(pSession, pStore, eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), &list);
    if (FAILED(hr)) {
        TraceFormatted("<CUninstSvr::RemoveACLFromFolder> HrFolderACLsOpen failed <%x>", hr);
        return hr;
    }
    struct Member {
        bool found = false;
        ULONG rights = 0;
    } def, anon;
    // Position of the first row whose name equals the agent's, or -1. The comparison is
    // case-sensitive, and the default and anonymous rows are sorted out first, so a row with one
    // of those ids is never taken for the agent.
    LONG agentAt = -1;
    // There is no count to go by: the list ends at the first position HrSeek refuses. A row that
    // cannot be read also ends the loop, and the work goes on with what was gathered up to then.
    for (LONG i = 0;; ++i) {
        if (FAILED(list->HrSeek(i))) break;
        ULONG rights = 0;
        LONGLONG id = 0;
        LPSTR name = nullptr;
        LPSBinary member = nullptr;
        if (FAILED(hr = list->HrGetEntry(&rights, &name, &id, &member))) {
            TraceFormatted("<CUninstSvr::RemoveACLFromFolder> reading a permission entry failed <%x>", hr);
            break;
        }
        if (id == kDefaultMember) def = {true, rights};
        else if (id == kAnonymousMember) anon = {true, rights};
        else if (agentAt < 0 && name && agent == name) agentAt = i;
        // Name and member id are separate allocations for each row, so both are freed on every
        // turn. Only the index and the copied rights outlive the loop.
        if (name) MAPIFreeBuffer(name);
        if (member) MAPIFreeBuffer(member);
    }
    if (agentAt >= 0) {
        // Counted when the entry is found, before the deletion is tried, so GiveUp measures how
        // often the agent occurs and not how often its removal worked.
        ++svr.m_dwAgentEntries;
        // The reading loop has moved the list's position, so it must be set back to the agent's
        // row before HrDeleteEntry. The remembered index still fits because nothing in the list
        // has changed in between.
        if (SUCCEEDED(list->HrSeek(agentAt)) && SUCCEEDED(hr = list->HrDeleteEntry())) {
            SafeInterfacePtr<IMAPIFolder> folder;
            ULONG type = 0;
            // The folder is opened for modification only after the agent's entry has gone; folders
            // without one are never opened here. A member that was not seen in the list gets no
            // rights written.
            if (SUCCEEDED(pSession->OpenEntry(eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), &IID_IMAPIFolder,
                                              MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(&folder)))) {
                if (def.found) HrModifyMemberACL(folder, kDefaultMember, def.rights);
                if (anon.found) HrModifyMemberACL(folder, kAnonymousMember, anon.rights);
            }
        } else {
            TraceFormatted("<CUninstSvr::RemoveACLFromFolder> removing the agent's entry failed <%x>", hr);
        }
    }
    list->Release();
    // A deletion that failed has been traced and does not count as an error here, so one stubborn
    // folder does not end the walk. Errors are returned only when the helper is absent or the list
    // cannot be opened.
    return S_OK;
}

// True from the 251st visited folder on while fewer than two entries have been found. With 250
// folders and none found the walk continues; with 251 and one found it stops; with 251 and two it
// runs to the end.
static bool GiveUp(const CUninstSvr& svr)
{
    return svr.m_dwFoldersVisited > kGiveUpFolders && svr.m_dwAgentEntries < kEnoughEntries;
}

// Goes depth first: each child is treated itself, then opened and walked in turn. S_FALSE means
// the walk has been given up and is passed up through all levels. As S_FALSE passes the SUCCEEDED
// test, callers must compare for it explicitly.
HRESULT CUninstSvr::RemoveACLFromSubFolders(const CString& strAgent, IMAPIFolder* pFolder, IMsgStore* pStore,
                                            IMAPISession* pSession)
{
    try {
        Rows rows;
        HRESULT hr = ReadHierarchy(pFolder, rows, "<CUninstSvr::RemoveACLFromSubFolders>");
        if (FAILED(hr)) return hr;
        HRESULT R = S_OK;
        for (ULONG i = 0; i < rows.p->cRows; ++i) {
            const SBinary* eid = RowEntryId(rows.p->aRow[i]);
            if (!eid) continue;
            if (FAILED(hr = RemoveAgentEntry(*this, strAgent, *eid, pStore, pSession))) return hr;
            SafeInterfacePtr<IMAPIFolder> sub;
            ULONG type = 0;
            // Best access is enough here, as this interface is used only to list the children. The
            // rights are changed through a separate interface that RemoveAgentEntry opens itself.
            hr = pStore->OpenEntry(eid->cb, reinterpret_cast<LPENTRYID>(eid->lpb), &IID_IMAPIFolder, MAPI_BEST_ACCESS,
                                   &type, reinterpret_cast<LPUNKNOWN*>(&sub));
            if (SUCCEEDED(hr)) {
                R = RemoveACLFromSubFolders(strAgent, sub, pStore, pSession);
                // Trouble below one child is traced and the loop moves on to its next sibling. At
                // the top level, RemoveACLFromFolder returns on the same kind of failure.
                if (FAILED(R)) TraceFormatted("<CUninstSvr::RemoveACLFromSubFolders> sub-folders returned <%x>", R);
            } else {
                TraceFormatted("<CUninstSvr::RemoveACLFromSubFolders> OpenEntry returned <%x>", hr);
                R = E_FAIL;
            }
            if (R == S_FALSE || GiveUp(*this)) return S_FALSE;
        }
        return R;
    } CVX_REMOVAL_CATCH("UninstSvr")
    return E_FAIL;
}

// Starts the walk at the children of the public folder root; the root's own permission list is not
// touched. Returns S_OK after a full walk, S_FALSE when it was given up, or the failure that ended
// it.
HRESULT CUninstSvr::RemoveACLFromFolder(CString strServer)
{
    try {
        CDebugOut::Trace("CUninstSvr::RemoveACLFromFolder");
        // Declared before the session and the stores, so it is destroyed after them: the
        // interfaces are released while the AVSess object still exists.
        AVSess sess(strServer);
        // Both counters are shared by all levels of the recursion through GiveUp, so they are
        // reset once here and not for each folder.
        m_dwAgentEntries = m_dwFoldersVisited = 0;
        SafeInterfacePtr<IMAPISession> session;
        sess.hrCreate(&session);
        if (!session) return E_FAIL;
        const CString agent = sess.GetAgentDisplayName();
        SafeInterfacePtr<IMsgStore> store;
        HRESULT hr = OpenPublicStore(session, sess.GetSiteName(), sess.GetServerName(), &store,
                                     "<CUninstSvr::RemoveACLFromFolder>");
        if (FAILED(hr)) return hr;
        SafeInterfacePtr<IMAPIFolder> root;
        if (FAILED(hr = HrOpenExchangePublicFolders(store, &root))) return hr;
        Rows rows;
        if (FAILED(hr = ReadHierarchy(root, rows, "<CUninstSvr::RemoveACLFromFolder>"))) return hr;
        for (ULONG i = 0; i < rows.p->cRows; ++i) {
            const SBinary* eid = RowEntryId(rows.p->aRow[i]);
            if (!eid) continue;
            if (FAILED(hr = RemoveAgentEntry(*this, agent, *eid, store, session))) return hr;
            SafeInterfacePtr<IMAPIFolder> folder;
            ULONG type = 0;
            hr = store->OpenEntry(eid->cb, reinterpret_cast<LPENTRYID>(eid->lpb), &IID_IMAPIFolder, MAPI_BEST_ACCESS,
                                  &type, reinterpret_cast<LPUNKNOWN*>(&folder));
            if (FAILED(hr)) return hr;
            hr = RemoveACLFromSubFolders(agent, folder, store, session);
            if (FAILED(hr)) return hr;
            if (hr == S_FALSE || GiveUp(*this)) return S_FALSE;
        }
        return S_OK;
    } CVX_REMOVAL_CATCH("UninstSvr")
    return E_FAIL;
}

// Reaches the folder in steps: public store, its non-IPM subtree, the child whose name contains
// "EFORMS", and below that the library named strFolder. Each step needs an entry id read in the
// one before.
HRESULT CUninstSvr::DeleteOrgFolder(CString strFolder, IMAPISession* pSession, CString strSite, CString strServer)
{
    try {
        CDebugOut::Trace("CUninstSvr::DeleteOrgFolder() START");
        static const char kWhat[] = "<Server::DeleteOrgFolder>";
        SafeInterfacePtr<IMsgStore> store;
        HRESULT hr = OpenPublicStore(pSession, strSite, strServer, &store, kWhat);
        if (FAILED(hr)) return hr;
        MapiBuffer nonIpm;
        ULONG n = 0;
        SizedSPropTagArray(1, tag) = {1, {PR_NON_IPM_SUBTREE_ENTRYID}};
        hr = store->GetProps(reinterpret_cast<LPSPropTagArray>(&tag), 0, &n, reinterpret_cast<LPSPropValue*>(&nonIpm.p));
        auto* v = static_cast<LPSPropValue>(nonIpm.p);
        // GetProps can succeed with a warning although the property is missing; the tag then marks
        // an error and the value is no entry id. That case leaves hr a success code, so
        // MAPI_E_NOT_FOUND is returned in its place.
        if (FAILED(hr) || !v || v->ulPropTag != PR_NON_IPM_SUBTREE_ENTRYID) {
            TraceFormatted("<Server::DeleteOrgFolder> GetProps on NON_IPM returned <%x>", hr);
            return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
        }
        SafeInterfacePtr<IMAPIFolder> non;
        ULONG type = 0;
        hr = store->OpenEntry(v->Value.bin.cb, reinterpret_cast<LPENTRYID>(v->Value.bin.lpb), &IID_IMAPIFolder,
                              MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(&non));
        if (FAILED(hr)) {
            TraceFormatted("<Server::DeleteOrgFolder> OpenEntry on MDB returned <%x>", hr);
            return hr;
        }
        Rows top;
        if (FAILED(hr = ReadHierarchy(non, top, kWhat))) return hr;
        const SRow* eforms = nullptr;
        for (ULONG i = 0; i < top.p->cRows && !eforms; ++i)
            if (strstr(RowName(top.p->aRow[i]), "EFORMS") && RowEntryId(top.p->aRow[i])) eforms = &top.p->aRow[i];
        // No forms registry: there is nothing of ours to delete.
        if (!eforms) return S_OK;
        // Opened for modification because DeleteFolder is called on the parent, not on the folder
        // to be deleted. The entry id still lies in top, which must live until this call is done.
        SafeInterfacePtr<IMAPIFolder> registry;
        const SBinary* reid = RowEntryId(*eforms);
        hr = store->OpenEntry(reid->cb, reinterpret_cast<LPENTRYID>(reid->lpb), &IID_IMAPIFolder, MAPI_MODIFY, &type,
                              reinterpret_cast<LPUNKNOWN*>(&registry));
        if (FAILED(hr)) {
            TraceFormatted("<Server::DeleteOrgFolder> OpenEntry returned <%x>", hr);
            return hr;
        }
        Rows libs;
        if (FAILED(hr = ReadHierarchy(registry, libs, "<Server::DeleteOrgFolder> (EFORMS)"))) return hr;
        // If no library has the wanted name, the result stays S_OK: a folder already gone counts
        // as done. The name must match exactly, including case, and only the first match is
        // deleted.
        hr = S_OK;
        for (ULONG i = 0; i < libs.p->cRows; ++i) {
            const SBinary* eid = RowEntryId(libs.p->aRow[i]);
            if (!eid || strFolder != RowName(libs.p->aRow[i])) continue;
            hr = registry->DeleteFolder(eid->cb, reinterpret_cast<LPENTRYID>(eid->lpb), 0, nullptr, 5);
            if (FAILED(hr)) TraceFormatted("<Server::DeleteOrgFolder> DeleteFolder returned <%x>", hr);
            break;
        }
        CDebugOut::Trace("Server::DeleteOrgFolder END");
        return hr;
    } CVX_REMOVAL_CATCH("UninstSvr")
    return S_OK;
}

// Works on the first server in m_ServerList. The recorded forms are removed first and the folder
// that may hold them afterwards; trouble with the forms is traced and does not keep the folder
// from being tried.
HRESULT CUninstSvr::RemoveForms()
{
    try {
        CDebugOut::Trace("CUninstSvr::RemoveForms");
        if (m_ServerList.IsEmpty()) return E_FAIL;
        AVSess sess(m_ServerList.GetHead());
        SafeInterfacePtr<IMAPISession> session;
        HRESULT hr = sess.hrCreate(&session);
        if (FAILED(hr)) {
            TraceFormatted("<Server::RemoveForms> hrCreate on AVSess failed <%x>", hr);
            return hr;
        }
        // Without recorded forms the library is not looked at: an
        // organisation without one has nothing of ours in it.
        const int nForms = GetListCount(CVX_UNINST_ORGFORMS, CVX_UNINST_COUNT);
        SafeInterfacePtr<IMAPIFormMgr> mgr;
        if (nForms <= 0) {
            CDebugOut::Trace("<Server::RemoveForms> no forms recorded");
        } else if (FAILED(hr = MAPIOpenFormMgr(session, &mgr))) {
            TraceFormatted("<Server::RemoveForms> MAPIOpenFormMgr failed <%x>", hr);
        } else {
            SafeInterfacePtr<IMAPIFormContainer> container;
            hr = mgr->OpenFormContainer(kFormsEnterprise, nullptr, &container);
            if (FAILED(hr)) {
                TraceFormatted("<Server::RemoveForms> OpenFormContainer failed <%x>", hr);
            } else {
                // Entries are numbered from 1, and at most 64 are tried whatever count is
                // recorded. A count of 3 reads the keys built from 1, 2 and 3.
                for (int i = 1; i <= nForms && i <= 64; ++i) {
                    CString key, form;
                    key.Format(CVX_UNINST_FORM_N, i);
                    ReadProfileString(CVX_UNINST_ORGFORMS, key, form);
                    // Only a recorded form, and only a form's message class.
                    if (form.IsEmpty() || form.Left(4).CompareNoCase("IPM.") != 0) {
                        TraceFormatted("<Server::RemoveForms> form entry %d skipped", i);
                        continue;
                    }
                    hr = container->RemoveForm(form);
                    if (FAILED(hr)) {
                        LPMAPIERROR err = nullptr;
                        // With flags of 0 the texts come back in the ANSI character set, hence the
                        // casts to LPCSTR. There may be no error details at all, so err and both
                        // texts are checked before they are formatted. One MAPIFreeBuffer releases
                        // the structure with its strings.
                        container->GetLastError(hr, 0, &err);
                        CString s;
                        s.Format("<Server::RemoveForms> RemoveForm %s failed: %s %s <%x>", form.GetString(),
                                 err && err->lpszError ? reinterpret_cast<LPCSTR>(err->lpszError) : "",
                                 err && err->lpszComponent ? reinterpret_cast<LPCSTR>(err->lpszComponent) : "",
                                 unsigned(hr));
                        CDebugOut::Trace(s);
                        if (err) MAPIFreeBuffer(err);
                    }
                }
            }
        }
        const CString exists = GetProfileString(CVX_UNINST_ORGFORMS, CVX_UNINST_EXISTS, "");
        // The folder is deleted only if the record holds exactly this value, compared with case.
        // Any other text leaves the folder in place, as does an empty folder name.
        if (exists == CVX_UNINST_NO) {
            CString folder;
            ReadProfileString(CVX_UNINST_ORGFORMS, CVX_UNINST_ORGANIZATION, folder);
            if (!folder.IsEmpty()) {
                hr = DeleteOrgFolder(folder, session, sess.GetSiteName(), sess.GetServerName());
                if (FAILED(hr)) TraceFormatted("<Server::RemoveForms> DeleteOrgFolder failed <%x>", hr);
            }
        }
        return hr;
    } CVX_REMOVAL_CATCH("UninstSvr")
    return E_FAIL;
}
