// The service's application object in a test process, against the stand-in
// directory (MSExchangeDS started in this prefix) and the real scanner and
// item-scanner stand-ins: a configuration published into the block, the
// mailslot listener's reload (once per id) and version reply (byte for byte,
// only to valid names), who may write to the mailslot, the scanner child
// started and ended with "EXIT", and the start-up dialog's bar.
#include "ConfigObject.h"
#include "Mirlo32.h"
#include "MirloTestKit.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "Startup.h"
#include "TestKit.h"
#include "WaitTimes.h"

#include <aclapi.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>

CMirlo32App g_testApp;  // as the service's one application object

namespace {

using mirlotest::Send;

std::string Bin() { return testkit::BinDir(); }
std::string ReadAll(const std::string& path) { return testkit::ReadWholeFile(path); }
std::string Computer() { return testkit::ComputerName(); }
bool StartDirectory() { return testkit::StartAndWait("MSExchangeDS"); }

DWORD BlockSize() { return g_testApp.m_pConfig->BlockSize; }

// The listener takes one request per round (2 s, shortened here); a block
// value that follows a reload is waited for, bounded.
bool WaitBlockSize(DWORD v)
{
    return testkit::WaitUntil([&] { return BlockSize() == v; }, 20000, 50);
}

void SaveBlockSize(const std::string& server, ULONG v)
{
    CConfigObject cfg;
    cfg.m_strServerName = server.c_str();
    cfg.SetProperty(PR_MBSBLOCKSIZE, v);
    cfg.m_OASubjectList.AddTail("ILOVEYOU");
    ASSERT_EQ(cfg.SaveConfig(), S_OK);
}

DWORD WINAPI Listener(LPVOID) { return ListenToAdmin(&g_testApp); }

// The expected reply, from the build's engine files: Scan.dat's version
// (header byte 69) and date, its database's signature lines, the engine's
// version resource 4.3.20; no extra DAT file.
std::string ExpectedReply()
{
    std::string dat = ReadAll(Bin() + "Scan.dat");
    EXPECT_GE(dat.size(), 73u);
    unsigned version = unsigned(uint8_t(dat[69])) | unsigned(uint8_t(dat[70])) << 8 | unsigned(uint8_t(dat[71])) << 16 |
                       unsigned(uint8_t(dat[72])) << 24;
    long lines = 0;
    std::istringstream db(dat.substr(73));
    for (std::string l; std::getline(db, l);)
        if (l.find_first_not_of(" \t\r") != std::string::npos) ++lines;
    WIN32_FILE_ATTRIBUTE_DATA a{};
    SYSTEMTIME st{};
    GetFileAttributesExA((Bin() + "Scan.dat").c_str(), GetFileExInfoStandard, &a);
    FileTimeToSystemTime(&a.ftLastWriteTime, &st);
    char date[32];
    snprintf(date, sizeof date, "%04u/%02u/%02u", st.wYear, st.wMonth, st.wDay);
    return "SRVVERSION=5.0.1218.1\r\nAPIVERSION=4.3.20\r\nDRVDATE=" + std::string(date) + "\r\nNVIRUSES=" +
           std::to_string(lines) + "\r\nNDATS=" + std::to_string(version) + "\r\nNEXVIRUSES=0\r\n" + std::string(1, '\0');
}

std::string ReadReply(HANDLE slot)
{
    std::string buf(8192, '\0');
    DWORD got = 0;
    if (!ReadFile(slot, buf.data(), DWORD(buf.size()), &got, nullptr)) return "<none>";
    buf.resize(got);
    return buf;
}

}  // namespace

TEST(Mirlo32Listener, PublishesReloadsOncePerIdAndAnswersVersions)
{
    ASSERT_TRUE(testkit::ShortenWaits(CVX_PRODUCT_KEY, CVX_TEST_WAIT_DIVISOR, 20));
    ASSERT_TRUE(StartDirectory());
    const std::string server = Computer();
    g_bNoReports = TRUE;
    SaveBlockSize(server, 111);
    g_testApp.m_strServerName = server.c_str();
    ASSERT_TRUE(g_testApp.InitSharedConfig());
    ASSERT_EQ(g_testApp.LoadConfiguration(), S_OK);
    ASSERT_TRUE(g_testApp.CopyConfigToShared(TRUE));
    EXPECT_EQ(BlockSize(), 111u);
    EXPECT_STREQ(g_testApp.m_pConfig->Subjects, "ILOVEYOU");
    EXPECT_EQ(g_testApp.m_Config.m_OAExtList.GetCount(), 84);  // an empty list gets the defaults
    EXPECT_STREQ(g_testApp.m_pConfig->Extensions, "??_");

    g_testApp.m_hMailslot = CreateAdminMailslot();
    ASSERT_NE(g_testApp.m_hMailslot, INVALID_HANDLE_VALUE);
    g_hListenerStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE reply = CreateMailslotA("\\\\.\\mailslot\\TRSKEXVERSION", 0, 60000, nullptr);
    ASSERT_NE(reply, INVALID_HANDLE_VALUE);
    HANDLE t = CreateThread(nullptr, 0, Listener, nullptr, 0, nullptr);

    SaveBlockSize(server, 222);
    Send("UPDATE<7>");
    EXPECT_TRUE(WaitBlockSize(222));

    // The same id again is ignored, of either command; requests are handled
    // in order, so once the next reply is there the duplicates were seen.
    SaveBlockSize(server, 333);
    Send("UPDATE<7>");
    Send("VERSION<7>.");
    Send("VERSION<8>.");
    EXPECT_EQ(ReadReply(reply), ExpectedReply());
    EXPECT_EQ(BlockSize(), 222u);

    // Invalid names get nothing; the own name and "." get the reply.
    Send("VERSION<9>..\\pipe\\x");
    Send("VERSION<10>");
    Send("VERSION<11>" + server);
    EXPECT_EQ(ReadReply(reply), ExpectedReply());
    DWORD next = 0, count = 0;
    ASSERT_TRUE(GetMailslotInfo(reply, nullptr, &next, &count, nullptr));
    EXPECT_EQ(count, 0u);

    SetEvent(g_hListenerStop);
    EXPECT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
    CloseHandle(t);
    CloseHandle(reply);
    CloseHandle(g_testApp.m_hMailslot);
    g_testApp.m_hMailslot = INVALID_HANDLE_VALUE;
}

// Only the local system account, the Administrators group and the
// service's own account may write requests: the mailslot's DACL is there
// and names them alone, and the service's account opens it for writing.
// (Wine checks no security when a mailslot is opened and has no second
// account, so a refused open cannot be shown here.)
TEST(Mirlo32Listener, AdminMailslotIsOpenToAdministratorsAndTheServiceAccountOnly)
{
    HANDLE slot = CreateAdminMailslot();
    ASSERT_NE(slot, INVALID_HANDLE_VALUE) << GetLastError();

    HANDLE process = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process));
    BYTE userBuf[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD cb = 0;
    ASSERT_TRUE(GetTokenInformation(process, TokenUser, userBuf, sizeof userBuf, &cb));
    PSID self = reinterpret_cast<TOKEN_USER*>(userBuf)->User.Sid;

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetSecurityInfo(slot, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
              ERROR_SUCCESS);
    ASSERT_TRUE(dacl);
    bool system = false, admins = false;
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        PSID sid = reinterpret_cast<PSID>(&ace->SidStart);
        system = system || IsWellKnownSid(sid, WinLocalSystemSid);
        admins = admins || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
        EXPECT_TRUE(IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
                    EqualSid(sid, self))
            << "ACE " << i;
    }
    EXPECT_TRUE(system && admins);

    // The service's own account writes.
    HANDLE writer = CreateFileA(MIRLO_ADMIN_MAILSLOT, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

    LocalFree(sd);
    CloseHandle(process);
    CloseHandle(slot);
}

TEST(Mirlo32Listener, ScannerChildStartsAndEndsOnExit)
{
    g_bNoReports = TRUE;
    HANDLE ran = CreateSemaphoreA(nullptr, 0, 100, "Local\\BrelmRan");
    ASSERT_EQ(g_testApp.StartScannerChild(), S_OK);
    ASSERT_EQ(WaitForSingleObject(ran, 60000), WAIT_OBJECT_0);
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string record = std::string(windows) + "\\Brelm.runs";
    EXPECT_EQ(ReadAll(record), "ran\t/NOGUI /DEFAULT /APPID=CVX /REMOTE=\"" + Computer() + "\"\r\n");
    HANDLE child = g_testApp.m_hChildProcess;
    g_testApp.ServiceStop();
    EXPECT_EQ(WaitForSingleObject(child, 0), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(child, &code);
    EXPECT_EQ(code, 0u);  // it ended by itself on "EXIT"
    std::string runs = ReadAll(record);
    EXPECT_NE(runs.find("\r\nexit\tEXIT" + Computer() + "<"), std::string::npos) << runs;
    CloseHandle(ran);
}

TEST(Mirlo32Startup, BarFollowsTheSteps)
{
    HMODULE lang = LoadLibraryExA((Bin() + "MIRL0409.DLL").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(lang);
    AfxSetResourceHandle(lang);
    CStartup dlg(11);
    ASSERT_TRUE(dlg.GetSafeHwnd());
    int lo = -1, hi = -1;
    dlg.m_Progress.GetRange(lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 11);
    char text[256] = {};
    GetDlgItemTextA(dlg.GetSafeHwnd(), 1001, text, sizeof text);
    EXPECT_STREQ(text, "Please wait...");
    for (UINT id = 128; id <= 136; ++id) dlg.SetStep(LanguageString(id), TRUE);
    EXPECT_EQ(dlg.m_Progress.GetPos(), 9);
    GetDlgItemTextA(dlg.GetSafeHwnd(), 1001, text, sizeof text);
    EXPECT_STREQ(text, "Finishing the start...");
    dlg.Finish();
    EXPECT_EQ(dlg.m_Progress.GetPos(), 11);
}

namespace {

struct FindDialog {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindStartupDialog(HWND h, LPARAM lp)
{
    auto* f = reinterpret_cast<FindDialog*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    char title[64] = {};
    GetWindowTextA(h, title, sizeof title);
    // Shown only once its controls exist and it is initialised; found
    // earlier, its items are not there yet.
    if (pid == f->pid && std::string(title) == "Corvane for Exchange" && IsWindowVisible(h)) {
        f->found = h;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

TEST(Mirlo32Startup, ShownWhenRunInteractively)
{
    // The information store is not running in this prefix, so the agent
    // cannot log on and the start stays at its first step, with the dialog up.
    testkit::Process mirlo("\"" + Bin() + "Mirlo32.exe\" debug");
    ASSERT_TRUE(mirlo.Started());
    FindDialog f{mirlo.Id(), nullptr};
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            EnumWindows(FindStartupDialog, reinterpret_cast<LPARAM>(&f));
            return f.found != nullptr;
        },
        60000, 50));
    // The dialog's thread answers between its waits; never block on it.
    auto ask = [](HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        DWORD_PTR r = DWORD_PTR(-1);
        if (!SendMessageTimeoutA(h, msg, wp, lp, SMTO_BLOCK, 10000, &r)) return DWORD_PTR(-1);
        return r;
    };
    HWND bar = GetDlgItem(f.found, 1000);
    HWND status = GetDlgItem(f.found, 1001);
    char text[256] = {};
    // The first step follows the dialog's showing.
    testkit::WaitUntil(
        [&] {
            ask(status, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
            return std::string(text) == "Starting the scanning service...";
        },
        60000, 50);
    EXPECT_STREQ(text, "Starting the scanning service...");
    DWORD_PTR pos = DWORD_PTR(-1), range = DWORD_PTR(-1);
    for (int i = 0; i < 12 && pos == DWORD_PTR(-1); ++i) pos = ask(bar, PBM_GETPOS, 0, 0);
    for (int i = 0; i < 12 && range == DWORD_PTR(-1); ++i) range = ask(bar, PBM_GETRANGE, FALSE, 0);
    EXPECT_EQ(pos, DWORD_PTR(1));
    EXPECT_EQ(range, DWORD_PTR(11));
    mirlo.Kill(0);
}
