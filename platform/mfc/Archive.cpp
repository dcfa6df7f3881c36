// CArchive: buffering, the store forms of numbers, strings, counts and the
// object/class records, and the host of the portable loader (ArchiveLoad.cpp),
// which decodes the same forms (tags in ArchiveLoad.h). The store map numbers
// classes and objects together from 1 in the order they first appear.
#include "cvxmfc/Archive.h"

#include <limits.h>
#include <string.h>

using cvxarchive::dwBigClassTag;
using cvxarchive::wBigObjectTag;
using cvxarchive::wClassTag;
using cvxarchive::wNewClassTag;
using cvxarchive::wNullTag;

namespace {

// The loader handles classes as plain const void pointers; every one that comes back to the host
// functions below must really point to a CRuntimeClass, because nothing checks the cast.
const CRuntimeClass* Class(const void* cls) { return static_cast<const CRuntimeClass*>(cls); }

} // namespace

// The size is raised to at least 128, so a zero or negative request still gives a buffer that
// Write can make progress with; an empty one would keep its loop from ending.
CArchive::CArchive(CFile* pFile, UINT nMode, int nBufSize, void*)
    : m_pFile(pFile), m_nMode(nMode), m_buffer(static_cast<size_t>(nBufSize < 128 ? 128 : nBufSize)) {}

// No exception may leave the destructor, so a failed final flush is swallowed here. A caller who
// must know whether the last bytes reached the file has to call Close first.
CArchive::~CArchive() {
    if (!m_pFile) return;
    if (m_nMode & bNoFlushOnDelete) {
        Abort();
        return;
    }
    try {
        Close();
    } catch (CException* e) {
        e->Delete();
        m_pFile = nullptr;
    } catch (...) {
        m_pFile = nullptr;
    }
}

// Always throws, and callers rely on that: they go on to use the pointer or state they have just
// tested.
void CArchive::Fail(int cause) const {
    AfxThrowArchiveException(cause, m_pFile ? static_cast<LPCSTR>(m_pFile->GetFilePath()) : nullptr);
}

// Reading the schema also resets it to -1, so a second call for the same object gets -1; Serialize
// code must keep the value it got.
UINT CArchive::GetObjectSchema() {
    UINT n = m_load.ObjectSchema();
    m_load.SetObjectSchema(static_cast<UINT>(-1));
    return n;
}

void CArchive::Flush() {
    if (!m_pFile) return;
    if (IsStoring()) {
        // The position is reset only after the write has succeeded, so the bytes stay buffered if
        // Write throws.
        if (m_nCur) m_pFile->Write(m_buffer.data(), static_cast<UINT>(m_nCur));
        m_nCur = 0;
    } else if (m_nMax > m_nCur) {
        // Give back what was read ahead, so the file stands behind the data.
        try {
            // With 4096 bytes buffered and 100 consumed, this moves the file back by 3996.
            m_pFile->Seek(-static_cast<LONG>(m_nMax - m_nCur), CFile::current);
        } catch (CException* e) {
            e->Delete();
        }
        m_nCur = m_nMax = 0;
    }
}

// The file is let go only once Flush has succeeded, and the CFile itself is not closed. If Flush
// throws, the archive stays attached.
void CArchive::Close() {
    Flush();
    m_pFile = nullptr;
}

void CArchive::Abort() {
    m_pFile = nullptr;
    m_nCur = m_nMax = 0;
}

// ---- raw bytes

CArchive& CArchive::WriteRaw(const void* p, UINT n) {
    Write(p, n);
    return *this;
}

// Bytes are copied piecewise through the buffer, which goes to the file only when it is full and
// more data follows. With a 128-byte buffer holding 100, a write of 50 copies 28, writes out 128
// and leaves 22 buffered.
void CArchive::Write(const void* lpBuf, UINT nMax) {
    if (IsLoading()) Fail(CArchiveException::readOnly);
    if (!m_pFile) Fail(CArchiveException::generic);
    const BYTE* p = static_cast<const BYTE*>(lpBuf);
    while (nMax) {
        if (m_nCur == m_buffer.size()) {
            m_pFile->Write(m_buffer.data(), static_cast<UINT>(m_nCur));
            m_nCur = 0;
        }
        size_t n = m_buffer.size() - m_nCur;
        if (n > nMax) n = nMax;
        memcpy(m_buffer.data() + m_nCur, p, n);
        m_nCur += n;
        p += n;
        nMax -= static_cast<UINT>(n);
    }
}

void CArchive::FillBuffer() {
    m_nCur = 0;
    m_nMax = m_pFile->Read(m_buffer.data(), static_cast<UINT>(m_buffer.size()));
}

// Returns the number of bytes delivered. A short read from the file is not the end, since the loop
// asks again until the file yields nothing; only then is the result less than nMax.
UINT CArchive::Read(void* lpBuf, UINT nMax) {
    if (IsStoring()) Fail(CArchiveException::writeOnly);
    if (!m_pFile) Fail(CArchiveException::generic);
    BYTE* p = static_cast<BYTE*>(lpBuf);
    UINT total = 0;
    while (nMax) {
        if (m_nCur == m_nMax) {
            FillBuffer();
            if (m_nMax == 0) break;
        }
        size_t n = m_nMax - m_nCur;
        if (n > nMax) n = nMax;
        memcpy(p, m_buffer.data() + m_nCur, n);
        m_nCur += n;
        p += n;
        nMax -= static_cast<UINT>(n);
        total += static_cast<UINT>(n);
    }
    return total;
}

CArchive& CArchive::ReadRaw(void* p, UINT n) {
    m_load.ReadExact(p, n);
    return *this;
}

size_t CArchive::ReadBytes(void* p, size_t n) {
    size_t total = 0;
    // Read takes at most a UINT at once.
    while (n) {
        UINT k = n > 0x40000000 ? 0x40000000 : static_cast<UINT>(n);
        UINT got = Read(static_cast<BYTE*>(p) + total, k);
        total += got;
        n -= got;
        if (got != k) break;
    }
    return total;
}

// The file position already lies behind the read-ahead, so the unread buffer is added. For a
// 1000-byte file with 256 bytes buffered and 56 consumed, that is 200 + 744 = 944.
ULONGLONG CArchive::GetBytesLeft() const {
    if (IsStoring() || !m_pFile) return 0;
    ULONGLONG buffered = m_nMax - m_nCur;
    try {
        DWORD len = m_pFile->GetLength();
        DWORD pos = m_pFile->GetPosition();
        return buffered + (len > pos ? len - pos : 0);
    } catch (CException* e) {
        e->Delete();
        // A file that cannot tell its size gives the largest value, so a size check against it
        // rejects nothing, and loaders must still allocate gradually.
        return ULLONG_MAX;
    }
}

void CArchive::CheckLoadSize(ULONGLONG nBytes) const { m_load.CheckSize(nBytes); }

// ---- counts and strings

DWORD CArchive::ReadCount() { return m_load.ReadCount(); }

void CArchive::WriteCount(DWORD dwCount) {
    // 0xFFFF is the marker for a long count, so 65534 takes two bytes and 65535 takes six.
    if (dwCount < 0xFFFF) {
        *this << static_cast<WORD>(dwCount);
    } else {
        *this << static_cast<WORD>(0xFFFF);
        *this << dwCount;
    }
}

void CArchive::WriteStringLength(CArchive& ar, DWORD nLength) {
    if (nLength < 255) {
        ar << static_cast<BYTE>(nLength);
    } else if (nLength < 0xFFFE) {
        ar << static_cast<BYTE>(0xFF) << static_cast<WORD>(nLength);
    } else {
        ar << static_cast<BYTE>(0xFF) << static_cast<WORD>(0xFFFF) << nLength;
    }
}

DWORD CArchive::ReadStringLength(CArchive& ar) { return ar.m_load.ReadStringLength(); }

CArchive& AFXAPI operator<<(CArchive& ar, const CString& str) {
    CArchive::WriteStringLength(ar, static_cast<DWORD>(str.GetLength()));
    ar.Write(static_cast<LPCSTR>(str), static_cast<UINT>(str.GetLength()));
    return ar;
}

CArchive& AFXAPI operator>>(CArchive& ar, CString& str) {
    std::string s;
    ar.m_load.ReadString(s);
    // Assigned only after the whole string has been read, so a failed load leaves str as it was.
    str = CString(s.data(), static_cast<int>(s.size()));
    return ar;
}

CArchive& AFXAPI operator<<(CArchive& ar, CTime t) { return ar << static_cast<DWORD>(t.GetTime()); }

CArchive& AFXAPI operator>>(CArchive& ar, CTime& t) {
    DWORD dw;
    ar >> dw;
    t = CTime(static_cast<__time64_t>(dw));
    return ar;
}

CArchive& AFXAPI operator<<(CArchive& ar, CTimeSpan s) { return ar << static_cast<LONG>(s.GetTotalSeconds()); }

CArchive& AFXAPI operator>>(CArchive& ar, CTimeSpan& s) {
    LONG l;
    ar >> l;
    s = CTimeSpan(static_cast<LONGLONG>(l));
    return ar;
}

// ---- class records

void CRuntimeClass::Store(CArchive& ar) const {
    WORD nLen = static_cast<WORD>(strlen(m_lpszClassName));
    // The name follows its length without a terminator. The cast keeps the low 16 bits of the
    // schema, and the loader likewise compares without the versionable flag.
    ar << static_cast<WORD>(m_wSchema) << nLen;
    ar.Write(m_lpszClassName, nLen);
}

CRuntimeClass* PASCAL CRuntimeClass::Load(CArchive& ar, UINT* pwSchemaNum) {
    unsigned nSchema;
    std::string name;
    if (!ar.m_load.ReadClassRecord(nSchema, name)) return nullptr;
    if (pwSchemaNum) *pwSchemaNum = nSchema;
    return FromName(name.c_str());
}

void CArchive::WriteClass(const CRuntimeClass* pClassRef) {
    if (IsLoading()) Fail(CArchiveException::readOnly);
    // Schema 0xFFFF marks a class that cannot be archived; the loader refuses it too.
    if (!pClassRef || pClassRef->m_wSchema == 0xFFFF) Fail(CArchiveException::badClass);
    auto it = m_storeMap.find(pClassRef);
    if (it != m_storeMap.end()) {
        DWORD n = it->second;
        if (n < wBigObjectTag) {
            *this << static_cast<WORD>(wClassTag | n);
        } else {
            *this << wBigObjectTag << (dwBigClassTag | n);
        }
        return;
    }
    *this << wNewClassTag;
    pClassRef->Store(*this);
    if (m_nMapCount >= cvxarchive::kMaxMapCount) Fail(CArchiveException::badIndex);
    // The number is taken after the record is written, just as the loader adds its entry after
    // reading it. Both sides must count in the same order or later references point to the wrong
    // entry.
    m_storeMap[pClassRef] = m_nMapCount++;
}

CRuntimeClass* CArchive::ReadClass(const CRuntimeClass* pClassRefRequested, UINT* pSchema, DWORD* pObTag) {
    if (IsStoring()) Fail(CArchiveException::writeOnly);
    uint32_t obTag = 0;
    // Without pObTag the loader gets null and fails on an object reference; with it, such a
    // reference returns null and its number in pObTag.
    const void* cls = m_load.ReadClass(pClassRefRequested, pSchema, pObTag ? &obTag : nullptr);
    if (pObTag) *pObTag = obTag;
    return const_cast<CRuntimeClass*>(Class(cls));
}

void CArchive::SerializeClass(const CRuntimeClass* pClassRef) {
    if (IsStoring())
        WriteClass(pClassRef);
    else
        ReadClass(pClassRef);
}

// ---- objects

void CArchive::MapObject(const CObject* pOb) {
    if (IsStoring()) {
        if (pOb && !m_storeMap.count(pOb)) {
            if (m_nMapCount >= cvxarchive::kMaxMapCount) Fail(CArchiveException::badIndex);
            m_storeMap[pOb] = m_nMapCount++;
        }
    } else {
        m_load.MapObject(const_cast<CObject*>(pOb));
    }
}

// For two objects of one new class, the class becomes 1 and the objects 2 and 3; writing the first
// again stores just the number 2.
void CArchive::WriteObject(const CObject* pOb) {
    if (IsLoading()) Fail(CArchiveException::readOnly);
    if (!pOb) {
        *this << wNullTag;
        return;
    }
    // Objects are recognised by address, so they must stay alive while the archive is storing;
    // another object at a reused address would be written as a reference to the old one.
    auto it = m_storeMap.find(pOb);
    if (it != m_storeMap.end()) {
        DWORD n = it->second;
        if (n < wBigObjectTag)
            *this << static_cast<WORD>(n);
        else
            *this << wBigObjectTag << n;
        return;
    }
    WriteClass(pOb->GetRuntimeClass());
    if (m_nMapCount >= cvxarchive::kMaxMapCount) Fail(CArchiveException::badIndex);
    // Mapped before Serialize, so an object that refers back to itself is written as a number
    // instead of recursing without end.
    m_storeMap[pOb] = m_nMapCount++;
    const_cast<CObject*>(pOb)->Serialize(*this);
}

CObject* CArchive::ReadObject(const CRuntimeClass* pClassRefRequested) {
    if (IsStoring()) Fail(CArchiveException::writeOnly);
    // Repeated references return the same pointer, so a caller must not delete each result
    // separately. If an object's own Serialize throws, the loader frees that object.
    return static_cast<CObject*>(m_load.ReadObject(pClassRefRequested));
}

// ---- what the loader asks of the archive

const void* CArchive::FindClass(const char* name) const { return CRuntimeClass::FromName(name); }

unsigned CArchive::ClassSchema(const void* cls) const { return Class(cls)->m_wSchema; }

bool CArchive::ClassDerivedFrom(const void* cls, const void* base) const {
    return Class(cls)->IsDerivedFrom(Class(base)) != FALSE;
}

bool CArchive::ObjectKindOf(const void* ob, const void* cls) const {
    return static_cast<const CObject*>(ob)->IsKindOf(Class(cls)) != FALSE;
}

void* CArchive::CreateObject(const void* cls) {
    // A class that is only dynamic has no create function and is refused here; the loader never
    // receives a null object.
    if (!Class(cls)->m_pfnCreateObject) Fail(CArchiveException::badClass);
    CObject* pOb = Class(cls)->CreateObject();
    if (!pOb) AfxThrowMemoryException();
    return pOb;
}

// Serialize may read further objects from this archive, so this call nests through ReadObject,
// which saves and restores the schema around it.
void CArchive::LoadObject(void* ob) { static_cast<CObject*>(ob)->Serialize(*this); }

void CArchive::FreeObject(void* ob) { delete static_cast<CObject*>(ob); }
