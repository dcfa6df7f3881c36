// The outbreak pipe served in this process, each command sent by the real
// client program (flarewatch.exe): the replies, the settings each command
// changes and its UNDO restores, refused requests, a save that fails, and
// the programs ODS and UPDATE start.
#include "OutbreakActions.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "OutsideTestKit.h"

#include <gtest/gtest.h>

namespace {

// What a test and the save callback share: the number of calls so far, and the result to return
// next, set to E_FAIL to make saves fail.
struct Saves {
    int count = 0;
    HRESULT result = S_OK;
};

// The server passes links.pContext back as p. The call is counted before the result is returned,
// so a failed save counts too.
HRESULT Save(void* p) {
    auto* s = static_cast<Saves*>(p);
    ++s->count;
    return s->result;
}

// Copies from head to tail, so a comparison also checks the order of the list.
std::vector<std::string> Items(const CStringList& list) {
    std::vector<std::string> out;
    for (POSITION pos = list.GetHeadPosition(); pos;) out.push_back((LPCSTR)list.GetNext(pos));
    return out;
}

class OutbreakPipe : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeCriticalSection(&lock);
        prog = outsidetest::NewFolder("obprog");
        stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        COutbreakLinks links;
        links.pConfig = &config;
        links.pSettingsLock = &lock;
        links.hListenerStop = stop;
        links.strProgramFolder = prog.c_str();
        links.pfnSaveAndPublish = Save;
        links.pContext = &saves;
        server = new COutbreakActions(links);
        ASSERT_TRUE(server->StartServer());
    }
    // The order matters: the listener is told to stop and waited for before its object goes, and
    // the event and the lock it was lent in SetUp go last.
    void TearDown() override {
        SetEvent(stop);
        EXPECT_TRUE(server->Wait(30000));
        delete server;
        CloseHandle(stop);
        DeleteCriticalSection(&lock);
    }
    // The reply to the tokens, through the client program.
    std::string Send(const std::string& args) {
        auto r = outsidetest::RunCaptured("\"" + outsidetest::BinDir() + "flarewatch.exe\" " + args);
        // The client exits with 0 for a FAILED or an empty reply as well, so a refusal shows in
        // the text alone.
        EXPECT_EQ(r.exitCode, 0) << args;
        return r.output;
    }
    ULONG Get(ULONG tag) {
        ULONG ul = 0;
        config.GetProperty(tag, &ul);
        return ul;
    }
    CConfigObject config;
    CRITICAL_SECTION lock;
    HANDLE stop = nullptr;
    std::string prog;
    Saves saves;
    COutbreakActions* server = nullptr;
};

// A MAPI property tag: the low word 0003 is the type, a long, and the high word is the property's
// id.
const ULONG kBlock = 0x00730003;

} // namespace

TEST_F(OutbreakPipe, BlockAllAndItsUndoKeepTheLists) {
    config.SetProperty(kBlock, 0x26ul);
    config.m_BlockExtList.AddTail("EXE");
    EXPECT_EQ(Send("BLOCKALL"), "<OK><38>\n");
    // The reply's 38 is the old mask 0x26. Bits 0x02 and 0x04 go, 0x01 is set and 0x20 stays: 0x20
    // + 0x01 = 0x21.
    EXPECT_EQ(Get(kBlock), 0x21u);
    // All attachments blocked: BLOCKITEM changes no list and says so.
    EXPECT_EQ(Send("BLOCKITEM EXT VBS"), "<OK><33><0>\n");
    EXPECT_EQ(Items(config.m_BlockExtList), (std::vector<std::string>{"EXE"}));
    EXPECT_EQ(Send("UNDO BLOCKITEM 33 0"), "<OK>\n");
    EXPECT_EQ(Items(config.m_BlockExtList), (std::vector<std::string>{"EXE"}));
    EXPECT_EQ(Send("UNDO BLOCKALL 38"), "<OK>\n");
    EXPECT_EQ(Get(kBlock), 0x26u);
    EXPECT_EQ(Items(config.m_BlockExtList), (std::vector<std::string>{"EXE"}));
    EXPECT_EQ(saves.count, 3);  // the BLOCKITEM that changed nothing saved nothing
}

TEST_F(OutbreakPipe, BlockItemPutsItemsFirstAndUndoRestoresTheList) {
    config.m_BlockExtList.AddTail("EXE");
    EXPECT_EQ(Send("BLOCKITEM EXT VBS SCR"), "<OK><0><2><EXE>\n");
    // The mask was 0 before this command, so EXE is replaced and not kept behind the new items;
    // the reply carries it for UNDO. Once bit 0x02 is set, as for COM below, the items already
    // listed stay.
    EXPECT_EQ(Items(config.m_BlockExtList), (std::vector<std::string>{"VBS", "SCR"}));
    EXPECT_EQ(Get(kBlock), 0x02u);
    EXPECT_EQ(Send("BLOCKITEM EXT COM"), "<OK><2><2><VBS><SCR>\n");
    EXPECT_EQ(Items(config.m_BlockExtList), (std::vector<std::string>{"COM", "VBS", "SCR"}));
    // UNDO works from its arguments alone: those of the first reply lead back past the second
    // command too, to mask 0 and the list EXE.
    EXPECT_EQ(Send("UNDO BLOCKITEM 0 2 EXE"), "<OK>\n");
    EXPECT_EQ(Items(config.m_BlockExtList), (std::vector<std::string>{"EXE"}));
    EXPECT_EQ(Get(kBlock), 0u);
    // One carriage return before the line feed is not an item.
    EXPECT_EQ(Send("--raw \"<BLOCKITEM><FILE><a.exe>\\r\\n\""), "<OK><0><4>\n");
    EXPECT_EQ(Items(config.m_BlockNameList), (std::vector<std::string>{"a.exe"}));
}

TEST_F(OutbreakPipe, ChangesAndTheirUndo) {
    config.SetProperty(0x00160003, 0x200ul);
    config.SetProperty(0x00210003, 0x80ul);
    config.SetProperty(0x00150003, 0x180000ul);
    config.SetProperty(0x00200003, 0x180000ul);
    config.SetProperty(0x00610003, 1ul);
    config.SetProperty(0x00570003, 2ul);
    // Of 0x180000 only bit 0x100000 (1048576) is reported and cleared, which leaves 0x80000. UNDO
    // adds it again: 0x80000 + 0x100000 = 0x180000.
    EXPECT_EQ(Send("DELETE"), "<OK><512><128><1048576><1048576>\n");
    EXPECT_EQ(Get(0x00160003), 0x8000u);
    EXPECT_EQ(Get(0x00150003), 0x80000u);
    EXPECT_EQ(Send("UNDO DELETE 512 128 1048576 1048576"), "<OK>\n");
    EXPECT_EQ(Get(0x00160003), 0x200u);
    EXPECT_EQ(Get(0x00150003), 0x180000u);

    EXPECT_EQ(Send("INCSCAN"), "<OK><1572864><1><1572864><2>\n");
    EXPECT_EQ(Get(0x00150003), 0x0408000Fu);
    EXPECT_EQ(Get(0x00610003), 0u);
    // The arguments are not in the order of the reply: that one alternates large and small values,
    // while UNDO takes the two large ones first.
    EXPECT_EQ(Send("UNDO INCSCAN 1572864 1572864 1 2"), "<OK>\n");
    EXPECT_EQ(Get(0x00200003), 0x180000u);
    EXPECT_EQ(Get(0x00610003), 1u);

    const ULONG notify[7] = {0x00660003, 0x000C0003, 0x000D0003, 0x000E0003, 0x000F0003, 0x00680003, 0x006A0003};
    // Seven different values, so that two swapped positions in the reply or in UNDO would show.
    for (ULONG i = 0; i < 7; ++i) config.SetProperty(notify[i], i + 1);
    EXPECT_EQ(Send("DECNOT"), "<OK><1><2><3><4><5><6><7>\n");
    for (ULONG tag : notify) EXPECT_EQ(Get(tag), 0u);
    EXPECT_EQ(Send("UNDO DECNOT 1 2 3 4 5 6 7"), "<OK>\n");
    for (ULONG i = 0; i < 7; ++i) EXPECT_EQ(Get(notify[i]), i + 1);
}

TEST_F(OutbreakPipe, RefusedRequestsAndFailedSaves) {
    // A known command with bad arguments is answered FAILED, an unknown or blank one with nothing
    // at all.
    struct Case {
        const char* args;
        const char* reply;
    } cases[] = {
        {"BLOCKITEM FILE", "<FAILED>\n"},
        {"BLOCKITEM ZIP a", "<FAILED>\n"},
        {"UNDO", "<FAILED>\n"},
        {"UNDO INCSCAN 1 2", "<FAILED>\n"},
        {"NOSUCH", ""},
        {"--raw \"\\n\"", ""},
        {"GETADMIN", "<OK><>\n"},
        {"ODS", "<FAILED>\n"},  // no Brelm.exe beside the program
    };
    for (const Case& c : cases) EXPECT_EQ(Send(c.args), c.reply) << c.args;
    // Saves fail from here on: BLOCKALL is refused, while GETADMIN still answers.
    saves.result = E_FAIL;
    EXPECT_EQ(Send("BLOCKALL"), "<FAILED>\n");
    config.m_NotifyList.AddTail(new CNotifyObject("", "Admin", "SMTP", nullptr, 0, "admin@lab.corvane.example"));
    EXPECT_EQ(Send("GETADMIN"), "<OK><admin@lab.corvane.example>\n");
}

TEST_F(OutbreakPipe, UpdateAndScanStartTheirPrograms) {
    ASSERT_TRUE(CopyFileA((outsidetest::BinDir() + "VOMEX32.exe").c_str(), (prog + "VOMEX32.EXE").c_str(), FALSE));
    // ODS needs this name in the program folder; without it the reply is FAILED, as in the test
    // before.
    ASSERT_TRUE(CopyFileA((outsidetest::BinDir() + "VOMEX32.exe").c_str(), (prog + "Brelm.exe").c_str(), FALSE));
    char windows[MAX_PATH];
    std::string runs = std::string(windows, GetWindowsDirectoryA(windows, MAX_PATH)) + "\\Vomex32.runs";
    DeleteFileA(runs.c_str());
    EXPECT_EQ(Send("UPDATE"), "<OK>\n");  // answered after the program ended
    EXPECT_EQ(outsidetest::ReadWholeFile(runs), "ran\t\r\n");
    EXPECT_EQ(Send("ODS"), "<OK>\n");
}
