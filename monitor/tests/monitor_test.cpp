// The store monitor worker Tendo32.exe started as its controller starts it
// (the body-scan service program's controller code: pipe, stop and start
// events, range and list file), over the stand-in server's store and
// directory: sinks on the mailboxes of its range and on public folders,
// mail delivered by other processes reaching its filter, the messages it
// skips, and the controller's commands through the real pipe. The worker's
// traces reach the log database, which signals every record it writes.
#include <winsock2.h>
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMsgStore
#define USES_IID_IMAPIFolder
#define USES_IID_IMessage
#include <mapiguid.h>
#include <mapix.h>
#include <mapiutil.h>

#include "BsCaller.h"
#include "Edk.h"
#include "GadrelinService.h"
#include "OutsideTestKit.h"
#include "MapiTestLogon.h"
#include "MonitorController.h"
#include "ScanKit.h"
#include "SmtpTestClient.h"
#include "StoreTestKit.h"
#include "ZytShMem.h"
#include "edkmdb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

namespace {

const char kProductKey[] = "SOFTWARE\\Torvane\\Corvane Exchange";

std::string BinDir()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path);
    return s.substr(0, s.find_last_of('\\') + 1);
}

std::string TempDir()
{
    char dir[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, dir);
    return dir;
}

void SetProductValue(const char* name, DWORD value)
{
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &k, nullptr));
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(k);
}

bool WriteText(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return true;
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The kit's log watch, waiting by default for one line for a minute.
class LogWatch : public scankit::LogWatch {
public:
    bool WaitFor(const std::string& part, int n = 1, DWORD ms = 60000)
    {
        return scankit::LogWatch::WaitFor(part, n, ms);
    }
};

std::string Queued(const std::string& subject) { return "<AddToQueue>About to add to queue 0 subject <" + subject + ">"; }

bool Mail(const std::string& alias, const std::string& subject)
{
    std::string to = alias + "@lab.corvane.example";
    return SendSmtp("carol@outside.example", {to}, scankit::TextMail(subject, "Hello.", to));
}

HRESULT OpenFolderProp(IMsgStore* store, ULONG tag, IMAPIFolder** out)
{
    LPSPropValue v = nullptr;
    HRESULT hr = HrGetOneProp(store, tag, &v);
    if (FAILED(hr)) return hr;
    ULONG type = 0;
    hr = store->OpenEntry(v->Value.bin.cb, reinterpret_cast<LPENTRYID>(v->Value.bin.lpb), nullptr, MAPI_BEST_ACCESS,
                          &type, reinterpret_cast<LPUNKNOWN*>(out));
    MAPIFreeBuffer(v);
    return hr;
}

// A message written by this process into a folder.
HRESULT PutMessage(IMAPIFolder* folder, const std::string& subject, const std::string& cls = "IPM.Note")
{
    IMessage* m = nullptr;
    HRESULT hr = folder->CreateMessage(nullptr, 0, &m);
    if (FAILED(hr)) return hr;
    SPropValue v[2] = {};
    v[0].ulPropTag = PR_SUBJECT_A;
    v[0].Value.lpszA = const_cast<LPSTR>(subject.c_str());
    v[1].ulPropTag = PR_MESSAGE_CLASS_A;
    v[1].Value.lpszA = const_cast<LPSTR>(cls.c_str());
    hr = m->SetProps(2, v, nullptr);
    if (SUCCEEDED(hr)) hr = m->SaveChanges(0);
    m->Release();
    return hr;
}

HRESULT MakeFolder(IMAPIFolder* parent, const char* name, IMAPIFolder** out)
{
    return parent->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>(name), nullptr, nullptr, OPEN_IF_EXISTS, out);
}

// The controller's view of a start: the lines before the start event (an
// empty count for "/NOSTART"), then the start event.
std::string Handshake(gadrelin::MonitorWorker& worker)
{
    std::string line, seen;
    while (worker.ReadLine(line, 120000)) {
        seen += line + "|";
        if (line == "RUNNING") break;
    }
    return worker.WaitStarted(30000) ? seen + "started" : seen + "not started";
}

class Monitor : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SetProductValue("TestWaitDivisor", 10);  // the pipe and stop ticks every 500 ms
        // The worker binds the scan DLLs from the store's Pestscan folder and
        // scans only with the outbreak DLL in place.
        const std::string product = BsMakeInstallFolder("Corvane");
        ASSERT_TRUE(CopyFileA((BsBinFolder() + "CvxVS.dll").c_str(), (product + "CvxVS.dll").c_str(), FALSE));
        ASSERT_TRUE(storekit::SetString(exchange::kPestscanKey, exchange::kPestscanLibrary, product + "CvxVS.dll"));
        ASSERT_TRUE(InstallZytShMem(BsBinFolder()));
        // A worker started by a service does not inherit our environment: the
        // engine finds the scanning daemon through its registry values.
        for (auto [env, value] : {std::pair{"CVX_CLAMD", "Clamd"}, std::pair{"CVX_CLAMD_DB", "ClamdDatabase"}}) {
            char text[MAX_PATH] = {};
            ASSERT_TRUE(GetEnvironmentVariableA(env, text, sizeof text)) << env;
            ASSERT_TRUE(storekit::SetString("SOFTWARE\\Torvane\\Torscan32", value, text));
        }
        ASSERT_TRUE(ServiceUnderTest(exchange::kServiceDS).Start());
        ASSERT_TRUE(ServiceUnderTest(exchange::kServiceIS).Start());
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    }
    static void TearDownTestSuite() { MAPIUninitialize(); }
    std::string Worker() const { return BinDir() + "Tendo32.exe"; }
};

TEST_F(Monitor, WatchesItsRangeAndPublicFoldersAndTakesCommands)
{
    LogWatch log;
    IMAPISession *alice = nullptr, *bob = nullptr;
    ASSERT_EQ(S_OK, LogOn("alice", &alice));
    ASSERT_EQ(S_OK, LogOn("bob", &bob));  // the store makes a mailbox at its first logon
    bob->Release();
    IMsgStore* pub = nullptr;
    ASSERT_EQ(S_OK, HrOpenExchangePublicStore(alice, &pub));
    IMAPIFolder* ipm = nullptr;
    ASSERT_EQ(S_OK, OpenFolderProp(pub, PR_IPM_PUBLIC_FOLDERS_ENTRYID, &ipm));
    IMAPIFolder *sales = nullptr, *marketing = nullptr;
    ASSERT_EQ(S_OK, MakeFolder(ipm, "Sales", &sales));
    ASSERT_EQ(S_OK, MakeFolder(ipm, "Marketing", &marketing));

    // Lines 1 to 3 are the range: alice, a system mailbox, the Sales folder;
    // bob on line 4 lies outside it.
    const std::string list = TempDir() + "Tendo Mailboxes 1.txt";
    ASSERT_TRUE(WriteText(list, MailboxDN("alice") + " ZYTDisplayName=Alice Example\n" +
                                    "/o=Corvane/ou=Lab/cn=Configuration/cn=Microsoft System Attendant "
                                    "ZYTDisplayName=SA\n"
                                    "\\Sales\n" +
                                    MailboxDN("bob") + " ZYTDisplayName=Bob Example\n"));
    gadrelin::MonitorWorker worker;
    ASSERT_TRUE(worker.Start(Worker(), 1, 3, list));
    ASSERT_EQ("ADVISECOUNT<2>|RUNNING|started", Handshake(worker));
    std::string line;
    EXPECT_FALSE(FileExists(list));  // read and deleted (DebugOn is not set)

    // Mail from outside into alice reaches the filter as a work record.
    DWORD sent = GetTickCount();
    ASSERT_TRUE(Mail("alice", "For alice"));
    ASSERT_TRUE(log.WaitFor(Queued("For alice")));
    std::printf("delivery to queued work record: %lu ms\n", GetTickCount() - sent);

    // Outside the range, of a skipped class, in the Outbox: not queued.
    IMsgStore* box = nullptr;
    ASSERT_EQ(S_OK, HrOpenExchangePrivateStore(alice, &box));
    IMAPIFolder *outbox = nullptr, *inbox = nullptr;
    ASSERT_EQ(S_OK, OpenFolderProp(box, PR_IPM_OUTBOX_ENTRYID, &outbox));
    ULONG cb = 0;
    LPENTRYID id = nullptr;
    ASSERT_EQ(S_OK, box->GetReceiveFolder(nullptr, 0, &cb, &id, nullptr));
    ULONG type = 0;
    ASSERT_EQ(S_OK, box->OpenEntry(cb, id, nullptr, MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(&inbox)));
    MAPIFreeBuffer(id);
    ASSERT_TRUE(Mail("bob", "For bob outside"));
    ASSERT_EQ(S_OK, PutMessage(inbox, "Quarantine copy", "IPM.Note.trskQtine"));
    ASSERT_EQ(S_OK, PutMessage(inbox, "Lockout in a mailbox", "IPM.Anti-Virus.Lockout"));
    ASSERT_EQ(S_OK, PutMessage(outbox, "Leaving alice"));
    ASSERT_TRUE(Mail("alice", "Barrier one"));  // the same store's notices come in order
    ASSERT_TRUE(log.WaitFor(Queued("Barrier one")));
    EXPECT_EQ(0, log.Count("For bob outside"));
    EXPECT_EQ(0, log.Count(Queued("Quarantine copy")));
    EXPECT_EQ(0, log.Count(Queued("Lockout in a mailbox")));
    EXPECT_EQ(0, log.Count(Queued("Leaving alice")));
    EXPECT_EQ(1, log.Count("Object is in outbox."));

    // The Sales sink: new and changed messages; a lockout notice is scanned in public folders.
    ASSERT_EQ(S_OK, PutMessage(sales, "Posted in sales"));
    ASSERT_TRUE(log.WaitFor(Queued("Posted in sales")));
    ASSERT_EQ(S_OK, PutMessage(sales, "Lockout in sales", "IPM.Anti-Virus.Lockout"));
    ASSERT_TRUE(log.WaitFor(Queued("Lockout in sales")));
    // A folder made below a watched folder is reported with its path.
    IMAPIFolder* sub = nullptr;
    ASSERT_EQ(S_OK, MakeFolder(sales, "Europe", &sub));
    ASSERT_TRUE(worker.ReadLine(line, 30000));
    EXPECT_EQ("NEWPFADVISE<\\Sales\\Europe>", line);

    // ADDMBADVISE twice: bob is watched once.
    ASSERT_TRUE(worker.Send("ADDMBADVISE<" + MailboxDN("bob") + ">"));
    ASSERT_TRUE(worker.Send("ADDMBADVISE<" + MailboxDN("bob") + ">"));
    ASSERT_TRUE(worker.Send("UPDATE"));
    ASSERT_TRUE(log.WaitFor("OnTimer - configuration reloaded"));
    ASSERT_TRUE(log.WaitFor("is registered already"));
    ASSERT_TRUE(Mail("bob", "Bob after adding"));
    ASSERT_TRUE(Mail("alice", "Barrier two"));
    ASSERT_TRUE(log.WaitFor(Queued("Barrier two")));
    EXPECT_EQ(1, log.Count(Queued("Bob after adding")));

    // ADDPFADVISE: the store's path of a folder; a path naming no folder registers nothing.
    ASSERT_TRUE(worker.Send("ADDPFADVISE<\\Nowhere>"));
    ASSERT_TRUE(worker.Send("ADDPFADVISE<\\Marketing>"));
    ASSERT_TRUE(worker.Send("UPDATE"));
    ASSERT_TRUE(log.WaitFor("OnTimer - configuration reloaded", 2));
    EXPECT_EQ(1, log.Count("AdviseOnNewPFolder failed <80004005>"));
    ASSERT_EQ(S_OK, PutMessage(marketing, "Posted in marketing"));
    ASSERT_TRUE(log.WaitFor(Queued("Posted in marketing")));

    // MONSETTINGS: public folders only (mode 2); the mailbox sinks still
    // hear the store but act on nothing.
    SetProductValue("BdyScnOpt", 2);
    ASSERT_TRUE(worker.Send("MONSETTINGS\nUPDATE"));  // both lines in one tick
    ASSERT_TRUE(log.WaitFor("OnTimer - configuration reloaded", 3));
    int notices = log.Count("Notification for Connection");
    ASSERT_TRUE(Mail("alice", "Alice in mode two"));
    ASSERT_TRUE(log.WaitFor("Notification for Connection", notices + 1));
    ASSERT_EQ(S_OK, PutMessage(sales, "Sales in mode two"));
    ASSERT_TRUE(log.WaitFor(Queued("Sales in mode two")));
    EXPECT_EQ(0, log.Count(Queued("Alice in mode two")));
    SetProductValue("BdyScnOpt", 0);
    ASSERT_TRUE(worker.Send("MONSETTINGS"));

    // SHUTDOWN only retitles the window and logs; the stop event ends the worker.
    ASSERT_TRUE(worker.Send("SHUTDOWN\nUPDATE"));
    ASSERT_TRUE(log.WaitFor("OnTimer - configuration reloaded", 4));
    EXPECT_NE(nullptr, FindWindowA(nullptr, "Shutting Down ......"));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(worker.Process(), 0));
    DWORD code = 1;
    ASSERT_TRUE(worker.Stop(60000, &code));
    EXPECT_TRUE(log.WaitFor("Shutdown initiated"));
    EXPECT_TRUE(log.WaitFor("<CTendo32App::InitInstance> - End"));

    sub->Release();
    inbox->Release();
    outbox->Release();
    box->Release();
    marketing->Release();
    sales->Release();
    ipm->Release();
    pub->Release();
    alice->Release();
}

TEST_F(Monitor, NoStartAnswersWithoutSinksAndForeignListFilesStay)
{
    LogWatch log;
    // Started by hand (no command line): ends at once without a window.
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string cmd = "\"" + Worker() + "\"";
    std::vector<char> c(cmd.begin(), cmd.end());
    c.push_back(0);
    ASSERT_TRUE(CreateProcessA(nullptr, c.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 60000));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    {
        gadrelin::MonitorWorker worker;
        ASSERT_TRUE(worker.Start(Worker(), 5, 9, "", "/NOSTART"));
        EXPECT_EQ("RUNNING|started", Handshake(worker));  // no ADVISECOUNT
        ASSERT_TRUE(worker.Stop(60000));
    }
    {
        // A list outside the worker's work folder is read but kept.
        CreateDirectoryA("C:\\Lists", nullptr);
        const std::string list = "C:\\Lists\\Mixed Case.txt";
        ASSERT_TRUE(WriteText(list, MailboxDN("bob") + " ZYTDisplayName=Bob\n"));
        gadrelin::MonitorWorker worker;
        ASSERT_TRUE(worker.Start(Worker(), 7, 7, list));
        EXPECT_EQ("ADVISECOUNT<1>|RUNNING|started", Handshake(worker));
        EXPECT_TRUE(FileExists(list));
        ASSERT_TRUE(worker.Stop(60000));
    }
    {
        // The whole public-folder tree: a new top-level folder is reported.
        const std::string list = "C:\\Lists\\tree.txt";
        ASSERT_TRUE(WriteText(list, "\\@pr_ipm_public_folders_entryid\n"));
        gadrelin::MonitorWorker worker;
        ASSERT_TRUE(worker.Start(Worker(), 21, 21, list));
        ASSERT_EQ("ADVISECOUNT<1>|RUNNING|started", Handshake(worker));
        std::string line;
        IMAPISession* alice = nullptr;
        ASSERT_EQ(S_OK, LogOn("alice", &alice));
        IMsgStore* pub = nullptr;
        ASSERT_EQ(S_OK, HrOpenExchangePublicStore(alice, &pub));
        IMAPIFolder *ipm = nullptr, *tender = nullptr;
        ASSERT_EQ(S_OK, OpenFolderProp(pub, PR_IPM_PUBLIC_FOLDERS_ENTRYID, &ipm));
        ASSERT_EQ(S_OK, MakeFolder(ipm, "Tender", &tender));
        ASSERT_TRUE(worker.ReadLine(line, 30000));
        EXPECT_EQ("NEWPFADVISE<\\Tender>", line);
        ASSERT_EQ(S_OK, PutMessage(ipm, "At the top"));
        ASSERT_TRUE(log.WaitFor(Queued("At the top")));
        ASSERT_TRUE(worker.Stop(60000));
        tender->Release();
        ipm->Release();
        pub->Release();
        alice->Release();
    }
}

// The body-scan service starts a worker for its range when it runs, starts
// it again when it dies, and stops it when the service stops.
TEST_F(Monitor, StartedAndStoppedByTheBodyScanService)
{
    LogWatch log;
    const std::string folder = outsidetest::NewFolder("gadrelin");
    ASSERT_EQ(0u, gadrelin::Install(folder, outsidetest::BinDir()));
    CreateDirectoryA("C:\\Lists", nullptr);
    ASSERT_TRUE(WriteText("C:\\Lists\\service.txt", MailboxDN("alice") + " ZYTDisplayName=Alice\n"));
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, gadrelin::kParametersKey, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    const std::string program = Worker();
    RegSetValueExA(k, gadrelin::kMonitorProgram, 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                   static_cast<DWORD>(program.size() + 1));
    const char ranges[] = "11,11,C:\\Lists\\service.txt\0";
    RegSetValueExA(k, gadrelin::kMonitorRanges, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(ranges), sizeof ranges);
    const DWORD delay = 100, cap = 1;
    RegSetValueExA(k, gadrelin::kRestartDelayMs, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&delay), sizeof delay);
    RegSetValueExA(k, gadrelin::kRestartsPerMinute, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&cap), sizeof cap);
    RegCloseKey(k);
    HANDLE journal = CreateSemaphoreA(nullptr, 0, 1000, gadrelin::kJournalSemaphore);
    auto waitJournal = [&](const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            if (outsidetest::ReadWholeFile(folder + gadrelin::kJournalName).find(text) != std::string::npos)
                return true;
            if (WaitForSingleObject(journal, 120000) != WAIT_OBJECT_0) return false;
        }
        return false;
    };
    ServiceUnderTest service(gadrelin::kServiceName);
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(waitJournal("monitor 11: ADVISECOUNT<1>"));
    ASSERT_TRUE(waitJournal("monitor 11: RUNNING"));
    ASSERT_TRUE(Mail("alice", "Via the service"));
    ASSERT_TRUE(log.WaitFor(Queued("Via the service")));

    // A worker that dies is started again for the same range: its mail is
    // heard again. The second death within the minute reaches the cap of one.
    auto killWorker = [&](int nth) {
        const std::string text = outsidetest::ReadWholeFile(folder + gadrelin::kJournalName);
        size_t at = 0;
        for (int i = 0; i < nth && at != std::string::npos; ++i) {
            at = text.find("monitor 11 started, process ", at);
            if (at != std::string::npos && i + 1 < nth) ++at;
        }
        ASSERT_NE(std::string::npos, at);
        const DWORD pid = std::strtoul(text.c_str() + at + std::strlen("monitor 11 started, process "), nullptr, 10);
        HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        ASSERT_TRUE(p) << pid;
        TerminateProcess(p, 9);
        WaitForSingleObject(p, 30000);
        CloseHandle(p);
    };
    ASSERT_NO_FATAL_FAILURE(killWorker(1));
    ASSERT_TRUE(waitJournal("monitor 11 restarted"));
    ASSERT_TRUE(waitJournal("monitor 11 restarted\r\nmonitor 11: ADVISECOUNT<1>\r\nmonitor 11: RUNNING"));
    ASSERT_TRUE(Mail("alice", "After the restart"));
    ASSERT_TRUE(log.WaitFor(Queued("After the restart")));
    ASSERT_NO_FATAL_FAILURE(killWorker(2));
    ASSERT_TRUE(waitJournal("monitor 11 restart cap reached: 1 a minute"));

    ASSERT_TRUE(service.Stop());
    std::string text = outsidetest::ReadWholeFile(folder + gadrelin::kJournalName);
    EXPECT_NE(std::string::npos, text.find("monitor 11 ended\r\n"));
    CloseHandle(journal);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, gadrelin::kParametersKey);
}

}  // namespace
