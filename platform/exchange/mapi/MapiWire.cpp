// Property values on the store's pipe (StorePipe.h): PT_LONG and
// PT_BOOLEAN 4 bytes, PT_I8 and PT_SYSTIME 8, PT_STRING8 without its NUL,
// PT_UNICODE as UTF-16LE without its NUL, PT_BINARY as is. Other types do
// not travel.
#include "MapiCore.h"

#include <cstring>

namespace mapicore {

// Converts property values between the MAPI union and the tagged byte strings of the pipe. Both
// directions switch on the type in the tag and return false for a type they do not carry; FromWire
// also does so for a size that does not fit the type. Numbers are copied in memory order. Strings
// and binary values come back as pointers into the caller's keep buffer, which must therefore
// outlive the value and stay unchanged.
bool ToWire(const SPropValue& v, storepipe::Property& out)
{
    out.tag = v.ulPropTag;
    out.value.clear();
    auto raw = [&](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.value.assign(b, b + n);
    };
    switch (PROP_TYPE(v.ulPropTag)) {
    case PT_LONG: raw(&v.Value.l, 4); return true;
    case PT_BOOLEAN: {
        // Value.b is only 16 bits wide, so it is widened to fill the 4 bytes and reduced to 0 or
        // 1.
        uint32_t b = v.Value.b ? 1 : 0;
        raw(&b, 4);
        return true;
    }
    case PT_I8: raw(&v.Value.li, 8); return true;
    case PT_SYSTIME: raw(&v.Value.ft, 8); return true;
    case PT_STRING8:
        // A null string is sent as zero bytes and comes back from FromWire as an empty string, not
        // as null.
        if (v.Value.lpszA) raw(v.Value.lpszA, std::strlen(v.Value.lpszA));
        return true;
    case PT_UNICODE:
        if (v.Value.lpszW) raw(v.Value.lpszW, wcslen(v.Value.lpszW) * 2);
        return true;
    case PT_BINARY: raw(v.Value.bin.lpb, v.Value.bin.cb); return true;
    default: return false;
    }
}

bool FromWire(const storepipe::Property& p, SPropValue& v, std::vector<uint8_t>& keep)
{
    v = {};
    v.ulPropTag = p.tag;
    const auto& b = p.value;
    switch (PROP_TYPE(p.tag)) {
    case PT_LONG:
        if (b.size() != 4) return false;
        std::memcpy(&v.Value.l, b.data(), 4);
        return true;
    case PT_BOOLEAN:
        if (b.size() != 4) return false;
        v.Value.b = b[0] || b[1] || b[2] || b[3];
        return true;
    case PT_I8: case PT_SYSTIME:
        if (b.size() != 8) return false;
        // The union members li and ft share the same 8 bytes, so one copy serves both types.
        std::memcpy(&v.Value.li, b.data(), 8);
        return true;
    case PT_STRING8:
        keep.assign(b.begin(), b.end());
        keep.push_back(0);
        v.Value.lpszA = reinterpret_cast<LPSTR>(keep.data());
        return true;
    case PT_UNICODE:
        // An odd count would end in half a UTF-16 unit. Two characters arrive as 4 bytes and take
        // 6 in keep with the terminator.
        if (b.size() & 1) return false;
        keep.assign(b.begin(), b.end());
        keep.push_back(0);
        keep.push_back(0);
        v.Value.lpszW = reinterpret_cast<LPWSTR>(keep.data());
        return true;
    case PT_BINARY:
        keep.assign(b.begin(), b.end());
        v.Value.bin.cb = static_cast<ULONG>(keep.size());
        v.Value.bin.lpb = keep.data();
        return true;
    default: return false;
    }
}

} // namespace mapicore
