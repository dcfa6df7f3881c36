// The agent session against the stand-in directory (MSExchangeDS started in
// this test's prefix): names from the site information, the container, the
// agent object found or created once, names that would break the import
// line refused.
#include "AVSess.h"
#include "ConfigTrace.h"
#include "MapiInit.h"
#include "MiscUtil.h"
#include "DirectoryTestUtil.h"
#include "StoreClient.h"

#include <dapi.h>
#include <gtest/gtest.h>

namespace {

std::vector<std::string> g_trace;
void Capture(LPCSTR text) { g_trace.push_back(text); }

// The first value of an object's text attribute, or "" when the directory
// has no such object or value.
std::string FirstText(const std::string& server, const CString& dn, const char* attribute) {
    DAPI_HANDLE h = nullptr;
    DAPI_PARMSA p{};
    p.dwDAPISignature = DAPI_SIGNATURE;
    p.pszDSAName = const_cast<LPSTR>(server.c_str());
    if (DAPIStartA(&h, &p)) return "?";
    ATT_VALUE name{DAPI_STRING8, {.pszA = const_cast<LPSTR>(attribute)}, UINT(strlen(attribute)), nullptr};
    DAPI_ENTRY names{1, VALUE_ARRAY, &name};
    PDAPI_ENTRY values = nullptr, attrs = nullptr;
    CString d = dn;
    PDAPI_EVENTA e = DAPIReadA(h, 0, d.GetBuffer(0), &names, &values, &attrs);
    std::string out;
    if (!e && values && values->unAttributes && values->rgEntryValues[0].DapiType == DAPI_STRING8)
        out = values->rgEntryValues[0].Value.pszA;
    if (e) DAPIFreeMemory(e);
    if (values) DAPIFreeMemory(values);
    if (attrs) DAPIFreeMemory(attrs);
    DAPIEnd(&h);
    return out;
}

std::string ClassOf(const std::string& server, const CString& dn) { return FirstText(server, dn, "Obj-Class"); }

// The ids of the store's mailboxes with this address.
std::vector<uint64_t> StoreMailboxes(const std::string& address) {
    std::vector<uint64_t> ids;
    StoreClient c;
    storepipe::Encoder list(storepipe::kListMailboxes);
    long status = -1;
    std::vector<uint8_t> body;
    size_t at = 0;
    if (!c.Connect() || !c.Call(list, status, body, at) || status != 0) {
        ADD_FAILURE() << "the store's mailbox list";
        return ids;
    }
    storepipe::Reader r(std::span<const uint8_t>(body).subspan(at));
    uint32_t n = 0;
    r.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        storepipe::Mailbox m;
        if (!r.Get(m)) break;
        if (_stricmp(m.address.c_str(), address.c_str()) == 0) ids.push_back(m.id);
    }
    return ids;
}

void DeleteObject(const std::string& server, const CString& dn) {
    DAPI_HANDLE h = nullptr;
    DAPI_PARMSA p{};
    p.dwDAPISignature = DAPI_SIGNATURE;
    p.pszDSAName = const_cast<LPSTR>(server.c_str());
    ASSERT_EQ(DAPIStartA(&h, &p), nullptr);
    CString d = dn;
    ATT_VALUE names[2] = {{DAPI_STRING8, {.pszA = const_cast<LPSTR>("Obj-Dist-Name")}, 13, nullptr},
                          {DAPI_STRING8, {.pszA = const_cast<LPSTR>("Mode")}, 4, nullptr}};
    ATT_VALUE values[2] = {{DAPI_STRING8, {.pszA = d.GetBuffer(0)}, UINT(d.GetLength()), nullptr},
                           {DAPI_STRING8, {.pszA = const_cast<LPSTR>("Delete")}, 6, nullptr}};
    DAPI_ENTRY n{2, VALUE_ARRAY, names}, v{2, VALUE_ARRAY, values};
    PDAPI_EVENTA e = DAPIWriteA(h, DAPI_WRITE_DELETE, &n, &v, nullptr, nullptr, nullptr);
    EXPECT_EQ(e, nullptr) << (e ? e->dwDAPIError : 0);
    if (e) DAPIFreeMemory(e);
    DAPIEnd(&h);
}

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Directory(true));
        server = ComputerName();
        g_trace.clear();
        CvxSetConfigTraceSink(Capture);
    }
    void TearDown() override { CvxSetConfigTraceSink(nullptr); }
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const auto& t : g_trace) n += t.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    std::string server;
};

}  // namespace

TEST_F(Session, NamesFromTheSiteInformation) {
    AVSess s("");
    EXPECT_EQ(s.GetServerName(), server.c_str());
    EXPECT_EQ(s.GetSiteDN(), "/o=Corvane/ou=Lab");
    EXPECT_EQ(s.GetSiteShortName(), "Lab");
    EXPECT_EQ(s.GetAgentDisplayName(), CString("Corvane for Exchange (") + server.c_str() + ")");
    // The first container of the site outside the configuration.
    EXPECT_EQ(s.GetAgentDN(), CString("/o=Corvane/ou=Lab/cn=Recipients/cn=ZYTLab") + server.c_str());
    EXPECT_FALSE(s.HasDapiError());

    AVSess unknown("NOSUCHSERVER");
    EXPECT_TRUE(unknown.HasDapiError());
    CString name, text;
    DWORD code = 0;
    EXPECT_TRUE(unknown.GetDapiError(name, text, code));
    EXPECT_EQ(name, ".");
    EXPECT_NE(code, 0u);
}

namespace {

std::string Inf(const char* section, const char* key) {
    char sys[MAX_PATH], buf[512];
    GetSystemDirectoryA(sys, MAX_PATH);
    GetPrivateProfileStringA(section, key, "(none)", buf, sizeof buf, (std::string(sys) + "\\MAPISVC.INF").c_str());
    return buf;
}

// The names of the profiles MAPI knows.
std::vector<std::string> Profiles() {
    std::vector<std::string> out;
    LPPROFADMIN admin = nullptr;
    if (FAILED(CvxMAPIAdminProfiles(0, &admin))) return out;
    LPMAPITABLE table = nullptr;
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(1, cols) = {1, {PR_DISPLAY_NAME_A}};
    if (SUCCEEDED(admin->GetProfileTable(0, &table)) &&
        SUCCEEDED(CvxHrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&cols), &rows))) {
        for (ULONG i = 0; i < rows->cRows; ++i)
            if (rows->aRow[i].lpProps[0].ulPropTag == PR_DISPLAY_NAME_A) out.push_back(rows->aRow[i].lpProps[0].Value.lpszA);
        CvxFreeProws(rows);
    }
    if (table) table->Release();
    admin->Release();
    return out;
}

// A logon of the agent: the session's identity and a store it can open.
void LogOnAndCheck(AVSess& s) {
    IMAPISession* session = nullptr;
    HRESULT hr = s.hrCreate(&session);
    if (FAILED(hr))  // the session's own account of what failed
        for (const auto& t : g_trace) ADD_FAILURE() << t;
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(s.GetProfileName().IsEmpty());  // the profile lived only for the logon
    LPMAPITABLE stores = nullptr;
    EXPECT_EQ(session->GetMsgStoresTable(0, &stores), S_OK);
    ULONG count = 0;
    if (stores) {
        stores->GetRowCount(0, &count);
        stores->Release();
    }
    EXPECT_GT(count, 0u);
    session->Logoff(0, 0, 0);
    session->Release();
}

}  // namespace

// A fresh agent: the session creates its object by an import, the
// directory gives it its addresses, and the agent logs on through a
// temporary profile, once per hrCreate; the store makes its mailbox at the
// first logon and the later ones reuse it. The agent object is then found,
// not created again. No profile is left, and the service's sections stay in
// MAPISVC.INF without its "Services" entry.
TEST_F(Session, AgentLogsOnAndReusesItsMailbox) {
    ASSERT_TRUE(TestService("MSExchangeIS", true));
    CString agent;
    {
        AVSess s("");
        agent = s.GetAgentDN();
    }
    DeleteObject(server, agent);
    const std::string address = "ZYTLab" + server + "@lab.corvane.example";
    ASSERT_TRUE(StoreMailboxes(address).empty());
    g_trace.clear();
    std::vector<uint64_t> first;
    {
        AVSess s("");
        LogOnAndCheck(s);
        EXPECT_EQ(FirstText(server, agent, "Proxy-Addresses"), "SMTP:" + address);
        first = StoreMailboxes(address);
        EXPECT_EQ(first.size(), 1u);
        LogOnAndCheck(s);  // each logon with a profile of its own
    }
    {
        AVSess s("");
        LogOnAndCheck(s);
    }
    EXPECT_EQ(StoreMailboxes(address), first);
    EXPECT_EQ(Count("AVSess::hrMyEDKImportObject START"), 1);
    EXPECT_EQ(Count("AVSess::hrDirectoryObjectExists START"), 4);  // probe, check after the import, probe
    EXPECT_EQ(ClassOf(server, agent), "Mailbox-Agent");
    for (const auto& p : Profiles()) EXPECT_NE(p.rfind("Temp ZYT ", 0), 0u) << p;
    EXPECT_EQ(Inf("Services", "MSEMS_ZORazar"), "(none)");
    EXPECT_EQ(Inf("MSEMS_ZORazar", "Sections"), "MSEMS_ZORazar_Section");
    EXPECT_EQ(Inf("MSEMS_ZORazar_MDB", "660b001e"), std::string(static_cast<LPCSTR>(agent)));
    EXPECT_EQ(Inf("MSEMS_ZORazar_Section", "66000003"), "01050000");
}

TEST_F(Session, ProfileNameAndAdministratorDefaults) {
    SYSTEMTIME st{2001, 3, 0, 5, 14, 7, 9, 7};
    EXPECT_EQ(AVSess::ProfileNameFor(st, 12345678), "Temp ZYT 05/03/2001:14070900712345678");
    EXPECT_EQ(AVSess::ProfileNameFor(st, 42), "Temp ZYT 05/03/2001:14070900700000042");

    const char kAdmin[] = "SOFTWARE\\Microsoft\\Exchange\\MSExchangeAdminCommon";
    auto read = [&](const char* value) {
        char buf[64] = "(none)";
        DWORD cb = sizeof buf, type = 0;
        HKEY h;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kAdmin, 0, KEY_READ, &h) == ERROR_SUCCESS) {
            if (RegQueryValueExA(h, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) != ERROR_SUCCESS)
                strcpy(buf, "(none)");
            else if (type == REG_DWORD)
                snprintf(buf, sizeof buf, "%lu", *reinterpret_cast<DWORD*>(buf));
            RegCloseKey(h);
        }
        return std::string(buf);
    };
    auto setLang = [&](DWORD lang) {
        RegDeleteKeyA(HKEY_CURRENT_USER, kAdmin);
        HKEY h;
        RegCreateKeyExA(HKEY_CURRENT_USER, kAdmin, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
        RegSetValueExA(h, "AdminLangID", 0, REG_DWORD, reinterpret_cast<BYTE*>(&lang), sizeof lang);
        RegCloseKey(h);
    };
    RegDeleteKeyA(HKEY_CURRENT_USER, kAdmin);
    { AVSess s(""); }
    EXPECT_EQ(read("AdminLangID"), "1033");
    EXPECT_EQ(read("ANGAutotextFormat"), "%First%1Last");
    EXPECT_EQ(read("DNGAutotextFormat"), "%First %Last");
    setLang(1031);
    { AVSess s(""); }
    EXPECT_EQ(read("AdminLangID"), "1031");
    EXPECT_EQ(read("ANGAutotextFormat"), "(none)");
    setLang(1041);
    { AVSess s(""); }
    EXPECT_EQ(read("AdminLangID"), "1033");
    EXPECT_EQ(read("DNGAutotextFormat"), "%First %Last");
}

// The public-folder names from the public store of a session, kept in the
// registry for callers without one.
TEST_F(Session, PublicFolderNamesFromTheStoreThenTheCache) {
    ASSERT_TRUE(TestService("MSExchangeIS", true));
    AVSess s("");
    IMAPISession* session = nullptr;
    ASSERT_EQ(s.hrCreate(&session), S_OK);
    char root[128] = {}, top[128] = {}, path[256] = {};
    EXPECT_TRUE(MISCUTIL_GetExchangePublicFoldersText(session, root, top, path));
    session->Logoff(0, 0, 0);
    session->Release();
    EXPECT_NE(root[0], 0);
    EXPECT_NE(top[0], 0);
    EXPECT_EQ(std::string(path), std::string(root) + "\\" + top);
    char root2[128] = {}, top2[128] = {}, path2[256] = {};
    EXPECT_TRUE(MISCUTIL_GetExchangePublicFoldersText(nullptr, root2, top2, path2));
    EXPECT_STREQ(path2, path);
}

// A session that misses the agent object creates it once, by an import, and
// later sessions find it (the probe is a read); each logs on.
TEST_F(Session, AgentObjectCreatedOnceThenFound) {
    ASSERT_TRUE(TestService("MSExchangeIS", true));
    CString agent;
    {
        AVSess s("");
        agent = s.GetAgentDN();
    }
    ASSERT_EQ(ClassOf(server, agent), "Mailbox-Agent");
    DeleteObject(server, agent);
    ASSERT_EQ(ClassOf(server, agent), "");
    for (int round = 0; round < 2; ++round) {
        g_trace.clear();
        AVSess s("");
        IMAPISession* session = nullptr;
        EXPECT_EQ(s.hrCreate(&session), S_OK);
        if (session) session->Release();
        EXPECT_EQ(ClassOf(server, agent), "Mailbox-Agent");
        EXPECT_EQ(Count("AVSess::hrMyEDKImportObject START"), round == 0 ? 1 : 0);
    }
}

// Without a directory the session still builds; the logon fails and says so.
TEST_F(Session, LogonFailsWithoutTheDirectory) {
    ASSERT_TRUE(TestService("MSExchangeIS", false));
    ASSERT_TRUE(Directory(false));
    {
        AVSess s("");
        IMAPISession* session = nullptr;
        EXPECT_TRUE(FAILED(s.hrCreate(&session)));
        EXPECT_EQ(session, nullptr);
        EXPECT_TRUE(s.HasDapiError());
    }
    ASSERT_TRUE(Directory(true));
}
