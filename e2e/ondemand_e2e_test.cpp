// An on-demand scan from the console end to end (ESE road): the installed
// console Varnel.exe runs its scanner over a mailbox and a public folder
// holding an infected attachment, an infected embedded message and a clean
// message, all put there while scanning was off. With "clean, else
// quarantine" (the console's default) each infected item is replaced by its
// alert text, handed over to the running scanning service, which files it
// once and sends one alert; the clean message stays as it was, and the
// console's counters say what was found.
#include "Edk.h"
#include "ExchangeNames.h"
#include "MailboxLogon.h"
#include "OutsideTestKit.h"
#include "ProductKey.h"
#include "Scenario.h"
#include "StoreTestKit.h"
#include "TestKit.h"
#include "VarnelWindows.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <mapix.h>
#include <mapiutil.h>

#include <memory>
#include <string>

namespace {

const char kDeliver[] = "C:\\exchsrvr\\bin\\deliver.exe";

std::string Part(const std::string& name, const std::string& bytes)
{
    return "--b1\r\nContent-Type: application/octet-stream; name=\"" + name +
           "\"\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" + bytes + "\r\n";
}

std::string Mime(const std::string& subject, const std::string& parts)
{
    return "From: <carol@example.org>\r\nTo: <" + std::string(e2e::kRecipient) + ">\r\nSubject: " + subject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain\r\n\r\nPlease look.\r\n" +
           parts + "--b1--\r\n";
}

void Deliver(const std::string& file, const std::string& mime)
{
    ASSERT_TRUE(testkit::WriteWholeFile(file, mime));
    auto [code, text] = storekit::RunTool(std::string("\"") + kDeliver + "\" --from carol@example.org --to " +
                                          e2e::kRecipient + " \"" + file + "\"");
    ASSERT_EQ(code, 0u) << text;
}

template <class T>
struct Ptr {
    T* p = nullptr;
    ~Ptr() { if (p) p->Release(); }
};

std::string ComputerName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = sizeof name;
    GetComputerNameA(name, &n);
    return name;
}

// The public folder "Sales\Offers" (made when missing) through the
// Administrator's session.
HRESULT OpenOffers(IMAPISession* session, IMAPIFolder** offers)
{
    Ptr<IMsgStore> pub;
    Ptr<IMAPIFolder> root, sales;
    HRESULT hr = HrOpenExchangePublicStore(session, &pub.p);
    if (SUCCEEDED(hr)) hr = HrOpenExchangePublicFolders(pub.p, &root.p);
    if (SUCCEEDED(hr))
        hr = root.p->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Sales"), nullptr, nullptr, OPEN_IF_EXISTS, &sales.p);
    if (SUCCEEDED(hr))
        hr = sales.p->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Offers"), nullptr, nullptr, OPEN_IF_EXISTS, offers);
    return hr;
}

// A message with one attachment in the folder.
HRESULT PostWithAttachment(IMAPIFolder* folder, const char* subject, const char* name, const std::string& bytes)
{
    Ptr<IMessage> msg;
    Ptr<IAttach> att;
    HRESULT hr = folder->CreateMessage(nullptr, 0, &msg.p);
    SPropValue p[3] = {};
    p[0].ulPropTag = PR_SUBJECT_A;
    p[0].Value.lpszA = const_cast<LPSTR>(subject);
    if (SUCCEEDED(hr)) hr = msg.p->SetProps(1, p, nullptr);
    ULONG num = 0;
    if (SUCCEEDED(hr)) hr = msg.p->CreateAttach(nullptr, 0, &num, &att.p);
    p[0].ulPropTag = PR_ATTACH_LONG_FILENAME_A;
    p[0].Value.lpszA = const_cast<LPSTR>(name);
    p[1].ulPropTag = PR_ATTACH_DATA_BIN;
    p[1].Value.bin.cb = static_cast<ULONG>(bytes.size());
    p[1].Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()));
    if (SUCCEEDED(hr)) hr = att.p->SetProps(2, p, nullptr);
    if (SUCCEEDED(hr)) hr = att.p->SaveChanges(0);
    if (SUCCEEDED(hr)) hr = msg.p->SaveChanges(0);
    return hr;
}

// The attachment names of the folder's messages, one line each.
std::string AttachmentNames(IMAPIFolder* folder)
{
    std::string out;
    Ptr<IMAPITable> table;
    SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    if (FAILED(folder->GetContentsTable(0, &table.p)) ||
        FAILED(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows)))
        return out;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SBinary& id = rows->aRow[i].lpProps[0].Value.bin;
        Ptr<IMessage> msg;
        Ptr<IMAPITable> atts;
        LPSRowSet a = nullptr;
        ULONG type = 0;
        SizedSPropTagArray(1, acols) = {1, {PR_ATTACH_LONG_FILENAME_A}};
        if (SUCCEEDED(folder->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, &type,
                                        reinterpret_cast<LPUNKNOWN*>(&msg.p))) &&
            SUCCEEDED(msg.p->GetAttachmentTable(0, &atts.p)) &&
            SUCCEEDED(HrQueryAllRows(atts.p, reinterpret_cast<LPSPropTagArray>(&acols), nullptr, nullptr, 0, &a))) {
            for (ULONG j = 0; j < a->cRows; ++j)
                if (PROP_TYPE(a->aRow[j].lpProps[0].ulPropTag) == PT_STRING8)
                    out += std::string(a->aRow[j].lpProps[0].Value.lpszA) + "\n";
            FreeProws(a);
        }
    }
    FreeProws(rows);
    return out;
}

size_t Count(const std::string& text, const std::string& word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// Case files the service has still to take up.
bool WorkFolderEmpty()
{
    const std::string dir = std::string(e2e::ProductFolder()) + "QtineWrk\\";
    for (const char* ext : {"*.hdx", "*.hdr", "*.wrk", "*.qtn"})
        if (!testkit::FilesIn(dir, ext).empty()) return false;
    return true;
}

}  // namespace

TEST(OnDemandEndToEnd, ConsoleScanQuarantinesEachInfectedItemOnceAndLeavesTheCleanOne)
{
    e2e::Installation product(e2e::Road::Ese);
    e2e::StopAllAtEnd stop{product};
    std::string error;
    ASSERT_TRUE(e2e::InstallWithRecipient(product, error)) << error;

    // Put there while nothing scans: an infected attachment, an infected
    // message embedded in another, a clean message; in a public folder's
    // sub-folder another infected attachment.
    const std::string eicar = outsidetest::Eicar();
    const std::string mail = testkit::NewFolder("ondemandmail");
    Deliver(mail + "invoice.eml", Mime("Invoice", Part("invoice.com", eicar)));
    Deliver(mail + "forward.eml",
            Mime("Forwarded", "--b1\r\nContent-Type: message/rfc822\r\n\r\n" + Mime("Inner", Part("inner.com", eicar))));
    Deliver(mail + "lunch.eml", Mime("Lunch", Part("minutes.txt", "Nothing to report.")));
    ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    IMAPISession* session = nullptr;
    ASSERT_EQ(S_OK, exchange::LogOnMailboxProfile("ondemand", "/o=Corvane/ou=Lab/cn=Recipients/cn=Administrator",
                                                  ComputerName(), &session));
    std::unique_ptr<IMAPISession, void (*)(IMAPISession*)> sessionHeld(session, [](IMAPISession* s) {
        s->Logoff(0, 0, 0);
        s->Release();
    });
    Ptr<IMAPIFolder> offers;
    ASSERT_EQ(S_OK, OpenOffers(session, &offers.p));
    ASSERT_EQ(S_OK, PostWithAttachment(offers.p, "Offer", "offer.com", eicar));

    ASSERT_TRUE(product.StartScanning(error)) << error;
    // The store's own scan on read is off, so what gets filed is the
    // on-demand scan's.
    ASSERT_TRUE(testkit::SetDword(exchange::kPestscanKey, exchange::kPestscanEnabled, 0));
    const size_t filedBefore = e2e::Quarantined().size();
    auto admin = [] { return storekit::RunTool(std::string("C:\\exchsrvr\\bin\\mailbox.exe ") + e2e::kAdministrator).second; };
    const size_t alertsBefore = Count(admin(), "Message: ");

    const std::string runs = testkit::SystemDir() + "..\\Brelm.runs";
    const std::string traceFolder = testkit::NewFolder("ondemandtrace");
    testkit::SetDword(CVX_PRODUCT_KEY, "DebugOn", 1);
    testkit::SetString(CVX_PRODUCT_KEY, "DebugPath", traceFolder);
    auto traces = [&] {
        std::string t;
        for (const std::string& f : testkit::FilesIn(traceFolder, "*.tmp")) {
            const std::string text = testkit::ReadWholeFile(traceFolder + f);
            t += f + ":\n" + (text.size() > 6000 ? text.substr(text.size() - 6000) : text);
        }
        return t;
    };
    testkit::Process console("\"" + std::string(e2e::ProductFolder()) + "Varnel.exe\"");
    ASSERT_TRUE(console.Started());
    HWND frame = nullptr;
    ASSERT_TRUE(testkit::WaitUntil([&] {
        return (frame = FindWindowA("VarnelFrame", "Corvane On-Demand Scan")) != nullptr && IsWindowVisible(frame);
    }));
    HWND view = GetDlgItem(frame, 0xE900);
    HWND list = GetDlgItem(view, IDC_RUNLIST);
    ASSERT_TRUE(testkit::WaitUntil(
        [&] { return testkit::ReadWholeFile(runs).find("/APPID=ALONE") != std::string::npos; }));
    PostMessageA(frame, WM_COMMAND, MAKEWPARAM(ID_SCAN_START, 0), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] {
        return SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) > 1 && RowText(list, 0).rfind("Status: ready", 0) == 0;
    }, 120000)) << RowText(list, 0) << "\n" << testkit::ReadWholeFile(runs) << traces();
    std::string rows;
    for (const std::string& r : Rows(list)) rows += r + "\n";
    EXPECT_EQ("3", Label(view, 230, 78)) << "infections found\n" << rows;
    EXPECT_EQ("0", Label(view, 230, 64)) << "cleaned (the engine cannot clean the test file)\n" << rows;
    EXPECT_EQ("0", Label(view, 230, 92)) << "not scanned\n" << rows;
    // The sub-folder's item, under its public folder.
    EXPECT_NE(std::string::npos, rows.find("Sales\\offer.com: ")) << rows;
    const std::string runText = testkit::ReadWholeFile(runs);
    EXPECT_NE(std::string::npos, runText.find("infected=3 notscanned=0")) << runText;

    // Filed once each, one alert each, by the running service.
    ASSERT_TRUE(testkit::WaitUntil(WorkFolderEmpty, 120000));
    const std::vector<e2e::Filed> filed = e2e::Quarantined();
    EXPECT_EQ(filed.size(), filedBefore + 3);
    EXPECT_TRUE(testkit::WaitUntil([&] { return Count(admin(), "Message: ") >= alertsBefore + 3; }, 120000)) << admin();
    EXPECT_EQ(alertsBefore + 3, Count(admin(), "Message: ")) << admin();

    // In the store: the infected items are alert texts, the clean one as sent.
    const std::string bob = storekit::RunTool(std::string("C:\\exchsrvr\\bin\\mailbox.exe ") + e2e::kRecipient).second;
    EXPECT_NE(std::string::npos, bob.find("Attachment: minutes.txt (18 bytes)")) << bob;
    EXPECT_EQ(std::string::npos, bob.find("invoice.com")) << bob;
    EXPECT_EQ(2u, Count(bob, "alert_")) << bob;
    const std::string offerNames = AttachmentNames(offers.p);
    EXPECT_EQ(0u, offerNames.rfind("alert_", 0)) << offerNames;

    PostMessageA(frame, WM_CLOSE, 0, 0);
    EXPECT_EQ(0u, console.Wait(testkit::kWaitMs));
    offers.p->Release();
    offers.p = nullptr;
    sessionHeld.reset();
    MAPIUninitialize();
}

// The scanner as a policy server's task runs it (no console): "/EXTN="
// leaves attachments of other extensions unscanned, and "/SUBJLIST=" with
// "/SUBJQTINE" files a message of a listed subject whole and removes it.
TEST(OnDemandEndToEnd, ExtensionsChooseTheAttachmentsAndAListedSubjectIsQuarantined)
{
    e2e::Installation product(e2e::Road::Ese);
    e2e::StopAllAtEnd stop{product};
    std::string error;
    ASSERT_TRUE(e2e::InstallWithRecipient(product, error)) << error;
    const std::string mail = testkit::NewFolder("ondemandmail");
    Deliver(mail + "invoice.eml", Mime("Invoice", Part("invoice.com", outsidetest::Eicar())));
    Deliver(mail + "lunch.eml", Mime("Lunch", Part("minutes.txt", "Nothing to report.")));
    ASSERT_TRUE(product.StartScanning(error)) << error;
    ASSERT_TRUE(testkit::SetDword(exchange::kPestscanKey, exchange::kPestscanEnabled, 0));
    const size_t filedBefore = e2e::Quarantined().size();

    const std::string runs = testkit::SystemDir() + "..\\Brelm.runs";
    auto task = [&](const std::string& switches) {
        testkit::Process brelm("\"" + std::string(e2e::ProductFolder()) +
                               "Brelm.exe\" /NOGUI /TYPE=Manual /APPID=TASK /WHAT=SEL /LIST=\"bob\" " + switches);
        EXPECT_EQ(0u, brelm.Wait(testkit::kWaitMs)) << switches;
        const std::string text = testkit::ReadWholeFile(runs);
        const size_t at = text.rfind("scan\t");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    auto bob = [] { return storekit::RunTool(std::string("C:\\exchsrvr\\bin\\mailbox.exe ") + e2e::kRecipient).second; };

    // Only text attachments: the infected program file is not scanned, nor changed.
    EXPECT_NE(std::string::npos, task("/EXTN=TXT /OVF=CQA").find("items=1 infected=0 notscanned=0"))
        << testkit::ReadWholeFile(runs);
    EXPECT_NE(std::string::npos, bob().find("Attachment: invoice.com")) << bob();

    EXPECT_NE(std::string::npos, task("/EXTN=TXT /SUBJLIST=\"Lun*\" /SUBJQTINE /OVF=CQA").find("infected=0"))
        << testkit::ReadWholeFile(runs);
    ASSERT_TRUE(testkit::WaitUntil(WorkFolderEmpty, 120000));
    EXPECT_EQ(filedBefore + 1, e2e::Quarantined().size());
    EXPECT_EQ(std::string::npos, bob().find("Subject: Lunch")) << bob();
    EXPECT_NE(std::string::npos, bob().find("Subject: Invoice")) << bob();
}
