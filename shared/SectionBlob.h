// Section blobs of the directory's "Extension-Data" attribute: a UTF-16LE
// section name, signature 0x10101010, version 1, and a relocated property
// array (16-byte records, then 8-aligned data). Portable C++ over byte spans,
// no Win32 types: the packer and the bounded reader share this one format.
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cvxblob {

constexpr int32_t kOk = 0;
constexpr int32_t kFail = static_cast<int32_t>(0x80004005);        // E_FAIL
constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057);  // E_INVALIDARG
constexpr uint32_t kSignature = 0x10101010;
constexpr uint32_t kVersion = 1;

// One property; the member that the tag's type selects carries the value.
struct Prop {
    uint32_t tag = 0;
    uint32_t ul = 0;                           // 0x0003; 0x000B (16 bits)
    uint64_t ft = 0;                           // 0x0040, FILETIME
    std::string str;                           // 0x001E
    std::vector<uint32_t> longs;               // 0x1003
    std::vector<std::string> texts;            // 0x101E
    std::vector<std::vector<uint8_t>> bins;    // 0x1102

    static Prop Long(uint32_t tag, uint32_t v) { Prop p; p.tag = tag; p.ul = v; return p; }
    static Prop Bool(uint32_t tag, uint16_t v) { Prop p; p.tag = tag; p.ul = v; return p; }
    static Prop Time(uint32_t tag, uint64_t v) { Prop p; p.tag = tag; p.ft = v; return p; }
    static Prop Text(uint32_t tag, std::string v) { Prop p; p.tag = tag; p.str = std::move(v); return p; }
    uint16_t Type() const { return static_cast<uint16_t>(tag & 0xFFFF); }
};

struct Section {
    bool hasName = false;  // false: packed without a name (a lone NUL)
    std::u16string name;
    std::vector<Prop> props;

    bool NameIs(const char* ascii) const;
};

// Packs; kInvalidArg for a list of count 0 or an unknown type.
int32_t Pack(const Section& section, std::vector<uint8_t>& out);
// Unpacks a blob; kFail when anything (header, count, a type, an offset, a
// length or a terminator) does not lie wholly inside the blob.
int32_t Unpack(std::span<const uint8_t> blob, Section& out);

std::u16string Widen(const std::string& ascii);

}  // namespace cvxblob
