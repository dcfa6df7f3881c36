// The load half of the archive format (see the folder README), portable:
// plain C++ over a byte source, with no Win32 or class-library types, so the
// same code CArchive runs is fuzzed natively (fuzz/archive_load). Classes
// and objects are opaque pointers the host interprets. One loader belongs to
// one archive and is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cvxarchive {

// Failure causes; the numbers are CArchiveException's.
enum Cause : int { kGeneric = 1, kEndOfFile = 3, kBadIndex = 5, kBadClass = 6, kBadSchema = 7 };

// Tags on the wire (16 bits): 0 null object, 0x0001..0x7FFE object
// reference, 0x7FFF escape to a 32-bit tag, 0x8000|n class reference,
// 0xFFFF new class record.
inline constexpr uint16_t wNullTag = 0;
inline constexpr uint16_t wNewClassTag = 0xFFFF;
inline constexpr uint16_t wClassTag = 0x8000;
inline constexpr uint32_t dwBigClassTag = 0x80000000;
inline constexpr uint16_t wBigObjectTag = 0x7FFF;

// A class's schema word with this bit reads any stored schema.
inline constexpr unsigned kVersionableSchema = 0x80000000u;
// Class names are identifiers; a longer one is corrupt.
inline constexpr size_t kMaxClassName = 64;
// Classes and objects of one archive share this many indexes at most.
inline constexpr uint32_t kMaxMapCount = 0x3FFFFFFE;

// What a loader needs of its archive: bytes, failure, the class registry and
// the objects' own loading.
class LoadHost {
public:
    // Up to n bytes; fewer only at the end of the data.
    virtual size_t ReadBytes(void* p, size_t n) = 0;
    // The bytes left, or UINT64_MAX when the source cannot tell.
    virtual uint64_t BytesLeft() const = 0;
    // Throws; never returns.
    [[noreturn]] virtual void Fail(int cause) const = 0;

    // A registered class by exact name, or null.
    virtual const void* FindClass(const char* name) const = 0;
    // Its schema word (0xFFFF: not serialisable; kVersionableSchema may be set).
    virtual unsigned ClassSchema(const void* cls) const = 0;
    virtual bool ClassDerivedFrom(const void* cls, const void* base) const = 0;
    virtual bool ObjectKindOf(const void* ob, const void* cls) const = 0;
    // A new object of the class; fails (badClass) when it cannot be created.
    virtual void* CreateObject(const void* cls) = 0;
    // Reads the object's own data (its Serialize); may throw.
    virtual void LoadObject(void* ob) = 0;
    virtual void FreeObject(void* ob) = 0;

protected:
    ~LoadHost() = default;
};

class Loader {
public:
    explicit Loader(LoadHost& host) : m_host(host) { m_map.push_back({}); }

    // All n bytes, or endOfFile.
    void ReadExact(void* p, size_t n);
    uint8_t ReadU8();
    uint16_t ReadU16();
    uint32_t ReadU32();

    // endOfFile when fewer than n bytes are left (checked before allocating
    // for a length or count read from the archive).
    void CheckSize(uint64_t n) const;
    // Element count: 16 bits, or 0xFFFF and 32 bits.
    uint32_t ReadCount();
    // A count of elements taking at least minBytes each, checked against the
    // bytes left; badIndex above 0x7FFFFFFF.
    uint32_t ReadBoundedCount(uint64_t minBytes);
    // String length: 8 bits below 0xFF, else 16 bits below 0xFFFE, else 32
    // bits; 0xFFFE (the wide-string marker) fails with generic.
    uint32_t ReadStringLength();
    // Length and characters; read in slices, so a length the source cannot
    // back is never allocated whole.
    void ReadString(std::string& out);

    // Class record body: schema and name. False when the name is too long
    // or cut short (the caller decides what that means).
    bool ReadClassRecord(unsigned& schema, std::string& name);
    // A class record (new or a reference). Where an object tag stands
    // instead, returns null with the tag in *pObTag, or fails badIndex when
    // no tag is wanted. The schema goes to *pSchema, else to ObjectSchema.
    const void* ReadClass(const void* requested, unsigned* pSchema, uint32_t* pObTag);
    // Null, a reference to an object read before, or a new object of a
    // class derived from requested (when given), loaded through the host.
    void* ReadObject(const void* requested);
    // Gives the object the next index, as a store of it would have.
    void MapObject(void* ob);

    unsigned ObjectSchema() const { return m_nObjectSchema; }
    void SetObjectSchema(unsigned n) { m_nObjectSchema = n; }

private:
    struct Entry {
        void* ob = nullptr;          // an object, or
        const void* cls = nullptr;   // a class record
        unsigned schema = 0;         // the schema that record carried
    };
    void Add(Entry e);

    LoadHost& m_host;
    std::vector<Entry> m_map;  // index 0 is the null object
    unsigned m_nObjectSchema = static_cast<unsigned>(-1);
};

} // namespace cvxarchive
