// ESE shim management on the stand-in server of this prefix: the shim search
// in the system folder (test shims whose code must never run), the swap
// service's two services and the store's added dependency, the file swap,
// and CManageESE's service operations on test services; the store's process
// found behind a long process list.
#include "ManageESE.h"
#include "StoreControl.h"
#include "StoreTestKit.h"

#include <psapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace storetest;

// The process list as the system gives it, with a run of ids of processes
// that do not exist in front of it while a test asks for them: a server
// that runs many processes lists the store late.
static DWORD g_dwLeadingIds = 0;

// Has the name and signature of the psapi function, so the test program's calls to it arrive here.
// It joins the invented ids and the real list, copies what fits and reports only the bytes copied,
// so a caller can tell a cut list only by its full buffer. With 900 leading ids and room for 256,
// a caller sees nothing but invented ids and must ask again with more room.
extern "C" BOOL WINAPI EnumProcesses(DWORD* pIds, DWORD cb, DWORD* pcbNeeded)
{
    using Enum = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
    // The real function is looked up in its DLL at run time; a plain call by name here would come
    // back to this function and recurse.
    FARPROC proc = GetProcAddress(LoadLibraryA("psapi.dll"), "EnumProcesses");
    Enum real;
    // The pointer is copied as bytes to avoid a cast between unlike function types, which holds
    // only while both have the same size.
    static_assert(sizeof real == sizeof proc);
    std::memcpy(&real, &proc, sizeof real);
    std::vector<DWORD> all(g_dwLeadingIds);
    // Steps of 4 from a very high start, so 900 ids run from 0x7FFF0000 to 0x7FFF0E0C.
    for (DWORD i = 0; i < g_dwLeadingIds; ++i) all[i] = 0x7FFF0000u + 4 * i;
    std::vector<DWORD> own(4096);
    DWORD got = 0;
    if (!real || !real(own.data(), static_cast<DWORD>(own.size() * sizeof(DWORD)), &got)) return FALSE;
    // The real call reports bytes, not ids, hence the division.
    all.insert(all.end(), own.begin(), own.begin() + got / sizeof(DWORD));
    // Whole ids only: a buffer size that is no multiple of four is rounded down.
    DWORD n = std::min<DWORD>(cb / sizeof(DWORD), static_cast<DWORD>(all.size()));
    std::copy(all.begin(), all.begin() + n, pIds);
    *pcbNeeded = n * sizeof(DWORD);
    return TRUE;
}

namespace {

// Left behind when a test shim's code runs, so its absence shows that a shim was only read.
const char kMarker[] = "C:\\quilse-loaded.txt";

// True for folders as well; a path whose attributes cannot be read counts as missing.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The file version's least significant word, 0 without one.
DWORD VersionLS(const std::string& path)
{
    DWORD h = 0, cb = GetFileVersionInfoSizeA(path.c_str(), &h);
    if (!cb) return 0;
    std::vector<BYTE> b(cb);
    VS_FIXEDFILEINFO* fi = nullptr;
    UINT n = 0;
    // The pointer that comes back lies inside the buffer, so the value has to be read before the
    // buffer goes.
    if (!GetFileVersionInfoA(path.c_str(), 0, cb, b.data()) || !VerQueryValueA(b.data(), "\\", (void**)&fi, &n))
        return 0;
    return fi->dwFileVersionLS;
}

// The low half of a file version holds the third part in its upper 16 bits and the fourth in its
// lower 16: 2653 and 11 give 0x0A5D000B. The leading 5.5 is in the other half and is not compared.
const DWORD kStandInEseLS = 2653u << 16 | 11u; // Ese.Dll 5.5.2653.11

// Returns the service type, or 0 when the service cannot be opened or read; the four outputs then
// keep their old values. No real service has type 0, so the result is unambiguous.
DWORD ConfigOf(const std::string& name, std::string* binary, std::string* display, DWORD* start, DWORD* error)
{
    Scm scm;
    SC_HANDLE s = OpenServiceA(scm.h, name.c_str(), SERVICE_QUERY_CONFIG);
    if (!s) return 0;
    DWORD cb = 0;
    // The first call fails on purpose and leaves the needed size in cb. The size covers the
    // strings too, which lie in the same buffer behind the structure and are therefore copied out
    // before it goes.
    QueryServiceConfigA(s, nullptr, 0, &cb);
    std::vector<BYTE> buf(cb);
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data());
    DWORD type = 0;
    if (QueryServiceConfigA(s, cfg, cb, &cb)) {
        type = cfg->dwServiceType;
        *binary = cfg->lpBinaryPathName;
        *display = cfg->lpDisplayName;
        *start = cfg->dwStartType;
        *error = cfg->dwErrorControl;
    }
    CloseServiceHandle(s);
    return type;
}

// The handle is closed at once because a deleted service lasts until its last handle is closed;
// one kept open here would hold a removed service in the list.
bool ServiceExists(const std::string& name)
{
    Scm scm;
    SC_HANDLE s = OpenServiceA(scm.h, name.c_str(), SERVICE_QUERY_STATUS);
    if (s) CloseServiceHandle(s);
    return s != nullptr;
}

// The tests work on machine-wide state: the system folder, the installed services and the store's
// dependencies. Those that change the folder or the dependencies put them back at their end, since
// the next test starts from what it finds.
class ManageEse : public ::testing::Test {
protected:
    // ConfigDir has to be set before any install: the expected program path of the swap services
    // lies in its i386 folder.
    static void SetUpTestSuite()
    {
        ShortenWaits(20);
        diagtest::SetProductString("ConfigDir", "C:\\Program Files\\Corvane");
    }
    // Leaves exactly the listed shims in the system folder, whatever an earlier case put there; an
    // empty list clears them all. A failed copy ends only this helper, not the test that called
    // it.
    static void PutShims(const std::vector<int>& which)
    {
        // The result is ignored because either file may be absent.
        for (int i : {1, 2}) DeleteFileA((SystemFolder() + "QUILSE" + std::to_string(i) + ".dll").c_str());
        for (int i : which) {
            std::string f = "QUILSE" + std::to_string(i) + ".dll";
            ASSERT_TRUE(CopyFileA((BinFolder() + f).c_str(), (SystemFolder() + f).c_str(), FALSE));
        }
    }
};

// The search has three outcomes: no shim at all gives AVV_E_NOVERSION, shims of which none lists
// the installed version give 1, and a match gives S_OK. Each case is asked with no name, the
// computer's name and the name behind two backslashes, which must all mean this machine.
TEST_F(ManageEse, FindsTheShimThatListsTheInstalledEseVersion)
{
    struct Case {
        std::vector<int> shims;
        HRESULT expected;
    };
    // QUILSE1 lists 5.5.2650.17 then 5.5.2653.11 (the stand-in's Ese.Dll); QUILSE2 lists others.
    const Case cases[] = {{{}, AVV_E_NOVERSION}, {{2}, 1}, {{1, 2}, S_OK}};
    // The empty text stands for a null pointer and is turned into one at the call, so the failure
    // message can still print it.
    const std::string names[] = {"", ComputerName(), "\\\\" + ComputerName()};
    for (const Case& c : cases) {
        PutShims(c.shims);
        for (const std::string& n : names)
            EXPECT_EQ(AvVersions_FindMatchingEseShim(n.empty() ? nullptr : n.c_str()), c.expected)
                << c.shims.size() << " shims, server '" << n << "'";
    }
    EXPECT_EQ(AvVersions_FindMatchingEseShim("OTHERSERVER"), AVV_E_UNREACHABLE);

    // The last case left both shims in place, and the calls below rely on that.
    CManageESE manage;
    DWORD cch = 0;
    // The length pointer is required even when no path is wanted.
    EXPECT_EQ(manage.FindMatchingEseShim(nullptr, nullptr, nullptr), E_POINTER);
    // A length pointer without a buffer asks for the size: the answer is 1 and the needed length.
    EXPECT_EQ(manage.FindMatchingEseShim(nullptr, nullptr, &cch), 1);
    // The question mark stands for the one digit of the file name, so the pattern has the right
    // length; the last 1 is for the terminating null.
    EXPECT_EQ(cch, SystemFolder().size() + strlen("QUILSE?.dll") + 1);
    std::vector<char> path(cch);
    ASSERT_EQ(manage.FindMatchingEseShim(nullptr, path.data(), &cch), S_OK);
    // Compared without case, as Windows file names are.
    EXPECT_EQ(lstrcmpiA(path.data(), (SystemFolder() + "QUILSE1.dll").c_str()), 0) << path.data();
    // The shims were read as data: none of their code ran (loading one as a
    // library leaves the marker).
    EXPECT_FALSE(Exists(kMarker));
    // The counter-check: a real load does leave the marker, so its absence above means something.
    HMODULE loaded = LoadLibraryA((BinFolder() + "QUILSE2.dll").c_str());
    ASSERT_TRUE(loaded);
    FreeLibrary(loaded);
    EXPECT_TRUE(Exists(kMarker));
    DeleteFileA(kMarker);
    PutShims({});
}

// Follows the services through install, repeated install, the active check, removal and repeated
// removal. Removing when nothing is installed gives 1, both at the start and at the end.
TEST_F(ManageEse, InstallsChecksAndRemovesTheSwapServices)
{
    EXPECT_EQ(AvVersions_RemoveEseControlServices(), 1);
    ASSERT_EQ(AvVersions_InstallEseControlServices(nullptr), S_OK);

    struct Expected {
        const char *name, *display, *depends;
    };
    // Together with the store's added dependency these give the start order MSExchangeDS,
    // QuilseSvcPre, MSExchangeIS, QuilseSvcPost.
    for (const Expected& e : {Expected{"QuilseSvcPre", "Torvane Corvane Store Pre", "MSExchangeDS"},
                              Expected{"QuilseSvcPost", "Torvane Corvane Store Post", "MSExchangeIS"}}) {
        std::string binary, display;
        DWORD start = 0, error = 0;
        // Both services name the same program, so they carry the type for services that share a
        // process.
        EXPECT_EQ(ConfigOf(e.name, &binary, &display, &start, &error), DWORD(SERVICE_WIN32_SHARE_PROCESS)) << e.name;
        EXPECT_EQ(display, e.display);
        // The quotation marks belong to the stored path: it contains a space, and without them
        // Windows could take the text up to the space for the program.
        EXPECT_EQ(binary, "\"C:\\Program Files\\Corvane\\i386\\QuilseCtrl.exe\"");
        EXPECT_EQ(start, DWORD(SERVICE_DEMAND_START));
        EXPECT_EQ(error, DWORD(SERVICE_ERROR_NORMAL));
        EXPECT_EQ(Dependencies(e.name), Names{e.depends});
    }
    // The new dependency is added behind the existing one, which must survive.
    EXPECT_EQ(Dependencies("MSExchangeIS"), (Names{"MSExchangeDS", "QuilseSvcPre"}));
    // Again, also through the own name: nothing changes.
    EXPECT_EQ(AvVersions_InstallEseControlServices(nullptr), S_OK);
    EXPECT_EQ(AvVersions_InstallEseControlServices(("\\\\" + ComputerName()).c_str()), S_OK);
    EXPECT_EQ(Dependencies("MSExchangeIS"), (Names{"MSExchangeDS", "QuilseSvcPre"}));
    EXPECT_EQ(AvVersions_InstallEseControlServices("OTHERSERVER"), E_FAIL); // its registry cannot be reached

    // Active while the pre-service exists and the store runs (a test program
    // stands in for the swap service's own).
    EXPECT_EQ(AvVersions_CheckEseControlActive(), 1);
    // Starting the store also starts what it depends on, so the pre-service needs a program that
    // can run here.
    InstallTestService("QuilseSvcPre", {"MSExchangeDS"});
    ASSERT_TRUE(Start("MSExchangeIS"));
    EXPECT_EQ(AvVersions_CheckEseControlActive(), 0);
    // The store goes first, because a service cannot be stopped while one that depends on it runs.
    ASSERT_TRUE(Stop("MSExchangeIS"));
    ASSERT_TRUE(Stop("QuilseSvcPre"));
    // The pre-service is still installed here, so its presence alone does not count as active.
    EXPECT_EQ(AvVersions_CheckEseControlActive(), 1);

    EXPECT_EQ(AvVersions_RemoveEseControlServices(), S_OK);
    EXPECT_FALSE(ServiceExists("QuilseSvcPre"));
    EXPECT_FALSE(ServiceExists("QuilseSvcPost"));
    // The store is back to its own dependency; one on a service that no longer exists would keep
    // it from starting.
    EXPECT_EQ(Dependencies("MSExchangeIS"), Names{"MSExchangeDS"});
    EXPECT_EQ(AvVersions_RemoveEseControlServices(), 1);
    EXPECT_EQ(AvVersions_CheckEseControlActive(), 1);
}

// An install that fails halfway has to take back what it did: neither service stays, and the
// store's dependencies are as before.
TEST_F(ManageEse, FailedPostServiceLeavesNoPreService)
{
    // Another service already carries the post-service's display name.
    Scm scm;
    // Display names must be unique among services, so creating the post-service fails. The named
    // program need not exist, as this service is never started.
    SC_HANDLE squatter = CreateServiceA(scm.h, "CvxSquatter", "Torvane Corvane Store Post", SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                        "C:\\nothing.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(squatter);
    EXPECT_EQ(AvVersions_InstallEseControlServices(nullptr), HRESULT_FROM_WIN32(ERROR_DUPLICATE_SERVICE_NAME));
    EXPECT_FALSE(ServiceExists("QuilseSvcPre"));
    EXPECT_FALSE(ServiceExists("QuilseSvcPost"));
    EXPECT_EQ(Dependencies("MSExchangeIS"), Names{"MSExchangeDS"});
    DeleteService(squatter);
    // The deletion takes effect only once this handle is closed.
    CloseServiceHandle(squatter);
}

// SwapEseFiles renames Ese.Dll to RealEse.Dll and then the shim to Ese.Dll. The runs cover a
// failure in the second step, a refusal before the first and a full swap, each starting from the
// original Ese.Dll.
TEST_F(ManageEse, SwapNeverLeavesTheFolderWithoutEseDll)
{
    const std::string ese = SystemFolder() + "Ese.Dll", real = SystemFolder() + "RealEse.Dll";
    const std::string shim = "C:\\shims\\QUILSE1.dll";
    CreateDirectoryA("C:\\shims", nullptr);
    // A copy is used because a successful swap moves the shim away from its place.
    ASSERT_TRUE(CopyFileA((BinFolder() + "QUILSE1.dll").c_str(), shim.c_str(), FALSE));
    CManageESE manage;

    // The second rename fails: the first is undone.
    EXPECT_NE(manage.SwapEseFiles("C:\\shims\\missing.dll"), 0u);
    // The version shows that the original file is back under its name, not merely that some file
    // is there.
    EXPECT_EQ(VersionLS(ese), kStandInEseLS);
    EXPECT_FALSE(Exists(real));

    // A "RealEse.Dll" already there is never overwritten.
    ASSERT_TRUE(CopyFileA(shim.c_str(), real.c_str(), FALSE));
    EXPECT_EQ(manage.SwapEseFiles(shim.c_str()), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(VersionLS(ese), kStandInEseLS);
    EXPECT_TRUE(Exists(shim));
    // The blocking file has to go before the full swap can succeed.
    ASSERT_TRUE(DeleteFileA(real.c_str()));

    // Both renames.
    EXPECT_EQ(manage.SwapEseFiles(shim.c_str()), 0u);
    EXPECT_EQ(VersionLS(real), kStandInEseLS);
    // The shim was moved, not copied.
    EXPECT_FALSE(Exists(shim));
    // Opened as data, so its strings can be read without running its code.
    HMODULE h = LoadLibraryExA(ese.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(h);
    char list[100] = {};
    EXPECT_GT(LoadStringA(h, 1000, list, sizeof list), 0);
    // The list names the file now called Ese.Dll as QUILSE1.
    EXPECT_STREQ(list, "5.5.2650.17 5.5.2653.11");
    FreeLibrary(h);
    // Undone in reverse: MoveFileA does not replace an existing file, so the shim must leave the
    // name Ese.Dll before the original can take it back.
    ASSERT_TRUE(MoveFileA(ese.c_str(), shim.c_str()));
    ASSERT_TRUE(MoveFileA(real.c_str(), ese.c_str()));
}

// The waits return 0 when the state is reached, 1 when the service is not on its way there, and
// ERROR_TIMEOUT when it stays pending. StartService and IsServiceActive return small numbers for
// states and failed HRESULTs for errors.
TEST_F(ManageEse, ServiceOperations)
{
    InstallTestService("CvxEseA", {}, "--pausable");
    InstallTestService("CvxEseB", {"CvxEseA"});
    InstallTestService("CvxEseSlow", {}, "--slow-stop");
    CManageESE manage;
    Scm scm;

    EXPECT_EQ(manage.WaitForServiceStart("CvxEseA", 1000), 1u); // stopped: neither running nor pending
    EXPECT_EQ(manage.IsServiceActive("CvxEseA"), 0);
    EXPECT_EQ(manage.StartService("CvxEseA"), S_OK);
    // Waits first, so the next check does not depend on how far the start has got.
    EXPECT_EQ(manage.WaitForServiceStart("CvxEseA", 30000), 0u);
    EXPECT_EQ(manage.IsServiceActive("CvxEseA"), 1);
    EXPECT_EQ(manage.StartService("CvxEseA"), S_OK); // running already
    // Error 1060 becomes 0x80070424, a negative value that cannot be mistaken for the answers 0
    // and 1.
    EXPECT_EQ(manage.StartService("NoSuchService"), HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_EQ(manage.IsServiceActive("NoSuchService"), HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST));

    // A paused service is in neither state.
    SC_HANDLE a = OpenServiceA(scm.h, "CvxEseA", SERVICE_ALL_ACCESS);
    ASSERT_TRUE(a);
    SERVICE_STATUS st;
    ASSERT_TRUE(ControlService(a, SERVICE_CONTROL_PAUSE, &st));
    // The control call can return before the service has changed its state, so the new state is
    // awaited.
    ASSERT_TRUE(WaitState("CvxEseA", SERVICE_PAUSED));
    EXPECT_EQ(manage.StartService("CvxEseA"), 1);
    EXPECT_EQ(manage.WaitForServiceStop("CvxEseA", 1000), 1u);
    ASSERT_TRUE(ControlService(a, SERVICE_CONTROL_CONTINUE, &st));
    // CvxEseB depends on this service, which must be running before it can start.
    ASSERT_TRUE(WaitState("CvxEseA", SERVICE_RUNNING));

    // Stopping with and without the dependents.
    ASSERT_TRUE(Start("CvxEseB"));
    // Without leave to stop dependents the stop is refused, since CvxEseB is running.
    EXPECT_EQ(manage.StopService(scm.h, a, FALSE, 30000), DWORD(ERROR_DEPENDENT_SERVICES_RUNNING));
    // With TRUE the dependent is stopped as well, as the two states below confirm.
    EXPECT_EQ(manage.StopService(scm.h, a, TRUE, 30000), 0u);
    EXPECT_EQ(State("CvxEseA"), DWORD(SERVICE_STOPPED));
    EXPECT_EQ(State("CvxEseB"), DWORD(SERVICE_STOPPED));
    EXPECT_EQ(manage.WaitForServiceStop("CvxEseA", 1000), 0u);
    EXPECT_EQ(manage.StopService(scm.h, a, TRUE, 30000), 0u); // stopped already
    CloseServiceHandle(a);

    // A stop that stays pending runs into the time-outs.
    ASSERT_TRUE(Start("CvxEseSlow"));
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "Global\\CvxStoreTest.Release.CvxEseSlow");
    // If the event exists already, CreateEventA opens it and ignores the initial state asked for,
    // so it is reset explicitly.
    ResetEvent(release);
    SC_HANDLE slow = OpenServiceA(scm.h, "CvxEseSlow", SERVICE_ALL_ACCESS);
    EXPECT_EQ(manage.StopService(scm.h, slow, FALSE, 500), DWORD(ERROR_TIMEOUT));
    // The service is still stopping from the call before, so this wait has a pending stop to
    // watch.
    EXPECT_EQ(manage.WaitForServiceStop("CvxEseSlow", 300), DWORD(ERROR_TIMEOUT));
    // Lets the service finish its stop, which the long wait below then sees.
    SetEvent(release);
    EXPECT_EQ(manage.WaitForServiceStop("CvxEseSlow", 60000), 0u);
    CloseServiceHandle(slow);
    CloseHandle(release);
}

// The process id given by the service manager is the independent reference for the one found by
// module name.
TEST_F(ManageEse, FindsTheStoreProcessAndReadsTheMode)
{
    ASSERT_TRUE(Start("MSExchangeIS"));
    Scm scm;
    SC_HANDLE is = OpenServiceA(scm.h, "MSExchangeIS", SERVICE_QUERY_STATUS);
    SERVICE_STATUS_PROCESS sp{};
    DWORD cb = 0;
    ASSERT_TRUE(QueryServiceStatusEx(is, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&sp), sizeof sp, &cb));
    CloseServiceHandle(is);
    CManageESE manage;
    // 900 extra ids fill 3600 bytes before the store's turn comes, so a search that reads only a
    // short list would miss it.
    for (DWORD leading : {0u, 900u}) {
        g_dwLeadingIds = leading;
        HANDLE h = manage.FindProcessByModule("store.exe");
        ASSERT_TRUE(h) << leading << " processes listed before the store";
        // The handle belongs to the caller, who closes it.
        EXPECT_EQ(GetProcessId(h), sp.dwProcessId);
        CloseHandle(h);
    }
    // The count is shared by the whole program, so it is reset before anything else lists
    // processes.
    g_dwLeadingIds = 0;
    EXPECT_EQ(manage.FindProcessByModule("no-such-program.exe"), nullptr);
    ASSERT_TRUE(Stop("MSExchangeIS"));

    EXPECT_EQ(manage.CheckEseMode(), E_FAIL); // no "Mode" yet
    struct Case {
        DWORD mode;
        HRESULT expected;
    };
    // The results agree with a test of the bit of value 4 alone: 4 and 6 contain it and give 0, 2
    // and 0 do not and give 1.
    for (const Case& c : {Case{4, 0}, Case{6, 0}, Case{2, 1}, Case{0, 1}}) {
        diagtest::SetProductDword("Mode", c.mode);
        EXPECT_EQ(manage.CheckEseMode(), c.expected) << c.mode;
    }
}

// On success the caller receives a structure of its own and has to delete it.
TEST_F(ManageEse, ReadsAFilesFixedVersion)
{
    CManageESE manage;
    char sys[MAX_PATH];
    GetSystemDirectoryA(sys, MAX_PATH);
    VS_FIXEDFILEINFO* info = nullptr;
    ASSERT_EQ(manage.GetFileVersion((std::string(sys) + "\\kernel32.dll").c_str(), &info), S_OK);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
    delete info;
    // A non-null start value, never dereferenced, shows that a failed call sets the pointer to
    // null.
    info = reinterpret_cast<VS_FIXEDFILEINFO*>(1);
    EXPECT_EQ(manage.GetFileVersion((std::string(sys) + "\\no-such-file.dll").c_str(), &info), AVV_E_NOVERSION);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(manage.GetFileVersion("C:\\x.dll", nullptr), E_POINTER);
}

} // namespace
