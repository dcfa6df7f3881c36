// The service-account picker under Wine, driven by window messages: its
// worker lists the accounts with rights on the prefix directory's site (a
// group's users with the group's role, an account once per role), the OK
// button follows the two password boxes, a chosen account's password is
// checked through the credential check (a refusal can be taken back or
// overridden), the rights warning is asked; and CVXI_EnumAdminAccounts
// writes the choice into the set-up's properties.
#include "AccountDb.h"
#include "BoxAnswerer.h"
#include "CvxSetupApp.h"
#include "GuiTestKit.h"
#include "SiteAcl.h"
#include "PickAdmin.h"
#include "SetupServer.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

const char kTitle[] = "Corvane for Exchange Setup";

std::vector<std::string> Rows(HWND list)
{
    std::vector<std::string> rows;
    const int n = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        std::string row;
        for (int col = 0; col < 2; ++col) {
            char text[256] = {};
            LVITEMA item = {};
            item.iSubItem = col;
            item.pszText = text;
            item.cchTextMax = sizeof text;
            SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(i), LPARAM(&item));
            row += (col ? " | " : "") + std::string(text);
        }
        rows.push_back(row);
    }
    return rows;
}

int Selected(HWND list) { return int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)); }

class Picker : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS"));
        theApp.m_hDapi = LoadLibraryA("dapi.dll");
        s_res = LoadLibraryExA((testkit::BinDir() + "CvxInstRes.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        AfxSetResourceHandle(s_res);
        ASSERT_TRUE(CvxAccountsSetDomain("CORVDOM", "CORVDC"));
        ASSERT_TRUE(CvxAccountsAddUser("svcexch", "Right-Pw1", 0));
        ASSERT_TRUE(CvxAccountsAddUser("viewer", "View-Pw1", 0));
        ASSERT_TRUE(CvxAccountsAddUser("jdoe", "Other-Pw2", 0));
        ASSERT_TRUE(CvxAccountsAddGroup("Exchange Admins", "jdoe\0svcexch\0"));
        const std::string folder = testkit::NewFolder("picker");
        Server server{CString(folder.c_str())};
        theApp.m_strComputerName = testkit::ComputerName().c_str();
        ASSERT_EQ(server.SetServerInformation(), 0);
        // svcexch directly and through the group with the same role: once;
        // jdoe through the group only; viewer with a view role.
        ReplaceList site({{"CORVDOM\\svcexch", 0x000100FF},
                          {"CORVDOM\\viewer", 0x00010027},
                          {"CORVDOM\\Exchange Admins", 0x000100FF},
                          {"CORVDOM\\viewer", 0x000100A7}});
        ASSERT_EQ(server.PerformPermsOnDAPIObjects(server.SiteDN, server.OrgDN, "Organizational-Unit-Name", site), 0);
        theApp.m_strWindowTitle = kTitle;
    }
    void SetUp() override { theApp.m_nUILevel = 5; }

    static HMODULE s_res;
};
HMODULE Picker::s_res = nullptr;

// The picker among the dialogs of its caption (its progress windows have
// the same one), in any process of the prefix.
HWND WaitForPicker()
{
    HWND dlg = nullptr;
    testkit::WaitUntil(
        [&] {
            for (dlg = FindWindowExA(nullptr, nullptr, "#32770", kTitle); dlg;
                 dlg = FindWindowExA(nullptr, dlg, "#32770", kTitle))
                if (GetDlgItem(dlg, 1013) && IsWindowVisible(dlg)) return true;
            return false;
        },
        30000);
    return dlg;
}

struct Choice {
    CString account = "CORVDOM\\old", password = "old-pw", role = "old role";
    BOOL accepted = 2;
    INT_PTR Run()
    {
        return INT_PTR(Server::ShowAdminAccountDialog(testkit::ComputerName().c_str(), account, password, role, &accepted));
    }
};

}  // namespace

TEST_F(Picker, ListsTheSitesAccountsAndTakesOneWhosePasswordIsProved)
{
    Choice c;
    CvxGuiThread gui([&] { return c.Run(); });
    HWND dlg = WaitForPicker();
    ASSERT_NE(dlg, nullptr);
    HWND list = CvxFindControl(dlg, 1013), ok = CvxFindControl(dlg, IDOK);
    // The local domain's users first (a second role of an account is a row
    // of its own), then its group's users with the group's role (svcexch,
    // with the role it has, not again).
    const std::vector<std::string> want = {"CORVDOM\\svcexch | Service Account Admin.",
                                           "CORVDOM\\viewer | View Only Admin.", "CORVDOM\\viewer | Admin.",
                                           "CORVDOM\\jdoe | Service Account Admin."};
    ASSERT_TRUE(testkit::WaitUntil([&] { return Rows(list).size() >= want.size(); })) << Rows(list).size();
    EXPECT_EQ(Rows(list), want);
    // The first row was selected as it came; two empty boxes are equal.
    EXPECT_EQ(Selected(list), 0);
    EXPECT_TRUE(IsWindowEnabled(ok));
    CvxSetText(CvxFindControl(dlg, 1038), "Right-Pw1");
    EXPECT_FALSE(IsWindowEnabled(ok));
    CvxSetText(CvxFindControl(dlg, 1039), "Right-Pw");
    EXPECT_FALSE(IsWindowEnabled(ok));
    CvxSetText(CvxFindControl(dlg, 1039), "Right-Pw1");
    EXPECT_TRUE(IsWindowEnabled(ok));
    CvxClick(ok);
    ASSERT_TRUE(gui.Join());
    EXPECT_EQ(c.accepted, TRUE);
    EXPECT_EQ(std::string(c.account), "CORVDOM\\svcexch");
    EXPECT_EQ(std::string(c.password), "Right-Pw1");
    EXPECT_EQ(std::string(c.role), "Service Account Admin.");
}

TEST_F(Picker, ARefusedPasswordCanBeTakenBackOrOverriddenAndAViewRoleIsAsked)
{
    Choice c;
    CvxGuiThread gui([&] { return c.Run(); });
    HWND dlg = WaitForPicker();
    ASSERT_NE(dlg, nullptr);
    HWND list = CvxFindControl(dlg, 1013), ok = CvxFindControl(dlg, IDOK);
    ASSERT_TRUE(testkit::WaitUntil([&] { return Rows(list).size() >= 2; }));
    CvxSelectListItem(list, 1);  // the viewer
    for (int id : {1038, 1039}) CvxSetText(CvxFindControl(dlg, id), "wrong");
    {
        // Cancel at the refusal: the dialog stays.
        BoxAnswerer boxes(kTitle, {IDCANCEL});
        CvxClickAsync(ok);
        ASSERT_TRUE(testkit::WaitUntil([&] { return boxes.Texts().size() == 1; }));
        EXPECT_NE(boxes.Texts()[0].find("CORVDOM\\viewer"), std::string::npos) << boxes.Texts()[0];
    }
    EXPECT_TRUE(IsWindow(dlg));
    {
        // OK at the refusal, then yes to the rights question: taken.
        BoxAnswerer boxes(kTitle, {IDOK, IDYES});
        CvxClickAsync(ok);
        ASSERT_TRUE(gui.Join());
        EXPECT_EQ(boxes.Texts().size(), 2u);
    }
    EXPECT_EQ(c.accepted, TRUE);
    EXPECT_EQ(std::string(c.account), "CORVDOM\\viewer");
    EXPECT_EQ(std::string(c.role), "View Only Admin.");
    EXPECT_EQ(std::string(c.password), "wrong");
}

TEST_F(Picker, CancelAndTheEndButtonLeaveTheCallersValuesAndSilentRunsTakeThem)
{
    for (int button : {IDCANCEL, 1006}) {
        Choice c;
        CvxGuiThread gui([&] { return c.Run(); });
        HWND dlg = WaitForPicker();
        ASSERT_NE(dlg, nullptr);
        CvxClick(CvxFindControl(dlg, button));
        ASSERT_TRUE(gui.Join());
        EXPECT_EQ(c.accepted, FALSE) << button;
        EXPECT_EQ(std::string(c.account), "CORVDOM\\old");
    }
    theApp.m_nUILevel = 2;
    Choice c;
    EXPECT_EQ(c.Run(), 0);
    EXPECT_EQ(c.accepted, TRUE);
    EXPECT_EQ(std::string(c.account), "CORVDOM\\old");
    EXPECT_EQ(std::string(c.password), "old-pw");
}

TEST_F(Picker, EnumAdminAccountsWritesTheChoiceIntoTheSetupsProperties)
{
    const std::string folder = testkit::NewFolder("pickmsi");
    const std::string msi = folder + "Corvane.msi";
    ASSERT_TRUE(CopyFileA((testkit::BinDir() + "Corvane.msi").c_str(), msi.c_str(), FALSE));
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    MSIHANDLE h = 0;
    ASSERT_EQ(MsiOpenPackageA(msi.c_str(), &h), 0u);
    MsiSetPropertyA(h, "CVXTEMPFOLDER", folder.c_str());
    MsiSetPropertyA(h, "UILevel", "5");
    // The action runs in the installer's custom-action server; the dialog
    // there is driven across the process by its window messages.
    std::thread answer([] {
        HWND dlg = WaitForPicker();
        if (!dlg) return;
        HWND ok = GetDlgItem(dlg, IDOK), list = GetDlgItem(dlg, 1013);
        testkit::WaitUntil([&] { return SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) >= 1 && IsWindowEnabled(ok); });
        SendMessageA(GetDlgItem(dlg, 1038), WM_SETTEXT, 0, LPARAM("Right-Pw1"));
        SendMessageA(GetDlgItem(dlg, 1039), WM_SETTEXT, 0, LPARAM("Right-Pw1"));
        PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(ok));
    });
    EXPECT_EQ(MsiDoActionA(h, "CVXI_EnumAdminAccounts"), 0u);
    answer.join();
    auto prop = [&](const char* name) {
        char buf[256] = {};
        DWORD cch = sizeof buf;
        MsiGetPropertyA(h, name, buf, &cch);
        return std::string(buf);
    };
    EXPECT_EQ(prop("CuDlgServiceUserOk"), "Yes");
    EXPECT_EQ(prop("CuDlgServiceUser"), "CORVDOM\\svcexch");
    EXPECT_EQ(prop("CuDlgServiceUserRole"), "Service Account Admin.");
    EXPECT_EQ(prop("CuDlgServiceUserPassword"), "Right-Pw1");
    MsiCloseHandle(h);
}
