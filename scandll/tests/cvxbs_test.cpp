// CvxBS.dll driven as the ESE shim and the store monitor worker drive it:
// loaded by path with a support table, bodies handed over with subject,
// sender and recipients, against a scanning daemon of this test's own.
#include "BsCaller.h"
#include "CompressedRtf.h"
#include "ProcAddress.h"
#include "EventLogFile.h"
#include <mapidefs.h>
#include <mapitags.h>
#include <mapix.h>
#include <imessage.h>
#include "OnAccessBlock.h"
#include "ProductKey.h"
#include "TestKit.h"
#include "VnapPerf.h"
#include "ZytShMem.h"
#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

namespace {

// Each entry is three fields split by tabs: display name, address type, address. The header is
// expected to carry entries whole, while the message file tests compare only the last field.
const char* kRecipients[] = {"Bob Bell\tSMTP\tbob@example.com", "Cy Crane\tSMTP\tcy@example.com"};
const char kSender[] = "Ann Archer\tSMTP\tann@example.com";

// Returns bare file names, so callers prepend the folder again. The pattern is appended directly,
// which means dir must end in a backslash. No match and a missing folder both give an empty list.
std::vector<std::string> Files(const std::string& dir, const char* pattern)
{
    std::vector<std::string> out;
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA((dir + pattern).c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE)
        return out;
    // FindFirstFileA has already filled fd with the first match, so the body runs once before the
    // search is advanced.
    do
        out.push_back(fd.cFileName);
    while (FindNextFileA(f, &fd));
    FindClose(f);
    return out;
}

// Binary mode keeps carriage returns visible, which the check for LF-only headers depends on. A
// file that can't be opened reads as an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Header lines as key -> values (a key may repeat).
std::multimap<std::string, std::string> Lines(const std::string& text)
{
    std::multimap<std::string, std::string> m;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        // The split is at the first '=', so a value may itself contain one: "TYPE=MESSAGE" gives
        // TYPE and MESSAGE. A line without '=' becomes a key with an empty value, since substr(0,
        // npos) is the whole line.
        m.emplace(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
    }
    return m;
}

// The marker tells an absent key from one with an empty value, a difference the encrypted archive
// test relies on for VIRUS. For a repeated key, find may return any of its values, so tests of
// repeats use count.
std::string One(const std::multimap<std::string, std::string>& m, const char* key)
{
    auto it = m.find(key);
    return it == m.end() ? "<missing>" : it->second;
}

// CREATE_NEW fails when the file exists, so true means this call made it. The file stays empty:
// only its name matters to the caller.
bool WriteNew(const std::string& path)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

// The whole suite shares one loaded DLL, one client and one mapped configuration block. Tests
// steer the DLL by writing to the block between calls. SetUp resets only the fields it names, so a
// test that closes the running event must recreate it.
class CvxBS : public ::testing::Test {
protected:
    // The block is filled and the running event created before the DLL is loaded and its client
    // initialised. A failed ASSERT returns early and leaves client_ null, which the teardown
    // allows for.
    static void SetUpTestSuite()
    {
        install_ = BsMakeInstallFolder("cvxbs-install");
        BOOL existed;
        DWORD error;
        block_ = OpenVsConfig(&map_, &existed, &error);
        ASSERT_TRUE(block_) << error;
        block_->BodyScan = 0x400000;
        block_->Actions = VSACT_QM;
        block_->SubjectFlags = VSSUBJ_BLOCK;
        // The list holds embedded zeros, so it is copied by length: two patterns of 13 characters,
        // each with its zero, make 28 bytes, and the literal's own terminator makes 29 and ends
        // the list.
        std::memcpy(block_->Subjects, "*VIRUS ALERT*\0*lottery win*\0", 29);
        std::strcpy(block_->QuarantineLocation, "C:\\Quarantine");
        // The three names in angle brackets are replaced by values. The braces around "kept" are
        // there to show that the template's own text passes through unescaped, unlike the values
        // put into it.
        std::strcpy(block_->ReplacedMsgTextVirus, "Infected by <virus> {kept} as <ticket> in <qtine>.");
        // Manual reset and signalled from the start, so a wait on it doesn't use it up. The named
        // object lasts only while a handle is open, which is how tests make it vanish.
        running_ = CreateEventA(nullptr, TRUE, TRUE, CVX_SERVICE_RUNNING_EVENT);
        // The optional outbreak and performance DLLs, found where the DLL
        // looks for them.
        ASSERT_TRUE(InstallZytShMem(BsBinFolder()));
        ASSERT_TRUE(CopyFileA((BsBinFolder() + "vnapperf.dll").c_str(), (install_ + "vnapperf.dll").c_str(), FALSE));
        ASSERT_TRUE(dll_.Load(install_));
        ASSERT_EQ(dll_.pfnInit2((install_ + "cvxvs.dll").c_str(), "", &g_support, nullptr, &client_), 0);
    }
    static void TearDownTestSuite()
    {
        // The client is terminated first, while the block and the event it was set up with still
        // exist.
        if (client_)
            dll_.pfnTerm(client_);
        CloseHandle(running_);
        UnmapViewOfFile(block_);
        CloseHandle(map_);
    }
    // Besides running before each test, this is called by tests that loop over cases, so that each
    // case starts with an empty work folder and can count its own files.
    void SetUp() override
    {
        // The pattern also returns "." and ".." here; DeleteFileA merely fails on those.
        for (const std::string& f : Files(Work(), "*"))
            DeleteFileA((Work() + f).c_str());
        block_->TrustPGP = 1;
        block_->Actions = VSACT_QM;
        block_->MsgScanMethod = VSMETHOD_NONE;
    }

    static std::string Work() { return install_ + "QtineWrk\\"; }
    // The ticket of the case an infected body leaves under the shim, its
    // header still the writer's; empty when there is not exactly one.
    std::string ShimBodyCase(const std::string& body)
    {
        // The method stays switched on for the caller's later calls in the same test; the next
        // SetUp puts it back.
        block_->MsgScanMethod = VSMETHOD_ESE;
        EXPECT_EQ(Scan(body, "Quarterly figures", BSF_NO_SUBJECT | BSF_NO_RESOLUTION), BSR_CHANGED);
        auto hdx = Files(Work(), "*.hdx");
        // Cutting the four characters of ".hdx" leaves the ticket, the part shared by the header,
        // the data file and the item's new name.
        return hdx.size() == 1 ? hdx[0].substr(0, hdx[0].size() - 4) : std::string();
    }

    // Loads the body into the test item and makes the call with the fixed sender and both
    // recipients. By default names are not resolved, so a case keeps its ".hdx" header for the
    // test to inspect.
    LONG Scan(const std::string& body, const char* subject, DWORD flags = BSF_NO_RESOLUTION, BodyScanWorkFile* records = nullptr,
              DWORD count = 0)
    {
        // Flags of exactly 3 ask for name resolution only. The item is then left as the previous
        // scan left it and the body argument is ignored, which is why those callers pass an empty
        // one.
        if (flags != 3)
            BsSetItem(body);
        return dll_.pfnAndClean2(client_, L"Message", subject, nullptr, kSender, kRecipients, 2, records, count, flags,
                           nullptr, nullptr, nullptr, 1000);
    }

    // Static because they are made once for the suite, and inline so that they are defined here in
    // the class.
    static inline std::string install_;
    static inline VSCONFIG* block_ = nullptr;
    static inline HANDLE map_ = nullptr, running_ = nullptr;
    static inline BsDll dll_;
    static inline DLLConfig* client_ = nullptr;
};

TEST_F(CvxBS, InitialisationIsReportedUnderItsEventSource)
{
    std::vector<cvx::eventlog::EventRecord> records;
    ASSERT_EQ(cvx::eventlog::ReadSource(u"CvxBS", records), 0u);
    ASSERT_FALSE(records.empty());
    // The identifier is compared whole, severity bits included: the top two bits, 01, mean
    // informational, and the low word 0x042B is event 1067. Taking the last record requires that
    // nothing has been logged under this source since the initialisation.
    EXPECT_EQ(records.back().eventId, 0x4000042Bu);
    EXPECT_EQ(records.back().eventType, EVENTLOG_INFORMATION_TYPE);
}

TEST_F(CvxBS, CleanBodyComesBackUnchanged)
{
    EXPECT_EQ(dll_.pfnGetBodyScanFlags(), 1u);
    std::string body = "{\\rtf1 Minutes of the meeting.\\par}";
    EXPECT_EQ(Scan(body, "Minutes"), BSR_UNCHANGED);
    EXPECT_EQ(BsItemText(), body);
    EXPECT_EQ(g_item.name, L"Message");
    // The pattern covers both header forms, ".hdx" and ".hdr", so a clean body must leave no case
    // in either state.
    EXPECT_TRUE(Files(Work(), "*.hd?").empty());

    // The shim's form: 13 arguments, no source message.
    BsSetItem(body);
    EXPECT_EQ(dll_.pfnAndClean(client_, L"Message", "Minutes", nullptr, kSender, kRecipients, 2, nullptr, 0, 6, nullptr,
                         nullptr, 1000),
              BSR_UNCHANGED);
    // The same call with an infected body shows that the shorter form really scans and doesn't
    // just return the unchanged result.
    BsSetItem("x " + BsEicar());
    EXPECT_EQ(dll_.pfnAndClean(client_, L"Message", "Minutes", nullptr, kSender, kRecipients, 2, nullptr, 0, 6, nullptr,
                         nullptr, 1000),
              BSR_CHANGED);
    EXPECT_EQ(g_item.name.substr(0, 6), L"alert_");
}

TEST_F(CvxBS, InfectedBodyIsQuarantinedAndReplacedByTheAlert)
{
    std::string body = "{\\rtf1 see the attachment\\par " + BsEicar() + "}";
    ASSERT_EQ(Scan(body, "Quarterly figures"), BSR_CHANGED);

    auto hdx = Files(Work(), "*.hdx");
    auto qtn = Files(Work(), "*.qtn");
    ASSERT_EQ(hdx.size(), 1u);
    ASSERT_EQ(qtn.size(), 1u);
    std::string ticket = hdx[0].substr(0, hdx[0].size() - 4);
    // Header and data file carry the same ticket, so either name leads to the other.
    EXPECT_EQ(qtn[0], ticket + ".qtn");
    EXPECT_EQ(ticket.substr(0, 2), "OB");
    EXPECT_EQ(ticket.substr(ticket.size() - 2), "_1");

    // The item: renamed, and the alert text in RTF with the values escaped.
    std::wstring wticket(ticket.begin(), ticket.end());
    EXPECT_EQ(g_item.name, L"alert_" + wticket + L"#.txt");
    std::string alert = BsItemText();
    ASSERT_FALSE(alert.empty());
    // The text is stored with its terminating zero, which is checked and then removed before the
    // searches.
    EXPECT_EQ(alert.back(), '\0');
    alert.pop_back();
    EXPECT_EQ(alert.substr(0, 7), "{\\rtf1 ");
    // After the compiler has read the literal, the expected text has two backslashes after "C:".
    // The quarantine path is a value and is escaped for RTF, while the template's braces stay as
    // they were.
    EXPECT_NE(alert.find("\\par Infected by EICAR-Test-File {kept} as " + ticket + " in C:\\\\Quarantine."),
              std::string::npos)
        << alert;
    EXPECT_EQ(alert.find(BsEicar()), std::string::npos);

    // The data file is the body as it was; the header's lines as the reader
    // takes them.
    EXPECT_EQ(ReadAll(Work() + qtn[0]), body);
    std::string header = ReadAll(Work() + hdx[0]);
    EXPECT_EQ(header.find('\r'), std::string::npos);
    auto h = Lines(header);
    EXPECT_EQ(One(h, "DATVER"), "4100");
    EXPECT_EQ(One(h, "ENGINEVER"), "4.3.20");
    EXPECT_EQ(One(h, "FILENAME"), "Infected.msg");
    EXPECT_EQ(One(h, "VIRUS"), "EICAR-Test-File");
    EXPECT_EQ(One(h, "ACTION"), "REPLACE");
    EXPECT_EQ(One(h, "REASON"), "INFECTED");
    EXPECT_EQ(One(h, "SENDER"), kSender);
    // Every recipient is followed by two tabs, the last one included; single tabs separate the
    // fields within an entry.
    EXPECT_EQ(One(h, "RECIPIENTS"), std::string(kRecipients[0]) + "\t\t" + kRecipients[1] + "\t\t");
    EXPECT_EQ(One(h, "SUBJECT"), "Quarterly figures");
    EXPECT_EQ(One(h, "EVENTID"), "1703");
    EXPECT_EQ(One(h, "TYPE"), "MESSAGE");
    // The time differs from run to run, so only its length is compared.
    EXPECT_EQ(One(h, "SENT").size(), 19u);
    EXPECT_EQ(header.substr(0, 7), "DATVER=");
    // "TYPE=MESSAGE" and its newline are 13 characters. Together with the previous check this
    // fixes the first and last lines, and the final newline lets appended lines start cleanly.
    EXPECT_EQ(header.substr(header.size() - 13), "TYPE=MESSAGE\n");

    // The caller resolves the names of the finished message: the header
    // gets the names appended and goes over to the service as ".hdr".
    std::string name = "alert_" + ticket + "#.txt";
    // The record carries the name given to the item. The ticket within it is what links the
    // finished message to its case; there is no content to hand over, hence the invalid handle.
    BodyScanWorkFile rec{name.c_str(), INVALID_HANDLE_VALUE, 0, 0};
    EXPECT_EQ(Scan("", "Quarterly figures", 3, &rec, 1), BSR_UNCHANGED);
    EXPECT_TRUE(Files(Work(), "*.hdx").empty());
    auto hdr = Files(Work(), "*.hdr");
    ASSERT_EQ(hdr.size(), 1u);
    auto resolved = Lines(ReadAll(Work() + hdr[0]));
    // Resolution appends its lines and leaves the earlier ones in place, so a header that already
    // had a sender and a time now has two of each.
    EXPECT_EQ(resolved.count("SENDER"), 2u);
    EXPECT_EQ(resolved.count("SENT"), 2u);
}

// A caller killed during the call knows its cases by the names the DLL gives
// the item: no file of a case exists yet when its name is given, and the
// quarantine copy is still the item as it came.
TEST_F(CvxBS, ACaseIsNamedBeforeAnyOfItsFilesIsWritten)
{
    // Static so that the lambda can reach it without a capture.
    static std::vector<std::string> s_atReplace;
    // At the moment the item is replaced, the hook lists any case file already in the work folder.
    // The list must stay empty for every action tried.
    g_item.onReplace = [] {
        for (const char* pattern : {"*.qtn", "*.hdx", "*.tmp"})
            for (const std::string& f : Files(Work(), pattern))
                s_atReplace.push_back(f);
    };
    const std::string eicar = "{\\rtf1 " + BsEicar() + "}";
    const std::string pgp = "-----BEGIN PGP MESSAGE-----\r\nhQEMA2ab\r\n-----END PGP MESSAGE-----\r\n";
    const struct {
        DWORD actions;
        // A reference, so the strings it binds to must outlive the table; both are locals declared
        // ahead of it.
        const std::string& body;
        LONG result;
        bool bCopy;
    } cases[] = {{VSACT_QM, eicar, BSR_CHANGED, true},
                 {VSACT_DM, eicar, BSR_CHANGED, false},
                 {VSACT_LC, eicar, BSR_LOGGED, false},
                 {VSACT_QM, pgp, BSR_CHANGED, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.actions);
        // This must come before the two assignments, because it sets TrustPGP and Actions back to
        // their defaults. It also removes the previous case's files, so that exactly one header is
        // expected below.
        SetUp();
        block_->TrustPGP = 0;
        block_->Actions = c.actions;
        s_atReplace.clear();
        EXPECT_EQ(Scan(c.body, "Quarterly figures"), c.result);
        // The streamed front() is evaluated only when the check fails, that is when the list has
        // an element.
        EXPECT_TRUE(s_atReplace.empty()) << s_atReplace.front();
        auto hdx = Files(Work(), "*.hdx");
        ASSERT_EQ(hdx.size(), 1u);
        // The copy must equal the body as it came, which shows it was not taken from the item
        // after the alert had gone in.
        if (c.bCopy)
            EXPECT_EQ(ReadAll(Work() + hdx[0].substr(0, hdx[0].size() - 4) + ".qtn"), c.body);
    }
    // The item outlives this test, so the hook is taken off again for the tests that follow.
    g_item.onReplace = nullptr;
}

TEST_F(CvxBS, SubjectMatchingAPatternIsBlocked)
{
    // The pattern is "*VIRUS ALERT*" and the subject has the words in lower case in mid-line, so
    // the match ignores case and position. The body is harmless, leaving the subject as the only
    // cause for a block.
    std::string body = "{\\rtf1 nothing to see}";
    // The shim's subject test: no body scan, no name resolution.
    EXPECT_EQ(Scan(body, "Re: virus alert from IT", BSF_NO_BODY | BSF_NO_RESOLUTION), BSR_SUBJECT_BLOCKED);
    EXPECT_EQ(g_item.name.substr(0, 6), L"alert_");
    std::string text = BsItemText();
    EXPECT_NE(text.find("blocked because of its subject line"), std::string::npos) << text;
    auto hdx = Files(Work(), "*.hdx");
    ASSERT_EQ(hdx.size(), 1u);
    auto h = Lines(ReadAll(Work() + hdx[0]));
    EXPECT_EQ(One(h, "ACTION"), "SUBJBLOCKED");
    EXPECT_EQ(One(h, "REASON"), "BLOCKED");
    EXPECT_EQ(One(h, "EVENTID"), "1704");
    EXPECT_TRUE(Files(Work(), "*.qtn").empty());  // no quarantine on subject

    // The shim's body scan (flags 6) leaves the subject alone.
    EXPECT_EQ(Scan(body, "Re: virus alert from IT", BSF_NO_SUBJECT | BSF_NO_RESOLUTION), BSR_UNCHANGED);
}

TEST_F(CvxBS, PgpBodyIsBlockedUnlessTrusted)
{
    std::string body = "-----BEGIN PGP MESSAGE-----\r\nhQEMA2ab\r\n-----END PGP MESSAGE-----\r\n";
    EXPECT_EQ(Scan(body, "secret"), BSR_UNCHANGED);  // TrustPGP 1
    // The setting is picked up by the next call, with no new initialisation. As the trusted scan
    // must leave no case, the single header found below belongs to the second scan.
    block_->TrustPGP = 0;
    EXPECT_EQ(Scan(body, "secret"), BSR_CHANGED);
    EXPECT_EQ(g_item.name.substr(0, 6), L"alert_");
    auto hdx = Files(Work(), "*.hdx");
    ASSERT_EQ(hdx.size(), 1u);
    auto h = Lines(ReadAll(Work() + hdx[0]));
    EXPECT_EQ(One(h, "ACTION"), "REPLACE");
    EXPECT_EQ(One(h, "REASON"), "BLOCKED");
    EXPECT_EQ(One(h, "REASONTEXT"), "PGP encrypted message");
    EXPECT_EQ(ReadAll(Work() + hdx[0].substr(0, hdx[0].size() - 4) + ".qtn"), body);
}

TEST_F(CvxBS, NothingIsReadWhileTheServiceIsNotRunning)
{
    // Closing the handle takes the named event away. The body is infected and the subject matches
    // a pattern, so an unchanged result means that neither test was applied.
    CloseHandle(running_);
    std::string body = BsEicar();
    // Never published, or stopped on purpose: nothing is scanned.
    for (DWORD state : {DWORD(VSSTATE_NONE), DWORD(VSSTATE_STOPPED)}) {
        block_->ServiceState = state;
        EXPECT_EQ(Scan(body, "Re: virus alert"), BSR_UNCHANGED);
        // The result alone could come from a scan that was ignored; the read count shows the item
        // was not even opened.
        EXPECT_EQ(g_item.reads, 0);
        EXPECT_EQ(BsItemText(), body);
    }
    // The loop ends with the state at stopped, yet the next scan finds the virus: an existing,
    // signalled event is enough. Later tests and the teardown also need the handle.
    running_ = CreateEventA(nullptr, TRUE, TRUE, CVX_SERVICE_RUNNING_EVENT);
    EXPECT_EQ(Scan(body, "hello"), BSR_CHANGED);
}

TEST_F(CvxBS, ScanningGoesOnWhileACrashedServiceIsAway)
{
    // The event went with the process; the block still says running.
    CloseHandle(running_);
    block_->ServiceState = VSSTATE_RUNNING;
    EXPECT_EQ(Scan(BsEicar(), "hello"), BSR_CHANGED);
    EXPECT_EQ(g_item.name.substr(0, 6), L"alert_");
    EXPECT_EQ(Files(Work(), "*.hdx").size(), 1u);  // the case waits for the service
    // Both are shared by the suite, so the state is cleared and the event put back for the tests
    // after this one.
    block_->ServiceState = VSSTATE_NONE;
    running_ = CreateEventA(nullptr, TRUE, TRUE, CVX_SERVICE_RUNNING_EVENT);
}

TEST_F(CvxBS, EncryptedArchiveIsBlockedAsEncryptedNotInfected)
{
    // A zip whose one member is marked encrypted.
    std::string zip = ReadAll(BsBinFolder() + "cvxbs_encrypted.zip");
    ASSERT_FALSE(zip.empty());
    EXPECT_EQ(Scan(zip, "figures"), BSR_CHANGED);
    EXPECT_NE(BsItemText().find("encrypted content"), std::string::npos);
    auto hdx = Files(Work(), "*.hdx");
    ASSERT_EQ(hdx.size(), 1u);
    auto h = Lines(ReadAll(Work() + hdx[0]));
    EXPECT_EQ(One(h, "REASON"), "BLOCKED");
    // The VIRUS line must be present but empty; an absent line would read as "<missing>" and fail
    // here.
    EXPECT_EQ(One(h, "VIRUS"), "");
}

TEST_F(CvxBS, InfectionActionsDeleteLogOrFallBackToDelete)
{
    // One row per action setting, with the result, the header's ACTION and whether the alert takes
    // the item's place. None of these settings keeps a copy, so no ".qtn" may appear in any row.
    struct Case {
        DWORD actions;
        LONG result;
        const char* action;
        bool replaced;
    } cases[] = {
        {VSACT_DM, BSR_CHANGED, "DELETED", true},
        {VSACT_CDM | VSACT_CDA, BSR_CHANGED, "DELETED", true},
        {VSACT_LC, BSR_LOGGED, "LOG", false},
        {VSACT_DA, BSR_CHANGED, "DELETED", true},  // no message action: the block's creation default
    };
    for (const Case& c : cases) {
        SetUp();
        block_->Actions = c.actions;
        std::string body = "body " + BsEicar();
        EXPECT_EQ(Scan(body, "figures"), c.result) << c.actions;
        EXPECT_TRUE(Files(Work(), "*.qtn").empty()) << c.actions;
        auto hdx = Files(Work(), "*.hdx");
        ASSERT_EQ(hdx.size(), 1u) << c.actions;
        auto h = Lines(ReadAll(Work() + hdx[0]));
        EXPECT_EQ(One(h, "ACTION"), c.action) << c.actions;
        EXPECT_EQ(One(h, "REASON"), "INFECTED") << c.actions;
        std::string ticket = hdx[0].substr(0, hdx[0].size() - 4);
        std::wstring wticket(ticket.begin(), ticket.end());
        if (c.replaced) {
            EXPECT_EQ(g_item.name, L"alert_" + wticket + L"#.txt") << c.actions;
            EXPECT_EQ(BsItemText().find(BsEicar()), std::string::npos) << c.actions;
        } else {
            // When the infection is only logged, the item keeps its contents and its old name
            // follows the '#', as in "clean_", the ticket, "#Message". An alert's name ends in
            // "#.txt" instead.
            EXPECT_EQ(g_item.name, L"clean_" + wticket + L"#Message") << c.actions;
            EXPECT_EQ(BsItemText(), body) << c.actions;
        }
    }
}

TEST_F(CvxBS, SubjectNamingALiveCaseIsExemptUnderTheShim)
{
    block_->MsgScanMethod = VSMETHOD_ESE;
    const char* subject = "Re: virus alert OB2_1063000000_SERVER_1";
    std::string body = "{\\rtf1 the report}";
    EXPECT_EQ(Scan(body, subject, BSF_NO_BODY | BSF_NO_RESOLUTION), BSR_SUBJECT_BLOCKED);
    // The blocked scan has left a case of its own. It is removed so that the planted header is the
    // only one in the folder.
    for (const std::string& f : Files(Work(), "*"))
        DeleteFileA((Work() + f).c_str());
    // An empty header file is enough: the exemption follows from a file named after the ticket in
    // the subject.
    ASSERT_TRUE(WriteNew(Work() + "OB2_1063000000_SERVER_1.hdx"));
    EXPECT_EQ(Scan(body, subject, BSF_NO_BODY | BSF_NO_RESOLUTION), BSR_UNCHANGED);
    EXPECT_EQ(BsItemText(), body);
    // The ticket exempts the subject only: anyone can quote one, so the body
    // is still scanned.
    std::string infected = "body " + BsEicar();
    // The default flags leave the subject test on. A subject block would return
    // BSR_SUBJECT_BLOCKED, so BSR_CHANGED shows that the exemption held and the body caused the
    // alert.
    EXPECT_EQ(Scan(infected, subject), BSR_CHANGED);
    std::string alert = BsItemText();
    EXPECT_NE(alert.find("EICAR-Test-File"), std::string::npos) << alert;
    EXPECT_EQ(alert.find(BsEicar()), std::string::npos) << alert;
}

TEST_F(CvxBS, EachScanIsReportedToTheOutbreakAndPerformanceDlls)
{
    size_t before = ReadZytShMemRecords().size();
    auto countsBefore = ReadVnapPerfRecords().size();
    EXPECT_EQ(Scan(std::string(1000, 'a'), "plain"), BSR_UNCHANGED);
    auto records = ReadZytShMemRecords();
    ASSERT_EQ(records.size(), before + 1);
    const auto& r = records.back();
    ASSERT_EQ(r.size(), 91u);
    // Reads four bytes at a byte offset by copying, which needs no alignment of the record.
    auto word = [&](size_t at) {
        DWORD v;
        std::memcpy(&v, &r[at], 4);
        return v;
    };
    // The length is given because the text has embedded zeros: six letters of two bytes each are
    // 12 bytes.
    EXPECT_EQ(std::string(r.begin(), r.begin() + 12), std::string("Z\0Y\0T\0C\0V\0X\0", 12));
    EXPECT_EQ(word(32), 0xFFFFFFFFu);
    EXPECT_EQ(word(36), 1u);
    EXPECT_EQ(word(48), 84u);
    EXPECT_EQ(word(52), 1000u);
    EXPECT_EQ(word(56), 86u);
    EXPECT_EQ(word(60), 0u);
    EXPECT_EQ(word(64), 0u);
    auto counts = ReadVnapPerfRecords();
    // One scan adds two counter records, so they are addressed from the count taken beforehand and
    // earlier tests don't disturb the check.
    ASSERT_EQ(counts.size(), countsBefore + 2);
    EXPECT_EQ(counts[countsBefore].first, 2u);
    EXPECT_EQ(counts[countsBefore + 1].first, 26u);

    EXPECT_EQ(Scan(BsEicar(), "plain"), BSR_CHANGED);
    // This replaces the vector that r and word refer to, so neither is used from here on.
    records = ReadZytShMemRecords();
    const auto& infected = records.back();
    // The virus name lengthens the record by two bytes per character: 15 characters add 30 to the
    // 91 of a clean record, giving 121. It starts at offset 86, the number found at offset 56 of
    // the clean record.
    ASSERT_EQ(infected.size(), 91u + 2 * std::strlen("EICAR-Test-File"));
    EXPECT_EQ(infected[60], 1);
    EXPECT_EQ(infected[86], 'E');
}

// The data file of the ESE shim's whole-message quarantine, read back as a
// message file.
struct MsgFile {
    std::string subject, attachName, attachData;
    std::vector<std::string> recipients;
    // Kept compressed as it is stored; the tests decompress it themselves so that a failure there
    // is reported separately.
    std::vector<uint8_t> rtf;
};

// True means that the storage and the message could be opened. A property that is missing only
// leaves its field empty, and the caller's comparison then shows which one it was.
bool ReadMsgFile(const std::string& path, MsgFile& out)
{
    HMODULE mapi = LoadLibraryA("mapi32.dll");
    if (!mapi)
        return false;
    // The functions are looked up at run time, and one that isn't found makes the read fail
    // instead of being called through null.
    auto openSession = GetProcAddressAs<decltype(&OpenIMsgSession)>(mapi, "OpenIMsgSession");
    auto openMsg = GetProcAddressAs<decltype(&OpenIMsgOnIStg)>(mapi, "OpenIMsgOnIStg");
    auto closeSession = GetProcAddressAs<decltype(&CloseIMsgSession)>(mapi, "CloseIMsgSession");
    auto freeBuffer = GetProcAddressAs<LPFREEBUFFER>(mapi, "MAPIFreeBuffer");
    if (!openSession || !openMsg || !closeSession || !freeBuffer)
        return false;
    std::wstring wpath(path.begin(), path.end());
    IStorage* stg = nullptr;
    if (FAILED(StgOpenStorage(wpath.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &stg)))
        return false;
    CLSID cls{};
    STATSTG st{};
    stg->Stat(&st, STATFLAG_NONAME);
    cls = st.clsid;
    // An EXPECT, so a wrong class is reported while the reading goes on.
    EXPECT_EQ(cls.Data1, 0x00020D0Bu);
    IMalloc* malloc = nullptr;
    CoGetMalloc(1, &malloc);
    LPMSGSESS session = nullptr;
    IMessage* msg = nullptr;
    // The second call is made only if the session opened, as it needs one; on failure msg stays
    // null and the block below is skipped.
    bool ok = SUCCEEDED(openSession(malloc, 0, &session)) &&
              SUCCEEDED(openMsg(session, nullptr, nullptr, nullptr, malloc, nullptr, stg, nullptr, 0, 0, &msg));
    if (ok) {
        SizedSPropTagArray(2, tags) = {2, {PR_SUBJECT_A, PR_RTF_COMPRESSED}};
        ULONG n = 0;
        SPropValue* v = nullptr;
        if (SUCCEEDED(msg->GetProps(reinterpret_cast<SPropTagArray*>(&tags), 0, &n, &v))) {
            // GetProps answers in the order of the tags and can succeed with a property missing,
            // in which case that slot has an error tag. The tag is therefore checked before the
            // value is used.
            if (v[0].ulPropTag == PR_SUBJECT_A) out.subject = v[0].Value.lpszA;
            if (v[1].ulPropTag == PR_RTF_COMPRESSED) out.rtf.assign(v[1].Value.bin.lpb, v[1].Value.bin.lpb + v[1].Value.bin.cb);
            freeBuffer(v);
        }
        IMAPITable* table = nullptr;
        SRowSet* rows = nullptr;
        if (SUCCEEDED(msg->GetRecipientTable(0, &table)) && SUCCEEDED(table->QueryRows(100, 0, &rows))) {
            // Rows may hold their columns in any order, so each column's tag is tested. Only the
            // address is kept, for up to 100 recipients.
            for (ULONG i = 0; i < rows->cRows; ++i)
                for (ULONG j = 0; j < rows->aRow[i].cValues; ++j)
                    if (rows->aRow[i].lpProps[j].ulPropTag == PR_EMAIL_ADDRESS_A)
                        out.recipients.push_back(rows->aRow[i].lpProps[j].Value.lpszA);
        }
        if (table) table->Release();
        IAttach* att = nullptr;
        // Opens the first attachment only. A message without one fails here and leaves both
        // attachment fields empty.
        if (SUCCEEDED(msg->OpenAttach(0, nullptr, 0, &att))) {
            SizedSPropTagArray(2, atags) = {2, {PR_ATTACH_LONG_FILENAME_A, PR_ATTACH_DATA_BIN}};
            if (SUCCEEDED(att->GetProps(reinterpret_cast<SPropTagArray*>(&atags), 0, &n, &v))) {
                if (v[0].ulPropTag == PR_ATTACH_LONG_FILENAME_A) out.attachName = v[0].Value.lpszA;
                if (v[1].ulPropTag == PR_ATTACH_DATA_BIN)
                    out.attachData.assign(reinterpret_cast<char*>(v[1].Value.bin.lpb), v[1].Value.bin.cb);
                freeBuffer(v);
            }
            att->Release();
        }
        // The message is released before its session is closed, and the storage and allocator
        // beneath them go last.
        msg->Release();
    }
    if (session) closeSession(session);
    stg->Release();
    if (malloc) malloc->Release();
    return ok;
}

TEST_F(CvxBS, ShimQuarantineKeepsTheWholeMessage)
{
    const std::string body = "{\\rtf1 see the report\\par " + BsEicar() + "}";
    const std::string ticket = ShimBodyCase(body);
    ASSERT_FALSE(ticket.empty());

    // The attachment's content before replacement, in a file of the shim's.
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    std::string attPath = std::string(tmp) + "cvxbs-attachment.bin";
    // The handle stays open across the scan because it is passed in the record; the file is closed
    // and deleted afterwards.
    HANDLE att = CreateFileA(attPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(att, INVALID_HANDLE_VALUE);
    DWORD put;
    // The file pointer now stands at 15, yet all 15 bytes are expected in the message, so the
    // content can't be read from the current position.
    WriteFile(att, "report contents", 15, &put, nullptr);
    std::string bodyName = "alert_" + ticket + "#.txt";
    // The first record names the body's case and has no content of its own. The second is an
    // attachment with another ticket, whose content comes through the handle.
    BodyScanWorkFile recs[2] = {{bodyName.c_str(), INVALID_HANDLE_VALUE, 0, 0},
                                {"alert_OB9_1063000000_HOST_1#Report.doc.txt", att, 0, 0}};
    EXPECT_EQ(Scan("", "Quarterly figures", BSF_NO_BODY | BSF_NO_SUBJECT, recs, 2), BSR_UNCHANGED);
    CloseHandle(att);
    DeleteFileA(attPath.c_str());

    EXPECT_EQ(Files(Work(), "*.hdr").size(), 1u);
    EXPECT_TRUE(Files(Work(), "*.tmp").empty());
    MsgFile m;
    ASSERT_TRUE(ReadMsgFile(Work() + ticket + ".qtn", m));
    EXPECT_EQ(m.subject, "Quarterly figures");
    EXPECT_EQ(m.recipients, (std::vector<std::string>{"bob@example.com", "cy@example.com"}));
    EXPECT_EQ(m.attachName, "alert_OB9_1063000000_HOST_1#Report.doc.txt");
    EXPECT_EQ(m.attachData, "report contents");
    std::vector<uint8_t> raw;
    ASSERT_EQ(rtf::Decompress(m.rtf, raw), rtf::RtfStatus::Ok);
    // The message must hold the body as scanned, not the alert that has since replaced it in the
    // item.
    EXPECT_EQ(std::string(raw.begin(), raw.end()), body);
}

// A body case whose message the store never finished is handed over by the
// delayed sweep (its delay 0 minutes here): filed as a message file of the
// scanned body with the message's names, as a finished one is.
TEST_F(CvxBS, DelayedSweepFilesAShimBodyCaseAsAMessageFile)
{
    const std::string body = "{\\rtf1 see the report\\par " + BsEicar() + "}";
    const std::string ticket = ShimBodyCase(body);
    ASSERT_FALSE(ticket.empty());
    // Called with 1 it writes both values, called with 0 it deletes them again. A key that can't
    // be opened is passed over, which would show up as a sweep that never comes.
    auto setSweep = [](DWORD on) {
        HKEY key;
        for (auto [path, name, value] : {std::tuple{CVX_PRODUCT_KEY, "BdyScnMaxAlertDelay", DWORD(0)},
                                         std::tuple{CVX_ESE_KEY, CVX_ESE_VALUE, DWORD(1)}})
            if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) == 0) {
                if (on)
                    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
                else
                    RegDeleteValueA(key, name);
                RegCloseKey(key);
            }
    };
    setSweep(1);
    // The listener sweeps every 30 of its rounds.
    const bool swept = testkit::WaitUntil([&] { return testkit::FileExists(Work() + ticket + ".hdr"); }, 120000);
    // The values are removed before the assertion, so a sweep that didn't happen leaves no
    // registry settings behind.
    setSweep(0);
    ASSERT_TRUE(swept);
    EXPECT_TRUE(Files(Work(), "*.tmp").empty());
    MsgFile m;
    ASSERT_TRUE(ReadMsgFile(Work() + ticket + ".qtn", m));
    EXPECT_EQ(m.subject, "Quarterly figures");
    EXPECT_EQ(m.recipients, (std::vector<std::string>{"bob@example.com", "cy@example.com"}));
    std::vector<uint8_t> raw;
    ASSERT_EQ(rtf::Decompress(m.rtf, raw), rtf::RtfStatus::Ok);
    EXPECT_EQ(std::string(raw.begin(), raw.end()), body);
    EXPECT_EQ(One(Lines(ReadAll(Work() + ticket + ".hdr")), "TYPE"), "MESSAGE");
}

// The store's scan DLL quarantines an attachment as its own bytes under its
// name; the shim's name resolution of the finished message hands that case
// over as it is and never wraps the bytes into a message's body.
TEST_F(CvxBS, ShimHandsAnAttachmentsCaseOverAsTheAttachmentByItsName)
{
    block_->MsgScanMethod = VSMETHOD_ESE;
    // The second DLL is loaded from the same install folder, so its cases land in the work folder
    // this fixture looks at.
    ASSERT_TRUE(CopyFileA((BsBinFolder() + "CvxVS.dll").c_str(), (install_ + "CvxVS.dll").c_str(), FALSE));
    HMODULE vs = LoadLibraryA((install_ + "CvxVS.dll").c_str());
    ASSERT_NE(vs, nullptr);
    auto init = GetProcAddressAs<PFN_DavodIruzInit2>(vs, "DavodIruzInit2");
    auto term = GetProcAddressAs<PFN_DavodIruzTerm>(vs, "DavodIruzTerm");
    auto clean = GetProcAddressAs<PFN_DavodIruzAndClean2>(vs, "DavodIruzAndClean2");
    ASSERT_TRUE(init && term && clean);
    void* client = nullptr;
    ASSERT_EQ(init((install_ + "CvxVS.dll").c_str(), "", &g_support, nullptr, &client), 0);
    BsSetItem(BsEicar());
    g_item.name = L"Report Q3.com";
    DWORD word = 0;
    char buffer[1000] = {};
    LONG r = clean(client, L"Report Q3.com", &word, buffer, sizeof buffer, 0, 0);
    // The client is terminated before the result is asserted, so a failed scan doesn't leave it
    // open.
    term(client);
    ASSERT_EQ(r, kScanReplaced);
    // The scan has renamed the item, and that new name is what the resolution call gets to find
    // the case.
    const std::string name(g_item.name.begin(), g_item.name.end());

    BodyScanWorkFile rec{name.c_str(), INVALID_HANDLE_VALUE, 0, 0};
    EXPECT_EQ(Scan("", "Quarterly figures", 3, &rec, 1), BSR_UNCHANGED);
    auto hdr = Files(Work(), "*.hdr");
    ASSERT_EQ(hdr.size(), 1u) << name;
    const std::string ticket = hdr[0].substr(0, hdr[0].size() - 4);
    EXPECT_EQ(ReadAll(Work() + ticket + ".qtn"), BsEicar());
    auto h = Lines(ReadAll(Work() + hdr[0]));
    // Resolution must not add a second file name: the attachment's own has to remain the only one.
    EXPECT_EQ(h.count("FILENAME"), 1u);
    EXPECT_EQ(One(h, "FILENAME"), "Report Q3.com");
    EXPECT_EQ(One(h, "TYPE"), "ATTACHMENT");
    EXPECT_EQ(h.count("SENDER"), 1u);  // the names of the message, by resolution
}

TEST_F(CvxBS, ConcurrentCallersEachGetTheirOwnOutcomeAndCase)
{
    // As the shim calls from any store thread, each with its own item.
    constexpr int kThreads = 4, kScans = 10;
    struct Worker {
        int infected = 0, wrong = 0;
    } workers[kThreads];
    // The lambda captures nothing, so that it converts to a thread routine. It reaches the shared
    // DLL and client through the fixture's statics and its own counters through the argument.
    LPTHREAD_START_ROUTINE run = [](void* p) WINAPI -> DWORD {
        auto* w = static_cast<Worker*>(p);
        for (int i = 0; i < kScans; ++i) {
            // Even rounds are infected, 5 of 10, so four threads together should leave 20 cases.
            bool eicar = i % 2 == 0;
            BsSetItem(eicar ? "body " + BsEicar() : std::string("plain body ") + std::to_string(i));
            LONG r = dll_.pfnAndClean2(client_, L"Message", "figures", nullptr, kSender, kRecipients, 2, nullptr, 0,
                                 BSF_NO_RESOLUTION, nullptr, nullptr, nullptr, 1000);
            // An outcome meant for another thread would show as the wrong result or a missing
            // alert name. Mismatches are only counted here and are checked once the threads have
            // ended.
            if (r != (eicar ? BSR_CHANGED : BSR_UNCHANGED) || (eicar && g_item.name.substr(0, 6) != L"alert_"))
                ++w->wrong;
            w->infected += eicar;
        }
        return 0;
    };
    HANDLE threads[kThreads];
    for (int i = 0; i < kThreads; ++i)
        threads[i] = CreateThread(nullptr, 0, run, &workers[i], 0, nullptr);
    // All threads must finish before the counters are read, since they are written without a lock.
    ASSERT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, 120000), WAIT_OBJECT_0);
    int infected = 0;
    for (int i = 0; i < kThreads; ++i) {
        CloseHandle(threads[i]);
        EXPECT_EQ(workers[i].wrong, 0) << i;
        infected += workers[i].infected;
    }
    // One case per infected body, none overwritten by another.
    EXPECT_EQ(Files(Work(), "*.hdx").size(), static_cast<size_t>(infected));
    EXPECT_EQ(Files(Work(), "*.qtn").size(), static_cast<size_t>(infected));
}

} // namespace
