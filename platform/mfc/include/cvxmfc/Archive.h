// CArchive: the class library's binary serialisation over any CFile, in the
// byte forms stored data and peers depend on (see the folder README): little-
// endian numbers, length-prefixed strings, counts, and object/class records
// with back references. Loading checks every length and reference against
// what is left and throws CArchiveException instead of reading garbage; the
// decoding itself is the portable cvxarchive::Loader (ArchiveLoad.h).
// One archive is used by one thread at a time.
#pragma once

#include "ArchiveLoad.h"
#include "File.h"
#include "Time.h"
#include <unordered_map>
#include <vector>

class CArchive : private cvxarchive::LoadHost {
public:
    enum Mode { store = 0, load = 1, bNoFlushOnDelete = 2, bNoByteSwap = 4 };

    CArchive(CFile* pFile, UINT nMode, int nBufSize = 4096, void* lpBuf = nullptr);
    // Closes (flushes) unless bNoFlushOnDelete; never throws.
    ~CArchive();
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    BOOL IsLoading() const { return (m_nMode & load) != 0; }
    BOOL IsStoring() const { return (m_nMode & load) == 0; }
    BOOL IsBufferEmpty() const { return m_nCur == m_nMax; }
    CFile* GetFile() const { return m_pFile; }

    // The schema of the object being loaded, once (then (UINT)-1 again).
    UINT GetObjectSchema();
    void SetObjectSchema(UINT nSchema) { m_load.SetObjectSchema(nSchema); }

    // Raw bytes. Read returns fewer at the end of the data.
    UINT Read(void* lpBuf, UINT nMax);
    void Write(const void* lpBuf, UINT nMax);
    void Flush();
    void Close();
    void Abort();

    // Objects: a null tag, a reference to an object already in this archive,
    // or the class record followed by the object's Serialize.
    CObject* ReadObject(const CRuntimeClass* pClass);
    void WriteObject(const CObject* pOb);
    // Class records alone (a class's Serialize may write its own again).
    CRuntimeClass* ReadClass(const CRuntimeClass* pClassRefRequested = nullptr, UINT* pSchema = nullptr,
                             DWORD* pObTag = nullptr);
    void WriteClass(const CRuntimeClass* pClassRef);
    void SerializeClass(const CRuntimeClass* pClassRef);
    void MapObject(const CObject* pOb);

    // Element counts: 16 bits, or 0xFFFF and 32 bits.
    DWORD ReadCount();
    void WriteCount(DWORD dwCount);

    // Loading: the bytes left in the archive (buffer and file), or
    // ULLONG_MAX when the file cannot tell. CheckLoadSize throws an
    // end-of-file archive exception when fewer than nBytes are left; callers
    // use it before allocating for a count read from the archive.
    ULONGLONG GetBytesLeft() const;
    void CheckLoadSize(ULONGLONG nBytes) const;

    CArchive& operator<<(BYTE by) { return WriteRaw(&by, 1); }
    CArchive& operator<<(WORD w) { return WriteRaw(&w, 2); }
    CArchive& operator<<(LONG l) { return WriteRaw(&l, 4); }
    CArchive& operator<<(DWORD dw) { return WriteRaw(&dw, 4); }
    CArchive& operator<<(float f) { return WriteRaw(&f, 4); }
    CArchive& operator<<(double d) { return WriteRaw(&d, 8); }
    CArchive& operator<<(int i) { return *this << static_cast<LONG>(i); }
    CArchive& operator<<(short w) { return *this << static_cast<WORD>(w); }
    CArchive& operator<<(char ch) { return *this << static_cast<BYTE>(ch); }
    CArchive& operator<<(unsigned u) { return *this << static_cast<LONG>(u); }
    CArchive& operator<<(const CObject* pOb) { WriteObject(pOb); return *this; }

    CArchive& operator>>(BYTE& by) { return ReadRaw(&by, 1); }
    CArchive& operator>>(WORD& w) { return ReadRaw(&w, 2); }
    CArchive& operator>>(LONG& l) { return ReadRaw(&l, 4); }
    CArchive& operator>>(DWORD& dw) { return ReadRaw(&dw, 4); }
    CArchive& operator>>(float& f) { return ReadRaw(&f, 4); }
    CArchive& operator>>(double& d) { return ReadRaw(&d, 8); }
    CArchive& operator>>(int& i) { LONG l; ReadRaw(&l, 4); i = l; return *this; }
    CArchive& operator>>(short& w) { WORD v; ReadRaw(&v, 2); w = static_cast<short>(v); return *this; }
    CArchive& operator>>(char& ch) { BYTE v; ReadRaw(&v, 1); ch = static_cast<char>(v); return *this; }
    CArchive& operator>>(unsigned& u) { LONG l; ReadRaw(&l, 4); u = static_cast<unsigned>(l); return *this; }
    CArchive& operator>>(CObject*& pOb) { pOb = ReadObject(nullptr); return *this; }
    CArchive& operator>>(const CObject*& pOb) { pOb = ReadObject(nullptr); return *this; }

    // Strings: length as one byte below 255; else 0xFF and 16 bits below
    // 0xFFFE; else 0xFF, 0xFFFF and 32 bits; then the ANSI characters.
    static void WriteStringLength(CArchive& ar, DWORD nLength);
    static DWORD ReadStringLength(CArchive& ar);

private:
    friend struct CRuntimeClass;  // its Load reads a class record body
    friend CArchive& AFXAPI operator>>(CArchive& ar, CString& str);
    CArchive& WriteRaw(const void* p, UINT n);
    CArchive& ReadRaw(void* p, UINT n);  // all n bytes or endOfFile
    void FillBuffer();

    // What the loader asks of this archive.
    size_t ReadBytes(void* p, size_t n) override;
    uint64_t BytesLeft() const override { return GetBytesLeft(); }
    [[noreturn]] void Fail(int cause) const override;
    const void* FindClass(const char* name) const override;
    unsigned ClassSchema(const void* cls) const override;
    bool ClassDerivedFrom(const void* cls, const void* base) const override;
    bool ObjectKindOf(const void* ob, const void* cls) const override;
    void* CreateObject(const void* cls) override;
    void LoadObject(void* ob) override;
    void FreeObject(void* ob) override;

    CFile* m_pFile;
    UINT m_nMode;
    std::vector<BYTE> m_buffer;
    size_t m_nCur = 0;  // loading: next byte; storing: bytes held
    size_t m_nMax = 0;  // loading: bytes held
    DWORD m_nMapCount = 1;  // storing: index 0 is the null object
    std::unordered_map<const void*, DWORD> m_storeMap;
    cvxarchive::Loader m_load{*this};
};

CArchive& AFXAPI operator<<(CArchive& ar, const CString& str);
CArchive& AFXAPI operator>>(CArchive& ar, CString& str);
// CTime as 32 bits of seconds since 1970, CTimeSpan as 32 signed bits.
CArchive& AFXAPI operator<<(CArchive& ar, CTime t);
CArchive& AFXAPI operator>>(CArchive& ar, CTime& t);
CArchive& AFXAPI operator<<(CArchive& ar, CTimeSpan s);
CArchive& AFXAPI operator>>(CArchive& ar, CTimeSpan& s);
