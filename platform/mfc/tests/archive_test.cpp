// CArchive byte forms, written out by hand from the archive format (strings,
// counts, class and object records, CTime, number arrays, COleDateTime), a
// round trip of a mixed object list, and loads of malformed archives.
#include <afxtempl.h>
#include <afxdisp.h>

#include <gtest/gtest.h>

#include <string>
#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Runs fn on a storing archive over a memory file and returns the bytes.
template <class Fn>
Bytes Store(Fn fn) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        fn(ar);
        ar.Close();
    }
    Bytes out(file.GetLength());
    file.SeekToBegin();
    if (!out.empty()) file.Read(out.data(), static_cast<UINT>(out.size()));
    return out;
}

// Runs fn on a loading archive over the bytes; returns the archive
// exception's cause, or -1 when nothing was thrown.
template <class Fn>
int Load(const Bytes& bytes, Fn fn) {
    Bytes copy = bytes;
    CMemFile file(copy.empty() ? nullptr : copy.data(), static_cast<UINT>(copy.size()));
    CArchive ar(&file, CArchive::load);
    try {
        fn(ar);
    } catch (CArchiveException* e) {
        int cause = e->m_cause;
        e->Delete();
        return cause;
    }
    return -1;
}

struct Page {
    BYTE b[4096];
    bool operator==(const Page&) const = default;
};

// A memory file that, like a pipe, cannot tell its length.
class CUnsizedFile : public CMemFile {
public:
    using CMemFile::CMemFile;
    DWORD GetLength() const override { AfxThrowNotSupportedException(); }
};

// Load over a file that cannot tell its size: counts cannot be checked
// up front, so nothing may be allocated ahead of the data.
template <class Fn>
int LoadUnsized(const Bytes& bytes, Fn fn) {
    Bytes copy = bytes;
    CUnsizedFile file(copy.data(), static_cast<UINT>(copy.size()));
    CArchive ar(&file, CArchive::load);
    try {
        fn(ar);
    } catch (CArchiveException* e) {
        int cause = e->m_cause;
        e->Delete();
        return cause;
    }
    return -1;
}

} // namespace

// A serialisable entry shaped like the entry-id record: its Serialize
// writes its own class record again, then a byte count, the bytes and a name.
class CEIDOb : public CObject {
    DECLARE_SERIAL(CEIDOb)
public:
    CEIDOb() = default;
    CEIDOb(Bytes id, const char* name) : m_id(std::move(id)), m_name(name) {}
    void Serialize(CArchive& ar) override {
        ar.SerializeClass(RUNTIME_CLASS(CEIDOb));
        if (ar.IsStoring()) {
            ar << static_cast<DWORD>(m_id.size());
            if (!m_id.empty()) ar.Write(m_id.data(), static_cast<UINT>(m_id.size()));
            ar << m_name;
        } else {
            DWORD cb;
            ar >> cb;
            ar.CheckLoadSize(cb);
            m_id.resize(cb);
            if (cb && ar.Read(m_id.data(), cb) != cb) AfxThrowArchiveException(CArchiveException::endOfFile);
            ar >> m_name;
        }
    }
    Bytes m_id;
    CString m_name;
};
IMPLEMENT_SERIAL(CEIDOb, CObject, 1)

// A second record class with a plain Serialize.
class CNotifyObject : public CObject {
    DECLARE_SERIAL(CNotifyObject)
public:
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) ar << m_address << m_dwFlags;
        else ar >> m_address >> m_dwFlags;
    }
    CString m_address;
    DWORD m_dwFlags = 0;
};
IMPLEMENT_SERIAL(CNotifyObject, CObject, 1)

// A record that reads any stored schema and learns it from its class record.
class Server : public CObject {
    DECLARE_SERIAL(Server)
public:
    void Serialize(CArchive& ar) override {
        ar.SerializeClass(RUNTIME_CLASS(Server));
        if (ar.IsLoading()) m_nLoadedSchema = ar.GetObjectSchema();
    }
    UINT m_nLoadedSchema = 0;
};
IMPLEMENT_SERIAL(Server, CObject, VERSIONABLE_SCHEMA | 4)

namespace {

const Bytes kEidClassRecord = Bytes{0xFF, 0xFF, 0x01, 0x00, 0x06, 0x00} + Text("CEIDOb");

} // namespace

TEST(ArchiveFormat, StringLengthPrefixes) {
    struct Case {
        DWORD length;
        Bytes prefix;
    };
    const Case cases[] = {
        {0, {0x00}},
        {5, {0x05}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {300, {0xFF, 0x2C, 0x01}},
        {0xFFFD, {0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        CString s('a', static_cast<int>(c.length));
        Bytes got = Store([&](CArchive& ar) { ar << s; });
        Bytes want = c.prefix + Bytes(c.length, 'a');
        EXPECT_EQ(got, want) << "length " << c.length;
        CString back;
        EXPECT_EQ(Load(got, [&](CArchive& ar) { ar >> back; }), -1);
        EXPECT_EQ(back.GetLength(), static_cast<int>(c.length));
    }
}

TEST(ArchiveFormat, NumbersAndCounts) {
    Bytes got = Store([](CArchive& ar) {
        ar << static_cast<BYTE>(0x12) << static_cast<WORD>(0x3456) << static_cast<DWORD>(0x789ABCDE)
           << static_cast<LONG>(-2) << 2.5;
        ar.WriteCount(0xFFFE);
        ar.WriteCount(0xFFFF);
        ar.WriteCount(0x12345);
    });
    Bytes want = {0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78, 0xFE, 0xFF, 0xFF, 0xFF,
                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x40,
                  0xFE, 0xFF,
                  0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
                  0xFF, 0xFF, 0x45, 0x23, 0x01, 0x00};
    EXPECT_EQ(got, want);
    DWORD a = 0, b = 0, c = 0;
    Bytes counts(want.begin() + 19, want.end());
    EXPECT_EQ(Load(counts, [&](CArchive& ar) { a = ar.ReadCount(), b = ar.ReadCount(), c = ar.ReadCount(); }), -1);
    EXPECT_EQ(a, 0xFFFEu);
    EXPECT_EQ(b, 0xFFFFu);
    EXPECT_EQ(c, 0x12345u);
}

TEST(ArchiveFormat, TimeAndDateForms) {
    COleDateTime dt(2000, 1, 1, 12, 0, 0);
    Bytes got = Store([&](CArchive& ar) { ar << CTime(0x12345678) << dt; });
    Bytes want = {0x78, 0x56, 0x34, 0x12,                           // seconds since 1970
                  0x00, 0x00, 0x00, 0x00,                           // status valid
                  0x00, 0x00, 0x00, 0x00, 0xD0, 0xD5, 0xE1, 0x40};  // 36526.5 days
    EXPECT_EQ(got, want);
    CTime t;
    COleDateTime back;
    EXPECT_EQ(Load(got, [&](CArchive& ar) { ar >> t >> back; }), -1);
    EXPECT_EQ(t.GetTime(), 0x12345678);
    EXPECT_EQ(back.m_dt, 36526.5);
    EXPECT_EQ(back.GetStatus(), COleDateTime::valid);
}

TEST(ArchiveFormat, StringListAndNumberArrays) {
    CStringList empty;
    EXPECT_EQ(Store([&](CArchive& ar) { empty.Serialize(ar); }), (Bytes{0x00, 0x00}));

    CStringList names;
    names.AddTail("SRV1");
    names.AddTail("");
    EXPECT_EQ(Store([&](CArchive& ar) { names.Serialize(ar); }), (Bytes{0x02, 0x00, 0x04} + Text("SRV1") + Bytes{0x00}));

    CDWordArray handles;
    handles.Add(1);
    handles.Add(0xA0B0C0D0);
    Bytes dw = Store([&](CArchive& ar) { handles.Serialize(ar); });
    EXPECT_EQ(dw, (Bytes{0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0xD0, 0xC0, 0xB0, 0xA0}));
    CDWordArray back;
    EXPECT_EQ(Load(dw, [&](CArchive& ar) { back.Serialize(ar); }), -1);
    ASSERT_EQ(back.GetSize(), 2);
    EXPECT_EQ(back[1], 0xA0B0C0D0u);
}

TEST(ArchiveFormat, EntryRecordWithEmptyIdAndLongName) {
    CEIDOb empty(Bytes{}, "Inbox");
    EXPECT_EQ(Store([&](CArchive& ar) { empty.Serialize(ar); }),
              (kEidClassRecord + Bytes{0x00, 0x00, 0x00, 0x00, 0x05} + Text("Inbox")));

    std::string longName(300, 'n');
    CEIDOb named(Bytes{0xAB, 0xCD}, longName.c_str());
    EXPECT_EQ(Store([&](CArchive& ar) { named.Serialize(ar); }),
              (kEidClassRecord + Bytes{0x02, 0x00, 0x00, 0x00, 0xAB, 0xCD, 0xFF, 0x2C, 0x01} + Text(longName)));
}

TEST(ArchiveFormat, ObjectListUsesClassReferencesAfterFirstRecord) {
    // Count, the new-class record, then the record's own class reference
    // 0x8001 and data; the second element is 0x8001 (object entry) and
    // 0x8001 again (its Serialize) before its data.
    CObList list;
    CEIDOb a(Bytes{0x01}, "A"), b(Bytes{}, "B");
    list.AddTail(&a);
    list.AddTail(&b);
    Bytes want = Bytes{0x02, 0x00} + kEidClassRecord + Bytes{0x01, 0x80, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 'A'} +
                 Bytes{0x01, 0x80, 0x01, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 'B'};
    EXPECT_EQ(Store([&](CArchive& ar) { list.Serialize(ar); }), want);

    // The same object twice, and a null: references to object 2 and tag 0.
    CObList again;
    again.AddTail(&a);
    again.AddTail(&a);
    again.AddTail(static_cast<CObject*>(nullptr));
    Bytes want2 = Bytes{0x03, 0x00} + kEidClassRecord + Bytes{0x01, 0x80, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 'A'} +
                  Bytes{0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(Store([&](CArchive& ar) { again.Serialize(ar); }), want2);
}

TEST(ArchiveFormat, WideIndexesUseThe7FFFEscape) {
    // 0x7FFE notification records take map indexes 1 (class) to 0x7FFF;
    // the entry class then gets index 0x8000 and object indexes pass 0x7FFF.
    std::vector<CNotifyObject> many(0x7FFE);
    CEIDOb late(Bytes{}, "");
    Bytes got = Store([&](CArchive& ar) {
        for (auto& n : many) ar << &n;
        ar << &late;                 // new class 0x8000, object 0x8001
        late.Serialize(ar);          // class reference 0x80008000
        ar << &many.back() << &late; // object references 0x7FFF and 0x8001
    });
    // Tail: 0x7FFF 0x80008000, count 0, name "", then the two references.
    Bytes tail = Bytes{0xFF, 0x7F, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00} +
                 Bytes{0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x00, 0xFF, 0x7F, 0x01, 0x80, 0x00, 0x00};
    ASSERT_GT(got.size(), tail.size());
    EXPECT_EQ(Bytes(got.end() - static_cast<long>(tail.size()), got.end()), tail);

    // And it loads back to the same shape.
    std::vector<CObject*> loaded;
    int cause = Load(got, [&](CArchive& ar) {
        for (size_t i = 0; i < many.size() + 1; ++i) loaded.push_back(ar.ReadObject(nullptr));
        CEIDOb probe;
        probe.Serialize(ar);
        loaded.push_back(ar.ReadObject(nullptr));
        loaded.push_back(ar.ReadObject(RUNTIME_CLASS(CEIDOb)));
    });
    EXPECT_EQ(cause, -1);
    ASSERT_EQ(loaded.size(), many.size() + 3);
    EXPECT_EQ(loaded[many.size() + 1], loaded[many.size() - 1]);
    EXPECT_EQ(loaded[many.size() + 2], loaded[many.size()]);
    for (size_t i = 0; i < many.size() + 1; ++i) delete loaded[i];
}

TEST(ArchiveRoundTrip, MixedObjectListKeepsClassesOrderReferencesAndNulls) {
    CEIDOb a(Bytes{1, 2, 3}, "Mailbox\\Inbox");
    CNotifyObject n;
    n.m_address = "admin@example.org";
    n.m_dwFlags = 7;
    CEIDOb b(Bytes{}, "");
    CObList list;
    list.AddTail(&a);
    list.AddTail(&n);
    list.AddTail(&b);
    list.AddTail(&n);
    list.AddTail(static_cast<CObject*>(nullptr));
    Bytes bytes = Store([&](CArchive& ar) { list.Serialize(ar); });

    CObList back;
    ASSERT_EQ(Load(bytes, [&](CArchive& ar) { back.Serialize(ar); }), -1);
    ASSERT_EQ(back.GetCount(), 5);
    POSITION pos = back.GetHeadPosition();
    auto* a2 = DYNAMIC_DOWNCAST(CEIDOb, back.GetNext(pos));
    auto* n2 = DYNAMIC_DOWNCAST(CNotifyObject, back.GetNext(pos));
    auto* b2 = DYNAMIC_DOWNCAST(CEIDOb, back.GetNext(pos));
    CObject* n3 = back.GetNext(pos);
    CObject* null = back.GetNext(pos);
    ASSERT_TRUE(a2 && n2 && b2);
    EXPECT_EQ(a2->m_id, (Bytes{1, 2, 3}));
    EXPECT_EQ(a2->m_name, "Mailbox\\Inbox");
    EXPECT_EQ(n2->m_address, "admin@example.org");
    EXPECT_EQ(n2->m_dwFlags, 7u);
    EXPECT_TRUE(b2->m_id.empty());
    EXPECT_EQ(n3, n2);  // a reference, not a copy
    EXPECT_EQ(null, nullptr);
    delete a2;
    delete n2;
    delete b2;
}

TEST(ArchiveClassRecords, VersionableSchemaIsReadFromTheRecord) {
    Server s;
    Bytes stored = Store([&](CArchive& ar) { s.Serialize(ar); });
    EXPECT_EQ(stored, (Bytes{0xFF, 0xFF, 0x04, 0x00, 0x06, 0x00} + Text("Server")));
    for (WORD schema : {0, 1, 2, 3, 4, 5}) {
        Bytes rec = Bytes{0xFF, 0xFF, static_cast<BYTE>(schema), 0x00, 0x06, 0x00} + Text("Server");
        Server loaded;
        EXPECT_EQ(Load(rec, [&](CArchive& ar) { loaded.Serialize(ar); }), -1);
        EXPECT_EQ(loaded.m_nLoadedSchema, schema);
    }
}

TEST(ArchiveMalformed, FailsWithArchiveExceptionAndTheRightCause) {
    const Bytes good = Bytes{0x01, 0x00} + kEidClassRecord + Bytes{0x01, 0x80, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0x01, 'A'};
    struct Case {
        const char* what;
        Bytes bytes;
        int cause;
    };
    const Case cases[] = {
        {"empty", {}, CArchiveException::endOfFile},
        {"cut in the class name", Bytes(good.begin(), good.begin() + 9), CArchiveException::badClass},
        {"cut in the id bytes", Bytes(good.begin(), good.end() - 4), CArchiveException::endOfFile},
        {"cut in the name", Bytes(good.begin(), good.end() - 1), CArchiveException::endOfFile},
        {"unknown class name", Bytes{0x01, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x06, 0x00} + Text("CEIDOX"), CArchiveException::badClass},
        {"class name too long", Bytes{0x01, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0xFF, 0x7F}, CArchiveException::badClass},
        {"wrong schema", Bytes{0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0x06, 0x00} + Text("CEIDOb"), CArchiveException::badSchema},
        {"class reference to nothing", Bytes{0x01, 0x00, 0x05, 0x80}, CArchiveException::badIndex},
        {"object reference to nothing", Bytes{0x01, 0x00, 0x07, 0x00}, CArchiveException::badIndex},
        {"huge id count", Bytes{0x01, 0x00} + kEidClassRecord + Bytes{0x01, 0x80, 0xF0, 0xFF, 0xFF, 0x7F},
         CArchiveException::endOfFile},
        {"huge element count", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, CArchiveException::endOfFile},
    };
    for (const Case& c : cases) {
        CObList list;
        EXPECT_EQ(Load(c.bytes, [&](CArchive& ar) { list.Serialize(ar); }), c.cause) << c.what;
        for (POSITION pos = list.GetHeadPosition(); pos;) delete list.GetNext(pos);
    }

    // A record of a class other than the one asked for.
    CNotifyObject other;
    Bytes wrongClass = Store([&](CArchive& ar) { ar << &other; });
    EXPECT_EQ(Load(wrongClass, [](CArchive& ar) { ar.ReadObject(RUNTIME_CLASS(CEIDOb)); }), CArchiveException::badClass);
    // A class reference where an entry's own record wants its class.
    EXPECT_EQ(Load(Bytes{0x02, 0x00}, [](CArchive& ar) {
                  CEIDOb e;
                  e.Serialize(ar);
              }),
              CArchiveException::badIndex);
}

TEST(ArchiveMalformed, HugeLengthsAndCountsAllocateNothing) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::function<void(CArchive&)> load;
    };
    const Case cases[] = {
        {"string of 4 GB", {0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 'x'},
         [](CArchive& ar) { CString s; ar >> s; }},
        {"string list of 4 G entries", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
         [](CArchive& ar) { CStringList l; l.Serialize(ar); }},
        {"string array of 4 G entries", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
         [](CArchive& ar) { CStringArray a; a.Serialize(ar); }},
        {"dword array of 256 M entries", {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x10, 1, 2, 3, 4},
         [](CArchive& ar) { CDWordArray a; a.Serialize(ar); }},
        {"byte array one short", {0x05, 0x00, 1, 2, 3, 4}, [](CArchive& ar) { CByteArray a; a.Serialize(ar); }},
        {"template array of 64 K", {0xFE, 0xFF, 1}, [](CArchive& ar) { CArray<BYTE, BYTE> a; a.Serialize(ar); }},
    };
    for (const Case& c : cases) EXPECT_EQ(Load(c.bytes, c.load), CArchiveException::endOfFile) << c.what;
    // The same over a file that cannot tell its size (2 G elements claimed).
    const Case unsized[] = {
        {"dword array", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4},
         [](CArchive& ar) { CDWordArray a; a.Serialize(ar); }},
        {"byte array", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4},
         [](CArchive& ar) { CByteArray a; a.Serialize(ar); }},
        // 2 G pages claimed: allocating them up front cannot succeed.
        {"template array of pages", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2},
         [](CArchive& ar) { CArray<Page, const Page&> a; a.Serialize(ar); }},
    };
    for (const Case& c : unsized) EXPECT_EQ(LoadUnsized(c.bytes, c.load), CArchiveException::endOfFile) << c.what;
}

TEST(ArchiveModes, WrongDirectionAndFileBufferBoundaries) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store, 128);
        DWORD d;
        EXPECT_THROW(ar >> d, CArchiveException*);
        // Values straddle the 128-byte buffer many times over.
        for (DWORD i = 0; i < 1000; ++i) ar << i << CString('s', static_cast<int>(i % 300));
    }
    file.SeekToBegin();
    CArchive ar(&file, CArchive::load, 128);
    EXPECT_THROW(ar << DWORD(1), CArchiveException*);
    for (DWORD i = 0; i < 1000; ++i) {
        DWORD v;
        CString s;
        ar >> v >> s;
        ASSERT_EQ(v, i);
        ASSERT_EQ(s.GetLength(), static_cast<int>(i % 300));
    }
    BYTE extra;
    EXPECT_EQ(ar.Read(&extra, 1), 0u);
}
