// The console's new-scan command: the option record into the new-scan
// dialog, and after OK the dialog back into the record with the object
// names that "/LIST=" carries.
#include "VarnelApp.h"

#include "AVSess.h"
#include "ConfigRecords.h"
#include "MainFrm.h"
#include "MiscUtil.h"
#include "NewScan.h"
#include "ProductKey.h"
#include "TraceLib.h"
#include "resource.h"

#include <mapix.h>

#include <memory>

namespace {

void CopyList(const CStringList& from, CStringList& to) {
    // Emptying `to` first means the two arguments must be different lists, or nothing would be
    // left to copy. The cast is needed because AddTail takes a non-const list, though it just
    // reads it.
    to.RemoveAll();
    to.AddTail(const_cast<CStringList*>(&from));
}

// The option word's bits of the record's flags, as the scan-options control keeps them.
struct OptionBit {
    // A pointer to member lets one table serve both directions: PrefillNewScan gathers the bits
    // from the fields and ApplyNewScan spreads them back.
    DWORD CSettings::*member;
    DWORD bit;
};
const OptionBit kOptionBits[] = {
    {&CSettings::m_bHeuristics, 0x1},    {&CSettings::m_bMacros, 0x2},       {&CSettings::m_bZips, 0x4},
    {&CSettings::m_bArchives, 0x8},          {&CSettings::m_bFAM, 0x80000},      {&CSettings::m_bDAM, 0x100000},
    {&CSettings::m_bMalware, 0x4000000}, {&CSettings::m_bJokes, 0x8000000},
};

}  // namespace

CString CVarnelApp::CurrentServer() const {
    // While the main window is a CMainFrame its server text wins; with no such window the stored
    // server is used.
    if (auto* frame = dynamic_cast<CMainFrame*>(m_pMainWnd)) return frame->GetServerText();
    return m_strServer;
}

// The result is true whatever happens. A failed connection, a missing key or value, or a type
// other than REG_SZ leaves the value empty, and SplitEngineExtensions then supplies the built-in
// list.
bool CVarnelApp::GetEngineExtensions(CStringList& list) {
    CString value;
    // The application's server, which the combo box's text may not be yet.
    const CString server = m_strServer;
    HKEY hRemote = nullptr, hKey = nullptr;
    // A null machine name means the local registry. The joined name is a temporary that lives
    // until the end of the whole condition, so its pointer is still valid during the call.
    if (::RegConnectRegistryA(server.IsEmpty() ? nullptr : static_cast<LPCSTR>("\\\\" + server), HKEY_LOCAL_MACHINE,
                              &hRemote) == ERROR_SUCCESS) {
        if (::RegOpenKeyExA(hRemote, CVX_PRODUCT_KEY, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
            DWORD cb = 0, type = 0;
            // Asked without a buffer, the call gives just the type and the size in bytes,
            // terminator included if it was stored.
            if (::RegQueryValueExA(hKey, CVX_ENGINE_EXTENSIONS_VALUE, nullptr, &type, nullptr, &cb) == ERROR_SUCCESS &&
                type == REG_SZ && cb > 0) {
                LPSTR p = value.GetBuffer(static_cast<int>(cb));
                if (::RegQueryValueExA(hKey, CVX_ENGINE_EXTENSIONS_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(p),
                                       &cb) != ERROR_SUCCESS)
                    cb = 0;
                // ReleaseBuffer measures the text by its terminator, so one must be there even if
                // the registry data has none. With cb 8 the null goes to p[7]; after a failed
                // second query cb is 0 and p[0] makes the value empty.
                p[cb < 1 ? 0 : cb - 1] = '\0';
                value.ReleaseBuffer();
            }
            ::RegCloseKey(hKey);
        }
        ::RegCloseKey(hRemote);
    }
    SplitEngineExtensions(value, list);
    return true;
}

void CVarnelApp::OnNewScan() {
    MTRACE("CVarnelApp::OnNewScan START");
    COnDemand dlg(nullptr);
    dlg.m_strTitle.LoadString(IDS_ND_TITLE);
    PrefillNewScan(dlg);
    if (dlg.DoModal() == IDOK) {
        // Repaints the area the dialog covered at once, because ApplyNewScan may then spend some
        // time creating a session.
        if (m_pMainWnd) m_pMainWnd->RedrawWindow();
        ApplyNewScan(dlg);
    }
    MTRACE("CVarnelApp::OnNewScan END <%s>", static_cast<LPCSTR>(m_settings.GetSwitches()));
}

void CVarnelApp::PrefillNewScan(COnDemand& dlg) {
    CSettings& s = m_settings;
    dlg.m_strServer = CurrentServer();
    dlg.m_nScanType = static_cast<int>(s.m_dwSelection);
    dlg.m_strAdminMailbox = s.m_strAdminMailbox;
    dlg.SetTargets(s.m_ScanObjects);
    DWORD options = 0;
    // Any nonzero field sets its bit: with heuristics and zips on, options becomes 0x1 | 0x4 =
    // 0x5.
    for (const auto& b : kOptionBits)
        if (s.*b.member) options |= b.bit;
    dlg.m_scanOptions.SetScanOpts(options);
    dlg.m_scanOptions.m_nAction = static_cast<int>(s.m_dwAction);
    dlg.m_scanOptions.m_nSelectFiles = static_cast<int>(s.m_bExtensionFilter);
    dlg.m_bReport = s.m_bAutoReport != 0;
    // Must run before the next step, which copies from this list when the record has no
    // extensions.
    GetEngineExtensions(m_EngineExtensions);
    // This fills the record itself, so the extensions stay there even if the dialog is cancelled.
    if (s.m_Extensions.IsEmpty()) CopyList(m_EngineExtensions, s.m_Extensions);
    // Both pointers lead to lists the application owns, which must stay in place as long as the
    // dialog uses them.
    dlg.m_pExtensions = &s.m_Extensions;
    dlg.m_pEngineExtensions = &m_EngineExtensions;
    CopyList(s.m_SubjectLines, dlg.m_subjects);
    dlg.m_bSubjectFilter = (s.m_dwSubjectFlags & kSubjectFilterOn) != 0;
    dlg.m_bQuarantineMatches = (s.m_dwSubjectFlags & kSubjectQuarantine) != 0;
    dlg.m_bScanBodies = s.m_bBody != 0;
    dlg.m_nMessageAction = static_cast<int>(s.m_dwMessageAction);
}

void CVarnelApp::ApplyNewScan(COnDemand& dlg) {
    CSettings& s = m_settings;
    s.m_dwSelection = static_cast<DWORD>(dlg.m_nScanType);
    s.m_strAdminMailbox = dlg.m_strAdminMailbox;
    // The old targets go first, then the record gets its own copies, since the dialog keeps
    // ownership of the objects in m_targets.
    s.DeleteScanObjects();
    for (POSITION pos = dlg.m_targets.GetHeadPosition(); pos;)
        s.m_ScanObjects.AddTail(new CScanObject(*static_cast<CScanObject*>(dlg.m_targets.GetNext(pos))));
    const DWORD options = dlg.m_scanOptions.GetScanOpts();
    // With options 0x5, m_bZips becomes 4 and m_bMacros 0, so these fields must be tested for
    // nonzero and not compared with 1.
    for (const auto& b : kOptionBits) s.*b.member = options & b.bit;  // the masked bit itself
    s.m_dwAction = static_cast<DWORD>(dlg.m_scanOptions.m_nAction);
    s.m_bExtensionFilter = static_cast<DWORD>(dlg.m_scanOptions.m_nSelectFiles);
    s.m_bAutoReport = dlg.m_bReport ? 1 : 0;
    CopyList(dlg.m_scanOptions.m_extensions, s.m_Extensions);
    CopyList(dlg.m_subjects, s.m_SubjectLines);
    s.m_dwSubjectFlags = (dlg.m_bSubjectFilter ? DWORD(kSubjectFilterOn) : 0u) |
                         (dlg.m_bQuarantineMatches ? DWORD(kSubjectQuarantine) : 0u);
    s.m_bBody = dlg.m_bScanBodies ? 1 : 0;
    s.m_dwMessageAction = static_cast<DWORD>(dlg.m_nMessageAction);

    // The object names; the public-folder texts first without a session.
    s.m_ObjectNames.RemoveAll();
    // Targets of type 3 are what make the public-folder texts necessary. Without one, haveTexts is
    // true at once and no session is created.
    bool needFolders = false;
    for (POSITION pos = s.m_ScanObjects.GetHeadPosition(); pos;)
        if (static_cast<CScanObject*>(s.m_ScanObjects.GetNext(pos))->m_nType == 3) needFolders = true;
    // The path holds two texts joined by a backslash: 255 + 1 + 255 characters and the terminator
    // fill 512.
    char root[256] = "", top[256] = "", path[512] = "";
    bool haveTexts = !needFolders || MISCUTIL_GetExchangePublicFoldersText(nullptr, root, top, path);
    IMAPISession* session = nullptr;
    // Declared outside the block so that it outlives the session pointer, which is released before
    // this object is destroyed.
    std::unique_ptr<AVSess> sess;
    if (!haveTexts) {
        CWaitCursor wait;
        sess = std::make_unique<AVSess>(CurrentServer());
        if (SUCCEEDED(sess->hrCreate(&session)) && session)
            haveTexts = MISCUTIL_GetExchangePublicFoldersText(session, root, top, path) != FALSE;
    }
    const CString rootName = root, rootPath = path;
    // Names are added in the order of the targets, one for each, so the two lists run in parallel.
    for (POSITION pos = s.m_ScanObjects.GetHeadPosition(); pos;) {
        const auto* t = static_cast<CScanObject*>(s.m_ScanObjects.GetNext(pos));
        s.m_ObjectNames.AddTail(ScanObjectName(t->m_strName, static_cast<ULONG>(t->m_nType), t->m_bSubFolders,
                                               haveTexts ? &rootName : nullptr, haveTexts ? &rootPath : nullptr));
    }
    if (session) session->Release();
}
