// CConfigObject's tags and lists, the events' run state in the registry,
// and the MISCUTIL_ helpers.
#include "ConfigNames.h"
#include "ConfigObject.h"
#include "ConfigTrace.h"
#include "MiscUtil.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The sink is a plain function with no object to carry state, so the captured lines sit at
// namespace scope. Each text is copied into a std::string and stays readable after the call that
// traced it has returned.
std::vector<std::string> g_trace;
void Capture(LPCSTR text) { g_trace.push_back(text); }

// Catches the configuration trace for each test. SetUp empties the lines of the test before and
// then installs the sink; TearDown takes it out again, so code running between tests adds nothing.
class ConfigObject : public ::testing::Test {
protected:
    void SetUp() override {
        g_trace.clear();
        CvxSetConfigTraceSink(Capture);
    }
    void TearDown() override { CvxSetConfigTraceSink(nullptr); }
    // Compares the whole line, not a prefix, so an expected text must match the trace to the last
    // character.
    static bool Traced(const std::string& line) {
        return std::find(g_trace.begin(), g_trace.end(), line) != g_trace.end();
    }
};

}  // namespace

TEST_F(ConfigObject, DefaultsAndTagForms) {
    CConfigObject cfg;
    ULONG v = 0;
    EXPECT_EQ(cfg.GetProperty(PR_QTINE_TYPE, &v), S_OK);
    // The quarantine type starts as all ones while the other number tags start at 0, which is why
    // the loop below passes over it.
    EXPECT_EQ(v, 0xFFFFFFFFu);
    for (ULONG tag : CConfigObject::s_numberTags) {
        if (tag == PR_QTINE_TYPE) continue;
        // Preset to a value that is no default: a read that returned S_OK without storing anything
        // would leave 7 and fail.
        v = 7;
        ASSERT_EQ(cfg.GetProperty(tag, &v), S_OK);
        EXPECT_EQ(v, 0u) << std::hex << tag;
    }
    // A text tag through the number form, a number tag through the text form,
    // and a tag of no setting: E_FAIL, nothing stored, output untouched.
    EXPECT_EQ(cfg.SetProperty(PR_QTINE_DIRNAME, 5ul), E_FAIL);
    CString s = "kept";
    EXPECT_EQ(cfg.GetProperty(PR_MBSCANOPT, s), E_FAIL);
    EXPECT_EQ(s, "kept");
    // Drops the lines of the calls above, so that the missing END below speaks for this call
    // alone.
    g_trace.clear();
    EXPECT_EQ(cfg.SetProperty(0x12340003ul, 1ul), E_FAIL);
    // START is traced even for a tag that is then refused; END comes only when the call succeeds.
    // The value is printed in decimal.
    EXPECT_TRUE(Traced("<CConfigObject::SetProperty(ULONG)>START 0x12340003 = 1"));
    EXPECT_FALSE(Traced("<CConfigObject::SetProperty(ULONG)>END"));
    // List tags are the packed form's only.
    v = 9;
    EXPECT_EQ(cfg.GetProperty(PR_MBSBLOCKEXT, &v), E_FAIL);
    EXPECT_EQ(v, 9u);

    ASSERT_EQ(cfg.SetProperty(PR_QTINE_DIRNAME, CString("C:\\Q")), S_OK);
    ASSERT_EQ(cfg.GetProperty(PR_QTINE_DIRNAME, s), S_OK);
    EXPECT_EQ(s, "C:\\Q");
    // The tag is traced in hex without leading zeros: 0x0071001E appears as 0x71001e.
    EXPECT_TRUE(Traced("<CConfigObject::GetProperty(STRING)>END 0x71001e = C:\\Q"));
    // The low half of a tag is its type, 0x0003 for a number and 0x001E for a text. The section
    // table further down holds 45 tags of the first kind and 22 of the second, so a new
    // single-valued setting changes both that table and these counts.
    EXPECT_EQ(std::size(CConfigObject::s_numberTags), 45u);
    EXPECT_EQ(std::size(CConfigObject::s_textTags), 22u);
}

// The install blob is cleared together with the lists, while number and text settings stay. The
// notify record is made with new and left to the configuration object; the test never deletes it.
TEST_F(ConfigObject, CleanUpListsKeepsSettings) {
    CConfigObject cfg;
    cfg.m_BlockExtList.AddTail("EXE");
    cfg.m_NotifyList.AddTail(new CNotifyObject("o", "d", "EX", nullptr, 0, "e"));
    const BYTE b[] = {1, 2};
    cfg.SetInstallBlob(b, 2);
    cfg.SetProperty(PR_LOG_SIZE, 5ul);
    cfg.SetProperty(PR_LOG_PATH, CString("C:\\Log"));
    EXPECT_EQ(cfg.CleanUpLists(), S_OK);
    EXPECT_TRUE(cfg.m_BlockExtList.IsEmpty());
    EXPECT_TRUE(cfg.m_NotifyList.IsEmpty());
    EXPECT_EQ(cfg.m_cbQtineEID, 0u);
    ULONG v = 0;
    CString s;
    cfg.GetProperty(PR_LOG_SIZE, &v);
    cfg.GetProperty(PR_LOG_PATH, s);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(s, "C:\\Log");
}

TEST_F(ConfigObject, ReplaceTextNoCase) {
    struct Case {
        const char *target, *find, *repl, *want;
    } cases[] = {
        {"AxBXC", "x", "r", "ArBrC"},
        {"abc", "z", "q", "abc"},
        {"aXa", "a", "aa", "aaXaa"},  // the inserted text is not searched again
        {"C:\\PROG\\x C:\\prog\\y", "c:\\Prog", "<%%InstallDir%%>", "<%%InstallDir%%>\\x <%%InstallDir%%>\\y"},
    };
    // Both spellings of the directory in the last case match, and the text around them keeps its
    // own case. In the third case a search that went back over the inserted "aa" would find "a"
    // again and never end.
    for (const auto& c : cases) {
        CString t = c.target;
        ReplaceTextNoCase(t, c.find, c.repl);
        EXPECT_EQ(t, c.want) << c.target;
    }
}

// A null blob pointer gives E_POINTER even though the size pointer is good. On success the
// function hands over a buffer made with new[], which the caller must release with delete[].
TEST_F(ConfigObject, SubjectSectionNeedsBothOutputs) {
    CConfigObject cfg;
    CStringList subjects;
    LPBYTE blob = nullptr;
    ULONG cb = 0;
    EXPECT_EQ(cfg.SaveSubjectBlockingAll(subjects, 0, PR_MBSOASUBJECTS, PR_MBSOABLOCKFLAGS, "TRSKOASUBJBLOCK",
                                         nullptr, &cb),
              E_POINTER);
    ASSERT_EQ(cfg.SaveSubjectBlockingAll(subjects, 0x1000000, PR_MBSOASUBJECTS, PR_MBSOABLOCKFLAGS,
                                         "TRSKOASUBJBLOCK", &blob, &cb),
              S_OK);
    cvxblob::Section s;
    ASSERT_EQ(cvxblob::Unpack({blob, cb}, s), cvxblob::kOk);
    ASSERT_EQ(s.props.size(), 1u);  // an empty list is left out
    // With the subject list left out, the flags become the first and only property, so a reader
    // must go by tag and not by position.
    EXPECT_EQ(s.props[0].ul, 0x1000000u);
    delete[] blob;
}

// The twelve sections with their properties in the stored order, for an
// object whose lists all hold entries.
TEST_F(ConfigObject, SectionsAndTheirPropertyOrder) {
    CConfigObject cfg;
    const BYTE e[] = {1};
    // An empty list can drop its tags from a section, so each list named here gets one entry.
    // m_EventList stays empty on purpose: the schedule tag 0x00361102 is expected all the same.
    cfg.m_NotifyList.AddTail(new CNotifyObject("o", "d", "EX", e, 1, "m"));
    cfg.m_TrustList.AddTail(new CTrustObject("o", "d", "EX", e, 1, "m"));
    cfg.m_OAMailboxList.AddTail(new CScanObject("a", e, 1, 6, 0));
    cfg.m_FolderList.AddTail(new CScanObject("f", e, 1, 3, 1));
    cfg.m_ODList.AddTail(new CScanObject("o", e, 1, 3, 1));
    for (CStringList* l : {&cfg.m_OAExtList, &cfg.m_BlockExtList, &cfg.m_BlockNameList, &cfg.m_FolderExtList,
                           &cfg.m_ODExtList, &cfg.m_UpdateServerList, &cfg.m_OASubjectList, &cfg.m_ODSubjectList})
        l->AddTail("x");
    // The tags are spelled as numbers, so a changed PR_ constant shows up here too. They are
    // compared in sequence and are not sorted: TRSKNTFY begins with 0x000D before 0x000C.
    struct Want {
        const char* name;
        std::vector<ULONG> tags;
    } want[] = {
        {"TRSKINSTALL", {0x0050001E, 0x0051001E}},
        {"TRSKADMIN", {0x0004001E, 0x0006001E, 0x00051102, 0x00071102, 0x0008101E, 0x0009101E, 0x000A101E,
                       0x000B101E, 0x00700003, 0x0071001E, 0x0072001E}},
        {"TRSKNTFY", {0x000D0003, 0x000C0003, 0x000E0003, 0x000F0003, 0x0010001E, 0x0011001E, 0x0012001E,
                      0x0013001E, 0x0014001E, 0x00660003, 0x00680003, 0x0067001E, 0x006A0003, 0x0069001E,
                      0x007D001E, 0x007E001E, 0x007F001E, 0x0080001E, 0x0081001E, 0x0082001E, 0x0083001E}},
        {"TRSKMBONACCESS", {0x00150003, 0x00160003, 0x00610003, 0x00770003, 0x00780003, 0x00790003, 0x007A0003,
                            0x00171102, 0x0018101E, 0x0062101E, 0x00730003, 0x00740003, 0x0075101E, 0x0076101E}},
        {"TRSKFOLDONACCESS", {0x001A0003, 0x001B0003, 0x00190003, 0x00590003, 0x001C1102, 0x001D101E, 0x001E1003,
                              0x0060101E}},
        {"TRSKONDEMAND", {0x00200003, 0x00210003, 0x001F0003, 0x00570003, 0x007B0003, 0x007C0003, 0x00221102,
                          0x0023101E, 0x00241003, 0x00251003, 0x0058101E, 0x006B0003, 0x006C0003, 0x006D0003}},
        {"TRSKSCHEDULE", {0x00361102}},
        {"TRSKTRUST", {0x00400003, 0x00411102, 0x0042101E, 0x0043101E, 0x0044101E, 0x0045101E, 0x00980003}},
        {"TRSKLOG", {0x00460003, 0x00470003, 0x00480003, 0x00490003, 0x004A0003, 0x004B0003, 0x004C0003,
                     0x004D0003, 0x004E001E, 0x004F0003}},
        {"TRSKUPDATE", {0x00540003, 0x0055001E, 0x00650003, 0x0056101E}},
        {"TRSKOASUBJBLOCK", {0x0090101E, 0x00910003}},
        {"TRSKODSUBJBLOCK", {0x0092101E, 0x00930003}},
    };
    std::vector<cvxblob::Section> sections;
    ASSERT_EQ(cfg.BuildSections(sections), S_OK);
    // Must stop the test on a mismatch, since the loop indexes both tables with one counter and
    // sections[7] is read after it.
    ASSERT_EQ(sections.size(), std::size(want));
    for (size_t i = 0; i < sections.size(); ++i) {
        EXPECT_TRUE(sections[i].NameIs(want[i].name)) << want[i].name;
        std::vector<ULONG> tags;
        for (const auto& p : sections[i].props) tags.push_back(p.tag);
        EXPECT_EQ(tags, want[i].tags) << want[i].name;
    }
    // Display name and org/site come in the opposite order in the trust group.
    auto& trust = sections[7].props;
    // Positions 0 and 1 are the number 0x0040 and the binary list 0x0041; the two text lists
    // follow. The record was built with "o" first and "d" second, so they come out swapped.
    EXPECT_EQ(trust[2].texts[0], "d");
    EXPECT_EQ(trust[3].texts[0], "o");
}

// A subject section byte by byte: name, header, two records, the list's
// offset table and text.
TEST_F(ConfigObject, SubjectSectionBytes) {
    CConfigObject cfg;
    CStringList subjects;
    subjects.AddTail("Hi");
    LPBYTE blob = nullptr;
    ULONG cb = 0;
    ASSERT_EQ(cfg.SaveSubjectBlockingAll(subjects, 0x03000000, PR_MBSODSUBJECTS, PR_MBSODBLOCKFLAGS, "AB", &blob, &cb),
              S_OK);
    // Offsets count from the first record, not from the start of the blob: two records of 16 bytes
    // put the list data at 32, and its one 4-byte offset puts the text at 36. The 18 bytes of name
    // and header are not included. Numbers are little-endian, so 0x03000000 ends in the byte 3.
    const BYTE want[] = {
        'A', 0, 'B', 0, 0, 0,                       // name
        0x10, 0x10, 0x10, 0x10, 1, 0, 0, 0, 2, 0, 0, 0,  // signature, version, count
        0x1E, 0x10, 0x92, 0x00, 0, 0, 0, 0, 1, 0, 0, 0, 32, 0, 0, 0,  // list: count 1 at offset 32
        0x03, 0x00, 0x93, 0x00, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0,   // flags
        36, 0, 0, 0, 'H', 'i', 0, 0,                // the text's offset, the text, padding to 8
    };
    // Taking cb as the end also checks the reported size: 6 + 12 + 2 * 16 + 8 = 58 bytes.
    EXPECT_EQ(std::vector<BYTE>(blob, blob + cb), std::vector<BYTE>(want, want + sizeof want));
    delete[] blob;
}

// A list longer than a section may carry fails the save before any
// directory call; nothing is cut.
TEST_F(ConfigObject, OverlongListFailsTheSave) {
    CConfigObject cfg;
    // A server that does not exist makes any directory call fail and leave an error behind, so the
    // HasDapiError check below proves that none was made.
    cfg.m_strServerName = "NOSUCHSERVER";
    for (int i = 0; i < 1001; ++i) cfg.m_BlockExtList.AddTail("EXE");
    EXPECT_EQ(cfg.SaveConfig(), E_INVALIDARG);
    // 0x80070057 is E_INVALIDARG, the same code SaveConfig returns.
    EXPECT_TRUE(Traced("<CConfigObject::SaveConfig> PackOAM returned 0x80070057"));
    EXPECT_FALSE(cfg.HasDapiError());
    EXPECT_EQ(cfg.m_BlockExtList.GetCount(), 1001);
}

// Run state: 8 bytes {last run, last trigger} named after the event.
TEST_F(ConfigObject, EventRunState) {
    CEventObject ev;
    ev.SetName("RunStateTest");
    // The registry value outlives the process, so one left by an interrupted run is removed before
    // the first read.
    CEventObject::DeleteRunState("RunStateTest");
    EXPECT_EQ(ev.GetLastRunTime().GetTime(), 0);
    ev.SetLastTriggerTime(CTime(2000));
    CEventObject fresh;
    fresh.SetName("RunStateTest");
    // This object never saw the trigger time set through the other one. Writing the last run must
    // therefore take the stored trigger over, or the 8-byte value would lose it.
    fresh.SetLastRunTime(CTime(1000));
    EXPECT_EQ(fresh.GetLastTriggerTime().GetTime(), 2000);  // kept
    HKEY h;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_CURRENT_EVENTS_KEY, 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
    BYTE data[8];
    DWORD cb = sizeof data, type = 0;
    ASSERT_EQ(RegQueryValueExA(h, "RunStateTest", nullptr, &type, data, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    // Little-endian, last run first: 1000 is 0x03E8 and 2000 is 0x07D0.
    const BYTE want[8] = {0xE8, 0x03, 0, 0, 0xD0, 0x07, 0, 0};
    EXPECT_EQ(std::vector<BYTE>(data, data + 8), std::vector<BYTE>(want, want + 8));
    // 4 bytes: last run, trigger 0; 12 bytes: not read at all.
    const BYTE four[4] = {0x10, 0, 0, 0}, twelve[12] = {0x20, 0, 0, 0, 0x30, 0, 0, 0, 0, 0, 0, 0};
    RegSetValueExA(h, "RunStateTest", 0, REG_BINARY, four, 4);
    // A new object for each stored form, so that no time already held in memory can stand in for
    // the one read.
    CEventObject a;
    a.SetName("RunStateTest");
    EXPECT_EQ(a.GetLastRunTime().GetTime(), 0x10);
    EXPECT_EQ(a.GetLastTriggerTime().GetTime(), 0);
    RegSetValueExA(h, "RunStateTest", 0, REG_BINARY, twelve, 12);
    CEventObject b;
    b.SetName("RunStateTest");
    // The preset 77 tells "not read" apart from "read as 0": a 12-byte value leaves the member
    // alone, where its first four bytes would have given 0x20.
    b.m_tLastRun = CTime(77);
    EXPECT_EQ(b.GetLastRunTime().GetTime(), 77);
    RegCloseKey(h);
    CEventObject::DeleteRunState("RunStateTest");
    CEventObject::DeleteRunState("RunStateTest");  // a missing value changes nothing
    // An event without a name reads as never run.
    EXPECT_EQ(CEventObject().GetLastRunTime().GetTime(), 0);
}

TEST_F(ConfigObject, FolderTests) {
    struct Case {
        const char *folder, *parent;
        BOOL child, equalOrChild;
    } cases[] = {
        {"C:\\A", "C:\\A\\", FALSE, TRUE},
        {"c:\\data\\sub", "C:\\DATA", TRUE, TRUE},
        {"C:\\Data\\Sub", "C:\\Data\\", TRUE, TRUE},
        {"C:\\Database", "C:\\Data", FALSE, FALSE},
        {"C:\\A", "", FALSE, FALSE},
        {"", "C:\\A", FALSE, FALSE},
    };
    // Case and a trailing backslash on the parent do not count. C:\Database begins with C:\Data,
    // yet it is no child because no backslash follows the match. An empty folder or parent gives
    // FALSE from both functions.
    for (const auto& c : cases) {
        EXPECT_EQ(MISCUTIL_IsFolderChildOf(c.folder, c.parent), c.child) << c.folder << " " << c.parent;
        EXPECT_EQ(MISCUTIL_IsFolderEqualOrChildOf(c.folder, c.parent), c.equalOrChild) << c.folder << " " << c.parent;
    }
    EXPECT_FALSE(MISCUTIL_IsFolderChildOf(nullptr, "C:\\"));
}

TEST_F(ConfigObject, TrailingBackSlashAndCrop) {
    char buf[16] = "C:\\Dir";
    // Adding the backslash needs one spare byte in the caller's buffer. "C:\Dir" has 6 characters,
    // so the returned end moves to buf + 7.
    LPSTR end = MISCUTIL_TrailingBackSlash(buf, TRUE);
    EXPECT_STREQ(buf, "C:\\Dir\\");
    EXPECT_EQ(end, buf + 7);
    end = MISCUTIL_TrailingBackSlash(buf, FALSE);
    EXPECT_STREQ(buf, "C:\\Dir");
    // After a removal the result is one past the new terminator at buf + 6, so it must not be
    // taken as the end of the string. With nothing to remove, as in the next call, it is the end.
    EXPECT_EQ(end, buf + 7);  // the old terminator
    EXPECT_EQ(MISCUTIL_TrailingBackSlash(buf, FALSE), buf + 6);
    char empty[4] = "";
    // An empty string gets no backslash, and the result is null, so a caller has to test it before
    // use.
    EXPECT_EQ(MISCUTIL_TrailingBackSlash(empty, TRUE), nullptr);
    EXPECT_STREQ(empty, "");
    CString s = "C:\\x";
    MISCUTIL_TrailingBackSlashCS(s, TRUE);
    EXPECT_EQ(s, "C:\\x\\");
    MISCUTIL_TrailingBackSlashCS(s, FALSE);
    EXPECT_EQ(s, "C:\\x");

    char out[16];
    memset(out, '#', sizeof out);
    // The maximum leaves out the terminator, so the buffer needs one byte more: "abc" takes out[0]
    // to out[3].
    EXPECT_EQ(MISCUTIL_CropStringToLength(out, "abcdef", 3), 3u);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(out[4], '#');  // nothing written past the maximum and its terminator
    EXPECT_EQ(MISCUTIL_CropStringToLength(out, "abcdef", 10), 6u);
    EXPECT_STREQ(out, "abcdef");
}

TEST_F(ConfigObject, PublicFolderNamesFromTheCache) {
    HKEY h;
    // Names cached by an earlier run would make the first lookup succeed. If the key does not
    // exist there is nothing to remove.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_ALL_ACCESS, &h) == ERROR_SUCCESS) {
        RegDeleteValueA(h, "Public Folders");
        RegDeleteValueA(h, "All Public Folders");
        RegCloseKey(h);
    }
    // Two names of at most 127 characters, the backslash between them and the terminator fill path
    // exactly: 127 + 1 + 127 + 1 = 256.
    char root[128] = "untouched", top[128], path[256];
    // With a null first argument and nothing cached the call fails and leaves the root buffer as
    // it was.
    EXPECT_FALSE(MISCUTIL_GetExchangePublicFoldersText(nullptr, root, top, path));
    EXPECT_STREQ(root, "untouched");
    ASSERT_TRUE(miscutil_CachePFSetValues("Public Folders", "All Public Folders"));
    ASSERT_TRUE(MISCUTIL_GetExchangePublicFoldersText(nullptr, root, top, path));
    EXPECT_STREQ(root, "Public Folders");
    EXPECT_STREQ(top, "All Public Folders");
    EXPECT_STREQ(path, "Public Folders\\All Public Folders");
    // The two name buffers are optional; the joined path is still built without them.
    EXPECT_TRUE(MISCUTIL_GetExchangePublicFoldersText(nullptr, nullptr, nullptr, path));
    // A value longer than 127 characters cannot be read back.
    ASSERT_TRUE(miscutil_CachePFSetValues(std::string(130, 'r').c_str(), "t"));
    // Storing the 130-character name succeeds; only the lookup fails, so a good result from the
    // caching call does not promise a readable name.
    EXPECT_FALSE(MISCUTIL_GetExchangePublicFoldersText(nullptr, root, top, path));
}
