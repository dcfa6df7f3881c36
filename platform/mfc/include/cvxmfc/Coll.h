// The non-template collections: CObList, CPtrList, CStringList and the
// arrays. Serialize writes the element count (16 bits, or 0xFFFF and 32
// bits) and then the elements: object references, strings, or the raw
// little-endian values of a number array. Not thread-safe.
#pragma once

#include "Archive.h"
#include "ArrayBase.h"
#include "ListBase.h"

// These classes fix the element type of the shared list and array templates and add searching,
// CString overloads and archive support where the type needs them. Storage and index or position
// handling stay in CvxListBase and CvxArrayBase. Classes declared with DECLARE_SERIAL override
// Serialize; the void* and UINT collections are only DECLARE_DYNAMIC and have no archive form of
// their own.
class CObList : public CvxListBase<CObject*, CObject*> {
    DECLARE_SERIAL(CObList)
public:
    explicit CObList(int nBlockSize = 10) : CvxListBase(nBlockSize) {}
    POSITION Find(CObject* searchValue, POSITION startAfter = nullptr) const {
        // Compares addresses, so an equal but separate object is not found.
        return FindIf(startAfter, [&](CObject* p) { return p == searchValue; });
    }
    void Serialize(CArchive& ar) override;
};

// A bare void* means nothing once reloaded from a file, hence no Serialize here.
class CPtrList : public CvxListBase<void*, void*> {
    DECLARE_DYNAMIC(CPtrList)
public:
    explicit CPtrList(int nBlockSize = 10) : CvxListBase(nBlockSize) {}
    POSITION Find(void* searchValue, POSITION startAfter = nullptr) const {
        return FindIf(startAfter, [&](void* p) { return p == searchValue; });
    }
};

class CStringList : public CvxListBase<CString, LPCSTR> {
    DECLARE_SERIAL(CStringList)
public:
    explicit CStringList(int nBlockSize = 10) : CvxListBase(nBlockSize) {}
    using CvxListBase::AddHead;
    using CvxListBase::AddTail;
    // The qualified call with a cast picks the base's LPCSTR form; an unqualified call could come
    // back here.
    POSITION AddHead(const CString& s) { return CvxListBase::AddHead(static_cast<LPCSTR>(s)); }
    POSITION AddTail(const CString& s) { return CvxListBase::AddTail(static_cast<LPCSTR>(s)); }
    // Exact (case-sensitive) comparison.
    POSITION Find(LPCSTR searchValue, POSITION startAfter = nullptr) const {
        // A null searchValue is looked up as an empty string.
        return FindIf(startAfter, [&](const CString& s) { return s == (searchValue ? searchValue : ""); });
    }
    void Serialize(CArchive& ar) override;
};

// Holds plain pointers: destroying or emptying the array leaves the objects alive for their owner.
class CObArray : public CvxArrayBase<CObject*, CObject*> {
    DECLARE_SERIAL(CObArray)
public:
    void Serialize(CArchive& ar) override;
};

class CPtrArray : public CvxArrayBase<void*, void*> {
    DECLARE_DYNAMIC(CPtrArray)
};

class CStringArray : public CvxArrayBase<CString, LPCSTR> {
    DECLARE_SERIAL(CStringArray)
public:
    using CvxArrayBase::Add;
    // The text passes as a C string, so anything after an embedded NUL is not stored.
    int Add(const CString& s) { return CvxArrayBase::Add(static_cast<LPCSTR>(s)); }
    void Serialize(CArchive& ar) override;
};

class CByteArray : public CvxArrayBase<BYTE, BYTE> {
    DECLARE_SERIAL(CByteArray)
public:
    void Serialize(CArchive& ar) override;
};

class CWordArray : public CvxArrayBase<WORD, WORD> {
    DECLARE_SERIAL(CWordArray)
public:
    void Serialize(CArchive& ar) override;
};

class CDWordArray : public CvxArrayBase<DWORD, DWORD> {
    DECLARE_SERIAL(CDWordArray)
public:
    void Serialize(CArchive& ar) override;
};

class CUIntArray : public CvxArrayBase<UINT, UINT> {
    DECLARE_DYNAMIC(CUIntArray)
};
