// CSettings: the switch string from the record's members, byte for byte as
// the scanner reads it, and the refusal of list items that would break out
// of their switch on the command line.
#include <gtest/gtest.h>

#include <afxwin.h>
#include <functional>

#include "ConfigRecords.h"
#include "ScanSettings.h"
#include "resource.h"

namespace {

// Appends in the given order, which is the order the items take in their switch.
void Add(CStringList& list, std::initializer_list<const char*> items)
{
    for (const char* p : items) list.AddTail(CString(p));
}

// One row of the table: fill changes a CSettings that still has its start values, and expected is
// the whole switch string, its last blank included.
struct SwitchCase {
    const char* name;
    std::function<void(CSettings&)> fill;
    const char* expected;
};

TEST(SettingsSwitches, FollowTheTableOfEachCase)
{
    // The low bits of m_dwSelection choose /WHAT: 0 ALL, 1 SEL, 2 EXPT, and 3 writes no /WHAT at
    // all. Bit 0x10 adds /OPERATION=RESOLVE and 0x20 adds /OPERATION=SCANRESOLVE, so 0x11 gives
    // SEL with RESOLVE. The action text appears twice, in /OVF and in /OVFM.
    const SwitchCase cases[] = {
        {"defaults", [](CSettings&) {}, "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /WHAT=ALL /BODY /OVFM=CQA "},
        {"every flag, jokes reported",
         [](CSettings& s) {
             // m_bJokes works the other way round from the flags beside it: /JOKES is written when
             // it is 0.
             s.m_bFAM = s.m_bDAM = s.m_bAutoReport = s.m_bMalware = 1;
             s.m_bArchives = 8;  // the masked option bit counts as set
             s.m_bJokes = 0;
         },
         "/HEUR /MACRO /ARC /ZIPS /FAM /DAM /AUTOREPORT /MALWARE /JOKES /OVF=CQA /WHAT=ALL /BODY /OVFM=CQA "},
        {"no flags",
         [](CSettings& s) { s.m_bHeuristics = s.m_bMacros = s.m_bArchives = s.m_bZips = s.m_bBody = 0; },
         "/OVF=CQA /WHAT=ALL /OVFM=CQA "},
        {"action 0", [](CSettings& s) { s.m_dwAction = 0; }, "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /WHAT=ALL /BODY /OVFM=CQA "},
        {"action LC", [](CSettings& s) { s.m_dwAction = 0x40000; },
         "/HEUR /MACRO /ARC /ZIPS /OVF=LC /WHAT=ALL /BODY /OVFM=LC "},
        {"two extensions",
         [](CSettings& s) {
             // /EXTN needs both the filter flag and at least one extension; two cases further down
             // each leave out one of them.
             s.m_bExtensionFilter = 1;
             Add(s.m_Extensions, {"DOC", "EXE"});
         },
         "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /EXTN=DOC,EXE /WHAT=ALL /BODY /OVFM=CQA "},
        {"one extension",
         [](CSettings& s) {
             s.m_bExtensionFilter = 1;
             Add(s.m_Extensions, {"DOC"});
         },
         "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /EXTN=DOC /WHAT=ALL /BODY /OVFM=CQA "},
        {"filter on, no extensions", [](CSettings& s) { s.m_bExtensionFilter = 1; },
         "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /WHAT=ALL /BODY /OVFM=CQA "},
        {"extensions, filter off", [](CSettings& s) { Add(s.m_Extensions, {"DOC"}); },
         "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /WHAT=ALL /BODY /OVFM=CQA "},
        {"admin mailbox", [](CSettings& s) { s.m_strAdminMailbox = "Admin One"; },
         "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /ADMIN=\"Admin One\" /WHAT=ALL /BODY /OVFM=CQA "},
        {"selection 0x30", [](CSettings& s) { s.m_dwSelection = 0x30; },
         "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /WHAT=ALL /OPERATION=RESOLVE /OPERATION=SCANRESOLVE /BODY /OVFM=CQA "},
        {"selection 0x11", [](CSettings& s) { s.m_dwSelection = 0x11; },
         "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /WHAT=SEL /OPERATION=RESOLVE /BODY /OVFM=CQA "},
        {"selection 2", [](CSettings& s) { s.m_dwSelection = 2; },
         "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /WHAT=EXPT /BODY /OVFM=CQA "},
        {"mode 3", [](CSettings& s) { s.m_dwSelection = 3; }, "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /BODY /OVFM=CQA "},
        {"two objects",
         [](CSettings& s) {
             // The names share one pair of quotes and are joined by commas. The next case shows
             // that /LIST is written for a filled list even when /WHAT is ALL.
             s.m_dwSelection = 1;
             Add(s.m_ObjectNames, {"a", "b"});
         },
         "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /WHAT=SEL /LIST=\"a,b\" /BODY /OVFM=CQA "},
        {"one object", [](CSettings& s) { Add(s.m_ObjectNames, {"Box One"}); },
         "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /WHAT=ALL /LIST=\"Box One\" /BODY /OVFM=CQA "},
        {"subjects, quarantined",
         [](CSettings& s) {
             // Bit 0x1000000 turns the subject list on and 0x2000000 adds /SUBJQTINE. With both
             // bits set but no subject lines, neither switch is written.
             s.m_dwSubjectFlags = 0x3000000;
             Add(s.m_SubjectLines, {"Hi", "Win big"});
         },
         "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /WHAT=ALL /BODY /SUBJLIST=\"Hi,Win big\" /SUBJQTINE /OVFM=CQA "},
        {"subjects, not quarantined",
         [](CSettings& s) {
             s.m_dwSubjectFlags = 0x1000000;
             Add(s.m_SubjectLines, {"Hi"});
         },
         "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /WHAT=ALL /BODY /SUBJLIST=\"Hi\" /OVFM=CQA "},
        {"quarantine bit alone", [](CSettings& s) { Add(s.m_SubjectLines, {"Hi"}); },
         "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /WHAT=ALL /BODY /OVFM=CQA "},
        {"filter bit, no subjects", [](CSettings& s) { s.m_dwSubjectFlags = 0x3000000; },
         "/HEUR /MACRO /ARC /ZIPS /OVF=CQA /WHAT=ALL /BODY /OVFM=CQA "},
    };
    for (const SwitchCase& c : cases) {
        // A new record for each case keeps one row's settings out of the next.
        CSettings s;
        c.fill(s);
        s.BuildSwitches();
        EXPECT_STREQ(c.expected, (LPCSTR)s.GetSwitches()) << c.name;
    }
}

TEST(SettingsSwitches, ActionTableGivesEachValue)
{
    // Codes are matched as whole values, not bit by bit: 0xFFFFFFFF contains 0x40 but gives CQA,
    // not QM. A code outside the table, such as 0x400, also falls back to CQA.
    const struct {
        DWORD code;
        const char* text;
    } table[] = {{0x40, "QM"},   {0x80, "QA"},   {0x100, "CQM"},   {0x200, "CQA"},   {0x4000, "DM"}, {0x8000, "DA"},
                 {0x10000, "CDM"}, {0x20000, "CDA"}, {0x40000, "LC"}, {0x400, "CQA"}, {0xFFFFFFFF, "CQA"}};
    for (const auto& t : table) EXPECT_STREQ(t.text, ScannerActionText(t.code)) << std::hex << t.code;
}

TEST(SettingsSwitches, ItemsThatWouldLeaveTheirSwitchAreRefusedAndNeverWritten)
{
    // Mailboxes and subjects stand in quotes, so a blank is allowed there but a quote or line
    // break is not. Extensions stand without quotes, so a blank is refused too. A comma is refused
    // in both, as it separates the items.
    const struct {
        const char* item;
        bool extension;
        bool safe;
    } items[] = {{"Box One", false, true},      {"Pub\\Docs", false, true}, {"a\"b", false, false},
                 {"a\rb", false, false},        {"a\nb", false, false},     {"DOC", true, true},
                 {"DO C", true, false},         {"DOC,EXE", true, false},   {"D\"", true, false},
                 {"Smith, John", false, false}, {"Invoice, May", false, false}};
    for (const auto& t : items)
        EXPECT_EQ(t.safe, IsSafeScannerItem(CString(t.item), t.extension) != FALSE) << t.item;
    // SetAt keeps the length at 2, so the zero byte lies inside the string, where it would cut off
    // the rest of the command line.
    CString strNul("ab");
    strNul.SetAt(1, '\0');
    EXPECT_FALSE(IsSafeScannerItem(strNul, FALSE));

    // Three lists each hold an unacceptable item. FindUnsafeItem reports the extension, so
    // extensions are looked at before mailboxes and subject lines.
    CSettings s;
    s.m_bExtensionFilter = 1;
    s.m_dwSubjectFlags = 0x3000000;
    Add(s.m_Extensions, {"DOC", "EX E"});
    Add(s.m_ObjectNames, {"Box\" /WHAT=EXPT \"x", "Box Two"});
    Add(s.m_SubjectLines, {"bad\r\n"});
    CString strItem, strSwitch;
    ASSERT_TRUE(s.FindUnsafeItem(&strItem, &strSwitch));
    EXPECT_STREQ("EX E", (LPCSTR)strItem);
    EXPECT_STREQ("/EXTN=", (LPCSTR)strSwitch);
    // BuildSwitches leaves out the unacceptable items and keeps their neighbours, here DOC and Box
    // Two. The one subject line is refused, so /SUBJLIST disappears, and /SUBJQTINE with it
    // although its bit is set.
    s.BuildSwitches();
    EXPECT_STREQ("/HEUR /MACRO /ARC /ZIPS /OVF=CQA /EXTN=DOC /WHAT=ALL /LIST=\"Box Two\" /BODY /OVFM=CQA ",
                 (LPCSTR)s.GetSwitches());

    // Both output arguments may be omitted when just the answer is wanted.
    CSettings clean;
    Add(clean.m_ObjectNames, {"Box One"});
    EXPECT_FALSE(clean.FindUnsafeItem());
    clean.m_strAdminMailbox = "Smith, John";  // alone in its quotes
    EXPECT_FALSE(clean.FindUnsafeItem());
    // A quote would close the value of /ADMIN early, so it is refused here although a comma is
    // accepted.
    clean.m_strAdminMailbox = "Ad\"min";
    ASSERT_TRUE(clean.FindUnsafeItem(&strItem, &strSwitch));
    EXPECT_STREQ("/ADMIN=", (LPCSTR)strSwitch);

    // A comma in a mailbox or a subject line would split it in two.
    CSettings commas;
    commas.m_dwSelection = 1;
    commas.m_dwSubjectFlags = 0x1000000;
    Add(commas.m_ObjectNames, {"Smith, John", "Box Two"});
    Add(commas.m_SubjectLines, {"Invoice, May"});
    // Both lists hold an item with a comma; the mailbox is reported, so /LIST is checked before
    // the subject lines.
    ASSERT_TRUE(commas.FindUnsafeItem(&strItem, &strSwitch));
    EXPECT_STREQ("Smith, John", (LPCSTR)strItem);
    EXPECT_STREQ("/LIST=", (LPCSTR)strSwitch);
    commas.BuildSwitches();
    EXPECT_STREQ("/HEUR /MACRO /ARC /ZIPS /OVF=CQA /WHAT=SEL /LIST=\"Box Two\" /BODY /OVFM=CQA ",
                 (LPCSTR)commas.GetSwitches());
}

TEST(SettingsSwitches, AScheduledEventWithAnItemTheScannerWouldSplitIsFound)
{
    // Each row has at most one unacceptable item, so the returned text also shows which of the
    // event's three lists it came from. "DO C" fails as an extension, while the blank in "Box One"
    // is accepted for a mailbox.
    const struct {
        const char* target;
        const char* extension;
        const char* subject;
        const char* unsafe;  // null: none
    } cases[] = {{"Box One", "DOC", "Invoice", nullptr},
                 {"Smith, John", "DOC", "Invoice", "Smith, John"},
                 {"Box One", "DO C", "Invoice", "DO C"},
                 {"Box One", "DOC", "Invoice, May", "Invoice, May"},
                 {"Box \"One", "DOC", "Invoice", "Box \"One"}};
    for (const auto& c : cases) {
        CEventObject e;
        e.m_ScanList.AddTail(new CScanObject(c.target, nullptr, 0, 0, 0));
        e.m_ExtList.AddTail(c.extension);
        e.m_TextList37.AddTail(c.subject);
        CString item;
        EXPECT_EQ(FindUnsafeEventItem(e, &item) != FALSE, c.unsafe != nullptr) << c.target;
        if (c.unsafe) EXPECT_STREQ(c.unsafe, (LPCSTR)item);
    }
}

TEST(SettingsReset, KeepsOperationBitsAndOptionsAndEmptiesTheSelection)
{
    // Must exist before ResetSelection is called, as it takes the message box shown there and
    // records its text and type for the checks below.
    CvxScriptedMessageBoxes boxes;
    CSettings s;
    // 0x12 is mode 2 with operation bit 0x10. The reset keeps 0x10 and clears the mode to 0, which
    // BuildSwitches writes as /WHAT=ALL.
    s.m_dwSelection = 0x12;
    s.m_bExtensionFilter = 1;
    Add(s.m_Extensions, {"DOC"});
    Add(s.m_ObjectNames, {"Box One"});
    Add(s.m_SubjectLines, {"Hi"});
    BYTE id[4] = {1, 2, 3, 4};
    s.m_ScanObjects.AddTail(new CScanObject("Box One", id, sizeof id, 6, 0));
    s.ResetSelection();
    EXPECT_EQ(0x10u, s.m_dwSelection);
    EXPECT_TRUE(s.m_ObjectNames.IsEmpty());
    EXPECT_TRUE(s.m_ScanObjects.IsEmpty());
    // Extensions and subject lines do not depend on the chosen server, so they outlive the reset;
    // the mailbox names and scan objects do not.
    EXPECT_EQ(1, s.m_Extensions.GetCount());
    EXPECT_EQ(1, s.m_SubjectLines.GetCount());
    ASSERT_EQ(1u, boxes.Prompts().size());
    EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONINFORMATION), boxes.Prompts()[0].nType);
}

}  // namespace
