// Fuzz target: any bytes as an archive load. The first byte picks what is
// loaded (a collection's or record's own data, a run of object references,
// or a mix of the single forms) and whether the source can tell its size
// (bit 7 clear) or not, like a pipe. The registry's classes read their data
// the way the class library's collections and the product's records do.
// Every failure must be one of the archive's causes; every object handed
// out must be alive; nothing may leak.
#include "cvxmfc/ArchiveLoad.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <vector>

using namespace cvxarchive;

namespace {

enum class Kind { None, ObList, StringList, Numbers, EntryId, Notify, Versionable };

struct FakeClass {
    const char* name;
    unsigned schema;
    const FakeClass* base;
    Kind kind;
    unsigned width = 0;   // Numbers: bytes per element
    bool creatable = true;
};

const FakeClass kClasses[] = {
    {"CObject", 0xFFFF, nullptr, Kind::None, 0, false},
    {"CObList", 0, &kClasses[0], Kind::ObList},
    {"CStringList", 0, &kClasses[0], Kind::StringList},
    {"CByteArray", 0, &kClasses[0], Kind::Numbers, 1},
    {"CWordArray", 0, &kClasses[0], Kind::Numbers, 2},
    {"CDWordArray", 0, &kClasses[0], Kind::Numbers, 4},
    {"CEIDOb", 1, &kClasses[0], Kind::EntryId},
    {"CNotifyObject", 1, &kClasses[0], Kind::Notify},
    {"Server", kVersionableSchema | 4, &kClasses[0], Kind::Versionable},
    {"CPtrList", 0xFFFF, &kClasses[0], Kind::None},
    {"CAddressList", 0, &kClasses[1], Kind::ObList},
    {"CRecordBase", 2, &kClasses[0], Kind::Notify, 0, false},
};
const size_t kClassCount = sizeof(kClasses) / sizeof(kClasses[0]);

struct Object {
    const FakeClass* cls;
    std::vector<Object*> children;
    std::vector<std::string> strings;
    std::vector<uint8_t> bytes;
    uint32_t number = 0;
    unsigned schema = 0;
};

struct Failed {
    int cause;
};

class SpanHost : public LoadHost {
public:
    SpanHost(std::span<const uint8_t> data, bool sized) : m_data(data), m_sized(sized) {}
    ~SpanHost() {
        for (Object* o : m_live) delete o;
    }

    size_t ReadBytes(void* p, size_t n) override {
        size_t k = n < m_data.size() - m_pos ? n : m_data.size() - m_pos;
        if (k) std::memcpy(p, m_data.data() + m_pos, k);
        m_pos += k;
        return k;
    }
    uint64_t BytesLeft() const override { return m_sized ? m_data.size() - m_pos : UINT64_MAX; }
    [[noreturn]] void Fail(int cause) const override { throw Failed{cause}; }

    const void* FindClass(const char* name) const override {
        for (const FakeClass& c : kClasses)
            if (std::strcmp(c.name, name) == 0) return &c;
        return nullptr;
    }
    unsigned ClassSchema(const void* cls) const override { return Cls(cls)->schema; }
    bool ClassDerivedFrom(const void* cls, const void* base) const override {
        for (const FakeClass* c = Cls(cls); c; c = c->base)
            if (c == base) return true;
        return false;
    }
    bool ObjectKindOf(const void* ob, const void* cls) const override {
        return ClassDerivedFrom(Alive(static_cast<const Object*>(ob))->cls, cls);
    }
    void* CreateObject(const void* cls) override {
        if (!Cls(cls)->creatable) Fail(kBadClass);
        Object* o = new Object{Cls(cls), {}, {}, {}, 0, 0};
        m_live.insert(o);
        return o;
    }
    void LoadObject(void* ob) override { Load(*Alive(static_cast<Object*>(ob))); }
    void FreeObject(void* ob) override {
        Object* o = static_cast<Object*>(ob);
        if (!m_live.erase(o)) std::abort();
        delete o;
    }

    // What the class's Serialize would read.
    void Load(Object& o) {
        switch (o.cls->kind) {
        case Kind::None: std::abort();  // never created by a load
        case Kind::ObList:
            for (uint32_t n = m_loader.ReadBoundedCount(2); n--;) {
                Object* child = static_cast<Object*>(m_loader.ReadObject(nullptr));
                o.children.push_back(child ? Alive(child) : nullptr);
            }
            break;
        case Kind::StringList:
            for (uint32_t n = m_loader.ReadBoundedCount(1); n--;) {
                o.strings.emplace_back();
                m_loader.ReadString(o.strings.back());
            }
            break;
        case Kind::Numbers: {
            // Grown slice by slice as the data arrives, as the arrays do.
            uint32_t n = m_loader.ReadBoundedCount(o.cls->width);
            const uint32_t slice = 0x10000 / o.cls->width;
            for (uint32_t done = 0; done < n;) {
                uint32_t k = n - done < slice ? n - done : slice;
                o.bytes.resize(size_t(done + k) * o.cls->width);
                m_loader.ReadExact(o.bytes.data() + size_t(done) * o.cls->width, size_t(k) * o.cls->width);
                done += k;
            }
            break;
        }
        case Kind::EntryId: {
            m_loader.ReadClass(o.cls, nullptr, nullptr);
            // A byte count, then the bytes: checked where the source can tell
            // its size, and read in slices where it cannot (a pipe), so a
            // huge count allocates nothing ahead of the data.
            uint32_t cb = m_loader.ReadU32();
            m_loader.CheckSize(cb);
            for (uint32_t done = 0; done < cb;) {
                uint32_t k = cb - done < 0x10000 ? cb - done : 0x10000;
                o.bytes.resize(size_t(done) + k);
                m_loader.ReadExact(o.bytes.data() + done, k);
                done += k;
            }
            o.strings.emplace_back();
            m_loader.ReadString(o.strings.back());
            break;
        }
        case Kind::Notify:
            o.strings.emplace_back();
            m_loader.ReadString(o.strings.back());
            o.number = m_loader.ReadU32();
            break;
        case Kind::Versionable:
            m_loader.ReadClass(o.cls, nullptr, nullptr);
            o.schema = m_loader.ObjectSchema();
            m_loader.SetObjectSchema(static_cast<unsigned>(-1));
            break;
        }
    }

    Object* Take(void* ob, const FakeClass* requested) {
        Object* o = static_cast<Object*>(ob);
        if (o && requested && !ClassDerivedFrom(Alive(o)->cls, requested)) std::abort();
        return o;
    }

    bool AtEnd() const { return m_pos == m_data.size(); }
    Loader& loader() { return m_loader; }

private:
    static const FakeClass* Cls(const void* cls) {
        const FakeClass* c = static_cast<const FakeClass*>(cls);
        if (c < kClasses || c >= kClasses + kClassCount) std::abort();
        return c;
    }
    template <class T>
    T* Alive(T* o) const {
        if (!m_live.count(const_cast<Object*>(o))) std::abort();
        return o;
    }

    std::span<const uint8_t> m_data;
    bool m_sized;
    size_t m_pos = 0;
    std::set<Object*> m_live;
    Loader m_loader{*this};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0], pick = data[1];
    SpanHost host(std::span<const uint8_t>(data + 2, size - 2), !(mode & 0x80));
    Loader& ld = host.loader();
    const FakeClass* requested = &kClasses[pick % kClassCount];
    try {
        switch (mode & 0x7F) {
        case 0:  // a collection's or record's own data, as Serialize on a member
            if (requested->kind == Kind::None) return 0;
            {
                Object o{requested, {}, {}, {}, 0, 0};
                host.Load(o);
            }
            break;
        case 1:  // object references, any class
            while (!host.AtEnd()) host.Take(ld.ReadObject(nullptr), nullptr);
            break;
        case 2:  // object references of one class
            while (!host.AtEnd()) host.Take(ld.ReadObject(requested), requested);
            break;
        default:  // the single forms, each picked by a byte of the data
            while (!host.AtEnd()) {
                unsigned schema = 0;
                uint32_t tag = 0;
                std::string s;
                switch (ld.ReadU8() % 7) {
                case 0: ld.ReadCount(); break;
                case 1: ld.ReadString(s); break;
                case 2: ld.ReadClass(nullptr, &schema, &tag); break;
                case 3: ld.ReadClass(requested, nullptr, nullptr); break;
                case 4: host.Take(ld.ReadObject(requested), requested); break;
                case 5: ld.ReadBoundedCount(pick & 7); break;
                case 6: ld.ReadClassRecord(schema, s); break;
                }
            }
        }
    } catch (const Failed& f) {
        switch (f.cause) {
        case kGeneric: case kEndOfFile: case kBadIndex: case kBadClass: case kBadSchema: break;
        default: std::abort();
        }
    }
    return 0;
}
