// The excluded forms: the file names of the organisation's form attachments
// under the product key's "Excluded Forms" ("File0", "File1", ...), gathered
// from the form libraries below the public store's "EFORMS Registry".
#include "Mirlo32.h"

#include "ProductKey.h"
#include "RegWrite.h"

#include "Edk.h"

#include <edkmdb.h>
#include <mapiutil.h>

// Writes the names as "File%d" from 0 and deletes the higher numbers an
// earlier, longer list left; nothing is touched for an empty list.
void WriteExcludedForms(const CStringList& names)
{
    // GetInstalledForms comes here with an empty list also when the public store could not be
    // opened, so a failed gathering leaves the values of the last good one in place.
    if (names.IsEmpty()) return;
    ServiceTrace("<CMirlo32App::GetInstalledForms>Writing Keys");
    CString key;
    key.Format("%s\\Excluded Forms", CVX_PRODUCT_KEY);
    HKEY h = nullptr;
    DWORD disp = 0;
    // The call opens the key when it exists and creates it otherwise, so a first run and a later
    // one take the same path.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &h, &disp) !=
        ERROR_SUCCESS)
        return;
    ServiceTrace("<CMirlo32App::GetInstalledForms>Key Created");
    int n = 0;
    // GetNext moves pos while the loop step counts n, so n ends as the number of names. Three
    // names give File0 to File2 and leave n at 3, where the deletion below begins.
    for (POSITION pos = names.GetHeadPosition(); pos; ++n) {
        const CString& s = names.GetNext(pos);
        CString value;
        value.Format("File%d", n);
        // A value that cannot be written still uses up its number, so the names after it keep the
        // number of their place in the list.
        if (const LONG r = CvxRegSetText(h, value, s); r != ERROR_SUCCESS)
            ServiceTrace("<CMirlo32App::GetInstalledForms> %s not written <%#x>", LPCSTR(value), r);
    }
    // Deletes until the first call that fails, normally the first number that does not exist. With
    // five old values and three new names, File3 and File4 go and File5 ends the loop. This relies
    // on the numbers running without gaps.
    for (;; ++n) {
        CString value;
        value.Format("File%d", n);
        if (RegDeleteValueA(h, value) != ERROR_SUCCESS) break;
    }
    RegCloseKey(h);
}

namespace {

// Takes the pointer by reference and clears it after the release. A pointer that was never filled
// is passed over, so the clean-up code can call this for whatever it declared, however far the
// work got.
template <class T> void Drop(T*& p)
{
    if (p) p->Release();
    p = nullptr;
}

// The file names of one form's attachments, in attachment order.
void AddFormFiles(LPMAPIFOLDER lib, const SPropValue& eid, CStringList& names)
{
    // A table row can carry an error value in place of a property the message lacks. The type is
    // therefore tested before the binary member of the union is read.
    if (PROP_TYPE(eid.ulPropTag) != PT_BINARY) return;
    ULONG type = 0;
    LPMESSAGE msg = nullptr;
    if (FAILED(lib->OpenEntry(eid.Value.bin.cb, reinterpret_cast<LPENTRYID>(eid.Value.bin.lpb), nullptr,
                              MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(&msg))))
        return;
    LPMAPITABLE atts = nullptr;
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(1, cols) = {1, {PR_ATTACH_NUM}};
    // The rows are asked for only when the table was opened. On either failure the loop is skipped
    // and control still reaches the common release below.
    if (SUCCEEDED(msg->GetAttachmentTable(0, &atts)) &&
        SUCCEEDED(HrQueryAllRows(atts, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows))) {
        ServiceTrace("<CMirlo32App::GetInstalledForms>Opening Attachments");
        for (ULONG r = 0; r < rows->cRows; ++r) {
            const SPropValue& num = rows->aRow[r].lpProps[0];
            // The full tag includes the type, so a column that came back as an error is skipped.
            // The number is taken from the row because attachment numbers need not match the row
            // index.
            if (num.ulPropTag != PR_ATTACH_NUM) continue;
            LPATTACH att = nullptr;
            if (FAILED(msg->OpenAttach(num.Value.l, nullptr, MAPI_BEST_ACCESS, &att))) continue;
            LPSPropValue file = nullptr;
            // An attachment without a file name adds nothing. The list keeps its own copy of the
            // text, so the property buffer can be freed straight after. Equal names from different
            // forms are all kept.
            if (SUCCEEDED(HrGetOneProp(att, PR_ATTACH_FILENAME_A, &file)) && file->Value.lpszA)
                names.AddTail(file->Value.lpszA);
            MAPIFreeBuffer(file);
            Drop(att);
        }
    }
    FreeProws(rows);
    Drop(atts);
    Drop(msg);
}

// The forms of one library: its associated messages.
void AddLibraryForms(LPMDB store, const char* path, CStringList& names)
{
    ULONG cb = 0, type = 0;
    LPENTRYID id = nullptr;
    LPMAPIFOLDER lib = nullptr;
    HRESULT hr = HrMAPIFindFolderEx(store, '\\', path, &cb, &id);
    if (SUCCEEDED(hr))
        hr = store->OpenEntry(cb, id, nullptr, MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(&lib));
    // The entry ID is needed only for OpenEntry, so it is freed before the result is tested and
    // both outcomes pass here.
    MAPIFreeBuffer(id);
    if (FAILED(hr)) return;
    LPMAPITABLE forms = nullptr;
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(4, cols) = {4, {PR_FOLDER_PATHNAME, PR_EMAIL_ADDRESS, PR_DISPLAY_NAME, PR_ENTRYID}};
    // MAPI_ASSOCIATED selects the folder's hidden associated messages, where the forms are kept,
    // instead of its ordinary contents.
    if (FAILED(lib->GetContentsTable(MAPI_ASSOCIATED, &forms)) ||
        FAILED(HrQueryAllRows(forms, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows))) {
        ServiceTrace("<CMirlo32App::GetInstalledForms>GetContentsTable Failed");
    } else {
        for (ULONG r = 0; r < rows->cRows; ++r) {
            ServiceTrace("<CMirlo32App::GetInstalledForms>NEXT ROW");
            // Index 3 is PR_ENTRYID in the order of cols above; a change to that array must be
            // carried over to this index.
            AddFormFiles(lib, rows->aRow[r].lpProps[3], names);
        }
    }
    FreeProws(rows);
    Drop(forms);
    Drop(lib);
}

// The public store of this server, opened by its distinguished name through
// the private store's management interface; traces the step that failed.
LPMDB OpenPublicStore(LPMAPISESSION session, const CString& storeDN)
{
    LPMDB priv = nullptr;
    if (FAILED(HrOpenExchangePrivateStore(session, &priv)) || !priv) {
        ServiceTrace("<CMirlo32App::GetInstalledForms>Open PrivStore failed");
        return nullptr;
    }
    IExchangeManageStore* manage = nullptr;
    HRESULT hr = priv->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void**>(&manage));
    // The management interface holds a reference of its own, so the private store can be released
    // here, before the result is tested, and no later return has to think of it.
    Drop(priv);
    if (FAILED(hr) || !manage) {
        ServiceTrace("<CMirlo32App::GetInstalledForms>Open QI failed");
        return nullptr;
    }
    ULONG cb = 0;
    LPENTRYID id = nullptr;
    // The first argument names the message database and the null one would name a mailbox, which a
    // public store does not have. The result is an entry ID that OpenMsgStore below accepts.
    hr = manage->CreateStoreEntryID(const_cast<LPSTR>(LPCSTR(storeDN)), nullptr,
                                    OPENSTORE_USE_ADMIN_PRIVILEGE | OPENSTORE_PUBLIC | OPENSTORE_OVERRIDE_HOME_MDB,
                                    &cb, &id);
    Drop(manage);
    if (FAILED(hr)) {
        ServiceTrace("<CMirlo32App::GetInstalledForms>Create store eid failed");
        return nullptr;
    }
    LPMDB pub = nullptr;
    // A service has no user to answer a logon dialog, hence MDB_NO_DIALOG. MDB_TEMPORARY keeps the
    // store from being added permanently to the profile.
    hr = session->OpenMsgStore(0, cb, id, nullptr, MDB_NO_DIALOG | MAPI_BEST_ACCESS | MDB_TEMPORARY | MDB_NO_MAIL,
                               &pub);
    MAPIFreeBuffer(id);
    if (FAILED(hr)) {
        ServiceTrace("<CMirlo32App::GetInstalledForms>OpenMsgStore failed");
        return nullptr;
    }
    // The caller owns the returned reference and must release it, as GetInstalledForms does.
    return pub;
}

// Every form file of every library directly below the EFORMS registry.
void CollectFormFiles(LPMDB pub, CStringList& names)
{
    LPMAPIFOLDER tree = nullptr;
    if (FAILED(HrOpenExchangePublicFolders(pub, &tree))) {
        ServiceTrace("<CMirlo32App::GetInstalledForms>HrOpenExchangePublicFolders failed");
        return;
    }
    ULONG type = 0, cb = 0;
    LPMAPIFOLDER root = nullptr, reg = nullptr;
    LPMAPITABLE libs = nullptr;
    LPSRowSet rows = nullptr;
    LPENTRYID id = nullptr;
    // An entry ID of length 0 stands for the root folder of the store, from which the registry
    // folder is searched by path.
    HRESULT hr = pub->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(&root));
    if (SUCCEEDED(hr)) {
        ServiceTrace("<CMirlo32App::GetInstalledForms>Finding EFORMS");
        hr = HrMAPIFindSubfolderEx(root, '\\', "NON_IPM_SUBTREE\\EFORMS Registry", &cb, &id);
        if (FAILED(hr)) ServiceTrace("<CMirlo32App::GetInstalledForms>HrMAPIFindSubfolderEx Failed");
        if (SUCCEEDED(hr)) {
            hr = pub->OpenEntry(cb, id, nullptr, MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(&reg));
            if (FAILED(hr)) ServiceTrace("<CMirlo32App::GetInstalledForms>Open Entry Failed");
        }
        MAPIFreeBuffer(id);
        SizedSPropTagArray(3, cols) = {3, {PR_FOLDER_PATHNAME, PR_DISPLAY_NAME, PR_ENTRYID}};
        // From here hr carries the state from step to step: each runs only if the one before
        // succeeded, and every way out meets at the releases below.
        if (SUCCEEDED(hr)) {
            hr = reg->GetHierarchyTable(0, &libs);
            if (SUCCEEDED(hr))
                hr = HrQueryAllRows(libs, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows);
            if (FAILED(hr)) ServiceTrace("<CMirlo32App::GetInstalledForms>GetContentsTable Failed");
        }
        if (SUCCEEDED(hr)) {
            for (ULONG r = 0; r < rows->cRows; ++r) {
                const SPropValue& p = rows->aRow[r].lpProps[0];
                // Only an 8-bit string may be read through lpszA. A row whose path is missing or
                // of another type is skipped and the rest are still handled.
                if (PROP_ID(p.ulPropTag) != PROP_ID(PR_FOLDER_PATHNAME) || PROP_TYPE(p.ulPropTag) != PT_STRING8 ||
                    !p.Value.lpszA)
                    continue;
                // No separator is added, so the pathname has to begin with one: "\EFORMS
                // Registry\Lib" becomes "NON_IPM_SUBTREE\EFORMS Registry\Lib", the form
                // AddLibraryForms searches for.
                CString path = CString("NON_IPM_SUBTREE") + p.Value.lpszA;
                AddLibraryForms(pub, path, names);
            }
        }
    }
    FreeProws(rows);
    Drop(libs);
    Drop(reg);
    Drop(root);
    Drop(tree);
}

} // namespace

void CMirlo32App::GetInstalledForms()
{
    try {
        ServiceTrace("<CMirlo32App::GetInstalledForms>START");
        CStringList names;
        if (!m_pSession) {
            ServiceTrace("<CMirlo32App::GetInstalledForms>Open PrivStore failed");
            return;
        }
        // With "/o=Org/ou=Site" and "SRV1" from the two getters this gives
        // "/o=Org/ou=Site/CN=Configuration/CN=Servers/CN=SRV1/cn=Microsoft Public MDB".
        CString storeDN = GetDirectoryTextA() + "/CN=Configuration/CN=Servers/CN=" + GetDirectoryTextB() +
                          "/cn=Microsoft Public MDB";
        if (LPMDB pub = OpenPublicStore(m_pSession, storeDN)) {
            CollectFormFiles(pub, names);
            pub->Release();
        }
        WriteExcludedForms(names);
    } catch (...) {
        // An exception from any step is traced here and not passed on to the caller.
        ServiceTrace("%s", LPCSTR(CVX_EXCEPTION_REPORT("Unknown")));
    }
}
