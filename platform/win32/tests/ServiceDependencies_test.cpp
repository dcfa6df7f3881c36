// Service dependencies under Wine: real services (ChainService.exe) in a
// chain C -> B -> A, installed into this test's own prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include "TestKit.h"

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Reads a list of null-terminated strings that ends with an empty one. A null pointer and an empty
// list both give no names. In a literal such as "CvxChainB\0" the written null ends the name and
// the compiler's own null ends the list.
Names FromMultiSz(const char* p)
{
    Names out;
    for (; p && *p; p += strlen(p) + 1) out.emplace_back(p);
    return out;
}

const char kLog[] = "C:\\chain-start.log";

// The services are created once and shared by all tests, while each test starts with the chain and
// group services stopped and no log. A test that changes a service's dependencies therefore has to
// put them back. The helpers use the shared scm handle, and those that return BOOL keep the call's
// last error for the caller to check.
class ServiceChain : public ::testing::Test {
protected:
    static inline SC_HANDLE scm = nullptr;

    // The display name is always the service name plus " display"; QueryDependencies and
    // Dependents check for exactly that. deps is a list ended by a second null, in which a leading
    // + marks a group.
    static void Create(const char* name, const char* deps, const char* group = nullptr,
                       bool missingBinary = false)
    {
        // The program's path is quoted because it may contain spaces. The service's own name and
        // the log's path follow as arguments.
        std::string bin = missingBinary ? std::string("C:\\missing\\NoSuchService.exe")
                                        : "\"" + testkit::BinDir() + "ChainService.exe\" " + name + " " + kLog;
        SC_HANDLE h = CreateServiceA(scm, name, (std::string(name) + " display").c_str(),
                                     SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, bin.c_str(), group,
                                     nullptr, deps, nullptr, nullptr);
        // CreateServiceA also fails for a name that already exists, and the suite does not delete
        // its services, so it needs a prefix without them.
        ASSERT_NE(h, nullptr) << name << " error " << GetLastError();
        CloseServiceHandle(h);
    }

    static void SetUpTestSuite()
    {
        scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(scm, nullptr);
        Create("CvxChainA", nullptr);
        Create("CvxChainB", "CvxChainA\0");
        Create("CvxChainC", "CvxChainB\0");
        // The service itself is created without trouble, as its program is needed only at the
        // start.
        Create("CvxBroken", nullptr, nullptr, true);
        Create("CvxNeedsBroken", "CvxBroken\0");
        // CvxGhost is never created. Naming it is accepted here and matters only when
        // CvxNeedsGhost is started.
        Create("CvxNeedsGhost", "CvxGhost\0");
        Create("CvxGroupMember", nullptr, "CvxChainGroup");
        Create("CvxNeedsGroup", "+CvxChainGroup\0");
    }

    static void TearDownTestSuite()
    {
        // Has to come before the handle is closed, since StopAll opens the services through scm.
        StopAll();
        CloseServiceHandle(scm);
    }

    void SetUp() override
    {
        // Stopping comes first, so that no service left over from the test before adds a line to
        // the log after it is deleted.
        StopAll();
        DeleteFileA(kLog);
    }

    static DWORD State(const char* name) { return testkit::ServiceState(name); }

    // Bounded poll of the service's state (any path to it).
    static bool WaitState(const char* name, DWORD state)
    {
        return testkit::WaitUntil([&] { return State(name) == state; }, 20000);
    }

    // The handle is opened with the right to stop only, so other control codes would need more
    // rights here. The error is saved because CloseServiceHandle may change it.
    static BOOL Control(const char* name, DWORD control)
    {
        SC_HANDLE h = OpenServiceA(scm, name, SERVICE_STOP);
        SERVICE_STATUS st{};
        BOOL ok = ControlService(h, control, &st);
        DWORD err = GetLastError();
        CloseServiceHandle(h);
        SetLastError(err);
        return ok;
    }

    // Success means the start was accepted; the service may still be starting. Callers that need
    // it running wait with WaitState.
    static BOOL Start(const char* name)
    {
        SC_HANDLE h = OpenServiceA(scm, name, SERVICE_START);
        BOOL ok = StartServiceA(h, 0, nullptr);
        DWORD err = GetLastError();
        CloseServiceHandle(h);
        SetLastError(err);
        return ok;
    }

    static void StopAll()
    {
        // Dependents come before what they depend on, because a service can't be stopped while one
        // that needs it runs. A new service that a test starts has to be added at its place in
        // this order.
        for (const char* name : {"CvxNeedsGroup", "CvxGroupMember", "CvxChainC", "CvxChainB", "CvxChainA"}) {
            if (State(name) == SERVICE_STOPPED) continue;
            // A service that is still starting may not take a stop yet, so this waits until it
            // runs. Neither this result nor that of Control is looked at; the wait for
            // SERVICE_STOPPED decides.
            WaitState(name, SERVICE_RUNNING);
            Control(name, SERVICE_CONTROL_STOP);
            EXPECT_TRUE(WaitState(name, SERVICE_STOPPED)) << name;
        }
    }

    // Asks three times: without a buffer to learn the size, with one byte too few, which must
    // fail, and with exactly the size reported, which must do. The structure's strings lie in buf,
    // so the names are returned as copies.
    static Names QueryDependencies(const char* name)
    {
        SC_HANDLE h = OpenServiceA(scm, name, SERVICE_QUERY_CONFIG);
        DWORD needed = 0;
        EXPECT_FALSE(QueryServiceConfigA(h, nullptr, 0, &needed));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        std::vector<BYTE> buf(needed);
        auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data());
        EXPECT_FALSE(QueryServiceConfigA(h, cfg, needed - 1, &needed));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_TRUE(QueryServiceConfigA(h, cfg, needed, &needed)) << GetLastError();
        CloseServiceHandle(h);
        // A service without dependencies must give an empty list here, not a null pointer.
        EXPECT_NE(cfg->lpDependencies, nullptr);
        EXPECT_EQ(std::string(cfg->lpDisplayName), std::string(name) + " display");
        return FromMultiSz(cfg->lpDependencies);
    }

    static Names RegistryValue(const char* name, const char* value)
    {
        std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\") + name;
        char buf[512] = {};
        // Two bytes of the zeroed buffer are held back, so the list ends with nulls whatever was
        // stored. A missing value and an empty one both come back as no names.
        DWORD size = sizeof buf - 2;
        if (RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_MULTI_SZ, nullptr, buf,
                         &size) != ERROR_SUCCESS)
            return {};
        return FromMultiSz(buf);
    }

    // SERVICE_NO_CHANGE and the null arguments leave all other settings alone. The same holds for
    // deps: null keeps the old list, while "\0" is an empty list and removes it.
    static BOOL ChangeDependencies(const char* name, const char* deps)
    {
        SC_HANDLE h = OpenServiceA(scm, name, SERVICE_CHANGE_CONFIG);
        BOOL ok = ChangeServiceConfigA(h, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                       nullptr, nullptr, nullptr, deps, nullptr, nullptr, nullptr);
        DWORD err = GetLastError();
        CloseServiceHandle(h);
        SetLastError(err);
        return ok;
    }

    // The defaulted comparison lets whole vectors be compared, so names, states and order all have
    // to match.
    struct Dependent {
        std::string name;
        DWORD state;
        bool operator==(const Dependent&) const = default;
    };

    // The entries are returned in the order the system gives them, which the callers check. A
    // first call without a buffer succeeds only when no dependent matches the filter; otherwise it
    // must fail with ERROR_MORE_DATA and give the size.
    static std::vector<Dependent> Dependents(const char* name, DWORD filter)
    {
        SC_HANDLE h = OpenServiceA(scm, name, SERVICE_ENUMERATE_DEPENDENTS);
        DWORD needed = 0, count = 0;
        std::vector<Dependent> out;
        if (!EnumDependentServicesA(h, filter, nullptr, 0, &needed, &count)) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
            std::vector<BYTE> buf(needed);
            auto* e = reinterpret_cast<ENUM_SERVICE_STATUSA*>(buf.data());
            EXPECT_FALSE(EnumDependentServicesA(h, filter, e, needed - 1, &needed, &count));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
            // The call with one byte too few writes needed again. It must still be the full size,
            // as the next call passes it as the length of buf.
            EXPECT_EQ(needed, buf.size());
            EXPECT_TRUE(EnumDependentServicesA(h, filter, e, needed, &needed, &count));
            for (DWORD i = 0; i < count; ++i) {
                EXPECT_EQ(std::string(e[i].lpDisplayName), std::string(e[i].lpServiceName) + " display");
                out.push_back({e[i].lpServiceName, e[i].ServiceStatus.dwCurrentState});
            }
        } else {
            EXPECT_EQ(count, 0u);
        }
        CloseServiceHandle(h);
        return out;
    }

    static std::string StartLog()
    {
        // Sharing for writing lets the log be opened while a service still has it open. A missing
        // log, as after SetUp, reads as an empty string.
        HANDLE f = CreateFileA(kLog, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return {};
        char buf[512] = {};
        DWORD got = 0;
        ReadFile(f, buf, sizeof buf - 1, &got, nullptr);
        CloseHandle(f);
        return std::string(buf, got);
    }
};

TEST_F(ServiceChain, ConfigKeepsDependenciesWhereWindowsDoes)
{
    EXPECT_EQ(QueryDependencies("CvxChainC"), Names{"CvxChainB"});
    EXPECT_EQ(QueryDependencies("CvxChainA"), Names{});

    // The one list is stored as two registry values: the + entry goes to DependOnGroup without its
    // sign and the other to DependOnService. The query puts them together again, with the + back
    // in front of the group.
    ASSERT_TRUE(ChangeDependencies("CvxChainC", "CvxChainB\0+CvxChainGroup\0")) << GetLastError();
    EXPECT_EQ(RegistryValue("CvxChainC", "DependOnService"), Names{"CvxChainB"});
    EXPECT_EQ(RegistryValue("CvxChainC", "DependOnGroup"), Names{"CvxChainGroup"});
    EXPECT_EQ(QueryDependencies("CvxChainC"), (Names{"CvxChainB", "+CvxChainGroup"}));

    // No list leaves them, also through later saves of other settings;
    // an empty list removes them.
    ASSERT_TRUE(ChangeDependencies("CvxChainC", nullptr));
    EXPECT_EQ(QueryDependencies("CvxChainC"), (Names{"CvxChainB", "+CvxChainGroup"}));
    // CvxChainC had its list changed above, while CvxNeedsGroup still has the one it was created
    // with. Saving a description must keep both kinds.
    for (const char* name : {"CvxChainC", "CvxNeedsGroup"}) {
        SC_HANDLE h = OpenServiceA(scm, name, SERVICE_CHANGE_CONFIG);
        SERVICE_DESCRIPTIONA desc{const_cast<LPSTR>("described")};
        EXPECT_TRUE(ChangeServiceConfig2A(h, SERVICE_CONFIG_DESCRIPTION, &desc));
        CloseServiceHandle(h);
    }
    EXPECT_EQ(QueryDependencies("CvxChainC"), (Names{"CvxChainB", "+CvxChainGroup"}));
    EXPECT_EQ(QueryDependencies("CvxNeedsGroup"), Names{"+CvxChainGroup"});
    ASSERT_TRUE(ChangeDependencies("CvxChainC", "\0"));
    EXPECT_EQ(QueryDependencies("CvxChainC"), Names{});
    EXPECT_EQ(RegistryValue("CvxChainC", "DependOnGroup"), Names{});

    // Puts the chain back, since the other tests need C to depend on B.
    ASSERT_TRUE(ChangeDependencies("CvxChainC", "CvxChainB\0"));
    EXPECT_EQ(QueryDependencies("CvxChainC"), Names{"CvxChainB"});
}

TEST_F(ServiceChain, CircularDependenciesAreRefused)
{
    // A depends on nothing so far. With C added the chain would close: A -> C -> B -> A. The
    // refusal must also leave A's list empty.
    EXPECT_FALSE(ChangeDependencies("CvxChainA", "CvxChainC\0"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CIRCULAR_DEPENDENCY));
    EXPECT_EQ(QueryDependencies("CvxChainA"), Names{});

    // The dependency is the service's own name in lower case, so it is caught only if names are
    // compared without regard to case.
    SC_HANDLE h = CreateServiceA(scm, "CvxSelf", "CvxSelf display", SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                 SERVICE_ERROR_NORMAL, "C:\\x.exe", nullptr, nullptr, "cvxself\0",
                                 nullptr, nullptr);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CIRCULAR_DEPENDENCY));
    // The refused call must not leave a service behind.
    EXPECT_EQ(OpenServiceA(scm, "CvxSelf", SERVICE_QUERY_STATUS), nullptr);
}

TEST_F(ServiceChain, StartStartsWhatItDependsOnFirst)
{
    ASSERT_TRUE(Start("CvxChainC")) << GetLastError();
    // A and B are checked without a wait: by the time the start of C returns, both must already be
    // running. Only C itself may still be starting.
    EXPECT_EQ(State("CvxChainA"), DWORD(SERVICE_RUNNING));
    EXPECT_EQ(State("CvxChainB"), DWORD(SERVICE_RUNNING));
    ASSERT_TRUE(WaitState("CvxChainC", SERVICE_RUNNING));
    // Each service adds its name to the log, so the text shows the order as well as that each
    // started once.
    EXPECT_EQ(StartLog(), "CvxChainA\r\nCvxChainB\r\nCvxChainC\r\n");

    EXPECT_FALSE(Start("CvxChainC"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_ALREADY_RUNNING));
}

TEST_F(ServiceChain, StopIsRefusedWhileADependentRuns)
{
    ASSERT_TRUE(Start("CvxChainC"));
    ASSERT_TRUE(WaitState("CvxChainC", SERVICE_RUNNING));

    // C still runs, so B is held by C and A by B. A refused stop must also leave the service
    // running.
    for (const char* name : {"CvxChainA", "CvxChainB"}) {
        EXPECT_FALSE(Control(name, SERVICE_CONTROL_STOP)) << name;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_DEPENDENT_SERVICES_RUNNING)) << name;
        EXPECT_EQ(State(name), DWORD(SERVICE_RUNNING)) << name;
    }
    ASSERT_TRUE(Control("CvxChainC", SERVICE_CONTROL_STOP));
    ASSERT_TRUE(WaitState("CvxChainC", SERVICE_STOPPED));
    // With C stopped, B still runs and keeps A from stopping. Only after B has stopped can A be
    // stopped.
    EXPECT_FALSE(Control("CvxChainA", SERVICE_CONTROL_STOP));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEPENDENT_SERVICES_RUNNING));
    ASSERT_TRUE(Control("CvxChainB", SERVICE_CONTROL_STOP));
    ASSERT_TRUE(WaitState("CvxChainB", SERVICE_STOPPED));
    EXPECT_TRUE(Control("CvxChainA", SERVICE_CONTROL_STOP));
    EXPECT_TRUE(WaitState("CvxChainA", SERVICE_STOPPED));
}

// Only A and B are started, so A has one running and one stopped dependent and each filter gives a
// different answer. C is listed for A although it depends on it only through B, and comes before B
// because it would have to stop first. A dependency on a group counts for the group's member too.
TEST_F(ServiceChain, EnumDependentsInStopOrderByState)
{
    ASSERT_TRUE(Start("CvxChainB"));
    ASSERT_TRUE(WaitState("CvxChainB", SERVICE_RUNNING));

    struct Case {
        const char* service;
        DWORD filter;
        std::vector<Dependent> expected;
    } cases[] = {
        {"CvxChainA", SERVICE_STATE_ALL, {{"CvxChainC", SERVICE_STOPPED}, {"CvxChainB", SERVICE_RUNNING}}},
        {"CvxChainA", SERVICE_ACTIVE, {{"CvxChainB", SERVICE_RUNNING}}},
        {"CvxChainA", SERVICE_INACTIVE, {{"CvxChainC", SERVICE_STOPPED}}},
        {"CvxChainB", SERVICE_STATE_ALL, {{"CvxChainC", SERVICE_STOPPED}}},
        {"CvxChainC", SERVICE_STATE_ALL, {}},
        {"CvxGroupMember", SERVICE_STATE_ALL, {{"CvxNeedsGroup", SERVICE_STOPPED}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Dependents(c.service, c.filter), c.expected) << c.service << " " << c.filter;

    SC_HANDLE h = OpenServiceA(scm, "CvxChainA", SERVICE_ENUMERATE_DEPENDENTS);
    DWORD needed = 0, count = 0;
    // A filter of 0 selects no state and is an error, not an empty result.
    EXPECT_FALSE(EnumDependentServicesA(h, 0, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    CloseServiceHandle(h);
    // This handle may query the status but not list dependents, so the right is checked even for a
    // call that only asks for the size.
    h = OpenServiceA(scm, "CvxChainA", SERVICE_QUERY_STATUS);
    EXPECT_FALSE(EnumDependentServicesA(h, SERVICE_STATE_ALL, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseServiceHandle(h);
}

// The two errors differ by cause: CvxBroken exists but its program does not, while CvxGhost does
// not exist as a service at all. In both cases the service that was asked for must stay stopped.
TEST_F(ServiceChain, DependencyThatCannotStartFailsTheStart)
{
    EXPECT_FALSE(Start("CvxNeedsBroken"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DEPENDENCY_FAIL));
    EXPECT_EQ(State("CvxNeedsBroken"), DWORD(SERVICE_STOPPED));

    EXPECT_FALSE(Start("CvxNeedsGhost"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DEPENDENCY_DELETED));
    EXPECT_EQ(State("CvxNeedsGhost"), DWORD(SERVICE_STOPPED));
}

// CvxGroupMember is the service this suite creates in the group, so it is the one that must be
// running when the start returns. From then on it is held like a direct dependency and can't be
// stopped while CvxNeedsGroup runs.
TEST_F(ServiceChain, GroupDependencyStartsAMemberOfTheGroup)
{
    ASSERT_TRUE(Start("CvxNeedsGroup")) << GetLastError();
    EXPECT_EQ(State("CvxGroupMember"), DWORD(SERVICE_RUNNING));
    ASSERT_TRUE(WaitState("CvxNeedsGroup", SERVICE_RUNNING));
    EXPECT_FALSE(Control("CvxGroupMember", SERVICE_CONTROL_STOP));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEPENDENT_SERVICES_RUNNING));
}

} // namespace
