// The information store as a service in its prefix: mail from a real SMTP
// client (curl) stored through Jet in the order the ESE shim relies on, read
// back after restarts and a killed process, refused commits, malformed and
// oversized mail, and the virus-scanning interface. Built a second time with
// STORE_THROUGH_SHIM set (eseshim/tests): every start then loads the ESE shim
// Quilse1.dll as "Ese.Dll", as the swap service puts it in place, and the
// same cases must pass unchanged.
#include "../../ExchangeNames.h"
#include "StoreClient.h"
#include "StoreTestKit.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifndef STORE_THROUGH_SHIM
#define STORE_THROUGH_SHIM 0
#endif
#include "CompressedRtf.h"
#include "MailCorpus.h"
#if STORE_THROUGH_SHIM
#include "OutsideTestKit.h"
#include "OnAccessBlock.h"
#include <psapi.h>
#endif

using namespace storepipe;
using storekit::MimeForwarding;
using storekit::MimeWithAttachments;
using storekit::MimeWithTnef;
using storekit::TnefWithRtfBody;
using storekit::CurlResult;
using storekit::GetDword;
using storekit::ReadFileText;
using storekit::RunTool;
using storekit::SendWithCurl;
using storekit::SetPestscanLibrary;

namespace {

// ---------------------------------------------------------------- machine helpers

std::string BinFolder() { return testkit::BinDir(); }

std::string SystemFolder() { return testkit::SystemDir(); }

void SetDword(const char* key, const char* name, DWORD v) { ASSERT_TRUE(testkit::SetDword(key, name, v)) << key; }

void SetString(const char* key, const char* name, const std::string& v)
{
    ASSERT_TRUE(testkit::SetString(key, name, v)) << key;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

// ---------------------------------------------------------------- the ESE shim swapped in

const char kEseShimKey[] = "SOFTWARE\\Quellant\\Vendra\\Shared Components\\Ese";

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> ShimFiles()
{
    std::vector<std::string> out;
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA((SystemFolder() + "Quilse*.Dll").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return out;
    do out.push_back(fd.cFileName);
    while (FindNextFileA(f, &fd));
    FindClose(f);
    return out;
}

// The swap before a start: the library becomes "RealEse.Dll", the shim "Ese.Dll".
void SwapShimIn()
{
    if (!STORE_THROUGH_SHIM) return;
    std::string sys = SystemFolder();
    ASSERT_TRUE(MoveFileA((sys + "Ese.Dll").c_str(), (sys + "RealEse.Dll").c_str()));
    ASSERT_TRUE(CopyFileA((BinFolder() + "Quilse1.dll").c_str(), (sys + "Ese.Dll").c_str(), FALSE));
}

// After a start: both files carry their own names again and the shim's key is set.
void ExpectSwappedBack(size_t shimsBefore)
{
    if (!STORE_THROUGH_SHIM) return;
    std::string sys = SystemFolder();
    EXPECT_TRUE(Exists(sys + "Ese.Dll"));
    EXPECT_FALSE(Exists(sys + "RealEse.Dll"));
    EXPECT_EQ(ShimFiles().size(), shimsBefore + 1);
    EXPECT_EQ(GetDword(kEseShimKey, "Ese"), 1u);
}

void RemoveShimFiles()
{
    for (auto& f : ShimFiles()) DeleteFileA((SystemFolder() + f).c_str());
}

// The store service, through the service control manager. Waiting polls the
// service's own state report, bounded.
class StoreService {
public:
    StoreService()
    {
        m_scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        m_svc = OpenServiceA(m_scm, exchange::kServiceIS, SERVICE_ALL_ACCESS);
    }
    ~StoreService()
    {
        CloseServiceHandle(m_svc);
        CloseServiceHandle(m_scm);
    }
    bool WaitState(DWORD state, DWORD timeoutMs = testkit::kWaitMs)
    {
        return testkit::WaitServiceState(m_svc, state, timeoutMs);
    }
    bool Start()
    {
        size_t shims = ShimFiles().size();
        SwapShimIn();
        if (!StartServiceA(m_svc, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) return false;
        if (!testkit::WaitServiceStarted(m_svc)) return false; // false: the start failed
        ExpectSwappedBack(shims);
        return true;
    }
    bool Stop()
    {
        SERVICE_STATUS s;
        ControlService(m_svc, SERVICE_CONTROL_STOP, &s);
        return WaitState(SERVICE_STOPPED);
    }
    unsigned short Port() { return static_cast<unsigned short>(GetDword(exchange::kStoreRuntimeKey, exchange::kSmtpBoundPortValue)); }

private:
    SC_HANDLE m_scm = nullptr, m_svc = nullptr;
};

// The store run outside the service manager, so that the test can end its
// process as a crash would (Wine's service manager keeps a killed service
// "running" and refuses to start it again).
class ConsoleStore {
public:
    bool Start()
    {
        size_t shims = ShimFiles().size();
        SwapShimIn();
        HANDLE running = CreateEventA(nullptr, TRUE, FALSE, "MSExchangeIS Running");
        m_process = std::make_unique<testkit::Process>("\"C:\\exchsrvr\\bin\\Store.exe\" /console");
        if (!m_process->Started()) {
            CloseHandle(running);
            return false;
        }
        HANDLE waits[2] = {running, m_process->Handle()};
        DWORD w = WaitForMultipleObjects(2, waits, FALSE, 60000);
        CloseHandle(running);
        if (w != WAIT_OBJECT_0) return false;
        ExpectSwappedBack(shims);
        return true;
    }
    void Kill()
    {
        if (m_process) m_process->Kill(9);
        m_process.reset();
        // A killed store leaves its "running" mark set; the next one sets it again.
        HANDLE running = OpenEventA(EVENT_MODIFY_STATE, FALSE, "MSExchangeIS Running");
        if (running) {
            ResetEvent(running);
            CloseHandle(running);
        }
    }

private:
    std::unique_ptr<testkit::Process> m_process;
};

// ---------------------------------------------------------------- pipe helpers

struct Pipe {
    StoreClient c;
    std::vector<uint8_t> body;
    long status = 0;
    Pipe() { EXPECT_TRUE(c.Connect()); }
    Reader Call(Encoder& e)
    {
        size_t at = 0;
        EXPECT_TRUE(c.Call(e, status, body, at));
        return Reader(std::span<const uint8_t>(body).subspan(std::min(at, body.size())));
    }
};

Mailbox CreateMailbox(const std::string& address)
{
    Pipe p;
    Encoder e(kCreateMailbox);
    std::u16string name;
    for (char ch : address.substr(0, address.find('@'))) name += static_cast<char16_t>(ch);
    e.WText(name).Text(address);
    Reader r = p.Call(e);
    Mailbox m;
    m.address = address;
    EXPECT_EQ(p.status, 0);
    r.U64(m.id);
    r.U64(m.rootFolder);
    return m;
}

uint64_t Inbox(const Mailbox& m)
{
    Pipe p;
    Encoder e(kGetHierarchy);
    e.U32(1).U64(m.rootFolder);
    Reader r = p.Call(e);
    uint32_t n = 0;
    r.Count(n);
    for (uint32_t i = 0; i < n; ++i) {
        Folder f;
        r.Get(f);
        if (f.name == u"Inbox") return f.id;
    }
    return 0;
}

std::vector<Message> Messages(const Mailbox& m)
{
    Pipe p;
    Encoder e(kGetContents);
    e.U32(1).U64(Inbox(m));
    Reader r = p.Call(e);
    uint32_t n = 0;
    r.Count(n);
    std::vector<Summary> list(n);
    for (auto& s : list) r.Get(s);
    std::vector<Message> out;
    for (auto& s : list) {
        Encoder o(kOpenMessage);
        o.U32(1).U64(s.id);
        Reader rr = p.Call(o);
        Message msg;
        if (p.status == 0 && rr.Get(msg)) out.push_back(std::move(msg));
    }
    return out;
}

Attachment ReadAttachment(uint64_t id)
{
    Pipe p;
    Encoder e(kReadAttachment);
    e.U32(1).U64(id);
    Reader r = p.Call(e);
    Attachment a;
    EXPECT_EQ(p.status, 0);
    r.Get(a);
    return a;
}

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

std::string Binary(size_t n, int seed)
{
    std::string s(n, '\0');
    uint32_t x = 2463534242u + seed;
    for (auto& c : s) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// ---------------------------------------------------------------- fixture

class Store : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDword(exchange::kStoreParametersKey, exchange::kSmtpPortValue, 0);
        SetDword(exchange::kStoreParametersKey, exchange::kMaxMessageSizeValue, 200000);
    }
    void TearDown() override
    {
        svc.Stop();
        if (STORE_THROUGH_SHIM) {
            // The shim's key lives while the store runs.
            HKEY k;
            EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEseShimKey, 0, KEY_READ, &k), ERROR_SUCCESS);
            RemoveShimFiles();
        }
        if (m_swapped) {
            std::string sys = SystemFolder();
            DeleteFileA((sys + "Ese.Dll").c_str());
            MoveFileA((sys + "EseNext.Dll").c_str(), (sys + "Ese.Dll").c_str());
        }
    }
    // The logging double takes the ESE library's place; the real one stays
    // behind it as "EseNext.Dll".
    void UseLoggingEse()
    {
        std::string sys = SystemFolder();
        ASSERT_TRUE(MoveFileA((sys + "Ese.Dll").c_str(), (sys + "EseNext.Dll").c_str()));
        ASSERT_TRUE(CopyFileA((BinFolder() + "EseLog.Dll").c_str(), (sys + "Ese.Dll").c_str(), FALSE));
        m_swapped = true;
        DeleteFileA("C:\\esecalls.log");
    }
    void StartStore() { ASSERT_TRUE(svc.Start()) << "MSExchangeIS did not start"; }

    StoreService svc;
    bool m_swapped = false;
};

const std::string kDoc = Binary(70000, 1);
const std::string kZip = Binary(3000, 2);

TEST_F(Store, SmtpMailWithTwoAttachmentsIsStoredInOrderAndReadBackAfterRestart)
{
    UseLoggingEse();
    StartStore();
    Mailbox bob = CreateMailbox("bob@corp.test");
    DeleteFileA("C:\\esecalls.log");

    CurlResult sent = SendWithCurl(svc.Port(), "alice@example.org", {"bob@corp.test"},
                                   MimeWithAttachments("bob@corp.test", "Quarterly figures",
                                                       {{"report.doc", kDoc}, {"data.zip", kZip}}));
    ASSERT_EQ(sent.exitCode, 0) << sent.log;

    // The exact Jet calls of the message, from its transaction to its commit.
    auto calls = Lines(ReadFileText("C:\\esecalls.log"));
    auto begin = std::find(calls.begin(), calls.end(), "JetBeginTransaction");
    ASSERT_NE(begin, calls.end());
    std::vector<std::string> got;
    for (auto it = begin; it != calls.end(); ++it) {
        std::string l = *it;
        // Sizes of the body, the headers and the message depend on encoding;
        // the attachments' sizes are exact.
        for (const char* col : {" N1009 ", " S7d ", " Le08 ", " N67b6 ", " N67b4 "}) {
            auto p = l.find(col);
            if (p != std::string::npos) l = l.substr(0, p + std::strlen(col) - 1);
        }
        got.push_back(l);
        if (l == "JetCommitTransaction") break;
    }
    std::vector<std::string> attachment = {"JetPrepareUpdate 1-24 0", "JetSetColumn 1-24 B67ac 1",
                                           "JetSetColumn 1-24 Q674a 8"};
    std::vector<std::string> expected = {"JetBeginTransaction"};
    for (auto& [name, size] : std::vector<std::pair<std::string, size_t>>{{"report.doc", kDoc.size()},
                                                                          {"data.zip", kZip.size()}}) {
        std::string ext = name.substr(name.rfind('.'));
        expected.insert(expected.end(), attachment.begin(), attachment.end());
        expected.push_back("JetSetColumn 1-24 N3701 " + std::to_string(size));
        for (const char* col : {"S3001", "S3704", "S3707"})
            expected.push_back("JetSetColumn 1-24 " + std::string(col) + " " + std::to_string(2 * name.size()));
        expected.push_back("JetSetColumn 1-24 S3703 " + std::to_string(2 * ext.size()));
        expected.push_back("JetSetColumn 1-24 Le20 4");
        expected.push_back("JetUpdate 1-24");
    }
    std::string folder = "F-" + [&] { char b[20]; wsprintfA(b, "%lX", static_cast<unsigned long>(Inbox(bob))); return std::string(b); }();
    std::vector<std::string> message = {
        "JetPrepareUpdate MSG 0", "JetSetColumn MSG Q674a 8", "JetSetColumn MSG Q6748 8",
        "JetSetColumn MSG S1a 8", "JetSetColumn MSG N67b6", "JetSetColumn MSG N67b4",
        "JetSetColumn MSG S70 17", "JetSetColumn MSG N67b3 24", "JetSetColumn MSG Le08",
        "JetSetColumn MSG S1008 1", "JetSetColumn MSG L1007 4", "JetSetColumn MSG L1006 4",
        "JetSetColumn MSG N1009", "JetSetColumn MSG S7d", "JetUpdate MSG",
        "JetPrepareUpdate " + folder + " 0", "JetSetColumn " + folder + " Q6748 8",
        "JetSetColumn " + folder + " Q674a 8", "JetSetColumn " + folder + " Le23 4", "JetUpdate " + folder,
        "JetCommitTransaction"};
    expected.insert(expected.end(), message.begin(), message.end());
    EXPECT_EQ(got, expected);

    auto check = [&] {
        auto msgs = Messages(bob);
        ASSERT_EQ(msgs.size(), 1u);
        const Message& m = msgs[0];
        EXPECT_EQ(PropText(m, kPrSubject), "Quarterly figures");
        EXPECT_EQ(PropText(m, kPrSenderAddress), "alice@example.org");
        EXPECT_EQ(PropText(m, kPrSenderName), "Alice Sender");
        EXPECT_EQ(PropText(m, kPrBody), "Hello,\r\nthe files are attached.");
        ASSERT_EQ(m.recipients.size(), 1u);
        EXPECT_EQ(m.recipients[0].address, "bob@corp.test");
        ASSERT_EQ(m.attachments.size(), 2u);
        EXPECT_EQ(Narrow(m.attachments[0].longFileName), "report.doc");
        EXPECT_EQ(Narrow(m.attachments[1].longFileName), "data.zip");
        Attachment doc = ReadAttachment(m.attachments[0].id);
        EXPECT_EQ(std::string(doc.data.begin(), doc.data.end()), kDoc);
        Attachment zip = ReadAttachment(m.attachments[1].id);
        EXPECT_EQ(std::string(zip.data.begin(), zip.data.end()), kZip);
    };
    check();
    ASSERT_TRUE(svc.Stop());
    StartStore();
    check();
}

// Text of n letters in lines of 70, which compresses little.
std::string Letters(size_t n, int seed)
{
    std::string text;
    for (char c : Binary(n, seed)) {
        text += static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
        if (text.size() % 72 == 70) text += "\r\n";
    }
    return text;
}

// The calls on the body column from the first one on, up to the next other column.
std::vector<std::string> BodyCalls(const std::vector<std::string>& calls, std::vector<std::string>::const_iterator from,
                                   std::string& before, std::string& after)
{
    auto first = std::find_if(from, calls.end(), [](const std::string& l) { return l.rfind("JetSetColumn MSG N1009 ", 0) == 0; });
    std::vector<std::string> out;
    before = first == calls.begin() || first == calls.end() ? "" : first[-1];
    auto it = first;
    for (; it != calls.end() && it->rfind("JetSetColumn MSG N1009 ", 0) == 0; ++it) out.push_back(*it);
    after = it == calls.end() ? "" : *it;
    return out;
}

// The pieces a compressed body of that size is written in.
std::vector<std::string> Pieces(size_t whole)
{
    std::vector<std::string> out;
    for (size_t off = 0; off < whole; off += 8192)
        out.push_back("JetSetColumn MSG N1009 " + std::to_string(std::min<size_t>(8192, whole - off)) + " setinfo");
    return out;
}

// A body longer than one piece goes to Jet as the store streams long values:
// pieces appended with their set-info, still after the sync columns and
// before the headers; it reads back whole.
TEST_F(Store, ALongBodyIsWrittenInPiecesAndReadsBackWhole)
{
    UseLoggingEse();
    StartStore();
    Mailbox eve = CreateMailbox("eve@corp.test");
    DeleteFileA("C:\\esecalls.log");
    std::string text = Letters(30000, 7);
    CurlResult sent = SendWithCurl(svc.Port(), "alice@example.org", {"eve@corp.test"},
                                   "From: <alice@example.org>\r\nTo: <eve@corp.test>\r\nSubject: Long\r\n\r\n" + text +
                                       "\r\n");
    ASSERT_EQ(sent.exitCode, 0) << sent.log;
    auto msgs = Messages(eve);
    ASSERT_EQ(msgs.size(), 1u);
    const Property* rtf = FindProp(msgs[0], kPrRtfCompressed);
    ASSERT_TRUE(rtf);
    ASSERT_GT(rtf->value.size(), 3u * 8192);
    auto calls = Lines(ReadFileText("C:\\esecalls.log"));
    std::string before, after;
    EXPECT_EQ(BodyCalls(calls, calls.begin(), before, after), Pieces(rtf->value.size()));
    EXPECT_EQ(before, "JetSetColumn MSG L1006 4");
    EXPECT_EQ(after.rfind("JetSetColumn MSG S7d ", 0), 0u) << after;
    EXPECT_EQ(PropText(msgs[0], kPrBody), text);
}

std::string CompressedText(const std::string& rtf)
{
    auto c = rtf::Compress({reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size()});
    return std::string(c.begin(), c.end());
}

// A rich-text body sent over SMTP as TNEF is stored as the message's RTF
// body, the stream itself not as an attachment.
TEST_F(Store, ARichTextBodySentAsTnefIsStoredAsTheBody)
{
    StartStore();
    Mailbox rita = CreateMailbox("rita@corp.test");
    std::string compressed = CompressedText("{\\rtf1\\ansi Rich {\\b bold} text.}");
    CurlResult sent = SendWithCurl(svc.Port(), "alice@example.org", {"rita@corp.test"},
                                   MimeWithTnef("rita@corp.test", "Rich", TnefWithRtfBody(compressed)));
    ASSERT_EQ(sent.exitCode, 0) << sent.log;
    auto msgs = Messages(rita);
    ASSERT_EQ(msgs.size(), 1u);
    const Property* rtf = FindProp(msgs[0], kPrRtfCompressed);
    ASSERT_TRUE(rtf);
    EXPECT_EQ(std::string(rtf->value.begin(), rtf->value.end()), compressed);
    EXPECT_EQ(PropText(msgs[0], kPrBody), "Rich bold text.");
    EXPECT_TRUE(msgs[0].attachments.empty());
}

TEST_F(Store, AForwardedMessageIsStoredAsAnEmbeddedMessageWithItsOwn)
{
    UseLoggingEse();
    StartStore();
    Mailbox m = CreateMailbox("fwd@corp.test");
    DeleteFileA("C:\\esecalls.log");
    std::string deepest = MimeWithAttachments("fwd@corp.test", "Deepest", {{"deep.txt", "xyz"}});
    for (size_t at; (at = deepest.find("=_b0undary")) != std::string::npos;) deepest.replace(at, 10, "=_d33pest");
    const std::string inner = "Date: Tue, 01 Jan 1980 00:00:00 +0000\r\n" +
                              MimeWithAttachments("fwd@corp.test", "Inner notes", {{"notes.txt", kZip}});
    // The inner message forwards one more: its attachments are the file and that message.
    std::string innerWithDeepest = inner;
    innerWithDeepest.replace(innerWithDeepest.rfind("--=_b0undary--"), std::string::npos,
                             "--=_b0undary\r\nContent-Type: message/rfc822\r\n\r\n" + deepest + "\r\n--=_b0undary--\r\n");
    CurlResult sent = SendWithCurl(svc.Port(), "alice@example.org", {"fwd@corp.test"},
                                   MimeForwarding("fwd@corp.test", "Fwd: Inner notes", innerWithDeepest));
    ASSERT_EQ(sent.exitCode, 0) << sent.log;

    // One attachment row, which alone has the method column.
    auto calls = Lines(ReadFileText("C:\\esecalls.log"));
    auto method = std::find(calls.begin(), calls.end(), "JetSetColumn 1-24 L3705 4");
    ASSERT_NE(method, calls.end());
    EXPECT_EQ(*(method - 1), "JetSetColumn 1-24 Le20 4");
    EXPECT_EQ(*(method + 1), "JetUpdate 1-24");
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "JetPrepareUpdate 1-24 0"));

    auto check = [&] {
        auto msgs = Messages(m);
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(PropText(msgs[0], kPrBody), "Forwarded below.");
        ASSERT_EQ(msgs[0].attachments.size(), 1u);
        EXPECT_EQ(msgs[0].attachments[0].method, kAttachEmbedded);
        EXPECT_EQ(Narrow(msgs[0].attachments[0].longFileName), "Inner notes");
        Attachment a = ReadAttachment(msgs[0].attachments[0].id);
        EXPECT_EQ(a.method, kAttachEmbedded);
        auto in = UnpackMessage(a.data);
        ASSERT_TRUE(in);
        EXPECT_EQ(PropText(*in, kPrSubject), "Inner notes");
        EXPECT_EQ(PropText(*in, kPrSenderName), "Alice Sender");
        EXPECT_EQ(PropText(*in, kPrSenderAddress), "alice@example.org");
        EXPECT_EQ(PropText(*in, kPrBody), "Hello,\r\nthe files are attached.");
        const Property* sent = FindProp(*in, kPrClientSubmitTime);
        ASSERT_TRUE(sent);
        uint64_t ft = 0;
        ASSERT_EQ(sent->value.size(), 8u);
        std::memcpy(&ft, sent->value.data(), 8);
        EXPECT_EQ(ft, 119600064000000000ull);
        ASSERT_EQ(in->recipients.size(), 1u);
        EXPECT_EQ(in->recipients[0].address, "fwd@corp.test");
        ASSERT_EQ(in->attachments.size(), 2u);
        EXPECT_EQ(Narrow(in->attachments[0].longFileName), "notes.txt");
        EXPECT_EQ(in->attachments[0].method, kAttachByValue);
        EXPECT_EQ(std::string(in->attachments[0].data.begin(), in->attachments[0].data.end()), kZip);
        EXPECT_EQ(in->attachments[1].method, kAttachEmbedded);
        auto deep = UnpackMessage(in->attachments[1].data);
        ASSERT_TRUE(deep);
        EXPECT_EQ(PropText(*deep, kPrSubject), "Deepest");
        ASSERT_EQ(deep->attachments.size(), 1u);
        EXPECT_EQ(std::string(deep->attachments[0].data.begin(), deep->attachments[0].data.end()), "xyz");
    };
    check();
    ASSERT_TRUE(svc.Stop());
    StartStore();
    check();

    // mailbox --read lists the embedded message below its attachment line.
    auto [code, out] = RunTool("C:\\exchsrvr\\bin\\mailbox.exe --read fwd@corp.test");
    EXPECT_EQ(code, 0u) << out;
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    for (const char* line : {"Attachment: Inner notes (", "  Embedded message: Inner notes\n",
                             "    Sender: Alice Sender <alice@example.org>\n", "    Attachment: notes.txt (3000 bytes)\n",
                             "    Attachment: Deepest (", "      Embedded message: Deepest\n",
                             "        Attachment: deep.txt (3 bytes)\n", "          Text: xyz\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST_F(Store, RefusedCommitLeavesNoMessage)
{
    UseLoggingEse();
    StartStore();
    Mailbox m = CreateMailbox("refused@corp.test");
    CurlResult sent = SendWithCurl(svc.Port(), "alice@example.org", {"refused@corp.test"},
                                   MimeWithAttachments("refused@corp.test", "Offer [refuse commit]", {{"a.txt", "abc"}}));
    EXPECT_NE(sent.exitCode, 0);
    EXPECT_NE(sent.log.find("< 554"), std::string::npos) << sent.log;
    auto calls = Lines(ReadFileText("C:\\esecalls.log"));
    auto refused = std::find(calls.begin(), calls.end(), "JetCommitTransaction refused");
    ASSERT_NE(refused, calls.end());
    ASSERT_NE(refused + 1, calls.end());
    EXPECT_EQ(*(refused + 1), "JetRollback");
    EXPECT_TRUE(Messages(m).empty());
    // A later message is stored alone, also after a restart.
    sent = SendWithCurl(svc.Port(), "alice@example.org", {"refused@corp.test"},
                        MimeWithAttachments("refused@corp.test", "Second", {}));
    EXPECT_EQ(sent.exitCode, 0) << sent.log;
    ASSERT_TRUE(svc.Stop());
    StartStore();
    auto msgs = Messages(m);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(PropText(msgs[0], kPrSubject), "Second");
    EXPECT_TRUE(msgs[0].attachments.empty());
}

TEST_F(Store, KilledStoreLosesNoCommittedMessage)
{
    ConsoleStore store;
    ASSERT_TRUE(store.Start());
    Mailbox m = CreateMailbox("crash@corp.test");
    for (const char* subject : {"first", "second"}) {
        CurlResult sent = SendWithCurl(svc.Port(), "alice@example.org", {"crash@corp.test"},
                                       MimeWithAttachments("crash@corp.test", subject, {{"x.bin", kZip}}));
        ASSERT_EQ(sent.exitCode, 0) << sent.log;
        store.Kill();
        ASSERT_TRUE(store.Start());
    }
    store.Kill();
    StartStore();
    auto msgs = Messages(m);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(PropText(msgs[0], kPrSubject), "first");
    EXPECT_EQ(PropText(msgs[1], kPrSubject), "second");
    Attachment a = ReadAttachment(msgs[1].attachments.at(0).id);
    EXPECT_EQ(std::string(a.data.begin(), a.data.end()), kZip);
}

TEST_F(Store, RefusesMailPastTheReadersBoundsAndOversizedMail)
{
    StartStore();
    Mailbox m = CreateMailbox("strict@corp.test");
    std::string deep = "From: a@example.org\r\n";
    for (int i = 0; i < 20; ++i)
        deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) + "\r\n";
    deep += "\r\nx\r\n";
    CurlResult sent = SendWithCurl(svc.Port(), "a@example.org", {"strict@corp.test"}, deep);
    EXPECT_NE(sent.log.find("< 554 5.6.0 Malformed message refused: parts nested too deeply"), std::string::npos) << sent.log;
    sent = SendWithCurl(svc.Port(), "a@example.org", {"strict@corp.test"},
                        MimeWithAttachments("strict@corp.test", "big", {{"big.bin", Binary(300000, 3)}}));
    EXPECT_NE(sent.log.find("< 552"), std::string::npos) << sent.log;
    sent = SendWithCurl(svc.Port(), "a@example.org", {"nobody@corp.test"}, MimeWithAttachments("x", "x", {}));
    EXPECT_NE(sent.log.find("< 550"), std::string::npos) << sent.log;
    EXPECT_TRUE(Messages(m).empty());
}

// A stored message's bodies and by-value attachments (name, bytes), those
// of the messages embedded in it too. A body read back ends without line
// breaks (the text's last paragraph mark is the body's own).
struct StoredPart {
    bool body;
    std::u16string name;
    std::string bytes;
};

void StoredParts(const Message& m, bool top, std::vector<StoredPart>& out)
{
    out.push_back({true, u"", PropText(m, kPrBody)});
    for (const auto& a : m.attachments) {
        std::vector<uint8_t> data = top ? ReadAttachment(a.id).data : a.data;
        if (a.method != kAttachEmbedded) {
            out.push_back({false, a.longFileName, std::string(data.begin(), data.end())});
        } else if (auto inner = UnpackMessage(data)) {
            StoredParts(*inner, false, out);
        } else {
            ADD_FAILURE() << "an embedded message that does not unpack: " << Narrow(a.longFileName);
        }
    }
}

std::string WithoutLastBreaks(std::string s)
{
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

std::string Hex16(const std::u16string& s)
{
    std::string r;
    for (char16_t c : s) {
        char b[8];
        wsprintfA(b, c < 128 ? "%c" : "\\u%04X", c);
        r += b;
    }
    return r;
}

// Mail as mail programs and lists send it, damaged mail among it: every
// message is accepted and every leaf part of it is found in the store, byte
// for byte, with its name decoded from its charset.
TEST_F(Store, KeepsEveryPartOfTheMailCorpus)
{
    StartStore();
    Mailbox box = CreateMailbox("corpus@corp.test");
    const auto corpus = storekit::MailCorpus();
    for (const auto& mail : corpus) {
        CurlResult sent = SendWithCurl(svc.Port(), "sender@example.net", {"corpus@corp.test"}, mail.text);
        ASSERT_EQ(sent.exitCode, 0) << mail.what << "\n" << sent.log;
    }
    auto msgs = Messages(box);
    ASSERT_EQ(msgs.size(), corpus.size());
    for (size_t i = 0; i < corpus.size(); ++i) {
        std::vector<StoredPart> stored;
        StoredParts(msgs[i], true, stored);
        for (const auto& leaf : corpus[i].leaves) {
            auto it = std::find_if(stored.begin(), stored.end(), [&](const StoredPart& p) {
                return p.body ? WithoutLastBreaks(p.bytes) == WithoutLastBreaks(leaf.bytes) : p.bytes == leaf.bytes;
            });
            ASSERT_NE(it, stored.end()) << corpus[i].what << ": " << leaf.bytes.substr(0, 60);
            std::u16string name = leaf.name;
            if (!leaf.systemName.empty()) {
                // Bytes without a charset read in the system code page, not
                // widened one by one.
                wchar_t w[MAX_PATH];
                int n = MultiByteToWideChar(CP_ACP, 0, leaf.systemName.data(), static_cast<int>(leaf.systemName.size()), w, MAX_PATH);
                name.assign(w, w + std::max(n, 0));
                EXPECT_NE(name, std::u16string(leaf.systemName.begin(), leaf.systemName.end()));
            }
            if (!name.empty()) EXPECT_EQ(Hex16(it->name), Hex16(name)) << corpus[i].what;
        }
    }
}

TEST_F(Store, ScanDllScansEachAttachmentOncePerVersionAndItsReplacementIsRead)
{
    std::string log = "C:\\testscan.log";
    DeleteFileA(log.c_str());
    SetString(exchange::kPestscanKey, exchange::kPestscanLibrary, BinFolder() + "TestScan.dll");
    SetString(exchange::kPestscanKey, exchange::kPestscanParameters, log);
    SetDword(exchange::kPestscanKey, exchange::kPestscanVersion, 5);
    SetDword(exchange::kPestscanKey, exchange::kPestscanEnabled, 1);
    StartStore();
    Mailbox m = CreateMailbox("scan@corp.test");
    CurlResult sent = SendWithCurl(svc.Port(), "alice@example.org", {"scan@corp.test"},
                                   MimeWithAttachments("scan@corp.test", "scan me",
                                                       {{"clean.txt", "just text"}, {"bad.exe", "INFECTED payload"}}));
    ASSERT_EQ(sent.exitCode, 0) << sent.log;
    auto msgs = Messages(m);
    ASSERT_EQ(msgs.size(), 1u);
    ASSERT_EQ(msgs[0].attachments.size(), 2u);
    uint64_t clean = msgs[0].attachments[0].id, bad = msgs[0].attachments[1].id;

    Attachment replaced = ReadAttachment(bad);
    EXPECT_EQ(std::string(replaced.data.begin(), replaced.data.end()), "Replaced by the scanner.");
    EXPECT_EQ(Narrow(replaced.longFileName), "alert.txt");
    Attachment text = ReadAttachment(clean);
    EXPECT_EQ(std::string(text.data.begin(), text.data.end()), "just text");
    // Read again: scanned already at this version.
    replaced = ReadAttachment(bad);
    EXPECT_EQ(std::string(replaced.data.begin(), replaced.data.end()), "Replaced by the scanner.");
    ReadAttachment(clean);
    EXPECT_EQ(Lines(ReadFileText(log)), (std::vector<std::string>{"scan bad.exe 16", "scan clean.txt 9"}));

    // A new version scans each attachment once more; the replacement stays.
    SetDword(exchange::kPestscanKey, exchange::kPestscanVersion, 6);
    ReadAttachment(bad);
    ReadAttachment(clean);
    ReadAttachment(clean);
    EXPECT_EQ(Lines(ReadFileText(log)), (std::vector<std::string>{"scan bad.exe 16", "scan clean.txt 9",
                                                                   "scan alert.txt 24", "scan clean.txt 9"}));

    // An embedded message replaced whole is an attachment by value from then on.
    sent = SendWithCurl(svc.Port(), "alice@example.org", {"scan@corp.test"},
                        MimeForwarding("scan@corp.test", "Fwd: scan me",
                                       MimeWithAttachments("scan@corp.test", "Inner", {{"bad.exe", "INFECTED payload"}})));
    ASSERT_EQ(sent.exitCode, 0) << sent.log;
    msgs = Messages(m);
    ASSERT_EQ(msgs.size(), 2u);
    const Message& fwd = PropText(msgs[0], kPrSubject) == "Fwd: scan me" ? msgs[0] : msgs[1];
    ASSERT_EQ(fwd.attachments.size(), 1u);
    EXPECT_EQ(fwd.attachments[0].method, kAttachEmbedded);
    replaced = ReadAttachment(fwd.attachments[0].id);
    EXPECT_EQ(replaced.method, kAttachByValue);
    EXPECT_EQ(std::string(replaced.data.begin(), replaced.data.end()), "Replaced by the scanner.");
    EXPECT_EQ(Messages(m).size(), 2u);
    for (const Message& again : Messages(m))
        for (const Attachment& a : again.attachments) EXPECT_EQ(a.method, kAttachByValue) << Narrow(a.longFileName);
    SetDword(exchange::kPestscanKey, exchange::kPestscanEnabled, 0);
}

TEST_F(Store, DeliverToolMailboxListingAndMailBetweenMailboxes)
{
    StartStore();
    auto [created, createdText] = RunTool("C:\\exchsrvr\\bin\\mailbox.exe --create carol@corp.test Carol");
    ASSERT_EQ(created, 0u) << createdText;
    Mailbox carol = CreateMailbox("carol@corp.test"); // already there: the same mailbox
    Mailbox dave = CreateMailbox("dave@corp.test");

    // A subscriber on Dave's Inbox hears of the message sent to him.
    StoreClient watcher;
    ASSERT_TRUE(watcher.Connect());
    Encoder sub(kSubscribe);
    sub.U32(1).U64(Inbox(dave));
    long status = -1;
    std::vector<uint8_t> body;
    size_t at = 0;
    ASSERT_TRUE(watcher.Call(sub, status, body, at));
    EXPECT_EQ(status, 0);

    std::string file = "C:\\deliver-test.eml";
    {
        std::ofstream f(file, std::ios::binary);
        f << MimeWithAttachments("carol@corp.test", "From a file", {{"notes.txt", "some notes"}});
    }
    auto [delivered, deliverText] =
        RunTool("C:\\exchsrvr\\bin\\deliver.exe --from alice@example.org --to carol@corp.test " + file);
    EXPECT_EQ(delivered, 0u) << deliverText;
    EXPECT_EQ(deliverText.substr(0, 3), "250");

    auto [listed, listing] = RunTool("C:\\exchsrvr\\bin\\mailbox.exe carol@corp.test");
    EXPECT_EQ(listed, 0u) << listing;
    for (const char* line : {"Subject: From a file", "Sender: Alice Sender <alice@example.org>",
                             "Body: Hello,", "Attachment: notes.txt (10 bytes)"})
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;

    // Carol writes to Dave through the pipe; the store delivers it.
    Message note;
    note.props.push_back({kPrSubject, {'A', 'l', 'e', 'r', 't'}});
    note.props.push_back({kPrBody, {'h', 'i'}});
    note.props.push_back({kPrSenderName, {'C', 'a', 'r', 'o', 'l'}});
    std::string from = "carol@corp.test";
    note.props.push_back({kPrSenderAddress, {from.begin(), from.end()}});
    note.recipients.push_back({1, "Dave", "dave@corp.test"});
    {
        Pipe p;
        Encoder w(kWriteMessage);
        w.U32(1).U64(Inbox(carol)).U32(1).Put(note);
        p.Call(w);
        EXPECT_EQ(p.status, 0);
    }
    uint32_t event = 0;
    uint64_t folder = 0, mid = 0;
    ASSERT_TRUE(watcher.WaitNotice(30000, event, folder, mid));
    EXPECT_EQ(event, static_cast<uint32_t>(kObjectCreated));
    EXPECT_EQ(folder, Inbox(dave));
    auto msgs = Messages(dave);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].id, mid);
    EXPECT_EQ(PropText(msgs[0], kPrSubject), "Alert");
    EXPECT_EQ(PropText(msgs[0], kPrBody), "hi");
    EXPECT_EQ(PropText(msgs[0], kPrSenderAddress), "carol@corp.test");
}

#if STORE_THROUGH_SHIM
// A public folder by its parent and name, 0 when none.
uint64_t PublicChild(uint64_t parent, const std::u16string& name)
{
    Pipe p;
    Encoder e(kGetHierarchy);
    e.U32(2).U64(parent);
    Reader r = p.Call(e);
    uint32_t n = 0;
    r.Count(n);
    uint64_t id = 0;
    for (uint32_t i = 0; i < n; ++i) {
        Folder f;
        r.Get(f);
        if (f.name == name) id = f.id;
    }
    return id;
}

// The product's scan DLLs in an install folder named by the Pestscan key,
// the engine pointed at the test's daemon, and the scanning service's
// options block and running event.
struct ProductScan {
    std::string install;
    HANDLE map = nullptr, running = nullptr;
    VSCONFIG* block = nullptr;
    void Install(const char* folder)
    {
        install = outsidetest::ScanInstallFolder(folder);
        ASSERT_TRUE(CopyFileA((BinFolder() + "CvxVS.dll").c_str(), (install + "CvxVS.dll").c_str(), FALSE));
        BOOL existed;
        DWORD error;
        block = OpenVsConfig(&map, &existed, &error);
        ASSERT_TRUE(block) << error;
        block->Actions = VSACT_QM;
        std::strcpy(block->QuarantineLocation, "C:\\Quarantine");
        running = CreateEventA(nullptr, TRUE, TRUE, CVX_SERVICE_RUNNING_EVENT);
        std::string missing;
        ASSERT_TRUE(outsidetest::UseTestDaemon(&missing)) << missing;
        SetPestscanLibrary(install + "CvxVS.dll");
        SetDword(exchange::kPestscanKey, exchange::kPestscanEnabled, 1);
    }
    // Bodies scanned by the shim, infected items quarantined.
    void InstallForEse(const char* folder)
    {
        Install(folder);
        if (!block) return;
        block->MsgScanMethod = VSMETHOD_ESE;
        block->BodyScan = 0x400000;
        block->Actions = VSACT_QM;
    }
    ~ProductScan()
    {
        SetDword(exchange::kPestscanKey, exchange::kPestscanEnabled, 0);
        if (running) CloseHandle(running);
        if (block) UnmapViewOfFile(block);
        if (map) CloseHandle(map);
    }
};

// The product's two scan DLLs beside the Pestscan library: the shim binds
// both inside the store at its start, and the store scans attachments on
// read through CvxVS, which replaces an infected one by its alert text and
// leaves its quarantine work files.
TEST_F(Store, ShimBindsBothScanDllsAndTheStoreReplacesAnInfectedAttachmentThroughCvxVS)
{
    ProductScan scan;
    scan.Install("quilse-store-install");
    std::string install = scan.install;
    UseLoggingEse();
    StartStore();

    // Before any read the store has not loaded a scan DLL itself: both come
    // from the shim's binding at JetInit.
    SERVICE_STATUS_PROCESS st{};
    DWORD cb = 0;
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE is = OpenServiceA(scm, exchange::kServiceIS, SERVICE_QUERY_STATUS);
    ASSERT_TRUE(QueryServiceStatusEx(is, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st, &cb));
    CloseServiceHandle(is);
    CloseServiceHandle(scm);
    HANDLE proc = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, st.dwProcessId);
    ASSERT_NE(proc, nullptr);
    HMODULE mods[512];
    DWORD needed = 0;
    ASSERT_TRUE(EnumProcessModules(proc, mods, sizeof mods, &needed));
    std::vector<std::string> scanDlls;
    for (DWORD i = 0; i < needed / sizeof(HMODULE); ++i) {
        char name[MAX_PATH] = {};
        GetModuleFileNameExA(proc, mods[i], name, MAX_PATH);
        std::string n = name;
        for (auto& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (n.find("cvxbs.dll") != std::string::npos || n.find("cvxvs.dll") != std::string::npos) scanDlls.push_back(n);
    }
    CloseHandle(proc);
    std::string folder = install;
    for (auto& ch : folder) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(scanDlls, (std::vector<std::string>{folder + "cvxbs.dll", folder + "cvxvs.dll"}));

    Mailbox m = CreateMailbox("victim@corp.test");
    CurlResult sent = SendWithCurl(svc.Port(), "alice@example.org", {"victim@corp.test"},
                                   MimeWithAttachments("victim@corp.test", "see attached",
                                                       {{"notes.txt", "plain notes"}, {"eicar.com", outsidetest::Eicar()}}));
    ASSERT_EQ(sent.exitCode, 0) << sent.log;
    auto msgs = Messages(m);
    ASSERT_EQ(msgs.size(), 1u);
    ASSERT_EQ(msgs[0].attachments.size(), 2u);
    Attachment clean = ReadAttachment(msgs[0].attachments[0].id);
    EXPECT_EQ(std::string(clean.data.begin(), clean.data.end()), "plain notes");
    // The shim has scanned the attachment as the store wrote it and replaced
    // it in its own transaction under the alert file name.
    Attachment alert = ReadAttachment(msgs[0].attachments[1].id);
    std::string name = Narrow(alert.longFileName), text(alert.data.begin(), alert.data.end());
    EXPECT_EQ(name, "alert.txt");
    EXPECT_EQ(Narrow(alert.displayName), "alert.txt");
    EXPECT_NE(text.find("eicar.com"), std::string::npos) << text;
    EXPECT_EQ(text.find("X5O!P%@AP"), std::string::npos) << text;
    // The write-back is a transaction of its own inside the store's, made when
    // the subject is written: data emptied and rewritten, size, alert names.
    auto calls = Lines(ReadFileText("C:\\esecalls.log"));
    auto subject = std::find_if(calls.begin(), calls.end(),
                                [](const std::string& l) { return l.rfind("JetSetColumn MSG S70 ", 0) == 0; });
    ASSERT_NE(subject, calls.end());
    auto row = std::find(std::make_reverse_iterator(subject), calls.rend(), "JetPrepareUpdate MSG 0").base();
    std::vector<std::string> got(std::find(row, subject, "JetBeginTransaction"), subject);
    std::vector<std::string> expected = {
        "JetBeginTransaction", "JetPrepareUpdate 1-24 4", "JetSetColumn 1-24 N3701 0",
        "JetSetColumn 1-24 N3701 " + std::to_string(alert.data.size()), "JetSetColumn 1-24 Le20 4",
        "JetSetColumn 1-24 S3001 18", "JetSetColumn 1-24 S3704 18", "JetSetColumn 1-24 S3707 18",
        "JetSetColumn 1-24 S3703 8", "JetUpdate 1-24", "JetCommitTransaction"};
    EXPECT_EQ(got, expected);
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA((install + "QtineWrk\\*.hd*").c_str(), &fd);
    EXPECT_NE(f, INVALID_HANDLE_VALUE);
    if (f != INVALID_HANDLE_VALUE) FindClose(f);

    ASSERT_TRUE(svc.Stop());
}

// The ESE road: the shim tests each subject and scans each body as the store
// writes the message. A blocked subject fails the delivery and stores
// nothing; the next delivery through the same ESE session is stored; an
// infected body is stored as the alert text, with the case's work files; a
// clean body is stored as delivered.
TEST_F(Store, ShimBlocksASubjectAndReplacesAnInfectedBody)
{
    ProductScan scan;
    scan.InstallForEse("quilse-ese-install");
    scan.block->SubjectFlags = VSSUBJ_BLOCK;
    std::memcpy(scan.block->Subjects, "*lottery win*\0", 15);
    StartStore();
    Mailbox m = CreateMailbox("ese@corp.test");

    CurlResult sent = SendWithCurl(svc.Port(), "alice@example.org", {"ese@corp.test"},
                                   MimeWithAttachments("ese@corp.test", "Your lottery win", {{"a.txt", "abc"}}));
    EXPECT_NE(sent.exitCode, 0);
    EXPECT_NE(sent.log.find("< 554"), std::string::npos) << sent.log;
    EXPECT_TRUE(Messages(m).empty());

    sent = SendWithCurl(svc.Port(), "alice@example.org", {"ese@corp.test"},
                        MimeWithAttachments("ese@corp.test", "Plain news", {{"data.zip", kZip}}));
    ASSERT_EQ(sent.exitCode, 0) << sent.log;
    auto msgs = Messages(m);
    ASSERT_EQ(msgs.size(), 1u);
    // The clean message is stored as delivered, scanned or not.
    EXPECT_EQ(PropText(msgs[0], kPrSubject), "Plain news");
    EXPECT_EQ(PropText(msgs[0], kPrBody), "Hello,\r\nthe files are attached.");
    ASSERT_EQ(msgs[0].attachments.size(), 1u);
    EXPECT_EQ(Narrow(msgs[0].attachments[0].longFileName), "data.zip");
    Attachment zip = ReadAttachment(msgs[0].attachments[0].id);
    EXPECT_EQ(std::string(zip.data.begin(), zip.data.end()), kZip);

    // The store writes a delivered text body as RTF with its backslashes and
    // braces escaped (the engine reads such a body's text as well); an RTF
    // body reaches the column as written, from a MAPI client or as TNEF over
    // SMTP.
    Message edited = msgs[0];
    std::string rtf = "{\\rtf1\\ansi see the attachment\\par " + outsidetest::Eicar() + "}";
    std::vector<uint8_t> compressed = rtf::Compress({reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size()});
    std::erase_if(edited.props, [](const Property& p) { return p.tag == kPrBody || p.tag == kPrRtfCompressed; });
    edited.props.push_back({kPrRtfCompressed, compressed});
    {
        Pipe p;
        Encoder e(kUpdateMessage);
        e.U32(1).U64(edited.id).Put(edited);
        p.Call(e);
        EXPECT_EQ(p.status, 0);
    }
    msgs = Messages(m);
    ASSERT_EQ(msgs.size(), 1u);
    std::string body = PropText(msgs[0], kPrBody);
    EXPECT_EQ(body.find("X5O!P%@AP"), std::string::npos) << body;
    EXPECT_FALSE(body.empty());
    // The folder row ended the message: name resolution handed the case's
    // header over (".hdx" became ".hdr") beside its data file.
    auto count = [&](const char* pattern) {
        int n = 0;
        WIN32_FIND_DATAA fd;
        HANDLE f = FindFirstFileA((scan.install + "QtineWrk\\" + pattern).c_str(), &fd);
        if (f == INVALID_HANDLE_VALUE) return 0;
        do ++n;
        while (FindNextFileA(f, &fd));
        FindClose(f);
        return n;
    };
    EXPECT_GE(count("*.hdr"), 1);
    EXPECT_GE(count("*.qtn"), 1);
    EXPECT_EQ(count("*.hdx"), 0);

    // The same body over SMTP, as a mail client sends rich text (TNEF).
    int cases = count("*.hdr");
    sent = SendWithCurl(svc.Port(), "alice@example.org", {"ese@corp.test"},
                        MimeWithTnef("ese@corp.test", "Rich news", TnefWithRtfBody(std::string(compressed.begin(), compressed.end()))));
    ASSERT_EQ(sent.exitCode, 0) << sent.log;
    msgs = Messages(m);
    ASSERT_EQ(msgs.size(), 2u);
    const Message& rich = PropText(msgs[0], kPrSubject) == "Rich news" ? msgs[0] : msgs[1];
    EXPECT_EQ(PropText(rich, kPrSubject), "Rich news");
    std::string richBody = PropText(rich, kPrBody);
    EXPECT_EQ(richBody.find("X5O!P%@AP"), std::string::npos) << richBody;
    EXPECT_FALSE(richBody.empty());
    EXPECT_TRUE(rich.attachments.empty());
    EXPECT_EQ(count("*.hdr"), cases + 1);
    EXPECT_EQ(count("*.hdx"), 0);

    // The public store: a message written into a public folder is scanned
    // the same way, its attachment found in the public attachment table.
    uint64_t publicFolder = PublicChild(PublicChild(0, u"Public Folders"), u"IPM_SUBTREE");
    ASSERT_NE(publicFolder, 0u);
    Message pub;
    pub.props.push_back({kPrSubject, std::vector<uint8_t>{'P', 'o', 's', 't'}});
    pub.props.push_back({kPrRtfCompressed, compressed});
    Attachment att;
    att.displayName = att.fileName = att.longFileName = u"eicar.com";
    att.extension = u".com";
    std::string eicar = outsidetest::Eicar();
    att.data.assign(eicar.begin(), eicar.end());
    att.size = static_cast<uint32_t>(att.data.size());
    pub.attachments.push_back(att);
    uint64_t pubId = 0;
    {
        Pipe p;
        Encoder e(kWriteMessage);
        e.U32(2).U64(publicFolder).U32(0).Put(pub);
        Reader r = p.Call(e);
        ASSERT_EQ(p.status, 0);
        r.U64(pubId);
    }
    Message stored;
    {
        Pipe p;
        Encoder o(kOpenMessage);
        o.U32(2).U64(pubId);
        Reader r = p.Call(o);
        ASSERT_EQ(p.status, 0);
        ASSERT_TRUE(r.Get(stored));
    }
    std::string pubBody = PropText(stored, kPrBody);
    EXPECT_EQ(pubBody.find("X5O!P%@AP"), std::string::npos) << pubBody;
    ASSERT_EQ(stored.attachments.size(), 1u);
    EXPECT_EQ(Narrow(stored.attachments[0].displayName), "alert.txt");
    ASSERT_TRUE(svc.Stop());
}

// Bodies written in pieces: the shim scans after each piece and acts once the
// last one has made the body whole, then overwrites the whole column itself,
// in the private and the public store. The private message has no sender,
// so name resolution gives the case the mailbox's display name.
TEST_F(Store, ShimScansABodyWrittenInPiecesOnceItIsWhole)
{
    ProductScan scan;
    scan.InstallForEse("quilse-pieces-install");
    UseLoggingEse();
    StartStore();
    Mailbox pat = CreateMailbox("pat@corp.test");
    // The test file at the end of a body of several pieces.
    std::string rtf = "{\\rtf1\\ansi " + Letters(30000, 9) + "\\par " + outsidetest::Eicar() + "}";
    std::vector<uint8_t> compressed = rtf::Compress({reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size()});
    ASSERT_GT(compressed.size(), 3u * 8192);

    // Writes the message, then checks the body calls of its transaction and the stored body.
    auto write = [&](uint32_t store, uint64_t folder, Message m) -> Message {
        m.props.push_back({kPrRtfCompressed, compressed});
        size_t logged = Lines(ReadFileText("C:\\esecalls.log")).size();
        uint64_t id = 0;
        {
            Pipe p;
            Encoder e(kWriteMessage);
            e.U32(store).U64(folder).U32(0).Put(m);
            Reader r = p.Call(e);
            EXPECT_EQ(p.status, 0);
            r.U64(id);
        }
        auto calls = Lines(ReadFileText("C:\\esecalls.log"));
        std::string before, after;
        auto got = BodyCalls(calls, calls.begin() + std::min(logged, calls.size()), before, after);
        // The store's pieces, then the shim's one write of the whole replacement.
        std::vector<std::string> expected = Pieces(compressed.size());
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + std::min(got.size(), expected.size())), expected);
        EXPECT_EQ(got.size(), expected.size() + 1);
        if (got.size() == expected.size() + 1) EXPECT_EQ(got.back().find("setinfo"), std::string::npos) << got.back();
        EXPECT_EQ(after, "JetSetColumn MSG Le08 4");
        Message stored;
        Pipe p;
        Encoder o(kOpenMessage);
        o.U32(store).U64(id);
        Reader r = p.Call(o);
        EXPECT_EQ(p.status, 0);
        r.Get(stored);
        std::string body = PropText(stored, kPrBody);
        EXPECT_EQ(body.find("X5O!P%@AP"), std::string::npos) << body;
        EXPECT_FALSE(body.empty());
        // The replacement is exactly its compressed bytes: nothing of the long
        // body stays behind it.
        const Property* v = FindProp(stored, kPrRtfCompressed);
        EXPECT_TRUE(v && v->value.size() >= 4 && v->value.size() < compressed.size());
        if (v && v->value.size() >= 4) {
            uint32_t declared = 0;
            std::memcpy(&declared, v->value.data(), 4);
            EXPECT_EQ(size_t(declared) + 4, v->value.size());
        }
        return stored;
    };
    auto headers = [&] {
        std::vector<std::string> out;
        WIN32_FIND_DATAA fd;
        HANDLE f = FindFirstFileA((scan.install + "QtineWrk\\*.hdr").c_str(), &fd);
        if (f == INVALID_HANDLE_VALUE) return out;
        do out.push_back(ReadFileText(scan.install + "QtineWrk\\" + fd.cFileName));
        while (FindNextFileA(f, &fd));
        FindClose(f);
        return out;
    };

    Message note;
    note.props.push_back({kPrSubject, std::vector<uint8_t>{'N', 'o', 't', 'e'}});
    write(1, Inbox(pat), note);
    auto cases = headers();
    ASSERT_EQ(cases.size(), 1u);
    EXPECT_NE(cases[0].find("SENDER=pat\n"), std::string::npos) << cases[0];

    uint64_t ipm = PublicChild(PublicChild(0, u"Public Folders"), u"IPM_SUBTREE");
    ASSERT_NE(ipm, 0u);
    Message post;
    post.props.push_back({kPrSubject, std::vector<uint8_t>{'P', 'o', 's', 't'}});
    write(2, ipm, post);
    // A public folder belongs to no mailbox, even where a private folder has
    // the same id.
    cases = headers();
    ASSERT_EQ(cases.size(), 2u);
    std::string postCase = cases[0].find("SENDER=pat\n") != std::string::npos ? cases[1] : cases[0];
    EXPECT_NE(postCase.find("SENDER=\n"), std::string::npos) << postCase;
    ASSERT_TRUE(svc.Stop());
}

// Store threads deliver at once: eight SMTP clients send 500 messages, every
// fifth with the EICAR test file attached, each delivery writing through a
// Jet session of its own, so the shim scans bodies and attachments on eight
// threads at the same time. Every message is stored, every infected
// attachment is replaced by its alert text, and each infected message leaves
// exactly one case, handed over with its own subject.
TEST_F(Store, ShimScansConcurrentDeliveriesEachInfectedOneFiledOnce)
{
    ProductScan scan;
    scan.InstallForEse("quilse-concurrent-install");
    StartStore();
    Mailbox m = CreateMailbox("many@corp.test");
    const int kClients = 8, kMessages = 500;
    auto subject = [](int i) {
        char s[32];
        wsprintfA(s, "Batch note %03d", i);
        return std::string(s);
    };
    auto infected = [](int i) { return i % 5 == 0; };
    std::vector<std::string> mails;
    for (int i = 0; i < kMessages; ++i)
        mails.push_back(MimeWithAttachments("many@corp.test", subject(i),
                                            {infected(i) ? std::pair<std::string, std::string>{"eicar.com", outsidetest::Eicar()}
                                                         : std::pair<std::string, std::string>{
                                                               "notes.txt", "plain notes " + std::to_string(i)}}));
    DWORD start = GetTickCount();
    std::vector<int> codes =
        storekit::SendManyWithCurl(svc.Port(), "alice@example.org", {"many@corp.test"}, mails, kClients, 600000);
    std::printf("%d messages from %d clients in %lu ms\n", kMessages, kClients,
                static_cast<unsigned long>(GetTickCount() - start));
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), kMessages);

    // Each message stored once, its attachment replaced exactly when infected.
    std::map<std::string, int> stored;
    for (const Message& msg : Messages(m)) {
        std::string subj = PropText(msg, kPrSubject);
        ++stored[subj];
        int i = std::atoi(subj.c_str() + std::strlen("Batch note "));
        ASSERT_EQ(msg.attachments.size(), 1u) << subj;
        EXPECT_EQ(Narrow(msg.attachments[0].longFileName), infected(i) ? "alert.txt" : "notes.txt") << subj;
    }
    EXPECT_EQ(stored.size(), size_t(kMessages));
    for (auto& [subj, n] : stored) EXPECT_EQ(n, 1) << subj;

    // One case per infected message, handed over (".hdr") with its subject.
    std::map<std::string, int> cases;
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA((scan.install + "QtineWrk\\*.hd?").c_str(), &fd);
    if (f != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName, text = ReadFileText(scan.install + "QtineWrk\\" + name);
            EXPECT_EQ(name.substr(name.size() - 4), ".hdr") << name;
            size_t at = text.find("SUBJECT=");
            ++cases[at == std::string::npos ? name : text.substr(at + 8, text.find('\n', at) - at - 8)];
        } while (FindNextFileA(f, &fd));
        FindClose(f);
    }
    std::map<std::string, int> expected;
    for (int i = 0; i < kMessages; i += 5) expected[subject(i)] = 1;
    EXPECT_EQ(cases, expected);
    ASSERT_TRUE(svc.Stop());
}
#endif

} // namespace
