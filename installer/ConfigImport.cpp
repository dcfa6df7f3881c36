// Configuration-file import at set-up (see ConfigImport.h). A name-only
// record (no entry id, or the one-byte placeholder) is resolved: a public
// folder against the public store's hierarchy by its path below the tree's
// root, a mailbox, administrator or trusted sender through the address book.
#include "ConfigImport.h"

#include "AVSess.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "DebugOut.h"
#include "MiscUtil.h"
#include "MsiSession.h"
#include "PropTags.h"
#include "StoreControl.h"

#include "Edk.h"
#include <edkmdb.h>
#include <mapiutil.h>

#include <string>

namespace {

// The store-management interface of the server's private store.
constexpr IID kIID_IExchangeManageStore = {0x559d10b0, 0xa772, 0x11cd, {0x9b, 0xc8, 0x00, 0xaa, 0x00, 0x2f, 0xc4, 0x5a}};

// A single record without a usable entry id is enough: ImportConfigFile then resolves the whole
// list again by name, including the records that already had one.
bool IsUnresolved(const CObList& list, ULONG (*count)(CObject*))
{
    for (POSITION pos = list.GetHeadPosition(); pos;)
        if (count(list.GetNext(pos)) <= 1) return true;
    return false;
}

// CObList holds plain CObject pointers, so each of these two may be used only with a list of its
// own record type; the cast is not checked.
ULONG ScanCount(CObject* p) { return static_cast<CScanObject*>(p)->m_cbEntryID; }
ULONG AddressCount(CObject* p) { return static_cast<CAddressRecord*>(p)->m_cbEntryID; }

void DeleteAll(CObList& list)
{
    while (!list.IsEmpty()) delete list.RemoveHead();
}

// One name resolved in the address book: its entry id, address and type.
struct Resolved {
    // The entry id is binary and may contain zero bytes, so its length must come from size(), not
    // from a string function. An empty one means that the name was not resolved.
    std::string eid, address, type;
};

// Passes a one-row address list holding only the display name; ResolveName replaces the row's
// properties with those of the entry it finds. The result is that of ResolveName, and success does
// not promise an entry id, so callers also test out.eid.
HRESULT ResolveInAddressBook(LPMAPISESSION pSession, LPCSTR pszName, LPCSTR pszTrace, Resolved& out, bool bStopOnFailure)
{
    LPADRBOOK pAB = nullptr;
    HRESULT hr = pSession->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &pAB);
    if (FAILED(hr)) {
        TraceToInstallerF("%s - OpenAddrBook failed <%x>", pszTrace, unsigned(hr));
        return hr;
    }
    LPADRLIST pList = nullptr;
    hr = MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(&pList));
    if (FAILED(hr)) {
        TraceToInstallerF("%s MAPIAllocateBuffer 1 failed <%x>", pszTrace, unsigned(hr));
        pAB->Release();
        return hr;
    }
    // Zeroing leaves cEntries at 0, so FreePadrlist after a failed second allocation frees the
    // list without touching a row that was never filled.
    ZeroMemory(pList, CbNewADRLIST(1));
    // The properties need a MAPI allocation of their own, because ResolveName may free this array
    // and put a larger one in its place.
    hr = MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&pList->aEntries[0].rgPropVals));
    if (FAILED(hr)) {
        TraceToInstallerF("%s MAPIAllocateBuffer 2 failed <%x>", pszTrace, unsigned(hr));
        FreePadrlist(pList);
        pAB->Release();
        return hr;
    }
    CString strName(pszName ? pszName : "");
    pList->cEntries = 1;
    pList->aEntries[0].cValues = 1;
    pList->aEntries[0].rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_A;
    // The row points into strName, which therefore has to live until the resolve is over.
    pList->aEntries[0].rgPropVals[0].Value.lpszA = strName.GetBuffer(0);
    // Without the dialog flag an ambiguous name fails instead of asking the user to choose.
    HRESULT hrResolve = pAB->ResolveName(0, 0, nullptr, pList);
    if (FAILED(hrResolve)) TraceToInstallerF("%s ResolveName failed <%x>", pszTrace, unsigned(hrResolve));
    // With bStopOnFailure unset, whatever properties the row holds are read even after a failure,
    // and an entry id found there still counts.
    if (SUCCEEDED(hrResolve) || !bStopOnFailure) {
        for (ULONG i = 0; i < pList->aEntries[0].cValues; ++i) {
            const SPropValue& v = pList->aEntries[0].rgPropVals[i];
            // The values are copied out because they belong to the list, which is freed right
            // after the loop.
            if (v.ulPropTag == PR_ENTRYID) out.eid.assign(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb);
            else if (v.ulPropTag == PR_EMAIL_ADDRESS_A && v.Value.lpszA) out.address = v.Value.lpszA;
            else if (v.ulPropTag == PR_ADDRTYPE_A && v.Value.lpszA) out.type = v.Value.lpszA;
        }
    }
    FreePadrlist(pList);
    pAB->Release();
    if (out.eid.empty()) TraceToInstallerF("%s  cbEID = 0", pszTrace);
    return hrResolve;
}

// "/o=ORG/ou=SITE/cn=..." gives ORG\SITE; otherwise the session's site.
CString OrgSiteOf(const std::string& address, AVSess* pAVSess)
{
    // For "/o=ORG/ou=SITE/cn=X" the positions are 0, 6 and 14: three characters from 3 give ORG
    // and four from 10 give SITE. The search is case-sensitive, so an address with "/O=", like one
    // of another type, falls back to the session's site.
    size_t o = address.find("/o="), ou = address.find("/ou="), cn = address.find("/cn=");
    if (o != std::string::npos && ou != std::string::npos && cn != std::string::npos && o < ou && ou < cn)
        return CString((address.substr(o + 3, ou - o - 3) + "\\" + address.substr(ou + 4, cn - ou - 4)).c_str());
    return pAVSess->GetSiteShortName();
}

HRESULT SetAddressRecord(AVSess* pAVSess, LPMAPISESSION pSession, CConfigObject* pConfig, LPCSTR pszName, bool bTrust)
{
    Resolved r;
    HRESULT hr = ResolveInAddressBook(pSession, pszName, "<ODS_SetAdministrator>", r, false);
    // The entry id decides, not the result of the resolve: without one a successful resolve still
    // becomes MAPI_E_NOT_FOUND, and with one a failed resolve is ignored.
    if (r.eid.empty()) return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    const BYTE* pEid = reinterpret_cast<const BYTE*>(r.eid.data());
    ULONG cb = ULONG(r.eid.size());
    // A trusted sender gets the session's site, an administrator the site taken from its own
    // address. Records go to the head, so names resolved in the order A, B end up as B, A.
    if (bTrust)
        pConfig->m_TrustList.AddHead(new CTrustObject(pAVSess->GetSiteShortName(), pszName, r.type.c_str(), pEid, cb,
                                                      r.address.c_str()));
    else
        pConfig->m_NotifyList.AddHead(new CNotifyObject(OrgSiteOf(r.address, pAVSess), pszName, r.type.c_str(), pEid,
                                                        cb, r.address.c_str()));
    return S_OK;
}

// Releases a MAPI interface at the end of a scope.
template <class T>
struct Held {
    // Filled through its address as an output parameter, and owns one reference from then on. It
    // must not be copied, as both copies would release the same reference.
    T* p = nullptr;
    ~Held() { if (p) p->Release(); }
};

}  // namespace

HRESULT ODS_SetAdministrator(LPCSTR, AVSess* pAVSess, LPMAPISESSION pSession, CConfigObject* pConfig,
                             LPCSTR pszDisplayName)
{
    return SetAddressRecord(pAVSess, pSession, pConfig, pszDisplayName, false);
}

HRESULT ODS_SetTrustedSender(LPCSTR, AVSess* pAVSess, LPMAPISESSION pSession, CConfigObject* pConfig,
                             LPCSTR pszDisplayName)
{
    return SetAddressRecord(pAVSess, pSession, pConfig, pszDisplayName, true);
}

// Appends to the scan list a record for each name that resolves. The names stay the caller's, to
// be deleted after the call. A failure to open the stores or read the hierarchy ends the call; a
// name that cannot be resolved is just left out and the result is still S_OK.
HRESULT ResolveStoreList(LPCSTR pszServer, AVSess* pAVSess, LPMAPISESSION pSession, CConfigObject* pConfig,
                         CObList& names)
{
    TraceToInstallerF("<ResolveStoreList> START - szRemoteServer=%s", pszServer);
    CString strServerDN = pAVSess->GetSiteName() + "/CN=Configuration/CN=Servers/CN=" + pszServer;
    CString strStoreDN = strServerDN + "/cn=Microsoft Public MDB";
    char szRoot[128] = {}, szPath[256] = {};
    MISCUTIL_GetExchangePublicFoldersText(pSession, szRoot, nullptr, szPath);

    // Locals are destroyed in reverse order, so the tables and the folder are released before the
    // stores they came from.
    Held<IMsgStore> priv, pub;
    Held<IExchangeManageStore> manage;
    Held<IMAPIFolder> tree;
    Held<IMAPITable> pfTable, hierarchy;
    LPSRowSet pRows = nullptr;
    HRESULT hr = HrOpenExchangePrivateStore(pSession, &priv.p);
    // Reads hr by reference when called, so hr must hold the failure by then; the format must have
    // exactly one number in it. The interfaces release themselves, the row set has to be freed
    // here.
    auto end = [&](LPCSTR pszFormat) {
        TraceToInstallerF(pszFormat, unsigned(hr));
        if (pRows) FreeProws(pRows);
        return hr;
    };
    if (FAILED(hr)) return end("<ResolveStoreList> - HrOpenExchangePrivate Store failed <%x>");
    // The store-management interface is obtained from the private store, which is why that store
    // is opened before the public one.
    hr = priv.p->QueryInterface(kIID_IExchangeManageStore, reinterpret_cast<void**>(&manage.p));
    if (FAILED(hr)) return end("<ResolveStoreList> - QI for IID_IExchangeManageStore failed <%x>");
    ULONG cbStore = 0;
    LPENTRYID pStoreId = nullptr;
    // The mailbox name is null because the store wanted is the server's public one, named by its
    // DN alone.
    hr = manage.p->CreateStoreEntryID(strStoreDN.GetBuffer(0), nullptr, 0xB, &cbStore, &pStoreId);
    strStoreDN.ReleaseBuffer();
    if (FAILED(hr)) return end("<ResolveStoreList> - CreateStoreEntryID failed <%x>");
    TraceToInstallerF("<ResolveStoreList> - CreateStoreEntryID returned <%x>", unsigned(hr));
    hr = pSession->OpenMsgStore(0, cbStore, pStoreId, nullptr, 0xB1, &pub.p);
    // Freed before the result is tested, so that both outcomes release it.
    MAPIFreeBuffer(pStoreId);
    if (FAILED(hr)) return end("<ResolveStoreList> - OpenMsgStore failed <%x>");
    hr = HrOpenExchangePublicFolders(pub.p, &tree.p);
    if (FAILED(hr)) return end("<ResolveStoreList> - HrOpenExchangePublicFolders failed <%x>");
    CDebugOut::Trace("<ResolveStoreList> - HrOpenExchangePublicFolders SUCCEEDED");
    hr = manage.p->GetPublicFolderTable(strServerDN.GetBuffer(0), &pfTable.p, 0x20);
    strServerDN.ReleaseBuffer();
    if (FAILED(hr)) return end("<ResolveStoreList> - GetPublicFolderTable failed <%x>");
    CDebugOut::Trace("<ResolveStoreList> - GetPublicFolderTable SUCCEEDED");
    // This depth lists the subfolders of all levels in one table, so a nested folder is found by a
    // single pass over the rows.
    hr = tree.p->GetHierarchyTable(CONVENIENT_DEPTH, &hierarchy.p);
    if (FAILED(hr)) return end("<ResolveStoreList> - pPublicFolders->GetHierarchyTable returned <%x>");
    // The loop below reads the columns by position: 0 is the path and 2 the entry id. A new column
    // must go at the end or those indexes change.
    SizedSPropTagArray(3, columns) = {3, {PR_FOLDER_PATHNAME, PR_EMAIL_ADDRESS_A, PR_ENTRYID}};
    hr = HrQueryAllRows(hierarchy.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &pRows);
    // This failure is tolerated: there are no rows, the folder loop tests pRows and finds nothing,
    // and the mailboxes can still be resolved.
    if (hr == MAPI_E_NOT_INITIALIZED) {
        CDebugOut::Trace("<ResolveStoreList> - HrQueryAllRows failed: MAPI_E_NOT_INITIALIZED");
        hr = S_OK;
    } else if (FAILED(hr)) {
        return end("<ResolveStoreList> - HrQueryAllRows failed <%x>");
    }

    const size_t cchPath = strlen(szPath), cchRoot = strlen(szRoot);
    for (POSITION pos = names.GetHeadPosition(); pos;) {
        auto* pName = static_cast<CScanObject*>(names.GetNext(pos));
        const CString& n = pName->m_strName;
        CString rest;
        bool bFolder = true;
        // The prefix is compared without case, the rest later exactly. If szPath is "Pub\All", the
        // name "pub\all\Sales" leaves "\Sales", which must equal a row's path in the same case.
        if (cchPath && size_t(n.GetLength()) >= cchPath && _strnicmp(n, szPath, cchPath) == 0) rest = n.Mid(int(cchPath));
        else if (size_t(n.GetLength()) >= cchRoot && _strnicmp(n, szRoot, cchRoot) == 0) rest = n.Mid(int(cchRoot));
        else bFolder = false;
        if (bFolder && cchRoot == 0 && cchPath == 0) rest = n;  // no names known: compared whole
        if (bFolder) {
            for (ULONG i = 0; pRows && i < pRows->cRows; ++i) {
                const SPropValue* v = pRows->aRow[i].lpProps;
                CString strRowPath;
                if (PROP_TYPE(v[0].ulPropTag) == PT_ERROR)
                    TraceToInstallerF("<ResolveStoreList> property PR_FOLDER_PATHNAME returned <hr = 0x%x>", unsigned(v[0].Value.err));
                else if (v[0].Value.lpszA)
                    strRowPath = v[0].Value.lpszA;
                // A property missing from a row comes back with an error type in its tag, and its
                // value is then no entry id; such a row cannot be opened and is passed over.
                if (PROP_TYPE(v[2].ulPropTag) == PT_ERROR) {
                    TraceToInstallerF("<ResolveStoreList> property PR_ENTRYID returned <hr = 0x%x>", unsigned(v[2].Value.err));
                    continue;
                }
                if (strRowPath != rest) continue;
                Held<IMAPIFolder> folder;
                ULONG type = 0;
                // The entry id in a table row may be a short-term one, valid only for this
                // session. The folder is opened so that its own PR_ENTRYID, fit to be stored, can
                // be read from it.
                HRESULT hrOpen = tree.p->OpenEntry(v[2].Value.bin.cb, reinterpret_cast<LPENTRYID>(v[2].Value.bin.lpb),
                                                   nullptr, MAPI_BEST_ACCESS, &type,
                                                   reinterpret_cast<LPUNKNOWN*>(&folder.p));
                if (FAILED(hrOpen)) {
                    TraceToInstallerF("<ResolveStoreList> Could not open Entry <%x>", unsigned(hrOpen));
                    break;
                }
                LPSPropValue pEid = nullptr;
                hrOpen = HrGetOneProp(folder.p, PR_ENTRYID, &pEid);
                if (FAILED(hrOpen)) {
                    TraceToInstallerF("<ResolveStoreList> HrGetOneProp failes <%x>", unsigned(hrOpen));
                    break;
                }
                // The record keeps the name as the file gave it, prefix included, and the
                // subfolder choice of the name-only record. The first matching row ends the
                // search.
                pConfig->m_ODList.AddTail(new CScanObject(n, pEid->Value.bin.lpb, pEid->Value.bin.cb, 3,
                                                          pName->m_bSubFolders));
                TraceToInstallerF("<ResolveStoreList> Added ScanObject for public folder %s", strRowPath.GetString());
                MAPIFreeBuffer(pEid);
                break;
            }
            continue;
        }
        Resolved r;
        hr = ResolveInAddressBook(pSession, n, "<ResolveStoreList>", r, true);
        if (FAILED(hr)) {
            // The name is dropped; the rest of the list is still resolved.
            TraceToInstallerF("<ResolveStoreList> the mailbox %s is not in the address book; left out", n.GetString());
            hr = S_OK;
            continue;
        }
        // A resolve can succeed without returning an entry id; such a name is left out too.
        if (r.eid.empty()) continue;
        pConfig->m_ODList.AddTail(new CScanObject(n, reinterpret_cast<const BYTE*>(r.eid.data()), ULONG(r.eid.size()),
                                                  6, 1));
        TraceToInstallerF("<ResolveStoreList> Added ScanObject for Mailbox %s", n.GetString());
    }
    if (pRows) FreeProws(pRows);
    TraceToInstallerF("<ResolveStoreList> END - szRemoteServer=%s", pszServer);
    return S_OK;
}

// With a null pConfig the function works on an object of its own, which it loads, saves and
// deletes. A caller's object is only filled and checked; loading it before and saving it after are
// left to the caller.
HRESULT ImportConfigFile(LPCSTR pszServer, AVSess* pAVSess, LPMAPISESSION pSession, LPCSTR pszFile,
                         CConfigObject* pConfig, LPCSTR, CVX_IMPORT_DETAILS* pDetails)
{
    CVX_IMPORT_DETAILS unused;
    CVX_IMPORT_DETAILS& details = pDetails ? *pDetails : unused;
    // Set before anything can fail, so a failed import or check reports 0 for both methods.
    details.ulAttMethod = details.ulMsgMethod = 0;
    const bool bOwn = pConfig == nullptr;
    if (bOwn) pConfig = new (std::nothrow) CConfigObject;
    if (!pConfig) return E_OUTOFMEMORY;
    // Deletes only the object created here, on every return below; for a caller's object it holds
    // null, and deleting null does nothing.
    struct OwnGuard {
        CConfigObject* p;
        ~OwnGuard() { delete p; }
    } guard{bOwn ? pConfig : nullptr};

    pConfig->m_strSiteDN = pAVSess->GetSiteName();
    pConfig->m_strServerName = pszServer;
    HRESULT hr;
    if (bOwn) {
        if (FAILED(hr = pConfig->DoLoadReally())) return hr;
        const BYTE zeros[5] = {};
        pConfig->SetInstallBlob(zeros, sizeof zeros);
    }
    CVX_IMPORT_ERROR error;
    hr = pConfig->ImportFromIni(pszFile, 0, error);
    if (FAILED(hr)) {
        details.nReason = LONG(error.ulKind);
        details.strFirst = error.strKey;
        details.strSecond = error.strAccepted;
        return hr;
    }
    // The records are moved to a separate list first, because the resolver appends its results to
    // m_ODList. The old records are deleted only afterwards, since the resolver reads their names.
    if (IsUnresolved(pConfig->m_ODList, ScanCount)) {
        CObList names;
        while (!pConfig->m_ODList.IsEmpty()) names.AddTail(pConfig->m_ODList.RemoveHead());
        ResolveStoreList(pszServer, pAVSess, pSession, pConfig, names);
        DeleteAll(names);
    }
    // The flag has to match the list: it tells SetAddressRecord which record type to create and
    // which list to add it to.
    const struct {
        CObList& list;
        bool trust;
    } addressLists[] = {{pConfig->m_NotifyList, false}, {pConfig->m_TrustList, true}};
    for (const auto& a : addressLists) {
        if (!IsUnresolved(a.list, AddressCount)) continue;
        CObList names;
        while (!a.list.IsEmpty()) names.AddTail(a.list.RemoveHead());
        for (POSITION pos = names.GetHeadPosition(); pos;) {
            auto* p = static_cast<CAddressRecord*>(names.GetNext(pos));
            // A name that is not found costs only its own record; the import goes on with the
            // others.
            if (FAILED(SetAddressRecord(pAVSess, pSession, pConfig, p->m_strDisplayName, a.trust)))
                TraceToInstallerF("<ImportConfigFile> %s was not found in the address book; left out", p->m_strDisplayName.GetString());
        }
        DeleteAll(names);
    }
    ULONG att = 0, msg = 0;
    if (FAILED(hr = pConfig->GetProperty(PR_OA_ATT_SCANOPT, &att))) return hr;
    if (FAILED(hr = pConfig->GetProperty(PR_OA_MSG_SCANOPT, &msg))) return hr;
    // Only the attachment method is checked against the server's files: 1 and 2 each have their
    // own check, and another value passes without one.
    HRESULT hrCheck = S_OK;
    if (att == 1) hrCheck = AvVersions_CheckHotfixFiles(pszServer, 1);
    else if (att == 2) hrCheck = AvVersions_FindMatchingEseShim(pszServer);
    if (FAILED(hrCheck)) {
        details.nReason = CVX_IMPORT_DETAILS::kReasonMethod;
        details.strSecond.Empty();
        return E_FAIL;
    }
    // Reported only once the check has passed.
    details.ulAttMethod = att;
    details.ulMsgMethod = msg;
    // Saving comes last, so an import that fails earlier returns before SaveConfig is called.
    if (bOwn && FAILED(hr = pConfig->SaveConfig())) return hr;
    return S_OK;
}
