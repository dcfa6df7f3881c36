// The encryption trust and version pages in the real Exchange Administrator
// stand-in (admin.exe, another process): senders picked from the address
// book with window messages, a duplicate refused, the trusted senders and
// the PGP switch in the directory after Apply, republished by the running
// scanning service and obeyed by the body-scan DLL; the versions the running
// scanning service answers with; a reply of another shape, and no reply at
// all; the page order of the sheet. A screenshot of each page is saved.
#include "AdminMailslot.h"
#include "BsCaller.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "DirectoryTestUtil.h"
#include "GuiTestKit.h"
#include "OnAccessBlock.h"
#include "OutsideTestKit.h"
#include "PropTags.h"
#include "SheetTestKit.h"
#include "TestKit.h"
#include "resource.h"

#include <aclapi.h>
#include <commctrl.h>
#include <sddl.h>
#include <prsht.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

enum {
    kOnAccessPage = 3,
    kOnDemandPage = 4,
    kUpdatePage = 5,
    kSchedulePage = 6,
    kEncryptPage = 7,
    kAlertingPage = 8,
    kVersionPage = 9
};

std::unique_ptr<CConfigObject> ReadBack() {
    auto cfg = std::make_unique<CConfigObject>();
    cfg->m_strServerName = ComputerName().c_str();
    EXPECT_EQ(cfg->DoLoadReally(), S_OK);
    return cfg;
}

ULONG Number(CConfigObject& cfg, ULONG tag) {
    ULONG v = 0;
    cfg.GetProperty(tag, &v);
    return v;
}

class TrustAndVersion : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SaveSheetConfig([&](CConfigObject& cfg) {
            cfg.SetProperty(PR_TRUST_TYPE, TrustType());
            cfg.SetProperty(PR_TRUST_PGP, 0ul);
            cfg.SetProperty(PR_OA_MSG_BDYFLAGS, 0x400000ul);  // bodies are scanned
        }), S_OK);
    }
    virtual ULONG TrustType() { return 0; }

    // Picks these display names in the address dialog that Add opened.
    static void Pick(Administrator& admin, std::initializer_list<const char*> names) {
        CvxClickAsync(admin.Control(IDC_TRUST_ADD));
        HWND book = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (book = FindDialog(admin.Pid(), LanguageText(IDS_TRUST_CAPTION))) != nullptr; }));
        HWND list = GetDlgItem(book, 1001);
        for (const char* name : names) {
            LRESULT at = SendMessageA(list, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(name));
            ASSERT_NE(at, LB_ERR) << name;
            SendMessageA(list, LB_SETSEL, TRUE, at);
        }
        PostMessageA(book, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(WaitFor([&] { return !IsWindow(book); }));
    }
    static LRESULT Count(Administrator& admin) {
        return SendMessageA(admin.Control(IDC_TRUST_LIST), LVM_GETITEMCOUNT, 0, 0);
    }
};

// A PGP body from a sender, through the body-scan DLL as the store's callers
// load it, against the block the running scanning service published.
class PgpScanner {
public:
    bool Load() {
        install_ = BsMakeInstallFolder("trust-install");
        return dll_.Load(install_) &&
               dll_.pfnInit2((install_ + "cvxvs.dll").c_str(), "", &g_support, nullptr, &client_) == 0;
    }
    ~PgpScanner() {
        if (client_) dll_.pfnTerm(client_);
    }
    LONG Scan(const char* sender) {
        BsSetItem("-----BEGIN PGP MESSAGE-----\r\nhQEMA2ab\r\n-----END PGP MESSAGE-----\r\n");
        const char* recipients[] = {"Administrator"};
        return dll_.pfnAndClean2(client_, L"Message", "secret", nullptr, sender, recipients, 1, nullptr, 0,
                                 BSF_NO_RESOLUTION, nullptr, nullptr, nullptr, 1000);
    }

private:
    std::string install_;
    BsDll dll_;
    DLLConfig* client_ = nullptr;
};

TEST_F(TrustAndVersion, TrustedSendersFromTheAddressBookReachTheDirectoryAndThePgpSwitchTheScanDll) {
    std::string missing;
    ASSERT_TRUE(BsUseTestDaemon(&missing)) << missing;
    ASSERT_TRUE(TestService("MSExchangeIS", true));
    ASSERT_TRUE(StartScanningService());
    HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, CVX_VSCONFIG_NAME);
    ASSERT_TRUE(map);
    auto* block = static_cast<const VSCONFIG*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, sizeof(VSCONFIG)));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->TrustPGP, 0u);
    PgpScanner scanner;
    ASSERT_TRUE(scanner.Load());
    EXPECT_EQ(scanner.Scan("Alice Example"), BSR_CHANGED);  // PGP not trusted: blocked
    {
        Administrator admin("/mailbox Administrator");
        ASSERT_TRUE(admin.Sheet());
        ASSERT_TRUE(admin.ShowPage(kEncryptPage));
        HWND type = admin.Control(IDC_TRUST_TYPE);
        EXPECT_EQ(CvxGetText(type), LanguageText(IDS_TRUST_EVERYONE));
        EXPECT_FALSE(IsWindowEnabled(admin.Control(IDC_TRUST_ADD)));
        EXPECT_FALSE(CvxIsChecked(admin.Control(IDC_TRUST_PGP)));
        CvxSelectComboItem(type, 2);  // the listed senders
        EXPECT_TRUE(IsWindowEnabled(admin.Control(IDC_TRUST_ADD)));
        EXPECT_FALSE(IsWindowEnabled(admin.Control(IDC_TRUST_REMOVE)));

        // Two senders at once; then one of them again, which is refused.
        Pick(admin, {"Bob Example", "Alice Example"});
        EXPECT_EQ(Count(admin), 2);
        Pick(admin, {"Alice Example"});
        EXPECT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_TRUST_DUPLICATE)));
        EXPECT_EQ(Count(admin), 2);
        CvxClick(admin.Control(IDC_TRUST_PGP));
        admin.Screenshot("encryption_page.png");
        CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);

        // Another process reads the directory.
        auto back = ReadBack();
        EXPECT_EQ(Number(*back, PR_TRUST_TYPE), 2u);
        EXPECT_EQ(Number(*back, PR_TRUST_PGP), 1u);
        std::set<std::string> names;
        for (POSITION pos = back->m_TrustList.GetHeadPosition(); pos;) {
            auto* t = static_cast<CTrustObject*>(back->m_TrustList.GetNext(pos));
            names.insert(static_cast<LPCSTR>(t->m_strDisplayName));
            EXPECT_EQ(t->m_strAddressType, "EX");
            EXPECT_EQ(t->m_strOrgSite, "Corvane\\Lab");
            EXPECT_GT(t->m_cbEntryID, 0u);
            EXPECT_EQ(t->m_strEmailAddress.Left(31), "/o=Corvane/ou=Lab/cn=Recipients");
        }
        EXPECT_EQ(names, (std::set<std::string>{"Alice Example", "Bob Example"}));

        // The service republished the switch, and the scan DLL now passes PGP mail.
        ASSERT_TRUE(WaitFor([&] { return block->TrustPGP == 1; }, 60000));
        EXPECT_EQ(scanner.Scan("Alice Example"), BSR_UNCHANGED);

        // Switched off again: blocked again.
        CvxClick(admin.Control(IDC_TRUST_PGP));
        CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);
        ASSERT_TRUE(WaitFor([&] { return block->TrustPGP == 0; }, 60000));
        EXPECT_EQ(scanner.Scan("Bob Example"), BSR_CHANGED);
        EXPECT_EQ(admin.PressOkAndWait(), 0);
    }
    UnmapViewOfFile(block);
    CloseHandle(map);
    TestService("Mirlo32Service", false);
}

class ListedWithoutSenders : public TrustAndVersion {
    ULONG TrustType() override { return 2; }
};

TEST_F(ListedWithoutSenders, OpensAtNoOneAndAnEmptyListIsRefusedThenNoOneIsSaved) {
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kEncryptPage));
    HWND type = admin.Control(IDC_TRUST_TYPE);
    EXPECT_EQ(CvxGetText(type), LanguageText(IDS_TRUST_NOONE));
    EXPECT_FALSE(CvxIsChecked(admin.Control(IDC_TRUST_PGP)));
    CvxSelectComboItem(type, 2);
    PostMessageA(admin.Sheet(), PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);
    EXPECT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_TRUST_EMPTY_LIST)));
    EXPECT_TRUE(WaitFor([&] { return CvxGetText(type) == LanguageText(IDS_TRUST_NOONE); }));
    EXPECT_FALSE(IsWindowEnabled(admin.Control(IDC_TRUST_ADD)));
    // The refused save stored nothing; the second Apply stores "no one".
    EXPECT_EQ(Number(*ReadBack(), PR_TRUST_TYPE), 2u);
    CvxPressSheetButton(admin.Sheet(), PSBTN_APPLYNOW);
    EXPECT_EQ(Number(*ReadBack(), PR_TRUST_TYPE), 1u);
}

TEST_F(TrustAndVersion, ThePagesStandInTheSheetsOrder) {
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    const struct {
        int index;
        int control;
    } pages[] = {{0, IDC_QT_LOCATION},           {1, IDC_LOG_PATH},
                 {2, IDC_NTFY_ACTION},           {kOnAccessPage, IDC_SUM_ATT_LIST},
                 {kOnDemandPage, IDC_SUM_SCAN_WHAT}, {kUpdatePage, IDC_UPD_SERVERS},
                 {kSchedulePage, IDC_SP_LIST},   {kEncryptPage, IDC_TRUST_TYPE},
                 {kAlertingPage, IDC_ALERT_MESSAGES}, {kVersionPage, IDC_VER_EXVIRUSES}};
    for (const auto& p : pages) {
        ASSERT_TRUE(admin.ShowPage(p.index)) << p.index;
        EXPECT_TRUE(admin.Control(p.control)) << p.index;
    }
    EXPECT_FALSE(admin.ShowPage(kVersionPage + 1));
}

// What the engine stand-in answers through the service, as its DAT set holds it.
struct DatFacts {
    std::string date, viruses, dats;
};

DatFacts ReadDatFacts() {
    DatFacts f;
    std::string dat = testkit::ReadWholeFile(testkit::BinDir() + "Scan.dat");
    if (dat.size() < 73) return f;
    unsigned version = unsigned(uint8_t(dat[69])) | unsigned(uint8_t(dat[70])) << 8 |
                       unsigned(uint8_t(dat[71])) << 16 | unsigned(uint8_t(dat[72])) << 24;
    long lines = 0;
    std::istringstream db(dat.substr(73));
    for (std::string l; std::getline(db, l);)
        if (l.find_first_not_of(" \t\r") != std::string::npos) ++lines;
    WIN32_FILE_ATTRIBUTE_DATA a{};
    SYSTEMTIME st{};
    GetFileAttributesExA((testkit::BinDir() + "Scan.dat").c_str(), GetFileExInfoStandard, &a);
    FileTimeToSystemTime(&a.ftLastWriteTime, &st);
    char date[32];
    snprintf(date, sizeof date, "%04u/%02u/%02u", st.wYear, st.wMonth, st.wDay);
    f.date = date;
    f.viruses = std::to_string(lines);
    f.dats = std::to_string(version);
    return f;
}

TEST_F(TrustAndVersion, TheVersionPageShowsWhatTheRunningScanningServiceAnswers) {
    ASSERT_TRUE(StartScanningService());
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kVersionPage));
    EXPECT_FALSE(CvxGetText(admin.Control(IDC_VER_ADMIN)).empty());
    EXPECT_NE(CvxGetText(admin.Control(IDC_VER_ADMIN)), LanguageText(IDS_NO_VERSION));
    ASSERT_TRUE(WaitFor([&] { return CvxGetText(admin.Control(IDC_VER_SERVICE)) == "5.0.1218.1"; }, 60000))
        << CvxGetText(admin.Control(IDC_VER_SERVICE));
    const DatFacts dat = ReadDatFacts();
    EXPECT_EQ(CvxGetText(admin.Control(IDC_VER_ENGINE)), "4.3.20");
    EXPECT_EQ(CvxGetText(admin.Control(IDC_VER_DATDATE)), dat.date);
    EXPECT_EQ(CvxGetText(admin.Control(IDC_VER_VIRUSES)), dat.viruses);
    EXPECT_EQ(CvxGetText(admin.Control(IDC_VER_DATS)), dat.dats);
    EXPECT_EQ(CvxGetText(admin.Control(IDC_VER_EXVIRUSES)), "0");
    EXPECT_TRUE(IsWindowEnabled(admin.Control(IDC_VER_REFRESH)));
    EXPECT_FALSE(IsWindowVisible(admin.Control(IDC_VER_HIDDEN1)));
    admin.Screenshot("version_page.png");
    EXPECT_EQ(admin.PressOkAndWait(), 0);
    TestService("Mirlo32Service", false);
}

// The accounts an allowed entry of the kernel object's access list names
// (as SIDs in text), or "<none>" when it has no list.
std::set<std::string> AllowedAccounts(HANDLE object) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) !=
            ERROR_SUCCESS ||
        !dacl) {
        if (sd) LocalFree(sd);
        return {"<none>"};
    }
    std::set<std::string> accounts;
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        LPSTR text = nullptr;
        if (GetAce(dacl, i, reinterpret_cast<void**>(&ace)) && ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            ConvertSidToStringSidA(reinterpret_cast<PSID>(&ace->SidStart), &text)) {
            accounts.insert(text);
            LocalFree(text);
        }
    }
    LocalFree(sd);
    return accounts;
}

// The reply mailslot the page holds in its process (the one mailslot there
// that is read without waiting), duplicated into this one.
HANDLE ReplyMailslotOf(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid);
    if (!process) return nullptr;
    HANDLE found = nullptr;
    for (ULONG_PTR v = 4; v < 0x10000 && !found; v += 4) {
        HANDLE h = nullptr;
        if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(v), GetCurrentProcess(), &h, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            continue;
        DWORD wait = 1;
        if (GetMailslotInfo(h, nullptr, nullptr, nullptr, &wait) && wait == 0)
            found = h;
        else
            CloseHandle(h);
    }
    CloseHandle(process);
    return found;
}

// The test plays the scanning service: it reads the page's request and
// answers it, or does not. The reply mailslot is open to the local system
// account, the administrators and the page's own account only, as the
// request's mailslot is.
TEST_F(TrustAndVersion, TheVersionPageShowsTheKeysItFindsAndSaysSoWhenNoReplyComes) {
    HANDLE requests = CreateMailslotA(CVX_ADMIN_MAILSLOT_LOCAL, 0, 60000, nullptr);
    ASSERT_NE(requests, INVALID_HANDLE_VALUE);
    auto request = [&] {
        char buf[1024] = "";
        DWORD got = 0;
        return ReadFile(requests, buf, sizeof buf, &got, nullptr) ? std::string(buf, got) : std::string("<none>");
    };
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kVersionPage));
    const std::string asked = request();
    EXPECT_EQ(asked.rfind("VERSION<", 0), 0u);
    EXPECT_EQ(asked.substr(asked.find('>') + 1), ComputerName() + std::string(1, '\0'));
    HANDLE held = ReplyMailslotOf(admin.Pid());
    ASSERT_TRUE(held);
    std::set<std::string> want = {"S-1-5-18", "S-1-5-32-544"};
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD cb = 0;
    LPSTR self = nullptr;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &cb));
    ASSERT_TRUE(ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &self));
    want.insert(self);
    LocalFree(self);
    CloseHandle(token);
    EXPECT_EQ(AllowedAccounts(held), want);
    CloseHandle(held);

    // Longer than one of the service's short replies, with a line that is not ended.
    std::string reply = "EDATNAMES=" + std::string(3000, 'x') + "\r\nSRVVERSION=1.2\r\nAPIVERSION=3.4\r\nDRVDATE=2026";
    HANDLE slot = CreateFileA(CVX_VERSION_MAILSLOT_LOCAL, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(slot, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(slot, reply.c_str(), DWORD(reply.size() + 1), &put, nullptr));
    CloseHandle(slot);
    ASSERT_TRUE(WaitFor([&] { return CvxGetText(admin.Control(IDC_VER_SERVICE)) == "1.2"; }, 30000));
    EXPECT_EQ(CvxGetText(admin.Control(IDC_VER_ENGINE)), "3.4");
    for (int id : {IDC_VER_DATDATE, IDC_VER_VIRUSES, IDC_VER_DATS, IDC_VER_EXVIRUSES})
        EXPECT_EQ(CvxGetText(admin.Control(id)), LanguageText(IDS_NO_VERSION)) << id;
    // The reply mailslot is gone once a reply came: nothing else is read.
    EXPECT_EQ(CreateFileA(CVX_VERSION_MAILSLOT_LOCAL, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);

    // Asked again, and no answer comes: the page says so and offers Refresh again.
    ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(admin.Control(IDC_VER_REFRESH)) != FALSE; }));
    CvxClick(admin.Control(IDC_VER_REFRESH));
    EXPECT_EQ(request().rfind("VERSION<", 0), 0u);
    EXPECT_EQ(CvxGetText(admin.Control(IDC_VER_SERVICE)), LanguageText(IDS_NO_VERSION));
    EXPECT_FALSE(IsWindowEnabled(admin.Control(IDC_VER_REFRESH)));
    ASSERT_TRUE(WaitFor([&] { return CvxGetText(admin.Control(IDC_VER_HIDDEN1)) == LanguageText(IDS_VERSION_NO_ANSWER); },
                        30000));
    EXPECT_TRUE(IsWindowVisible(admin.Control(IDC_VER_HIDDEN1)));
    EXPECT_TRUE(IsWindowEnabled(admin.Control(IDC_VER_REFRESH)));
    EXPECT_EQ(CvxGetText(admin.Control(IDC_VER_SERVICE)), LanguageText(IDS_NO_VERSION));
    CloseHandle(requests);
}

}  // namespace
