// Cluster property lists in the platform's layout: a 32-bit count, then per
// property a name value (syntax CLUSPROP_SYNTAX_NAME) followed by its values
// and an end mark; every value is syntax, byte length, data padded to 4.
// Parsing is bounds-checked: lists come from callers' buffers.
#pragma once
#include <windows.h>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cvxclus {

// One property as the cluster database keeps it: the first value only.
struct Property {
    std::wstring name;
    DWORD syntax = 0;            // CLUSPROP_SYNTAX_LIST_VALUE_*
    std::vector<BYTE> data;      // strings with their terminator
};

// Appends one value (syntax, length, data, zero padding).
void AppendValue(std::vector<BYTE>& out, DWORD syntax, std::span<const BYTE> data);
// Appends a wide string value with its terminator.
void AppendString(std::vector<BYTE>& out, DWORD syntax, std::wstring_view text);
void AppendDword(std::vector<BYTE>& out, DWORD syntax, DWORD value);
void AppendEndMark(std::vector<BYTE>& out);

// A whole property list of the given properties.
std::vector<BYTE> BuildPropertyList(const std::vector<Property>& props);

// The properties of a list, or nothing when the list is malformed.
std::optional<std::vector<Property>> ParsePropertyList(std::span<const BYTE> list);

// Value helpers.
Property StringProperty(std::wstring_view name, std::wstring_view text, DWORD syntax = 0x00010003);
Property DwordProperty(std::wstring_view name, DWORD value, DWORD syntax = 0x00010002);
// The text of a string-format property (without its terminator).
std::optional<std::wstring> PropertyText(const Property& p);
std::optional<DWORD> PropertyDword(const Property& p);

inline DWORD SyntaxFormat(DWORD syntax) { return syntax & 0xFFFF; }

} // namespace cvxclus
