// Entry-id lists: the archive image of CEIDOb and of a CEIDlist byte for
// byte (golden bytes from the image layout), loads that must fail, and list
// membership decided only by the session's CompareEntryIDs.
#include "EIDList.h"
#include "ConfigRecords.h"
#include "ConfigTrace.h"
#include "PickerHost.h"

#include "FakeSession.h"

#include "ArchiveBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_trace;
void Capture(LPCSTR text) { g_trace.push_back(text); }

// The cause of the archive exception the load raised, or -1 for none.
template <class F>
int Load(std::vector<uint8_t> bytes, F read) {
    CMemFile f(bytes.data(), UINT(bytes.size()));
    CArchive ar(&f, CArchive::load);
    try {
        read(ar);
    } catch (CArchiveException* e) {
        int cause = e->m_cause;
        e->Delete();
        return cause;
    }
    return -1;
}

LPENTRYID Id(const std::vector<BYTE>& v) { return reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(v.data())); }

class EntryIdList : public ::testing::Test {
protected:
    void SetUp() override {
        g_trace.clear();
        CvxSetConfigTraceSink(Capture);
    }
    void TearDown() override { CvxSetConfigTraceSink(nullptr); }
    FakeSession session;
};

}  // namespace

TEST_F(EntryIdList, EntryImageIsClassCountBytesAndName) {
    std::vector<BYTE> id = {0x00, 0x00, 0x00, 0x00, 0xAB, 0xCD};
    CEIDOb entry(Id(id), 6, "Public Folders\\Sales");
    Bytes x;
    x.newClass("CEIDOb").u32(6).raw(std::string(id.begin(), id.end())).u8(20).raw("Public Folders\\Sales");
    EXPECT_EQ(Store([&](CArchive& ar) { entry.Serialize(ar); }), x.b);

    // No id: the four zero bytes and the name; read back without bytes.
    CEIDOb empty(nullptr, 0, "Inbox");
    Bytes y;
    y.newClass("CEIDOb").u32(0).u8(5).raw("Inbox");
    EXPECT_EQ(Store([&](CArchive& ar) { empty.Serialize(ar); }), y.b);
    CEIDOb back;
    EXPECT_EQ(-1, Load(y.b, [&](CArchive& ar) { back.Serialize(ar); }));
    EXPECT_EQ(0u, back.GetEntryCB());
    EXPECT_EQ(nullptr, back.GetEntryID());
    EXPECT_EQ(CString("Inbox"), back.GetFolderName());
}

TEST_F(EntryIdList, LongNamesTakeTheWiderLengthForms) {
    struct Case {
        size_t n;
        std::vector<uint8_t> prefix;
    } cases[] = {
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {300, {0xFF, 0x2C, 0x01}},
        {0x10000, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        std::string name(c.n, 'n');
        CEIDOb entry(nullptr, 0, name.c_str());
        Bytes x;
        x.newClass("CEIDOb").u32(0);
        x.b.insert(x.b.end(), c.prefix.begin(), c.prefix.end());
        x.raw(name);
        auto bytes = Store([&](CArchive& ar) { entry.Serialize(ar); });
        EXPECT_EQ(bytes, x.b) << c.n;
        CEIDOb back;
        EXPECT_EQ(-1, Load(bytes, [&](CArchive& ar) { back.Serialize(ar); }));
        EXPECT_EQ(CString(name.c_str()), back.GetFolderName());
    }
}

TEST_F(EntryIdList, ListImageNamesTheClassOnceThenByReference) {
    CEIDlist list;
    std::vector<BYTE> id = {1, 2, 3};
    list.Add(new CEIDOb(Id(id), 3, "Inbox"), nullptr, FALSE);
    list.Add(new CEIDOb(nullptr, 0, "B"), nullptr, FALSE);
    // Count; the first object's class record, then its own record again as
    // a reference to index 1 (the class); the second object by class reference.
    Bytes x;
    x.u16(2);
    x.newClass("CEIDOb").u16(0x8001).u32(3).u8(1).u8(2).u8(3).u8(5).raw("Inbox");
    x.u16(0x8001).u16(0x8001).u32(0).u8(1).raw("B");
    auto bytes = Store([&](CArchive& ar) { list.Serialize(ar); });
    EXPECT_EQ(bytes, x.b);

    CEIDlist back;
    EXPECT_EQ(-1, Load(bytes, [&](CArchive& ar) { back.Serialize(ar); }));
    ASSERT_EQ(2, back.GetCount());
    auto* first = static_cast<CEIDOb*>(back.GetHead());
    ASSERT_EQ(3u, first->GetEntryCB());
    EXPECT_EQ(0, memcmp(first->GetEntryID(), id.data(), 3));
    EXPECT_EQ(CString("B"), static_cast<CEIDOb*>(back.GetTail())->GetFolderName());
}

TEST_F(EntryIdList, MismatchedOrCutImagesFailTheLoad) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int cause;
    } cases[] = {
        {"another class", Bytes().newClass("CScanObject").u32(0).u8(0).b, CArchiveException::badClass},
        {"another schema", Bytes().newClass("CEIDOb", 2).u32(0).u8(0).b, CArchiveException::badSchema},
        {"count beyond the data", Bytes().newClass("CEIDOb").u32(100).u8(1).b, CArchiveException::endOfFile},
        {"name cut short", Bytes().newClass("CEIDOb").u32(0).u8(9).raw("abc").b, CArchiveException::endOfFile},
    };
    for (const Case& c : cases) {
        g_trace.clear();
        CEIDOb back;
        EXPECT_EQ(c.cause, Load(c.bytes, [&](CArchive& ar) { back.Serialize(ar); })) << c.what;
        if (c.cause != CArchiveException::endOfFile) {
            ASSERT_FALSE(g_trace.empty()) << c.what;
            EXPECT_EQ("CEIDOb::Serialize Class incompability exception " + std::to_string(c.cause), g_trace.back());
        }
    }
}

TEST_F(EntryIdList, MembershipAsksTheSession) {
    CEIDlist list;
    POSITION untouched = reinterpret_cast<POSITION>(0x1234);
    POSITION pos = untouched;
    std::vector<BYTE> a = {0x10, 0x01}, a2 = {0x77, 0x66, 0x01}, b = {0x10, 0x02};

    // Empty list.
    EXPECT_FALSE(list.IsEIDInList(2, Id(a), &session, &pos));
    EXPECT_EQ(untouched, pos);
    CEIDOb probe(Id(a), 2, "A");
    EXPECT_EQ(E_INVALIDARG, list.Remove(&probe, &session));
    CEIDlist* empty = list.Clone();
    ASSERT_NE(nullptr, empty);
    EXPECT_TRUE(empty->IsEmpty());
    delete empty;

    EXPECT_EQ(S_OK, list.Add(new CEIDOb(Id(a), 2, "A"), &session, TRUE));
    EXPECT_EQ(S_OK, list.Add(new CEIDOb(Id(b), 2, "B"), &session, TRUE));
    // Other bytes the session finds equal: a duplicate, refused and left to the caller.
    auto* dup = new CEIDOb(Id(a2), 3, "A again");
    EXPECT_EQ(E_FAIL, list.Add(dup, &session, TRUE));
    EXPECT_EQ(2, list.GetCount());
    // Without the flag it is listed twice; the last equal position comes back.
    EXPECT_EQ(S_OK, list.Add(dup, &session, FALSE));
    EXPECT_TRUE(list.IsEIDInList(2, Id(a), &session, &pos));
    EXPECT_EQ(list.GetTailPosition(), pos);
    EXPECT_FALSE(list.IsEIDInList(1, Id(std::vector<BYTE>{0x03}), &session, &pos));

    // No session: never a comparison, always appended; no removal.
    int before = session.m_nCompares;
    EXPECT_EQ(S_OK, list.Add(new CEIDOb(Id(b), 2, "B twice"), nullptr, TRUE));
    EXPECT_FALSE(list.IsEIDInList(2, Id(b), nullptr, &pos));
    EXPECT_EQ(E_INVALIDARG, list.Remove(&probe, nullptr));
    EXPECT_EQ(before, session.m_nCompares);

    // Removal of the first equal entry; the given entry is not touched.
    EXPECT_EQ(S_OK, list.Remove(&probe, &session));
    EXPECT_EQ(3, list.GetCount());
    EXPECT_EQ(CString("B"), static_cast<CEIDOb*>(list.GetHead())->GetFolderName());
    EXPECT_EQ(CString("A"), probe.GetFolderName());

    // A comparison the session cannot make counts as not equal.
    session.m_hrCompare = MAPI_E_INVALID_ENTRYID;
    EXPECT_FALSE(list.IsEIDInList(2, Id(b), &session, &pos));
    // Every reference taken was given back.
    EXPECT_EQ(1u, session.m_cRef);
}

TEST_F(EntryIdList, CloneCopiesEveryEntryInOrder) {
    CEIDlist list;
    std::vector<BYTE> a = {0, 1}, b = {0, 2};
    list.Add(new CEIDOb(Id(a), 2, "A"), nullptr, FALSE);
    list.Add(new CEIDOb(Id(b), 2, "B"), nullptr, FALSE);
    SBinary bin{2, b.data()};
    CEIDOb fromBinary(&bin, "C");
    EXPECT_EQ(2u, fromBinary.GetEntryCB());
    list.Add(fromBinary.Clone(), nullptr, FALSE);

    CEIDlist* copy = list.Clone();
    ASSERT_NE(nullptr, copy);
    ASSERT_EQ(3, copy->GetCount());
    POSITION p1 = list.GetHeadPosition(), p2 = copy->GetHeadPosition();
    while (p1) {
        auto* e1 = static_cast<CEIDOb*>(list.GetNext(p1));
        auto* e2 = static_cast<CEIDOb*>(copy->GetNext(p2));
        EXPECT_NE(e1, e2);
        EXPECT_NE(e1->GetEntryID(), e2->GetEntryID());
        EXPECT_EQ(e1->GetFolderName(), e2->GetFolderName());
        EXPECT_EQ(0, memcmp(e1->GetEntryID(), e2->GetEntryID(), e1->GetEntryCB()));
    }
    delete copy;
}

TEST(PickerHost, MBObjectStartsEmptyAndOwnsItsBuffer) {
    MBObject ob;
    EXPECT_TRUE(ob.m_strName.IsEmpty());
    EXPECT_EQ(nullptr, ob.m_pEntryID);
    EXPECT_EQ(0u, ob.m_cbEntryID);
    // No application offers CConfigWinApp here.
    EXPECT_EQ(nullptr, CvxGetConfigWinApp());
    FreeSRowSet(nullptr);
}
