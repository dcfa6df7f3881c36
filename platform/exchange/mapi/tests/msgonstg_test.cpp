// Message files through OpenIMsgOnIStg over Wine's structured storage: a
// written file opens again with its values, recipients, attachments and
// embedded message; the compound-file layout is the standard one; CopyTo
// carries recipients and attachments; malformed files are refused.
#include "MsgFileSample.h"
#include "MemStream.h"
#include "MsgOnStgFormat.h"
#include "MsgOnStgRtfText.h"
#include "CompressedRtf.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using mapicom::Ref;

// GetTempPathA returns a directory ending in a backslash, so the name is appended without a
// separator. File names are fixed, so a file left by an earlier run is found again under the same
// path.
std::string TempPath(const char* name) {
    char dir[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + name;
}

// Opens a message file the way a client would: storage, then session, then message. Each step runs
// only if the one before succeeded, so hr keeps the first failure, and a test must check it before
// using msg. The storage is opened transacted and exclusive: changes reach the file only through
// stg->Commit, and an Opened must go out of scope before the same path is opened again.
struct Opened {
    Ref<IStorage> stg;
    LPMSGSESS session = nullptr;
    Ref<IMessage> msg;
    HRESULT hr = E_FAIL;
    explicit Opened(const std::string& path) {
        hr = StgOpenStorage(sample::Wide(path).c_str(), nullptr, STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                            nullptr, 0, stg.Out());
        if (SUCCEEDED(hr)) hr = OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &session);
        if (SUCCEEDED(hr))
            hr = OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, MAPIGetDefaultMalloc(),
                                nullptr, stg.Get(), nullptr, 0, 0, msg.Out());
    }
    // The message is released before its session is closed. stg goes last, since members are
    // destroyed after this body has run. session is still null when opening the storage or the
    // session failed.
    ~Opened() {
        msg = Ref<IMessage>();
        if (session) CloseIMsgSession(session);
    }
};

// Any failure gives "<missing>", so a test can compare for absence as well as for a value. The
// text is copied into the returned string before the buffer that owns it is freed. The tag must be
// of the 8-bit string type, because lpszA is read unchecked.
std::string StringProp(IMAPIProp* p, ULONG tag) {
    mapimem::Buffer<SPropValue> v;
    if (FAILED(HrGetOneProp(p, tag, v.Out()))) return "<missing>";
    return v->Value.lpszA;
}

// Builds the tag array in a plain ULONG buffer, the count first and the tags after it: three tags
// give {3, tag, tag, tag}. Columns come back in that order, so lpProps[0] answers the first tag.
// The caller releases the rows with FreeProws.
LPSRowSet AllRows(IMAPITable* t, std::initializer_list<ULONG> tags) {
    std::vector<ULONG> buf(tags.size() + 1);
    buf[0] = ULONG(tags.size());
    std::copy(tags.begin(), tags.end(), buf.begin() + 1);
    LPSRowSet rows = nullptr;
    EXPECT_EQ(S_OK, HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(buf.data()), nullptr, nullptr, 0, &rows));
    return rows;
}

TEST(MsgOnStg, WrittenFileOpensAgainWithRecipientsAndAttachments) {
    const std::string path = TempPath("roundtrip.msg");
    ASSERT_EQ(S_OK, sample::Write(path));
    Opened f(path);
    ASSERT_EQ(S_OK, f.hr);
    EXPECT_EQ(sample::kSubject, StringProp(f.msg.Get(), PR_SUBJECT_A));
    EXPECT_EQ(sample::kBody, StringProp(f.msg.Get(), PR_BODY_A));
    EXPECT_EQ("administrator@lab.corvane.example", StringProp(f.msg.Get(), PR_SENDER_EMAIL_ADDRESS_A));
    // STATFLAG_NONAME leaves the name out of the result, so there is no string to free afterwards.
    STATSTG st{};
    ASSERT_EQ(S_OK, f.stg->Stat(&st, STATFLAG_NONAME));
    EXPECT_TRUE(IsEqualCLSID(sample::kMessageFileClass, st.clsid));

    Ref<IMAPITable> recips;
    ASSERT_EQ(S_OK, f.msg->GetRecipientTable(0, recips.Out()));
    LPSRowSet rows = AllRows(recips.Get(), {PR_DISPLAY_NAME_A, PR_EMAIL_ADDRESS_A, PR_RECIPIENT_TYPE});
    ASSERT_EQ(2u, rows->cRows);
    // Rows are expected in the order of the sample's arrays: recipient 0 is the To recipient,
    // recipient 1 the Cc one.
    for (ULONG i = 0; i < 2; ++i) {
        EXPECT_STREQ(sample::kRecipientNames[i], rows->aRow[i].lpProps[0].Value.lpszA);
        EXPECT_STREQ(sample::kRecipientAddresses[i], rows->aRow[i].lpProps[1].Value.lpszA);
        EXPECT_EQ(i == 0 ? MAPI_TO : MAPI_CC, rows->aRow[i].lpProps[2].Value.l);
    }
    FreeProws(rows);

    Ref<IMAPITable> atts;
    ASSERT_EQ(S_OK, f.msg->GetAttachmentTable(0, atts.Out()));
    rows = AllRows(atts.Get(), {PR_ATTACH_NUM, PR_ATTACH_METHOD});
    ASSERT_EQ(3u, rows->cRows);
    // OpenAttach takes the number from PR_ATTACH_NUM, not a row index, so the numbers are kept
    // before the rows are freed.
    std::vector<ULONG> nums;
    for (ULONG i = 0; i < rows->cRows; ++i) nums.push_back(ULONG(rows->aRow[i].lpProps[0].Value.l));
    EXPECT_EQ(ATTACH_EMBEDDED_MSG, rows->aRow[2].lpProps[1].Value.l);
    FreeProws(rows);

    Ref<IAttach> first;
    ASSERT_EQ(S_OK, f.msg->OpenAttach(nums[0], nullptr, MAPI_BEST_ACCESS, first.Out()));
    EXPECT_EQ(sample::kFirstFile, StringProp(first.Get(), PR_ATTACH_LONG_FILENAME_A));
    Ref<IStream> s;
    // The three attachments are read by three routes: this one through a stream, the second as a
    // whole binary property, and the third as an embedded message object.
    ASSERT_EQ(S_OK, first->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(s.Out())));
    std::vector<uint8_t> got;
    ASSERT_EQ(S_OK, mapicom::ReadAll(s.Get(), got));
    EXPECT_EQ(sample::FirstData(), got);

    Ref<IAttach> second;
    ASSERT_EQ(S_OK, f.msg->OpenAttach(nums[1], nullptr, 0, second.Out()));
    mapimem::Buffer<SPropValue> bin;
    ASSERT_EQ(S_OK, HrGetOneProp(second.Get(), PR_ATTACH_DATA_BIN, bin.Out()));
    EXPECT_EQ(sample::SecondData(), std::string(reinterpret_cast<char*>(bin->Value.bin.lpb), bin->Value.bin.cb));

    Ref<IAttach> third;
    ASSERT_EQ(S_OK, f.msg->OpenAttach(nums[2], nullptr, 0, third.Out()));
    Ref<IMessage> inner;
    ASSERT_EQ(S_OK, third->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, reinterpret_cast<LPUNKNOWN*>(inner.Out())));
    EXPECT_EQ(sample::kEmbeddedSubject, StringProp(inner.Get(), PR_SUBJECT_A));
}

// Reads the file through the storage functions alone, without the message layer, so a layout
// mistake shared by its writing and reading sides would still show.
TEST(MsgOnStg, LayoutIsTheStandardMessageFile) {
    const std::string path = TempPath("layout.msg");
    ASSERT_EQ(S_OK, sample::Write(path));
    Ref<IStorage> root;
    ASSERT_EQ(S_OK, StgOpenStorage(sample::Wide(path).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                   root.Out()));
    // Returns the result of opening along with the bytes. If the stream can't be opened the bytes
    // are empty, so callers check the result first.
    auto openStream = [](IStorage* stg, const char* name) {
        Ref<IStream> s;
        HRESULT hr = stg->OpenStream(sample::Wide(name).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.Out());
        std::vector<uint8_t> d;
        if (SUCCEEDED(hr)) mapicom::ReadAll(s.Get(), d);
        return std::make_pair(hr, d);
    };
    auto [hr, props] = openStream(root.Get(), "__properties_version1.0");
    ASSERT_EQ(S_OK, hr);
    // The root header takes 32 bytes; this check keeps the fixed offsets read below inside the
    // buffer.
    ASSERT_GE(props.size(), 32u);
    auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, props.data() + at, 4); return v; };
    EXPECT_EQ(0u, u32(0));
    EXPECT_EQ(2u, u32(16));  // recipients
    EXPECT_EQ(3u, u32(20));  // attachments
    // Entries are 16 bytes each. The loop below depends on this, as it reads at + 8 without a
    // bounds check of its own.
    EXPECT_EQ(0u, (props.size() - 32) % 16);
    bool subject = false;
    // An entry starts with its tag, and its value field lies 8 bytes in. For a string that field
    // holds the byte count, while the text sits in a stream named after the tag: 0x0037001E leads
    // to __substg1.0_0037001E.
    for (size_t at = 32; at < props.size(); at += 16)
        if (u32(at) == 0x0037001E) {
            subject = true;
            EXPECT_EQ(sizeof sample::kSubject, u32(at + 8));  // with its terminator
        }
    EXPECT_TRUE(subject);
    auto [shr, subj] = openStream(root.Get(), "__substg1.0_0037001E");
    ASSERT_EQ(S_OK, shr);
    // The appended zero character counts in the comparison, so the stream must hold the terminator
    // too, in line with the size in the entry.
    EXPECT_EQ(std::string(sample::kSubject) + '\0', std::string(subj.begin(), subj.end()));

    Ref<IStorage> recip, att, nameid;
    // Storage numbers start at zero, so 00000001 is the second of the two recipients.
    EXPECT_EQ(S_OK, root->OpenStorage(L"__recip_version1.0_#00000001", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                      nullptr, 0, recip.Out()));
    EXPECT_EQ(S_OK, root->OpenStorage(L"__nameid_version1.0", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                      nameid.Out()));
    ASSERT_EQ(S_OK, root->OpenStorage(L"__attach_version1.0_#00000000", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                      nullptr, 0, att.Out()));
    auto [ahr, data] = openStream(att.Get(), "__substg1.0_37010102");
    ASSERT_EQ(S_OK, ahr);
    EXPECT_EQ(sample::FirstData(), data);
    auto [phr, aprops] = openStream(att.Get(), "__properties_version1.0");
    ASSERT_EQ(S_OK, phr);
    EXPECT_EQ(0u, (aprops.size() - 8) % 16);  // an 8-byte header below the root
}

TEST(MsgOnStg, CopyToCarriesRecipientsAndAttachments) {
    const std::string from = TempPath("copy-from.msg"), to = TempPath("copy-to.msg");
    ASSERT_EQ(S_OK, sample::Write(from));
    {
        // Creates an empty compound file as the copy's destination. The inner scope releases it,
        // because Opened asks for exclusive access to the same path.
        Ref<IStorage> stg;
        ASSERT_EQ(S_OK, StgCreateDocfile(sample::Wide(to).c_str(),
                                         STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                         stg.Out()));
    }
    {
        Opened src(from), dst(to);
        ASSERT_EQ(S_OK, src.hr);
        ASSERT_EQ(S_OK, dst.hr);
        // The excluded tag is the one property expected to be absent from the copy; the subject,
        // recipients and attachments must still arrive.
        SizedSPropTagArray(1, exclude) = {1, {PR_BODY_A}};
        ASSERT_EQ(S_OK, src.msg->CopyTo(0, nullptr, reinterpret_cast<LPSPropTagArray>(&exclude), 0, nullptr,
                                        &IID_IMessage, dst.msg.Get(), 0, nullptr));
        // Saving takes two steps: SaveChanges writes the message into its storage, and Commit on
        // the transacted root puts that into the file. Without the second step the changes would
        // be dropped on release.
        ASSERT_EQ(S_OK, dst.msg->SaveChanges(0));
        ASSERT_EQ(S_OK, dst.stg->Commit(STGC_DEFAULT));
    }

    Opened again(to);
    ASSERT_EQ(S_OK, again.hr);
    EXPECT_EQ(sample::kSubject, StringProp(again.msg.Get(), PR_SUBJECT_A));
    EXPECT_EQ("<missing>", StringProp(again.msg.Get(), PR_BODY_A));
    EXPECT_EQ("Alice Example", StringProp(again.msg.Get(), PR_DISPLAY_TO_A));
    EXPECT_EQ("Bob Example", StringProp(again.msg.Get(), PR_DISPLAY_CC_A));
    Ref<IMAPITable> t;
    ASSERT_EQ(S_OK, again.msg->GetRecipientTable(0, t.Out()));
    ULONG n = 0;
    EXPECT_EQ(S_OK, t->GetRowCount(0, &n));
    EXPECT_EQ(2u, n);
    ASSERT_EQ(S_OK, again.msg->GetAttachmentTable(0, t.Out()));
    EXPECT_EQ(S_OK, t->GetRowCount(0, &n));
    EXPECT_EQ(3u, n);
}

TEST(MsgOnStg, UnsavedChangesDoNotReachTheFile) {
    const std::string path = TempPath("unsaved.msg");
    ASSERT_EQ(S_OK, sample::Write(path));
    {
        // Neither SaveChanges on the message nor Commit on the storage is called in this scope, so
        // the new subject and the fourth attachment must both be gone when the file is opened
        // again.
        Opened f(path);
        ASSERT_EQ(S_OK, f.hr);
        SPropValue v = mapimem::StringValue(PR_SUBJECT_A, "changed");
        ASSERT_EQ(S_OK, f.msg->SetProps(1, &v, nullptr));
        ULONG num = 0;
        Ref<IAttach> a;
        ASSERT_EQ(S_OK, f.msg->CreateAttach(nullptr, 0, &num, a.Out()));
        ASSERT_EQ(S_OK, a->SaveChanges(0));  // reaches the message, not the file
    }
    Opened f(path);
    ASSERT_EQ(S_OK, f.hr);
    EXPECT_EQ(sample::kSubject, StringProp(f.msg.Get(), PR_SUBJECT_A));
    Ref<IMAPITable> t;
    ASSERT_EQ(S_OK, f.msg->GetAttachmentTable(0, t.Out()));
    ULONG n = 0;
    EXPECT_EQ(S_OK, t->GetRowCount(0, &n));
    EXPECT_EQ(3u, n);
}

// A message file whose property stream or value streams are damaged.
TEST(MsgOnStg, MalformedFilesAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> props;  // the root's property stream
        bool withSubjectStream;
    };
    // A header of zeros announces no recipients or attachments, which leaves the property data as
    // the only thing to refuse.
    std::vector<uint8_t> header(32, 0);
    // Little-endian bytes: tag 0x0037001E, flags 6, size 4. The size promises a value stream of
    // four bytes, and the file is built without one.
    std::vector<uint8_t> subjectEntry = {0x1E, 0, 0x37, 0, 6, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    // The first argument is taken by value, so header stays 32 bytes long for the next case. The
    // partial entry case comes to 35 bytes, three past the header instead of a multiple of 16.
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) { a.insert(a.end(), b.begin(), b.end()); return a; };
    Case cases[] = {
        {"short header", std::vector<uint8_t>(20, 0), false},
        {"partial entry", join(header, {1, 2, 3}), false},
        {"value stream missing", join(header, subjectEntry), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = TempPath("bad.msg");
        {
            // This storage is opened in direct mode, without STGM_TRANSACTED, so the write needs
            // no Commit. STGM_CREATE replaces the file of the previous case.
            Ref<IStorage> stg;
            ASSERT_EQ(S_OK, StgCreateDocfile(sample::Wide(path).c_str(),
                                             STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, stg.Out()));
            Ref<IStream> s;
            ASSERT_EQ(S_OK, stg->CreateStream(L"__properties_version1.0", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE,
                                              0, 0, s.Out()));
            ASSERT_EQ(S_OK, s->Write(c.props.data(), ULONG(c.props.size()), nullptr));
        }
        Opened f(path);
        EXPECT_EQ(MAPI_E_CORRUPT_DATA, f.hr);
        EXPECT_FALSE(f.msg);
    }
}

TEST(MsgOnStg, RtfSyncDerivesEachBodyFromTheOther) {
    const std::string path = TempPath("rtfsync.msg");
    ASSERT_EQ(S_OK, sample::Write(path));
    Opened f(path);
    ASSERT_EQ(S_OK, f.hr);
    // Covers what the conversion must handle: the font table is left out, \par becomes a line
    // break, \'e9 becomes the byte 0xE9 and \tab a tab. The space that ends a control word is not
    // text.
    const std::string rtfBody = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Dear all,\\par See \\'e9t\\'e9\\tab x.}";
    auto packed = rtf::Compress({reinterpret_cast<const uint8_t*>(rtfBody.data()), rtfBody.size()});
    {
        Ref<IStream> s;
        // MAPI_CREATE lets the stream open even if the message has no compressed body yet. It is
        // committed and released before RTFSync reads the property.
        ASSERT_EQ(S_OK, f.msg->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                            reinterpret_cast<LPUNKNOWN*>(s.Out())));
        ASSERT_EQ(S_OK, s->Write(packed.data(), ULONG(packed.size()), nullptr));
        ASSERT_EQ(S_OK, s->Commit(STGC_DEFAULT));
    }
    WINBOOL updated = FALSE;
    ASSERT_EQ(S_OK, RTFSync(f.msg.Get(), RTF_SYNC_RTF_CHANGED, &updated));
    EXPECT_TRUE(updated);
    EXPECT_EQ("Dear all,\r\nSee \xe9t\xe9\tx.", StringProp(f.msg.Get(), PR_BODY_A));

    // Braces and the backslash are RTF syntax, so this body comes back intact only if they are
    // escaped on the way in.
    SPropValue body = mapimem::StringValue(PR_BODY_A, "Line {one}\r\nback\\slash");
    ASSERT_EQ(S_OK, f.msg->SetProps(1, &body, nullptr));
    ASSERT_EQ(S_OK, RTFSync(f.msg.Get(), RTF_SYNC_BODY_CHANGED, &updated));
    mapimem::Buffer<SPropValue> v;
    ASSERT_EQ(S_OK, HrGetOneProp(f.msg.Get(), PR_RTF_COMPRESSED, v.Out()));
    std::vector<uint8_t> raw;
    ASSERT_EQ(rtf::RtfStatus::Ok, rtf::Decompress({v->Value.bin.lpb, v->Value.bin.cb}, raw));
    // Compares the text read back, not the RTF itself, so the generated markup may change as long
    // as it still yields the same body.
    EXPECT_EQ("Line {one}\r\nback\\slash", rtftext::ToText({reinterpret_cast<const char*>(raw.data()), raw.size()}));

    // A compressed body that is not one.
    BYTE junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    // SetProps accepts the bytes as they are; the damage is reported only when RTFSync tries to
    // unpack them.
    SPropValue bad = mapimem::BinaryValue(PR_RTF_COMPRESSED, junk, sizeof junk);
    ASSERT_EQ(S_OK, f.msg->SetProps(1, &bad, nullptr));
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, RTFSync(f.msg.Get(), RTF_SYNC_RTF_CHANGED, &updated));
    EXPECT_FALSE(updated);
}

TEST(RtfText, ReadsTextAndLeavesDestinationsOut) {
    struct Case {
        const char* rtf;
        const char* text;
    } cases[] = {
        {"{\\rtf1 plain}", "plain"},
        {"{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red0\\green0\\blue0;}body}", "body"},
        {"{\\rtf1{\\*\\htmltag <p>}a\\par b\\line c}", "a\r\nb\r\nc"},
        {"{\\rtf1 \\{x\\} \\\\ \\'41\\'4}", "{x} \\ A4"},
        {"{\\rtf1 A\\u8364?B\\u65 C}", "A?BA"},
        {"{\\rtf1{\\pict 89504e47}after}", "after"},
        {"{\\rtf1 unterminated {group", "unterminated group"},
        {"\\", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rtf);
        EXPECT_EQ(c.text, rtftext::ToText(c.rtf));
    }
    // Text nested deeper than the reader follows is left out, not misread.
    EXPECT_EQ("x", rtftext::ToText(std::string(10, '{') + "x"));
    // Ten open groups are still read and 300 are not, so the depth limit lies between the two.
    EXPECT_EQ("", rtftext::ToText(std::string(300, '{') + "x"));
}

// Checks the byte layout without any storage. The same single entry is encoded at each level, and
// only the header size differs: 32 bytes for a message, 24 for an embedded one, 8 for a child.
TEST(MsgOnStgFormat, PropertyStreamHeadersAndEntriesAreLaidOutByLevel) {
    msgstg::PropertyStream p;
    p.header = {2, 3, 2, 3};
    msgstg::Entry e;
    e.tag = 0x0E070003;
    e.value[0] = 0x11;
    p.entries.push_back(e);
    // Eight zero bytes, the four header numbers, eight more zero bytes, then the entry: its tag in
    // little-endian order, flags 6, and the value. The test never sets the flags, so the 6 comes
    // from Entry or the encoder.
    const std::vector<uint8_t> top = {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0, 0x07, 0x0E, 6, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(top, msgstg::Encode(msgstg::Level::Message, p));
    EXPECT_EQ(24u + 16u, msgstg::Encode(msgstg::Level::Embedded, p).size());
    EXPECT_EQ(8u + 16u, msgstg::Encode(msgstg::Level::Child, p).size());
    auto back = msgstg::Decode(msgstg::Level::Message, top);
    ASSERT_TRUE(back);
    EXPECT_EQ(3u, back->header.attachmentCount);
    ASSERT_EQ(1u, back->entries.size());
    EXPECT_EQ(0x0E070003u, back->entries[0].tag);
    EXPECT_EQ("__substg1.0_0037001E", msgstg::ValueStreamName(0x0037001E));
    // A second argument adds the index of one value as a suffix, giving each value of a
    // multi-valued property its own stream.
    EXPECT_EQ("__substg1.0_800F101E-00000002", msgstg::ValueStreamName(0x800F101E, 2));
    EXPECT_EQ("__attach_version1.0_#0000000A", msgstg::AttachmentStorageName(10));
    // The number in a storage name is eight hexadecimal digits, so 10 is written 0000000A and
    // reads back as 10. A digit outside that range, such as G, gives no id at all.
    EXPECT_EQ(10u, msgstg::ChildId("__attach_version1.0_#0000000A", msgstg::kAttachmentPrefix));
    EXPECT_FALSE(msgstg::ChildId("__attach_version1.0_#000000G0", msgstg::kAttachmentPrefix));
}

}  // namespace
