// Serialisation of the non-template collections. Loading checks each count
// against the bytes left before allocating for it.
#include "cvxmfc/Coll.h"

// The serial classes can be created again from the class name in an archive; the dynamic ones here
// have only run-time type information.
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
    // The product is taken in 64 bits: 0x40000000 elements of 4 bytes would wrap to 0 in 32 bits
    // and pass the check.
    ar.CheckLoadSize(static_cast<ULONGLONG>(n) * nMinBytes);
    // Still needed after the size check, which lets any count through when the file's size is
    // unknown; larger counts would not fit the int sizes of the collections.
    if (n > 0x7FFFFFFF) AfxThrowArchiveException(CArchiveException::badIndex);
    return n;
}

// Copies the elements as raw memory, so T must have exactly the array's element type.
template <class Array, class T>
void SerializeNumbers(Array& a, CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteCount(static_cast<DWORD>(a.GetSize()));
        if (a.GetSize()) ar.Write(a.GetData(), static_cast<UINT>(a.GetSize() * sizeof(T)));
    } else {
        // Grown slice by slice as the data arrives: a file that cannot tell
        // its size (a pipe) must not make a huge count allocate up front.
        DWORD n = ReadBoundedCount(ar, sizeof(T));
        // A slice is 64 KiB: 40000 WORDs arrive as 32768 and then 7232.
        const DWORD nSlice = 0x10000 / sizeof(T);
        a.SetSize(0);
        for (DWORD done = 0; done < n;) {
            DWORD k = n - done < nSlice ? n - done : nSlice;
            // Growing may move the storage, so GetData is called afresh after each SetSize.
            a.SetSize(static_cast<int>(done + k));
            if (ar.Read(a.GetData() + done, static_cast<UINT>(k * sizeof(T))) != k * sizeof(T))
                AfxThrowArchiveException(CArchiveException::endOfFile);
            done += k;
        }
    }
}

} // namespace

void CObList::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteCount(static_cast<DWORD>(GetCount()));
        for (CNode* p = m_pNodeHead; p; p = p->pNext) ar << p->data;
    } else {
        // The shortest object record is a two-byte tag, for null or a reference.
        DWORD n = ReadBoundedCount(ar, 2);
        while (n--) {
            CObject* pOb;
            ar >> pOb;
            // Loading appends to what the list already holds, unlike the arrays, which are emptied
            // first. Objects read before a failure stay in the list.
            AddTail(pOb);
        }
    }
}

void CStringList::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteCount(static_cast<DWORD>(GetCount()));
        for (CNode* p = m_pNodeHead; p; p = p->pNext) ar << p->data;
    } else {
        // An empty string still takes its one length byte.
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
        // Drops the old pointers without deleting the objects they point to.
        m_data.clear();
        // The reservation is capped because the count may be unverified; beyond 4096 the array
        // grows as elements really arrive.
        m_data.reserve(n < 4096 ? n : 4096);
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
        // Capped as in CObArray, so a false count cannot claim much memory up front.
        m_data.reserve(n < 4096 ? n : 4096);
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
