// The older scanner's registry configuration carried into the Server:
// fixtures of its product key, on-access key and task list written to this
// test's prefix (values from the scanner's layout table), its mailboxes and
// folders resolved against the stand-in server, checked field by field.
#include "ConfigRecords.h"
#include "Conversion.h"
#include "CvxSetupApp.h"
#include "SetupServer.h"
#include "StandInServer.h"
#include "TestKit.h"
#include "UpgradeNames.h"

#include <gtest/gtest.h>

#include <shlwapi.h>

#include <string>
#include <variant>
#include <vector>

namespace {

using Value = std::variant<DWORD, std::string>;
// The type held in the variant decides the registry type: a DWORD is stored as REG_DWORD, a string
// as REG_SZ.
struct Entry {
    std::string key;  // below the product key ("" the key itself)
    std::string name;
    Value value;
};

// Entries are independent of one another: the key is created or opened anew for each, so they may
// come in any order. A string entry with an empty name stores no value and just makes the key
// exist.
void Write(const std::vector<Entry>& entries) {
    for (const auto& e : entries) {
        // The on-access and task keys are given relative to the product key, which is put in front
        // here.
        std::string path = std::string(kTorvaneProductKey) + (e.key.empty() ? "" : "\\" + e.key);
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        if (auto* d = std::get_if<DWORD>(&e.value))
            RegSetValueExA(h, e.name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(d), sizeof *d);
        else if (!e.name.empty()) {
            const std::string& t = std::get<std::string>(e.value);
            RegSetValueExA(h, e.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(t.c_str()), DWORD(t.size() + 1));
        }
        RegCloseKey(h);
    }
}

// The mark by which the conversion recognises the older scanner. The program's name is what
// counts: a folder in front, the "-poll" argument and the letter case do not matter, as the bare
// "CVXXPP.EXE" in the last test shows.
const std::vector<Entry> kMarked = {{"", "VrnPollEXE", std::string("c:\\torvane\\bin\\cvxxpp.exe -poll")}};
const std::string kOA = kTorvaneOnAccessKey;
const std::string kTasks = kTorvaneTasksKey;

// The list's order is kept, because the conversion adds at the front and the tests check the
// resulting reversal.
std::vector<std::string> Names(const CObList& list) {
    std::vector<std::string> out;
    for (POSITION pos = list.GetHeadPosition(); pos;) out.push_back(std::string(static_cast<CEIDOb*>(list.GetNext(pos))->GetFolderName()));
    return out;
}
std::vector<std::string> Texts(const CStringList& list) {
    std::vector<std::string> out;
    for (POSITION pos = list.GetHeadPosition(); pos;) out.push_back(std::string(list.GetNext(pos)));
    return out;
}
std::vector<std::pair<std::string, LONG>> Targets(const CEventObject& ev) {
    std::vector<std::pair<std::string, LONG>> out;
    for (POSITION pos = ev.m_ScanList.GetHeadPosition(); pos;) {
        auto* t = static_cast<CScanObject*>(ev.m_ScanList.GetNext(pos));
        EXPECT_GT(t->m_cbEntryID, 0u) << t->m_strName;
        out.push_back({std::string(t->m_strName), t->m_nType});
    }
    return out;
}
// Returns the first event with exactly this name, or null. The pointer still belongs to the
// Server's list and is valid as long as the event stays there.
CEventObject* EventNamed(Server& s, const std::string& name) {
    for (POSITION pos = s.ExtraSchedList.GetHeadPosition(); pos;) {
        auto* ev = static_cast<CEventObject*>(s.ExtraSchedList.GetNext(pos));
        if (std::string(ev->m_strName) == name) return ev;
    }
    return nullptr;
}

class Torvane : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why, publicPath;
        ASSERT_TRUE(PrepareServerForImport(&why, &publicPath)) << why;
    }
    void SetUp() override {
        // Removes the whole key tree, so that values of an earlier test or case cannot leak in.
        // The result is ignored because the key may not exist yet.
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, kTorvaneProductKey);
        theApp.m_strTempFolder = CString(testkit::NewFolder("torvane").c_str());
        // The temporary folder has to be set first, since the Server is built from it.
        s = std::make_unique<Server>(theApp.m_strTempFolder);
        s->m_strServer = testkit::ComputerName().c_str();
        s->m_nTorvaneUpgradeChoice = IDYES;
    }
    // The conversion object lives only for this call; what it produces stays in the Server.
    // IsChosen is expected to hold because SetUp answered the upgrade question with IDYES.
    HRESULT Convert() {
        ConversionTorvane conv(s.get());
        EXPECT_TRUE(conv.IsChosen());
        return conv.DoUpgrade();
    }
    std::unique_ptr<Server> s;
};

TEST_F(Torvane, TheProductKeyTheOnAccessScannerAndEachScanTaskReachTheServer) {
    Write(kMarked);
    // Of the on-access exclusions, Bob resolves to a mailbox and goes to ExclListOA, while
    // "Sales|2|x" and "sales|0" both go to FolderListOA, whatever follows the bar. The entry
    // without a bar and the unknown name are dropped without failing the conversion.
    Write({{"", "szQuarantineFolder", std::string("Sales")},
           {"", "szAdminName", std::string("Alice Example")},
           {kOA, "bScanCompressed", DWORD(1)},
           {kOA, "uScanAction", DWORD(77)},
           {kOA, "ExcludedItem_0", std::string("Recipients\\Bob Example|7|2")},
           {kOA, "ExcludedItem_1", std::string("Sales|2|x")},
           {kOA, "ExcludedItem_2", std::string("no bar here")},
           {kOA, "ExcludedItem_3", std::string("Nobody Known|2")},
           {kOA, "ExcludedItem_4", std::string("sales|0")},
           {kOA, "bScanAllMailAttachments", DWORD(1)},
           {kOA, "szFileExtensions", std::string("EXE  COM")},
           // Never converted: the two reserved names, types outside 10 to 12, a type stored as text.
           {kTasks + "\\dEFAULTtASK", "wTaskType", DWORD(10)},
           {kTasks + "\\UPDATE", "wTaskType", DWORD(11)},
           {kTasks + "\\Nine", "wTaskType", DWORD(9)},
           {kTasks + "\\Thirteen", "wTaskType", DWORD(13)},
           {kTasks + "\\TextType", "wTaskType", std::string("10")},
           // A limited list that excludes one of its own items.
           {kTasks + "\\TaskA", "wTaskType", DWORD(10)},
           {kTasks + "\\TaskA", "szTaskName", std::string("Limited")},
           {kTasks + "\\TaskA", "bScanCompressed", DWORD(1)},
           {kTasks + "\\TaskA", "uScanAction", DWORD(0)},
           {kTasks + "\\TaskA", "bScanAllFolders", DWORD(0)},
           {kTasks + "\\TaskA", "szScanItem0", std::string("Recipients\\Alice Example|2")},
           {kTasks + "\\TaskA", "szScanItem1", std::string("Sales|1")},
           {kTasks + "\\TaskA", "szScanItem2", std::string("Ghost Person|2")},
           {kTasks + "\\TaskA", "szScanItem3", std::string("Recipients\\Bob Example|2")},
           {kTasks + "\\TaskA", "ExcludedItem_0", std::string("SALES|1")},
           {kTasks + "\\TaskA", "bScanAllMailAttachments", DWORD(1)},
           {kTasks + "\\TaskA", "szFileExtensions", std::string("DOC XLS")},
           {kTasks + "\\TaskA", "wFlags", DWORD(0x0107)},
           // Everything but an excluded mailbox.
           {kTasks + "\\TaskB", "wTaskType", DWORD(12)},
           {kTasks + "\\TaskB", "szTaskName", std::string("Monthly")},
           {kTasks + "\\TaskB", "bScanAllFolders", DWORD(1)},
           {kTasks + "\\TaskB", "ExcludedItem_0", std::string("Recipients\\Bob Example|2")},
           {kTasks + "\\TaskB", "bScanAllMailAttachments", DWORD(0)},
           {kTasks + "\\TaskB", "szFileExtensions", std::string("ZIP")},
           {kTasks + "\\TaskB", "wFlags", DWORD(0x0500)}});
    // Values that are already there before the conversion: the folder and the extension must be
    // gone afterwards, and OAScanWhat must change from 0 to 2.
    s->FolderListOD.AddTail(new CEIDOb(nullptr, 0, "Public\\Earlier"));
    s->Extensions.AddTail("EARLIER");
    s->OAScanWhat = 0;
    ASSERT_EQ(Convert(), S_OK);

    EXPECT_EQ(std::string(s->QTine), "Sales");
    EXPECT_EQ(s->QTineType, 0);
    // A length above 0 shows that "Sales" was found as a folder on the server and not merely
    // copied as text.
    EXPECT_GT(s->cbQtine, 0u);
    ASSERT_EQ(s->OblList.GetCount(), 1);
    auto* admin = static_cast<CNotifyObject*>(s->OblList.GetHead());
    EXPECT_EQ(std::string(admin->m_strOrgSite), " ");
    EXPECT_EQ(std::string(admin->m_strDisplayName), "Alice Example");
    EXPECT_EQ(std::string(admin->m_strEmailAddress), "Alice Example");
    EXPECT_EQ(std::string(admin->m_strAddressType), "EX");
    EXPECT_GT(admin->m_cbEntryID, 0u);

    // Compressed files and all attachments are both switched on here, giving 0x0F in the low byte;
    // with neither on, as for "Monthly", it is 0x03. The one on-access key fills the mailbox
    // fields as well.
    EXPECT_EQ(s->OAScanOpts, 0x0800000Fu);
    EXPECT_EQ(s->MBScanOpts, 0x0800000Fu);
    EXPECT_EQ(s->OAScanAction, 0x200u);
    EXPECT_EQ(s->MBScanAction, 0x200u);
    EXPECT_EQ(Names(s->ExclListOA), std::vector<std::string>{"Recipients\\Bob Example"});
    // Each entry is put in front, so the later "sales" precedes "Sales"; names differing only in
    // case are both kept.
    EXPECT_EQ(Names(s->FolderListOA), (std::vector<std::string>{"sales", "Sales"}));
    EXPECT_EQ(s->OAScanWhat, 2u);
    EXPECT_EQ(s->MBScanSel, 1u);
    EXPECT_EQ(s->FoldScanSel, 1u);
    // "EXE  COM" is split at spaces and each part put in front, which reverses the order; the
    // double space yields no empty entry.
    EXPECT_EQ(Texts(s->MailboxExtensions), (std::vector<std::string>{"COM", "EXE"}));
    EXPECT_EQ(Texts(s->FoldExtensions), (std::vector<std::string>{"COM", "EXE"}));

    // Two events, the second task's in front; the Server keeps the second's on-demand fields.
    ASSERT_EQ(s->ExtraSchedList.GetCount(), 2);
    auto* monthly = static_cast<CEventObject*>(s->ExtraSchedList.GetHead());
    auto* limited = static_cast<CEventObject*>(s->ExtraSchedList.GetTail());
    EXPECT_EQ(std::string(limited->m_strName), "Limited");
    EXPECT_EQ(std::string(limited->m_strDescription), "Limited");
    EXPECT_EQ(limited->m_nType, 0);  // kind 1: once
    EXPECT_EQ(limited->m_nInterval, 1);
    EXPECT_EQ(limited->m_bUntil, 0u);
    EXPECT_EQ(limited->m_dwScanFlags, 0x0800000Fu);
    EXPECT_EQ(limited->m_dwScanAction, 0x200u);  // whatever the value
    // bScanAllFolders 0 gives scan type 1, a list of chosen items; "Monthly" below has it at 1 and
    // gets type 2.
    EXPECT_EQ(limited->m_nScanType, 1);
    EXPECT_EQ(limited->m_nSelectFiles, 1);
    EXPECT_EQ(Texts(limited->m_ExtList), (std::vector<std::string>{"XLS", "DOC"}));
    // FolderListOD held Bob, Alice (each put in front, Sales taken out, Ghost unresolved);
    // the scan list is the reverse, a mailbox as type 6.
    EXPECT_EQ(Targets(*limited), (std::vector<std::pair<std::string, LONG>>{{"Recipients\\Alice Example", 6},
                                                                            {"Recipients\\Bob Example", 6}}));
    EXPECT_EQ(std::string(monthly->m_strName), "Monthly");
    EXPECT_EQ(monthly->m_nType, 1);
    EXPECT_EQ(monthly->m_nUnit, 3);
    EXPECT_EQ(std::string(monthly->m_strUnit), "Months");
    EXPECT_EQ(monthly->m_dwScanFlags, 0x08000003u);
    // This task has no uScanAction at all, so the action stays 0. "Limited" stores the value 0 and
    // still gets 0x200: the value's presence counts, not its number.
    EXPECT_EQ(monthly->m_dwScanAction, 0u);
    EXPECT_EQ(monthly->m_nScanType, 2);
    // bScanAllMailAttachments is 0 for this task, so its "ZIP" is not taken over; "Limited" has it
    // at 1 and keeps its two extensions.
    EXPECT_EQ(monthly->m_nSelectFiles, 0);
    EXPECT_EQ(monthly->m_ExtList.GetCount(), 0);
    // With scan type 2 the target list names what is left out, here the excluded mailbox, and not
    // what is scanned.
    EXPECT_EQ(Targets(*monthly), (std::vector<std::pair<std::string, LONG>>{{"Recipients\\Bob Example", 6}}));
    EXPECT_EQ(s->ODScanOpts, 0x08000003u);
    EXPECT_EQ(s->ODScanAction, 0u);
    EXPECT_EQ(s->ODScanWhat, 2u);
    EXPECT_EQ(s->ODScanSel, 0u);
    // Neither the earlier folder nor the first task's mailboxes remain, so the list is started
    // afresh for each task.
    EXPECT_EQ(Names(s->FolderListOD), std::vector<std::string>{"Recipients\\Bob Example"});
    EXPECT_EQ(s->Extensions.GetCount(), 0);
}

// The kind is the low four bits of the second byte of wFlags: 0x01FF and 0xF500 give 1 and 5,
// whatever the other bits are. Kind 1 alone yields type 0; kinds 0 and 15, which have no unit of
// their own, come out as weeks like kind 4.
TEST_F(Torvane, TheScheduleKindGivesTheEventsTypeAndUnit) {
    struct {
        const char* task;
        DWORD flags;
        LONG type, unit;
        const char* text;
    } cases[] = {{"K0", 0x0000, 1, 2, "Weeks"},  {"K1", 0x01FF, 0, 0, ""},      {"K2", 0x0200, 1, 0, "Hours"},
                 {"K3", 0x0300, 1, 1, "Days"},   {"K4", 0x0400, 1, 2, "Weeks"}, {"K5", 0xF500, 1, 3, "Months"},
                 {"K15", 0x0F00, 1, 2, "Weeks"}};
    Write(kMarked);
    // Creates an empty on-access key. Without that key the conversion would stop with an error
    // before it reached the tasks.
    Write({{kOA, "", std::string()}});
    for (const auto& c : cases)
        Write({{kTasks + "\\" + c.task, "wTaskType", DWORD(11)},
               {kTasks + "\\" + c.task, "szTaskName", std::string(c.task)},
               {kTasks + "\\" + c.task, "wFlags", c.flags}});
    // A task without wFlags is still converted, but its unit text stays empty, unlike K0, whose
    // stored 0 gives "Weeks".
    Write({{kTasks + "\\NoFlags", "wTaskType", DWORD(11)}, {kTasks + "\\NoFlags", "szTaskName", std::string("NoFlags")}});
    ASSERT_EQ(Convert(), S_OK);
    ASSERT_EQ(s->ExtraSchedList.GetCount(), int(std::size(cases)) + 1);
    for (const auto& c : cases) {
        CEventObject* ev = EventNamed(*s, c.task);
        ASSERT_NE(ev, nullptr) << c.task;
        EXPECT_EQ(ev->m_nType, c.type) << c.task;
        EXPECT_EQ(ev->m_nUnit, c.unit) << c.task;
        EXPECT_EQ(std::string(ev->m_strUnit), c.text) << c.task;
    }
    CEventObject* none = EventNamed(*s, "NoFlags");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(std::string(none->m_strUnit), "");
}

TEST_F(Torvane, WithoutTheOlderScannersKeysNothingIsConvertedAndWithoutTasksOnlyTheScanner) {
    struct {
        const char* what;
        std::vector<Entry> entries;
        HRESULT hr;
        // Says whether the on-access settings should reach the Server. The failing cases mostly
        // carry a uScanAction as well, which would turn the action into 0x200 if the conversion
        // went on too far.
        bool converted;
    } cases[] = {
        {"no product key", {}, HRESULT(0x80070001L), false},
        {"no VrnPollEXE", {{"", "szAdminName", std::string("Alice Example")}, {kOA, "uScanAction", DWORD(1)}},
         HRESULT(0x80070001L), false},
        {"VrnPollEXE as a number", {{"", "VrnPollEXE", DWORD(1)}, {kOA, "uScanAction", DWORD(1)}}, HRESULT(0x80070001L),
         false},
        {"another program", {{"", "VrnPollEXE", std::string("C:\\Torvane\\Poller.exe")}, {kOA, "uScanAction", DWORD(1)}},
         HRESULT(0x80070490L), false},
        {"no on-access key", {{"", "VrnPollEXE", std::string("CVXXPP.EXE")}, {"", "szAdminName", std::string("Alice Example")}},
         HRESULT(0x80070001L), false},
        // The first exclusion missing ends the list before the second.
        {"no task list",
         {{"", "VrnPollEXE", std::string("CVXXPP.EXE")},
          {kOA, "uScanAction", DWORD(1)},
          {kOA, "ExcludedItem_1", std::string("Sales|1")}},
         S_OK, true},
    };
    for (const auto& c : cases) {
        // Called again by hand so that each case starts with no product key and a new Server; it
        // has to come before Write, whose keys it would delete.
        SetUp();
        Write(c.entries);
        // Taken before the conversion, so that a failed case can be checked for unchanged values
        // without knowing the Server's defaults.
        const DWORD opts = s->OAScanOpts, action = s->OAScanAction;
        EXPECT_EQ(Convert(), c.hr) << c.what;
        // This covers the case without an on-access key too: its administrator name would resolve,
        // yet nothing from the product key may be applied when the conversion fails.
        EXPECT_TRUE(s->OblList.IsEmpty()) << c.what;
        EXPECT_TRUE(s->FolderListOA.IsEmpty()) << c.what;
        EXPECT_TRUE(s->ExtraSchedList.IsEmpty()) << c.what;
        // The converted case sets neither compressed files nor all attachments, hence 0x03 in the
        // low byte.
        EXPECT_EQ(s->OAScanOpts, c.converted ? 0x08000003u : opts) << c.what;
        EXPECT_EQ(s->OAScanAction, c.converted ? 0x200u : action) << c.what;
    }
}

}  // namespace
