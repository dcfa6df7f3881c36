// The removal script loaded from records in the prefix: the order of its
// commands, the sections' counts and missing entries, long values, and a
// missing record.
#include "CvxSetupApp.h"
#include "RemovalScript.h"
#include "RemovalScriptRead.h"
#include "SetupServer.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One command as "kind:text:done".
std::vector<std::string> Commands(const UninstallScript* p)
{
    // Walks the script's command list from head to tail and keeps its order, so comparing the
    // result checks the order of the commands as well as their content. An empty list gives an
    // empty vector.
    std::vector<std::string> out;
    for (POSITION pos = p->m_Commands.GetHeadPosition(); pos;) {
        auto* c = static_cast<UninstallableCommand*>(p->m_Commands.GetNext(pos));
        std::string s;
        // The class found at run time picks the prefix. A command of none of the three classes
        // leaves s empty but is still listed, so a stray one makes the comparison fail.
        if (auto* v = dynamic_cast<UninstallableServer*>(c)) s = "S:" + std::string(v->m_strServer);
        if (auto* v = dynamic_cast<UninstallableDirectory*>(c)) s = "D:" + std::string(v->m_strPath);
        if (auto* v = dynamic_cast<UninstallableFile*>(c)) s = "F:" + std::string(v->m_strTarget);
        // A server SRV1 that is not yet done gives "S:SRV1:0:Server"; with a null m_pInfo the
        // string ends after the last colon.
        out.push_back(s + ":" + std::to_string(c->m_bDone) + ":" + std::string(c->m_pInfo ? c->m_pInfo->m_strName : ""));
    }
    return out;
}

std::string Record(const char* stem, const std::string& text)
{
    const std::string path = testkit::NewFolder(stem) + "Uninstll.ini";
    // EXPECT, not ASSERT, because a function that returns a value cannot use the latter.
    EXPECT_TRUE(testkit::WriteWholeFile(path, text));
    return path;
}

}  // namespace

TEST(RemovalScript, TypesInPriorityOrder)
{
    std::vector<std::string> names;
    for (UninstallInfo* p = UninstallInfo::GetFirst(); p; p = p->m_pNext) names.push_back(std::string(p->m_strName));
    EXPECT_EQ((std::vector<std::string>{"Server", "Script", "DIRECTORIES", "FILES"}), names);

    // A type of equal priority goes after those registered before it.
    struct Extra : UninstallInfo {
        using UninstallInfo::UninstallInfo;
        // The test looks at the type's place in the list and loads nothing, so a null context will
        // do.
        SaveLoadContext* CreateContext(ContextStore*, LPCSTR) override { return nullptr; }
    } extra("Extra", 600);
    // Constructing extra is enough to register it; nothing else happens between the two walks.
    names.clear();
    for (UninstallInfo* p = UninstallInfo::GetFirst(); p; p = p->m_pNext) names.push_back(std::string(p->m_strName));
    EXPECT_EQ((std::vector<std::string>{"Server", "Script", "DIRECTORIES", "Extra", "FILES"}), names);
}

// Written puts [FILES] before [DIRECTORIES], yet the directories are expected first: the order
// comes from the types, not from the record. Directories load with the done flag at 1, servers and
// files at 0. In Counts, FileCount=3 without a File2 still gives three commands, the middle one
// with an empty target.
TEST(RemovalScript, SectionsAndCounts)
{
    const std::string v450(450, 'q');
    struct Case {
        const char* name;
        std::string record;
        std::vector<std::string> commands;
    } cases[] = {
        {"Written",
         "[SERVERS]\r\nCount=1\r\nServer0=SRV1\r\n[FILES]\r\nFile1=C:\\a\\one.dll\r\nFile2=C:\\a\\two.dll\r\n"
         "FileCount=2\r\n[DIRECTORIES]\r\nDir1=C:\\a\r\nDir2=C:\\a\\b\r\nDirCount=2\r\n",
         {"S:SRV1:0:Server", "D:C:\\a:1:DIRECTORIES", "D:C:\\a\\b:1:DIRECTORIES", "F:C:\\a\\one.dll:0:FILES",
          "F:C:\\a\\two.dll:0:FILES"}},
        // Server0 without a count, no or a negative directory count, and a
        // file count beyond the keys present.
        {"Counts",
         "[SERVERS]\r\nServer0=SRV1\r\n[DIRECTORIES]\r\nDirCount=-3\r\nDir1=C:\\a\r\n[FILES]\r\nFileCount=3\r\n"
         "File1=one\r\nFile3=three\r\n",
         {"F:one:0:FILES", "F::0:FILES", "F:three:0:FILES"}},
        {"Long", "[SERVERS]\r\nCount=2\r\nServer0=" + v450 + "\r\nServer1=" + std::string(199, 's') + "\r\n",
         {"S:" + v450 + ":0:Server", "S:" + std::string(199, 's') + ":0:Server"}},
    };
    for (const Case& c : cases) {
        UninstallableActions actions;
        actions.Load(Record(c.name, c.record).c_str());
        // Commands dereferences the script, so a null one has to end the test here.
        ASSERT_NE(nullptr, actions.m_pScript) << c.name;
        EXPECT_EQ(c.commands, Commands(actions.m_pScript)) << c.name;
    }
}

TEST(RemovalScript, MissingRecordAndBoundedValues)
{
    UninstallableActions missing;
    missing.Load((testkit::NewFolder("ScrMissing") + "Uninstll.ini").c_str());
    // A missing record still yields a script object, just one without commands.
    ASSERT_NE(nullptr, missing.m_pScript);
    EXPECT_TRUE(Commands(missing.m_pScript).empty());

    // A value beyond the largest buffer is cut there, not read on without end.
    const std::string path = Record("ScrHuge", "[FILES]\r\nFileCount=1\r\nFile1=" + std::string(40000, 'h') + "\r\n");
    // One place of the buffer goes to the terminating null, hence the minus one. The constant has
    // to stay at or below 40000 for the value written here to be cut at all.
    EXPECT_EQ(std::string(cvxrec::kMaxScriptValue - 1, 'h'),
              std::string(GetProfileStringCS("FILES", "File1", "", path.c_str())));
    EXPECT_EQ("dflt", std::string(GetProfileStringCS("FILES", "File9", "dflt", path.c_str())));
}

TEST(RemovalScript, ServerLoadsTheRecordOfItsFolder)
{
    const std::string dir = testkit::NewFolder("ScrServer");
    ASSERT_TRUE(testkit::WriteWholeFile(dir + "Uninstll.ini", "[SERVERS]\r\nCount=1\r\nServer0=SRV9\r\n"));
    theApp.m_strComputerName = testkit::ComputerName().c_str();
    Server s(dir.c_str());
    // Loading does not refuse a foreign name: SRV9 is taken although the application's computer
    // name is this machine's. That refusal belongs to CUninstSvr::Uninstall.
    ASSERT_EQ(S_OK, s.LoadUninstallableActions());
    ASSERT_NE(nullptr, s.m_pUninstallActions->m_pScript);
    EXPECT_EQ((std::vector<std::string>{"S:SRV9:0:Server"}), Commands(s.m_pUninstallActions->m_pScript));
}
