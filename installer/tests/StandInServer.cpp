// Test support: see StandInServer.h.
#include "StandInServer.h"

#include "AVSess.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "MiscUtil.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <prsht.h>

#include "Edk.h"
#include "edkmdb.h"
#include "../MailboxLogon.h"  // beside the MAPI stand-in
#include <mapiform.h>
#include <mapiutil.h>

namespace {
// ExpectImported builds the expected folder name from this, so the preparation must have run
// earlier in the same process.
std::string g_publicPath;  // as PrepareServerForImport found it
}  // namespace

// Brings the server to the state an import expects: both services running, a public folder Sales
// and a saved configuration. On failure *pWhy names the step that stopped it.
bool PrepareServerForImport(std::string* pWhy, std::string* pPublicPath)
{
    if (!testkit::StartAndWait("MSExchangeDS") || !testkit::StartAndWait("MSExchangeIS")) {
        *pWhy = "the stand-in server did not start";
        return false;
    }
    std::string server = testkit::ComputerName();
    AVSess sess("");
    LPMAPISESSION session = nullptr;
    if (FAILED(sess.hrCreate(&session))) {
        *pWhy = "no agent session";
        return false;
    }
    LPMDB store = nullptr;
    LPMAPIFOLDER top = nullptr, sales = nullptr;
    // The chain stops at the first failure and leaves the later pointers null, which the release
    // loop allows for. OPEN_IF_EXISTS lets the preparation be repeated on the same store.
    bool ok = SUCCEEDED(HrOpenExchangePublicStore(session, &store)) &&
              SUCCEEDED(HrOpenExchangePublicFolders(store, &top)) &&
              SUCCEEDED(top->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Sales"), nullptr, nullptr,
                                          OPEN_IF_EXISTS, &sales));
    char szRoot[128] = {}, szPath[256] = {};
    ok = ok && MISCUTIL_GetExchangePublicFoldersText(session, szRoot, nullptr, szPath);
    *pPublicPath = g_publicPath = szPath;
    // Released from the folder up to the store, and before the session they were opened through is
    // logged off.
    for (IUnknown* p : {static_cast<IUnknown*>(sales), static_cast<IUnknown*>(top), static_cast<IUnknown*>(store)})
        if (p) p->Release();
    session->Logoff(0, 0, 0);
    session->Release();
    if (!ok) {
        *pWhy = "no public folder Sales";
        return false;
    }
    CConfigObject first;  // the first configuration the set-up writes
    // The site and server names tell the object where it is stored, so they are set before saving,
    // just as LoadServerConfig sets them before loading.
    first.m_strSiteDN = sess.GetSiteName();
    first.m_strServerName = server.c_str();
    // Only S_OK passes; another success code counts as a failure here.
    if (first.SaveConfig() != S_OK) {
        *pWhy = "no first configuration";
        return false;
    }
    return true;
}

std::string WriteImportFile(const std::string& folder, const std::string& publicPath)
{
    // The folder must come with its closing backslash, because the name is simply appended.
    std::string file = folder + "server.ini";
    // Each list but the last mixes names that exist with names that do not. ExpectImported relies
    // on these entries and their order, so the two must change together.
    testkit::WriteWholeFile(file, "[Product]\r\nCode=$$CVX50E55$$\r\n"
                                  "[Administration]\r\nMailboxes=Nobody Known,Alice Example\r\n"
                                  "[On-Demand]\r\nODScanFolders=" + publicPath + "\\Sales:sub,Ghost Person,Bob Example," +
                                  publicPath + "\\Missing\r\n"
                                  "[Encryption]\r\nEncTrustMailboxes=Bob Example\r\n");
    return file;
}

bool LoadServerConfig(CConfigObject& cfg)
{
    AVSess sess("");
    cfg.m_strSiteDN = sess.GetSiteName();
    cfg.m_strServerName = testkit::ComputerName().c_str();
    return cfg.DoLoadReally() == S_OK;
}

namespace {
// The parts of a scan object that the test compares. The defaulted comparison lets whole vectors
// be checked in one step.
struct Found {
    std::string name;
    LONG type;
    ULONG sub;
    bool hasId;
    bool operator==(const Found&) const = default;
};
// Googletest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Found. It makes a mismatch readable.
void PrintTo(const Found& f, std::ostream* os) { *os << f.name << " type " << f.type << " sub " << f.sub << (f.hasId ? " id" : " no id"); }
}  // namespace

void ExpectImported(CConfigObject& back)
{
    std::vector<Found> od;
    // GetNext returns the current element and moves pos on; pos becomes null after the last one.
    for (POSITION pos = back.m_ODList.GetHeadPosition(); pos;) {
        auto* p = static_cast<CScanObject*>(back.m_ODList.GetNext(pos));
        // An entry id of one byte or less counts as no id.
        od.push_back({std::string(p->m_strName), p->m_nType, p->m_bSubFolders, p->m_cbEntryID > 1});
    }
    // In the file's order; the unknown mailbox and the missing folder are left out.
    std::vector<Found> expected = {{g_publicPath + "\\Sales", 3, 1, true}, {"Bob Example", 6, 1, true}};
    // Compares number, order and content at once. Bob Example is expected with sub 1 although his
    // entry in the file has no ":sub".
    EXPECT_EQ(od, expected);
    // Asserted, not expected, because GetHead must not be called on an empty list. A count of one
    // also shows that "Nobody Known" was dropped.
    ASSERT_EQ(back.m_NotifyList.GetCount(), 1);
    auto* admin = static_cast<CNotifyObject*>(back.m_NotifyList.GetHead());
    EXPECT_EQ(std::string(admin->m_strDisplayName), "Alice Example");
    EXPECT_GT(admin->m_cbEntryID, 1u);
    ASSERT_EQ(back.m_TrustList.GetCount(), 1);
    auto* trusted = static_cast<CTrustObject*>(back.m_TrustList.GetHead());
    EXPECT_EQ(std::string(trusted->m_strDisplayName), "Bob Example");
    EXPECT_GT(trusted->m_cbEntryID, 1u);
}

namespace {
constexpr IID kIidModifyTable = {0x2d734cb0, 0x53fd, 0x101b, {0xb1, 0x9d, 0x08, 0x00, 0x2b, 0x30, 0x56, 0xe3}};
}  // namespace

// *pForm is written only when the form was found; a property the form lacks leaves its field at
// the default. Each return after a successful MAPIInitialize is matched by MAPIUninitialize.
HRESULT ResolveLibraryForm(const char* messageClass, LibraryForm* pForm)
{
    // As a user of the organisation, not as the agent: the agent's session
    // would make the agent again after a removal.
    HRESULT hr = MAPIInitialize(nullptr);
    if (FAILED(hr)) return hr;
    const std::string mailbox = std::string(AVSess("").GetSiteName()) + "/cn=Recipients/cn=alice";
    LPMAPISESSION session = nullptr;
    // The tick count keeps the profile names of successive calls apart.
    hr = exchange::LogOnMailboxProfile("Forms check " + std::to_string(GetTickCount()), mailbox,
                                       testkit::ComputerName(), &session);
    if (FAILED(hr)) {
        MAPIUninitialize();
        return hr;
    }
    LPMAPIFORMMGR mgr = nullptr;
    LPMAPIFORMINFO info = nullptr;
    hr = MAPIOpenFormMgr(session, &mgr);
    // The exact match keeps MAPI from answering with the form of a parent class when the class
    // itself has none.
    if (SUCCEEDED(hr)) hr = mgr->ResolveMessageClass(messageClass, MAPIFORM_EXACTMATCH, nullptr, &info);
    if (SUCCEEDED(hr)) {
        *pForm = LibraryForm{};
        LPSPropValue v = nullptr;
        if (SUCCEEDED(HrGetOneProp(info, PR_DISPLAY_NAME_A, &v))) pForm->name = v->Value.lpszA;
        MAPIFreeBuffer(v);
        // Cleared before the next read, so that a failed read does not free the previous buffer a
        // second time.
        v = nullptr;
        if (SUCCEEDED(HrGetOneProp(info, PR_FORM_VERSION_A, &v))) pForm->version = v->Value.lpszA;
        MAPIFreeBuffer(v);
        v = nullptr;
        if (SUCCEEDED(HrGetOneProp(info, PROP_TAG(PT_LONG, 0x3FF1) /* PR_MESSAGE_LOCALE_ID */, &v)))
            pForm->locale = LCID(v->Value.l);
        MAPIFreeBuffer(v);
    }
    if (info) info->Release();
    if (mgr) mgr->Release();
    session->Logoff(0, 0, 0);
    session->Release();
    MAPIUninitialize();
    return hr;
}

// Maps each forms folder's name to its members' ids and rights. The result is empty when the
// session or the registry folder cannot be opened.
std::map<std::string, std::map<LONGLONG, LONG>> OrgFormsFolders()
{
    std::map<std::string, std::map<LONGLONG, LONG>> out;
    AVSess sess("");
    LPMAPISESSION session = nullptr;
    LPMDB store = nullptr;
    if (FAILED(sess.hrCreate(&session))) return out;
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    LPMAPIFOLDER registry = nullptr;
    ULONG type = 0;
    if (SUCCEEDED(HrOpenExchangePublicStore(session, &store)) &&
        SUCCEEDED(HrMAPIFindFolderEx(store, '\\', "@PR_NON_IPM_SUBTREE_ENTRYID\\EFORMS REGISTRY", &cb, &eid)) &&
        SUCCEEDED(store->OpenEntry(cb, eid, nullptr, MAPI_BEST_ACCESS, &type,
                                   reinterpret_cast<LPUNKNOWN*>(&registry)))) {
        LPMAPITABLE h = nullptr;
        LPSRowSet rows = nullptr;
        // The column order fixes the indexes below: lpProps[0] is the name, lpProps[1] the entry
        // id.
        SizedSPropTagArray(2, cols) = {2, {PR_DISPLAY_NAME_A, PR_ENTRYID}};
        if (SUCCEEDED(registry->GetHierarchyTable(0, &h)) &&
            SUCCEEDED(HrQueryAllRows(h, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows))) {
            for (ULONG i = 0; i < rows->cRows; ++i) {
                // The entry is made before the access list is read, so a folder whose list cannot
                // be read still appears, with no members.
                auto& members = out[rows->aRow[i].lpProps[0].Value.lpszA];
                const SBinary& id = rows->aRow[i].lpProps[1].Value.bin;
                LPMAPIFOLDER f = nullptr;
                LPEXCHANGEMODIFYTABLE acl = nullptr;
                LPMAPITABLE t = nullptr;
                LPSRowSet r = nullptr;
                SizedSPropTagArray(2, aclCols) = {2, {PR_MEMBER_ID, PR_MEMBER_RIGHTS}};
                if (SUCCEEDED(store->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, &type,
                                               reinterpret_cast<LPUNKNOWN*>(&f))) &&
                    SUCCEEDED(f->OpenProperty(PR_ACL_TABLE, &kIidModifyTable, 0, 0,
                                              reinterpret_cast<LPUNKNOWN*>(&acl))) &&
                    SUCCEEDED(acl->GetTable(0, &t)) &&
                    SUCCEEDED(HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&aclCols), nullptr, nullptr, 0,
                                             &r)))
                    for (ULONG j = 0; j < r->cRows; ++j)
                        members[r->aRow[j].lpProps[0].Value.li.QuadPart] = r->aRow[j].lpProps[1].Value.l;
                if (r) FreeProws(r);
                // The table goes first, then the object it came from, then the folder. Any of them
                // may be null if the chain above stopped early.
                for (IUnknown* p : {static_cast<IUnknown*>(t), static_cast<IUnknown*>(acl),
                                    static_cast<IUnknown*>(f)})
                    if (p) p->Release();
            }
        }
        if (rows) FreeProws(rows);
        if (h) h->Release();
    }
    if (registry) registry->Release();
    if (eid) MAPIFreeBuffer(eid);
    if (store) store->Release();
    session->Logoff(0, 0, 0);
    session->Release();
    return out;
}


std::pair<LONG, LONG> DefaultAndAgentRights(const std::map<LONGLONG, LONG>& members)
{
    // -1 stands for "no such member", which differs from a member with rights 0.
    LONG def = -1, other = -1;
    // Member id 0 is the default entry and any other id goes to the second value. With {0: 0, 5:
    // 2043} the result is (0, 2043). With several other members the highest id wins, since a map
    // runs in ascending order.
    for (auto [id, rights] : members) (id == 0 ? def : other) = rights;
    return {def, other};
}

// Starts the administrator program, counts the tabs of its property sheet and closes it again.
// Returns -1 when the program did not start, did not report ready or showed no such sheet.
int AdministratorPages()
{
    const std::string event = "Local\\CvxInstAdminUp" + std::to_string(GetCurrentProcessId());
    // Created before the program starts, so that it exists when its name is passed on. It is
    // manual-reset and stays signalled once set.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
    std::string cmd = "\"" + testkit::BinDir() + "admin.exe\" /ready " + event;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    int pages = -1;
    if (ready && CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        // Waiting on the process as well ends the wait at once if the program quits early. Only
        // index 0, the event, counts as ready.
        HANDLE both[2] = {ready, pi.hProcess};
        HWND sheet = nullptr;
        if (WaitForMultipleObjects(2, both, FALSE, 120000) == WAIT_OBJECT_0 &&
            (sheet = FindWindowA(nullptr, (testkit::ComputerName() + " Properties").c_str()))) {
            HWND tabs = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
            pages = int(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0));
            // Posted instead of sent, so this thread does not wait inside the sheet's own closing.
            PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        }
        // Also reached when no sheet was found: the program then gets 30 seconds to end by itself
        // before it is terminated.
        if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    if (ready) CloseHandle(ready);
    return pages;
}
