// Mirlo32.exe installed by its own "install" and driven through the service
// control manager on the stand-in server: the service's registration, the
// on-access block and the running event while it runs, the store's Pestscan
// values and the body-scan service by "Mode" (with the ESE fallback), a stop
// during the start, a body-scan service that never gets stopped, and what a
// stop takes down.
#include "ConfigNames.h"
#include "ConfigObject.h"
#include "ExchangeNames.h"
#include "GadrelinService.h"
#include "OnAccessBlock.h"
#include "OutsideTestKit.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "ServiceTestConfig.h"
#include "MapiTestLogon.h"
#include "MirloTestKit.h"

#include "Edk.h"

#include <dapi.h>
#include <mapiform.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mirlotest::kService;
using mirlotest::Send;

std::string Computer()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = sizeof name;
    GetComputerNameA(name, &n);
    return name;
}

DWORD RegDword(const char* key, const char* value, DWORD dflt = 0xFFFFFFFF)
{
    HKEY h = nullptr;
    DWORD v = dflt, cb = sizeof v;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return dflt;
    if (RegQueryValueExA(h, value, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb) != ERROR_SUCCESS) v = dflt;
    RegCloseKey(h);
    return v;
}

std::string RegText(const char* key, const char* value)
{
    HKEY h = nullptr;
    char buf[1024] = {};
    DWORD cb = sizeof buf - 1;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return "<no key>";
    if (RegQueryValueExA(h, value, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb) != ERROR_SUCCESS)
        strcpy(buf, "<none>");
    RegCloseKey(h);
    return buf;
}

void SetDword(const char* key, const char* value, DWORD v)
{
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), 0);
    RegSetValueExA(h, value, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
    RegCloseKey(h);
}

// Removes the server's configuration object: the service's loads then fail
// with the directory's "no such object" until a save makes it again.
void DeleteConfigObject()
{
    const std::string server = Computer(), container = CVX_SERVERS_CONTAINER + server;
    DAPI_HANDLE h = nullptr;
    DAPI_PARMSA parms{};
    parms.dwDAPISignature = DAPI_SIGNATURE;
    parms.pszDSAName = const_cast<LPSTR>(server.c_str());
    parms.pszContainer = const_cast<LPSTR>(container.c_str());
    ASSERT_EQ(DAPIStartA(&h, &parms), nullptr);
    ATT_VALUE name{DAPI_STRING8, {.pszA = const_cast<LPSTR>("Directory Name")}, 14, nullptr};
    ATT_VALUE value{DAPI_STRING8, {.pszA = const_cast<LPSTR>(CVX_CONFIG_OBJECT_NAME)},
                    UINT(strlen(CVX_CONFIG_OBJECT_NAME)), nullptr};
    DAPI_ENTRY names{1, VALUE_ARRAY, &name}, values{1, VALUE_ARRAY, &value};
    PDAPI_EVENTA e = DAPIWriteA(h, 0x40000000, &names, &values, nullptr, nullptr, nullptr);
    EXPECT_EQ(e, nullptr) << (e ? e->dwDAPIError : 0);
    if (e) DAPIFreeMemory(e);
    DAPIEnd(&h);
}

// How often the text occurs in the log database's application log, where
// the service's traces go.
int LogCount(const std::string& part)
{
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string text = outsidetest::ReadWholeFile(std::string(windows) + "\\ZytLog\\Application.log");
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class Mirlo32Service : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_TRUE(m_scm);
        ASSERT_TRUE(Start(exchange::kServiceDS)) << "the directory did not start";
        // Installed once per prefix: a service whose process was ended by
        // force cannot be deleted and made again under Wine.
        if (SC_HANDLE g = OpenServiceA(m_scm, gadrelin::kServiceName, SERVICE_QUERY_STATUS)) {
            CloseServiceHandle(g);
        } else {
            m_folder = outsidetest::NewFolder("gadrelin");
            ASSERT_EQ(gadrelin::Install(m_folder, outsidetest::BinDir()), 0u);
        }
        ASSERT_EQ(mirlotest::Install(mirlotest::ProgramFolder()), 0);
        m_service = OpenServiceA(m_scm, kService, SERVICE_ALL_ACCESS);
        ASSERT_TRUE(m_service);
    }
    void TearDown() override
    {
        // A body-scan service held in STOP_PENDING ends only when its process is ended.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, gadrelin::kParametersKey);
        if (SC_HANDLE g = OpenServiceA(m_scm, gadrelin::kServiceName, SERVICE_QUERY_STATUS)) {
            SERVICE_STATUS_PROCESS sp{};
            DWORD needed = 0;
            if (QueryServiceStatusEx(g, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&sp), sizeof sp, &needed) &&
                sp.dwCurrentState == SERVICE_STOP_PENDING && sp.dwProcessId) {
                if (HANDLE proc = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, sp.dwProcessId)) {
                    TerminateProcess(proc, 0);
                    WaitForSingleObject(proc, 30000);
                    CloseHandle(proc);
                }
            }
            CloseServiceHandle(g);
        }
        if (m_service) CloseServiceHandle(m_service);
        if (m_scm) CloseServiceHandle(m_scm);
    }

    bool Start(const char* name)
    {
        SC_HANDLE s = OpenServiceA(m_scm, name, SERVICE_ALL_ACCESS);
        if (!s) return false;
        bool ok = (StartServiceA(s, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) &&
                  WaitState(s, SERVICE_RUNNING);
        CloseServiceHandle(s);
        return ok;
    }
    static SERVICE_STATUS_PROCESS Status(SC_HANDLE s)
    {
        SERVICE_STATUS_PROCESS sp{};
        DWORD needed = 0;
        QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&sp), sizeof sp, &needed);
        return sp;
    }
    static DWORD State(SC_HANDLE s)
    {
        SERVICE_STATUS st{};
        return QueryServiceStatus(s, &st) ? st.dwCurrentState : 0;
    }
    // Service states reach the manager a moment after the program reports them.
    static bool WaitState(SC_HANDLE s, DWORD state) { return testkit::WaitServiceState(s, state, 60000); }
    DWORD Gadrelin()
    {
        SC_HANDLE s = OpenServiceA(m_scm, gadrelin::kServiceName, SERVICE_QUERY_STATUS);
        DWORD st = State(s);
        CloseServiceHandle(s);
        return st;
    }
    bool WaitGadrelin(DWORD state)
    {
        SC_HANDLE s = OpenServiceA(m_scm, gadrelin::kServiceName, SERVICE_QUERY_STATUS);
        bool ok = WaitState(s, state);
        CloseServiceHandle(s);
        return ok;
    }
    void StartMirlo(DWORD mode)
    {
        SetDword(CVX_PRODUCT_KEY, "TestWaitDivisor", 1000);
        SetDword(CVX_PRODUCT_KEY, "Mode", mode);
        ASSERT_TRUE(StartServiceA(m_service, 0, nullptr)) << GetLastError();
        ASSERT_TRUE(WaitState(m_service, SERVICE_RUNNING));
        ASSERT_TRUE(mirlotest::WaitScanEnabled());
    }
    // Mode 1 started while the body-scan service stays in STOP_PENDING
    // (until its hook is deleted), past the start's first wait.
    void StartMirloWhileBodyScanStops(DWORD divisor)
    {
        ASSERT_TRUE(Start(gadrelin::kServiceName));
        SetDword(gadrelin::kParametersKey, gadrelin::kHoldStopPending, 1);
        SetDword(CVX_PRODUCT_KEY, "TestWaitDivisor", divisor);
        SetDword(CVX_PRODUCT_KEY, "Mode", 1);
        ASSERT_TRUE(StartServiceA(m_service, 0, nullptr)) << GetLastError();
        ASSERT_TRUE(WaitState(m_service, SERVICE_RUNNING));
        ASSERT_EQ(Gadrelin(), DWORD(SERVICE_STOP_PENDING));
    }
    void StopMirlo()
    {
        SERVICE_STATUS st{};
        ASSERT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &st));
        ASSERT_TRUE(WaitState(m_service, SERVICE_STOPPED));
    }

    SC_HANDLE m_scm = nullptr;
    SC_HANDLE m_service = nullptr;
    std::string m_folder;
};

// Installs a form with the given files into the organisation forms library.
void InstallOrgForm(IMAPISession* s, const std::string& cls, const std::vector<std::string>& files)
{
    CreateDirectoryA("C:\\forms", nullptr);
    const std::string cfg = "C:\\forms\\" + cls + ".cfg";
    DeleteFileA(cfg.c_str());
    WritePrivateProfileStringA("Description", "MessageClass", cls.c_str(), cfg.c_str());
    WritePrivateProfileStringA("Description", "DisplayName", cls.c_str(), cfg.c_str());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string path = "C:\\forms\\" + files[i];
        HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD done = 0;
        WriteFile(f, "MZform", 6, &done, nullptr);
        CloseHandle(f);
        WritePrivateProfileStringA("Platform.NTx86", ("File" + std::to_string(i + 1)).c_str(), path.c_str(),
                                   cfg.c_str());
    }
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, cfg.c_str());
    LPMAPIFORMMGR mgr = nullptr;
    ASSERT_EQ(S_OK, MAPIOpenFormMgr(s, &mgr));
    LPMAPIFORMCONTAINER lib = nullptr;
    ASSERT_EQ(S_OK, mgr->OpenFormContainer(4 /* HFRMREG_ENTERPRISE */, nullptr, &lib));
    EXPECT_EQ(S_OK, lib->InstallForm(0, MAPIFORM_INSTALL_OVERWRITEONCONFLICT, const_cast<LPSTR>(cfg.c_str())));
    lib->Release();
    mgr->Release();
}

}  // namespace

TEST_F(Mirlo32Service, InstalledAsAnInteractiveServiceOnTheStore)
{
    std::vector<BYTE> buf(8192);
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfigA(m_service, reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data()), DWORD(buf.size()),
                                    &needed));
    auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data());
    EXPECT_EQ(c->dwServiceType, DWORD(0x110));
    EXPECT_EQ(c->dwStartType, DWORD(SERVICE_DEMAND_START));
    EXPECT_EQ(c->dwErrorControl, DWORD(SERVICE_ERROR_NORMAL));
    EXPECT_STREQ(c->lpDisplayName, "Torvane Corvane for Exchange 5.5");
    EXPECT_STREQ(c->lpBinaryPathName, ("\"" + mirlotest::ProgramFolder() + "Mirlo32.exe\"").c_str());
    EXPECT_STREQ(c->lpDependencies, "MSExchangeIS");
    // Restarted through the service manager when it ends without stopping.
    ASSERT_TRUE(QueryServiceConfig2A(m_service, SERVICE_CONFIG_FAILURE_ACTIONS, buf.data(), DWORD(buf.size()), &needed));
    auto* fa = reinterpret_cast<SERVICE_FAILURE_ACTIONSA*>(buf.data());
    EXPECT_EQ(fa->dwResetPeriod, 86400u);
    ASSERT_EQ(fa->cActions, 3u);
    for (DWORD i = 0; i < fa->cActions; ++i) {
        EXPECT_EQ(fa->lpsaActions[i].Type, SC_ACTION_RESTART);
        EXPECT_EQ(fa->lpsaActions[i].Delay, 1000u);
    }
}

TEST_F(Mirlo32Service, PublishesStartsItsScannerAnswersAndStopsInOrder)
{
    CConfigObject cfg;
    cfg.m_strServerName = Computer().c_str();
    FillBlockConfig(cfg);
    ASSERT_EQ(cfg.SaveConfig(), S_OK);
    HANDLE ran = CreateSemaphoreA(nullptr, 0, 100, "Local\\BrelmRan");
    StartMirlo(3);

    HANDLE ev = OpenEventA(SYNCHRONIZE, FALSE, CVX_SERVICE_RUNNING_EVENT);
    EXPECT_TRUE(ev);
    if (ev) CloseHandle(ev);
    HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, CVX_VSCONFIG_NAME);
    ASSERT_TRUE(map);
    auto* p = static_cast<const unsigned char*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 49580));
    ASSERT_TRUE(p);
    // Published by a running service, with its copy for a scan DLL that
    // starts while the service is away after a crash.
    ExpectFilledBlock(p, VSSTATE_RUNNING);
    const std::string saved = mirlotest::ProgramFolder() + CVX_VSCONFIG_SAVED;
    EXPECT_EQ(outsidetest::ReadWholeFile(saved), std::string(reinterpret_cast<const char*>(p), 49580));

    const std::string folder = mirlotest::ProgramFolder();
    EXPECT_EQ(RegText(exchange::kPestscanKey, exchange::kPestscanLibrary), folder + "CVXVS.DLL");
    EXPECT_EQ(RegText(exchange::kPestscanKey, exchange::kPestscanParameters), "");
    EXPECT_EQ(RegText(exchange::kPestscanKey, exchange::kPestscanVendor), "ZYT");
    EXPECT_EQ(RegDword(exchange::kPestscanKey, exchange::kPestscanVersion), 4035u);
    EXPECT_EQ(RegDword(exchange::kPestscanKey, exchange::kPestscanEnabled), 1u);
    EXPECT_TRUE(WaitGadrelin(SERVICE_RUNNING));

    // The outbreak command server listens.
    EXPECT_TRUE(WaitNamedPipeA("\\\\.\\pipe\\Mirlo32\\Outbreak", 30000)) << GetLastError();

    // The scanner child runs with the start-up switches.
    ASSERT_EQ(WaitForSingleObject(ran, 60000), WAIT_OBJECT_0);
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string record = std::string(windows) + "\\Brelm.runs";
    EXPECT_EQ(outsidetest::ReadWholeFile(record), "ran\t/NOGUI /DEFAULT /APPID=CVX /REMOTE=\"" + Computer() + "\"\r\n");

    // A reload on the administration's word; a version query gets its reply.
    // A reader holds the old copy open (without delete sharing) while the
    // block changes: the copy follows once the reader lets go.
    HANDLE reader = CreateFileA(saved.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    cfg.SetProperty(PR_MBSBLOCKSIZE, ULONG(999));
    ASSERT_EQ(cfg.SaveConfig(), S_OK);
    Send("UPDATE<42>");
    EXPECT_TRUE(testkit::WaitUntil([&] { return p[40] == (999 & 0xFF) && p[41] == (999 >> 8); }, 20000, 50));
    CloseHandle(reader);
    EXPECT_TRUE(testkit::WaitUntil([&] {
        const std::string c = outsidetest::ReadWholeFile(saved);
        return c.size() == 49580 && c.compare(40, 2, "\xe7\x03") == 0;
    })) << "the copy stays behind the block";
    HANDLE reply = CreateMailslotA("\\\\.\\mailslot\\TRSKEXVERSION", 0, 60000, nullptr);
    ASSERT_NE(reply, INVALID_HANDLE_VALUE);
    Send("VERSION<43>.");
    std::string buf(8192, '\0');
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(reply, buf.data(), DWORD(buf.size()), &got, nullptr));
    buf.resize(got);
    EXPECT_EQ(buf.rfind("SRVVERSION=5.0.1218.1\r\nAPIVERSION=4.3.20\r\nDRVDATE=", 0), 0u) << buf;
    EXPECT_EQ(buf.back(), '\0');
    CloseHandle(reply);

    StopMirlo();
    // A deliberate stop says so before the event goes, and drops the copy.
    EXPECT_EQ(p[49564] | p[49565] << 8 | p[49566] << 16 | unsigned(p[49567]) << 24, unsigned(VSSTATE_STOPPED));
    EXPECT_EQ(GetFileAttributesA(saved.c_str()), INVALID_FILE_ATTRIBUTES);
    UnmapViewOfFile(p);
    CloseHandle(map);
    // The child was told to end; VSAPI scanning stays on as Mode asks; the event is gone.
    EXPECT_NE(outsidetest::ReadWholeFile(record).find("\r\nexit\tEXIT" + Computer() + "<"), std::string::npos);
    EXPECT_EQ(RegDword(exchange::kPestscanKey, exchange::kPestscanEnabled), 1u);
    ev = OpenEventA(SYNCHRONIZE, FALSE, CVX_SERVICE_RUNNING_EVENT);
    EXPECT_FALSE(ev);
    if (ev) CloseHandle(ev);
    CloseHandle(ran);
}

// A service killed while the directory cannot give its configuration comes
// back through its restart on failure and publishes nothing: the block and
// its copy keep what the killed service published, and the scan DLLs scan
// with that, nothing is saved into the directory (not even by the ESE mode's
// fallback), until the directory answers again and the listener's next try
// loads and publishes the configuration.
TEST_F(Mirlo32Service, RestartWithoutItsConfigurationKeepsThePublishedSettings)
{
    CConfigObject cfg;
    cfg.m_strServerName = Computer().c_str();
    FillBlockConfig(cfg);
    ASSERT_EQ(cfg.SaveConfig(), S_OK);
    StartMirlo(2);
    HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, CVX_VSCONFIG_NAME);
    ASSERT_TRUE(map);
    auto* p = static_cast<const unsigned char*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 49580));
    ASSERT_TRUE(p);
    ExpectFilledBlock(p, VSSTATE_RUNNING);
    const std::string saved = mirlotest::ProgramFolder() + CVX_VSCONFIG_SAVED;
    const std::string copy = outsidetest::ReadWholeFile(saved);
    ASSERT_EQ(copy.size(), 49580u);

    DeleteConfigObject();
    // The restart finds the ESE mode without the shim: its fallback saves the
    // scan methods only into a configuration it loaded.
    SetDword(CVX_PRODUCT_KEY, "Mode", 4);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quellant\\Vendra\\Shared Components\\Ese");
    if (HKEY h = nullptr; RegOpenKeyExA(HKEY_LOCAL_MACHINE, exchange::kPestscanKey, 0, KEY_WRITE, &h) == 0) {
        RegDeleteValueA(h, exchange::kPestscanEnabled);
        RegCloseKey(h);
    }
    const int failedBefore = LogCount("Load config failed");
    const DWORD killed = Status(m_service).dwProcessId;
    HANDLE proc = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, killed);
    ASSERT_TRUE(proc);
    ASSERT_TRUE(TerminateProcess(proc, 9));
    ASSERT_EQ(WaitForSingleObject(proc, 30000), WAIT_OBJECT_0);
    CloseHandle(proc);
    // Back in a new process; it has tried the load, or it runs.
    ASSERT_TRUE(testkit::WaitUntil([&] {
        const SERVICE_STATUS_PROCESS sp = Status(m_service);
        return sp.dwProcessId && sp.dwProcessId != killed &&
               (sp.dwCurrentState == SERVICE_RUNNING || LogCount("Load config failed") >= failedBefore + 2);
    })) << "state " << Status(m_service).dwCurrentState;
    ASSERT_TRUE(WaitState(m_service, SERVICE_RUNNING));
    ASSERT_TRUE(mirlotest::WaitScanEnabled());
    EXPECT_EQ(RegDword(CVX_PRODUCT_KEY, "Mode"), 3u);
    ExpectFilledBlock(p, VSSTATE_RUNNING);
    EXPECT_EQ(outsidetest::ReadWholeFile(saved), copy);
    CConfigObject probe;
    probe.m_strServerName = Computer().c_str();
    EXPECT_EQ(probe.LoadFromDirectory(), S_FALSE) << "nothing saved over the missing configuration";
    EXPECT_TRUE(probe.HasDapiError());

    // The copy is saved once the whole block is written.
    cfg.SetProperty(PR_MBSBLOCKSIZE, ULONG(999));
    ASSERT_EQ(cfg.SaveConfig(), S_OK);
    std::string published;
    testkit::WaitUntil([&] {
        published = outsidetest::ReadWholeFile(saved);
        return published.size() == 49580 && published[40] == char(999 & 0xFF) && published[41] == char(999 >> 8);
    });
    ASSERT_EQ(published.size(), 49580u);
    EXPECT_EQ(published[40], char(999 & 0xFF));
    EXPECT_EQ(published.substr(12692, 9), std::string("ILOVEYOU", 9)) << "the subjects";
    StopMirlo();
    UnmapViewOfFile(p);
    CloseHandle(map);
}

TEST_F(Mirlo32Service, ScanningModes)
{
    struct Case {
        DWORD mode;
        DWORD ese;  // 0xFFFFFFFF: no key
        DWORD modeAfter, enabled, gadrelin;
        ULONG msgMethod, attMethod;  // in the directory afterwards (9: as saved before)
    } cases[] = {
        {0, 0xFFFFFFFF, 0, 0, SERVICE_STOPPED, 9, 9},
        {1, 0xFFFFFFFF, 1, 0, SERVICE_RUNNING, 9, 9},
        {2, 0xFFFFFFFF, 2, 1, SERVICE_STOPPED, 9, 9},
        {4, 1, 4, 0, SERVICE_STOPPED, 9, 9},           // the shim is active: ESE mode stays
        {5, 0xFFFFFFFF, 3, 1, SERVICE_RUNNING, 3, 1},  // no shim, 5.5 SP4: MAPI and store interface
        {4, 0, 3, 1, SERVICE_RUNNING, 3, 1},           // "Ese" 0 counts as absent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, CVX_ESE_KEY);
        if (c.ese != 0xFFFFFFFF) SetDword(CVX_ESE_KEY, CVX_ESE_VALUE, c.ese);
        // A running body-scan service is stopped at the start whatever the mode.
        ASSERT_TRUE(Start(gadrelin::kServiceName));
        HKEY h = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, exchange::kPestscanKey, 0, KEY_WRITE, &h) == 0) {
            RegDeleteValueA(h, exchange::kPestscanEnabled);
            RegCloseKey(h);
        }
        CConfigObject before;
        before.m_strServerName = Computer().c_str();
        before.SetProperty(PR_OA_MSG_SCANOPT, ULONG(9));
        before.SetProperty(PR_OA_ATT_SCANOPT, ULONG(9));
        ASSERT_EQ(before.SaveConfig(), S_OK);
        StartMirlo(c.mode);
        EXPECT_EQ(RegDword(CVX_PRODUCT_KEY, "Mode"), c.modeAfter);
        CConfigObject after;
        after.m_strServerName = Computer().c_str();
        ASSERT_EQ(after.LoadFromDirectory(), S_OK);
        ULONG msg = 0, att = 0;
        after.GetProperty(PR_OA_MSG_SCANOPT, &msg);
        after.GetProperty(PR_OA_ATT_SCANOPT, &att);
        EXPECT_EQ(msg, c.msgMethod);
        EXPECT_EQ(att, c.attMethod);
        EXPECT_EQ(RegDword(exchange::kPestscanKey, exchange::kPestscanEnabled), c.enabled);
        EXPECT_TRUE(WaitGadrelin(c.gadrelin)) << Gadrelin();
        StopMirlo();
        EXPECT_EQ(RegDword(exchange::kPestscanKey, exchange::kPestscanEnabled), c.enabled);
    }
}

TEST_F(Mirlo32Service, StopDuringTheStartIsHonouredAtOnce)
{
    // Full lengths: the start would wait 120 s for a body-scan service that
    // never leaves STOP_PENDING; the stop request ends that wait.
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_WRITE, &h) == 0) {
        RegDeleteValueA(h, "TestWaitDivisor");
        RegCloseKey(h);
    }
    SetDword(CVX_PRODUCT_KEY, "Mode", 0);
    ASSERT_TRUE(Start(gadrelin::kServiceName));
    SetDword(gadrelin::kParametersKey, gadrelin::kHoldStopPending, 1);
    ASSERT_TRUE(StartServiceA(m_service, 0, nullptr));
    ASSERT_TRUE(WaitGadrelin(SERVICE_STOP_PENDING));
    SERVICE_STATUS st{};
    // Refused while the start is still pending; asked again until taken.
    testkit::WaitUntil([&] { return ControlService(m_service, SERVICE_CONTROL_STOP, &st) != FALSE; }, 30000, 50);
    const DWORD t0 = GetTickCount();
    ASSERT_TRUE(WaitState(m_service, SERVICE_STOPPED));
    EXPECT_LT(GetTickCount() - t0, 60000u);
    HANDLE ev = OpenEventA(SYNCHRONIZE, FALSE, CVX_SERVICE_RUNNING_EVENT);
    EXPECT_FALSE(ev);
    if (ev) CloseHandle(ev);
}

TEST_F(Mirlo32Service, BodyScanServiceThatNeverStopsDelaysTheStartOnlyBoundedly)
{
    ASSERT_TRUE(Start(gadrelin::kServiceName));
    SetDword(gadrelin::kParametersKey, gadrelin::kHoldStopPending, 1);
    StartMirlo(2);
    EXPECT_EQ(Gadrelin(), DWORD(SERVICE_STOP_PENDING));
    StopMirlo();
}

// The body-scan service's stop outlasts the start's wait for it (the stop of
// its workers on a loaded server): the start waits it out and starts the
// service once it has stopped, instead of giving up on 1056.
TEST_F(Mirlo32Service, BodyScanServiceSlowToStopIsStartedOnceItHasStopped)
{
    // The first wait 1.2 s, the start's own bound 6 s at this divisor.
    ASSERT_NO_FATAL_FAILURE(StartMirloWhileBodyScanStops(100));
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, gadrelin::kParametersKey, 0, KEY_WRITE, &h), 0);
    RegDeleteValueA(h, gadrelin::kHoldStopPending);
    RegCloseKey(h);
    EXPECT_TRUE(WaitGadrelin(SERVICE_RUNNING)) << Gadrelin();
    EXPECT_EQ(Status(m_service).dwWin32ExitCode, DWORD(NO_ERROR));
    StopMirlo();
}

// A body-scan service that never stops in time is not started: the failure
// is in the scanning service's status while it runs.
TEST_F(Mirlo32Service, BodyScanServiceNotStartedIsReportedInTheStatus)
{
    ASSERT_NO_FATAL_FAILURE(StartMirloWhileBodyScanStops(1000));
    EXPECT_TRUE(testkit::WaitUntil([&] { return Status(m_service).dwWin32ExitCode != NO_ERROR; }, 60000, 50));
    EXPECT_EQ(Status(m_service).dwWin32ExitCode, DWORD(ERROR_SERVICE_ALREADY_RUNNING));
    StopMirlo();
}

// The start rebuilds "Excluded Forms" from the files of the forms in the
// public store's libraries; a longer earlier list loses its tail.
TEST_F(Mirlo32Service, ListsTheFilesOfTheOrganisationsForms)
{
    ASSERT_TRUE(Start(exchange::kServiceIS)) << "the store did not start";
    ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    IMAPISession* s = nullptr;
    ASSERT_EQ(S_OK, LogOn("alice", &s));
    IMsgStore* pub = nullptr;
    ASSERT_EQ(S_OK, HrOpenExchangePublicStore(s, &pub));
    ULONG cb = 0, type = 0;
    LPENTRYID id = nullptr;
    ASSERT_EQ(S_OK, HrMAPIFindFolderEx(pub, '\\', "@PR_EFORMS_REGISTRY_ENTRYID", &cb, &id));
    IMAPIFolder* reg = nullptr;
    ASSERT_EQ(S_OK, pub->OpenEntry(cb, id, nullptr, MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(&reg)));
    MAPIFreeBuffer(id);
    IMAPIFolder* org = nullptr;
    ASSERT_EQ(S_OK, reg->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Organization Forms"), nullptr, nullptr,
                                      OPEN_IF_EXISTS, &org));
    org->Release();
    reg->Release();
    pub->Release();
    InstallOrgForm(s, "IPM.Note.ExclA", {"forma.exe", "shared.dll"});
    InstallOrgForm(s, "IPM.Note.ExclB", {"shared.dll"});
    s->Logoff(0, 0, 0);
    s->Release();
    MAPIUninitialize();

    const std::string key = std::string(CVX_PRODUCT_KEY) + "\\Excluded Forms";
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), 0);
    for (int i = 0; i < 5; ++i) RegSetValueExA(h, ("File" + std::to_string(i)).c_str(), 0, REG_SZ,
                                               reinterpret_cast<const BYTE*>("old"), 4);
    RegCloseKey(h);

    CConfigObject cfg;
    cfg.m_strServerName = Computer().c_str();
    FillBlockConfig(cfg);
    ASSERT_EQ(cfg.SaveConfig(), S_OK);
    StartMirlo(3);
    std::vector<std::string> got;
    for (int i = 0; i < 5; ++i) got.push_back(RegText(key.c_str(), ("File" + std::to_string(i)).c_str()));
    StopMirlo();
    std::vector<std::string> want = {"forma.exe", "shared.dll", "shared.dll", "<none>", "<none>"};
    EXPECT_EQ(got, want);
}
