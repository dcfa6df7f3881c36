// Key encoding: one marker byte (null / present), then an order-preserving
// form of the value; a descending segment is the bitwise inverse.
#include "EseKey.h"

#include <cstring>

namespace ese {

// Sorts column types into kinds and turns column values into index keys that plain memcmp can
// order. AppendKeySegment writes a marker, lets the column type choose an encoder, inverts the
// segment if it is descending and appends it to the caller's key. Calling it once per index
// column, in index order, builds the whole key. PrefixSuccessor then turns a partial key into the
// upper bound of the range it covers. Nothing here keeps state.
bool IsLongType(JET_COLTYP t)
{
    return t == JET_coltypLongBinary || t == JET_coltypLongText;
}

bool IsTextType(JET_COLTYP t)
{
    return t == JET_coltypText || t == JET_coltypLongText;
}

bool IsKnownType(JET_COLTYP t)
{
    return (t >= JET_coltypBit && t <= JET_coltypLongText) || t == 14 /*unsigned long*/ ||
           t == 15 /*long long*/ || t == 16 /*GUID*/ || t == 17 /*unsigned short*/;
}

size_t FixedSize(JET_COLTYP t)
{
    switch (int(t)) {
    case JET_coltypBit:
    case JET_coltypUnsignedByte: return 1;
    case JET_coltypShort:
    case 17: return 2;
    case JET_coltypLong:
    case JET_coltypIEEESingle:
    case 14: return 4;
    case JET_coltypCurrency:
    case JET_coltypIEEEDouble:
    case JET_coltypDateTime:
    case 15: return 8;
    case 16: return 16;
    default: return 0;
    }
}

namespace {

// Little-endian stored value to big-endian bytes, sign bit flipped when signed.
void AppendInteger(std::string& out, const std::string& v, bool isSigned)
{
    // Starts at the last stored byte, the most significant one, which also holds the sign. A
    // 16-bit 1 is stored 01 00 and becomes 80 01; -1 is stored FF FF and becomes 7F FF, so it
    // sorts lower.
    for (size_t i = v.size(); i-- > 0;) {
        uint8_t b = uint8_t(v[i]);
        if (isSigned && i == v.size() - 1)
            b ^= 0x80;
        out.push_back(char(b));
    }
}

// IEEE values are sign and magnitude, so a larger magnitude must sort lower when negative.
// Inverting all bytes does that, while positives only get the top bit set: 1.0f gives BF 80 00 00
// and -1.0f gives 40 7F FF FF.
void AppendFloat(std::string& out, const std::string& v)
{
    std::string be;
    AppendInteger(be, v, false);
    if (uint8_t(be[0]) & 0x80) {
        for (char& c : be)
            c = char(~uint8_t(c));
    } else {
        be[0] = char(uint8_t(be[0]) | 0x80);
    }
    out += be;
}

// 0x00 becomes 00 FF and the value ends with 00 00, so shorter sorts first.
void AppendBytes(std::string& out, const std::string& v, bool foldCase)
{
    for (char c : v) {
        uint8_t b = uint8_t(c);
        if (foldCase && b >= 'a' && b <= 'z')
            b = uint8_t(b - 'a' + 'A');
        out.push_back(char(b));
        // "A" encodes as 41 00 00 and "A" plus a zero byte as 41 00 FF 00 00; the third byte
        // decides.
        if (b == 0)
            out.push_back(char(0xFF));
    }
    out.push_back(0);
    out.push_back(0);
}

}  // namespace

void AppendKeySegment(std::string& key, JET_COLTYP type, const std::string* value, bool descending)
{
    std::string seg;
    if (!value) {
        seg.push_back(0);
    } else {
        seg.push_back(1);
        switch (int(type)) {
        case JET_coltypShort:
        case JET_coltypLong:
        case JET_coltypCurrency:
        case 15: AppendInteger(seg, *value, true); break;
        case JET_coltypBit:
        case JET_coltypUnsignedByte:
        case 14:
        case 17: AppendInteger(seg, *value, false); break;
        case JET_coltypIEEESingle:
        case JET_coltypIEEEDouble:
        case JET_coltypDateTime: AppendFloat(seg, *value); break;
        case 16: seg += *value; break;
        default: AppendBytes(seg, *value, IsTextType(type)); break;
        }
    }
    if (descending) {
        // The marker and terminator are inverted too, so nulls move from first to last and longer
        // values sort before their own prefixes.
        for (char& c : seg)
            c = char(~uint8_t(c));
    }
    key += seg;
}

std::string PrefixSuccessor(const std::string& key)
{
    std::string s = key;
    // A trailing FF cannot be raised, so it is dropped and the byte before it is raised: 41 FF
    // becomes 42.
    while (!s.empty() && uint8_t(s.back()) == 0xFF)
        s.pop_back();
    if (!s.empty())
        s.back() = char(uint8_t(s.back()) + 1);
    return s;
}

}  // namespace ese
