// The set-up's registry modules and service helpers: the store's VSAPI
// registration, the "REGEDIT4" importer (its grammar as a table of lines,
// then whole files against the registry), and the service helpers against
// the prefix's service manager with a test service playing the services.
#include "CvxSetupApp.h"
#include "ProductKey.h"
#include "SetupServer.h"
#include "SharedCounter.h"
#include "RegScript.h"
#include "ServiceControl.h"
#include "ServiceConfigKit.h"
#include "TestKit.h"
#include "WaitTimes.h"

#include <gtest/gtest.h>
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <thread>

namespace {

const char kKey[] = "Software\\CvxRegScriptTest";

// Removes the subkeys first, each by a call to itself, because RegDeleteKeyA refuses a key that
// still has children. A key that does not exist is left at once, so the tests can call this before
// anything was written.
void DeleteTree(HKEY root, const char* path)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) return;
    char name[256];
    for (;;) {
        // RegEnumKeyExA overwrites the size with the length of the name found, so it must be set
        // again for each call. The index stays 0 because the deletion below moves the next subkey
        // into first place.
        DWORD cch = sizeof(name);
        if (RegEnumKeyExA(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        DeleteTree(h, name);
    }
    RegCloseKey(h);
    RegDeleteKeyA(root, path);
}

// The type and bytes of a value; type 0 when it cannot be read.
DWORD ValueOf(const char* path, const char* name, std::string* bytes = nullptr)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return 0;
    BYTE b[1024];
    DWORD cb = sizeof(b), type = 0;
    LONG r = RegQueryValueExA(h, name, nullptr, &type, b, &cb);
    RegCloseKey(h);
    // A value of more than 1024 bytes also ends here, since the query then answers
    // ERROR_MORE_DATA.
    if (r != ERROR_SUCCESS) return 0;
    // The bytes are taken as stored, with cb as their count, so a string value would include its
    // terminator.
    if (bytes) bytes->assign(reinterpret_cast<char*>(b), cb);
    return type;
}

std::string WriteScript(const std::string& name, const std::string& text)
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // GetTempPathA returns a path that ends in a backslash, so the name is simply appended.
    std::string path = std::string(dir) + name;
    EXPECT_TRUE(testkit::WriteWholeFile(path, text));
    return path;
}

}  // namespace

TEST(RegScript, ValueLinesParseOnlyInTheirStrictForms)
{
    struct Case {
        const char* line;
        bool ok;
        // The kinds are 1 for a string, 2 for a DWORD and 3 for bytes. Kind 0 with ok true is a
        // line that is accepted and carries nothing to write, such as a comment, the default value
        // or hex(2); that differs from ok false, a line refused as malformed.
        int kind;
        const char* name;
        const char* text;
        DWORD dword;
        // Worked examples from the table: dword:0000001f gives 31, and hex:01,ab,FF gives three
        // bytes whatever the case of the digits. dword:100000000 has nine digits and does not fit
        // 32 bits, and hex:010 is not a two-digit byte; both are refused.
        std::string bytes;
    } cases[] = {
        {"\"Path\"=\"C:\\\\Prog\\\\X\"", true, 1, "Path", "C:\\Prog\\X", 0, ""},
        {"\"a\"b\"=\"v\"", true, 1, "a\"b", "v", 0, ""},
        {"\"Empty\"=\"\"", true, 1, "Empty", "", 0, ""},
        {"\"N\"=dword:0000001f", true, 2, "N", "", 31, ""},
        {"\"N\"=dword:FFFFFFFF", true, 2, "N", "", 0xFFFFFFFF, ""},
        {"\"B\"=hex:01,ab,FF", true, 3, "B", "", 0, "\x01\xab\xff"},
        {"\"B\"=hex:7f", true, 3, "B", "", 0, "\x7f"},
        {"\"E\"=hex(2):41,00", true, 0, "", "", 0, ""},
        {"@=\"default\"", true, 0, "", "", 0, ""},
        {"; comment", true, 0, "", "", 0, ""},
        {"", true, 0, "", "", 0, ""},
        // malformed data is refused, never cut or guessed
        {"\"N\"=dword:100000000", false, 0, "", "", 0, ""},
        {"\"N\"=dword:", false, 0, "", "", 0, ""},
        {"\"N\"=dword:12g4", false, 0, "", "", 0, ""},
        {"\"N\"=dword:-1", false, 0, "", "", 0, ""},
        {"\"B\"=hex:1,02", false, 0, "", "", 0, ""},
        {"\"B\"=hex:01,,02", false, 0, "", "", 0, ""},
        {"\"B\"=hex:01,zz", false, 0, "", "", 0, ""},
        {"\"B\"=hex:010", false, 0, "", "", 0, ""},
        {"\"B\"=hex:", false, 0, "", "", 0, ""},
        {"\"S\"=\"unterminated", false, 0, "", "", 0, ""},
    };
    for (const Case& c : cases) {
        RegScriptValue v;
        EXPECT_EQ(ParseRegScriptValue(c.line, v), c.ok) << c.line;
        // After a refusal the contents of v are not looked at.
        if (!c.ok) continue;
        EXPECT_EQ(v.kind, c.kind) << c.line;
        if (c.kind) {
            EXPECT_STREQ(v.name, c.name) << c.line;
        }
        if (c.kind == 1) {
            EXPECT_STREQ(v.text, c.text) << c.line;
        } else if (c.kind == 2) {
            EXPECT_EQ(v.dword, c.dword) << c.line;
        } else if (c.kind == 3) {
            // Bytes are compared through their count, because binary data has no terminator to
            // stop at.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(v.bytes), v.count), c.bytes) << c.line;
        }
    }
    // An array and not a pointer to a literal, because TrimLineEnd cuts the line in place. Both
    // line ends go, not just the last.
    char line[] = "REGEDIT4\r\n\r\n";
    TrimLineEnd(line);
    EXPECT_STREQ(line, "REGEDIT4");
}

TEST(RegScript, AFileIsAppliedToItsRootsAndSameDataIsNotWrittenAgain)
{
    const std::string hklm = std::string(kKey) + "\\Sub";
    // Values left by an earlier run would satisfy or spoil the checks below, so all three roots
    // start without the test's key.
    DeleteTree(HKEY_LOCAL_MACHINE, kKey);
    DeleteTree(HKEY_CURRENT_USER, kKey);
    DeleteTree(HKEY_CLASSES_ROOT, "CvxRegScriptTest");
    // Held before: a short string (the DWORD compare takes it as "same") and
    // a longer one (too long for four bytes: replaced).
    ASSERT_TRUE(testkit::SetString(hklm, "Short", "ab"));
    ASSERT_TRUE(testkit::SetString(hklm, "Long", "abcdef"));
    // The script mixes lines that must land with lines that must be dropped, and puts good ones
    // after bad ones. After follows the overlong line and Found follows the overlong key, which
    // shows that the importer picks up again each time.
    const std::string script =
        "REGEDIT4\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\" + hklm + "]\r\n"
        "\"Path\"=\"C:\\\\Prog\\\\X\"\r\n"
        "\"Count\"=dword:0000001f\r\n"
        "\"Short\"=dword:00000002\r\n"
        "\"Long\"=dword:00000003\r\n"
        "\"Bytes\"=hex:01,ab,FF\r\n"
        "\"Bad\"=dword:123456789\r\n"
        "\"Expand\"=hex(2):41,00\r\n"
        "@=\"default\"\r\n"
        "\r\n"
        "[HKEY_CLASSES_ROOT\\CvxRegScriptTest]\r\n"
        "\"Nope\"=\"x\"\r\n"
        "[HKEY_CURRENT_USER\\" + std::string(kKey) + "]\r\n"
        "\"User\"=\"yes\"\r\n"
        "\"Long line\"=\"" + std::string(600, 'x') + "\"\r\n"
        "\"After\"=dword:00000001\r\n"
        // A key line too long to read names no key: its values go nowhere.
        "[HKEY_CURRENT_USER\\" + std::string(kKey) + "\\" + std::string(600, 'k') + "]\r\n"
        "\"Lost\"=\"1\"\r\n"
        "[HKEY_CURRENT_USER\\" + std::string(kKey) + "]\r\n"
        "\"Found\"=\"1\"\r\n";
    std::string path = WriteScript("cvx-regscript.reg", script);
    // The answer is 1 although several lines are refused: a bad line costs only itself, not the
    // import.
    ASSERT_EQ(ImportRegistryScript(path.c_str(), nullptr), 1);
    EXPECT_EQ(testkit::GetString(hklm, "Path"), "C:\\Prog\\X");
    EXPECT_EQ(testkit::GetDword(hklm, "Count"), 31u);
    EXPECT_EQ(testkit::GetString(hklm, "Short"), "ab");
    EXPECT_EQ(testkit::GetDword(hklm, "Long"), 3u);
    std::string bytes;
    EXPECT_EQ(ValueOf(hklm.c_str(), "Bytes", &bytes), DWORD(REG_BINARY));
    EXPECT_EQ(bytes, std::string("\x01\xab\xff"));
    // Three kinds of line leave no value behind: Bad with nine digits, Expand of an unsupported
    // type, and the default value, asked for by its empty name.
    EXPECT_FALSE(testkit::HasValue(hklm, "Bad"));
    EXPECT_FALSE(testkit::HasValue(hklm, "Expand"));
    EXPECT_FALSE(testkit::HasValue(hklm, ""));
    // The key line for HKEY_CLASSES_ROOT is well formed, yet nothing under it is written.
    EXPECT_FALSE(testkit::HasValue("CvxRegScriptTest", "Nope", HKEY_CLASSES_ROOT));
    EXPECT_EQ(testkit::GetString(kKey, "User", "", HKEY_CURRENT_USER), "yes");
    EXPECT_FALSE(testkit::HasValue(kKey, "Long line", HKEY_CURRENT_USER));
    EXPECT_EQ(testkit::GetDword(kKey, "After", 0, HKEY_CURRENT_USER), 1u);
    // Lost must not fall back to the key that was open before the overlong line.
    EXPECT_FALSE(testkit::HasValue(kKey, "Lost", HKEY_CURRENT_USER));
    EXPECT_EQ(testkit::GetString(kKey, "Found", "", HKEY_CURRENT_USER), "1");

    // Same DWORD and bytes: CompareReg... answers 1 and nothing is written.
    EXPECT_EQ(CompareRegDwordValue(HKEY_LOCAL_MACHINE, hklm.c_str(), "Count", 31), 1);
    EXPECT_EQ(CompareRegDwordValue(HKEY_LOCAL_MACHINE, hklm.c_str(), "Count", 30), 0);
    // The compare functions have three answers: 1 for the same data, 0 for different data, and 2
    // here for a value that is missing.
    EXPECT_EQ(CompareRegDwordValue(HKEY_LOCAL_MACHINE, hklm.c_str(), "Missing", 30), 2);
    const BYTE same[] = {0x01, 0xab, 0xff}, shorter[] = {0x01, 0xab, 0xff, 0x00};
    EXPECT_EQ(CompareRegBinaryValue(HKEY_LOCAL_MACHINE, hklm.c_str(), "Bytes", same, 3), 1);
    EXPECT_EQ(CompareRegBinaryValue(HKEY_LOCAL_MACHINE, hklm.c_str(), "Bytes", shorter, 4), 0);
    // Three bytes are stored. Offered four, the answer is 0, different; offered only two, it is 2,
    // the same answer as for a missing value.
    EXPECT_EQ(CompareRegBinaryValue(HKEY_LOCAL_MACHINE, hklm.c_str(), "Bytes", same, 2), 2);

    // The first line must be exactly REGEDIT4: a trailing blank, small letters, the newer header
    // or no header at all refuse the whole file, so the value below it is not written.
    for (const char* first : {"REGEDIT4 \r\n", "regedit4\r\n", "Windows Registry Editor Version 5.00\r\n", ""}) {
        std::string bad = WriteScript("cvx-regscript-bad.reg",
                                      std::string(first) + "[HKEY_CURRENT_USER\\" + kKey + "]\r\n\"Bad\"=\"1\"\r\n");
        EXPECT_EQ(ImportRegistryScript(bad.c_str(), nullptr), 0) << first;
    }
    EXPECT_FALSE(testkit::HasValue(kKey, "Bad", HKEY_CURRENT_USER));
    EXPECT_EQ(ImportRegistryScript("C:\\no\\such.reg", nullptr), 0);
    // Line feeds alone are accepted, and the last line counts although no line end follows it.
    std::string lf = WriteScript("cvx-regscript-lf.reg", "REGEDIT4\n[HKEY_CURRENT_USER\\" + std::string(kKey) +
                                                             "]\n\"Lf\"=\"1\"");
    EXPECT_EQ(ImportRegistryScript(lf.c_str(), nullptr), 1);
    EXPECT_EQ(testkit::GetString(kKey, "Lf", "", HKEY_CURRENT_USER), "1");
}

TEST(Vsapi, TheStoresPestscanValuesAreWrittenReadAndDeleted)
{
    // Read must meet a missing key first, so whatever is registered on this machine is removed.
    DeleteTree(HKEY_LOCAL_MACHINE, CVX_PESTSCAN_KEY);
    VsapiRegistration none(nullptr);
    EXPECT_STREQ(none.Vendor, "ZYT");
    // A failed Read does not keep what the object held before: the vendor it was built with is
    // emptied along with the other fields.
    EXPECT_EQ(none.Read(), LONG(ERROR_FILE_NOT_FOUND));
    EXPECT_STREQ(none.Vendor, "");
    EXPECT_STREQ(none.Library, "");
    EXPECT_EQ(none.Enabled, 0);
    EXPECT_EQ(none.Version, 0u);

    VsapiRegistration w("");
    lstrcpyA(w.Library, "C:\\Program Files\\Torvane\\Corvane Exchange\\cvxvs.dll");
    lstrcpyA(w.Parameters, "p");
    // Any nonzero value is stored as 1: the 5 set here is read back as 1, both from the registry
    // and through Read.
    w.Enabled = 5;
    w.Version = 0x50001;
    w.BackgroundScanning = TRUE;
    ASSERT_EQ(w.Write(), ERROR_SUCCESS);
    struct Want {
        const char* name;
        DWORD type;
    } want[] = {{"Enabled", REG_DWORD}, {"Library", REG_SZ},  {"Parameters", REG_SZ},
                {"Vendor", REG_SZ},     {"Version", REG_DWORD}, {"BackgroundScanning", REG_DWORD}};
    for (const Want& v : want) {
        EXPECT_EQ(ValueOf(CVX_PESTSCAN_KEY, v.name), v.type) << v.name;
    }
    EXPECT_EQ(testkit::GetDword(CVX_PESTSCAN_KEY, "Enabled"), 1u);
    EXPECT_EQ(testkit::GetString(CVX_PESTSCAN_KEY, "Vendor"), "ZYT");

    // A second object does the reading, so its fields can only have come from the registry and not
    // from w.
    VsapiRegistration r(nullptr);
    ASSERT_EQ(r.Read(), ERROR_SUCCESS);
    EXPECT_STREQ(r.Library, w.Library);
    EXPECT_STREQ(r.Parameters, "p");
    EXPECT_EQ(r.Enabled, 1);
    EXPECT_EQ(r.Version, 0x50001u);
    EXPECT_EQ(r.BackgroundScanning, 1);

    // Write does not create Mode, but Delete removes it with the rest. Other belongs to nobody
    // here and must stay, which also means that the key itself is not deleted.
    ASSERT_TRUE(testkit::SetString(CVX_PESTSCAN_KEY, "Mode", "1"));
    ASSERT_TRUE(testkit::SetString(CVX_PESTSCAN_KEY, "Other", "kept"));
    EXPECT_EQ(r.Delete(), ERROR_SUCCESS);
    for (const char* name : {"Enabled", "Library", "Parameters", "Vendor", "Version", "BackgroundScanning", "Mode"})
        EXPECT_FALSE(testkit::HasValue(CVX_PESTSCAN_KEY, name)) << name;
    EXPECT_TRUE(testkit::HasValue(CVX_PESTSCAN_KEY, "Other"));
}

namespace {

// The test service under a name of the caller's, through ReplaceService.
HRESULT Replace(const std::string& name, const char* deps, DWORD startType, const std::string& options = {})
{
    // The opening quote goes with the folder and the closing one with the program, so
    // ReplaceService, which joins the two, gets a quoted path followed by unquoted arguments: the
    // service name, the log file and any options.
    const std::string folder = "\"" + testkit::BinDir();
    const std::string file = "store_test_service.exe\" " + name + " C:\\cvxinst-services.log" +
                             (options.empty() ? "" : " " + options);
    return ReplaceService(nullptr, name.c_str(), (name + " display").c_str(), folder.c_str(), file.c_str(), deps,
                          nullptr, nullptr, startType);
}


}  // namespace

TEST(Services, ReplaceStartStopAndDeleteAgainstTheServiceManager)
{
    // The divisor is shared through the product's registry key and stays in force until it is set
    // to 0 at the end of the test.
    ASSERT_TRUE(testkit::ShortenWaits(CVX_PRODUCT_KEY, CVX_TEST_WAIT_DIVISOR, 10));
    // Automatic: created with its dependencies and started.
    ASSERT_EQ(Replace("CvxSvcBase", nullptr, SERVICE_DEMAND_START), S_OK);
    // A dependency list ends with two zero characters: one is written in the literal, the compiler
    // adds the other. Config shows the list with a bar after each name.
    ASSERT_EQ(Replace("CvxSvcAuto", "CvxSvcBase\0", SERVICE_AUTO_START), S_OK);
    ServiceConfig c = Config("CvxSvcAuto");
    EXPECT_EQ(c.startType, DWORD(SERVICE_AUTO_START));
    EXPECT_EQ(c.display, "CvxSvcAuto display");
    EXPECT_EQ(c.deps, "CvxSvcBase|");
    EXPECT_NE(c.path.find("store_test_service.exe\" CvxSvcAuto"), std::string::npos) << c.path;
    // The start may still be under way when ReplaceService returns, so the state is waited for
    // before it is asserted.
    ASSERT_TRUE(testkit::WaitServiceState("CvxSvcAuto", SERVICE_RUNNING));
    EXPECT_TRUE(IsServiceRunning(nullptr, "CvxSvcAuto"));
    EXPECT_TRUE(IsServiceRunning("", "CvxSvcBase"));  // started as a dependency
    EXPECT_FALSE(IsServiceRunning(nullptr, "CvxNoSuchService"));

    // Replaced while it runs: stopped, deleted, created anew (demand: not started).
    ASSERT_EQ(Replace("CvxSvcAuto", nullptr, SERVICE_DEMAND_START), S_OK);
    // Nothing of the earlier service may remain: passing no dependencies must give an empty list,
    // not the former one.
    c = Config("CvxSvcAuto");
    EXPECT_EQ(c.startType, DWORD(SERVICE_DEMAND_START));
    EXPECT_EQ(c.deps, "");
    EXPECT_FALSE(IsServiceRunning(nullptr, "CvxSvcAuto"));

    EXPECT_EQ(StartServiceOnServer(nullptr, "CvxSvcAuto"), S_OK);
    ASSERT_TRUE(testkit::WaitServiceState("CvxSvcAuto", SERVICE_RUNNING));
    // A missing service cannot be started, which is an error, but stopping one further down
    // answers S_OK, because it is already in the state asked for.
    EXPECT_EQ(StartServiceOnServer(nullptr, "CvxNoSuchService"), E_FAIL);
    EXPECT_EQ(StopServiceAndWait(nullptr, "CvxSvcAuto"), S_OK);
    EXPECT_EQ(testkit::ServiceState("CvxSvcAuto"), DWORD(SERVICE_STOPPED));
    EXPECT_EQ(StopServiceAndWait(nullptr, "CvxSvcAuto"), S_OK);  // stopped already
    EXPECT_EQ(StopServiceAndWait(nullptr, "CvxNoSuchService"), S_OK);

    // A stop that stays pending past the wait has its own answer.
    ASSERT_EQ(Replace("CvxSvcSlow", nullptr, SERVICE_AUTO_START, "--slow-stop"), S_OK);
    ASSERT_TRUE(testkit::WaitServiceState("CvxSvcSlow", SERVICE_RUNNING));
    EXPECT_EQ(StopServiceAndWait(nullptr, "CvxSvcSlow"), kStopTimedOut);
    // The slow service ends its stop when this event is set. The event is manual-reset, so it
    // stays signalled even if the service looks at it late.
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "Global\\CvxStoreTest.Release.CvxSvcSlow");
    SetEvent(release);
    EXPECT_TRUE(testkit::WaitServiceState("CvxSvcSlow", SERVICE_STOPPED));
    CloseHandle(release);

    // An automatic service whose program is missing is created, not started.
    EXPECT_EQ(ReplaceService(nullptr, "CvxSvcMissing", "missing", testkit::BinDir().c_str(), "no_such_program.exe",
                             nullptr, nullptr, nullptr, SERVICE_AUTO_START),
              kAutoStartFailed);
    EXPECT_EQ(Config("CvxSvcMissing").startType, DWORD(SERVICE_AUTO_START));
    EXPECT_EQ(DeleteServiceAndWait(nullptr, "CvxSvcMissing"), S_OK);

    // A folder with a blank is quoted with its program ("C:\Program.exe" cannot stand in).
    ASSERT_EQ(ReplaceService(nullptr, "CvxSvcQuoted", "quoted", "C:\\Program Files\\Corvane\\i386\\", "Freshel.exe",
                             nullptr, nullptr, nullptr, SERVICE_DEMAND_START),
              S_OK);
    EXPECT_EQ(Config("CvxSvcQuoted").path, "\"C:\\Program Files\\Corvane\\i386\\Freshel.exe\"");

    // CvxSvcBase has been running since it was started as a dependency, so this also covers the
    // deletion of a running service. An empty path from Config is taken as proof that the service
    // is gone.
    for (const char* name : {"CvxSvcAuto", "CvxSvcSlow", "CvxSvcBase", "CvxSvcQuoted"}) {
        EXPECT_EQ(DeleteServiceAndWait(nullptr, name), S_OK) << name;
        EXPECT_EQ(Config(name).path, "") << name;
    }
    EXPECT_EQ(DeleteServiceAndWait(nullptr, "CvxNoSuchService"), S_OK);
    testkit::ShortenWaits(CVX_PRODUCT_KEY, CVX_TEST_WAIT_DIVISOR, 0);
}

TEST(Services, StoppingTheScanningServiceSwitchesTheStoresScanningOff)
{
    ASSERT_TRUE(testkit::SetDword(CVX_PESTSCAN_KEY, "Enabled", 1));
    EXPECT_EQ(EnableHookService(nullptr, 1), S_OK);
    ASSERT_EQ(Replace("Mirlo32Service", nullptr, SERVICE_AUTO_START), S_OK);
    ASSERT_TRUE(testkit::WaitServiceState("Mirlo32Service", SERVICE_RUNNING));
    // The name is given in small letters on purpose: the service manager ignores case, and
    // switching the scanning off must do so too.
    EXPECT_EQ(StopServiceAndWait(nullptr, "mirlo32service"), S_OK);
    // The fallback 7 keeps a missing value from passing as 0.
    EXPECT_EQ(testkit::GetDword(CVX_PESTSCAN_KEY, "Enabled", 7), 0u);
    EXPECT_EQ(DeleteServiceAndWait(nullptr, "Mirlo32Service"), S_OK);
    DeleteTree(HKEY_LOCAL_MACHINE, CVX_PESTSCAN_KEY);
    // With the key deleted, the Win32 code comes back unwrapped as 2, which is not a negative
    // HRESULT; compare with S_OK to notice it.
    EXPECT_EQ(EnableHookService(nullptr, 0), HRESULT(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(EnableHookService("\\\\CVXNOSUCHSERVER", 0), E_FAIL);
}

TEST(Services, TheStoresWorkerIsFoundByItsNameInThePerformanceData)
{
    // A program named as the store's worker, found by its name in the
    // performance data of this computer, by no name and by its own.
    const std::string worker = testkit::NewFolder("worker") + "TENDO32.exe";
    ASSERT_TRUE(CopyFileA((testkit::BinDir() + "store_worker_standin.exe").c_str(), worker.c_str(), FALSE));
    // Asked before the start as well, because a process of that name already running would make
    // the later answers worthless.
    EXPECT_FALSE(IsProcessRunning(nullptr, CVX_STORE_WORKER_PROCESS));
    testkit::Process tendo("\"" + worker + "\"");
    ASSERT_TRUE(tendo.Started());
    const std::string me = testkit::ComputerName();
    EXPECT_TRUE(IsProcessRunning(nullptr, CVX_STORE_WORKER_PROCESS));
    // The name matches whatever its case, but only as a whole: TENDO3, a mere beginning of it, is
    // not found below.
    EXPECT_TRUE(IsProcessRunning(me.c_str(), "tendo32"));
    EXPECT_FALSE(IsProcessRunning(nullptr, "TENDO3"));
    EXPECT_FALSE(IsProcessRunning("CVXNOSUCHSERVER", CVX_STORE_WORKER_PROCESS));
    tendo.Kill();
    // A killed process can still be listed for a moment, so its end is awaited before the last
    // question.
    tendo.Wait();
    EXPECT_FALSE(IsProcessRunning(nullptr, CVX_STORE_WORKER_PROCESS));
}

// The stop sent while another thread of the program watches the service
// (its own handles opened and closed meanwhile) reaches the service.
TEST(Services, AStopFromOneThreadWhileAnotherWatchesTheServiceStopsIt)
{
    // The outcome depends on how the two threads interleave, so the stop is tried three times,
    // each time on a newly created service.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(Replace("CvxSvcWatched", nullptr, SERVICE_AUTO_START), S_OK);
        ASSERT_TRUE(testkit::WaitServiceState("CvxSvcWatched", SERVICE_RUNNING));
        // No expected answer looks like this, so a thread that never stores its result is noticed.
        // The thread writes hr by reference, and it may be read only after the join.
        HRESULT hr = E_UNEXPECTED;
        std::thread stop([&] { hr = StopServiceAndWait(nullptr, "CvxSvcWatched"); });
        EXPECT_TRUE(testkit::WaitServiceState("CvxSvcWatched", SERVICE_STOPPED)) << round;
        stop.join();
        EXPECT_EQ(hr, S_OK) << round;
    }
    EXPECT_EQ(DeleteServiceAndWait(nullptr, "CvxSvcWatched"), S_OK);
}

namespace {

// Lays out the engine files for one round of the StopServices test. folder must end with a
// backslash, as names are appended directly.
struct Engine {
    std::string folder;
    void Lay(bool readOnlyBackup)
    {
        CreateDirectoryA(folder.c_str(), nullptr);
        // DeleteFileA refuses a read-only file, and an earlier round may have left SCAN.BAK so
        // marked; the attribute has to go first.
        SetFileAttributesA((folder + "SCAN.BAK").c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA((folder + "SCAN.BAK").c_str());
        DeleteFileA((folder + "TORSCAN32.BAK").c_str());
        ASSERT_TRUE(testkit::WriteWholeFile(folder + "SCAN.DAT", "new dat"));
        ASSERT_TRUE(testkit::WriteWholeFile(folder + "TORSCAN32.DLL", "new engine"));
        // A read-only backup stands in the way of the renaming, so the action has to clear the
        // flag before SCAN.DAT can take its name.
        if (readOnlyBackup) {
            ASSERT_TRUE(testkit::WriteWholeFile(folder + "SCAN.BAK", "old dat"));
            SetFileAttributesA((folder + "SCAN.BAK").c_str(), FILE_ATTRIBUTE_READONLY);
        }
    }
};

}  // namespace

// CVXI_StopServices run by the installer (its custom-action process) over
// the package opened here: the product's services stopped, the engine files
// renamed under the engine-holder lock.
TEST(StopServices, StopsWhatRunsAndRenamesTheEngineFilesWhenNoHolderIsLeft)
{
    const std::string folder = testkit::NewFolder("stopsvc");
    const std::string msi = folder + "Corvane.msi", log = folder + "msi.log";
    ASSERT_TRUE(CopyFileA((testkit::BinDir() + "Corvane.msi").c_str(), msi.c_str(), FALSE));
    ASSERT_TRUE(testkit::ShortenWaits(CVX_PRODUCT_KEY, CVX_TEST_WAIT_DIVISOR, 10));
    Engine engine{folder + "i386\\"};
    CSharedCounter holders;
    // The counter is created under the name the product uses, so the action, which runs in another
    // process, sees the holder counted here.
    ASSERT_TRUE(holders.CreateShare(CVX_SCANCOUNT_NAME));

    const char* services[] = {"Flarewatch", "RODAZService", "GadrelinService", "Mirlo32Service"};
    struct Case {
        bool running;
        bool holder;
        // Texts in lines must all occur in the installer's log, in any order; those in absent must
        // not occur. They are searched as parts, so "Renamed" rules out the message for either
        // file.
        std::vector<std::string> lines, absent;
    } cases[] = {
        {true, false,
         {"Server::StopServices", "<Server::StopServices> Stop Flarewatch service returned <0>",
          "<Server::StopServices> Stop Online-Update service returned <0>",
          "<Server::StopServices> Stop BodyScanning service returned <0>",
          "<Server::StopServices> Stop CVX service returned <0>", "ShouldStopAlarionService = FALSE",
          "<Server::::StopServices> Removed read-only flag for backup dat file.",
          "<Server::::StopServices> Renamed dat file.", "<Server::::StopServices> Renamed engine file."},
         {"StopMSStore"}},
        // Nothing of the product runs: no service is touched, the files still go.
        {false, false,
         {"Server::StopServices", "<Server::::StopServices> Renamed dat file."},
         {"Stop Flarewatch", "ShouldStopAlarionService", "Stopping services"}},
        // An engine holder that stays: the files keep their names.
        {false, true, {"<Server::::StopServices> Requesting access to engine files."}, {"Renamed"}},
    };
    for (const Case& c : cases) {
        for (const char* name : services) {
            ASSERT_EQ(Replace(name, nullptr, c.running ? SERVICE_AUTO_START : SERVICE_DEMAND_START), S_OK);
            if (c.running) {
                ASSERT_TRUE(testkit::WaitServiceState(name, SERVICE_RUNNING)) << name;
            }
        }
        // The read-only backup is laid only when services run, which is why only the first row
        // expects the message about the removed flag.
        engine.Lay(c.running);
        if (c.holder) {
            ASSERT_TRUE(holders.IncreaseScanCount());
        }
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        // The log is deleted for each row; otherwise a message from the row before could satisfy
        // this one or break its absent list.
        DeleteFileA(log.c_str());
        MsiEnableLogA(INSTALLLOGMODE_INFO | INSTALLLOGMODE_ACTIONDATA | INSTALLLOGMODE_ACTIONSTART, log.c_str(), 0);
        MSIHANDLE h = 0;
        ASSERT_EQ(MsiOpenPackageA(msi.c_str(), &h), 0u);
        MsiSetPropertyA(h, "CVXTEMPFOLDER", folder.c_str());
        MsiSetPropertyA(h, "INSTALLDIR", folder.c_str());
        MsiSetPropertyA(h, "REMOVE", "ALL");
        // The action succeeds even when the engine files could not be renamed: a holder that stays
        // is no reason to fail the set-up.
        EXPECT_EQ(MsiDoActionA(h, "CVXI_StopServices"), 0u);
        MsiCloseHandle(h);
        // Logging is switched off before the file is read, so the installer has finished with it.
        MsiEnableLogA(0, nullptr, 0);
        if (c.holder) holders.DecreaseScanCount();
        const std::string text = testkit::ReadWholeFile(log);
        for (const std::string& line : c.lines) {
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        }
        for (const std::string& line : c.absent) {
            EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
        }
        for (const char* name : services) EXPECT_EQ(testkit::ServiceState(name), DWORD(SERVICE_STOPPED)) << name;
        // With a holder both files must still be there under their own names; without one they
        // must exist only as backups.
        const bool renamed = !c.holder;
        EXPECT_EQ(testkit::FileExists(engine.folder + "SCAN.DAT"), !renamed);
        EXPECT_EQ(testkit::FileExists(engine.folder + "TORSCAN32.DLL"), !renamed);
        if (renamed) {
            // The content tells the files apart: "new dat" proves that the old backup was
            // replaced, not merely left in place.
            EXPECT_EQ(testkit::ReadWholeFile(engine.folder + "SCAN.BAK"), "new dat");
            EXPECT_EQ(testkit::ReadWholeFile(engine.folder + "TORSCAN32.BAK"), "new engine");
        }
    }
    for (const char* name : services) DeleteServiceAndWait(nullptr, name);
    testkit::ShortenWaits(CVX_PRODUCT_KEY, CVX_TEST_WAIT_DIVISOR, 0);
}

// The scan version from a program folder reached through its administrative
// share: engine code of the built engine (product version 4.3.20.0 gives
// 4310), DAT version at byte 69, counter digit from the previous number.
TEST(ScanVersion, EngineDatAndCounterMakeTheNumberAndADamagedDatIsReported)
{
    char name[64];
    DWORD cch = sizeof(name);
    GetComputerNameA(name, &cch);
    theApp.m_strComputerName = name;
    const std::string folder = testkit::NewFolder("scanver");
    ASSERT_TRUE(CopyFileA((testkit::BinDir() + "Torscan32.dll").c_str(), (folder + "Torscan32.dll").c_str(), FALSE));
    // Writes a DAT of zeros with the version in four bytes, lowest first, from byte 69 on. Bytes
    // beyond the given size are dropped, so a size of 72 holds only three of them and 73 is the
    // smallest complete file.
    auto dat = [&](DWORD version, size_t size) {
        std::string b(size, '\0');
        for (int i = 0; i < 4 && 69 + i < int(size); ++i) b[69 + i] = char(version >> (8 * i) & 0xFF);
        ASSERT_TRUE(testkit::WriteWholeFile(folder + "Scan.dat", b));
    };
    Server server;
    // The number is the engine code times 100000, plus the DAT version times 10, plus the counter:
    // 4310, 4711 and 0 give 431047110. The counter goes from 1 to 2 and from 9 back to 0. From
    // 431047113 it becomes 4 although the DAT version differs, but 12345678 starts it at 0.
    struct Case {
        DWORD datVersion, previous, want;
    } cases[] = {
        {4711, 0, 431047110},
        {4711, 12345678, 431047110},
        {4711, 431047111, 431047112},
        {4711, 431047119, 431047110},
        {42, 431047113, 431000424},
        // Parts of more than four digits would leave 32 bits: last four digits each.
        {123456, 0, 431034560},
    };
    for (const Case& c : cases) {
        dat(c.datVersion, 100);
        // Starts at a value that no row expects, so a number left unwritten shows.
        DWORD out = 1;
        EXPECT_EQ(server.ComputeScanVersion(folder.c_str(), &out, c.previous), 0) << c.datVersion;
        EXPECT_EQ(out, c.want) << c.datVersion << " " << c.previous;
    }
    // No trailing backslash: added.
    DWORD out = 1;
    EXPECT_EQ(server.ComputeScanVersion(folder.substr(0, folder.size() - 1).c_str(), &out, 0), 0);
    // The DAT on disk is still that of the last row, version 123456, so 47110 is replaced by 34560
    // and the result is 431034560.
    EXPECT_EQ(out, 431047110u - 4711 * 10 + 123456 % 10000 * 10);
    // Short DAT: reported, the number kept; no DAT: 0, the number kept.
    dat(4711, 72);
    // 7 marks the number as untouched; it must survive the unreadable DAT here and the missing one
    // further down.
    out = 7;
    EXPECT_EQ(server.ComputeScanVersion(folder.c_str(), &out, 0), kScanDatUnreadable);
    EXPECT_EQ(out, 7u);
    // ... and the registration step fails without writing the registration.
    const char pestscan[] = "SYSTEM\\CurrentControlSet\\Services\\MSExchangeIS\\Pestscan";
    // Removed beforehand, so that finding the key afterwards could only mean that SetServiceReg
    // had written it. The short DAT is still in place for that call.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, pestscan);
    EXPECT_TRUE(FAILED(server.SetServiceReg(name, folder.c_str())));
    HKEY written = nullptr;
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, pestscan, 0, KEY_READ, &written), ERROR_SUCCESS);
    if (written) RegCloseKey(written);
    DeleteFileA((folder + "Scan.dat").c_str());
    // A missing DAT is not an error, so the return value alone does not tell that no number was
    // made; the caller's number simply stays.
    EXPECT_EQ(server.ComputeScanVersion(folder.c_str(), &out, 0), 0);
    EXPECT_EQ(out, 7u);
    // Without a version resource the engine code is 0.
    dat(4711, 73);
    ASSERT_TRUE(testkit::WriteWholeFile(folder + "Torscan32.dll", "no resource"));
    EXPECT_EQ(server.ComputeScanVersion(folder.c_str(), &out, 0), 0);
    // An engine code of 0 leaves only the DAT part, 4711 times 10, with the counter at 0.
    EXPECT_EQ(out, 47110u);
}
