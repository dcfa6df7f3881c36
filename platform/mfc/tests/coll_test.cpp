// Collections: list positions through inserts and removals, Find, the
// arrays' growth and bounds, and CMap with string keys.
#include <afxtempl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Copies the list from head to tail, so one comparison checks both the order and the number of
// elements.
std::vector<std::string> Items(const CStringList& l) {
    std::vector<std::string> v;
    // GetNext returns the element at pos and moves pos on, leaving it null after the tail. An
    // empty list starts at null, so the loop is skipped.
    for (POSITION pos = l.GetHeadPosition(); pos;) v.emplace_back(l.GetNext(pos));
    return v;
}
} // namespace

TEST(CStringList, PositionsSurviveInsertsAndRemovals) {
    CStringList l(10);
    POSITION b = l.AddTail("b");
    l.AddHead("a");
    POSITION d = l.AddTail("d");
    l.InsertAfter(b, "c");
    l.InsertBefore(l.GetHeadPosition(), "0");
    l.InsertAfter(nullptr, "e");  // a null position appends
    EXPECT_EQ(Items(l), (std::vector<std::string>{"0", "a", "b", "c", "d", "e"}));
    EXPECT_EQ(l.Find("c"), l.FindIndex(3));
    EXPECT_EQ(l.Find("C"), nullptr);  // exact comparison
    EXPECT_EQ(l.Find("b", b), nullptr);  // searches after the start
    // This ends only b's own position, which may not be used again; d must still name its element.
    l.RemoveAt(b);
    EXPECT_EQ(l.GetAt(d), "d");
    EXPECT_EQ(l.RemoveHead(), "0");
    EXPECT_EQ(l.RemoveTail(), "e");
    EXPECT_EQ(Items(l), (std::vector<std::string>{"a", "c", "d"}));
    POSITION back = l.GetTailPosition();
    EXPECT_EQ(l.GetPrev(back), "d");
    EXPECT_EQ(l.GetPrev(back), "c");
    l.RemoveAll();
    EXPECT_TRUE(l.IsEmpty());
    EXPECT_EQ(l.GetHeadPosition(), nullptr);
}

TEST(CObList, FindsByIdentityAndAppendsLists) {
    CObList a, b;
    CStringList s1, s2;  // any CObject will do as an element
    a.AddTail(&s1);
    b.AddTail(&s2);
    b.AddTail(&s1);
    // Passing a list appends its elements, not the list object itself: one element plus two gives
    // 3, in the order s1, s2, s1.
    a.AddTail(&b);
    EXPECT_EQ(a.GetCount(), 3);
    POSITION first = a.Find(&s1);
    EXPECT_EQ(first, a.GetHeadPosition());
    EXPECT_EQ(a.Find(&s1, first), a.GetTailPosition());
    EXPECT_EQ(a.Find(&a), nullptr);
}

TEST(Arrays, GrowOnDemandAndRefuseBadIndexes) {
    CStringArray names;
    names.Add("C:");
    // Index 3 on a one-element array grows it to 4 and leaves empty strings at 1 and 2.
    names.SetAtGrow(3, "F:");
    EXPECT_EQ(names.GetSize(), 4);
    EXPECT_EQ(names[1], "");
    // Two copies go in at index 1, giving C:, D:, D:, "", "", F:. Removing three from index 0 then
    // leaves "", "", F:.
    names.InsertAt(1, "D:", 2);
    EXPECT_EQ(names.GetSize(), 6);
    EXPECT_EQ(names[2], "D:");
    names.RemoveAt(0, 3);
    EXPECT_EQ(names.GetSize(), 3);
    EXPECT_EQ(names.GetUpperBound(), 2);
    EXPECT_EQ(names[2], "F:");
    EXPECT_THROW(names.GetAt(3), CNotSupportedException*);
    EXPECT_THROW(names.SetAt(-1, "x"), CNotSupportedException*);
    // Index 2 is valid, but two elements from there would reach index 3.
    EXPECT_THROW(names.RemoveAt(2, 2), CNotSupportedException*);

    CArray<int, int> numbers;
    numbers.SetSize(2);
    numbers[1] = 5;
    numbers.Add(6);
    EXPECT_EQ(numbers.GetSize(), 3);
    EXPECT_EQ(numbers.GetData()[2], 6);
}

namespace {
struct MessageStoreItem {
    int nRefs = 0;
    CString strServer;
};
} // namespace

TEST(CMap, StringKeysAreExactAndIterationVisitsEachOnce) {
    // Keys are stored as CString but passed as const char*, so hashing and comparison must go by
    // the characters, not the pointer.
    CMap<CString, const char*, MessageStoreItem, MessageStoreItem&> map;
    map.InitHashTable(17, FALSE);  // the table is made on the first insert
    EXPECT_EQ(map.GetStartPosition(), nullptr);
    MessageStoreItem found;
    EXPECT_FALSE(map.Lookup("/o=Org/cn=a", found));
    for (int i = 0; i < 50; ++i) {
        CString key;
        key.Format("/o=Org/cn=user%d", i);
        // operator[] adds a default item for a missing key. For a known key, as with user7 below,
        // it returns the stored item, so the count stays at 50.
        map[key].nRefs = i;
    }
    map["/o=Org/cn=user7"].strServer = "SRV1";
    EXPECT_EQ(map.GetCount(), 50);
    EXPECT_EQ(map.GetHashTableSize(), 17u);
    ASSERT_TRUE(map.Lookup("/o=Org/cn=user7", found));
    EXPECT_EQ(found.nRefs, 7);
    EXPECT_EQ(found.strServer, "SRV1");
    EXPECT_FALSE(map.Lookup("/O=ORG/CN=USER7", found));  // case-sensitive
    EXPECT_TRUE(map.RemoveKey("/o=Org/cn=user7"));
    EXPECT_FALSE(map.RemoveKey("/o=Org/cn=user7"));
    int seen = 0, sum = 0;
    for (POSITION pos = map.GetStartPosition(); pos;) {
        CString key;
        MessageStoreItem item;
        map.GetNextAssoc(pos, key, item);
        ++seen;
        sum += item.nRefs;
    }
    EXPECT_EQ(seen, 49);
    // 0 to 49 add up to 1225; the removed user7 takes away 7, leaving 1218.
    EXPECT_EQ(sum, 49 * 50 / 2 - 7);
    map.RemoveAll();
    EXPECT_TRUE(map.IsEmpty());
}
