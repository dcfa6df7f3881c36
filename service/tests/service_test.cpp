// Mirlo32.exe installed by its own "install" and driven through the service
// control manager on the stand-in server: the service's registration, the
// on-access block and the running event while it runs, the store's Pestscan
// values and the body-scan service by "Mode" (with the ESE fallback), a stop
// during the start, a body-scan service that never gets stopped, and what a
// stop takes down.
#include "ExchangeNames.h"
#include "GadrelinService.h"
#include "OnAccessBlock.h"
#include "OutsideTestKit.h"
#include "ProductKey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kService[] = "Mirlo32Service";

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

class Mirlo32Service : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_TRUE(m_scm);
        ASSERT_TRUE(Start(exchange::kServiceDS)) << "the directory did not start";
        m_folder = outsidetest::NewFolder("gadrelin");
        ASSERT_EQ(gadrelin::Install(m_folder, outsidetest::BinDir()), 0u);
        auto r = outsidetest::RunCaptured("\"" + outsidetest::BinDir() + "Mirlo32.exe\" install");
        ASSERT_EQ(r.exitCode, 0);
        m_service = OpenServiceA(m_scm, kService, SERVICE_ALL_ACCESS);
        ASSERT_TRUE(m_service);
    }
    void TearDown() override
    {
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
    static DWORD State(SC_HANDLE s)
    {
        SERVICE_STATUS st{};
        return QueryServiceStatus(s, &st) ? st.dwCurrentState : 0;
    }
    // Service states reach the manager a moment after the program reports them.
    static bool WaitState(SC_HANDLE s, DWORD state)
    {
        for (int i = 0; i < 1200; ++i) {
            if (State(s) == state) return true;
            Sleep(50);
        }
        return false;
    }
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
    // The service writes "Enabled" as the last step of its start.
    static bool WaitEnabled()
    {
        for (int i = 0; i < 1200; ++i) {
            if (RegDword(exchange::kPestscanKey, exchange::kPestscanEnabled) != 0xFFFFFFFF) return true;
            Sleep(50);
        }
        return false;
    }
    void StartMirlo(DWORD mode)
    {
        SetDword(CVX_PRODUCT_KEY, "TestWaitDivisor", 1000);
        SetDword(CVX_PRODUCT_KEY, "Mode", mode);
        ASSERT_TRUE(StartServiceA(m_service, 0, nullptr)) << GetLastError();
        ASSERT_TRUE(WaitState(m_service, SERVICE_RUNNING));
        ASSERT_TRUE(WaitEnabled());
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
    EXPECT_STREQ(c->lpBinaryPathName, ("\"" + outsidetest::BinDir() + "Mirlo32.exe\"").c_str());
    EXPECT_STREQ(c->lpDependencies, "MSExchangeIS");
}

TEST_F(Mirlo32Service, RunsWithTheBlockTheEventAndTheStoreKey)
{
    StartMirlo(3);
    HANDLE ev = OpenEventA(SYNCHRONIZE, FALSE, CVX_SERVICE_RUNNING_EVENT);
    EXPECT_TRUE(ev);
    if (ev) CloseHandle(ev);
    HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, CVX_VSCONFIG_NAME);
    ASSERT_TRUE(map);
    auto* p = static_cast<const unsigned char*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 49580));
    ASSERT_TRUE(p);
    // The block is the creation contents until a configuration is published:
    // Heur, Macro, Zips, Lite 1 (offsets 0 to 12), Actions 0xC000 (28), every other byte 0.
    std::vector<unsigned char> expect(49580, 0);
    for (size_t off : {0, 4, 8, 12}) expect[off] = 1;
    expect[29] = 0xC0;
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), p));
    UnmapViewOfFile(p);
    CloseHandle(map);

    const std::string folder = outsidetest::BinDir();
    EXPECT_EQ(RegText(exchange::kPestscanKey, exchange::kPestscanLibrary), folder + "CVXVS.DLL");
    EXPECT_EQ(RegText(exchange::kPestscanKey, exchange::kPestscanParameters), "");
    EXPECT_EQ(RegText(exchange::kPestscanKey, exchange::kPestscanVendor), "ZYT");
    EXPECT_EQ(RegDword(exchange::kPestscanKey, exchange::kPestscanVersion), 4035u);
    EXPECT_EQ(RegDword(exchange::kPestscanKey, exchange::kPestscanEnabled), 1u);
    EXPECT_TRUE(WaitGadrelin(SERVICE_RUNNING));

    StopMirlo();
    // VSAPI scanning stays on when Mode asks for it; the event is gone.
    EXPECT_EQ(RegDword(exchange::kPestscanKey, exchange::kPestscanEnabled), 1u);
    ev = OpenEventA(SYNCHRONIZE, FALSE, CVX_SERVICE_RUNNING_EVENT);
    EXPECT_FALSE(ev);
    if (ev) CloseHandle(ev);
}

TEST_F(Mirlo32Service, ScanningModes)
{
    struct Case {
        DWORD mode;
        DWORD ese;  // 0xFFFFFFFF: no key
        DWORD modeAfter, enabled, gadrelin;
    } cases[] = {
        {0, 0xFFFFFFFF, 0, 0, SERVICE_STOPPED},
        {1, 0xFFFFFFFF, 1, 0, SERVICE_RUNNING},
        {2, 0xFFFFFFFF, 2, 1, SERVICE_STOPPED},
        {4, 1, 4, 0, SERVICE_STOPPED},                // the shim is active: ESE mode stays
        {5, 0xFFFFFFFF, 3, 1, SERVICE_RUNNING},       // no shim, 5.5 SP4: store interface scanning
        {4, 0, 3, 1, SERVICE_RUNNING},                // "Ese" 0 counts as absent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quellant\\Vendra\\Shared Components\\Ese");
        if (c.ese != 0xFFFFFFFF) SetDword("SOFTWARE\\Quellant\\Vendra\\Shared Components\\Ese", "Ese", c.ese);
        // A running body-scan service is stopped at the start whatever the mode.
        ASSERT_TRUE(Start(gadrelin::kServiceName));
        HKEY h = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, exchange::kPestscanKey, 0, KEY_WRITE, &h) == 0) {
            RegDeleteValueA(h, exchange::kPestscanEnabled);
            RegCloseKey(h);
        }
        StartMirlo(c.mode);
        EXPECT_EQ(RegDword(CVX_PRODUCT_KEY, "Mode"), c.modeAfter);
        EXPECT_EQ(RegDword(exchange::kPestscanKey, exchange::kPestscanEnabled), c.enabled);
        EXPECT_TRUE(WaitGadrelin(c.gadrelin)) << Gadrelin();
        StopMirlo();
        EXPECT_EQ(RegDword(exchange::kPestscanKey, exchange::kPestscanEnabled), c.enabled);
    }
}

TEST_F(Mirlo32Service, StopDuringTheStartIsHonouredAtOnce)
{
    // Full lengths: without an agent session the start would try for 15 minutes.
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_WRITE, &h) == 0) {
        RegDeleteValueA(h, "TestWaitDivisor");
        RegCloseKey(h);
    }
    SetDword(CVX_PRODUCT_KEY, "Mode", 0);
    ASSERT_TRUE(StartServiceA(m_service, 0, nullptr));
    // Past the body-scan service's step, in the logon attempts.
    ASSERT_TRUE(WaitGadrelin(SERVICE_STOPPED));
    SERVICE_STATUS st{};
    for (int i = 0; i < 600 && !ControlService(m_service, SERVICE_CONTROL_STOP, &st); ++i) Sleep(50);
    ASSERT_TRUE(WaitState(m_service, SERVICE_STOPPED));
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
