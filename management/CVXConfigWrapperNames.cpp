// The configuration wrapper's lists of names: notification recipients and
// trusted senders resolved in the address book, and on-demand scan targets
// from public-folder paths and mailbox names. A name that does not resolve
// is skipped; the configuration's list is replaced only when all are done.
#include "CVXConfigWrapper.h"

#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "MapiInit.h"
#include "PolicyLogFile.h"
#include "PolicyPaths.h"

#include "Edk.h"

#include <mapiutil.h>

namespace {

// A CObList holds bare pointers and does not free them, so whoever empties a record list has to
// delete the records. The virtual destructor of CObject makes this right for every record type
// used here.
void DeleteRecords(CObList& list)
{
    while (!list.IsEmpty()) delete list.RemoveHead();
}

// Moves every record of `from` to the end of `to`.
void MoveRecords(CObList& from, CObList& to)
{
    while (!from.IsEmpty()) to.AddTail(from.RemoveHead());
}

// The '|'-separated pieces in order (the text after the last '|' is the last).
CStringList* Pieces(const CString& strText, CStringList& out)
{
    // Unlike SplitToStringList, this keeps empty pieces and does not clear the target first:
    // "a||b|" gives "a", "", "b" and "".
    int start = 0;
    for (;;) {
        int at = strText.Find('|', start);
        out.AddTail(at < 0 ? strText.Mid(start) : strText.Mid(start, at - start));
        if (at < 0) return &out;
        start = at + 1;
    }
}

// Holds the one reference to the address book and releases it on every way out, which lets the
// resolving loops return from the middle.
class AddrBook {
public:
    ~AddrBook()
    {
        if (p) p->Release();
    }
    LPADRBOOK p = nullptr;
};

// One name resolved and opened: display name, entry id, address type,
// e-mail address. S_FALSE: skip the name; a failure ends the whole list.
struct Resolved {
    CString strDisplayName;
    CString strAddrType;
    CString strEmail;
    // This is a copy of the identifier, because the MAPI buffer it comes from is freed before
    // ResolveOne returns.
    CByteArray entryId;
};

// Only a failed allocation comes back as an error. A name that cannot be resolved, opened or read
// gives S_FALSE, and then out must not be used. A null pszTraceMethod turns off the trace of
// failed names.
HRESULT ResolveOne(LPADRBOOK pBook, const CString& strName, Resolved& out, LPCSTR pszTraceMethod)
{
    LPSPropValue pProp = nullptr;
    LPADRLIST pList = nullptr;
    HRESULT hr = HRESULT(CvxMAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&pProp)));
    if (SUCCEEDED(hr)) hr = HRESULT(CvxMAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(&pList)));
    if (FAILED(hr)) {
        // The list is allocated last, so on failure the property is the only buffer that can
        // exist.
        if (pProp) CvxMAPIFreeBuffer(pProp);
        return hr;
    }
    pProp->ulPropTag = PR_DISPLAY_NAME_A;
    // The property borrows the characters of strName, so that string has to stay alive and
    // unchanged until ResolveName returns.
    pProp->Value.lpszA = const_cast<LPSTR>(static_cast<LPCSTR>(strName));
    pList->cEntries = 1;
    pList->aEntries[0].ulReserved1 = 0;
    pList->aEntries[0].cValues = 1;
    pList->aEntries[0].rgPropVals = pProp;  // the address book frees and replaces it
    // No dialog flag is passed, so nobody is asked to choose: an ambiguous name fails in the same
    // way as an unknown one and is skipped.
    hr = pBook->ResolveName(0, 0, nullptr, pList);
    HRESULT result = S_FALSE;
    if (FAILED(hr)) {
        if (pszTraceMethod)
            PolicyTrace("<CCVXConfigWrapper::%s> ResolveName for %s FAILED. return value 0x%08lx", pszTraceMethod,
                        static_cast<LPCSTR>(strName), hr);
    } else {
        // The entry is read again from the list because ResolveName may have replaced the property
        // array. From here on pProp may be dangling and must not be used.
        const ADRENTRY& e = pList->aEntries[0];
        LPSPropValue pName = PpropFindProp(e.rgPropVals, e.cValues, PR_DISPLAY_NAME_A);
        LPSPropValue pId = PpropFindProp(e.rgPropVals, e.cValues, PR_ENTRYID);
        LPSPropValue pType = PpropFindProp(e.rgPropVals, e.cValues, PR_ADDRTYPE_A);
        if (pId) {
            ULONG ulType = 0;
            LPMAPIPROP pEntry = nullptr;
            hr = pBook->OpenEntry(pId->Value.bin.cb, reinterpret_cast<LPENTRYID>(pId->Value.bin.lpb), nullptr,
                                  MAPI_BEST_ACCESS, &ulType, reinterpret_cast<LPUNKNOWN*>(&pEntry));
            LPSPropValue pEmail = nullptr, pObjType = nullptr;
            if (SUCCEEDED(hr) && pEntry) {
                // An entry counts only if both its e-mail address and its object type can be read.
                // A missing display name or address type is tolerated and becomes empty text.
                hr = CvxHrGetOneProp(pEntry, PR_EMAIL_ADDRESS_A, &pEmail);
                if (SUCCEEDED(hr)) hr = CvxHrGetOneProp(pEntry, PR_OBJECT_TYPE, &pObjType);
                if (SUCCEEDED(hr)) {
                    out.strDisplayName = pName ? pName->Value.lpszA : "";
                    out.strAddrType = pType ? pType->Value.lpszA : "";
                    out.strEmail = pEmail->Value.lpszA;
                    out.entryId.SetSize(pId->Value.bin.cb);
                    if (pId->Value.bin.cb) memcpy(out.entryId.GetData(), pId->Value.bin.lpb, pId->Value.bin.cb);
                    result = S_OK;
                }
            }
            if (pEmail) CvxMAPIFreeBuffer(pEmail);
            if (pObjType) CvxMAPIFreeBuffer(pObjType);
            if (pEntry) pEntry->Release();
        }
    }
    // Each property array is an allocation of its own and is freed before the list that points to
    // it. This also covers the first array when ResolveName left it in place, so pProp needs no
    // separate free.
    for (ULONG i = 0; i < pList->cEntries; ++i) CvxMAPIFreeBuffer(pList->aEntries[i].rgPropVals);
    CvxMAPIFreeBuffer(pList);
    return result;
}

}  // namespace

CString OrgSiteFromDirectoryName(const CString& strEmail)
{
    // Takes the text between two markers, or up to the end when the second is missing. For
    // "/o=Org1/ou=East/cn=Bob" the first call takes positions 3 to 6, "Org1", and the second 11 to
    // 14, "East", giving "Org1\East". With neither marker present the result is a lone backslash.
    auto part = [&](LPCSTR pszFrom, LPCSTR pszTo) {
        int at = strEmail.Find(pszFrom);
        if (at < 0) return CString();
        at += int(strlen(pszFrom));
        int end = strEmail.Find(pszTo, at);
        return end < 0 ? strEmail.Mid(at) : strEmail.Mid(at, end - at);
    };
    return part("/o=", "/ou=") + "\\" + part("/ou=", "/cn=");
}

// The caller must have checked the session. Records are appended to list as names resolve, so
// after a failure it can hold some of them; the caller owns these and has to delete them.
HRESULT CCVXConfigWrapper::ResolveAddressList(LPWSTR pszwMailboxes, bool bTrusted, CObList& list)
{
    AddrBook book;
    HRESULT hr = m_pSpMAPISession->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &book.p);
    if (FAILED(hr)) return hr;
    if (!book.p) return E_UNEXPECTED;
    CStringList names;
    Pieces(CString(pszwMailboxes), names);
    for (POSITION pos = names.GetHeadPosition(); pos;) {
        const CString& strName = names.GetNext(pos);
        Resolved r;
        hr = ResolveOne(book.p, strName, r, bTrusted ? nullptr : "SetNotifyList");
        if (FAILED(hr)) return hr;
        // One unresolved name does not spoil the list, but it leaves no trace in the result: the
        // caller gets S_OK even if every name was skipped.
        if (hr == S_FALSE) continue;
        CString strOrgSite = OrgSiteFromDirectoryName(r.strEmail);
        CObject* pRecord;
        if (bTrusted)
            pRecord = new (std::nothrow)
                CTrustObject(strOrgSite, r.strDisplayName, r.strAddrType, r.entryId.GetData(), ULONG(r.entryId.GetSize()),
                             r.strEmail);
        else
            pRecord = new (std::nothrow)
                CNotifyObject(strOrgSite, r.strDisplayName, r.strAddrType, r.entryId.GetData(),
                              ULONG(r.entryId.GetSize()), r.strEmail);
        if (!pRecord) return E_OUTOFMEMORY;
        list.AddTail(pRecord);
    }
    return S_OK;
}

STDMETHODIMP CCVXConfigWrapper::SetNotifyList(LPWSTR pszwMailboxes)
{
    PolicyTrace("<CCVXConfigWrapper::SetNotifyList> START");
    HRESULT hr = S_OK;
    CObList list;
    if (!pszwMailboxes) {
        hr = E_INVALIDARG;
    } else if (!m_pSpMAPISession) {
        PolicyTrace("<CCVXConfigWrapper::SetNotifyList> ERROR: m_pSpMAPISession == NULL");
        hr = E_UNEXPECTED;
    } else if (!m_pobjConfigObject) {
        hr = E_UNEXPECTED;
    } else {
        hr = ResolveAddressList(pszwMailboxes, false, list);
        if (SUCCEEDED(hr)) {
            // The old records are deleted only now that the whole new list is ready. A failure
            // above therefore leaves the current recipients untouched.
            DeleteRecords(m_pobjConfigObject->m_NotifyList);
            MoveRecords(list, m_pobjConfigObject->m_NotifyList);
            hr = S_OK;
        }
    }
    // After a successful move this list is empty and the call does nothing. After a failure it
    // frees the records made before the error.
    DeleteRecords(list);
    PolicyTrace("<CCVXConfigWrapper::SetNotifyList> END. return value 0x%08lx", hr);
    return hr;
}

STDMETHODIMP CCVXConfigWrapper::SetTrustedList(LPWSTR pszwMailboxes)
{
    if (!pszwMailboxes) return E_INVALIDARG;
    if (!m_pSpMAPISession || !m_pobjConfigObject) return E_UNEXPECTED;
    CObList list;
    HRESULT hr = ResolveAddressList(pszwMailboxes, true, list);
    // If no name resolves, this still counts as success and the trusted list ends up empty.
    if (SUCCEEDED(hr)) {
        DeleteRecords(m_pobjConfigObject->m_TrustList);
        MoveRecords(list, m_pobjConfigObject->m_TrustList);
        hr = S_OK;
    }
    DeleteRecords(list);
    return hr;
}

HRESULT CCVXConfigWrapper::AddFolderScanObjects(const CString& strFolders, CObList& list)
{
    if (!m_pSpMAPISession) return E_UNEXPECTED;
    LPMDB pStore = nullptr;
    HRESULT hr = HrOpenExchangePublicStore(m_pSpMAPISession, &pStore);
    if (FAILED(hr)) return hr;
    CString strStoreName;
    LPSPropValue pStoreName = nullptr;
    // The store's name is used only to build display names, so failing to read it is not an error;
    // the targets then begin with an empty store name.
    if (SUCCEEDED(CvxHrGetOneProp(pStore, PR_DISPLAY_NAME_A, &pStoreName))) strStoreName = pStoreName->Value.lpszA;
    if (pStoreName) CvxMAPIFreeBuffer(pStoreName);

    CStringList pieces;
    Pieces(strFolders, pieces);
    hr = S_OK;
    for (POSITION pos = pieces.GetHeadPosition(); pos && SUCCEEDED(hr);) {
        CString strPath = pieces.GetNext(pos);
        ULONG bSub = 0;
        // A closing asterisk asks for subfolders too: "Sales\East\*" becomes "Sales\East\" with
        // bSub 1. It is removed before macro expansion and the folder search, so neither of them
        // sees it.
        if (strPath.Right(1) == "*") {
            strPath = strPath.Left(strPath.GetLength() - 1);
            bSub = 1;
        }
        hr = ExpandPathMacros(strPath, strPath);
        // This leaves the loop instead of returning, so that the store is still released at the
        // end.
        if (FAILED(hr)) break;
        ULONG cbId = 0;
        LPENTRYID pId = nullptr;
        if (FAILED(HrMAPIFindFolderEx(pStore, '\\', strPath, &cbId, &pId))) continue;
        // The target's name: the store's name, the root's display name
        // unless it is the IPM subtree, then the rest of the path.
        CString strTrimmed = strPath;
        // "Sales\East\" is trimmed to "Sales\East" and split into root "Sales" and rest "East".
        // Without the trim, "Sales\" would count as a root with an empty rest after a separator.
        if (strTrimmed.Right(1) == "\\") strTrimmed = strTrimmed.Left(strTrimmed.GetLength() - 1);
        int slash = strTrimmed.Find('\\');
        CString strRoot = slash < 0 ? strTrimmed : strTrimmed.Left(slash);
        CString strRest = slash < 0 ? CString() : strTrimmed.Mid(slash + 1);
        ULONG cbRoot = 0;
        LPENTRYID pRootId = nullptr;
        CString strPrefix;
        bool bNamed = false;
        if (SUCCEEDED(HrMAPIFindFolderEx(pStore, '\\', strRoot, &cbRoot, &pRootId))) {
            ULONG ulType = 0;
            LPMAPIFOLDER pRoot = nullptr;
            if (SUCCEEDED(pStore->OpenEntry(cbRoot, pRootId, nullptr, MAPI_BEST_ACCESS, &ulType,
                                            reinterpret_cast<LPUNKNOWN*>(&pRoot))) && pRoot) {
                LPSPropValue pRootName = nullptr;
                if (SUCCEEDED(CvxHrGetOneProp(pRoot, PR_DISPLAY_NAME_A, &pRootName))) {
                    bNamed = true;
                    // In a store named "Public Folders", a root called "Sales" with rest "East"
                    // gives "Public Folders\Sales\East". For "IPM_SUBTREE\Sales" the root's own
                    // name is left out, which gives "Public Folders\Sales".
                    if (_stricmp(pRootName->Value.lpszA, "IPM_SUBTREE") == 0)
                        strPrefix = strStoreName;
                    else
                        strPrefix.Format("%s\\%s", static_cast<LPCSTR>(strStoreName), pRootName->Value.lpszA);
                    CvxMAPIFreeBuffer(pRootName);
                }
                pRoot->Release();
            }
            CvxMAPIFreeBuffer(pRootId);
        }
        // A folder that was found but whose root could not be opened or named is skipped without
        // an error.
        if (bNamed) {
            auto* pScan = new (std::nothrow)
                CScanObject(strPrefix + "\\" + strRest, reinterpret_cast<const BYTE*>(pId), cbId, 3, bSub);
            if (!pScan)
                hr = E_OUTOFMEMORY;
            else
                list.AddTail(pScan);
        }
        // The identifier is freed on every path that found the folder, whether or not a target was
        // added. When memory ran out, the loop condition then ends the loop.
        CvxMAPIFreeBuffer(pId);
    }
    pStore->Release();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CCVXConfigWrapper::AddMailboxScanObjects(const CString& strMailboxes, CObList& list)
{
    if (!m_pSpMAPISession) return E_UNEXPECTED;
    AddrBook book;
    HRESULT hr = m_pSpMAPISession->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &book.p);
    if (FAILED(hr)) return hr;
    if (!book.p) return E_UNEXPECTED;
    CStringList names;
    Pieces(strMailboxes, names);
    for (POSITION pos = names.GetHeadPosition(); pos;) {
        // Declared inside the loop so that each name starts with empty fields and nothing carries
        // over from the name before.
        Resolved r;
        hr = ResolveOne(book.p, names.GetNext(pos), r, nullptr);
        if (FAILED(hr)) return hr;
        if (hr == S_FALSE) continue;
        // A mailbox target is shown by its display name alone, and its last argument is fixed at
        // 1, whereas a folder gets 1 only with an asterisk.
        auto* pScan = new (std::nothrow)
            CScanObject(r.strDisplayName, r.entryId.GetData(), ULONG(r.entryId.GetSize()), 6, 1);
        if (!pScan) return E_OUTOFMEMORY;
        list.AddTail(pScan);
    }
    return S_OK;
}

// Both texts must be given, but either may be empty and is then passed over. Two empty strings
// clear the list, and that works even without a MAPI session.
STDMETHODIMP CCVXConfigWrapper::SetOnDemandObjectList(LPWSTR pszwFolders, LPWSTR pszwMailboxes)
{
    if (!pszwFolders || !pszwMailboxes) return E_INVALIDARG;
    if (!m_pobjConfigObject) return E_UNEXPECTED;
    CObList list;
    CString strFolders(pszwFolders), strMailboxes(pszwMailboxes);
    HRESULT hr = S_OK;
    if (!strFolders.IsEmpty()) hr = AddFolderScanObjects(strFolders, list);
    // Both kinds go into one temporary list, folders first. An error in the mailboxes also
    // discards the folders already found, so the configuration never gets half of a request.
    if (SUCCEEDED(hr) && !strMailboxes.IsEmpty()) hr = AddMailboxScanObjects(strMailboxes, list);
    if (SUCCEEDED(hr)) {
        DeleteRecords(m_pobjConfigObject->m_ODList);
        MoveRecords(list, m_pobjConfigObject->m_ODList);
        hr = S_OK;
    }
    DeleteRecords(list);
    return hr;
}
