// The cluster API as its callers use it: clusapi.dll and resutils.dll loaded
// by name from the system folder, a cluster set up with clusterctl.exe, and
// "Generic Service" resources driving real services of this prefix.
#include "PropertyList.h"
#include "TestKit.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <clusapi.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The names and command lines here are ASCII.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Callers append file names straight to this path, as in BinDir() + L"clusapi.dll", so it has to
// end with a path separator.
std::wstring BinDir()
{
    std::string bin = testkit::BinDir();
    return std::wstring(bin.begin(), bin.end());
}

// Returns the tool's exit code, 0 meaning success. One run can carry several commands joined by "
// + ", as SetUp does.
DWORD RunTool(const std::wstring& args)
{
    return static_cast<DWORD>(testkit::RunBuilt("clusterctl.exe", Narrow(args)).exitCode);
}

// The entry points, looked up by name as the callers do.
struct Api {
    // Neither handle is freed, so both libraries stay loaded for the life of the process. That is
    // why LibrariesCanBeFreedAndLoadedAgain works on renamed copies.
    HMODULE clus = nullptr, res = nullptr;
    // decltype takes the signature from the header without calling the function, so the program
    // needs no import of clusapi.dll and still gets type-checked calls.
    decltype(&::OpenCluster) OpenCluster;
    decltype(&::CloseCluster) CloseCluster;
    decltype(&::GetClusterInformation) GetClusterInformation;
    decltype(&::ClusterOpenEnum) ClusterOpenEnum;
    decltype(&::ClusterEnum) ClusterEnum;
    decltype(&::ClusterCloseEnum) ClusterCloseEnum;
    decltype(&::OpenClusterGroup) OpenClusterGroup;
    decltype(&::CloseClusterGroup) CloseClusterGroup;
    decltype(&::ClusterGroupOpenEnum) ClusterGroupOpenEnum;
    decltype(&::ClusterGroupEnum) ClusterGroupEnum;
    decltype(&::ClusterGroupCloseEnum) ClusterGroupCloseEnum;
    decltype(&::ClusterResourceControl) ClusterResourceControl;
    decltype(&::OpenClusterResource) OpenClusterResource;
    decltype(&::CloseClusterResource) CloseClusterResource;
    decltype(&::GetClusterResourceNetworkName) GetClusterResourceNetworkName;
    decltype(&::CreateClusterResource) CreateClusterResource;
    decltype(&::AddClusterResourceDependency) AddClusterResourceDependency;
    decltype(&::RemoveClusterResourceDependency) RemoveClusterResourceDependency;
    decltype(&::DeleteClusterResource) DeleteClusterResource;
    decltype(&::OpenClusterNode) OpenClusterNode;
    decltype(&::CloseClusterNode) CloseClusterNode;
    decltype(&::AddClusterResourceNode) AddClusterResourceNode;
    decltype(&::RemoveClusterResourceNode) RemoveClusterResourceNode;
    decltype(&::OnlineClusterResource) OnlineClusterResource;
    decltype(&::OfflineClusterResource) OfflineClusterResource;
    decltype(&::MoveClusterGroup) MoveClusterGroup;
    decltype(&::GetClusterResourceState) GetClusterResourceState;
    decltype(&::ClusterResourceOpenEnum) ClusterResourceOpenEnum;
    decltype(&::ClusterResourceCloseEnum) ClusterResourceCloseEnum;
    decltype(&::ClusterResourceEnum) ClusterResourceEnum;
    // These two signatures are written out by hand because the header that declares them is not
    // included. They must match the real exports in arguments and calling convention, since the
    // cast in Get hides a mismatch from the compiler.
    DWORD(WINAPI* ResUtilFindSzProperty)(const PVOID, DWORD, LPCWSTR, LPWSTR*);
    DWORD(WINAPI* ResUtilFindBinaryProperty)(const PVOID, DWORD, LPCWSTR, LPBYTE*, LPDWORD);
    // Held as a bare FARPROC because the tests check its presence and do not call it.
    FARPROC ResUtilGetBinaryProperty;
    // Counts failed lookups. Tests assert that it is 0 before they use the table, since a missing
    // entry is a null pointer and calling it would crash the whole run.
    int missing = 0;

    // A null module is treated like a missing export, so a library that fails to load is reported
    // once per entry point instead of crashing here. The cast goes through void* because FARPROC
    // and F are unrelated function pointer types.
    template <class F>
    void Get(HMODULE m, F& f, const char* name)
    {
        f = reinterpret_cast<F>(reinterpret_cast<void*>(m ? GetProcAddress(m, name) : nullptr));
        if (!f) { ++missing; ADD_FAILURE() << "missing entry point " << name; }
    }

    Api()
    {
        clus = LoadLibraryA("clusapi.dll");
        res = LoadLibraryA("resutils.dll");
// The macro uses one word as both the member and the export name, so a member has to be spelled
// exactly like the export it holds.
#define GET(n) Get(clus, n, #n)
        GET(OpenCluster); GET(CloseCluster); GET(GetClusterInformation); GET(ClusterOpenEnum); GET(ClusterEnum);
        GET(ClusterCloseEnum); GET(OpenClusterGroup); GET(CloseClusterGroup); GET(ClusterGroupOpenEnum);
        GET(ClusterGroupEnum); GET(ClusterGroupCloseEnum); GET(ClusterResourceControl); GET(OpenClusterResource);
        GET(CloseClusterResource); GET(GetClusterResourceNetworkName); GET(CreateClusterResource);
        GET(AddClusterResourceDependency); GET(RemoveClusterResourceDependency); GET(DeleteClusterResource);
        GET(OpenClusterNode); GET(CloseClusterNode); GET(AddClusterResourceNode); GET(RemoveClusterResourceNode);
        GET(OnlineClusterResource); GET(OfflineClusterResource); GET(MoveClusterGroup); GET(GetClusterResourceState);
        GET(ClusterResourceOpenEnum); GET(ClusterResourceCloseEnum); GET(ClusterResourceEnum);
#undef GET
        Get(res, ResUtilFindSzProperty, "ResUtilFindSzProperty");
        Get(res, ResUtilFindBinaryProperty, "ResUtilFindBinaryProperty");
        Get(res, ResUtilGetBinaryProperty, "ResUtilGetBinaryProperty");
    }
};

// The table is built on the first call and shared by the tests. A lookup failure is therefore
// reported in whichever test calls first, while later tests notice it through the missing counter.
Api& A()
{
    static Api api;
    return api;
}

// GetComputerNameW takes the buffer size with the terminator and gives back the length without it,
// so c can be used directly as the string length.
std::wstring Computer()
{
    wchar_t n[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD c = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(n, &c);
    return std::wstring(n, c);
}

// The tests read 0 as "no such service". It cannot be mistaken for a real state, because
// SERVICE_STOPPED, the lowest one, is 1.
DWORD ServiceState(const wchar_t* name) { return testkit::ServiceState(Narrow(name)); }

// Returns void because the ASSERT macros need it. A service that already exists is accepted and
// keeps the command line it was created with, so changed arguments need a new service name.
void InstallTestService(const wchar_t* name, const wchar_t* ownResource = nullptr)
{
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_TRUE(scm);
    // The service receives its own name as first argument, unquoted, so the name must not contain
    // spaces. The resource name is quoted because it may, giving for example:
    // "...cluster_test_service.exe" CvxTestSelf "Self Check".
    std::wstring cmd = L"\"" + BinDir() + L"cluster_test_service.exe\" " + name;
    if (ownResource) cmd += std::wstring(L" \"") + ownResource + L"\"";
    SC_HANDLE svc = CreateServiceW(scm, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, cmd.c_str(), nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
    ASSERT_TRUE(svc || GetLastError() == ERROR_SERVICE_EXISTS) << GetLastError();
    if (svc) CloseServiceHandle(svc);
    CloseServiceHandle(scm);
}

// Works for cluster, group and resource enumerations alike: the caller wraps the real function in
// a lambda that turns the void* back into the right handle type. Names come back in index order,
// and the tests compare that order too.
std::vector<std::wstring> Drain(DWORD (*next)(void*, DWORD, LPDWORD, LPWSTR, LPDWORD), void* e)
{
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t buf[4];   // small on purpose: the size asked for must be enough
        DWORD cch = 4, type = 0;
        DWORD r = next(e, i, &type, buf, &cch);
        std::wstring big;
        if (r == ERROR_MORE_DATA) {
            big.resize(cch);
            // Here cch still holds the size asked for, terminator included. On success it becomes
            // the length without it, so the resize drops the terminator. "NODE2" asks for 6
            // characters, then reports 5. Left in, the extra null would make the string
            // comparisons fail.
            r = next(e, i, &type, big.data(), &cch);
            if (r == 0) big.resize(cch);
        } else if (r == 0) {
            big.assign(buf, cch);
        }
        if (r == ERROR_NO_MORE_ITEMS) break;
        EXPECT_EQ(r, 0u);
        // An unexpected error has to end the loop, because an enumeration that keeps failing might
        // not reach ERROR_NO_MORE_ITEMS.
        if (r) break;
        names.push_back(big);
    }
    return names;
}

std::vector<std::wstring> ClusterNames(HCLUSTER c, DWORD type)
{
    HCLUSENUM e = A().ClusterOpenEnum(c, type);
    EXPECT_TRUE(e);
    // The lambda captures nothing, so it converts to the plain function pointer Drain takes. It
    // also hides the WINAPI calling convention of the real function.
    auto n = Drain([](void* h, DWORD i, LPDWORD t, LPWSTR b, LPDWORD c) {
        return A().ClusterEnum(static_cast<HCLUSENUM>(h), i, t, b, c); }, e);
    A().ClusterCloseEnum(e);
    return n;
}

std::vector<std::wstring> ResourceNames(HRESOURCE r, DWORD type)
{
    HRESENUM e = A().ClusterResourceOpenEnum(r, type);
    EXPECT_TRUE(e);
    auto n = Drain([](void* h, DWORD i, LPDWORD t, LPWSTR b, LPDWORD c) {
        return A().ClusterResourceEnum(static_cast<HRESENUM>(h), i, t, b, c); }, e);
    A().ClusterResourceCloseEnum(e);
    return n;
}

// Asks a resource control the way the callers do: small buffer, then the size given.
DWORD Control(HRESOURCE r, DWORD code, std::vector<BYTE>& out, const std::vector<BYTE>& in = {})
{
    out.assign(10, 0);
    DWORD got = 0;
    // Output starts with 10 bytes, enough for the 8 bytes of class info but too small for a text
    // such as "Generic Service", so both the direct and the retry path are used.
    DWORD e = A().ClusterResourceControl(r, nullptr, code, in.empty() ? nullptr : const_cast<BYTE*>(in.data()),
                                         static_cast<DWORD>(in.size()), out.data(), 10, &got);
    if (e == ERROR_MORE_DATA) {
        out.assign(got, 0);
        // The retry sends no input. This helper therefore suits controls that either take input or
        // return more than 10 bytes, not both at once.
        e = A().ClusterResourceControl(r, nullptr, code, nullptr, 0, out.data(), got, &got);
    }
    // Trimmed to the bytes really returned, so callers can check the size and hand the vector to
    // the parsers. After an error the contents mean nothing.
    if (e == 0) out.resize(got);
    return e;
}

// Reads up to the first null, so the buffer must hold a terminated string. From a list of strings
// it gives the first one.
std::wstring TextOf(const std::vector<BYTE>& b)
{
    return std::wstring(reinterpret_cast<const wchar_t*>(b.data()));
}

// Closes the resource handle when the test's scope ends, also after a failed ASSERT, and so before
// TearDown closes the cluster. It must not be copied, or two holders would close the same handle.
struct ResourceHolder {
    HRESOURCE h;
    explicit ResourceHolder(HRESOURCE r) : h(r) {}
    ~ResourceHolder() { if (h) A().CloseClusterResource(h); }
};

class ClusterApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come first, because the calls below go through the table and would jump to null if
        // a lookup had failed.
        ASSERT_EQ(A().missing, 0);
        InstallTestService(L"CvxTestStore");
        InstallTestService(L"CvxTestDependent");
        // The commands run in order, so groups come before their resources and resources before
        // the dependencies between them. "depend A B" makes A stand on B, giving the chain Test
        // Dependent, Test Store, Exchange Name. "Exchange Store" depends on nothing and serves as
        // the case without a network name.
        std::wstring setup =
            L"create EXCLUSTER NODE2 + group \"Cluster Group\" + group \"Exchange Group\" + "
            L"netname \"Cluster Name\" \"Cluster Group\" EXCLUSTER + state \"Cluster Name\" online + "
            L"disk \"Disk X:\" \"Exchange Group\" X: Y: + state \"Disk X:\" online + "
            L"netname \"Exchange Name\" \"Exchange Group\" EXV + state \"Exchange Name\" online + "
            L"service \"Test Store\" \"Exchange Group\" CvxTestStore + depend \"Test Store\" \"Exchange Name\" + "
            L"service \"Test Dependent\" \"Exchange Group\" CvxTestDependent + depend \"Test Dependent\" \"Test Store\" + "
            L"resource \"Exchange Store\" \"Microsoft Exchange Information Store\" \"Exchange Group\"";
        ASSERT_EQ(RunTool(setup), 0u);
        m_cluster = A().OpenCluster(nullptr);
        ASSERT_TRUE(m_cluster) << GetLastError();
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped early, so the handle may still be null. It is
        // closed before the cluster is destroyed, and the tool's result is ignored because there
        // may be no cluster to remove.
        if (m_cluster) A().CloseCluster(m_cluster);
        RunTool(L"destroy");
    }
    HRESOURCE Open(const wchar_t* name)
    {
        HRESOURCE r = A().OpenClusterResource(m_cluster, name);
        EXPECT_TRUE(r) << GetLastError();
        return r;
    }
    // Ask for owner or group only where the call is expected to succeed, since the buffers are not
    // filled beforehand. The state comes back as a DWORD, so ClusterResourceStateUnknown, which is
    // -1, compares as 0xFFFFFFFF.
    DWORD State(HRESOURCE r, std::wstring* owner = nullptr, std::wstring* group = nullptr)
    {
        wchar_t node[270], grp[270];
        DWORD cn = 270, cg = 270;
        DWORD s = A().GetClusterResourceState(r, node, &cn, grp, &cg);
        if (owner) *owner = node;
        if (group) *group = grp;
        return s;
    }
    HCLUSTER m_cluster = nullptr;
};

// A plain TEST, because the ClusterApi fixture would set up a cluster and this case must start
// with none.
TEST(ClusterApiNoCluster, AnswersLikeAStandAloneServer)
{
    ASSERT_EQ(A().missing, 0);
    // No cluster database and no "ClusSvc": not reachable.
    SetLastError(0);
    EXPECT_EQ(A().OpenCluster(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_EQ(A().OpenCluster(Computer().c_str()), nullptr);
    EXPECT_EQ(ServiceState(L"ClusSvc"), 0u);

    // Programs outside our folder get ours from the system folder, not Wine's.
    wchar_t sys[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    HMODULE installed = LoadLibraryExW((std::wstring(sys) + L"\\clusapi.dll").c_str(), nullptr, 0);
    ASSERT_TRUE(installed);
    // Looked up again from this module, because the table in A() comes from the load by bare name
    // and would not show which file the full path gave.
    auto open = reinterpret_cast<decltype(&::OpenCluster)>(reinterpret_cast<void*>(GetProcAddress(installed, "OpenCluster")));
    ASSERT_TRUE(open);
    SetLastError(0);
    EXPECT_EQ(open(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    EXPECT_EQ(OpenServiceW(scm, L"ClusSvc", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    CloseServiceHandle(scm);

    // Installed but its service stopped: still not reachable, "ClusSvc" present.
    ASSERT_EQ(RunTool(L"create EXCLUSTER"), 0u);
    HCLUSTER c = A().OpenCluster(Computer().c_str());
    ASSERT_TRUE(c);
    A().CloseCluster(c);
    SC_HANDLE scm2 = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE svc = OpenServiceW(scm2, L"ClusSvc", SERVICE_STOP | SERVICE_QUERY_STATUS);
    ASSERT_TRUE(svc);
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    // ControlService returns once the stop request is accepted, when the service may still be
    // stopping, so the test waits before it expects OpenCluster to fail.
    EXPECT_TRUE(testkit::WaitServiceState("ClusSvc", SERVICE_STOPPED));
    // The handles must be closed before "destroy": Windows keeps a deleted service registered
    // until its last open handle is gone, and the final check expects it to have disappeared.
    CloseServiceHandle(svc);
    CloseServiceHandle(scm2);
    SetLastError(0);
    EXPECT_EQ(A().OpenCluster(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_EQ(RunTool(L"destroy"), 0u);
    EXPECT_EQ(ServiceState(L"ClusSvc"), 0u);
}

TEST_F(ClusterApi, OpensByItsNamesAndEnumeratesGroupsResourcesAndNodes)
{
    struct { const wchar_t* name; bool opens; } names[] = {
        {L"EXCLUSTER", true}, {L"excluster", true}, {L"NODE2", true}, {L"EXV", true},
        {Computer().c_str(), true}, {L"ELSEWHERE", false},
    };
    for (const auto& n : names) {
        HCLUSTER c = A().OpenCluster(n.name);
        EXPECT_EQ(c != nullptr, n.opens) << "name " << static_cast<const void*>(n.name);
        if (c) A().CloseCluster(c);
        else EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    }

    wchar_t name[4];
    DWORD cch = 4;
    EXPECT_EQ(A().GetClusterInformation(m_cluster, name, &cch, nullptr), static_cast<DWORD>(ERROR_MORE_DATA));
    // 9 characters of "EXCLUSTER" plus the terminator: a call that is too short reports the size
    // to allocate, not the text length.
    EXPECT_EQ(cch, 10u);

    // Order counts in these comparisons: groups are expected in the order SetUp created them, and
    // this machine before the added node.
    EXPECT_EQ(ClusterNames(m_cluster, CLUSTER_ENUM_GROUP),
              (std::vector<std::wstring>{L"Cluster Group", L"Exchange Group"}));
    EXPECT_EQ(ClusterNames(m_cluster, CLUSTER_ENUM_NODE), (std::vector<std::wstring>{Computer(), L"NODE2"}));
    EXPECT_EQ(ClusterNames(m_cluster, CLUSTER_ENUM_RESOURCE).size(), 6u);

    HGROUP g = A().OpenClusterGroup(m_cluster, L"Exchange Group");
    ASSERT_TRUE(g);
    HGROUPENUM ge = A().ClusterGroupOpenEnum(g, CLUSTER_GROUP_ENUM_CONTAINS);
    auto contained = Drain([](void* h, DWORD i, LPDWORD t, LPWSTR b, LPDWORD c) {
        return A().ClusterGroupEnum(static_cast<HGROUPENUM>(h), i, t, b, c); }, ge);
    // Five of the six resources. "Cluster Name" is missing because it belongs to the other group.
    EXPECT_EQ(contained, (std::vector<std::wstring>{L"Disk X:", L"Exchange Name", L"Test Store", L"Test Dependent",
                                                    L"Exchange Store"}));
    A().ClusterGroupCloseEnum(ge);
    A().CloseClusterGroup(g);
    EXPECT_EQ(A().OpenClusterGroup(m_cluster, L"No Such Group"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GROUP_NOT_FOUND));

    ResourceHolder store(Open(L"Test Store"));
    // PROVIDES lists the resources that depend on this one, DEPENDS those it depends on itself.
    EXPECT_EQ(ResourceNames(store.h, CLUSTER_RESOURCE_ENUM_PROVIDES), (std::vector<std::wstring>{L"Test Dependent"}));
    EXPECT_EQ(ResourceNames(store.h, CLUSTER_RESOURCE_ENUM_DEPENDS), (std::vector<std::wstring>{L"Exchange Name"}));
}

TEST_F(ClusterApi, PropertiesTypesAndCheckpointsThroughResourceControl)
{
    ResourceHolder store(Open(L"Test Store"));
    std::vector<BYTE> out;
    ASSERT_EQ(Control(store.h, CLUSCTL_RESOURCE_GET_RESOURCE_TYPE, out), 0u);
    EXPECT_EQ(TextOf(out), L"Generic Service");

    ASSERT_EQ(Control(store.h, CLUSCTL_RESOURCE_GET_PRIVATE_PROPERTIES, out), 0u);
    LPWSTR value = nullptr;
    // The all-lower-case name has to find the property, so the lookup must ignore case. The value
    // is a separate allocation that the caller releases with LocalFree.
    ASSERT_EQ(A().ResUtilFindSzProperty(out.data(), static_cast<DWORD>(out.size()), L"servicename", &value), 0u);
    EXPECT_STREQ(value, L"CvxTestStore");
    LocalFree(value);
    EXPECT_EQ(A().ResUtilFindSzProperty(out.data(), static_cast<DWORD>(out.size()), L"Absent", &value),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // One property per list, in the layout the callers build by hand.
    auto one = [](const wchar_t* name, DWORD syntax, std::vector<BYTE> data) {
        std::vector<BYTE> l;
        auto put = [&](DWORD v) { BYTE b[4]; std::memcpy(b, &v, 4); l.insert(l.end(), b, b + 4); };
        put(1);
        DWORD nameBytes = static_cast<DWORD>((wcslen(name) + 1) * 2);
        put(0x00040003); put(nameBytes);
        const BYTE* p = reinterpret_cast<const BYTE*>(name);
        l.insert(l.end(), p, p + nameBytes);
        // Rounds up to the next multiple of 4. "PendingTimeout" takes 30 bytes with its
        // terminator, so the list stands at 12 + 30 = 42 and grows to 44. "StartupParameters"
        // takes 36 and needs no padding.
        l.resize((l.size() + 3) & ~size_t{3}, 0);
        put(syntax); put(static_cast<DWORD>(data.size()));
        l.insert(l.end(), data.begin(), data.end());
        l.resize((l.size() + 3) & ~size_t{3}, 0);
        put(0);
        return l;
    };
    std::vector<BYTE> params{'-', 0, 'x', 0, 0, 0};
    ASSERT_EQ(Control(store.h, CLUSCTL_RESOURCE_SET_PRIVATE_PROPERTIES, out, one(L"StartupParameters", 0x00010003, params)), 0u);
    // The bytes are a little-endian DWORD: 0x000927C0 is 600000, the number read back below.
    ASSERT_EQ(Control(store.h, CLUSCTL_RESOURCE_SET_COMMON_PROPERTIES, out, one(L"PendingTimeout", 0x00010002, {0xC0, 0x27, 0x09, 0})), 0u);
    ASSERT_EQ(Control(store.h, CLUSCTL_RESOURCE_GET_PRIVATE_PROPERTIES, out), 0u);
    ASSERT_EQ(A().ResUtilFindSzProperty(out.data(), static_cast<DWORD>(out.size()), L"StartupParameters", &value), 0u);
    EXPECT_STREQ(value, L"-x");
    LocalFree(value);
    ASSERT_EQ(Control(store.h, CLUSCTL_RESOURCE_GET_COMMON_PROPERTIES, out), 0u);
    auto common = cvxclus::ParsePropertyList(out);
    ASSERT_TRUE(common);
    // Just the one property set above comes back, so common properties that were not set are not
    // filled in with defaults.
    ASSERT_EQ(common->size(), 1u);
    EXPECT_EQ(cvxclus::PropertyDword((*common)[0]), 600000u);

    // A list that ends inside a value is refused and changes nothing.
    auto bad = one(L"ServiceName", 0x00010003, {'Z', 0, 0, 0});
    // The full list is 52 bytes: 4 count, 8 + 24 name, 8 value header, 4 data, 4 end mark. Cutting
    // 8 leaves a header that promises 4 bytes with none behind it.
    bad.resize(bad.size() - 8);
    EXPECT_EQ(Control(store.h, CLUSCTL_RESOURCE_SET_PRIVATE_PROPERTIES, out, bad), static_cast<DWORD>(ERROR_INVALID_DATA));

    std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\CvxTestStore";
    std::vector<BYTE> keyBytes(reinterpret_cast<const BYTE*>(key.c_str()),
                               reinterpret_cast<const BYTE*>(key.c_str() + key.size() + 1));
    EXPECT_EQ(Control(store.h, CLUSCTL_RESOURCE_ADD_REGISTRY_CHECKPOINT, out, keyBytes), 0u);
    EXPECT_EQ(Control(store.h, CLUSCTL_RESOURCE_ADD_REGISTRY_CHECKPOINT, out, keyBytes), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ASSERT_EQ(Control(store.h, CLUSCTL_RESOURCE_GET_REGISTRY_CHECKPOINTS, out), 0u);
    EXPECT_EQ(TextOf(out), key);
    EXPECT_EQ(Control(store.h, CLUSCTL_RESOURCE_DELETE_REGISTRY_CHECKPOINT, out, keyBytes), 0u);
    EXPECT_EQ(Control(store.h, 0x01000BAD, out), static_cast<DWORD>(ERROR_INVALID_FUNCTION));

    // The network name a resource stands on.
    wchar_t net[2];
    DWORD cch = 2;
    EXPECT_FALSE(A().GetClusterResourceNetworkName(store.h, net, &cch));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    // cch already counts the terminator, so big keeps one inside its length. That is why the check
    // compares c_str() and not the string itself.
    std::wstring big(cch, L'\0');
    ASSERT_TRUE(A().GetClusterResourceNetworkName(store.h, big.data(), &cch));
    EXPECT_STREQ(big.c_str(), L"EXV");
    ResourceHolder plain(Open(L"Exchange Store"));
    // "Exchange Store" has no dependency, so there is no network name to find. Being in the same
    // group as "Exchange Name" is not enough.
    EXPECT_FALSE(A().GetClusterResourceNetworkName(plain.h, big.data(), &cch));
}

TEST_F(ClusterApi, DiskGivesItsPartitionsAndOnlyADiskIsStorage)
{
    ResourceHolder disk(Open(L"Disk X:"));
    ResourceHolder name(Open(L"Exchange Name"));
    std::vector<BYTE> out;
    ASSERT_EQ(Control(disk.h, CLUSCTL_RESOURCE_GET_CLASS_INFO, out), 0u);
    ASSERT_EQ(out.size(), 8u);
    DWORD cls[2];
    // Copied out with memcpy, because a byte vector should not be read through a DWORD pointer.
    std::memcpy(cls, out.data(), 8);
    EXPECT_EQ(cls[0], 1u);
    EXPECT_EQ(cls[1], 0x80000000u);
    ASSERT_EQ(Control(name.h, CLUSCTL_RESOURCE_GET_CLASS_INFO, out), 0u);
    std::memcpy(cls, out.data(), 8);
    EXPECT_NE(cls[0], 1u);
    EXPECT_EQ(Control(name.h, CLUSCTL_RESOURCE_STORAGE_GET_DISK_INFO, out), static_cast<DWORD>(ERROR_INVALID_FUNCTION));

    ASSERT_EQ(Control(disk.h, CLUSCTL_RESOURCE_STORAGE_GET_DISK_INFO, out), 0u);
    std::vector<std::wstring> drives;
    size_t pos = 0;
    for (;;) {
        // Checked before the syntax code is read, so a list without its zero end mark fails the
        // test here instead of running on past the buffer.
        ASSERT_LE(pos + 4, out.size());
        DWORD syntax, len;
        std::memcpy(&syntax, &out[pos], 4);
        if (syntax == 0) break;
        std::memcpy(&len, &out[pos + 4], 4);
        // The data starts 8 bytes into the entry, after syntax and length, and the drive text
        // another 4 bytes further on.
        if (syntax == 0x00080001) drives.push_back(reinterpret_cast<const wchar_t*>(&out[pos + 8 + 4]));
        // The length does not count padding, so it is rounded up to reach the next entry: 13 bytes
        // of data would move on by 8 + 16.
        pos += 8 + ((len + 3) & ~DWORD{3});
    }
    EXPECT_EQ(drives, (std::vector<std::wstring>{L"X:", L"Y:"}));
}

TEST_F(ClusterApi, GenericServiceOnlineAndOfflineStartAndStopItsService)
{
    ResourceHolder store(Open(L"Test Store"));
    ResourceHolder dependent(Open(L"Test Dependent"));
    std::wstring owner, group;
    EXPECT_EQ(State(store.h, &owner, &group), static_cast<DWORD>(ClusterResourceOffline));
    EXPECT_EQ(owner, Computer());
    EXPECT_EQ(group, L"Exchange Group");
    EXPECT_EQ(ServiceState(L"CvxTestStore"), static_cast<DWORD>(SERVICE_STOPPED));

    // Online of the dependent brings what it stands on online first.
    ASSERT_EQ(A().OnlineClusterResource(dependent.h), 0u);
    EXPECT_EQ(ServiceState(L"CvxTestStore"), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(ServiceState(L"CvxTestDependent"), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(State(store.h), static_cast<DWORD>(ClusterResourceOnline));
    EXPECT_EQ(State(dependent.h), static_cast<DWORD>(ClusterResourceOnline));
    // A resource must be offline before it can be deleted.
    EXPECT_EQ(A().DeleteClusterResource(store.h), static_cast<DWORD>(ERROR_RESOURCE_ONLINE));

    // Offline of the store takes its dependent offline first.
    ASSERT_EQ(A().OfflineClusterResource(store.h), 0u);
    EXPECT_EQ(ServiceState(L"CvxTestStore"), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(ServiceState(L"CvxTestDependent"), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(State(store.h), static_cast<DWORD>(ClusterResourceOffline));
    EXPECT_EQ(State(dependent.h), static_cast<DWORD>(ClusterResourceOffline));

    // A service that ends behind the cluster's back shows its resource failed.
    ASSERT_EQ(A().OnlineClusterResource(store.h), 0u);
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    // Stopping it through the service manager bypasses the cluster, which still counts the
    // resource as online. The mismatch with the real service state is what shows as failed.
    SC_HANDLE svc = OpenServiceW(scm, L"CvxTestStore", SERVICE_STOP);
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    EXPECT_TRUE(testkit::WaitServiceState("CvxTestStore", SERVICE_STOPPED));
    EXPECT_EQ(State(store.h), static_cast<DWORD>(ClusterResourceFailed));
    // Failed is not final: a plain online call starts the service again, with no offline call
    // needed in between.
    EXPECT_EQ(A().OnlineClusterResource(store.h), 0u);
    EXPECT_EQ(State(store.h), static_cast<DWORD>(ClusterResourceOnline));

    // Moving the group to the other node brings it back online there.
    HGROUP g = A().OpenClusterGroup(m_cluster, L"Exchange Group");
    HNODE n = A().OpenClusterNode(m_cluster, L"NODE2");
    ASSERT_TRUE(g && n);
    EXPECT_EQ(A().MoveClusterGroup(g, n), 0u);
    EXPECT_EQ(State(store.h, &owner), static_cast<DWORD>(ClusterResourceOnline));
    EXPECT_EQ(owner, L"NODE2");
    EXPECT_EQ(ServiceState(L"CvxTestStore"), static_cast<DWORD>(SERVICE_RUNNING));
    A().CloseClusterNode(n);
    A().CloseClusterGroup(g);
    // Stops the service again. It is a real service outside the cluster database, and this test
    // itself begins by expecting it stopped.
    EXPECT_EQ(A().OfflineClusterResource(store.h), 0u);
}

// Uses EXPECT throughout because ASSERT cannot be used in a function that returns a value. The
// handle r matters only when the start goes through the cluster.
DWORD StartAndWaitForSelfCheck(const wchar_t* service, bool throughCluster, HRESOURCE r)
{
    std::wstring ev = std::wstring(L"Global\\CvxClusterTest.") + service;
    // Created before the service starts, so the signal cannot be missed. It is a manual-reset
    // event and stays set until the wait below sees it.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, ev.c_str());
    // CreateEventW opens an existing event of that name as it is, perhaps still signalled from
    // before, and the wait would then end too early.
    ResetEvent(done);
    if (throughCluster) {
        EXPECT_EQ(A().OnlineClusterResource(r), 0u);
    } else {
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE svc = OpenServiceW(scm, service, SERVICE_START);
        EXPECT_TRUE(StartServiceW(svc, 0, nullptr)) << GetLastError();
        CloseServiceHandle(svc);
        CloseServiceHandle(scm);
    }
    EXPECT_EQ(WaitForSingleObject(done, 60000), WAIT_OBJECT_0);
    CloseHandle(done);
    HKEY key;
    // Starts as a value that cannot pass for success, so a missing key or value makes the caller's
    // comparison with 0 fail.
    DWORD result = 0xFFFFFFFF, size = 4;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\CvxClusterTest", 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        RegQueryValueExW(key, service, nullptr, nullptr, reinterpret_cast<BYTE*>(&result), &size);
        RegCloseKey(key);
    }
    return result;
}

TEST_F(ClusterApi, ServiceThatBringsItsOwnResourceOnlineIsNotBlocked)
{
    InstallTestService(L"CvxTestSelf", L"Self Check");
    ASSERT_EQ(RunTool(L"service \"Self Check\" \"Exchange Group\" CvxTestSelf"), 0u);
    ResourceHolder self(Open(L"Self Check"));

    // Started outside the cluster: it finds its resource offline and asks for online.
    EXPECT_EQ(StartAndWaitForSelfCheck(L"CvxTestSelf", false, self.h), 0u);
    EXPECT_EQ(State(self.h), static_cast<DWORD>(ClusterResourceOnline));
    // Takes the service down between the two starts, so the second one really launches it again.
    ASSERT_EQ(A().OfflineClusterResource(self.h), 0u);
    EXPECT_EQ(ServiceState(L"CvxTestSelf"), static_cast<DWORD>(SERVICE_STOPPED));

    // Started by the cluster: it finds it online pending or online; both calls end.
    EXPECT_EQ(StartAndWaitForSelfCheck(L"CvxTestSelf", true, self.h), 0u);
    EXPECT_EQ(State(self.h), static_cast<DWORD>(ClusterResourceOnline));
    EXPECT_EQ(A().OfflineClusterResource(self.h), 0u);
}

TEST_F(ClusterApi, CreatesDependsAndDeletesResourcesDurably)
{
    HGROUP g = A().OpenClusterGroup(m_cluster, L"Exchange Group");
    ASSERT_TRUE(g);
    HRESOURCE r = A().CreateClusterResource(g, L"Torvane Corvane Store Pre", L"Generic Service", 0);
    ASSERT_TRUE(r) << GetLastError();
    // Resource names are unique without regard to case, so this spelling collides with the one
    // just created.
    EXPECT_EQ(A().CreateClusterResource(g, L"torvane corvane store pre", L"Generic Service", 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OBJECT_ALREADY_EXISTS));
    A().CloseClusterGroup(g);

    ResourceHolder store(Open(L"Test Store"));
    ResourceHolder dependent(Open(L"Test Dependent"));
    EXPECT_EQ(A().AddClusterResourceDependency(store.h, r), 0u);
    EXPECT_EQ(A().AddClusterResourceDependency(store.h, r), static_cast<DWORD>(ERROR_DEPENDENCY_ALREADY_EXISTS));
    // Test Dependent already stands on Test Store, which now stands on r. Making r stand on Test
    // Dependent would close the circle.
    EXPECT_EQ(A().AddClusterResourceDependency(r, dependent.h), static_cast<DWORD>(ERROR_CIRCULAR_DEPENDENCY));
    ResourceHolder other(Open(L"Cluster Name"));
    // "Cluster Name" is in "Cluster Group" and the store in "Exchange Group": a dependency may not
    // cross groups.
    EXPECT_EQ(A().AddClusterResourceDependency(store.h, other.h), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Closing the handle leaves the resource in place, which is how it can be opened again by name
    // below.
    A().CloseClusterResource(r);

    // Another process (the tool) sees the change in the database.
    ASSERT_EQ(RunTool(L"depend \"Torvane Corvane Store Pre\" \"Exchange Name\""), 0u);
    HRESOURCE again = Open(L"Torvane Corvane Store Pre");
    EXPECT_EQ(ResourceNames(again, CLUSTER_RESOURCE_ENUM_DEPENDS), (std::vector<std::wstring>{L"Exchange Name"}));
    // Only direct links are listed: Test Dependent stands on this resource through Test Store and
    // does not appear.
    EXPECT_EQ(ResourceNames(again, CLUSTER_RESOURCE_ENUM_PROVIDES), (std::vector<std::wstring>{L"Test Store"}));
    EXPECT_EQ(A().RemoveClusterResourceDependency(store.h, again), 0u);
    EXPECT_EQ(A().RemoveClusterResourceDependency(store.h, again), static_cast<DWORD>(ERROR_DEPENDENCY_NOT_FOUND));
    EXPECT_EQ(A().DeleteClusterResource(again), 0u);
    EXPECT_EQ(A().OpenClusterResource(m_cluster, L"Torvane Corvane Store Pre"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NOT_FOUND));
    // The handle of a deleted resource answers, it does not crash.
    EXPECT_EQ(State(again), static_cast<DWORD>(ClusterResourceStateUnknown));
    A().CloseClusterResource(again);
    // The second close must recognise the handle as no longer valid without using what it pointed
    // to. A ResourceHolder would not fit here, as it would close the handle once more.
    EXPECT_FALSE(A().CloseClusterResource(again));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ClusterApi, ShortNameBuffersOfStateAskForMore)
{
    ResourceHolder store(Open(L"Test Store"));
    wchar_t node[2], grp[2];
    DWORD cn = 2, cg = 2;
    EXPECT_EQ(A().GetClusterResourceState(store.h, node, &cn, grp, &cg), ClusterResourceStateUnknown);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(cg, 15u);   // "Exchange Group" and its terminator
    // One failing call reports both sizes, so a single retry is enough. On success the counts drop
    // the terminator, which turns 15 into 14.
    std::wstring n(cn, L'\0'), g(cg, L'\0');
    EXPECT_EQ(A().GetClusterResourceState(store.h, n.data(), &cn, g.data(), &cg), ClusterResourceOffline);
    EXPECT_EQ(cg, 14u);
}

// The callers free both libraries after each series of calls and load them
// again on the next: the DLLs must really go and come back many times in
// one process. (A copy under another name, so no other reference keeps it.)
TEST_F(ClusterApi, LibrariesCanBeFreedAndLoadedAgain)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::wstring wbin = BinDir();
    std::string bin(wbin.begin(), wbin.end());
    std::string clusCopy = std::string(temp) + "clusapi_cycle.dll", resCopy = std::string(temp) + "resutils_cycle.dll";
    // FALSE lets the copy overwrite a file left by an earlier run.
    ASSERT_TRUE(CopyFileA((bin + "clusapi.dll").c_str(), clusCopy.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA((bin + "resutils.dll").c_str(), resCopy.c_str(), FALSE));
    for (int i = 0; i < 30; ++i) {
        HMODULE clus = LoadLibraryA(clusCopy.c_str());
        HMODULE res = LoadLibraryA(resCopy.c_str());
        ASSERT_TRUE(clus && res);
        // Looked up anew in each round, because the library may load at another address and old
        // pointers would then lead nowhere.
        auto open = reinterpret_cast<decltype(&::OpenCluster)>(reinterpret_cast<void*>(GetProcAddress(clus, "OpenCluster")));
        auto close = reinterpret_cast<decltype(&::CloseCluster)>(reinterpret_cast<void*>(GetProcAddress(clus, "CloseCluster")));
        HCLUSTER c = open(nullptr);
        ASSERT_TRUE(c) << i << " " << GetLastError();
        // The handle must be closed while the library that made it is still loaded.
        EXPECT_TRUE(close(c));
        FreeLibrary(res);
        FreeLibrary(clus);
        // A null handle proves that the library was really unloaded. If it still held a reference
        // to itself, the next round would get the old copy and test nothing.
        ASSERT_EQ(GetModuleHandleA("clusapi_cycle.dll"), nullptr);
    }
}

TEST(ClusterPropertyList, RejectsListsThatDoNotHold)
{
    auto good = cvxclus::BuildPropertyList({cvxclus::StringProperty(L"Name", L"EXV")});
    // The untouched list has to parse first, otherwise the refusals below would prove nothing
    // about the damage done to it.
    ASSERT_TRUE(cvxclus::ParsePropertyList(good));
    // cut is the number of bytes taken off the end: good.size() leaves an empty list, and
    // good.size() - 4 leaves the count alone.
    struct { const char* what; size_t cut; } cuts[] = {
        {"no count", good.size()}, {"count only", good.size() - 4}, {"no end mark", 4},
        {"half a value", 14},
    };
    for (const auto& c : cuts) {
        std::vector<BYTE> b(good.begin(), good.end() - static_cast<long>(c.cut));
        EXPECT_FALSE(cvxclus::ParsePropertyList(b)) << c.what;
    }
    auto bigCount = good;
    // The low byte of the count now promises two properties while one is present, so the parser
    // must notice the end of the list.
    bigCount[0] = 2;
    EXPECT_FALSE(cvxclus::ParsePropertyList(bigCount));
    auto hugeLen = good;
    // Bytes 8 to 11 hold the name's length, after the count and the syntax code. It becomes
    // 0x7FFFFFFF, far past the end of the list, and must be checked against the bytes left before
    // it is used.
    hugeLen[8] = 0xFF; hugeLen[9] = 0xFF; hugeLen[10] = 0xFF; hugeLen[11] = 0x7F;
    EXPECT_FALSE(cvxclus::ParsePropertyList(hugeLen));
}

} // namespace
