// Archive images of the configuration records: golden bytes from the image
// layout, round trips, copies, a class mismatch, and a table of truncated
// and corrupted images that must fail cleanly.
#include "ConfigRecords.h"
#include "ConfigTrace.h"

#include "ArchiveBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_trace;
void Capture(LPCSTR text) { g_trace.push_back(text); }

template <class F>
void Load(std::vector<uint8_t> bytes, F read) {
    CMemFile f(bytes.data(), UINT(bytes.size()));
    CArchive ar(&f, CArchive::load);
    read(ar);
}

class Records : public ::testing::Test {
protected:
    void SetUp() override {
        g_trace.clear();
        CvxSetConfigTraceSink(Capture);
    }
    void TearDown() override { CvxSetConfigTraceSink(nullptr); }
};

}  // namespace

TEST_F(Records, EmptyTaskImage) {
    COnDemandObject task;
    task.m_nScanType = 2;
    task.m_dwScanFlags = 0x8000000;
    task.m_dwScanAction = 0x80;
    auto bytes = Store([&](CArchive& ar) { task.Serialize(ar); });
    Bytes x;
    x.newClass("COnDemandObject").u32(2).u32(0x8000000).u32(0x80).u16(0);
    EXPECT_EQ(bytes, x.b);
    COnDemandObject back;
    Load(bytes, [&](CArchive& ar) { back.Serialize(ar); });
    EXPECT_EQ(back.m_nScanType, 2);
    EXPECT_TRUE(back.m_ScanList.IsEmpty());
}

TEST_F(Records, NotifyListNamesTheClassOnce) {
    const BYTE eid[] = {0xDE, 0xAD};
    CObList list;
    list.AddTail(new CNotifyObject("/o=Corvane/ou=Lab", "Alice", "EX", eid, 2, "/o=Corvane/ou=Lab/cn=alice"));
    list.AddTail(new CNotifyObject("", "Bob", "SMTP", nullptr, 0, "bob@lab"));
    auto bytes = Store([&](CArchive& ar) { list.Serialize(ar); });
    Bytes x;
    x.u16(2).newClass("CNotifyObject").u16(0x8001);
    x.str("/o=Corvane/ou=Lab").str("Alice").str("EX").str("/o=Corvane/ou=Lab/cn=alice").u32(2).u8(0xDE).u8(0xAD);
    x.u16(0x8001).u16(0x8001).str("").str("Bob").str("SMTP").str("bob@lab").u32(0);
    EXPECT_EQ(bytes, x.b);

    CObList back;
    Load(bytes, [&](CArchive& ar) { back.Serialize(ar); });
    ASSERT_EQ(back.GetCount(), 2);
    auto* a = static_cast<CNotifyObject*>(back.GetHead());
    EXPECT_EQ(a->GetDisplayName(), "Alice");
    ASSERT_EQ(a->m_cbEntryID, 2u);
    EXPECT_EQ(a->m_pEntryID[1], 0xAD);
    EXPECT_EQ(static_cast<CNotifyObject*>(back.GetTail())->m_pEntryID, nullptr);
    while (!list.IsEmpty()) delete list.RemoveHead();
    while (!back.IsEmpty()) delete back.RemoveHead();
}

TEST_F(Records, ScanTargetAndLongText) {
    CScanObject t(CString('x', 255), nullptr, 0, 3, 1);
    auto bytes = Store([&](CArchive& ar) { t.Serialize(ar); });
    Bytes x;
    x.newClass("CScanObject").u32(0).u8(0xFF).u16(0x00FF);
    for (int i = 0; i < 255; ++i) x.u8('x');
    x.u32(3).u32(1);
    EXPECT_EQ(bytes, x.b);
}

namespace {
CEventObject* SampleEvent() {
    auto* ev = new CEventObject;
    ev->m_nScanType = 1;
    ev->m_dwScanFlags = 0x10000f;
    ev->m_dwScanAction = 0x200;
    const BYTE e1[] = {1, 2, 3};
    ev->m_ScanList.AddTail(new CScanObject("alice", e1, 3, 6, 0));
    ev->m_ScanList.AddTail(new CScanObject("Public Folders\\All Public Folders\\Team", nullptr, 0, 3, 1));
    ev->m_ExtList.AddTail("EXE");
    ev->m_ExtList.AddTail("DO?");
    ev->m_nSelectFiles = 1;
    ev->m_strName = "Nightly";
    ev->m_strDescription = "all mailboxes";
    ev->m_nType = 1;
    ev->m_tStart = CTime(980000000);
    ev->m_tUntil = CTime(990000000);
    ev->m_dwExcludeDays = 0x81;
    ev->m_bUntil = 1;
    ev->m_nInterval = 2;
    ev->m_strUnit = "Days";
    ev->m_nUnit = 1;
    ev->m_tLastRun = CTime(985000000);
    ev->m_tLastTrigger = CTime(986000000);
    ev->m_dwSetting6E = 0x6E;
    ev->m_dwSetting6F = 0x6F;
    ev->m_dwSetting70 = 0x70;
    ev->m_TextList37.AddTail("subject");
    ev->m_dwSetting38 = 0x38;
    ev->m_dwSetting3A = 0x3A;
    ev->m_dwSetting39 = 0x39;
    return ev;
}
}  // namespace

TEST_F(Records, EventImageAsListElement) {
    CObList list;
    list.AddTail(SampleEvent());
    auto bytes = Store([&](CArchive& ar) { list.Serialize(ar); });
    Bytes x;
    // count; object reference: new class CEventObject (1), object (2)
    x.u16(1).newClass("CEventObject");
    // task part: its own class record, new: COnDemandObject (3)
    x.newClass("COnDemandObject").u32(1).u32(0x10000f).u32(0x200);
    x.u16(2).newClass("CScanObject");  // class 4, object 5
    x.u16(0x8004).u32(3).u8(1).u8(2).u8(3).str("alice").u32(6).u32(0);
    x.u16(0x8004).u16(0x8004).u32(0).str("Public Folders\\All Public Folders\\Team").u32(3).u32(1);  // object 6
    x.u16(0x8001);  // the event's own class record
    x.u16(2).str("EXE").str("DO?").u32(1).str("Nightly").str("all mailboxes").u32(1).u32(980000000).u32(990000000);
    x.u32(0x81).u32(1).u32(2).str("Days").u32(1).u32(985000000).u32(0x6E).u32(0x6F).u32(0x70);
    x.u16(1).str("subject").u32(0x38).u32(0x3A).u32(0x39);
    EXPECT_EQ(bytes, x.b);

    CObList back;
    Load(bytes, [&](CArchive& ar) { back.Serialize(ar); });
    ASSERT_EQ(back.GetCount(), 1);
    auto* ev = DYNAMIC_DOWNCAST(CEventObject, back.GetHead());
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->m_strName, "Nightly");
    EXPECT_EQ(ev->m_tLastTrigger.GetTime(), 0);
    EXPECT_EQ(ev->m_tLastRun.GetTime(), 985000000);
    EXPECT_EQ(ev->m_dwSetting39, 0x39u);
    ASSERT_EQ(ev->m_ScanList.GetCount(), 2);
    EXPECT_EQ(static_cast<CScanObject*>(ev->m_ScanList.GetTail())->m_bSubFolders, 1u);
    EXPECT_EQ(ev->m_ExtList.GetTail(), "DO?");
    while (!list.IsEmpty()) delete list.RemoveHead();
    while (!back.IsEmpty()) delete back.RemoveHead();
}

TEST_F(Records, CopyReversesTargetsAndDropsLastTrigger) {
    std::unique_ptr<CEventObject> ev(SampleEvent());
    ev->m_ScanList.AddTail(new CScanObject("C", nullptr, 0, 6, 0));
    CEventObject copy(*ev);
    ASSERT_EQ(copy.m_ScanList.GetCount(), 3);
    EXPECT_EQ(static_cast<CScanObject*>(copy.m_ScanList.GetHead())->m_strName, "C");
    EXPECT_EQ(static_cast<CScanObject*>(copy.m_ScanList.GetTail())->m_strName, "alice");
    EXPECT_EQ(copy.m_tLastTrigger.GetTime(), 0);
    EXPECT_EQ(copy.m_dwScanAction, 0x200u);
    EXPECT_EQ(copy.m_TextList37.GetHead(), "subject");
    // A dump reads and changes nothing.
    copy.Dump();
    EXPECT_EQ(copy.m_ScanList.GetCount(), 3);
    EXPECT_EQ(copy.m_ExtList.GetCount(), 2);
    EXPECT_NE(std::find(g_trace.begin(), g_trace.end(), "Event Name: Nightly"), g_trace.end());
}

// A record whose own class record names another class fails the load (the
// fields would be read out of step); the class's text is traced.
TEST_F(Records, ClassMismatchFailsTheLoad) {
    CNotifyObject n("org", "Alice", "EX", nullptr, 0, "a");
    auto bytes = Store([&](CArchive& ar) { n.Serialize(ar); });
    CTrustObject t;
    bool threw = false;
    try {
        Load(bytes, [&](CArchive& ar) { t.Serialize(ar); });
    } catch (CArchiveException* e) {
        threw = e->m_cause == CArchiveException::badClass;
        e->Delete();
    }
    EXPECT_TRUE(threw);
    EXPECT_NE(std::find(g_trace.begin(), g_trace.end(), "CTrustObject::Serialize Class incompability exception 6"),
              g_trace.end());

    // A derived class's record where the task's own stands is refused too.
    CEventObject ev;
    auto evBytes = Store([&](CArchive& ar) { ar.WriteClass(RUNTIME_CLASS(CEventObject)); ar << DWORD(0); });
    COnDemandObject task;
    EXPECT_THROW(Load(evBytes, [&](CArchive& ar) { task.Serialize(ar); }), CArchiveException*);

    // A scan list element that is not a scan target.
    COnDemandObject holder;
    auto bad = Store([&](CArchive& ar) {
        ar.WriteClass(RUNTIME_CLASS(COnDemandObject));
        ar << LONG(0) << DWORD(0) << DWORD(0);
        ar.WriteCount(1);
        ar << &n;
    });
    EXPECT_THROW(Load(bad, [&](CArchive& ar) { holder.Serialize(ar); }), CArchiveException*);
    EXPECT_TRUE(holder.m_ScanList.IsEmpty());
}

// Every cut of an event list image fails with an archive exception; every
// single corrupted byte either loads or fails with one, and never crashes.
TEST_F(Records, TruncatedAndCorruptedImagesFailCleanly) {
    CObList list;
    list.AddTail(SampleEvent());
    list.AddTail(new CNotifyObject("o", "n", "EX", reinterpret_cast<const BYTE*>("\1\2\3\4"), 4, "e"));
    list.AddTail(new CTrustObject("o", "t", "SMTP", nullptr, 0, "t@x"));
    auto good = Store([&](CArchive& ar) { list.Serialize(ar); });
    auto tryLoad = [](std::vector<uint8_t> bytes) {
        CObList back;
        bool ok = true;
        try {
            Load(bytes, [&](CArchive& ar) { back.Serialize(ar); });
        } catch (CException* e) {
            ok = false;
            e->Delete();
        }
        while (!back.IsEmpty()) delete back.RemoveHead();
        return ok;
    };
    ASSERT_TRUE(tryLoad(good));
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(tryLoad(std::vector<uint8_t>(good.begin(), good.begin() + n))) << n;
    for (size_t i = 0; i < good.size(); ++i)
        for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x7F), uint8_t(good[i] ^ 0x80)}) {
            auto bad = good;
            bad[i] = v;
            tryLoad(bad);
        }
    // Huge lengths and counts are refused before anything is allocated.
    auto huge = Store([&](CArchive& ar) {
        ar.WriteClass(RUNTIME_CLASS(CScanObject));
        ar << DWORD(0x7FFFFFF0);
    });
    CScanObject s;
    EXPECT_THROW(Load(huge, [&](CArchive& ar) { s.Serialize(ar); }), CArchiveException*);
    // Over a source that cannot tell its size (a pipe) the count cannot be
    // checked up front: the bytes are read in slices, so the load ends at
    // the end of the data instead of allocating the whole count.
    struct CUnsizedFile : CMemFile {
        using CMemFile::CMemFile;
        DWORD GetLength() const override { AfxThrowNotSupportedException(); }
    };
    CUnsizedFile pipe(huge.data(), static_cast<UINT>(huge.size()));
    CArchive ar(&pipe, CArchive::load);
    EXPECT_THROW(s.Serialize(ar), CArchiveException*);
    while (!list.IsEmpty()) delete list.RemoveHead();
}
