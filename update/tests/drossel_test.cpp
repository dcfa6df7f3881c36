// Drossel32.dll loaded and bound by name as the update service binds it,
// under Wine beside tools/ftpd: full updates from a folder (the choice of
// archive, EXTRA.DAT alone, nothing newer), from the FTP server directly and
// through the proxies (credentials from the scrambled "Authentication"), the
// settings that stop an update, the machine-wide mutex, a stop, the new
// folders' names and what a failed unpack leaves; DAT versions compared.
#include "DriverText.h"
#include "ProductKey.h"
#include "DrosselApi.h"
#include "UpdateKey.h"
#include "WendoApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FtpPeer.h"
#include "TestKit.h"

using namespace ftppeer;

namespace {

// Drives the update DLL through its exports, looked up by name from one loaded module. The fixture
// gives each of its tests an emptied Update key, an install folder whose scan.dat says 4101 and a
// source folder; a test writes settings, calls Perform and compares the code returned, the files
// in the new folder and the steps Progress recorded. Stops are triggered from inside Progress by
// globals that a test sets before the call. The module handle has to stay the first member,
// because the pointers after it are initialised from it in declaration order.
struct Driver {
    HMODULE h = LoadLibraryA("Drossel32.dll");
    // The cast goes through a plain function pointer so that compilers do not warn about
    // converting between unrelated function types. A missing export gives null here without an
    // error; SetUp asserts the pointers it lists before a test calls them.
    template <class F>
    F Get(const char* name) { return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(h, name))); }
    PFN_PerformUpdate perform = Get<PFN_PerformUpdate>("PerformUpdate");
    PFN_StopUpdate stop = Get<PFN_StopUpdate>("StopUpdate");
    PFN_NewerDriverDate newer = Get<PFN_NewerDriverDate>("NewerDriverDate");
    PFN_ZorvikGetFile getFile = Get<PFN_ZorvikGetFile>("ZorvikGetFile");
    PFN_ZorvikLoadLibrary load = Get<PFN_ZorvikLoadLibrary>("ZorvikLoadLibrary");
    PFN_ZorvikUnloadLibrary unload = Get<PFN_ZorvikUnloadLibrary>("ZorvikUnloadLibrary");
};

// Loads the DLL at the first call and keeps it for the whole run. The initialisation of a local
// static is thread safe, so the stopper thread may call this too.
Driver& D()
{
    static Driver s_driver;
    return s_driver;
}

const std::string kCases = testkit::BinDir() + "update_cases\\";

struct Step {
    int type, value;
    std::string text1, text2;
};
// Guards g_steps, which Progress fills while SetUp and Steps() clear and copy it.
std::mutex g_stepsLock;
std::vector<Step> g_steps;
bool g_bStopOnDownload = false;
bool g_bStopAtTheEnd = false;  // stop at the worker's last step, the new folder made
// Runs the stop asked for by g_bStopOnDownload. It must be joined before it is assigned again or
// destroyed, since a std::thread that is still joinable ends the process in both cases.
std::thread g_stopper;
// A fetch held until its first wait round: the loader lock keeps the fetch
// thread from starting; the round lets it go, waits for the fetched file and
// stops.
std::string g_strHeldFetch;
typedef LONG(NTAPI* PFN_LdrLoaderLock)(ULONG, ULONG*, ULONG_PTR*);
// Names the one acquisition of the loader lock; the unlock call needs the same value back.
ULONG_PTR g_loaderCookie = 0;

// Windows takes the loader lock for a new thread before its start function runs, so a thread
// created while this one holds the lock exists but does no work. The assertions leave only this
// helper, not the test that called it.
void HoldFetchThreads()
{
    auto lock = reinterpret_cast<PFN_LdrLoaderLock>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrLockLoaderLock")));
    ASSERT_TRUE(lock);
    ASSERT_EQ(lock(0, nullptr, &g_loaderCookie), 0);
}

// The loader lock belongs to the thread that took it, so this has to run on the thread that called
// HoldFetchThreads. The type 5 step that leads here must therefore arrive on the thread that is
// inside getFile.
void ReleaseFetchThreads()
{
    auto unlock = reinterpret_cast<LONG(NTAPI*)(ULONG, ULONG_PTR)>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrUnlockLoaderLock")));
    unlock(0, g_loaderCookie);
}

void Progress(const char* pszText1, const char* pszText2, int nType, int nValue)
{
    // Held to the end of the callback, also across the stop calls and the wait below, so a stop
    // must not wait for another Progress call to finish.
    std::lock_guard<std::mutex> lock(g_stepsLock);
    // The texts are copied, as the pointers belong to the caller, and null is stored as an empty
    // string.
    g_steps.push_back({nType, nValue, pszText1 ? pszText1 : "", pszText2 ? pszText2 : ""});
    // The stop runs on its own thread so that this callback returns and the download goes on while
    // the stop arrives. Several type 0 steps may come; the joinable test lets only the first start
    // a thread.
    if (nType == 0 && g_bStopOnDownload && !g_stopper.joinable()) g_stopper = std::thread([] { D().stop(); });
    // 100 is the last of the unpack values, so the stop falls after the files are written and
    // before Perform returns.
    if (nType == 3 && nValue == 100 && g_bStopAtTheEnd) D().stop();
    if (nType == 5 && !g_strHeldFetch.empty()) {
        std::string file = g_strHeldFetch;
        // Cleared before the wait so that later rounds skip this branch; the empty string also
        // tells the test that a round came and the lock was released.
        g_strHeldFetch.clear();
        ReleaseFetchThreads();
        // Waiting for the file puts the stop after the fetch, the case where there is something to
        // take away.
        EXPECT_TRUE(testkit::WaitUntil([&] { return testkit::FileExists(file); })) << file;
        D().stop();
    }
}

// Writes the smallest file DatOf accepts: 73 zero bytes with the version at 69 and 70, low byte
// first. 4101 is 0x1005, so byte 69 gets 0x05 and byte 70 gets 0x10.
void WriteDat(const std::string& path, unsigned version)
{
    std::string bytes(73, '\0');
    bytes[69] = static_cast<char>(version & 0xFF);
    bytes[70] = static_cast<char>((version >> 8) & 0xFF);
    ASSERT_TRUE(testkit::WriteWholeFile(path, bytes)) << path;
}

// Reads the version back from bytes 69 and 70; fewer than 73 bytes count as version 0. The casts
// keep a byte of 0x80 or more from being sign-extended into the higher bits.
unsigned DatOf(const std::string& path)
{
    std::string b = ReadFile(path);
    return b.size() < 73 ? 0u : static_cast<unsigned char>(b[69]) | static_cast<unsigned char>(b[70]) << 8;
}

// Lists what matches the argument with "*" appended, so a folder must end in a backslash, while a
// longer prefix narrows the list. No match gives an empty list. The order is the file system's;
// sort before comparing several names.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((folder + "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do
        if (std::string(fd.cFileName) != "." && std::string(fd.cFileName) != "..") names.push_back(fd.cFileName);
    while (FindNextFileA(h, &fd));
    FindClose(h);
    return names;
}

// Removes every value of the key (the key has no subkeys).
void ClearValues(HKEY hKey)
{
    char name[256];
    for (;;) {
        // Set again each round, because the call replaces it with the length of the name it found.
        DWORD cch = sizeof name;
        // Index 0 each time: deleting a value moves the others down, so a rising index would skip
        // some.
        if (RegEnumValueA(hKey, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        RegDeleteValueA(hKey, name);
    }
}

class DriverTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(D().h && D().perform && D().stop && D().newer && D().getFile);
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_UPDATE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_hKey,
                                  nullptr),
                  ERROR_SUCCESS);
        // The key is in the real registry and outlives a test, so values left by the previous one
        // would act as settings here.
        ClearValues(m_hKey);
        m_install = FreshFolder(("drossel_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())).c_str());
        m_source = FreshFolder(("drossel_src_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())).c_str());
        ASSERT_TRUE(CopyFileA((testkit::BinDir() + "WENDOLIB.DLL").c_str(), (m_install + "WENDOLIB.DLL").c_str(), FALSE));
        // 4101 lies between the archives used: 4100 is older, 4102, 4200 and 4300 are newer.
        WriteDat(m_install + "scan.dat", 4101);
        std::lock_guard<std::mutex> lock(g_stepsLock);
        g_steps.clear();
    }
    void TearDown() override
    {
        // Joined first, since a thread left joinable would keep Progress from starting a stopper
        // in the next test.
        if (g_stopper.joinable()) g_stopper.join();
        g_bStopOnDownload = false;
        g_bStopAtTheEnd = false;
        RegCloseKey(m_hKey);
    }
    void Set(const char* name, const char* value) { updkey::WriteString(m_hKey, name, value); }
    // The overload picks the registry type, which the driver checks: Source as a number and
    // Ftpport as a string both count as missing settings. Write DWORD(0) for zero, as a bare 0
    // fits the pointer overload equally well and does not compile.
    void Set(const char* name, DWORD value) { updkey::WriteNumber(m_hKey, name, value); }
    void Folder(const std::string& dir)
    {
        Set("Source", "O");
        Set("SourceDir", dir.c_str());
    }
    // Writes the settings for an FTP update, directly or, when the name of a port variable is
    // given, through a proxy on this machine. Proxy values are written in both cases, so a second
    // call replaces what the first left. Rows that need something different change single values
    // afterwards.
    void Internet(const char* pszProxyPortVar = nullptr, const char* pszCredentials = "")
    {
        Set("Source", "W");
        Set("SourceDir", m_source.c_str());
        Set("DBServer", Host().c_str());
        Set("ScriptLoc", "/upd");
        Set("asf", "update");
        updkey::WriteScrambled(m_hKey, "bsf", updkey::Form::Base64, "secret");
        Set("UseProxy", DWORD(pszProxyPortVar ? 1 : 0));
        Set("Ftpproxy", pszProxyPortVar ? "127.0.0.1" : "");
        // The port comes from the environment; an unset variable reads as an empty string and
        // gives 0.
        Set("Ftpport", DWORD(pszProxyPortVar ? std::atoi(Env(pszProxyPortVar).c_str()) : 0));
        updkey::WriteScrambled(m_hKey, "Authentication", updkey::Form::Base64, pszCredentials);
        std::string upd = Root() + "\\upd\\";
        // The result is not checked, because the folder exists already after the first call.
        CreateDirectoryA(upd.c_str(), nullptr);
        // One archive below the installed 4101 and one above it, so the newest has to be picked.
        // FALSE lets a repeated call overwrite the copies.
        for (const char* n : {"dat-4100.zip", "dat-4200.zip"})
            ASSERT_TRUE(CopyFileA((kCases + n).c_str(), (upd + n).c_str(), FALSE));
    }
    // Runs one update on the calling thread and returns its code. The output starts as "x", so a
    // test that expects an empty folder name sees that the call itself cleared it.
    int Perform(std::string* pNew = nullptr)
    {
        char out[MAX_PATH] = "x";
        int r = D().perform(0, nullptr, 0, m_install.c_str(), out, CVX_UPDATE_KEY, Progress);
        if (pNew) *pNew = out;
        return r;
    }
    std::vector<Step> Steps()
    {
        std::lock_guard<std::mutex> lock(g_stepsLock);
        return g_steps;
    }
    // Matches by prefix, so a new folder with any number counts.
    bool AnyNewFolder() { return !Entries(m_install + "CVXUPD.*").empty(); }

    HKEY m_hKey = nullptr;
    std::string m_install, m_source;
};

}  // namespace

TEST_F(DriverTest, AFolderSourceGivesTheHighestArchiveAboveTheInstalledSetUnpacked)
{
    for (const char* n : {"dat-4100.zip", "dat-4102.zip"})
        ASSERT_TRUE(CopyFileA((kCases + n).c_str(), (m_source + n).c_str(), FALSE));
    Folder(m_source);
    std::string folder;
    ASSERT_EQ(Perform(&folder), drvtext::kOk);
    EXPECT_EQ(folder, m_install + "CVXUPD.000");
    EXPECT_EQ(DatOf(folder + "\\Scan.dat"), 4102u);
    EXPECT_EQ(DatOf(folder + "\\Clean.dat"), 4102u);
    EXPECT_EQ(DatOf(folder + "\\Names.dat"), 4102u);
    EXPECT_EQ(Entries(folder + "\\*").size(), 3u);

    std::vector<Step> steps = Steps();
    // Keeps front() and back() below from being called on an empty list.
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps.front().type, 6);
    EXPECT_EQ(steps.front().text1, "Starting");
    EXPECT_EQ(steps.back().type, 7);
    EXPECT_EQ(steps.back().text1, "Finishing");
    std::vector<int> unpack;
    for (const Step& s : steps)
        if (s.type == 3) {
            EXPECT_EQ(s.text1, "Applying Patch");
            unpack.push_back(s.value);
        }
    // The whole sequence is compared, so a missing, repeated or reordered step fails too.
    EXPECT_EQ(unpack, (std::vector<int>{0, 20, 40, 60, 100}));

    // The next update takes the next free name.
    ASSERT_EQ(Perform(&folder), drvtext::kOk);
    // Perform leaves the installed scan.dat at 4101, so 4102 is newer once more, and CVXUPD.000
    // still stands, which makes 001 the next name.
    EXPECT_EQ(folder, m_install + "CVXUPD.001");
}

TEST_F(DriverTest, AFolderWithoutANewerArchiveGivesExtraDatAloneOrNothingNewer)
{
    ASSERT_TRUE(CopyFileA((kCases + "dat-4100.zip").c_str(), (m_source + "dat-4100.zip").c_str(), FALSE));
    Folder(m_source);
    EXPECT_EQ(Perform(), drvtext::kNothingNewer);
    EXPECT_FALSE(AnyNewFolder());
    // Version 7 is far below 4101 and the file is taken all the same: EXTRA.DAT is not measured
    // against the installed set.
    WriteDat(m_source + "EXTRA.DAT", 7);
    std::string folder;
    ASSERT_EQ(Perform(&folder), drvtext::kExtraOnly);
    EXPECT_EQ(Entries(folder + "\\*"), (std::vector<std::string>{"EXTRA.DAT"}));
}

TEST_F(DriverTest, SettingsThatStopAnUpdate)
{
    ASSERT_TRUE(CopyFileA((kCases + "dat-4102.zip").c_str(), (m_source + "dat-4102.zip").c_str(), FALSE));
    // Each setup starts from an empty key. Its calls run in order, so a row can let Folder or
    // Internet write a full set and then replace or delete the one value it is about.
    struct Case {
        const char* what;
        std::function<void(DriverTest&)> setup;
        int code;
    } cases[] = {
        {"no Source", [](DriverTest& t) { t.Set("SourceDir", t.m_source.c_str()); }, drvtext::kNoSetting},
        {"Source X", [](DriverTest& t) { t.Folder(t.m_source), t.Set("Source", "X"); }, drvtext::kNoSetting},
        {"Source as a number", [](DriverTest& t) { t.Folder(t.m_source), t.Set("Source", DWORD('O')); }, drvtext::kNoSetting},
        {"no SourceDir", [](DriverTest& t) { t.Set("Source", "O"); }, drvtext::kNoSetting},
        {"no scan.dat", [](DriverTest& t) { t.Folder(t.m_source), DeleteFileA((t.m_install + "scan.dat").c_str()); }, drvtext::kNoScanDat},
        {"missing folder", [](DriverTest& t) { t.Folder(t.m_source + "nowhere"); }, drvtext::kUnreachable},
        {"no drive", [](DriverTest& t) { t.Folder("Q:\\updates"); }, drvtext::kUnreachable},
        {"share without credentials", [](DriverTest& t) { t.Folder("\\\\server\\updates\\dats"); }, drvtext::kNoSetting},
        {"PendingDriver 5", [](DriverTest& t) { t.Folder(t.m_source), t.Set("PendingDriver", DWORD(5)); }, drvtext::kPendingRestart},
        {"PendingDriver 99c1", [](DriverTest& t) { t.Folder(t.m_source), t.Set("PendingDriver", "99c1"); }, drvtext::kPendingRestart},
        {"PendingDriver 0", [](DriverTest& t) { t.Folder(t.m_source), t.Set("PendingDriver", DWORD(0)); }, drvtext::kOk},
        {"PendingDriver 1000", [](DriverTest& t) { t.Folder(t.m_source), t.Set("PendingDriver", DWORD(1000)); }, drvtext::kOk},
        {"PendingDriver 99d1", [](DriverTest& t) { t.Folder(t.m_source), t.Set("PendingDriver", "99d1"); }, drvtext::kOk},
        {"Ftpport as a string", [](DriverTest& t) { t.Internet(), t.Set("Ftpport", "21"); }, drvtext::kNoSetting},
        {"no Authentication", [](DriverTest& t) { t.Internet(), RegDeleteValueA(t.m_hKey, "Authentication"); }, drvtext::kNoSetting},
    };
    for (const Case& c : cases) {
        ClearValues(m_hKey);
        // Written again for each row, since the "no scan.dat" row deletes it.
        WriteDat(m_install + "scan.dat", 4101);
        c.setup(*this);
        std::string folder;
        EXPECT_EQ(Perform(&folder), c.code) << c.what;
        if (c.code == drvtext::kOk) {
            // The folder is taken from the call, as rows that succeed leave theirs behind and the
            // number rises from one to the next.
            EXPECT_EQ(DatOf(folder + "\\Scan.dat"), 4102u) << c.what;
        }
    }
}

TEST_F(DriverTest, AllThousandFolderNamesTakenGivesSevenAndNothingUnpacked)
{
    ASSERT_TRUE(CopyFileA((kCases + "dat-4102.zip").c_str(), (m_source + "dat-4102.zip").c_str(), FALSE));
    Folder(m_source);
    // Takes each name from 0 to kNewFolderCount - 1, so the search for a free one runs to its end.
    for (int n = 0; n < drvtext::kNewFolderCount; ++n)
        ASSERT_TRUE(CreateDirectoryA((m_install + drvtext::NewFolderName(n)).c_str(), nullptr));
    EXPECT_EQ(Perform(), drvtext::kNoFolderName);
    for (int n = 0; n < drvtext::kNewFolderCount; ++n) {
        // An existing folder must not be reused: each is still empty, which also lets
        // RemoveDirectoryA delete it.
        EXPECT_TRUE(Entries(m_install + drvtext::NewFolderName(n) + "\\*").empty());
        RemoveDirectoryA((m_install + drvtext::NewFolderName(n)).c_str());
    }
}

TEST_F(DriverTest, AnArchiveThatDoesNotUnpackLeavesNoNewFolder)
{
    for (const char* bad : {"badcrc.zip", "parent.zip", "notzip.zip"}) {
        // The broken archive gets the name dat-4300.zip, above the installed 4101, so that it is
        // chosen and the failure comes from unpacking. Each round overwrites the one before.
        ASSERT_TRUE(CopyFileA((testkit::BinDir() + "torarchiv_cases\\" + bad).c_str(), (m_source + "dat-4300.zip").c_str(), FALSE));
        Folder(m_source);
        EXPECT_EQ(Perform(), drvtext::kBadArchive) << bad;
        EXPECT_FALSE(AnyNewFolder()) << bad;
        // In a folder update the archive belongs to the source, so it stays even when it is bad.
        EXPECT_TRUE(Exists(m_source + "dat-4300.zip"));
    }
}

TEST_F(DriverTest, AHashListRefusesArchivesItDoesNotNameOrWhoseDigestDiffers)
{
    ASSERT_TRUE(CopyFileA((kCases + "dat-4102.zip").c_str(), (m_source + "dat-4102.zip").c_str(), FALSE));
    Folder(m_source);
    const std::string hashes = ReadFile(kCases + "hashes.txt");
    // Checks the fixture's own data first; without this entry the "right digest" row would fail
    // for a reason that has nothing to do with the driver.
    ASSERT_NE(hashes.find("dat-4102.zip="), std::string::npos);
    struct {
        const char* what;
        std::string list;
        int code;
    } cases[] = {
        {"the right digest", hashes, drvtext::kOk},
        {"another digest", "dat-4102.zip=" + std::string(64, '0'), drvtext::kBadArchive},
        {"not named", "dat-9999.zip=" + std::string(64, '0'), drvtext::kBadArchive},
        {"a digest that is no digest", "dat-4102.zip=xyz", drvtext::kBadArchive},
    };
    for (const auto& c : cases) {
        Set("ArchiveHashes", c.list.c_str());
        std::string folder;
        EXPECT_EQ(Perform(&folder), c.code) << c.what;
        if (c.code != drvtext::kOk) {
            EXPECT_FALSE(AnyNewFolder()) << c.what;
        } else {
            // RemoveDirectoryA takes only empty folders, so the files go first. A folder left here
            // would make AnyNewFolder true in the rows that follow.
            for (const std::string& f : Entries(folder + "\\*")) DeleteFileA((folder + "\\" + f).c_str());
            RemoveDirectoryA(folder.c_str());
        }
    }
    // As a multi-string, one entry a string.
    std::string multi = hashes;
    // Each line break becomes the end of an entry and the null added after the loop closes the
    // list: "a=1\nb=2\n" turns into a=1, null, b=2, null, null.
    for (char& ch : multi)
        if (ch == '\n') ch = '\0';
    multi += '\0';
    ASSERT_EQ(RegSetValueExA(m_hKey, "ArchiveHashes", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                             static_cast<DWORD>(multi.size())),
              ERROR_SUCCESS);
    EXPECT_EQ(Perform(), drvtext::kOk);
}

TEST_F(DriverTest, ASecondUpdateWhileOneRunsGetsEighteenAtOnce)
{
    Folder(m_source);
    // TRUE makes this thread the owner at once, so the mutex stands for an update that is running.
    HANDLE h = CreateMutexA(nullptr, TRUE, DROSSEL_UPDATE_MUTEX);
    ASSERT_TRUE(h);
    EXPECT_EQ(Perform(), drvtext::kBusy);
    // A single fetch is held to the same mutex as a full update.
    EXPECT_EQ(D().getFile("dat-4102.zip", m_install.c_str()), drvtext::kBusy);
    // The refusal comes before the first progress step, so not even "Starting" was reported.
    EXPECT_TRUE(Steps().empty());
    EXPECT_FALSE(AnyNewFolder());
    ReleaseMutex(h);
    CloseHandle(h);
    // The source folder is empty, so "nothing newer" shows that the update ran this time and that
    // the mutex was free again.
    EXPECT_EQ(Perform(), drvtext::kNothingNewer);
}

TEST_F(DriverTest, FetchesTheNewestArchiveFromTheServerDirectly)
{
    Internet();
    std::string folder;
    ASSERT_EQ(Perform(&folder), drvtext::kOk);
    EXPECT_EQ(DatOf(folder + "\\Scan.dat"), 4200u);
    EXPECT_TRUE(Exists(m_source + "dat-4200.zip"));  // the download stays in SourceDir
    bool bDownload = false;
    // Looks for the archive's name in any type 0 step, as the number of download steps and their
    // other text are not fixed.
    for (const Step& s : Steps()) bDownload = bDownload || (s.type == 0 && s.text1.find("dat-4200.zip") != std::string::npos);
    EXPECT_TRUE(bDownload);
    // Installed at that version: nothing newer.
    WriteDat(m_install + "scan.dat", 4200);
    EXPECT_EQ(Perform(), drvtext::kNothingNewer);
}

TEST_F(DriverTest, FetchesThroughTheProxiesWithTheScrambledCredentials)
{
    char szCred[400] = "";
    HMODULE hWendo = LoadLibraryA("WENDOLIB.DLL");
    auto pfnAuth = reinterpret_cast<decltype(&WENDO_ProxyAuthenticate)>(
        reinterpret_cast<void (*)()>(GetProcAddress(hWendo, "WENDO_ProxyAuthenticate")));
    ASSERT_TRUE(pfnAuth);
    // Builds the credentials from user and password with the library's own function; Internet then
    // scrambles that text once more into "Authentication". The buffer must be filled before the
    // table below is used, which only points to it.
    pfnAuth("proxy", "proxypw", szCred, sizeof szCred);
    // The last two rows use the same proxy with and without credentials, so the login failure is
    // down to the credentials alone.
    struct {
        const char* port;
        const char* credentials;
        int code;
    } cases[] = {{"CVX_SQUID_PORT", "", drvtext::kOk},
                 {"CVX_PROXY_AUTH_PORT", szCred, drvtext::kOk},
                 {"CVX_PROXY_AUTH_PORT", "", drvtext::kLoginFailed}};
    for (const auto& c : cases) {
        WriteDat(m_install + "scan.dat", 4101);
        Internet(c.port, c.credentials);
        std::string folder;
        EXPECT_EQ(Perform(&folder), c.code) << c.port << " " << c.credentials;
        if (c.code == drvtext::kOk) {
            EXPECT_EQ(DatOf(folder + "\\Scan.dat"), 4200u);
        }
    }
    FreeLibrary(hWendo);
}

TEST_F(DriverTest, AStopDuringTheDownloadEndsTheUpdateWithSeventeen)
{
    Internet();
    g_bStopOnDownload = true;
    EXPECT_EQ(Perform(), drvtext::kStopped);
    // Perform may return while the stop call is still finishing on its thread; joining here lets
    // it end before the folder is checked.
    if (g_stopper.joinable()) g_stopper.join();
    EXPECT_FALSE(AnyNewFolder());
}

// A stop that comes once the archive is unpacked (as a late stop under load
// does) still answers 17 and takes the new folder away.
TEST_F(DriverTest, AStopAfterTheUnpackLeavesNoNewFolder)
{
    Internet();
    g_bStopAtTheEnd = true;
    std::string folder;
    EXPECT_EQ(Perform(&folder), drvtext::kStopped);
    // Perform starts the buffer with "x", so the empty name shows that the driver cleared it.
    EXPECT_EQ(folder, "");
    EXPECT_FALSE(AnyNewFolder());
}

// A stop that comes after a single file was fetched answers 17 and takes
// the file away again.
TEST_F(DriverTest, AStopAfterAFetchedFileLeavesNoFile)
{
    Internet();
    // getFile takes no callback, so load is what hands Progress to the driver; without it the stop
    // would not be triggered.
    ASSERT_EQ(D().load(m_install.c_str(), CVX_UPDATE_KEY, Progress), drvtext::kOk);
    Folder(m_source);
    ASSERT_TRUE(testkit::WriteWholeFile(m_source + "patch.bin", std::string(4096, 'p')));
    std::string dest = FreshFolder("drossel_fetched");
    // The first wait round comes at once: a message waits in this thread's queue.
    MSG msg;
    // A thread has no message queue until it first calls a message function, and
    // PostThreadMessageA fails without one; this peek creates it and removes nothing.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0));
    g_strHeldFetch = dest + "patch.bin";
    // Taken directly before the fetch: until the first round releases it, no new thread in this
    // process gets going.
    HoldFetchThreads();
    int r = D().getFile("patch.bin", dest.c_str());
    // Still set means no type 5 step came, so this thread still holds the loader lock. It has to
    // be released here, or later thread starts and library loads would hang.
    if (!g_strHeldFetch.empty()) {
        g_strHeldFetch.clear();
        ReleaseFetchThreads();
        ADD_FAILURE() << "the fetch ended without a wait round";
    }
    D().unload();
    EXPECT_EQ(r, drvtext::kStopped);
    EXPECT_EQ(Entries(dest), std::vector<std::string>{});
}

// Servers that misbehave (tools/ftpd's hostile users): each update ends by
// itself (the exchanges' bounds, shortened tenfold here) with its code, and
// leaves no new folder, nothing in the download folder and nothing outside it.
TEST_F(DriverTest, AHostileServerEndsTheUpdateAndLeavesNothing)
{
    HKEY hProduct;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hProduct,
                              nullptr),
              ERROR_SUCCESS);
    // This value sits under the product key, which SetUp does not clear, so the test deletes it
    // itself at the end.
    updkey::WriteNumber(hProduct, "TestWaitDivisor", 10);
    struct {
        const char* user;
        const char* folder;
        int code;
    } cases[] = {
        {"endless", "/upd", drvtext::kLoginFailed},       // a reply line that never ends
        {"trickle", "/upd", drvtext::kLoginFailed},       // a reply that never comes to its final line
        {"oversized", "/oversized", drvtext::kDownloadFailed},  // a file past the download bound
        {"expands", "/expands", drvtext::kBadArchive},    // members past the unpack bound together
        {"escape", "/escape", drvtext::kNothingNewer},    // only names that leave the folder
    };
    for (const auto& c : cases) {
        Internet();
        // Replaces the user that Internet just wrote; each hostile behaviour is chosen by the
        // login name.
        Set("asf", c.user);
        Set("ScriptLoc", c.folder);
        EXPECT_EQ(Perform(), c.code) << c.user;
        EXPECT_FALSE(AnyNewFolder()) << c.user;
        // Unlike a good download, which stays in SourceDir, a refused or partial one must be gone.
        EXPECT_EQ(Entries(m_source), std::vector<std::string>{}) << c.user;
        std::vector<std::string> install = Entries(m_install);
        // The search order is not fixed. Sorting compares bytes, so capitals come before small
        // letters: "WENDOLIB.DLL", then "scan.dat".
        std::sort(install.begin(), install.end());
        EXPECT_EQ(install, (std::vector<std::string>{"WENDOLIB.DLL", "scan.dat"})) << c.user;
        EXPECT_EQ(DatOf(m_install + "scan.dat"), 4101u) << c.user;
        // The places a name with "..\" in it could reach: beside the install and source folders,
        // and one level higher.
        for (const std::string& evil : {m_install + "..\\evil.zip", m_source + "..\\evil.zip", m_source + "..\\..\\evil.zip"})
            EXPECT_FALSE(Exists(evil)) << c.user << " " << evil;
    }
    RegDeleteValueA(hProduct, "TestWaitDivisor");
    RegCloseKey(hProduct);
}

TEST(DriverDates, NewerOnlyWhenBothHeadersReadAndTheNewIsHigher)
{
    ASSERT_TRUE(D().newer);
    std::string dir = FreshFolder("drossel_dates");
    WriteDat(dir + "a.dat", 4100);
    WriteDat(dir + "b.dat", 4100);
    WriteDat(dir + "c.dat", 4101);
    HANDLE h = CreateFileA((dir + "short.dat").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put;
    // Eight bytes, too short to hold the version at 69 and 70.
    WriteFile(h, "TSCANDAT", 8, &put, nullptr);
    CloseHandle(h);
    EXPECT_EQ(D().newer((dir + "a.dat").c_str(), (dir + "b.dat").c_str()), 0);
    // The installed file comes first and the candidate second: 4100 against 4101 gives 1, while
    // equal or swapped versions give 0.
    EXPECT_EQ(D().newer((dir + "a.dat").c_str(), (dir + "c.dat").c_str()), 1);
    EXPECT_EQ(D().newer((dir + "c.dat").c_str(), (dir + "a.dat").c_str()), 0);
    EXPECT_EQ(D().newer((dir + "a.dat").c_str(), (dir + "missing.dat").c_str()), 0);
    // An unreadable installed file also gives 0, so a missing header is not taken for version 0,
    // which anything would beat.
    EXPECT_EQ(D().newer((dir + "missing.dat").c_str(), (dir + "c.dat").c_str()), 0);
    EXPECT_EQ(D().newer((dir + "a.dat").c_str(), (dir + "short.dat").c_str()), 0);
}
