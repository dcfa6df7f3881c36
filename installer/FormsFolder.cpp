// The organisation forms folder below the public store's forms registry: the
// anti-virus agent gets full rights on each one there is, or one is made for
// the server's language (everyone may read it); "Uninstll.ini" records
// whether one existed. Also the two access-list changes of a public folder
// and the server's public store opened with administrative rights.
// Installer thread only.
#include "AVSess.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "ServerSteps.h"
#include "SetupServer.h"
#include "StepsResource.h"
#include "SystemLogging.h"
#include "UninstallNames.h"

#include "Edk.h"
#include "edkmdb.h"

#include <cvxmfc/ExceptionReport.h>

#include <mapiutil.h>

namespace {

constexpr char kModule[] = "FormsFolder";
constexpr ULONG kPrEformsLocaleId = PR_EFORMS_LOCALE_ID;
// The interface ids, defined once for the set-up (RemovalFolders.cpp).
const IID& kIidMsgStore = IID_IMsgStore;
const IID& kIidMapiFolder = IID_IMAPIFolder;
const IID& kIidManageStore = IID_IExchangeManageStore;
const IID& kIidModifyTable = IID_IExchangeModifyTable;

void TraceHr(LPCSTR pszFormat, HRESULT hr)
{
    CString s;
    s.Format(pszFormat, unsigned(hr));
    CDebugOut::Trace(s);
}

template <class T>
void Release(T*& p)
{
    // Accepts null and clears the caller's pointer, so a later release of the same variable, for
    // instance by a destructor, does nothing.
    if (p) p->Release();
    p = nullptr;
}

// One row of two properties sent to the folder's access list.
HRESULT ModifyAcl(LPMAPIPROP pFolder, ULONG ulRowFlag, const SPropValue& member, LONG lRights, LPCSTR pszName,
                  LPCSTR pszOpenFailed, LPCSTR pszModifyFailed)
{
    CString s;
    s.Format("%s START", pszName);
    CDebugOut::Trace(s);
    LPEXCHANGEMODIFYTABLE pTable = nullptr;
    // With MAPI_DEFERRED_ERRORS the open may report success and the real failure, such as missing
    // rights, may only show up in ModifyTable. That is why both calls are checked and have their
    // own trace text.
    HRESULT hr = pFolder->OpenProperty(PR_ACL_TABLE, &kIidModifyTable, 0, MAPI_DEFERRED_ERRORS,
                                       reinterpret_cast<LPUNKNOWN*>(&pTable));
    if (FAILED(hr)) {
        TraceHr(pszOpenFailed, hr);
    } else {
        // The first property names the member and must suit the row flag: an entry id for ROW_ADD,
        // a member id for ROW_MODIFY. The second carries the rights. Both live on the stack, which
        // is enough for the single call below.
        SPropValue props[2] = {member, {}};
        props[1].ulPropTag = PR_MEMBER_RIGHTS;
        props[1].Value.l = lRights;
        SizedROWLIST(1, rows) = {1, {{ulRowFlag, 2, props}}};
        // The flags are 0 and not ROWLIST_REPLACE, so the row is merged into the access list and
        // the entries it does not name stay as they are.
        hr = pTable->ModifyTable(0, reinterpret_cast<LPROWLIST>(&rows));
        if (FAILED(hr)) TraceHr(pszModifyFailed, hr);
    }
    Release(pTable);
    s.Format("%s END", pszName);
    CDebugOut::Trace(s);
    return hr;
}

}  // namespace

// Adds a new entry for the user or group whose address book entry id is given. The id is only
// borrowed for the call and stays the caller's to free. C++ exceptions end here as E_FAIL.
HRESULT HrAddACL(LPMAPIPROP pFolder, ULONG cbEntryId, LPENTRYID pEntryId, LONG lRights)
{
    try {
        SPropValue member{};
        member.ulPropTag = PR_MEMBER_ENTRYID;
        member.Value.bin.cb = cbEntryId;
        member.Value.bin.lpb = reinterpret_cast<LPBYTE>(pEntryId);
        return ModifyAcl(pFolder, ROW_ADD, member, lRights, "HrAddACL", "HrAddACL - Openproperty failed <0x%x>",
                         "HrAddACL - Modify table failed <0x%x>");
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        return E_FAIL;
    }
}

// Changes the rights of an entry that is already in the list. The member id is 64 bits wide and
// comes in two halves; 0 and 0 name the Default entry, which applies to everyone without an entry
// of their own.
HRESULT HrModifyMemberACL(LPMAPIPROP pFolder, ULONG ulMemberIdLow, ULONG ulMemberIdHigh, LONG lRights)
{
    try {
        SPropValue member{};
        member.ulPropTag = PR_MEMBER_ID;
        member.Value.li.LowPart = ulMemberIdLow;
        member.Value.li.HighPart = LONG(ulMemberIdHigh);
        return ModifyAcl(pFolder, ROW_MODIFY, member, lRights, "HrModifyMemberACL",
                         "HrModifyMemberACL - OpenProperty failed <0x%x>",
                         "HrModifyMemberACL - ModifyTable failed <0x%x>");
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        return E_FAIL;
    }
}

// Needs m_pSession. The public store is opened the ordinary way first, only to reach its
// IExchangeManageStore interface; that one makes an entry id with administrative rights, with
// which the named server's store is opened again. The caller owns both results and should pass
// pointers set to null. If the last step fails, *ppStore is already set, so it has to be released
// on failure as well.
HRESULT Server::GetManageStorePublicFolder(LPCSTR pszSiteDN, LPCSTR pszServer, LPMAPIFOLDER* ppFolder, LPMDB* ppStore)
{
    CDebugOut::Trace("Server::GetManageStorePublicFolder START");
    LPMDB pPublic = nullptr;
    IExchangeManageStore* pManage = nullptr;
    LPENTRYID pEid = nullptr;
    HRESULT hr = E_FAIL;
    try {
        do {
            // Leaves with the E_FAIL set above and without a trace.
            if (!m_pSession || !ppFolder || !ppStore) break;
            hr = HrOpenExchangePublicStore(m_pSession, &pPublic);
            if (FAILED(hr)) {
                TraceHr("<Server::GetManageStorePublicFolder> HrOpenExchangePublicStore returned <%x>", hr);
                break;
            }
            hr = pPublic->QueryInterface(kIidManageStore, reinterpret_cast<void**>(&pManage));
            if (FAILED(hr)) {
                TraceHr("<Server::GetManageStorePublicFolder> QI on Xmanage returned <%x>", hr);
                break;
            }
            CString dn;
            // For a site /o=Org/ou=Site and a server SRV1 this gives
            // /o=Org/ou=Site/cn=Configuration/cn=Servers/cn=SRV1/CN=Microsoft Public MDB.
            dn.Format("%s/cn=Configuration/cn=Servers/cn=%s/CN=Microsoft Public MDB", pszSiteDN, pszServer);
            ULONG cb = 0;
            hr = pManage->CreateStoreEntryID(dn.GetBuffer(0), nullptr,
                                             OPENSTORE_USE_ADMIN_PRIVILEGE | OPENSTORE_PUBLIC | OPENSTORE_TAKE_OWNERSHIP,
                                             &cb, &pEid);
            if (FAILED(hr)) {
                TraceHr("<Server::GetManageStorePublicFolder> CreateStoreEntryID returned <%x>", hr);
                break;
            }
            hr = m_pSession->OpenMsgStore(0, cb, pEid, &kIidMsgStore, MAPI_BEST_ACCESS, ppStore);
            if (FAILED(hr)) {
                TraceHr("<Server::GetManageStorePublicFolder> OpenMsgStore returned <%x>", hr);
                break;
            }
            hr = HrOpenExchangePublicFolders(*ppStore, ppFolder);
            if (FAILED(hr)) TraceHr("<Server::GetManageStorePublicFolder> HrOpenExchangePublicFolders returned <%x>", hr);
        } while (false);
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        hr = E_FAIL;
    }
    // The entry id is needed only until OpenMsgStore has used it. The clean-up stands after the
    // catch so that it also runs when an exception was caught.
    if (pEid) MAPIFreeBuffer(pEid);
    Release(pManage);
    Release(pPublic);
    if (SUCCEEDED(hr)) CDebugOut::Trace("Server::GetManageStorePublicFolder END");
    return hr;
}

namespace {

// What the operation holds, given back on every way out.
struct OrgFolderState {
    // Everything starts as null, so an early return gives back only what was obtained so far. A
    // member that is released or freed by hand must be set to null again.
    LPMAPIFOLDER pPublicRoot = nullptr, pNonIpm = nullptr, pRegistry = nullptr, pSub = nullptr, pSessionFolder = nullptr,
                 pNew = nullptr;
    LPMDB pStore = nullptr;
    LPMAPITABLE pTable = nullptr, pSubTable = nullptr;
    LPSRowSet pRows = nullptr, pSubRows = nullptr;
    LPSPropValue pNonIpmId = nullptr, pNewId = nullptr;
    LPENTRYID pIdentity = nullptr;

    ~OrgFolderState()
    {
        // The folders and tables go before the store they were opened from. The row sets and
        // property buffers are separate memory and follow last.
        for (LPMAPIFOLDER* f : {&pSessionFolder, &pSub, &pNew, &pRegistry, &pNonIpm, &pPublicRoot}) Release(*f);
        Release(pSubTable);
        Release(pTable);
        Release(pStore);
        if (pRows) FreeProws(pRows);
        if (pSubRows) FreeProws(pSubRows);
        for (LPSPropValue v : {pNonIpmId, pNewId})
            if (v) MAPIFreeBuffer(v);
        if (pIdentity) MAPIFreeBuffer(pIdentity);
    }
};

template <class From>
HRESULT OpenFolder(From* pFrom, const SBinary& id, ULONG ulFlags, LPMAPIFOLDER* ppFolder)
{
    ULONG type = 0;
    return pFrom->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), &kIidMapiFolder, ulFlags, &type,
                            reinterpret_cast<LPUNKNOWN*>(ppFolder));
}

}  // namespace

HRESULT Server::ChecknCreateOrgFolder(LCID lcid)
{
    CDebugOut::Trace("Server::ChecknCreateOrgFolder() START");
    try {
        HRESULT hr = S_OK;
        // The session is made on first use and kept in the member, where
        // GetManageStorePublicFolder also expects it. On failure the member is set back to null so
        // that the next call tries again.
        if (!m_pSession) {
            CDebugOut::Trace("<Server::ChecknCreateOrgFolder> Creating Session");
            AVSess sess(m_strServer);
            hr = sess.hrCreate(&m_pSession);
            if (FAILED(hr)) {
                m_pSession = nullptr;
                TraceHr("<Server::ChecknCreateOrgFolder> hrCreate on AVSess failed <%#x>", hr);
                return hr;
            }
            TraceHr("<Server::ChecknCreateOrgFolder> CreateSession returned<%#x>", hr);
        }
        OrgFolderState st;
        hr = GetManageStorePublicFolder(SiteDN, m_strServer, &st.pPublicRoot, &st.pStore);
        if (FAILED(hr)) {
            TraceHr("<Server::ChecknCreateOrgFolder> GetManageStorePublicFolder failed <%#x>", hr);
            return hr;
        }
        SizedSPropTagArray(1, nonIpmTag) = {1, {PR_NON_IPM_SUBTREE_ENTRYID}};
        ULONG n = 0;
        hr = st.pStore->GetProps(reinterpret_cast<LPSPropTagArray>(&nonIpmTag), 0, &n, &st.pNonIpmId);
        // GetProps can return a warning, which is a success code, with an error value in place of
        // the property. Both the result and the tag are therefore tested, and the warning is
        // turned into MAPI_E_NOT_FOUND so that callers using FAILED notice it.
        if (hr != S_OK || !st.pNonIpmId || st.pNonIpmId->ulPropTag != PR_NON_IPM_SUBTREE_ENTRYID) {
            if (SUCCEEDED(hr)) hr = MAPI_E_NOT_FOUND;
            TraceHr("<Server::ChecknCreateOrgFolder> GetProps on NON_IPM returned <%#x>", hr);
            return hr;
        }
        hr = OpenFolder(st.pStore, st.pNonIpmId->Value.bin, MAPI_BEST_ACCESS, &st.pNonIpm);
        if (FAILED(hr)) {
            TraceHr("<Server::ChecknCreateOrgFolder> OpenEntry on MDB returned <%#x>", hr);
            return hr;
        }
        hr = st.pNonIpm->GetHierarchyTable(0, &st.pTable);
        if (FAILED(hr)) {
            TraceHr("<Server::ChecknCreateOrgFolder> GetHierarchyTable returned <%#x>", hr);
            return hr;
        }
        // The order of the columns fixes the places in each row: the display name is lpProps[0]
        // and the entry id lpProps[1]. A value the row lacks arrives with another tag, which is
        // why the loops check tags before they read.
        SizedSPropTagArray(2, cols) = {2, {PR_DISPLAY_NAME_A, PR_ENTRYID}};
        hr = HrQueryAllRows(st.pTable, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &st.pRows);
        if (FAILED(hr)) {
            TraceHr("<Server::ChecknCreateOrgFolder> HrQueryAllRows returned <%#x>", hr);
            return hr;
        }
        const SRow* registryRow = nullptr;
        for (ULONG i = 0; i < st.pRows->cRows && !registryRow; ++i) {
            const SPropValue* v = st.pRows->aRow[i].lpProps;
            // Case matters and the text may stand anywhere in the name, so "EFORMS REGISTRY"
            // matches. The first match ends the loop; registryRow points into st.pRows, which
            // therefore has to stay until the folder is opened.
            if (v[0].ulPropTag == PR_DISPLAY_NAME_A && v[1].ulPropTag == PR_ENTRYID && strstr(v[0].Value.lpszA, "EFORMS"))
                registryRow = &st.pRows->aRow[i];
        }
        if (!registryRow) {
            CDebugOut::Trace("<Server::ChecknCreateOrgFolder> No forms registry folder");
            return MAPI_E_NOT_FOUND;
        }
        // Write access is asked for because a new folder may have to be created in the registry
        // further down.
        hr = OpenFolder(st.pStore, registryRow->lpProps[1].Value.bin, MAPI_MODIFY, &st.pRegistry);
        if (FAILED(hr)) {
            TraceHr("<Server::ChecknCreateOrgFolder> OpenEntry returned <%#x>", hr);
            return hr;
        }
        hr = st.pRegistry->GetHierarchyTable(0, &st.pSubTable);
        if (FAILED(hr)) {
            TraceHr("<Server::ChecknCreateOrgFolder> GetHeirarchyTable returned <%#x>", hr);
            return hr;
        }
        hr = HrQueryAllRows(st.pSubTable, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &st.pSubRows);
        if (FAILED(hr)) return hr;

        bool bExisted = false;
        HRESULT hrLast = S_OK;
        // Handles each folder below the registry. One that cannot be opened is traced and passed
        // over, and does not count as existing; a failure after it was opened ends the whole step
        // with that error.
        for (ULONG i = 0; i < st.pSubRows->cRows; ++i) {
            const SPropValue* v = st.pSubRows->aRow[i].lpProps;
            if (v[0].ulPropTag != PR_DISPLAY_NAME_A || v[1].ulPropTag != PR_ENTRYID) continue;
            hrLast = OpenFolder(st.pStore, v[1].Value.bin, MAPI_MODIFY, &st.pSub);
            if (FAILED(hrLast)) {
                TraceHr("<Server::ChecknCreateOrgFolder> OpenEntry 2 returned <%#x>", hrLast);
                continue;
            }
            bExisted = true;
            WriteUninstallString(CVX_UNINST_ORGFORMS, CVX_UNINST_ORGANIZATION, v[0].Value.lpszA);
            // Recorded before the rights are changed, so the file says that the folder was there
            // before the set-up even when one of the steps below returns early.
            WriteUninstallString(CVX_UNINST_ORGFORMS, CVX_UNINST_EXISTS, CVX_UNINST_YES);
            // The folder was opened through the administrative store above; here it is opened a
            // second time through the session, and the access list is changed on this second
            // object.
            hrLast = OpenFolder(m_pSession, v[1].Value.bin, MAPI_BEST_ACCESS, &st.pSessionFolder);
            if (FAILED(hrLast)) {
                TraceHr("<Server::ChecknCreateOrgFolder> OpenEntry returned <%#x>", hrLast);
                return hrLast;
            }
            ULONG cbIdentity = 0;
            hrLast = m_pSession->QueryIdentity(&cbIdentity, &st.pIdentity);
            if (FAILED(hrLast)) {
                TraceHr("<Server::ChecknCreateOrgFolder> QueryIdentity returned <%#x>", hrLast);
                return hrLast;
            }
            hrLast = HrAddACL(st.pSessionFolder, cbIdentity, st.pIdentity, kRightsAll);
            if (FAILED(hrLast)) return hrLast;
            // The next pass fills the same members again. Without freeing them here the earlier
            // objects would be lost, and without the null the destructor would free the identity
            // twice.
            MAPIFreeBuffer(st.pIdentity);
            st.pIdentity = nullptr;
            Release(st.pSessionFolder);
            Release(st.pSub);
        }
        // At least one folder was there and has been dealt with, so none is created.
        if (bExisted) {
            CDebugOut::Trace("Server::ChecknCreateOrgFolder END");
            return hrLast;
        }

        CString format, name, comment;
        format.LoadString(IDS_ORG_FOLDER_NAME);
        name.Format(format, unsigned(lcid));
        comment.LoadString(IDS_ORG_FOLDER_COMMENT);
        // Without OPEN_IF_EXISTS a folder of the same name makes the call fail. An existing folder
        // is thus never recorded below as made by the set-up.
        hr = st.pRegistry->CreateFolder(FOLDER_GENERIC, name.GetBuffer(0), comment.GetBuffer(0), nullptr, 0, &st.pNew);
        if (FAILED(hr)) {
            TraceHr("<Server::ChecknCreateOrgFolder> CreateFolder returned <%#x>", hr);
            CDebugOut::Trace("Server::ChecknCreateOrgFolder END");
            return hr;
        }
        // Recorded only once it is there: the removal deletes what "No" names.
        WriteUninstallString(CVX_UNINST_ORGFORMS, CVX_UNINST_ORGANIZATION, name);
        WriteUninstallString(CVX_UNINST_ORGFORMS, CVX_UNINST_EXISTS, CVX_UNINST_NO);
        SPropValue locale{};
        locale.ulPropTag = kPrEformsLocaleId;
        locale.Value.l = LONG(lcid);
        // Failures of the locale and of the two saves are kept in h2 and only traced. They do not
        // change the result, and the rights are still set on the folder.
        HRESULT h2 = st.pNew->SetProps(1, &locale, nullptr);
        if (FAILED(h2)) TraceHr("<Server::ChecknCreateOrgFolder> SetProps returned <%#x>", h2);
        if (FAILED(h2 = st.pNew->SaveChanges(0))) TraceHr("<Server::ChecknCreateOrgFolder> Save changes returned <%#x>", h2);
        if (FAILED(h2 = st.pRegistry->SaveChanges(0)))
            TraceHr("<Server::ChecknCreateOrgFolder> Save fold2 changes returned <%#x>", h2);
        // The entry id has to be read before the folder is released, as it is what the folder is
        // reopened with through the session for the access list changes.
        hr = HrGetOneProp(st.pNew, PR_ENTRYID, &st.pNewId);
        Release(st.pNew);
        Release(st.pRegistry);
        if (SUCCEEDED(hr)) hr = OpenFolder(m_pSession, st.pNewId->Value.bin, MAPI_BEST_ACCESS, &st.pSessionFolder);
        if (FAILED(hr)) {
            TraceHr("<Server::ChecknCreateOrgFolder> HrFolderACLsOpen returned <%#x>", hr);
            return hr;
        }
        // Member id 0 is the Default entry, which a folder's list already has. It is therefore
        // modified, not added, and this gives everyone the right to read.
        hr = HrModifyMemberACL(st.pSessionFolder, 0, 0, kRightsReadAny);
        if (FAILED(hr)) return hr;
        ULONG cbIdentity = 0;
        if (FAILED(m_pSession->QueryIdentity(&cbIdentity, &st.pIdentity))) {
            cbIdentity = 0;
            st.pIdentity = nullptr;
        }
        hr = HrAddACL(st.pSessionFolder, cbIdentity, st.pIdentity, kRightsAll);
        // The folder exists by now and stays. The administrator is told through the system log as
        // well as the trace, and the error is returned.
        if (FAILED(hr)) {
            CString text;
            format.LoadString(IDS_ORG_FOLDER_RIGHTS_FAILED);
            text.Format(format, name.GetString(), unsigned(hr));
            GeneralLogData data;
            CSystemLogging::glSysLog(kLogError, 0, 0, g_szLogCaption, text, data);
            TraceHr("<Server::ChecknCreateOrgFolder> HrAddACL returned <%#x>", hr);
        }
        CDebugOut::Trace("Server::ChecknCreateOrgFolder END");
        return hr;
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, kModule, __LINE__));
        e->Delete();
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
    }
    // A folder not made sure of is no success.
    return E_FAIL;
}
