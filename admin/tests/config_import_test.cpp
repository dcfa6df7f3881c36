// The administration page's configuration export and import in the real
// Exchange Administrator stand-in (admin.exe, another process) over the test
// machine's directory, with the import DLL Imporra: the exported file is
// what the text import reads; an edited file imported through the page
// reaches the directory, the scanning service's mailslot hears the reload,
// the unchanged methods' "Mode" is written again and the sheet closes; a
// file refused at a line, and a missing import DLL, change nothing.
#include "ConfigObject.h"
#include "ConfigSample.h"
#include "DirectoryTestUtil.h"
#include "GuiTestKit.h"
#include "OutsideTestKit.h"
#include "PropTags.h"
#include "SheetTestKit.h"
#include "TestKit.h"
#include "resource.h"

#include <dlgs.h>
#include <prsht.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

ULONG Number(CConfigObject& cfg, ULONG tag) {
    ULONG v = 0;
    cfg.GetProperty(tag, &v);
    return v;
}

ULONG StoredNumber(ULONG tag) {
    CConfigObject cfg;
    cfg.m_strServerName = ComputerName().c_str();
    EXPECT_EQ(cfg.DoLoadReally(), S_OK);
    return Number(cfg, tag);
}

std::string Format(UINT id, const char* a, const char* b = nullptr) {
    char text[1024];
    snprintf(text, sizeof text, LanguageText(id).c_str(), a, b);
    return text;
}

// Names the file in the file dialog of this caption and presses OK.
void ChooseFile(Administrator& admin, const char* caption, const std::string& path) {
    HWND files = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (files = FindDialog(admin.Pid(), caption)) != nullptr; })) << caption;
    for (int id : {cmb13, edt1})
        if (HWND h = GetDlgItem(files, id)) CvxSetText(h, path.c_str());
    PostMessageA(files, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(files); }));
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

int LineOf(const std::string& text, const std::string& what) {
    size_t at = text.find(what);
    return at == std::string::npos ? 0 : 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

class ConfigImport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Directory(true));
        CConfigObject cfg;
        cfg.m_strServerName = ComputerName().c_str();
        FillSampleConfig(cfg);  // every setting the file carries
        StoreSheetBase(cfg);
        cfg.SetProperty(PR_MBSBLOCKSIZE, 700ul);
        cfg.SetProperty(PR_OA_ATT_SCANOPT, 1ul);  // the store's interface: "Mode" 2
        cfg.SetProperty(PR_OA_MSG_SCANOPT, 0ul);
        cfg.m_OASubjectList.RemoveAll();
        cfg.m_OASubjectList.AddTail("*prize*");
        ASSERT_EQ(cfg.SaveConfig(), S_OK);
        SetDword("Mode", 2);
        CreateDirectoryA("C:\\cfg", nullptr);
    }
};

TEST_F(ConfigImport, ExportedFileIsReadBackAndAnEditedImportReachesTheServerAndClosesTheSheet) {
    const std::string path = "C:\\cfg\\server.ini";
    HANDLE slot = CreateMailslotA("\\\\.\\mailslot\\TRSKUPDATE", 0, 0, nullptr);
    ASSERT_NE(slot, INVALID_HANDLE_VALUE);
    Administrator admin("");
    ASSERT_TRUE(admin.Sheet());
    CvxClickAsync(admin.Control(IDC_CONFIG_EXPORT));
    ChooseFile(admin, "Save As", path);
    EXPECT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_CFG_EXPORTED)));
    std::string text = testkit::ReadWholeFile(path);

    // The text import reads the file back to the stored settings.
    CConfigObject back;
    back.m_strServerName = ComputerName().c_str();
    CVX_IMPORT_ERROR err;
    ASSERT_TRUE(SUCCEEDED(back.ImportFromIni(path.c_str(), 0, err))) << static_cast<LPCSTR>(err.strKey);
    EXPECT_EQ(Number(back, PR_MBSBLOCKSIZE), 700u);
    EXPECT_EQ(Number(back, PR_OA_ATT_SCANOPT), 1u);
    ASSERT_EQ(back.m_OASubjectList.GetCount(), 1);
    EXPECT_EQ(back.m_OASubjectList.GetHead(), "*prize*");
    CString dir;
    back.GetProperty(PR_QTINE_DIRNAME, dir);
    EXPECT_EQ(dir, "C:\\qtine");

    // Edited and imported through the page.
    Replace(text, "OABlockSize=700", "OABlockSize=4242");
    testkit::WriteWholeFile(path, text);
    CvxClickAsync(admin.Control(IDC_CONFIG_IMPORT));
    ChooseFile(admin, "Open", path);
    EXPECT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_CFG_ASK_IMPORT)));
    EXPECT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_CFG_IMPORTED)));
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(admin.Sheet()); })) << "the sheet stays open";
    EXPECT_EQ(StoredNumber(PR_MBSBLOCKSIZE), 4242u);
    EXPECT_EQ(RegDword("Mode"), 2u);
    char msg[64] = "";
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(slot, msg, sizeof msg, &got, nullptr));
    EXPECT_EQ(std::string(msg).rfind("UPDATE<", 0), 0u) << msg;
    CloseHandle(slot);
}

TEST_F(ConfigImport, RefusedFileAndMissingImportDllChangeNothing) {
    const std::string path = "C:\\cfg\\bad.ini";
    const std::string text = "[Product]\r\nCode=$$CVX50E55$$\r\n[On-Access]\r\nOABlockAll=FALSE\r\nOABlockSize=0\r\n";
    testkit::WriteWholeFile(path, text);
    {
        Administrator admin("");
        ASSERT_TRUE(admin.Sheet());
        CvxClickAsync(admin.Control(IDC_CONFIG_IMPORT));
        ChooseFile(admin, "Open", path);
        EXPECT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_CFG_ASK_IMPORT)));
        const std::string key = "OABlockSize (line " + std::to_string(LineOf(text, "OABlockSize")) + ")";
        EXPECT_TRUE(admin.AnswerMessageBox(Format(IDS_CFG_BAD_VALUE, key.c_str(), "Integer 1 - 1023998976")));
        EXPECT_TRUE(IsWindow(admin.Sheet()));
        EXPECT_EQ(admin.PressOkAndWait(), 0);
    }
    EXPECT_EQ(StoredNumber(PR_MBSBLOCKSIZE), 700u);

    // The extension alone in a folder, without the import DLL beside it.
    const std::string folder = "C:\\noimport\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    for (const char* f : {"ZytSAdm.dll", "SAD50409.DLL"})
        ASSERT_TRUE(CopyFileA((outsidetest::BinDir() + f).c_str(), (folder + f).c_str(), FALSE)) << f;
    testkit::WriteWholeFile(path, "[Product]\r\nCode=$$CVX50E55$$\r\n[On-Access]\r\nOABlockSize=5\r\n");
    Administrator admin("/addin " + folder + "ZytSAdm.dll");
    ASSERT_TRUE(admin.Sheet());
    CvxClickAsync(admin.Control(IDC_CONFIG_IMPORT));
    ChooseFile(admin, "Open", path);
    EXPECT_TRUE(admin.AnswerMessageBox(LanguageText(IDS_CFG_ASK_IMPORT)));
    char expected[512];
    snprintf(expected, sizeof expected, LanguageText(IDS_CFG_IMPORT_FAILED).c_str(), "", 0x80004005u);
    EXPECT_TRUE(admin.AnswerMessageBox(expected));
    EXPECT_EQ(admin.PressOkAndWait(), 0);
    EXPECT_EQ(StoredNumber(PR_MBSBLOCKSIZE), 700u);
}

}  // namespace
