// The in-process building blocks: MAPI buffers, the property bag, the
// in-memory table (restrictions, sorting, cursor) and the row helpers.
#include "MapiMem.h"
#include "MemTable.h"
#include "PropBag.h"

#include <mapiutil.h>
#include <mapitags.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using mapimem::PropArray;

namespace {

// Checks the MAPI building blocks within the process, with no service running: chained buffers,
// deep copies, property conversion, property streams and the in-memory table. Row builds the
// table's records and Ids reads a table back as a list of ids, so each sort or restriction can be
// compared as one vector. The table test is a single sequence on one table, in which sort order,
// restriction and cursor position carry over from step to step.
PropArray Row(LONG id, const char* name, LONG flags)
{
    SPropValue v[3] = {mapimem::LongValue(PROP_TAG(PT_LONG, 0x6700), id), mapimem::StringValue(PR_DISPLAY_NAME_A, name),
                       mapimem::LongValue(PR_MESSAGE_FLAGS, flags)};
    return PropArray(3, v);
}

// Takes the id from the first column, so the table has to be created with that column first.
// Reading starts at the cursor and moves it past the rows returned; a second call in a row would
// therefore find nothing.
std::vector<LONG> Ids(IMAPITable* t)
{
    LPSRowSet rows = nullptr;
    EXPECT_EQ(S_OK, t->QueryRows(100, 0, &rows));
    std::vector<LONG> ids;
    for (ULONG i = 0; rows && i < rows->cRows; ++i) ids.push_back(rows->aRow[i].lpProps[0].Value.l);
    FreeProws(rows);
    return ids;
}

} // namespace

TEST(MapiMem, MoreBlocksFreeWithTheirRoot)
{
    void* root = nullptr;
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(16, &root));
    for (int i = 0; i < 100; ++i) {
        void* more = nullptr;
        ASSERT_EQ(S_OK, MAPIAllocateMore(64, root, &more));
        // Fills the whole block, so that an overlap with a neighbour or with the chain's
        // bookkeeping would do visible damage.
        std::memset(more, 0xAB, 64);
        // A block of a chain is never freed on its own.
        EXPECT_EQ(0u, MAPIFreeBuffer(more));
    }
    // Freeing the root releases the 100 chained blocks with it.
    EXPECT_EQ(0u, MAPIFreeBuffer(root));
    EXPECT_EQ(0u, MAPIFreeBuffer(nullptr));
}

TEST(MapiMem, DeepCopiesSurviveTheSource)
{
    char name[] = "Inbox";
    BYTE eid[] = {1, 2, 3, 4, 5};
    LPSTR multi[] = {const_cast<LPSTR>("a"), const_cast<LPSTR>("bc")};
    SPropValue v[3] = {mapimem::StringValue(PR_DISPLAY_NAME_A, name), mapimem::BinaryValue(PR_ENTRYID, eid, 5), {}};
    v[2].ulPropTag = PROP_TAG(PT_MV_STRING8, 0x6701);
    v[2].Value.MVszA.cValues = 2;
    v[2].Value.MVszA.lppszA = multi;
    PropArray copy(3, v);
    // Changes the sources after copying; a copy that shared their memory would now read "Xnbox"
    // and 9.
    name[0] = 'X';
    eid[0] = 9;
    EXPECT_STREQ("Inbox", copy.Find(PR_DISPLAY_NAME_A)->Value.lpszA);
    EXPECT_EQ(1, copy.Find(PR_ENTRYID)->Value.bin.lpb[0]);
    // PT_UNSPECIFIED matches on the property id alone, whatever type is stored.
    EXPECT_STREQ("bc", copy.Find(PROP_TAG(PT_UNSPECIFIED, 0x6701))->Value.MVszA.lppszA[1]);

    SPropValue want = mapimem::StringValue(PR_SUBJECT_A, "x");
    SRestriction leaves[2] = {};
    leaves[0].rt = RES_PROPERTY;
    leaves[0].res.resProperty = {RELOP_EQ, PR_SUBJECT_A, &want};
    leaves[1].rt = RES_EXIST;
    leaves[1].res.resExist.ulPropTag = PR_ENTRYID;
    SRestriction top{};
    top.rt = RES_AND;
    top.res.resAnd = {2, leaves};
    LPSRestriction r = nullptr;
    ASSERT_EQ(S_OK, mapimem::CopyRestriction(&top, &r));
    // The copied leaf must point to its own property value, not to the local want. The whole tree
    // hangs on one allocation, so a single MAPIFreeBuffer frees it.
    EXPECT_NE(&want, r->res.resAnd.lpRes[0].res.resProperty.lpProp);
    EXPECT_STREQ("x", r->res.resAnd.lpRes[0].res.resProperty.lpProp->Value.lpszA);
    MAPIFreeBuffer(r);
}

TEST(PropBag, GetPropsReportsMissingAndConvertsText)
{
    mapiprop::PropBag bag;
    bag.SetString(PR_SUBJECT_A, "hello");
    bag.SetLong(PR_MESSAGE_FLAGS, 5);
    // The four tags take four paths: 8-bit text requested as Unicode, a plain long, a property
    // that is absent, and an unspecified type that must come back with the stored one.
    SizedSPropTagArray(4, tags) = {4, {PR_SUBJECT_W, PR_MESSAGE_FLAGS, PR_BODY_A, PROP_TAG(PT_UNSPECIFIED, 0x0037)}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    // One missing property turns the result into a warning, yet all four slots are filled, the
    // absent one with a PT_ERROR value.
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, bag.GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v));
    ASSERT_EQ(4u, n);
    EXPECT_EQ(PR_SUBJECT_W, v[0].ulPropTag);
    EXPECT_STREQ(L"hello", v[0].Value.lpszW);
    EXPECT_EQ(5, v[1].Value.l);
    EXPECT_EQ(PROP_TAG(PT_ERROR, PROP_ID(PR_BODY_A)), v[2].ulPropTag);
    EXPECT_EQ(MAPI_E_NOT_FOUND, v[2].Value.err);
    EXPECT_EQ(PR_SUBJECT_A, v[3].ulPropTag);
    MAPIFreeBuffer(v);
}

TEST(PropBag, ReadOnlyValuesAreProblemsAndStreamsWriteBack)
{
    mapiprop::PropBag bag;
    BYTE eid[] = {7};
    bag.SetBinary(PR_ENTRYID, eid, 1);
    bag.SetReadOnly(PR_ENTRYID);
    SPropValue set[2] = {mapimem::BinaryValue(PR_ENTRYID, eid, 1), mapimem::StringValue(PR_BODY_A, "text")};
    LPSPropProblemArray problems = nullptr;
    // A refused property does not fail the call. It is listed by its index in the input, here 0,
    // while the body at index 1 is still stored.
    EXPECT_EQ(S_OK, bag.SetProps(2, set, &problems));
    ASSERT_NE(nullptr, problems);
    ASSERT_EQ(1u, problems->cProblem);
    EXPECT_EQ(0u, problems->aProblem[0].ulIndex);
    EXPECT_EQ(MAPI_E_COMPUTED, problems->aProblem[0].scode);
    MAPIFreeBuffer(problems);

    IStream* s = nullptr;
    ASSERT_EQ(S_OK, mapiprop::OpenPropertyStream(bag, nullptr, PR_BODY_A, MAPI_MODIFY, &s));
    char buf[16] = {};
    ULONG got = 0;
    s->Read(buf, sizeof buf, &got);
    EXPECT_EQ(std::string("text"), std::string(buf, got));
    ULONG wrote = 0;
    // Reading "text" left the stream position at 4, so these 5 bytes are appended and give "text
    // more".
    s->Write(" more", 5, &wrote);
    // The stream works on its own data, and the commit is what writes it back into the bag.
    EXPECT_EQ(S_OK, s->Commit(0));
    s->Release();
    EXPECT_EQ("text more", bag.GetString(PR_BODY_A));
    EXPECT_EQ(MAPI_E_NOT_FOUND, mapiprop::OpenPropertyStream(bag, nullptr, PR_RTF_COMPRESSED, 0, &s));
}

TEST(MemTable, RestrictSortSeekAndFind)
{
    std::vector<PropArray> rows = {Row(1, "Zoe", 0x1), Row(2, "adam", 0x0), Row(3, "Mike", 0x3), Row(4, "bob", 0x2)};
    IMAPITable* t = nullptr;
    ASSERT_EQ(S_OK, mapitable::MemTable::Create(rows, {PROP_TAG(PT_LONG, 0x6700), PR_DISPLAY_NAME_A}, &t));
    EXPECT_EQ((std::vector<LONG>{1, 2, 3, 4}), Ids(t));

    SizedSSortOrderSet(1, sort) = {1, 0, 0, {{PR_DISPLAY_NAME_A, TABLE_SORT_ASCEND}}};
    ASSERT_EQ(S_OK, t->SortTable(reinterpret_cast<LPSSortOrderSet>(&sort), 0));
    // Adam, bob, Mike, Zoe. A comparison of raw bytes would put capitals first and give 3, 1, 2,
    // 4.
    EXPECT_EQ((std::vector<LONG>{2, 4, 3, 1}), Ids(t)); // without case

    struct Case {
        const char* what;
        SRestriction res;
        std::vector<LONG> ids;
    };
    SPropValue prefix = mapimem::StringValue(PR_DISPLAY_NAME_A, "MI");
    SPropValue two = mapimem::LongValue(PROP_TAG(PT_LONG, 0x6700), 2);
    // Tests bit 0x2 of the flags, which Mike (3) and bob (2) have. The "not" case points to this
    // same object, so it has to outlive the loop.
    SRestriction inner{};
    inner.rt = RES_BITMASK;
    inner.res.resBitMask = {BMR_NEZ, PR_MESSAGE_FLAGS, 0x2};
    std::vector<Case> cases(4);
    cases[0].what = "prefix without case";
    cases[0].res.rt = RES_CONTENT;
    cases[0].res.res.resContent = {FL_PREFIX | FL_IGNORECASE, PR_DISPLAY_NAME_A, &prefix};
    cases[0].ids = {3};
    cases[1].what = "greater than";
    cases[1].res.rt = RES_PROPERTY;
    cases[1].res.res.resProperty = {RELOP_GT, PROP_TAG(PT_LONG, 0x6700), &two};
    cases[1].ids = {4, 3};
    cases[2].what = "bit set";
    cases[2].res = inner;
    cases[2].ids = {4, 3};
    cases[3].what = "not";
    cases[3].res.rt = RES_NOT;
    cases[3].res.res.resNot.lpRes = &inner;
    cases[3].ids = {2, 1};
    for (auto& c : cases) {
        // Each restriction replaces the one before and puts the cursor back at the start, while
        // the sort order stays. Ids above 2 are 3 and 4, for example, but come back as 4, 3
        // because bob sorts before Mike.
        ASSERT_EQ(S_OK, t->Restrict(&c.res, 0)) << c.what;
        ULONG count = 0;
        t->GetRowCount(0, &count);
        EXPECT_EQ(c.ids.size(), count) << c.what;
        EXPECT_EQ(c.ids, Ids(t)) << c.what;
    }
    ASSERT_EQ(S_OK, t->Restrict(nullptr, 0));

    LONG sought = 0;
    // One row back from the end of four is position 3, which is Zoe with id 1, so the read below
    // returns just that row.
    EXPECT_EQ(S_OK, t->SeekRow(BOOKMARK_END, -1, &sought));
    EXPECT_EQ(-1, sought);
    ULONG row = 0, num = 0, den = 0;
    t->QueryPosition(&row, &num, &den);
    EXPECT_EQ(3u, row);
    EXPECT_EQ(4u, den);
    EXPECT_EQ((std::vector<LONG>{1}), Ids(t));

    SRestriction find{};
    find.rt = RES_PROPERTY;
    find.res.resProperty = {RELOP_EQ, PROP_TAG(PT_LONG, 0x6700), &two};
    EXPECT_EQ(S_OK, t->FindRow(&find, BOOKMARK_BEGINNING, 0));
    t->QueryPosition(&row, &num, &den);
    EXPECT_EQ(0u, row); // "adam" sorts first
    // The search runs forward from the end, where no rows remain, although the row exists.
    EXPECT_EQ(MAPI_E_NOT_FOUND, t->FindRow(&find, BOOKMARK_END, 0));

    LPSRowSet all = nullptr;
    SizedSPropTagArray(2, cols) = {2, {PR_DISPLAY_NAME_W, PR_SUBJECT_A}};
    ASSERT_EQ(S_OK, HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &all));
    ASSERT_EQ(4u, all->cRows);
    EXPECT_STREQ(L"adam", all->aRow[0].lpProps[0].Value.lpszW);
    EXPECT_EQ(PROP_TAG(PT_ERROR, PROP_ID(PR_SUBJECT_A)), all->aRow[0].lpProps[1].ulPropTag);
    FreeProws(all);
    // Four rows exceed the limit of 2, so the helper reports an error instead of returning a
    // shortened set.
    EXPECT_EQ(MAPI_E_TABLE_TOO_BIG, HrQueryAllRows(t, nullptr, nullptr, nullptr, 2, &all));
    t->Release();
}
