// The update end to end under Wine: the product installed and running on
// the stand-in server (on the ESE road the store's ESE shim and scan DLL
// hold the engine, on the MAPI road the store monitor worker), the update
// service beside it. A message whose attachment carries the new signature's
// test pattern passes before "REMOTE PATCH" fetches the newest archive from
// tools/ftpd, and is caught and quarantined after it.
#include "BsCaller.h"
#include "FreshelKit.h"
#include "ProductKey.h"
#include "Scenario.h"
#include "StoreTestKit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kServer[] = "C:\\exchsrvr\\bin\\";

// Every file of every item folder, joined.
std::string QuarantineText()
{
    std::string all;
    for (const e2e::Filed& item : e2e::Quarantined())
        for (const std::string& f : item.files) all += storekit::ReadFileText(item.folder + "\\" + f) + "\n";
    return all;
}

// Waits (bounded) until the quarantine holds more than `count` items.
bool WaitForItems(size_t count, DWORD ms)
{
    for (DWORD begin = GetTickCount(); GetTickCount() - begin < ms; Sleep(200))
        if (e2e::Quarantined().size() > count) return true;
    return false;
}

int Send(const e2e::Installation& product, const std::string& subject, const std::string& name, const std::string& data)
{
    return storekit::SendWithCurl(product.SmtpPort(), "alice@example.org", {e2e::kRecipient},
                                  storekit::MimeWithAttachments(e2e::kRecipient, subject, {{name, data}}))
        .exitCode;
}

void CheckUpdate(e2e::Road road)
{
    e2e::Installation product(road);
    std::string error;
    ASSERT_TRUE(product.Install([](const std::string&) {}, error)) << error;
    ASSERT_TRUE(product.StartStore(error)) << error;
    for (auto [address, name] : {std::pair{e2e::kRecipient, "Bob Example"}, std::pair{e2e::kAdministrator, "Administrator"}})
        ASSERT_EQ(storekit::RunTool(std::string(kServer) + "mailbox.exe --create " + address + " \"" + name + "\"").first,
                  0u);
    ASSERT_TRUE(product.StartScanning(error)) << error;

    const std::string folder = e2e::ProductFolder();
    ASSERT_TRUE(freshelkit::CopyFiles(folder));
    storekit::SetDword(CVX_PRODUCT_KEY, "UpdateVersion", 1);
    freshelkit::Run(folder, "-INSTALL");
    ASSERT_EQ(freshelkit::Control(0, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_TRUE(freshelkit::UseFtpServer({"dat-4100.zip", "dat-4200.zip"}));
    freshelkit::SetUpdateString("SourceDir", folder + "Update");

    const std::string pattern = storekit::ReadFileText(BsBinFolder() + "update_cases\\newsig.txt");
    ASSERT_FALSE(pattern.empty());
    // Before: the pattern passes; an EICAR message after it, caught, shows
    // that the pattern's message had its scan.
    size_t items = e2e::Quarantined().size();
    ASSERT_EQ(Send(product, "Pattern before", "pattern.txt", pattern + "\r\n"), 0);
    ASSERT_EQ(Send(product, "EICAR after the pattern", "eicar.com", BsEicar()), 0);
    ASSERT_TRUE(WaitForItems(items, 120000));
    EXPECT_EQ(e2e::Quarantined().size(), items + 1);
    EXPECT_EQ(QuarantineText().find("Corvane-Update-Test"), std::string::npos);

    std::string reply = freshelkit::Exchange("REMOTE PATCH\r\n");
    const std::string tail = "STATUS: 11\r\nNONE\r\n";
    ASSERT_GE(reply.size(), tail.size()) << reply;
    EXPECT_EQ(reply.substr(reply.size() - tail.size()), tail) << reply;

    // After: the engine holders have loaded the new set once the lock was
    // released; a message sent while one still reloads is not scanned clean
    // but held as unscannable, so the pattern is sent until it is caught.
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        items = e2e::Quarantined().size();
        ASSERT_EQ(Send(product, "Pattern after", "pattern.txt", pattern + "\r\n"), 0);
        caught = WaitForItems(items, 60000) && QuarantineText().find("Corvane-Update-Test") != std::string::npos;
    }
    EXPECT_TRUE(caught) << QuarantineText();

    EXPECT_EQ(freshelkit::Control(SERVICE_CONTROL_STOP, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(product.StopAll());
}

}  // namespace

TEST(UpdateEndToEnd, EseRoadCatchesTheNewSignatureAfterTheUpdateOnly) { CheckUpdate(e2e::Road::Ese); }

TEST(UpdateEndToEnd, MapiRoadCatchesTheNewSignatureAfterTheUpdateOnly) { CheckUpdate(e2e::Road::Mapi); }
