// The archive's load forms, portable (tags in ArchiveLoad.h). Classes and
// objects share one map, numbered from 1 in the order they first appear.
#include "cvxmfc/ArchiveLoad.h"

namespace cvxarchive {
namespace {

const uint32_t nStringSlice = 65536;

} // namespace

void Loader::ReadExact(void* p, size_t n) {
    if (m_host.ReadBytes(p, n) != n) m_host.Fail(kEndOfFile);
}

uint8_t Loader::ReadU8() {
    uint8_t b;
    ReadExact(&b, 1);
    return b;
}

uint16_t Loader::ReadU16() {
    uint8_t b[2];
    ReadExact(b, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t Loader::ReadU32() {
    uint8_t b[4];
    ReadExact(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void Loader::CheckSize(uint64_t n) const {
    if (n > m_host.BytesLeft()) m_host.Fail(kEndOfFile);
}

uint32_t Loader::ReadCount() {
    uint16_t w = ReadU16();
    return w != 0xFFFF ? w : ReadU32();
}

uint32_t Loader::ReadBoundedCount(uint64_t minBytes) {
    uint32_t n = ReadCount();
    CheckSize(uint64_t(n) * minBytes);
    if (n > 0x7FFFFFFF) m_host.Fail(kBadIndex);
    return n;
}

uint32_t Loader::ReadStringLength() {
    uint8_t b = ReadU8();
    if (b < 0xFF) return b;
    uint16_t w = ReadU16();
    // 0xFFFE marks a wide-character string, which no writer here produces.
    if (w == 0xFFFE) m_host.Fail(kGeneric);
    if (w < 0xFFFF) return w;
    return ReadU32();
}

void Loader::ReadString(std::string& out) {
    uint32_t len = ReadStringLength();
    CheckSize(len);
    std::string s;
    for (uint32_t done = 0; done < len;) {
        uint32_t n = len - done < nStringSlice ? len - done : nStringSlice;
        s.resize(done + n);
        ReadExact(&s[done], n);
        done += n;
    }
    out.swap(s);
}

bool Loader::ReadClassRecord(unsigned& schema, std::string& name) {
    uint16_t wSchema = ReadU16();
    uint16_t nLen = ReadU16();
    if (nLen >= kMaxClassName) return false;
    char buf[kMaxClassName];
    if (m_host.ReadBytes(buf, nLen) != nLen) return false;
    name.assign(buf, nLen);
    schema = wSchema;
    return true;
}

void Loader::Add(Entry e) {
    if (m_map.size() >= kMaxMapCount) m_host.Fail(kBadIndex);
    m_map.push_back(e);
}

const void* Loader::ReadClass(const void* requested, unsigned* pSchema, uint32_t* pObTag) {
    uint16_t wTag = ReadU16();
    uint32_t obTag;
    if (wTag == wBigObjectTag)
        obTag = ReadU32();
    else
        obTag = (uint32_t(wTag & wClassTag) << 16) | (wTag & ~wClassTag);

    if (!(obTag & dwBigClassTag)) {
        // An object reference (or null) where only a class record may stand.
        if (!pObTag) m_host.Fail(kBadIndex);
        *pObTag = obTag;
        return nullptr;
    }

    const void* cls;
    unsigned nSchema;
    if (wTag == wNewClassTag) {
        std::string name;
        if (!ReadClassRecord(nSchema, name)) m_host.Fail(kBadClass);
        cls = m_host.FindClass(name.c_str());
        if (!cls) m_host.Fail(kBadClass);
        unsigned own = m_host.ClassSchema(cls);
        if (own == 0xFFFF) m_host.Fail(kBadClass);
        if ((own & ~kVersionableSchema) != nSchema && !(own & kVersionableSchema)) m_host.Fail(kBadSchema);
        Add({nullptr, cls, nSchema});
    } else {
        uint32_t nClassIndex = obTag & ~dwBigClassTag;
        if (nClassIndex == 0 || nClassIndex >= m_map.size() || !m_map[nClassIndex].cls) m_host.Fail(kBadIndex);
        cls = m_map[nClassIndex].cls;
        nSchema = m_map[nClassIndex].schema;
    }

    if (requested && !m_host.ClassDerivedFrom(cls, requested)) m_host.Fail(kBadClass);
    if (pSchema)
        *pSchema = nSchema;
    else
        m_nObjectSchema = nSchema;
    if (pObTag) *pObTag = obTag;
    return cls;
}

void Loader::MapObject(void* ob) { Add({ob, nullptr, 0}); }

void* Loader::ReadObject(const void* requested) {
    unsigned nSchema = 0;
    uint32_t obTag = 0;
    const void* cls = ReadClass(requested, &nSchema, &obTag);
    if (!cls) {
        if (obTag >= m_map.size() || m_map[obTag].cls) m_host.Fail(kBadIndex);
        void* ob = m_map[obTag].ob;
        if (ob && requested && !m_host.ObjectKindOf(ob, requested)) m_host.Fail(kBadClass);
        return ob;
    }
    // Room in the map first, so a new object is never left unmapped.
    if (m_map.size() >= kMaxMapCount) m_host.Fail(kBadIndex);
    void* ob = m_host.CreateObject(cls);
    // Mapped before its own data is read, so that data may refer to it.
    size_t slot = m_map.size();
    m_map.push_back({ob, nullptr, 0});
    unsigned nSchemaSave = m_nObjectSchema;
    m_nObjectSchema = nSchema;
    try {
        m_host.LoadObject(ob);
    } catch (...) {
        // The half-read object is nobody's yet: free it, and make later
        // references to it (there are none in a load that goes on) null.
        m_map[slot].ob = nullptr;
        m_host.FreeObject(ob);
        m_nObjectSchema = nSchemaSave;
        throw;
    }
    m_nObjectSchema = nSchemaSave;
    return ob;
}

} // namespace cvxarchive
