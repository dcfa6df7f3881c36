// MAPI memory: the exported allocators (MAPIAllocateBuffer, MAPIAllocateMore,
// MAPIFreeBuffer) and deep copies of property values, rows, tag arrays, sort
// orders and restrictions into MAPI buffers. Every function may be called
// from any thread; a buffer and its "more" blocks are freed together.
#pragma once
#include <windows.h>
#include <mapidefs.h>
#include <mapix.h>

#include <string>
#include <vector>

namespace mapimem {

// Copies one value (its strings, binaries and arrays allocated "more" on
// `parent`, which must be a MAPI buffer) into `dst`.
SCODE CopyValue(SPropValue& dst, const SPropValue& src, void* parent);
// A new MAPI buffer holding a copy of `n` values; freed with MAPIFreeBuffer.
SCODE CopyProps(ULONG n, const SPropValue* src, SPropValue** out);
// The same, as "more" on `parent` (which then owns it).
SCODE CopyPropsMore(ULONG n, const SPropValue* src, void* parent, SPropValue** out);
// A new row set: each row's values in a buffer of their own, as FreeProws expects.
SCODE CopyRowSet(const SRowSet* src, SRowSet** out);
SCODE CopyTagArray(const SPropTagArray* src, SPropTagArray** out);
SCODE CopySortOrderSet(const SSortOrderSet* src, SSortOrderSet** out);
// A restriction tree in one MAPI buffer (null in, null out).
SCODE CopyRestriction(const SRestriction* src, SRestriction** out);
// A MAPI buffer with a copy of the bytes (for entry ids).
SCODE CopyBytes(const void* data, ULONG cb, void* parent, BYTE** out);

// Bytes a value takes beyond its SPropValue (strings with their NUL).
ULONG ValueDataSize(const SPropValue& v);

// Owns one MAPI buffer.
template <class T>
class Buffer {
public:
    Buffer() = default;
    explicit Buffer(T* p) : m_p(p) {}
    ~Buffer() { Reset(); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    Buffer& operator=(Buffer&& o) noexcept
    {
        if (this != &o) { Reset(); m_p = o.m_p; o.m_p = nullptr; }
        return *this;
    }
    void Reset(T* p = nullptr)
    {
        if (m_p) MAPIFreeBuffer(m_p);
        m_p = p;
    }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T** Out() { Reset(); return &m_p; }
    T* Release() { T* p = m_p; m_p = nullptr; return p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

// An owned, deep-copied property array (a row, a message's values).
class PropArray {
public:
    PropArray() = default;
    PropArray(ULONG n, const SPropValue* v) { Assign(n, v); }
    PropArray(const PropArray& o) { Assign(o.Count(), o.Data()); }
    PropArray& operator=(const PropArray& o)
    {
        if (this != &o) Assign(o.Count(), o.Data());
        return *this;
    }
    PropArray(PropArray&&) noexcept = default;
    PropArray& operator=(PropArray&&) noexcept = default;

    SCODE Assign(ULONG n, const SPropValue* v);
    ULONG Count() const { return m_n; }
    const SPropValue* Data() const { return m_p.Get(); }
    // The value with that tag (PT_UNSPECIFIED matches any type), or null.
    const SPropValue* Find(ULONG tag) const;
    // Sets (replaces by property id) one value.
    SCODE Set(const SPropValue& v);
    // Removes the value with that property id; false when absent.
    bool Remove(ULONG tag);

private:
    ULONG m_n = 0;
    Buffer<SPropValue> m_p;
};

// Small helpers for building values.
SPropValue LongValue(ULONG tag, LONG v);
SPropValue BoolValue(ULONG tag, bool v);
SPropValue StringValue(ULONG tag, const char* s);          // PT_STRING8; s must outlive the value
SPropValue BinaryValue(ULONG tag, const void* data, ULONG cb); // data must outlive the value

// 8-bit (ANSI code page) and UTF-16 conversions of property strings.
std::wstring Widen(const char* s);
std::string Narrow(const wchar_t* s);

} // namespace mapimem
