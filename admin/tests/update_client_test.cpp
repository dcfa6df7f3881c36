// The update-service client against pipe servers of this process that answer
// as scripted (or not at all): the reply's status, the progress lines of
// REMOTE PATCH with their callbacks, a service that does not answer within
// the time limit, an unreachable one; and the update run's and the page's
// rules (the update folder, the configuration text, the source folder).
#include "ConfigureClient.h"
#include "ProductKey.h"
#include "TestKit.h"
#include "UpdatePipeName.h"
#include "UpdateSystem.h"
#include "Utils.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kLocalPipe[] = "\\\\.\\pipe\\" CVX_UPDATE_PIPE_NAME;

std::string ComputerName() {
    char sz[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD n = sizeof sz;
    GetComputerNameA(sz, &n);
    return sz;
}

// One connection of a pipe server on its own thread: reads the command line,
// writes the reply and closes, or (silent) keeps the pipe open until told to
// go.
class ScriptedServer {
public:
    ScriptedServer(std::string reply, bool silent = false) : m_reply(std::move(reply)), m_silent(silent) {
        m_hGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_hPipe = CreateNamedPipeA(kLocalPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 512,
                                   512, 0, nullptr);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedServer() {
        SetEvent(m_hGo);
        m_thread.join();
        CloseHandle(m_hPipe);
        CloseHandle(m_hGo);
    }
    std::string Command() {
        m_thread.join();
        m_thread = std::thread([] {});
        return m_command;
    }

private:
    void Serve() {
        // A client that wrote its line and closed before this call (a command
        // without a reply) is still read: its bytes wait in the pipe.
        if (!ConnectNamedPipe(m_hPipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED &&
            GetLastError() != ERROR_NO_DATA)
            return;
        char c = 0;
        DWORD got = 0;
        while (ReadFile(m_hPipe, &c, 1, &got, nullptr) && got == 1) {
            m_command += c;
            if (c == '\n') break;
        }
        if (m_silent) WaitForSingleObject(m_hGo, 60000);
        DWORD put = 0;
        if (!m_reply.empty()) WriteFile(m_hPipe, m_reply.data(), static_cast<DWORD>(m_reply.size()), &put, nullptr);
        FlushFileBuffers(m_hPipe);
        DisconnectNamedPipe(m_hPipe);
    }

    std::string m_reply;
    bool m_silent;
    std::string m_command;
    HANDLE m_hPipe = INVALID_HANDLE_VALUE;
    HANDLE m_hGo = nullptr;
    std::thread m_thread;
};

std::vector<std::string> g_calls;
void Record(int nPercent, LPCSTR pszState, CUpdateSystem*) {
    g_calls.push_back(std::string(pszState) + " " + std::to_string(nPercent));
}

class UpdateClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Read once per process: the client's waits a tenth as long.
        testkit::ShortenWaits(CVX_PRODUCT_KEY, "TestWaitDivisor", 10);
    }
};

}  // namespace

TEST_F(UpdateClient, TakesTheStatusFromTheReplysFirstLine) {
    const struct {
        const char* reply;
        char source;
        LONG status;
    } cases[] = {
        {"STATUS: 87\r\n", 'W', 87},
        {"STATUS: 79\r\nmore\r\n", 'O', 79},
        {"STATUS: 0\r\n", 0, 0},
        {"STATUS: 79", 1, 1},  // no line end
        {"NONE\r\n", 1, 1},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.reply);
        CConfigureClient client(".", CVX_UPDATE_PIPE_NAME);
        EXPECT_EQ(client.QuerySource(), c.source) << c.reply;
        EXPECT_EQ(client.m_lStatus, c.status) << c.reply;
        EXPECT_EQ(client.m_strReply, CString(c.reply));
        EXPECT_FALSE(client.TimedOut());
        EXPECT_EQ(server.Command(), "QUERYSOURCE\r\n");
    }
    // The install folder comes back as sent, by the computer's own name too.
    ScriptedServer server("C:\\Program Files\\Corvane");
    CConfigureClient client(ComputerName().c_str(), CVX_UPDATE_PIPE_NAME);
    EXPECT_EQ(client.GetInstallDir(), CString("C:\\Program Files\\Corvane"));
    EXPECT_EQ(server.Command(), "INSTALLDIR\r\n");
}

TEST_F(UpdateClient, RemotePatchReportsEachProgressLineAndReadsTheStatusAfterTheEnd) {
    g_calls.clear();
    CConfigureClient client(".", CVX_UPDATE_PIPE_NAME);
    {
        ScriptedServer server(
        "PG STR\r\nPG DWN:30\r\nPG PAT:45\r\nPG PAT\r\nPG START\r\nPG STOP\r\nPG UPD\r\nPG STOPPED\r\nPG FIN\r\n"
        "STATUS: 110\r\nNONE\r\n");
        client.m_lStatus = 87;
        EXPECT_TRUE(client.RemotePatch(&Record, nullptr));
        EXPECT_EQ(server.Command(), "REMOTE PATCH\r\n");
        EXPECT_EQ(g_calls, (std::vector<std::string>{"DOWNLOADING 30", "PATCHING 45", "PATCHING 0", "STARTING 0",
                                                     "STOPPING 0", "UPDATING 0"}));
        EXPECT_EQ(client.m_lStatus, 110);
        EXPECT_FALSE(client.TimedOut());
    }

    // Without "PG FIN" (the pipe broke) the status stays as it was.
    g_calls.clear();
    ScriptedServer broken("PG DWN:10\r\nSTATUS: 11\r\n");
    client.m_lStatus = 87;
    EXPECT_TRUE(client.RemotePatch(&Record, nullptr));
    EXPECT_EQ(client.m_lStatus, 87);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"DOWNLOADING 10"}));
}

CConfigureClient* g_pCancelling = nullptr;
void CancelAtOnce(int nPercent, LPCSTR pszState, CUpdateSystem* pWorker) {
    Record(nPercent, pszState, pWorker);
    InterlockedExchange(&g_pCancelling->m_bCancel, 1);
}

TEST_F(UpdateClient, ACancelEndsTheProgressLoopAndLeavesTheStatus) {
    g_calls.clear();
    CConfigureClient client(".", CVX_UPDATE_PIPE_NAME);
    g_pCancelling = &client;
    client.m_lStatus = 87;
    {
        ScriptedServer server("PG DWN:10\r\nPG DWN:20\r\nPG FIN\r\nSTATUS: 11\r\nNONE\r\n");
        EXPECT_TRUE(client.RemotePatch(&CancelAtOnce, nullptr));
    }
    EXPECT_EQ(g_calls, (std::vector<std::string>{"DOWNLOADING 10"}));
    EXPECT_EQ(client.m_lStatus, 87);
    // A later server still gets its command, but no progress is read.
    ScriptedServer next("PG DWN:50\r\nPG FIN\r\nSTATUS: 11\r\nNONE\r\n");
    EXPECT_TRUE(client.RemotePatch(&CancelAtOnce, nullptr));
    EXPECT_EQ(next.Command(), "REMOTE PATCH\r\n");
    EXPECT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(client.m_lStatus, 87);
}

TEST_F(UpdateClient, AServiceThatDoesNotAnswerIsGivenUpAfterTheTimeLimit) {
    for (int command = 0; command < 2; ++command) {
        ScriptedServer server("STATUS: 79\r\n", true);
        CConfigureClient client(".", CVX_UPDATE_PIPE_NAME);
        const DWORD begin = GetTickCount();
        if (command == 0)
            EXPECT_EQ(client.QuerySource(), 0);
        else
            EXPECT_EQ(client.GetInstallDir(), CString());
        EXPECT_TRUE(client.TimedOut()) << command;
        // Given up after the shortened limit (3 s), not when the server lets go (60 s).
        EXPECT_LT(GetTickCount() - begin, 30000u) << command;
    }
}

TEST_F(UpdateClient, AnUnreachableServiceFailsEveryCommand) {
    CConfigureClient client("NOSUCHSERVER", CVX_UPDATE_PIPE_NAME);
    EXPECT_EQ(client.QuerySource(), 0);
    EXPECT_FALSE(client.TimedOut());
    EXPECT_FALSE(client.PutOnline());
    EXPECT_FALSE(client.UpdateFiles());
    EXPECT_EQ(client.GetInstallDir(), CString());
    EXPECT_FALSE(client.RemotePatch(&Record, nullptr));
}

// The text of the first message box of this process, answered with OK;
// empty when none comes within the bound.
std::string AnswerBox() {
    for (int i = 0; i < 400; ++i) {
        HWND found = nullptr;
        EnumWindows(
            [](HWND h, LPARAM p) CALLBACK -> BOOL {
                DWORD pid = 0;
                GetWindowThreadProcessId(h, &pid);
                char cls[16] = "";
                GetClassNameA(h, cls, sizeof cls);
                if (pid != GetCurrentProcessId() || std::string(cls) != "#32770" || !IsWindowVisible(h)) return TRUE;
                *reinterpret_cast<HWND*>(p) = h;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&found));
        if (found) {
            char text[512] = "";
            GetDlgItemTextA(found, 0xFFFF, text, sizeof text);
            PostMessageA(found, WM_COMMAND, IDOK, 0);
            return text;
        }
        Sleep(50);
    }
    return "";
}

TEST_F(UpdateClient, AServiceThatGivesNoInstallFolderIsReportedAndGetsNoFiles) {
    const std::string source = testkit::NewFolder("upd_src");
    for (const char* f : {"Scan.dat", "Names.dat", "Clean.dat"}) ASSERT_TRUE(testkit::WriteWholeFile(source + f, "dat"));
    // The run's texts from the extension's language library, as in the Administrator.
    HMODULE lang = LoadLibraryExA((testkit::BinDir() + "SAD50409.DLL").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(lang, nullptr);
    HINSTANCE previous = AfxGetResourceHandle();
    AfxSetResourceHandle(lang);
    CUpdateSystem run;
    run.m_bAutoDelete = FALSE;
    run.m_bCopyFiles = TRUE;
    std::snprintf(run.m_szSourceDir, sizeof run.m_szSourceDir, "%s", source.c_str());
    run.m_servers.AddTail(".");
    std::thread worker;
    {
        ScriptedServer query("STATUS: 79\r\n");
        worker = std::thread([&] { run.InitInstance(); });
        EXPECT_EQ(query.Command(), "QUERYSOURCE\r\n");
    }
    {
        ScriptedServer install("");  // the command read, no reply
        EXPECT_EQ(install.Command(), "INSTALLDIR\r\n");
    }
    CString unreachable;
    unreachable.LoadString(IDS_UPD_UNREACHABLE);
    EXPECT_FALSE(unreachable.IsEmpty());
    EXPECT_EQ(AnswerBox(), std::string(unreachable) + " .");
    worker.join();
    AfxSetResourceHandle(previous);
    FreeLibrary(lang);
    EXPECT_TRUE(run.m_bFinished);
    // Nothing went to an update folder of this computer.
    char cwd[MAX_PATH] = "";
    GetCurrentDirectoryA(MAX_PATH, cwd);
    EXPECT_FALSE(testkit::FileExists(std::string(cwd) + "\\i386\\Update\\Scan.dat"));
}

TEST(UpdateRun, FindsTheServersUpdateFolderAndTheSourceFiles) {
    const std::string own = ComputerName();
    const struct {
        std::string server, installDir;
        int platform;
        std::string folder;
    } cases[] = {
        {own, "C:\\Program Files\\Corvane", 101, "C:\\Program Files\\Corvane\\i386\\Update"},
        {own, "C:\\Corvane\\", 101, "C:\\Corvane\\i386\\Update"},
        {own, "C:\\Corvane", 102, "C:\\Corvane\\alpha\\Update"},
        {own, "C:\\Corvane", 100, "C:\\Corvane\\alpha\\Update"},
        {"LAB2", "D:\\Corvane", 101, "\\\\LAB2\\D$\\Corvane\\i386\\Update"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(CUpdateSystem::UpdateFolderOf(c.server.c_str(), c.installDir.c_str(), c.platform)),
                  c.folder)
            << c.installDir;
    EXPECT_EQ(std::string(CUpdateSystem::SourceFileOf("A:\\", "Scan.dat")), "A:\\Scan.dat");
    EXPECT_EQ(std::string(CUpdateSystem::SourceFileOf("\\\\srv\\dats", "Scan.dat")), "\\\\srv\\dats\\Scan.dat");
}

TEST(UpdatePage, ChecksTheSourceFolder) {
    const struct {
        const char* folder;
        bool valid;
    } cases[] = {{"C:\\Updates", true}, {"\\\\srv\\dats", true}, {"C:\\", true}, {"\\\\", true},
                 {"C", false},          {"C:", false},           {"CC\\dats", false}, {"C:/dats", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(CUtils::IsValidSourceFolder(c.folder) != FALSE, c.valid) << c.folder;
}

TEST(UpdatePage, GivesTheSettingsLibraryTheServersTheSourceAndTheKey) {
    CStringList servers;
    servers.AddTail("LAB1");
    servers.AddTail("LAB2");
    EXPECT_EQ(std::string(CUtils::ConfigureText(servers, CUtils::kSourceInternet)),
              "s0=LAB1\r\ns1=LAB2\r\n/source=W\r\n/rootkey=SOFTWARE\\Torvane\\Corvane Exchange\\Update\r\n");
    EXPECT_EQ(std::string(CUtils::ConfigureText(servers, CUtils::kSourceShare)).find("/source=O\r\n"), 18u);
    // Servers are added while the text stays within 4096 characters.
    CStringList many;
    for (int i = 0; i < 400; ++i) many.AddTail(CString('x', 10));
    const std::string text = CUtils::ConfigureText(many, CUtils::kSourceCopy).GetString();
    const size_t lines = text.find("/source=O");
    ASSERT_NE(lines, std::string::npos);
    EXPECT_LE(lines, 4096u + 17u);
    EXPECT_GT(lines, 4096u - 17u);
}
