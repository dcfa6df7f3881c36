// The on-access summary page in the real Exchange Administrator stand-in
// (admin.exe, another process) against the running stand-in server: the
// summaries show the stored settings; the attachment method switched to the
// ESE shim and applied stops the store and the product's services, installs
// the swap services and starts everything again under the progress window,
// after which the shim catches an EICAR attachment as the store writes it;
// switched back, the swap services go and the store runs on its own
// library. A screenshot of the page is saved.
#include "BsCaller.h"
#include "ConfigObject.h"
#include "DirectoryTestUtil.h"
#include "ExchangeNames.h"
#include "GuiTestKit.h"
#include "OutsideTestKit.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "SheetTestKit.h"
#include "../../platform/exchange/store/testkit/StoreTestKit.h"
#include "TestKit.h"
#include "resource.h"

#include <commctrl.h>
#include <prsht.h>

#include <gtest/gtest.h>

#include <string>

namespace {

enum { kOnAccessPage = 3 };
const char kProgramFolder[] = "C:\\Program Files\\Corvane";
const char kRecipient[] = "switch@corp.test";

std::string SystemFolder() {
    char sys[MAX_PATH] = "";
    GetSystemDirectoryA(sys, sizeof sys);
    return std::string(sys) + "\\";
}

bool ShimLoaded() {
    DWORD v = 0;
    return HasDword(CVX_ESE_KEY, CVX_ESE_VALUE, &v) && v;
}

bool ServiceExists(const char* name) {
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE svc = scm ? OpenServiceA(scm, name, SERVICE_QUERY_STATUS) : nullptr;
    if (svc) CloseServiceHandle(svc);
    if (scm) CloseServiceHandle(scm);
    return svc != nullptr;
}

// A service that is installed and stays stopped (the switch asks whether
// each product service is steady).
void InstallStoppedService(const char* name) {
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_TRUE(scm);
    const std::string path = "\"" + outsidetest::BinDir() + "Brelm.exe\"";
    SC_HANDLE svc = CreateServiceA(scm, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
    EXPECT_TRUE(svc) << name << " " << GetLastError();
    if (svc) CloseServiceHandle(svc);
    CloseServiceHandle(scm);
}

std::string Cell(HWND list, int row, int col) { return ListCellText(list, row, col); }

// The attachment method chosen in the scan options dialog (with its
// question, when it asks one) and applied, the switch confirmed; then the
// server runs the new "Mode".
void SwitchAttachmentMethod(Administrator& admin, int method, UINT confirmId, DWORD mode) {
    CvxClickAsync(admin.Control(IDC_SUM_SCAN_OPTIONS));
    HWND dlg = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (dlg = FindDialog(admin.Pid(), "Attachment Scan Options")) != nullptr; }));
    HWND methods = GetDlgItem(dlg, IDC_MB_METHOD);
    int at = -1;
    for (int i = 0; i < SendMessageA(methods, CB_GETCOUNT, 0, 0); ++i)
        if (SendMessageA(methods, CB_GETITEMDATA, i, 0) == method) at = i;
    ASSERT_GE(at, 0) << "method " << method << " not offered";
    SendMessageA(methods, CB_SETCURSEL, at, 0);
    PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDC_MB_METHOD, CBN_SELCHANGE), reinterpret_cast<LPARAM>(methods));
    if (confirmId) {
        ASSERT_TRUE(admin.AnswerMessageBox(LanguageText(confirmId), IDOK));
    }
    PostMessageA(dlg, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(dlg); }));
    PostMessageA(admin.Sheet(), PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);
    ASSERT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_SW_ASK), IDYES));
    // The progress window disables the sheet until the switch has ended.
    ASSERT_TRUE(WaitFor([&] { return !IsWindowEnabled(admin.Sheet()); }, 30000));
    HWND failure = nullptr;
    WaitFor([&] {
        failure = FindDialog(admin.Pid(), LanguageText(IDS_APP_NAME));
        return failure || IsWindowEnabled(admin.Sheet());
    }, 300000);
    ASSERT_FALSE(failure) << CvxGetText(GetDlgItem(failure, 0xFFFF));
    EXPECT_EQ(RegDword("Mode"), mode);
}

class OnAccessSummary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SaveSheetConfig([&](CConfigObject& cfg) {
            cfg.SetProperty(PR_OA_ATT_SCANOPT, 1ul);  // the store's interface
            cfg.SetProperty(PR_OA_MSG_SCANOPT, 0ul);
            cfg.SetProperty(PR_MBSCANACTION, 512ul);  // clean, else quarantine
            cfg.SetProperty(PR_MBSOABLOCKFLAGS, 0x1000000ul);
            cfg.m_OASubjectList.AddTail("*prize*");
        }), S_OK);
        // The swap services' program where the store control looks for it,
        // the shim where the swap takes it from.
        SetText(CVX_PRODUCT_KEY, "ConfigDir", kProgramFolder);
        const std::string folder = std::string(kProgramFolder) + "\\i386\\";
        CreateDirectoryA(kProgramFolder, nullptr);
        CreateDirectoryA(folder.c_str(), nullptr);
        ASSERT_TRUE(CopyFileA((outsidetest::BinDir() + "QuilseCtrl.exe").c_str(), (folder + "QuilseCtrl.exe").c_str(),
                              FALSE));
        ASSERT_TRUE(CopyFileA((outsidetest::BinDir() + "Quilse1.dll").c_str(), (SystemFolder() + "Quilse1.dll").c_str(),
                              FALSE));
        InstallStoppedService("GadrelinService");
        InstallStoppedService("RODAZService");
        SetDword(exchange::kStoreParametersKey, exchange::kSmtpPortValue, 0);
    }
};

TEST_F(OnAccessSummary, SwitchingToTheEseShimAndBackRestartsTheStoreWhichThenScansByTheNewMethod) {
    std::string missing;
    ASSERT_TRUE(BsUseTestDaemon(&missing)) << missing;
    ASSERT_TRUE(TestService("MSExchangeIS", true));
    ASSERT_TRUE(StartScanningService());
    // The store's restarts need their real rounds: the switch and the
    // services it restarts wait a tenth of their lengths only.
    SetDword("TestWaitDivisor", 10);
    const std::string traces = "C:\\switch-traces";
    CreateDirectoryA(traces.c_str(), nullptr);
    SetDword("DebugOnESE", 1);
    SetText(CVX_PRODUCT_KEY, "DebugPath", traces.c_str());

    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    ASSERT_TRUE(admin.ShowPage(kOnAccessPage));
    HWND att = admin.Control(IDC_SUM_ATT_LIST), msg = admin.Control(IDC_SUM_MSG_LIST);
    EXPECT_EQ(Cell(att, 0, 1), LanguageText(IDS_METHOD_HOTFIX));
    EXPECT_EQ(Cell(att, 8, 1), LanguageText(IDS_MB_ACTION_CLEAN_QUARANTINE));
    EXPECT_EQ(Cell(msg, 0, 1), LanguageText(IDS_METHOD_STORE));
    EXPECT_EQ(Cell(msg, 1, 1), "*prize*");
    admin.Screenshot("onaccess_page.png");

    SwitchAttachmentMethod(admin, 2, IDS_MB_ASK_ESE, 4);
    EXPECT_TRUE(ServiceExists("QuilseSvcPre"));
    EXPECT_TRUE(ShimLoaded());
    EXPECT_TRUE(TestService("Mirlo32Service", true));
    EXPECT_EQ(Cell(att, 0, 1), LanguageText(IDS_METHOD_ESE));

    // The shim scans the attachment as the store writes it.
    ASSERT_EQ(storekit::RunTool("C:\\exchsrvr\\bin\\mailbox.exe --create " + std::string(kRecipient) + " Switch").first,
              0u);
    const unsigned short port =
        static_cast<unsigned short>(storekit::GetDword(exchange::kStoreRuntimeKey, exchange::kSmtpBoundPortValue));
    storekit::SendWithCurl(port, "alice@example.org", {kRecipient},
                           storekit::MimeWithAttachments(kRecipient, "Test file attached", {{"eicar.com", BsEicar()}}));
    EXPECT_TRUE(WaitFor([&] {
        for (const std::string& f : testkit::FilesIn(traces, "*"))
            if (testkit::ReadWholeFile(traces + "\\" + f).find("ScanAttachment> virus") != std::string::npos) return true;
        return false;
    }, 60000)) << "the shim did not report the virus";

    SwitchAttachmentMethod(admin, 1, 0, 2);
    EXPECT_FALSE(ServiceExists("QuilseSvcPre"));
    EXPECT_FALSE(ShimLoaded());
    EXPECT_TRUE(TestService("MSExchangeIS", true));
    EXPECT_EQ(admin.PressOkAndWait(), 0);
}

}  // namespace
