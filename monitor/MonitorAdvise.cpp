// Advise registration: everything from the mailbox list file at start, one
// mailbox or public folder on the controller's commands, and the removal of
// every sink at stop. Runs on the monitor window's thread only. Divided into:
// helpers (the store opens, the list file's lines); the list file's
// mailboxes and public folders; InitAdvise; the controller's new mailbox and
// new public folder; RemoveAdvise.
#include "Tendo32Dlg.h"

#include "AdviseSink.h"
#include "DebugOut.h"
#include "MessageStoreMap.h"
#include "MiscUtil.h"
#include "MonitorText.h"
#include "MonitorTrace.h"
#include "ProductKey.h"
#include "Tendo32.h"

#include <Edk.h>
#include <edkmdb.h>
#include <mapiutil.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Subscribes sinks to new-object events on mailbox stores and public folders, and keeps them in
// m_listSinks until RemoveAdvise ends the subscriptions. At start InitAdvise works through the
// list file: mailboxes are advised as their lines are read, folder lines are collected and handled
// afterwards, and the total goes out on the pipe. The two controller commands repeat the same
// steps for one object: get an entry id, open the store, create a sink, advise, add it to the
// list, then check that the store answers. AddMailbox reports the outcome as protected or not. The
// small holders below release interfaces and MAPI buffers on every return path.
template <class T>
struct Held {
    T* p = nullptr;
    ~Held() { Reset(); }
    void Reset() {
        if (p) p->Release();
        p = nullptr;
    }
    // Hands out the raw slot for a call to fill and does not release what is in it, so use it only
    // while the holder is empty. The retry loop in AdviseListedMailbox meets this because it
    // passes the slot again only after a failed open.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    // Lends the pointer without adding a reference; a callee that keeps it must take its own.
    operator T*() const { return p; }
};

// Frees a MAPI buffer at the end of the scope; null is fine, since MAPIFreeBuffer accepts it.
struct MapiBuffer {
    LPVOID p = nullptr;
    ~MapiBuffer() { MAPIFreeBuffer(p); }
};

// Gets the management interface from the Exchange private store of the session. Callers declare
// priv before manage, so the interface is released before the store it came from. When only the
// query fails, priv stays filled and the caller's holder releases it.
HRESULT OpenManageStore(IMAPISession* pSession, Held<IMsgStore>& priv, Held<IExchangeManageStore>& manage)
{
    HRESULT hr = HrOpenExchangePrivateStore(pSession, &priv);
    if (FAILED(hr)) {
        TNDTRACE("<CTendo32Dlg> - HrOpenExchangePrivateStore failed <%x>", static_cast<unsigned>(hr));
        return hr;
    }
    hr = priv->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<LPVOID*>(&manage));
    if (FAILED(hr)) TNDTRACE("<CTendo32Dlg> - QI for IID_IExchangeManageStore failed <%x>", static_cast<unsigned>(hr));
    return hr;
}

// Opens the store's root folder and releases it again.
HRESULT TouchRootFolder(IMsgStore* pStore)
{
    ULONG ulType = 0;
    IUnknown* pRoot = nullptr;
    // A zero-length entry id asks for the store's root folder. Callers use this as a probe, since
    // a store can open and still fail on its first real access.
    HRESULT hr = pStore->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &ulType, &pRoot);
    if (pRoot) pRoot->Release();
    return hr;
}

// True only for a nonzero REG_DWORD. A missing key or value, another type, or data longer than
// four bytes (the query then fails) all count as off.
bool DebugOnSet()
{
    HKEY hKey = nullptr;
    DWORD dw = 0, cb = sizeof dw, type = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    LONG rc = RegQueryValueExA(hKey, CVX_DEBUG_ON_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(&dw), &cb);
    RegCloseKey(hKey);
    return rc == ERROR_SUCCESS && type == REG_DWORD && dw != 0;
}

// The controller writes the list into the worker's temporary folder; a
// "/FILE=" naming anything elsewhere is read but never deleted.
bool InWorkFolder(const CString& strFile)
{
    char szTemp[MAX_PATH] = {}, szFull[MAX_PATH] = {}, szTempFull[MAX_PATH] = {};
    LPSTR pszName = nullptr;
    // Both paths go through GetFullPathNameA, so that slashes and relative parts cannot make equal
    // folders look different: C:\Temp\a\..\list.txt becomes C:\Temp\list.txt.
    if (!GetTempPathA(MAX_PATH, szTemp) || !GetFullPathNameA(szTemp, MAX_PATH, szTempFull, nullptr)) return false;
    DWORD n = GetFullPathNameA(strFile, MAX_PATH, szFull, &pszName);
    // A result of MAX_PATH or more is the size needed, not a path that was stored. pszName is null
    // when the path ends in a backslash and so names no file.
    if (!n || n >= MAX_PATH || !pszName) return false;
    CString strFolder(szFull, static_cast<int>(pszName - szFull)), strTemp(szTempFull);
    if (strTemp.Right(1) != "\\") strTemp += "\\";
    return strFolder.CompareNoCase(strTemp) == 0;
}

// One whole line of the list file, however long, without its line feed.
bool ReadListLine(FILE* f, std::string& line)
{
    line.clear();
    char buf[1024];
    bool any = false;
    // fgets delivers at most 1023 characters a time, so a line of 2500 characters and its line
    // feed arrives in three pieces of 1023, 1023 and 455, joined here.
    while (fgets(buf, sizeof buf, f)) {
        any = true;
        line += buf;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            return true;
        }
    }
    // Reached at the end of the file: true if a last line without a line feed was read, false if
    // nothing was left.
    return any;
}

}  // namespace

// Finds a mailbox's sink by DN, ignoring case. Public folder sinks share the list and are passed
// over, so a folder with the same name is never taken for a mailbox.
CAdviseSink* CTendo32Dlg::FindMailboxSink(const CString& strMailboxDN)
{
    for (POSITION pos = m_listSinks.GetHeadPosition(); pos;) {
        auto* pSink = static_cast<CAdviseSink*>(m_listSinks.GetNext(pos));
        if (!pSink->m_bPublicFolder && pSink->m_strObjectName.CompareNoCase(strMailboxDN) == 0) return pSink;
    }
    return nullptr;
}

// Folder lines are kept for the public folders, system mailboxes and those
// registered already are passed over; the list file is deleted after (unless
// the debug switch is on or it lies outside the work folder).
long CTendo32Dlg::AdviseListedMailboxes(IExchangeManageStore* pManage, const CString& strPrivDN,
                                        std::vector<std::string>& folders)
{
    CString strFile = TendoApp() ? TendoApp()->m_strMailboxFile : CString();
    FILE* f = strFile.IsEmpty() ? nullptr : fopen(strFile, "rt");
    if (!f) return 0;
    long lCount = 0;
    std::string line;
    // The numbers bound how many lines are read, not where reading starts: 101 to 200 takes up to
    // 100 lines from the top of the file. Folder lines, system mailboxes and duplicates use up a
    // number as well. The range is tested first, so no line beyond it is read.
    for (unsigned long n = static_cast<unsigned long>(m_nFirstMailbox);
         n <= static_cast<unsigned long>(m_nLastMailbox) && ReadListLine(f, line); ++n) {
        const tendo::MailboxListLine l = tendo::ParseMailboxListLine(line);
        if (l.kind == tendo::ListLine::Folder) {
            // Inserting at the front reverses the order: folder lines A, B, C are advised later as
            // C, B, A.
            folders.insert(folders.begin(), line);
        } else if (l.kind == tendo::ListLine::SystemMailbox) {
            TNDTRACE("<CTendo32Dlg::InitAdvise> Notification for  mailbox <%s> is excluded\n", line.c_str());
        } else if (FindMailboxSink(l.strDN.c_str())) {
            TNDTRACE("<CTendo32Dlg::InitAdvise> - mailbox <%s> is registered already", l.strDN.c_str());
        } else if (AdviseListedMailbox(pManage, strPrivDN, l)) {
            ++lCount;
        }
    }
    // Must come before the deletion below, which would fail while the file is still open here.
    fclose(f);
    if (!DebugOnSet()) {
        if (!InWorkFolder(strFile))
            TNDTRACE("<CTendo32Dlg::InitAdvise> - list file <%s> lies outside the work folder; kept",
                     static_cast<LPCSTR>(strFile));
        else if (!DeleteFileA(strFile))
            TNDTRACE("<CTendo32Dlg::InitAdvise> - list file <%s> not deleted <%d>", static_cast<LPCSTR>(strFile),
                     static_cast<int>(GetLastError()));
    }
    return lCount;
}

// The mailbox's store opened (four tries), a sink advised on it, and the
// store's entry id, outbox and display name given to the sink; the list
// shows the mailbox protected only when all of that worked.
BOOL CTendo32Dlg::AdviseListedMailbox(IExchangeManageStore* pManage, const CString& strPrivDN,
                                      const tendo::MailboxListLine& l)
{
    const CString strDN = l.strDN.c_str();
    ULONG cbEID = 0;
    LPENTRYID lpEID = nullptr;
    HRESULT hr = CreateMailboxStoreEntryID(pManage, strPrivDN, l.strDN.c_str(), &cbEID, &lpEID);
    if (FAILED(hr)) {
        TNDTRACE("<CTendo32Dlg::InitAdvise> - CreateStoreEntryID failed <%x>", static_cast<unsigned>(hr));
        return FALSE;
    }
    Held<IMsgStore> store;
    // At most three pauses of 50 ms, so a store that will not open holds up the window's thread
    // for 150 ms plus the time of the four calls. lpEID is needed by each try and is freed only
    // after the loop.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt) {
            TNDTRACE("--- Retrying");
            Sleep(50);
        }
        hr = OpenScanStore(m_pSession, cbEID, lpEID, &store);
        if (SUCCEEDED(hr)) break;
    }
    MAPIFreeBuffer(lpEID);
    if (FAILED(hr)) {
        TNDTRACE("<CTendo32Dlg::InitAdvise> - opening the store of <%s> failed <%x>", l.strDN.c_str(),
                 static_cast<unsigned>(hr));
        return FALSE;
    }
    CAdviseSink* pSink = new CAdviseSink(m_nFirstMailbox, store, m_pSession, FALSE);
    pSink->SetObjectName(strDN);
    pSink->SetStoreDN(strPrivDN);
    // With no entry id the subscription covers the whole store. Advise fills in m_ulConnection,
    // which RemoveAdvise needs to end it.
    hr = store->Advise(0, nullptr, fnevObjectCreated, pSink, &pSink->m_ulConnection);
    if (FAILED(hr)) {
        // Gives up the reference from creation; on success that reference passes to m_listSinks
        // instead.
        pSink->Release();
        AddMailbox(strDN, FALSE, FALSE);
        LogEvent(100, IDS_EVENT_ADVISE_FAILED, l.strDN.c_str(), hr);
        return FALSE;
    }
    // Listed before the checks below: the subscription is live by now, so RemoveAdvise has to find
    // the sink even if the store then fails to answer and the mailbox is shown as unprotected.
    m_listSinks.AddTail(pSink);
    // The order here fixes the indexes used below: 0 is the entry id, 1 the display name, 2 the
    // outbox.
    SizedSPropTagArray(3, tags) = {3, {PR_ENTRYID, PR_DISPLAY_NAME_A, PR_IPM_OUTBOX_ENTRYID}};
    ULONG cValues = 0;
    LPSPropValue pProps = nullptr;
    hr = store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &cValues, &pProps);
    if (SUCCEEDED(hr)) hr = TouchRootFolder(store);
    if (FAILED(hr) || !pProps || cValues < 3) {
        TNDTRACE("<CTendo32Dlg::InitAdvise> - the store of <%s> does not answer <%x>", l.strDN.c_str(),
                 static_cast<unsigned>(hr));
        MAPIFreeBuffer(pProps);
        AddMailbox(strDN, FALSE, FALSE);
        return FALSE;
    }
    // GetProps can succeed with single properties missing; such a slot then carries an error tag
    // instead of the one asked for. That is why each tag is tested before its value is read.
    if (pProps[0].ulPropTag == PR_ENTRYID) pSink->SetMsgStoreEID(pProps[0].Value.bin.cb, pProps[0].Value.bin.lpb);
    if (pProps[2].ulPropTag == PR_IPM_OUTBOX_ENTRYID)
        pSink->SetOutboxEID(pProps[2].Value.bin.cb, pProps[2].Value.bin.lpb);
    // A missing or empty display name falls back to the one from the list file.
    pSink->m_strDisplayName = (pProps[1].ulPropTag == PR_DISPLAY_NAME_A && pProps[1].Value.lpszA[0])
                                  ? CString(pProps[1].Value.lpszA)
                                  : CString(l.strDisplayName.c_str());
    MAPIFreeBuffer(pProps);
    TNDTRACE("Notification Process setup for <%s> connection <%d>\n", l.strDN.c_str(),
             static_cast<int>(pSink->m_ulConnection));
    AddMailbox(strDN, TRUE, FALSE);
    return TRUE;
}

// The public store and its folder tree opened once for all folder lines
// (a store that is not initialised yet counts as no folders). Returns
// whether they opened; `hrLast` is the result of the last folder line.
HRESULT CTendo32Dlg::AdviseListedFolders(IExchangeManageStore* pManage, const std::vector<std::string>& folders,
                                         long& lCount, HRESULT& hrLast)
{
    TNDTRACE("<CTendo32Dlg::InitAdvise> - Proccessing Public folders");
    const CString strServerDN = ServerDN();
    const CString strPubDN = strServerDN + "/cn=Microsoft Public MDB";
    Held<IMAPITable> pfTable;
    Held<IMsgStore> pub;
    Held<IMAPIFolder> root;
    Held<IMAPITable> hier;
    LPSRowSet pRows = nullptr;
    ULONG cbEID = 0;
    LPENTRYID lpEID = nullptr;
    HRESULT hr = pManage->GetPublicFolderTable(const_cast<LPSTR>(static_cast<LPCSTR>(strServerDN)), &pfTable, 0x20);
    // Each step runs only if all before it succeeded, so hr holds the first failure when it is
    // tested below. A skipped step leaves its pointer null, which the clean-up accepts.
    if (SUCCEEDED(hr))
        hr = pManage->CreateStoreEntryID(const_cast<LPSTR>(static_cast<LPCSTR>(strPubDN)), nullptr,
                                         OPENSTORE_USE_ADMIN_PRIVILEGE | OPENSTORE_TAKE_OWNERSHIP | OPENSTORE_PUBLIC,
                                         &cbEID, &lpEID);
    if (SUCCEEDED(hr)) hr = OpenScanStore(m_pSession, cbEID, lpEID, &pub);
    MAPIFreeBuffer(lpEID);
    if (SUCCEEDED(hr)) hr = HrOpenExchangePublicFolders(pub, &root);
    if (SUCCEEDED(hr)) hr = root->GetHierarchyTable(CONVENIENT_DEPTH, &hier);
    if (SUCCEEDED(hr)) {
        // AdviseListedFolder relies on this column order: the path in lpProps[0], the entry id in
        // lpProps[1].
        SizedSPropTagArray(2, cols) = {2, {PR_FOLDER_PATHNAME, PR_ENTRYID}};
        hr = HrQueryAllRows(hier, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &pRows);
        // Returning S_OK leaves lCount and hrLast as they were, so InitAdvise goes on and still
        // reports its mailboxes.
        if (hr == MAPI_E_NOT_INITIALIZED) {
            TNDTRACE("<CTendo32Dlg::InitAdvise> - HrQueryAllRows failed <%x>", static_cast<unsigned>(hr));
            FreeUpRowset(pRows);
            return S_OK;
        }
    }
    if (FAILED(hr)) {
        TNDTRACE("<CTendo32Dlg::InitAdvise> - opening the public folders failed <%x>", static_cast<unsigned>(hr));
        FreeUpRowset(pRows);
        return hr;
    }
    // hrLast is overwritten by each line that is not skipped: if the first folder fails and the
    // second works, the caller sees success.
    for (const std::string& line : folders)
        if (!tendo::IsSkippedFolderLine(line)) hrLast = AdviseListedFolder(pub, root, pRows, line, lCount);
    // Freed only after the last line, because AdviseListedFolder may use entry ids that lie inside
    // these rows.
    FreeUpRowset(pRows);
    return S_OK;
}

// The folder found by its path (or, failing that, in the rows of the
// folder tree), then a sink advised on it (four tries).
HRESULT CTendo32Dlg::AdviseListedFolder(IMsgStore* pPub, IMAPIFolder* pRoot, const SRowSet* pRows,
                                        const std::string& line, long& lCount)
{
    const bool bWholeTree = tendo::IsWholeTreeLine(line);
    ULONG cbFolder = 0;
    LPENTRYID lpFolder = nullptr;
    MapiBuffer found;
    // The whole-tree line is resolved through the store's own public folder root, any other line
    // as a path below pRoot.
    HRESULT hr = bWholeTree ? HrMAPIFindFolderEx(pPub, '\\', "@PR_IPM_PUBLIC_FOLDERS_ENTRYID", &cbFolder, &lpFolder)
                            : HrMAPIFindSubFolderEx(pRoot, '\\', line.c_str(), &cbFolder, &lpFolder);
    // The buffer is held apart from lpFolder, since lpFolder may later point into pRows, and that
    // memory must not go to MAPIFreeBuffer.
    found.p = lpFolder;
    if (FAILED(hr)) {
        TNDTRACE("<CTendo32Dlg::InitAdvise> - HrMAPIFindSubFolderEx failed <%x> retrying with "
                 "enumeration of folders",
                 static_cast<unsigned>(hr));
        lpFolder = nullptr;
        // Stops at the first usable row. The path must match exactly, including case, and a null
        // pRows simply finds nothing. The count of values is tested before the columns are
        // touched.
        for (ULONG r = 0; pRows && r < pRows->cRows && !lpFolder; ++r) {
            const SRow& row = pRows->aRow[r];
            if (row.cValues < 2 || row.lpProps[0].ulPropTag != PR_FOLDER_PATHNAME || line != row.lpProps[0].Value.lpszA)
                continue;
            if (row.lpProps[1].ulPropTag != PR_ENTRYID) {
                TNDTRACE("<CTendo32Dlg::InitAdvise> - row without PR_ENTRYID");
                continue;
            }
            cbFolder = row.lpProps[1].Value.bin.cb;
            lpFolder = reinterpret_cast<LPENTRYID>(row.lpProps[1].Value.bin.lpb);
        }
        if (!lpFolder) {
            TNDTRACE("<CTendo32Dlg::InitAdvise> - folder <%s> not found", line.c_str());
            AddMailbox(line.c_str(), FALSE, TRUE);
            // hr still holds the error of the failed path search, so that is what the caller gets.
            return hr;
        }
    }
    // Every try needs a new sink, because a failed one is released. Each failure reports the
    // folder as unprotected, and a later success reports it again as protected.
    for (int attempt = 0; attempt < 4; ++attempt) {
        CAdviseSink* pSink = new (std::nothrow) CAdviseSink(m_nFirstMailbox, pPub, m_pSession, TRUE);
        if (!pSink) return E_OUTOFMEMORY;
        pSink->SetObjectName(line.c_str());
        pSink->m_strDisplayName = line.c_str();
        // Set before Advise, so that the first notification already finds the sink prepared.
        if (bWholeTree) {
            pSink->m_bWatchFolderChanges = TRUE;
            pSink->m_tLastFolderScan = CTime::GetCurrentTime();
        }
        // Unlike a mailbox, which is watched for new objects only, a folder is also watched for
        // changed, moved and copied ones.
        hr = pPub->Advise(cbFolder, lpFolder, fnevObjectCreated | fnevObjectModified | fnevObjectMoved | fnevObjectCopied,
                          pSink, &pSink->m_ulConnection);
        if (FAILED(hr)) {
            TNDTRACE("<CTendo32Dlg::InitAdvise> - Advise on <%s> failed <%x>", line.c_str(), static_cast<unsigned>(hr));
            pSink->Release();
            AddMailbox(line.c_str(), FALSE, TRUE);
            continue;
        }
        m_listSinks.AddTail(pSink);
        SizedSPropTagArray(3, tags) = {3, {PR_OBJECT_TYPE, PR_DISPLAY_NAME_A, PR_COMMENT_A}};
        ULONG cValues = 0;
        LPSPropValue pProps = nullptr;
        // Only the result matters: it shows whether the public store answers. The values are freed
        // unread, and a folder that fails here is not counted.
        HRESULT hrProps = pPub->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &cValues, &pProps);
        MAPIFreeBuffer(pProps);
        if (FAILED(hrProps)) {
            TNDTRACE("<CTendo32Dlg::InitAdvise> - the public store does not answer <%x>",
                     static_cast<unsigned>(hrProps));
            AddMailbox(line.c_str(), FALSE, TRUE);
            return hr;
        }
        ++lCount;
        TNDTRACE("<CTendo32Dlg::InitAdvise> Notification Process setup for <%s> connection <%d>\n", line.c_str(),
                 static_cast<int>(pSink->m_ulConnection));
        AddMailbox(line.c_str(), TRUE, TRUE);
        return hr;
    }
    return hr;
}

HRESULT CTendo32Dlg::InitAdvise()
{
    HRESULT hr = S_OK;
    try {
        char szRoot[128] = {}, szPath[256] = {};
        if (!MISCUTIL_GetExchangePublicFoldersText(m_pSession, szRoot, nullptr, szPath))
            TNDTRACE("<CTendo32Dlg::InitAdvise> - Failed to get text for Public Folders and All Public Folders");
        Held<IMsgStore> priv;
        Held<IExchangeManageStore> manage;
        hr = OpenManageStore(m_pSession, priv, manage);
        if (FAILED(hr)) return hr;
        const CString strServerDN = ServerDN();
        Held<IMAPITable> mailboxTable;
        // A failure here ends the start before the list file is opened, so the file is neither
        // read nor deleted and no count is sent.
        hr = manage->GetMailboxTable(const_cast<LPSTR>(static_cast<LPCSTR>(strServerDN)), &mailboxTable, 0);
        if (FAILED(hr)) {
            TNDTRACE("<CTendo32Dlg::InitAdvise> - GetMailboxTable failed <%x>", static_cast<unsigned>(hr));
            return hr;
        }
        std::vector<std::string> folders;
        // Mailboxes that fail do not affect the return value; they are only absent from the count.
        // Without folder lines the result is S_OK, otherwise that of the last folder line handled.
        long lCount = AdviseListedMailboxes(manage, strServerDN + "/CN=Microsoft Private MDB", folders);
        hr = S_OK;
        if (!folders.empty()) {
            HRESULT hrOpen = AdviseListedFolders(manage, folders, lCount, hr);
            // Leaves before the count is written, although the mailbox sinks advised so far stay
            // in m_listSinks.
            if (FAILED(hrOpen)) return hrOpen;
        }
        // One figure for both kinds: five mailboxes and two folders are reported as 7.
        if (!WritePipe(tendo::FormatAdviseCount(lCount)))
            TNDTRACE("<CTendo32Dlg::InitAdvise> - WriteFile ADVISECOUNT failed <%d>", static_cast<int>(GetLastError()));
    } catch (CException* e) {
        // MFC throws its exceptions as pointers, so the handler has to delete them. Sinks already
        // listed stay there for RemoveAdvise.
        TNDTRACE_EXCEPTION(CvxExceptionCause(e));
        e->Delete();
        return E_FAIL;
    } catch (...) {
        TNDTRACE_EXCEPTION("Unknown");
        return E_FAIL;
    }
    return hr;
}

// Takes the same path as AdviseListedMailbox, but with a single try at opening the store, and it
// also appends the protection banner to the store's comment.
HRESULT CTendo32Dlg::AdviseOnNewMbox(CString strMailboxDN)
{
    try {
        // One sink per mailbox: a second one would double every scan.
        if (FindMailboxSink(strMailboxDN)) {
            TNDTRACE("<CTendo32Dlg::AdviseOnNewMbox> - mailbox <%s> is registered already",
                     static_cast<LPCSTR>(strMailboxDN));
            return S_OK;
        }
        Held<IMsgStore> priv;
        Held<IExchangeManageStore> manage;
        HRESULT hr = OpenManageStore(m_pSession, priv, manage);
        if (FAILED(hr)) return hr;
        const CString strPrivDN = ServerDN() + "/CN=Microsoft Private MDB";
        ULONG cbEID = 0;
        LPENTRYID lpEID = nullptr;
        hr = CreateMailboxStoreEntryID(manage, strPrivDN, strMailboxDN, &cbEID, &lpEID);
        Held<IMsgStore> store;
        if (SUCCEEDED(hr)) hr = OpenScanStore(m_pSession, cbEID, lpEID, &store);
        MAPIFreeBuffer(lpEID);
        if (FAILED(hr)) {
            TNDTRACE("<CTendo32Dlg::AdviseOnNewMbox> - opening <%s> failed <%x>", static_cast<LPCSTR>(strMailboxDN),
                     static_cast<unsigned>(hr));
            return hr;
        }
        CAdviseSink* pSink = new CAdviseSink(m_nFirstMailbox, store, m_pSession, FALSE);
        pSink->SetObjectName(strMailboxDN);
        pSink->SetStoreDN(strPrivDN);
        hr = store->Advise(0, nullptr, fnevObjectCreated, pSink, &pSink->m_ulConnection);
        if (FAILED(hr)) {
            pSink->Release();
            LogEvent(100, IDS_EVENT_ADVISE_FAILED, strMailboxDN, hr);
            AddMailbox(strMailboxDN, FALSE, FALSE);
            return hr;
        }
        // Once listed, the mailbox counts as registered: if GetProps fails below, a repeat of the
        // command finds this sink and returns S_OK.
        m_listSinks.AddTail(pSink);
        HRESULT hrRoot = TouchRootFolder(store);
        if (FAILED(hrRoot))
            TNDTRACE("<CTendo32Dlg::AdviseOnNewMbox> - root folder failed <%x>", static_cast<unsigned>(hrRoot));
        SizedSPropTagArray(2, tags) = {2, {PR_COMMENT_A, PR_IPM_OUTBOX_ENTRYID}};
        ULONG cValues = 0;
        LPSPropValue pProps = nullptr;
        hr = store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &cValues, &pProps);
        if (FAILED(hr) || !pProps || cValues < 2) {
            TNDTRACE("<CTendo32Dlg::AdviseOnNewMbox> - GetProps failed <%x>", static_cast<unsigned>(hr));
            MAPIFreeBuffer(pProps);
            AddMailbox(strMailboxDN, FALSE, FALSE);
            // A call that succeeds but returns too few values must not look like success, hence
            // E_FAIL.
            return FAILED(hr) ? hr : E_FAIL;
        }
        if (pProps[1].ulPropTag == PR_IPM_OUTBOX_ENTRYID)
            pSink->SetOutboxEID(pProps[1].Value.bin.cb, pProps[1].Value.bin.lpb);
        // Copied into a string because the buffer is freed on the next line, while the text is
        // still needed for the banner.
        const std::string strComment = pProps[0].ulPropTag == PR_COMMENT_A ? pProps[0].Value.lpszA : "";
        MAPIFreeBuffer(pProps);
        // The banner once: a repeated command must not stack it up.
        if (!tendo::HasProtectionBanner(strComment)) {
            // A named string, because v only points at its characters and they must stay alive
            // through SetProps.
            const std::string strNew = strComment + std::string(tendo::kProtectionBanner);
            SPropValue v = {};
            v.ulPropTag = PR_COMMENT_A;
            v.Value.lpszA = const_cast<LPSTR>(strNew.c_str());
            // Watched either way; only the mailbox's banner is missing.
            HRESULT hrBanner = store->SetProps(1, &v, nullptr);
            if (SUCCEEDED(hrBanner)) hrBanner = store->SaveChanges(0);
            if (FAILED(hrBanner))
                TNDTRACE("<CTendo32Dlg::AdviseOnNewMbox> - the protection banner was not saved <%x>",
                         static_cast<unsigned>(hrBanner));
        }
        AddMailbox(strMailboxDN, TRUE, FALSE);
        return S_OK;
    } catch (CException* e) {
        TNDTRACE_EXCEPTION(CvxExceptionCause(e));
        e->Delete();
    } catch (...) {
        TNDTRACE_EXCEPTION("Unknown");
    }
    return E_FAIL;
}

// Watches one public folder, found by comparing its full path with the rows of the folder tree;
// there is no direct search by path as at start.
HRESULT CTendo32Dlg::AdviseOnNewPFolder(CString strFolderPath)
{
    try {
        Held<IMsgStore> priv;
        Held<IExchangeManageStore> manage;
        HRESULT hr = OpenManageStore(m_pSession, priv, manage);
        if (FAILED(hr)) return hr;
        const CString strServerDN = ServerDN();
        const CString strPubDN = strServerDN + "/CN=Microsoft Public MDB";
        ULONG cbEID = 0;
        LPENTRYID lpEID = nullptr;
        Held<IMsgStore> pub;
        Held<IMAPIFolder> root;
        Held<IMAPITable> pfTable;
        Held<IMAPITable> hier;
        LPSRowSet pRows = nullptr;
        hr = manage->CreateStoreEntryID(const_cast<LPSTR>(static_cast<LPCSTR>(strPubDN)), nullptr,
                                        OPENSTORE_USE_ADMIN_PRIVILEGE | OPENSTORE_TAKE_OWNERSHIP | OPENSTORE_PUBLIC,
                                        &cbEID, &lpEID);
        if (SUCCEEDED(hr))
            hr = m_pSession->OpenMsgStore(0, cbEID, lpEID, &IID_IMsgStore, MAPI_BEST_ACCESS, &pub);
        MAPIFreeBuffer(lpEID);
        if (SUCCEEDED(hr)) hr = HrOpenExchangePublicFolders(pub, &root);
        if (SUCCEEDED(hr))
            hr = manage->GetPublicFolderTable(const_cast<LPSTR>(static_cast<LPCSTR>(strServerDN)), &pfTable, 0x20);
        if (SUCCEEDED(hr)) hr = root->GetHierarchyTable(CONVENIENT_DEPTH, &hier);
        if (SUCCEEDED(hr)) {
            SizedSPropTagArray(2, cols) = {2, {PR_FOLDER_PATHNAME, PR_ENTRYID}};
            SizedSSortOrderSet(1, sort) = {1, 0, 0, {{PR_FOLDER_PATHNAME, TABLE_SORT_ASCEND}}};
            hr = HrQueryAllRows(hier, reinterpret_cast<LPSPropTagArray>(&cols), nullptr,
                                reinterpret_cast<LPSSortOrderSet>(&sort), 0, &pRows);
        }
        if (FAILED(hr)) {
            TNDTRACE("<CTendo32Dlg::AdviseOnNewPFolder> - opening the public folders failed <%x>",
                     static_cast<unsigned>(hr));
            return hr;
        }
        // Takes over the rows for all the returns below. pMatch points into them, so they must
        // live until Advise has read the entry id.
        std::unique_ptr<SRowSet, void (*)(LPSRowSet)> rows(pRows, FreeUpRowset);
        const SRow* pMatch = nullptr;
        for (ULONG r = 0; r < pRows->cRows && !pMatch; ++r) {
            const SRow& row = pRows->aRow[r];
            if (row.cValues >= 2 && row.lpProps[0].ulPropTag == PR_FOLDER_PATHNAME &&
                strFolderPath == row.lpProps[0].Value.lpszA)
                pMatch = &row;
        }
        // No row has exactly this path, case included. The folder is not added to the displayed
        // list in this case.
        if (!pMatch) return E_FAIL;
        if (pMatch->lpProps[1].ulPropTag != PR_ENTRYID) {
            TNDTRACE("<CTendo32Dlg::AdviseOnNewPFolder> - row without PR_ENTRYID");
            // A column that could not be read comes back as an error property, whose value is the
            // error code; that code becomes the result.
            return pMatch->lpProps[1].Value.err;
        }
        CAdviseSink* pSink = new CAdviseSink(m_nFirstMailbox, pub, m_pSession, TRUE);
        pSink->SetObjectName(strFolderPath);
        hr = pub->Advise(pMatch->lpProps[1].Value.bin.cb, reinterpret_cast<LPENTRYID>(pMatch->lpProps[1].Value.bin.lpb),
                         fnevObjectCreated | fnevObjectModified | fnevObjectMoved | fnevObjectCopied, pSink,
                         &pSink->m_ulConnection);
        if (FAILED(hr)) {
            TNDTRACE("<CTendo32Dlg::AdviseOnNewPFolder> - Advise failed <%x>", static_cast<unsigned>(hr));
            pSink->Release();
            AddMailbox(strFolderPath, FALSE, TRUE);
            LogEvent(100, IDS_EVENT_ADVISE_FAILED, strFolderPath, hr);
            return hr;
        }
        // In the list from here on, so the live subscription can be removed even if the check
        // below fails.
        m_listSinks.AddTail(pSink);
        SizedSPropTagArray(3, tags) = {3, {PR_OBJECT_TYPE, PR_DISPLAY_NAME_A, PR_COMMENT_A}};
        ULONG cValues = 0;
        LPSPropValue pProps = nullptr;
        hr = pub->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &cValues, &pProps);
        MAPIFreeBuffer(pProps);
        if (FAILED(hr)) {
            TNDTRACE("<CTendo32Dlg::AdviseOnNewPFolder> - GetProps failed <%x>", static_cast<unsigned>(hr));
            AddMailbox(strFolderPath, FALSE, TRUE);
            return hr;
        }
        // A failure here is only traced; the folder still counts as protected, since the
        // subscription stands and the store has answered GetProps.
        HRESULT hrRoot = TouchRootFolder(pub);
        if (FAILED(hrRoot))
            TNDTRACE("<CTendo32Dlg::AdviseOnNewPFolder> - root folder failed <%x>", static_cast<unsigned>(hrRoot));
        AddMailbox(strFolderPath, TRUE, TRUE);
        return S_OK;
    } catch (CException* e) {
        TNDTRACE_EXCEPTION(CvxExceptionCause(e));
        e->Delete();
    } catch (...) {
        TNDTRACE_EXCEPTION("Unknown");
    }
    return E_FAIL;
}

HRESULT CTendo32Dlg::RemoveAdvise()
{
    HRESULT hrResult = S_OK;
    TNDTRACE("<CTendo32Dlg::RemoveAdvise> - %d sinks", static_cast<int>(m_listSinks.GetCount()));
    while (!m_listSinks.IsEmpty()) {
        // Taken off the list first, so the loop ends even if Unadvise keeps failing.
        auto* pSink = static_cast<CAdviseSink*>(m_listSinks.RemoveHead());
        // Must precede the Release below, which may destroy the sink that holds both the store and
        // the connection number. A sink without a store has nothing to end.
        HRESULT hr = pSink->m_pMsgStore ? pSink->m_pMsgStore->Unadvise(pSink->m_ulConnection) : S_OK;
        if (FAILED(hr)) {
            TNDTRACE("<CTendo32Dlg::RemoveAdvise> - Unadvise failed <%x>", static_cast<unsigned>(hr));
            // A failure does not stop the loop. If the first and third of five sinks fail, all
            // five are still released and the third one's error is returned.
            hrResult = hr;
        }
        pSink->Release();
    }
    return hrResult;
}
