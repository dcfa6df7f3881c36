// Serialisation of the non-template collections. Loading checks each count
// against the bytes left before allocating for it.
#include "cvxmfc/Coll.h"

IMPLEMENT_SERIAL(CObList, CObject, 0)
IMPLEMENT_DYNAMIC(CPtrList, CObject)
IMPLEMENT_SERIAL(CStringList, CObject, 0)
IMPLEMENT_SERIAL(CObArray, CObject, 0)
IMPLEMENT_DYNAMIC(CPtrArray, CObject)
IMPLEMENT_SERIAL(CStringArray, CObject, 0)
IMPLEMENT_SERIAL(CByteArray, CObject, 0)
IMPLEMENT_SERIAL(CWordArray, CObject, 0)
IMPLEMENT_SERIAL(CDWordArray, CObject, 0)
IMPLEMENT_DYNAMIC(CUIntArray, CObject)

namespace {

// Every element takes at least nMinBytes in the archive.
DWORD ReadBoundedCount(CArchive& ar, ULONGLONG nMinBytes) {
    DWORD n = ar.ReadCount();
    ar.CheckLoadSize(static_cast<ULONGLONG>(n) * nMinBytes);
    if (n > 0x7FFFFFFF) AfxThrowArchiveException(CArchiveException::badIndex);
    return n;
}

template <class Array, class T>
void SerializeNumbers(Array& a, CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteCount(static_cast<DWORD>(a.GetSize()));
        if (a.GetSize()) ar.Write(a.GetData(), static_cast<UINT>(a.GetSize() * sizeof(T)));
    } else {
        DWORD n = ReadBoundedCount(ar, sizeof(T));
        a.SetSize(static_cast<int>(n));
        if (n && ar.Read(a.GetData(), static_cast<UINT>(n * sizeof(T))) != n * sizeof(T))
            AfxThrowArchiveException(CArchiveException::endOfFile);
    }
}

} // namespace

void CObList::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteCount(static_cast<DWORD>(GetCount()));
        for (CNode* p = m_pNodeHead; p; p = p->pNext) ar << p->data;
    } else {
        DWORD n = ReadBoundedCount(ar, 2);
        while (n--) {
            CObject* pOb;
            ar >> pOb;
            AddTail(pOb);
        }
    }
}

void CStringList::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteCount(static_cast<DWORD>(GetCount()));
        for (CNode* p = m_pNodeHead; p; p = p->pNext) ar << p->data;
    } else {
        DWORD n = ReadBoundedCount(ar, 1);
        while (n--) {
            CString s;
            ar >> s;
            AddTail(s);
        }
    }
}

void CObArray::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteCount(static_cast<DWORD>(GetSize()));
        for (CObject* p : m_data) ar << p;
    } else {
        DWORD n = ReadBoundedCount(ar, 2);
        m_data.clear();
        m_data.reserve(n);
        while (n--) {
            CObject* pOb;
            ar >> pOb;
            m_data.push_back(pOb);
        }
    }
}

void CStringArray::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteCount(static_cast<DWORD>(GetSize()));
        for (const CString& s : m_data) ar << s;
    } else {
        DWORD n = ReadBoundedCount(ar, 1);
        m_data.clear();
        m_data.reserve(n);
        while (n--) {
            CString s;
            ar >> s;
            m_data.push_back(s);
        }
    }
}

void CByteArray::Serialize(CArchive& ar) { SerializeNumbers<CByteArray, BYTE>(*this, ar); }
void CWordArray::Serialize(CArchive& ar) { SerializeNumbers<CWordArray, WORD>(*this, ar); }
void CDWordArray::Serialize(CArchive& ar) { SerializeNumbers<CDWordArray, DWORD>(*this, ar); }
