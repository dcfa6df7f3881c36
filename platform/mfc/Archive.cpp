// CArchive: buffering, numbers, strings, counts and the object/class record
// forms. Tags on the wire (16 bits): 0 null object, 0x0001..0x7FFE object
// reference, 0x7FFF escape to a 32-bit tag, 0x8000|n class reference,
// 0xFFFF new class record. The store and load maps number classes and
// objects together from 1 in the order they first appear.
#include "cvxmfc/Archive.h"

#include <limits.h>
#include <string.h>

namespace {

const WORD wNullTag = 0;
const WORD wNewClassTag = 0xFFFF;
const WORD wClassTag = 0x8000;
const DWORD dwBigClassTag = 0x80000000;
const WORD wBigObjectTag = 0x7FFF;
const DWORD nMaxMapCount = 0x3FFFFFFE;
const UINT nMaxClassName = 64;  // class names are identifiers; longer is corrupt

} // namespace

CArchive::CArchive(CFile* pFile, UINT nMode, int nBufSize, void*)
    : m_pFile(pFile), m_nMode(nMode), m_buffer(static_cast<size_t>(nBufSize < 128 ? 128 : nBufSize)) {
    if (IsLoading()) m_loadArray.push_back({nullptr, nullptr, 0});
}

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

void CArchive::Fail(int cause) const {
    AfxThrowArchiveException(cause, m_pFile ? static_cast<LPCSTR>(m_pFile->GetFilePath()) : nullptr);
}

UINT CArchive::GetObjectSchema() {
    UINT n = m_nObjectSchema;
    m_nObjectSchema = static_cast<UINT>(-1);
    return n;
}

void CArchive::Flush() {
    if (!m_pFile) return;
    if (IsStoring()) {
        if (m_nCur) m_pFile->Write(m_buffer.data(), static_cast<UINT>(m_nCur));
        m_nCur = 0;
    } else if (m_nMax > m_nCur) {
        // Give back what was read ahead, so the file stands behind the data.
        try {
            m_pFile->Seek(-static_cast<LONG>(m_nMax - m_nCur), CFile::current);
        } catch (CException* e) {
            e->Delete();
        }
        m_nCur = m_nMax = 0;
    }
}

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
    if (Read(p, n) != n) Fail(CArchiveException::endOfFile);
    return *this;
}

ULONGLONG CArchive::GetBytesLeft() const {
    if (IsStoring() || !m_pFile) return 0;
    ULONGLONG buffered = m_nMax - m_nCur;
    try {
        DWORD len = m_pFile->GetLength();
        DWORD pos = m_pFile->GetPosition();
        return buffered + (len > pos ? len - pos : 0);
    } catch (CException* e) {
        e->Delete();
        return ULLONG_MAX;
    }
}

void CArchive::CheckLoadSize(ULONGLONG nBytes) const {
    if (nBytes > GetBytesLeft()) Fail(CArchiveException::endOfFile);
}

// ---- counts and strings

DWORD CArchive::ReadCount() {
    WORD w;
    *this >> w;
    if (w != 0xFFFF) return w;
    DWORD dw;
    *this >> dw;
    return dw;
}

void CArchive::WriteCount(DWORD dwCount) {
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

DWORD CArchive::ReadStringLength(CArchive& ar) {
    BYTE b;
    ar >> b;
    if (b < 0xFF) return b;
    WORD w;
    ar >> w;
    // 0xFFFE marks a wide-character string, which no writer here produces.
    if (w == 0xFFFE) ar.Fail(CArchiveException::generic);
    if (w < 0xFFFF) return w;
    DWORD dw;
    ar >> dw;
    return dw;
}

CArchive& AFXAPI operator<<(CArchive& ar, const CString& str) {
    CArchive::WriteStringLength(ar, static_cast<DWORD>(str.GetLength()));
    ar.Write(static_cast<LPCSTR>(str), static_cast<UINT>(str.GetLength()));
    return ar;
}

CArchive& AFXAPI operator>>(CArchive& ar, CString& str) {
    DWORD len = CArchive::ReadStringLength(ar);
    ar.CheckLoadSize(len);
    // Read in slices so a length the file cannot back is never allocated
    // whole, even when the file cannot tell its size.
    CString out;
    DWORD done = 0;
    while (done < len) {
        DWORD n = len - done;
        if (n > 65536) n = 65536;
        char* p = out.GetBuffer(static_cast<int>(done + n)) + done;
        UINT got = ar.Read(p, n);
        out.ReleaseBuffer(static_cast<int>(done + got));
        if (got != n) AfxThrowArchiveException(CArchiveException::endOfFile);
        done += n;
    }
    str = out;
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
    ar << static_cast<WORD>(m_wSchema) << nLen;
    ar.Write(m_lpszClassName, nLen);
}

CRuntimeClass* PASCAL CRuntimeClass::Load(CArchive& ar, UINT* pwSchemaNum) {
    WORD wSchema, nLen;
    ar >> wSchema >> nLen;
    char name[nMaxClassName + 1];
    if (nLen >= nMaxClassName || ar.Read(name, nLen) != nLen) return nullptr;
    name[nLen] = '\0';
    if (pwSchemaNum) *pwSchemaNum = wSchema;
    return FromName(name);
}

void CArchive::WriteClass(const CRuntimeClass* pClassRef) {
    if (IsLoading()) Fail(CArchiveException::readOnly);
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
    if (m_nMapCount >= nMaxMapCount) Fail(CArchiveException::badIndex);
    m_storeMap[pClassRef] = m_nMapCount++;
}

CRuntimeClass* CArchive::ReadClass(const CRuntimeClass* pClassRefRequested, UINT* pSchema, DWORD* pObTag) {
    if (IsStoring()) Fail(CArchiveException::writeOnly);
    WORD wTag;
    *this >> wTag;
    DWORD obTag;
    if (wTag == wBigObjectTag)
        *this >> obTag;
    else
        obTag = (static_cast<DWORD>(wTag & wClassTag) << 16) | (wTag & ~wClassTag);

    if (!(obTag & dwBigClassTag)) {
        // An object reference (or null) where only a class record may stand.
        if (!pObTag) Fail(CArchiveException::badIndex);
        *pObTag = obTag;
        return nullptr;
    }

    const CRuntimeClass* pClassRef;
    UINT nSchema;
    if (wTag == wNewClassTag) {
        pClassRef = CRuntimeClass::Load(*this, &nSchema);
        if (!pClassRef) Fail(CArchiveException::badClass);
        UINT own = pClassRef->m_wSchema & ~VERSIONABLE_SCHEMA;
        if (pClassRef->m_wSchema == 0xFFFF) Fail(CArchiveException::badClass);
        if (own != nSchema && !(pClassRef->m_wSchema & VERSIONABLE_SCHEMA)) Fail(CArchiveException::badSchema);
        if (m_nMapCount >= nMaxMapCount) Fail(CArchiveException::badIndex);
        m_loadArray.push_back({nullptr, pClassRef, nSchema});
        ++m_nMapCount;
    } else {
        DWORD nClassIndex = obTag & ~dwBigClassTag;
        if (nClassIndex == 0 || nClassIndex >= m_loadArray.size() || !m_loadArray[nClassIndex].pClass)
            Fail(CArchiveException::badIndex);
        pClassRef = m_loadArray[nClassIndex].pClass;
        nSchema = m_loadArray[nClassIndex].nSchema;
    }

    if (pClassRefRequested && !pClassRef->IsDerivedFrom(pClassRefRequested)) Fail(CArchiveException::badClass);
    if (pSchema)
        *pSchema = nSchema;
    else
        m_nObjectSchema = nSchema;
    if (pObTag) *pObTag = obTag;
    return const_cast<CRuntimeClass*>(pClassRef);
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
            if (m_nMapCount >= nMaxMapCount) Fail(CArchiveException::badIndex);
            m_storeMap[pOb] = m_nMapCount++;
        }
    } else {
        if (m_nMapCount >= nMaxMapCount) Fail(CArchiveException::badIndex);
        m_loadArray.push_back({const_cast<CObject*>(pOb), nullptr, 0});
        ++m_nMapCount;
    }
}

void CArchive::WriteObject(const CObject* pOb) {
    if (IsLoading()) Fail(CArchiveException::readOnly);
    if (!pOb) {
        *this << wNullTag;
        return;
    }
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
    if (m_nMapCount >= nMaxMapCount) Fail(CArchiveException::badIndex);
    m_storeMap[pOb] = m_nMapCount++;
    const_cast<CObject*>(pOb)->Serialize(*this);
}

CObject* CArchive::ReadObject(const CRuntimeClass* pClassRefRequested) {
    UINT nSchema = 0;
    DWORD obTag = 0;
    CRuntimeClass* pClassRef = ReadClass(pClassRefRequested, &nSchema, &obTag);
    if (!pClassRef) {
        if (obTag >= m_loadArray.size() || m_loadArray[obTag].pClass) Fail(CArchiveException::badIndex);
        CObject* pOb = m_loadArray[obTag].pOb;
        if (pOb && pClassRefRequested && !pOb->IsKindOf(pClassRefRequested)) Fail(CArchiveException::badClass);
        return pOb;
    }
    if (!pClassRef->m_pfnCreateObject) Fail(CArchiveException::badClass);
    CObject* pOb = pClassRef->CreateObject();
    if (!pOb) AfxThrowMemoryException();
    // Mapped before its Serialize, so the object's own data may refer to it.
    size_t slot = m_loadArray.size();
    MapObject(pOb);
    UINT nSchemaSave = m_nObjectSchema;
    m_nObjectSchema = nSchema;
    try {
        pOb->Serialize(*this);
    } catch (...) {
        // The half-read object is nobody's yet: free it, and make later
        // references to it (there are none in a load that goes on) null.
        m_loadArray[slot].pOb = nullptr;
        delete pOb;
        m_nObjectSchema = nSchemaSave;
        throw;
    }
    m_nObjectSchema = nSchemaSave;
    return pOb;
}
