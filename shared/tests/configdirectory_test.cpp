// The configuration in the stand-in directory (MSExchangeDS started in this
// test's prefix): a save loaded again by another process equals the original
// for every tag and record; empty, foreign and damaged "Extension-Data"
// values; RemoveScan; failed directory calls.
#include "ConfigNames.h"
#include "ConfigSample.h"
#include "ConfigTrace.h"
#include "DirectoryTestUtil.h"
#include "TestKit.h"

#include <afxwin.h>
#include <dapi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::vector<std::string> g_trace;
void Capture(LPCSTR text) { g_trace.push_back(text); }

// Runs configprobe in a process of its own; its dump, and its exit code.
std::string LoadInOtherProcess(const std::string& server, DWORD& exitCode) {
    std::string out = testkit::BinDir() + "configprobe.out";
    exitCode = static_cast<DWORD>(testkit::RunBuilt("configprobe.exe", server + " \"" + out + "\"", 60000).exitCode);
    std::string dump = testkit::ReadWholeFile(out);
    DeleteFileA(out.c_str());
    return dump;
}

// Writes raw "Extension-Data" values to the configuration object.
void WriteBlobs(const std::string& server, std::vector<std::vector<uint8_t>> blobs) {
    DAPI_HANDLE h = nullptr;
    std::string container = CVX_SERVERS_CONTAINER + server;
    DAPI_PARMSA p{};
    p.dwDAPISignature = DAPI_SIGNATURE;
    p.pszDSAName = const_cast<LPSTR>(server.c_str());
    p.pszContainer = container.data();
    ASSERT_EQ(DAPIStartA(&h, &p), nullptr);
    ATT_VALUE names[2]{}, values[2]{};
    names[0] = {DAPI_STRING8, {.pszA = const_cast<LPSTR>("Directory Name")}, 14, nullptr};
    names[1] = {DAPI_STRING8, {.pszA = const_cast<LPSTR>("Extension-Data")}, 14, nullptr};
    values[0] = {DAPI_STRING8, {.pszA = const_cast<LPSTR>(CVX_CONFIG_OBJECT_NAME)}, 8, nullptr};
    std::vector<ATT_VALUE> chain(blobs.size());
    for (size_t i = 0; i < blobs.size(); ++i) {
        chain[i] = {DAPI_BINARY, {.lpBinary = blobs[i].data()}, UINT(blobs[i].size()), nullptr};
        if (i) chain[i - 1].pNextValue = &chain[i];
    }
    values[1] = blobs.empty() ? ATT_VALUE{} : chain[0];
    DAPI_ENTRY n{2, VALUE_ARRAY, names}, v{2, VALUE_ARRAY, values};
    PDAPI_EVENTA e = DAPIWriteA(h, 0x10000000, &n, &v, nullptr, nullptr, nullptr);
    EXPECT_EQ(e, nullptr) << (e ? e->dwDAPIError : 0);
    if (e) DAPIFreeMemory(e);
    DAPIEnd(&h);
}

std::vector<uint8_t> Blob(const char* name, std::vector<cvxblob::Prop> props) {
    cvxblob::Section s;
    s.hasName = true;
    s.name = cvxblob::Widen(name);
    s.props = std::move(props);
    std::vector<uint8_t> b;
    cvxblob::Pack(s, b);
    return b;
}

class ConfigDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Directory(true)) << "MSExchangeDS did not start";
        server = ComputerName();
        g_trace.clear();
        CvxSetConfigTraceSink(Capture);
    }
    void TearDown() override { CvxSetConfigTraceSink(nullptr); }
    bool Traced(const std::string& prefix) const {
        for (const auto& t : g_trace)
            if (t.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
    std::string server;
};

}  // namespace

TEST_F(ConfigDirectory, SavedConfigurationLoadsInAnotherProcess) {
    CConfigObject cfg;
    cfg.m_strServerName = server.c_str();
    FillSampleConfig(cfg);
    ASSERT_EQ(cfg.SaveConfig(), S_OK);
    DWORD rc = 1;
    std::string loaded = LoadInOtherProcess(server, rc);
    EXPECT_EQ(rc, 0u);
    // A load puts records at the head of their lists: the stored order reversed.
    EXPECT_EQ(loaded, DumpConfig(cfg, true));

    // Loaded and saved again, the object gives the same bytes back.
    CConfigObject again;
    again.m_strServerName = server.c_str();
    ASSERT_EQ(again.LoadFromDirectory(), S_OK);
    std::vector<cvxblob::Section> a, b;
    cfg.BuildSections(a);
    // Reverse the reloaded lists once more to compare packed sections.
    CConfigObject twice;
    twice.m_strServerName = server.c_str();
    ASSERT_EQ(again.SaveConfig(), S_OK);
    ASSERT_EQ(twice.LoadFromDirectory(), S_OK);
    twice.BuildSections(b);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        std::vector<uint8_t> pa, pb;
        cvxblob::Pack(a[i], pa);
        cvxblob::Pack(b[i], pb);
        EXPECT_EQ(pa, pb) << "section " << i;
    }
}

namespace {
// An application object that knows the directory names, as the scanning
// service's does.
class NamesApp : public CWinApp, public CConfigDirectoryNames {
public:
    explicit NamesApp(const std::string& server) : m_server(server.c_str()) {}
    CString GetDirectoryTextA() override { return "/o=Corvane/ou=Lab"; }
    CString GetDirectoryTextB() override { return m_server; }

private:
    CString m_server;
};
}  // namespace

TEST_F(ConfigDirectory, LoadTakesTheNamesFromTheApplication) {
    CConfigObject saved;
    saved.m_strServerName = server.c_str();
    saved.SetProperty(PR_LOG_SIZE, 4242ul);
    ASSERT_EQ(saved.SaveConfig(), S_OK);
    NamesApp app(server);
    CConfigObject cfg;
    cfg.m_strServerName = "NOSUCHSERVER";
    EXPECT_EQ(cfg.LoadFromDirectory(), S_OK);
    EXPECT_EQ(cfg.m_strServerName, server.c_str());
    EXPECT_EQ(cfg.m_strSiteDN, "/o=Corvane/ou=Lab");
    ULONG v = 0;
    cfg.GetProperty(PR_LOG_SIZE, &v);
    EXPECT_EQ(v, 4242u);
}

TEST_F(ConfigDirectory, EmptyAndDamagedValues) {
    WriteBlobs(server, {});
    {
        CConfigObject cfg;
        cfg.m_strServerName = server.c_str();
        cfg.m_BlockExtList.AddTail("EXE");
        EXPECT_EQ(cfg.LoadFromDirectory(), S_FALSE);
        EXPECT_TRUE(cfg.m_BlockExtList.IsEmpty());
        EXPECT_TRUE(Traced("<CConfigObject::DoLoadReally> END - DAPI_NO_VALUE"));
    }
    auto good = Blob("TRSKLOG", {cvxblob::Prop::Long(PR_LOG_SIZE, 777)});
    auto badSig = Blob("TRSKUPDATE", {cvxblob::Prop::Long(PR_UPD_SOURCE, 2)});
    badSig[2 * 10 + 2] ^= 1;
    auto badVersion = Blob("TRSKUPDATE", {cvxblob::Prop::Long(PR_UPD_SOURCE, 2)});
    badVersion[2 * 10 + 6] = 2;
    auto headerOnly = Blob("TRSKTRUST", {});
    // A tag stored in another section than its own is applied all the same.
    auto foreign = Blob("TRSKADMIN", {cvxblob::Prop::Long(PR_TRUST_TYPE, 1)});
    cvxblob::Prop sched;
    sched.tag = PR_SCHEDULE;
    sched.bins = {{}, {1, 2, 3}};
    auto schedule = Blob("TRSKSCHEDULE", {sched});
    WriteBlobs(server, {badSig, good, badVersion, headerOnly, foreign, schedule, {0xFF}});
    CConfigObject cfg;
    cfg.m_strServerName = server.c_str();
    EXPECT_EQ(cfg.LoadFromDirectory(), S_OK);
    ULONG v = 0;
    cfg.GetProperty(PR_LOG_SIZE, &v);
    EXPECT_EQ(v, 777u);
    cfg.GetProperty(PR_UPD_SOURCE, &v);
    EXPECT_EQ(v, 0u);
    cfg.GetProperty(PR_TRUST_TYPE, &v);
    EXPECT_EQ(v, 1u);
    EXPECT_TRUE(cfg.m_EventList.IsEmpty());
}

TEST_F(ConfigDirectory, EmptyScheduleIsOneZeroLengthValue) {
    CConfigObject cfg;
    cfg.m_strServerName = server.c_str();
    std::vector<cvxblob::Section> s;
    cfg.BuildSections(s);
    ASSERT_EQ(s.size(), 12u);
    ASSERT_TRUE(s[6].NameIs("TRSKSCHEDULE"));
    ASSERT_EQ(s[6].props.size(), 1u);
    ASSERT_EQ(s[6].props[0].bins.size(), 1u);
    EXPECT_TRUE(s[6].props[0].bins[0].empty());
    // The packed section bytes: name, header, one record, one 8-byte value record.
    std::vector<uint8_t> packed;
    ASSERT_EQ(cvxblob::Pack(s[6], packed), cvxblob::kOk);
    EXPECT_EQ(packed.size(), 2u * 12 + 2 + 12 + 16 + 8);
    ASSERT_EQ(cfg.SaveConfig(), S_OK);
    CConfigObject back;
    back.m_strServerName = server.c_str();
    EXPECT_EQ(back.LoadFromDirectory(), S_OK);
    EXPECT_TRUE(back.m_EventList.IsEmpty());
}

TEST_F(ConfigDirectory, EventPositionsAndAdminSettings) {
    CConfigObject cfg;
    FillSampleConfig(cfg);
    auto* withTargets = static_cast<CEventObject*>(cfg.m_EventList.GetHead());
    auto* without = static_cast<CEventObject*>(cfg.m_EventList.GetTail());
    auto r1 = cfg.PackEvent(*withTargets);
    auto r2 = cfg.PackEvent(*without);
    EXPECT_EQ(r1.props[16].tag, PR_EVT_UNTIL);
    EXPECT_EQ(r2.props[12].tag, PR_EVT_UNTIL);
    EXPECT_EQ(r1.props.back().tag, PR_EVT_EXT);
    // The administration's writer adds its settings; the reader keeps them.
    without->m_dwSetting38 = 0x38;
    without->m_dwSetting39 = 0x39;
    without->m_dwSetting3A = 0x3A;
    without->m_TextList37.AddTail("a subject");
    auto admin = cfg.PackEvent(*without, true);
    std::unique_ptr<CEventObject> back(CConfigObject::EventFromRecord(admin));
    EXPECT_EQ(back->m_dwSetting38, 0x38u);
    EXPECT_EQ(back->m_dwSetting3A, 0x3Au);
    ASSERT_EQ(back->m_TextList37.GetCount(), 1);
    EXPECT_EQ(back->m_tStart, without->m_tStart);
    // A short record loads what it has and nothing past its end.
    cvxblob::Section shortRec;
    shortRec.props.assign(r1.props.begin(), r1.props.begin() + 14);
    std::unique_ptr<CEventObject> partial(CConfigObject::EventFromRecord(shortRec));
    EXPECT_EQ(partial->m_strName, "Nightly");
    EXPECT_EQ(partial->m_ScanList.GetCount(), 2);
}

TEST_F(ConfigDirectory, RemoveScanDropsEveryRecordOfTheName) {
    CConfigObject cfg;
    cfg.m_strServerName = server.c_str();
    FillSampleConfig(cfg);
    cfg.m_EventList.AddTail(new CEventObject(*static_cast<CEventObject*>(cfg.m_EventList.GetHead())));
    ASSERT_EQ(cfg.SaveConfig(), S_OK);
    CEventObject nightly;
    nightly.SetName("Nightly");
    cfg.RemoveScan(&nightly);
    CConfigObject back;
    back.m_strServerName = server.c_str();
    ASSERT_EQ(back.LoadFromDirectory(), S_OK);
    ASSERT_EQ(back.m_EventList.GetCount(), 1);
    EXPECT_EQ(static_cast<CEventObject*>(back.m_EventList.GetHead())->m_strName, "Weekly");
    // Everything else is as saved.
    EXPECT_EQ(DumpConfig(back, false, false), DumpConfig(cfg, true, false));
    CEventObject other;
    other.SetName("NotStored");
    back.RemoveScan(&other);
    CConfigObject again;
    again.m_strServerName = server.c_str();
    ASSERT_EQ(again.LoadFromDirectory(), S_OK);
    EXPECT_EQ(again.m_EventList.GetCount(), 1);
}

// A save that cannot reach the directory returns the failure; the errors are
// traced with their codes and texts.
TEST_F(ConfigDirectory, FailedSaveReturnsTheFailure) {
    CConfigObject unknown;
    unknown.m_strServerName = "NOSUCHSERVER";
    HRESULT hr = unknown.SaveConfig();
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_TRUE(unknown.HasDapiError());
    EXPECT_TRUE(Traced("DAPI Call Failed failed <"));

    ASSERT_TRUE(Directory(false));
    g_trace.clear();
    CConfigObject cfg;
    cfg.m_strServerName = server.c_str();
    hr = cfg.SaveConfig();
    EXPECT_EQ(static_cast<DWORD>(hr), 0xC00000B5u);  // DAPI_E_DSA_UNAVAILABLE
    CString name, text;
    DWORD code = 0;
    EXPECT_TRUE(cfg.GetDapiError(name, text, code));
    EXPECT_EQ(code, 0xC00000B5u);
    // Two directory errors, each traced with its own code and text.
    std::vector<std::string> lines;
    for (const auto& t : g_trace)
        if (t.rfind("DAPI Call Failed failed <", 0) == 0) lines.push_back(t);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("DAPI Call Failed failed <c00000b5> - ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("DAPI Call Failed failed <c00000b6> - ", 0), 0u) << lines[1];
    EXPECT_GT(lines[0].size(), std::string("DAPI Call Failed failed <c00000b5> - ").size());
    EXPECT_EQ(cfg.LoadFromDirectory(), S_FALSE);
    ASSERT_TRUE(Directory(true));
}

// A load the directory fails leaves the settings loaded before (a service
// restarted while the directory is away must not go on with none); the next
// load that reaches it replaces them.
TEST_F(ConfigDirectory, FailedLoadKeepsTheLoadedSettings) {
    CConfigObject saved;
    saved.m_strServerName = server.c_str();
    saved.SetProperty(PR_QTINE_TYPE, 1ul);
    saved.m_BlockExtList.AddTail("EXE");
    ASSERT_EQ(saved.SaveConfig(), S_OK);
    CConfigObject cfg;
    cfg.m_strServerName = server.c_str();
    ASSERT_EQ(cfg.LoadFromDirectory(), S_OK);
    EXPECT_FALSE(cfg.HasDapiError());

    ASSERT_TRUE(Directory(false));
    EXPECT_EQ(cfg.LoadFromDirectory(), S_FALSE);
    EXPECT_TRUE(cfg.HasDapiError());
    ULONG type = 0;
    EXPECT_EQ(cfg.GetProperty(PR_QTINE_TYPE, &type), S_OK);
    EXPECT_EQ(type, 1u);
    ASSERT_EQ(cfg.m_BlockExtList.GetCount(), 1);
    EXPECT_EQ(cfg.m_BlockExtList.GetHead(), "EXE");

    ASSERT_TRUE(Directory(true));
    saved.m_BlockExtList.RemoveAll();
    ASSERT_EQ(saved.SaveConfig(), S_OK);
    EXPECT_EQ(cfg.LoadFromDirectory(), S_OK);
    EXPECT_FALSE(cfg.HasDapiError());
    EXPECT_TRUE(cfg.m_BlockExtList.IsEmpty());
}
