// Building and parsing cluster property lists (see PropertyList.h).
#include "PropertyList.h"
#include <clusapi.h>
#include <cstring>

namespace cvxclus {

namespace {

// Writes and reads property lists as flat bytes. The Append functions add to the end of a growing
// vector, and BuildPropertyList strings them together; ParsePropertyList goes the other way, with
// GetDword and GetValue advancing one shared position and refusing to pass the end of the buffer.
// Padded gives both directions the same rounding to 4, for example 6 to 8 and 8 to 8. Numbers and
// text are copied with memcpy, so the buffers need no alignment.
DWORD Padded(DWORD n) { return (n + 3) & ~DWORD{3}; }

void PutDword(std::vector<BYTE>& out, DWORD v)
{
    BYTE b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

// Comparing pos with size - 4 avoids an overflowing pos + 4, and the size test before it keeps the
// subtraction from wrapping. In 10 bytes, position 6 can be read and 7 cannot.
bool GetDword(std::span<const BYTE> in, size_t& pos, DWORD& v)
{
    if (in.size() < 4 || pos > in.size() - 4) return false;
    std::memcpy(&v, in.data() + pos, 4);
    pos += 4;
    return true;
}

// One value at pos; on success pos moves past its padded data.
bool GetValue(std::span<const BYTE> in, size_t& pos, DWORD& syntax, std::span<const BYTE>& data)
{
    if (!GetDword(in, pos, syntax)) return false;
    // An end mark is the syntax word alone, without length or data, just as AppendEndMark writes
    // it.
    if (syntax == CLUSPROP_SYNTAX_ENDMARK) { data = {}; return true; }
    DWORD len = 0;
    if (!GetDword(in, pos, len)) return false;
    if (len > in.size() - pos) return false;
    data = in.subspan(pos, len);
    size_t padded = Padded(len);
    // The last value may lack its padding: with 6 data bytes left, the padded 8 would overshoot,
    // so pos stops at the end.
    pos = padded > in.size() - pos ? in.size() : pos + padded;
    return true;
}

std::optional<std::wstring> WideText(std::span<const BYTE> data)
{
    // An odd last byte is dropped, and text after the first null is ignored.
    size_t n = data.size() / sizeof(WCHAR);
    std::wstring s(n, L'\0');
    if (n) std::memcpy(s.data(), data.data(), n * sizeof(WCHAR));
    size_t nul = s.find(L'\0');
    if (nul == std::wstring::npos) return std::nullopt;   // a text must carry its terminator
    s.resize(nul);
    return s;
}

} // namespace

// The length field holds the unpadded size: 6 data bytes take 4 + 4 + 6 + 2 = 16. The data must
// not lie inside out, which may reallocate while growing.
void AppendValue(std::vector<BYTE>& out, DWORD syntax, std::span<const BYTE> data)
{
    PutDword(out, syntax);
    PutDword(out, static_cast<DWORD>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    out.resize(out.size() + (Padded(static_cast<DWORD>(data.size())) - data.size()), 0);
}

void AppendString(std::vector<BYTE>& out, DWORD syntax, std::wstring_view text)
{
    std::vector<BYTE> bytes((text.size() + 1) * sizeof(WCHAR), 0);
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size() * sizeof(WCHAR));
    AppendValue(out, syntax, bytes);
}

void AppendDword(std::vector<BYTE>& out, DWORD syntax, DWORD value)
{
    BYTE b[4];
    std::memcpy(b, &value, 4);
    AppendValue(out, syntax, b);
}

void AppendEndMark(std::vector<BYTE>& out) { PutDword(out, CLUSPROP_SYNTAX_ENDMARK); }

// A property "Name" with a 4-byte value gives 4 for the count, 20 for the name, 12 for the value
// and 4 for the end mark, 40 bytes in all. No properties give just a zero count.
std::vector<BYTE> BuildPropertyList(const std::vector<Property>& props)
{
    std::vector<BYTE> out;
    PutDword(out, static_cast<DWORD>(props.size()));
    for (const auto& p : props) {
        AppendString(out, CLUSPROP_SYNTAX_NAME, p.name);
        AppendValue(out, p.syntax, p.data);
        AppendEndMark(out);
    }
    return out;
}

std::optional<std::vector<Property>> ParsePropertyList(std::span<const BYTE> list)
{
    size_t pos = 0;
    DWORD count = 0;
    if (!GetDword(list, pos, count)) return std::nullopt;
    std::vector<Property> props;
    // The count comes from the buffer, so no memory is reserved by it; a count larger than the
    // content ends in a failed read, and the whole list is refused.
    for (DWORD i = 0; i < count; ++i) {
        DWORD syntax = 0;
        std::span<const BYTE> data;
        if (!GetValue(list, pos, syntax, data) || syntax != CLUSPROP_SYNTAX_NAME) return std::nullopt;
        auto name = WideText(data);
        if (!name) return std::nullopt;
        Property p;
        p.name = *name;
        bool first = true;
        for (;;) {
            // Values after the first are not kept, but they must still be well formed for the end
            // mark to be found.
            if (!GetValue(list, pos, syntax, data)) return std::nullopt;
            if (syntax == CLUSPROP_SYNTAX_ENDMARK) break;
            if (first) {
                p.syntax = syntax;
                p.data.assign(data.begin(), data.end());
                first = false;
            }
        }
        if (first) return std::nullopt;      // a property without a value
        props.push_back(std::move(p));
    }
    return props;
}

Property StringProperty(std::wstring_view name, std::wstring_view text, DWORD syntax)
{
    Property p;
    p.name = name;
    p.syntax = syntax;
    p.data.assign((text.size() + 1) * sizeof(WCHAR), 0);
    if (!text.empty()) std::memcpy(p.data.data(), text.data(), text.size() * sizeof(WCHAR));
    return p;
}

Property DwordProperty(std::wstring_view name, DWORD value, DWORD syntax)
{
    Property p;
    p.name = name;
    p.syntax = syntax;
    p.data.resize(4);
    std::memcpy(p.data.data(), &value, 4);
    return p;
}

// Only the low 16 bits decide: 0x00010003 has format 3, a plain string. Text of the expandable
// format comes back unexpanded.
std::optional<std::wstring> PropertyText(const Property& p)
{
    DWORD f = SyntaxFormat(p.syntax);
    if (f != CLUSPROP_FORMAT_SZ && f != CLUSPROP_FORMAT_EXPAND_SZ && f != CLUSPROP_FORMAT_EXPANDED_SZ)
        return std::nullopt;
    return WideText(p.data);
}

// A LONG comes back with its bits unchanged, so -1 reads as 0xFFFFFFFF.
std::optional<DWORD> PropertyDword(const Property& p)
{
    DWORD f = SyntaxFormat(p.syntax);
    if ((f != CLUSPROP_FORMAT_DWORD && f != CLUSPROP_FORMAT_LONG) || p.data.size() != 4) return std::nullopt;
    DWORD v;
    std::memcpy(&v, p.data.data(), 4);
    return v;
}

} // namespace cvxclus
