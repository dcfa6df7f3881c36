// CvxVS.dll driven as the store, the ESE shim and the store monitor worker
// drive it: loaded by path, one attachment at a time through the support
// table, against a scanning daemon of this test's own. An infected or
// blocked attachment comes back as its alert text under an "alert_" name
// with its quarantine work files; a log-only action leaves it as it was.
#include "BsCaller.h"
#include "OnAccessBlock.h"
#include "OutsideTestKit.h"
#include "VirusScan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Files(const std::string& dir, const char* pattern)
{
    std::vector<std::string> out;
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA((dir + pattern).c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return out;
    do out.push_back(fd.cFileName);
    while (FindNextFileA(f, &fd));
    FindClose(f);
    return out;
}

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

class CvxVS : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        install_ = BsMakeInstallFolder("cvxvs-install");
        ASSERT_TRUE(CopyFileA((BsBinFolder() + "CvxVS.dll").c_str(), (install_ + "CvxVS.dll").c_str(), FALSE));
        BOOL existed;
        DWORD error;
        block_ = OpenVsConfig(&map_, &existed, &error);
        ASSERT_TRUE(block_) << error;
        std::strcpy(block_->QuarantineLocation, "C:\\Quarantine");
        std::memcpy(block_->BlockExtensions, "exe\0.scr\0", 10);
        std::memcpy(block_->BlockFilenames, "invoice*.pdf\0", 14);
        running_ = CreateEventA(nullptr, TRUE, TRUE, CVX_SERVICE_RUNNING_EVENT);
        dll_ = LoadLibraryA((install_ + "CvxVS.dll").c_str());
        ASSERT_NE(dll_, nullptr);
        init_ = reinterpret_cast<PFN_DavodIruzInit2>(GetProcAddress(dll_, "DavodIruzInit2"));
        term_ = reinterpret_cast<PFN_DavodIruzTerm>(GetProcAddress(dll_, "DavodIruzTerm"));
        clean_ = reinterpret_cast<PFN_DavodIruzAndClean2>(GetProcAddress(dll_, "DavodIruzAndClean2"));
        ASSERT_TRUE(init_ && term_ && clean_);
        ASSERT_EQ(init_((install_ + "CvxVS.dll").c_str(), "", &g_support, nullptr, &client_), 0);
    }
    static void TearDownTestSuite()
    {
        if (client_) term_(client_);
        CloseHandle(running_);
        UnmapViewOfFile(block_);
        CloseHandle(map_);
    }
    void SetUp() override
    {
        for (const std::string& f : Files(Work(), "*")) DeleteFileA((Work() + f).c_str());
        block_->Actions = VSACT_QM;
        block_->BlockFlags = 0;
    }
    static std::string Work() { return install_ + "QtineWrk\\"; }
    LONG Scan(const std::string& data, const wchar_t* name)
    {
        BsSetItem(data);
        g_item.name = name;
        DWORD word = 0;
        char buffer[1000] = {};
        return clean_(client_, reinterpret_cast<const WCHAR*>(name), &word, buffer, sizeof buffer, 0, 0);
    }

    static inline std::string install_;
    static inline VSCONFIG* block_ = nullptr;
    static inline HANDLE map_ = nullptr, running_ = nullptr;
    static inline HMODULE dll_ = nullptr;
    static inline PFN_DavodIruzInit2 init_ = nullptr;
    static inline PFN_DavodIruzTerm term_ = nullptr;
    static inline PFN_DavodIruzAndClean2 clean_ = nullptr;
    static inline void* client_ = nullptr;
};

TEST_F(CvxVS, CleanAttachmentIsLeftAlone)
{
    EXPECT_EQ(Scan("just some notes", L"notes.txt"), 0);
    EXPECT_EQ(BsItemText(), "just some notes");
    EXPECT_EQ(Narrow(g_item.name), "notes.txt");
    EXPECT_TRUE(Files(Work(), "*").empty());
}

TEST_F(CvxVS, InfectedAttachmentIsReplacedByItsAlertAndQuarantined)
{
    EXPECT_EQ(Scan(BsEicar(), L"eicar.com"), kScanReplaced);
    std::string name = Narrow(g_item.name);
    ASSERT_EQ(name.rfind("alert_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 5), "#.txt");
    std::string text = BsItemText();
    EXPECT_NE(text.find("eicar.com"), std::string::npos) << text;
    EXPECT_EQ(text.find("X5O!P%@AP"), std::string::npos);
    std::string ticket = name.substr(6, name.size() - 6 - 5);
    // The case is the attachment's own bytes, and its header says so.
    EXPECT_EQ(outsidetest::ReadWholeFile(Work() + ticket + ".qtn"), BsEicar());
    const std::string header = outsidetest::ReadWholeFile(Work() + ticket + ".hdx");
    EXPECT_NE(header.find("\nFILENAME=eicar.com\n"), std::string::npos) << header;
    EXPECT_NE(header.find("\nTYPE=ATTACHMENT\n"), std::string::npos) << header;
}

TEST_F(CvxVS, LogOnlyLeavesTheInfectedAttachmentAsItWas)
{
    block_->Actions = VSACT_LC;
    EXPECT_EQ(Scan(BsEicar(), L"eicar.com"), 0);
    EXPECT_EQ(BsItemText(), BsEicar());
}

TEST_F(CvxVS, BlockedNamesAndExtensionsAreReplacedAsBlocked)
{
    struct Case {
        DWORD flags;
        const wchar_t* name;
        bool blocked;
    } cases[] = {
        {0x2, L"setup.EXE", true},  {0x2, L"screen.scr", true},  {0x2, L"notes.txt", false},
        {0x4, L"invoice-7.pdf", true}, {0x4, L"setup.exe", false}, {0x1, L"anything.txt", true},
    };
    for (const Case& c : cases) {
        block_->BlockFlags = c.flags;
        LONG r = Scan("harmless", c.name);
        std::string name = Narrow(g_item.name);
        if (c.blocked) {
            EXPECT_EQ(r, kScanReplaced) << Narrow(c.name);
            ASSERT_EQ(name.rfind("alert_", 0), 0u) << name;
            EXPECT_EQ(name.substr(name.size() - 6), "3#.txt") << name;  // kind 3: blocked
        } else {
            EXPECT_EQ(r, 0) << Narrow(c.name);
            EXPECT_EQ(BsItemText(), "harmless");
        }
    }
}

TEST_F(CvxVS, LongAttachmentNamesKeepTheirExtension)
{
    // The alert keeps the whole name up to what an alert record holds
    // (1023 bytes); beyond that the part before the extension is cut.
    struct Case {
        size_t stem;   // characters before ".com"
        size_t kept;   // of them in the alert
    } cases[] = {{300, 300}, {900, 900}, {1500, 1023 - 4}};
    for (const Case& c : cases) {
        std::wstring name(c.stem, L'n');
        name += L".com";
        ASSERT_EQ(Scan(BsEicar(), name.c_str()), kScanReplaced) << c.stem;
        std::string text = BsItemText();
        std::string kept = std::string(c.kept, 'n') + ".com";
        EXPECT_NE(text.find(" " + kept), std::string::npos) << c.stem << ": " << text.substr(0, 400);
        EXPECT_EQ(text.find(std::string(c.kept + 1, 'n')), std::string::npos) << c.stem;
    }
    // A blocked extension is seen however long the name.
    block_->BlockFlags = 0x2;
    std::wstring exe = std::wstring(400, L'x') + L".exe";
    EXPECT_EQ(Scan("harmless", exe.c_str()), kScanReplaced);
    block_->BlockFlags = 0;
    // A log-only work name fits the caller's item name (260 characters)
    // with the extension kept.
    block_->Actions = VSACT_LC;
    std::wstring doc = std::wstring(400, L'd') + L".com";
    EXPECT_EQ(Scan(BsEicar(), doc.c_str()), 0);
    std::string work = Narrow(g_item.name);
    EXPECT_EQ(work.rfind("clean_", 0), 0u) << work;
    EXPECT_EQ(work.size(), 260u) << work;
    EXPECT_EQ(work.substr(work.size() - 8), "dddd.com") << work;
}

} // namespace
