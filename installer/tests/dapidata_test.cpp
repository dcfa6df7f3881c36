// The per-user blob "TRSKUSER": its properties in the order and with the
// types the format gives (booleans as 16 bits), its reading (whole tags,
// lists only with their companions), the bounded accessors, and the
// directory and MAPI paths against the prefix's directory service, where
// every other value of "Extension-Data" keeps its bytes and place.
#include "AVSess.h"
#include "ConfigRecords.h"
#include "DapiData.h"
#include "DapiList.h"
#include "MapiInit.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using cvxblob::Prop;
using cvxblob::Section;

namespace {

const char kRecipients[] = "/o=Corvane/ou=Lab/cn=Recipients";

std::vector<uint8_t> OtherBlob(const char* name)
{
    Section s;
    s.hasName = true;
    s.name = cvxblob::Widen(name);
    s.props.push_back(Prop::Long(0x66000003, 7));
    std::vector<uint8_t> b;
    cvxblob::Pack(s, b);
    return b;
}

// A directory session on the recipients container; null when none starts.
DAPI_HANDLE StartSession()
{
    DAPI_PARMSA parms = {};
    parms.dwDAPISignature = DAPI_SIGNATURE;
    parms.dwFlags = 0x00800000;
    std::string container = kRecipients;
    parms.pszContainer = container.data();
    DAPI_HANDLE h = nullptr;
    if (PDAPI_EVENTA e = DAPIStartA(&h, &parms)) {
        DAPIFreeMemory(e);
        return nullptr;
    }
    return h;
}

// The object's "Extension-Data" values as the directory holds them.
std::vector<std::vector<uint8_t>> Values(const char* object)
{
    std::vector<std::vector<uint8_t>> out;
    DAPI_HANDLE h = StartSession();
    if (!h) return out;
    DapiList names;
    names.Text("Extension-Data");
    PDAPI_ENTRY values = nullptr, attrs = nullptr;
    std::string dn = object;
    if (PDAPI_EVENTA e = DAPIReadA(h, 0, dn.data(), names.Entry(), &values, &attrs)) DAPIFreeMemory(e);
    if (values && values->unAttributes)
        for (const ATT_VALUE* v = values->rgEntryValues; v; v = v->pNextValue)
            if (v->DapiType == DAPI_BINARY) out.emplace_back(v->Value.lpBinary, v->Value.lpBinary + v->size);
    if (values) DAPIFreeMemory(values);
    if (attrs) DAPIFreeMemory(attrs);
    DAPIEnd(&h);
    return out;
}

bool SetValues(const char* object, std::vector<std::vector<uint8_t>> blobs)
{
    DAPI_HANDLE h = StartSession();
    if (!h) return false;
    DapiList names, values;
    names.Text("Directory Name");
    values.Text(object);
    names.Text("Extension-Data");
    if (blobs.empty()) values.Int(DAPI_NO_VALUE, 0);
    else values.Blobs(blobs);
    PDAPI_EVENTA e = DAPIWriteA(h, 0x10000000, names.Entry(), values.Entry(), nullptr, nullptr, nullptr);
    if (e) DAPIFreeMemory(e);
    DAPIEnd(&h);
    return !e;
}

DAPIConnectInfo Connect(const char* object)
{
    DAPIConnectInfo info;
    info.strContainer = kRecipients;
    info.strObject = object;
    return info;
}

void Fill(CDAPIData& d)
{
    ASSERT_EQ(d.hrSetProperty(0x0002001E, "second text"), S_OK);
    ASSERT_EQ(d.hrSetProperty(0x0206000B, 1), S_OK);
    ASSERT_EQ(d.hrSetProperty(0x0212000B, 0), S_OK);
    ASSERT_EQ(d.hrSetProperty(0x04070003, ULONG(0x4070)), S_OK);
    ASSERT_EQ(d.hrSetProperty(0x05000003, ULONG(0x5000)), S_OK);
    const BYTE eid1[] = {1, 2, 3}, eid2[] = {9, 8};
    d.GetPublicList()->AddTail(new CScanObject("Public Folders\\Sales", eid1, 3, 3, 1));
    d.GetPrivateList()->AddTail(new CScanObject("alice", eid2, 2, 6, 0));
    d.GetExtList()->AddTail("EXE");
}

std::string Lists(CDAPIData& d)
{
    std::string out;
    for (CObList* list : {d.GetPublicList(), d.GetPrivateList()})
        for (POSITION pos = list->GetHeadPosition(); pos;) {
            auto* p = static_cast<CScanObject*>(list->GetNext(pos));
            out += std::string(p->m_strName) + "/" + std::to_string(p->m_nType) + "/" + std::to_string(p->m_bSubFolders) +
                   "/" + std::to_string(p->m_cbEntryID) + ";";
        }
    for (POSITION pos = d.GetExtList()->GetHeadPosition(); pos;) out += std::string(d.GetExtList()->GetNext(pos)) + ";";
    return out;
}

}  // namespace

TEST(UserBlob, PropertiesStandInTheFormatsOrderWithTheirTypes)
{
    CDAPIData d;
    Fill(d);
    LPBYTE pBlob = nullptr;
    ULONG cb = 0;
    ASSERT_EQ(d.hrPackupProps(&pBlob, &cb), S_OK);
    std::vector<uint8_t> blob(pBlob, pBlob + cb);
    CvxMAPIFreeBuffer(pBlob);
    Section s;
    ASSERT_EQ(cvxblob::Unpack(blob, s), cvxblob::kOk);
    EXPECT_TRUE(s.NameIs("TRSKUSER"));
    const std::vector<uint32_t> order = {
        0x0001001E, 0x0002001E, 0x0003001E, 0x0004001E, 0x0007001E, 0x0008001E,  // texts
        0x0200000B, 0x0201000B, 0x0202000B, 0x0203000B, 0x0204000B, 0x0205000B, 0x0206000B, 0x0207000B,
        0x0208000B, 0x0209000B, 0x0210000B,  // booleans
        0x04000003, 0x04010003, 0x04020003, 0x04030003, 0x04040003, 0x04050003, 0x04060003, 0x05000003,
        0x06001102, 0x0005101E, 0x05011003,  // public list
        0x06011102, 0x0006101E, 0x05021003,  // private list
        0x0009101E, 0x04070003, 0x04080003, 0x0211000B, 0x0212000B};
    std::vector<uint32_t> tags;
    for (const Prop& p : s.props) tags.push_back(p.tag);
    EXPECT_EQ(tags, order);
    const uint32_t flags[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(s.props[6 + i].ul, flags[i]) << i;
    EXPECT_EQ(s.props[1].str, "second text");
    EXPECT_EQ(s.props[24].ul, 0x5000u);
    EXPECT_EQ(s.props[25].bins, (std::vector<std::vector<uint8_t>>{{1, 2, 3}}));
    EXPECT_EQ(s.props[26].texts, std::vector<std::string>{"Public Folders\\Sales"});
    EXPECT_EQ(s.props[27].longs, std::vector<uint32_t>{1});
    EXPECT_EQ(s.props[32].ul, 0x4070u);
    EXPECT_EQ(s.props[34].ul, 0u);  // 0x0211000B's default
    EXPECT_EQ(s.props[35].ul, 0u);  // 0x0212000B set to 0
    // A boolean record: tag, then its 16 bits; the rest of the value is 0.
    const size_t records = 2 * 8 + 2 + 12;  // the name, its NUL, signature, version, count
    const uint8_t want[16] = {0x0B, 0x00, 0x06, 0x02, 0, 0, 0, 0, 0x01, 0x00, 0, 0, 0, 0, 0, 0};
    ASSERT_GE(blob.size(), records + 16 * 13);
    EXPECT_EQ(std::vector<uint8_t>(blob.begin() + records + 16 * 12, blob.begin() + records + 16 * 13),
              std::vector<uint8_t>(want, want + 16));

    // Empty lists write none of their properties.
    CDAPIData empty;
    Section e;
    empty.BuildSection(e);
    EXPECT_EQ(e.props.size(), order.size() - 7);
}

TEST(UserBlob, ReadingTakesWholeTagsAndListsOnlyWithTheirCompanions)
{
    CDAPIData d;
    Fill(d);
    Section s;
    d.BuildSection(s);
    // A text tag with another type, and the public list with one flag too many.
    Section broken = s;
    broken.props[1].tag = 0x00020003;
    broken.props[27].longs = {1, 0};
    CDAPIData r;
    r.ApplySection(broken);
    char text[64] = "unchanged";
    ASSERT_EQ(r.hrGetProperty(0x0002001E, text, sizeof text), S_OK);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(Lists(r), "alice/6/0/2;EXE;");
    ULONG n = 0;
    ASSERT_EQ(r.hrGetProperty(0x05000003, &n), S_OK);
    EXPECT_EQ(n, 0x5000u);

    // The accessors: list tags and tags outside the table are refused, a
    // text never overruns the caller's buffer, a short gets the low bits.
    struct Case {
        ULONG tag;
        HRESULT hr;
    } cases[] = {{0x06001102, E_FAIL}, {0x0009101E, E_FAIL}, {0x0005001E, E_FAIL}, {0x0213000B, E_FAIL},
                 {0x0001001E, S_OK}, {0x0211000B, S_OK}, {0x04080003, S_OK}};
    for (const Case& c : cases) {
        ULONG v = 0;
        char t[4] = {};
        const bool text = (c.tag & 0xFFFF) == 0x001E;
        EXPECT_EQ(text ? d.hrSetProperty(c.tag, "abc") : d.hrSetProperty(c.tag, ULONG(0x12345)), c.hr) << std::hex << c.tag;
        EXPECT_EQ(text ? d.hrGetProperty(c.tag, t, sizeof t) : d.hrGetProperty(c.tag, &v), c.hr) << std::hex << c.tag;
    }
    char small[3] = "xy";
    EXPECT_EQ(d.hrGetProperty(0x0002001E, small, sizeof small), E_FAIL);
    EXPECT_STREQ(small, "xy");
    short sh = 0;
    ASSERT_EQ(d.hrGetProperty(0x04080003, &sh), S_OK);
    EXPECT_EQ(sh, short(0x2345));
}

class UserBlobDirectory : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS")); }
};

TEST_F(UserBlobDirectory, SaveKeepsOtherValuesInPlaceAndLoadReadsItBack)
{
    const std::vector<uint8_t> a = OtherBlob("OTHERA"), b = OtherBlob("OTHERB");
    // No value yet: the blob becomes the only one.
    ASSERT_TRUE(SetValues("bob", {}));
    {
        CDAPIData d(Connect("bob"));
        ASSERT_EQ(d.hrLoadData(), S_OK);
        EXPECT_EQ(Lists(d), "");
        Fill(d);
        ASSERT_EQ(d.hrSaveData(), S_OK);
    }
    EXPECT_EQ(Values("bob").size(), 1u);

    // Other owners' values and none of ours: ours is added after them.
    ASSERT_TRUE(SetValues("alice", {a, b}));
    CDAPIData d(Connect("alice"));
    ASSERT_EQ(d.hrLoadData(), S_OK);
    Fill(d);
    ASSERT_EQ(d.hrSaveData(), S_OK);
    auto values = Values("alice");
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], a);
    EXPECT_EQ(values[1], b);
    // Ours first now: saved again, it is replaced where it stands.
    ASSERT_TRUE(SetValues("alice", {values[2], a, b}));
    ASSERT_EQ(d.hrSetProperty(0x0001001E, "first"), S_OK);
    ASSERT_EQ(d.hrSaveData(), S_OK);
    values = Values("alice");
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[1], a);
    EXPECT_EQ(values[2], b);

    // Loaded twice into an object that had lists of its own: the same lists.
    CDAPIData r;
    Fill(r);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(r.hrLoadData(Connect("alice")), S_OK);
    EXPECT_EQ(Lists(r), "Public Folders\\Sales/3/1/3;alice/6/0/2;EXE;");
    char text[32] = {};
    ASSERT_EQ(r.hrGetProperty(0x0001001E, text, sizeof text), S_OK);
    EXPECT_STREQ(text, "first");

    // Through MAPI: the entry's packed values hold the same blob.
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeIS"));
    AVSess sess("");
    LPMAPISESSION session = nullptr;
    ASSERT_EQ(sess.hrCreate(&session), S_OK);
    CDAPIData m;
    const std::string dn = std::string(kRecipients) + "/cn=alice";
    ASSERT_EQ(m.hrMAPILoad(session, dn.c_str()), S_OK);
    EXPECT_EQ(Lists(m), "Public Folders\\Sales/3/1/3;alice/6/0/2;EXE;");
    ASSERT_EQ(m.hrSetProperty(0x0001001E, "by mapi"), S_OK);
    ASSERT_EQ(m.hrMAPISave(session, dn.c_str()), S_OK);
    session->Logoff(0, 0, 0);
    session->Release();
    values = Values("alice");
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[1], a);
    ASSERT_EQ(r.hrLoadData(), S_OK);
    ASSERT_EQ(r.hrGetProperty(0x0001001E, text, sizeof text), S_OK);
    EXPECT_STREQ(text, "by mapi");
}
