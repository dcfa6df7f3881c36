// The class library's collection templates: CArray, CList and CMap, with
// the element helpers they use (CompareElements, HashKey, SerializeElements).
// Not thread-safe; callers guard shared collections themselves.
#pragma once

#include "afxcoll.h"
#include <string.h>

// Gives the containers their element helpers and builds three of them on top. CArray and CList
// take storage from base templates and add archive loading and storing, passing elements to
// SerializeElements, whose raw-byte form suits plain values only. CMap keeps its own chains:
// HashKey modulo the table size picks a bucket, and CompareElements finds the key within it. Equal
// keys must therefore hash equally, so a key type with its own comparison may need a matching
// hash.
template <class TYPE, class ARG_TYPE>
BOOL AFXAPI CompareElements(const TYPE* pElement1, const ARG_TYPE* pElement2) {
    return *pElement1 == *pElement2;
}

// Raw bytes for plain values; specialised for CString. Types that hold
// pointers need their own specialisation, as always with these templates.
template <class TYPE>
void AFXAPI SerializeElements(CArchive& ar, TYPE* pElements, int nCount) {
    if (nCount <= 0) return;
    UINT n = static_cast<UINT>(nCount) * sizeof(TYPE);
    // Storing and loading move the same n bytes, so the stored form is the in-memory layout,
    // padding included; a short read is reported as end of file.
    if (ar.IsStoring()) {
        ar.Write(pElements, n);
    } else if (ar.Read(pElements, n) != n) {
        AfxThrowArchiveException(CArchiveException::endOfFile);
    }
}

// Goes through the archive's string operators, since copying a CString's bytes would store its
// pointer rather than its characters.
template <>
inline void AFXAPI SerializeElements<CString>(CArchive& ar, CString* pElements, int nCount) {
    for (int i = 0; i < nCount; ++i) {
        if (ar.IsStoring()) ar << pElements[i];
        else ar >> pElements[i];
    }
}

// Dropping the low four bits suits aligned pointers, but small integers cluster: keys 0x10 to 0x1F
// all hash to 1 and share a chain.
template <class ARG_KEY>
inline UINT AFXAPI HashKey(ARG_KEY key) {
    return static_cast<UINT>(reinterpret_cast<ULONG_PTR>((void*)(ULONG_PTR)key) >> 4);
}

// The string hash: h = h * 33 + c over the bytes.
template <>
inline UINT AFXAPI HashKey<LPCSTR>(LPCSTR key) {
    // "ab" gives 97 * 33 + 98 = 3299, which is bucket 1 of 17. The BYTE cast keeps characters
    // above 0x7F from being sign-extended, and null hashes to 0 like an empty string.
    UINT nHash = 0;
    if (key)
        while (*key) nHash = (nHash << 5) + nHash + static_cast<BYTE>(*key++);
    return nHash;
}

// Delegates to the LPCSTR form so that both key types hash the same characters alike.
template <>
inline UINT AFXAPI HashKey<const CString&>(const CString& key) {
    return HashKey<LPCSTR>(static_cast<LPCSTR>(key));
}

template <class TYPE, class ARG_TYPE>
class CArray : public CvxArrayBase<TYPE, ARG_TYPE> {
public:
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteCount(static_cast<DWORD>(this->GetSize()));
            SerializeElements<TYPE>(ar, this->GetData(), this->GetSize());
            return;
        }
        // Grown slice by slice, so a count read from a file that cannot
        // tell its size never allocates ahead of the data.
        DWORD n = ar.ReadCount();
        // Counts each element as at least one byte. A count that fails here throws before
        // SetSize(0), so the old contents survive.
        ar.CheckLoadSize(n);
        const DWORD nSlice = 4096;
        this->SetSize(0);
        for (DWORD done = 0; done < n;) {
            // A count of 10000 grows the array to 4096, 8192 and then 10000. If a slice fails to
            // load, the exception leaves the array at the size reached so far.
            DWORD k = n - done < nSlice ? n - done : nSlice;
            this->SetSize(static_cast<int>(done + k));
            SerializeElements<TYPE>(ar, this->GetData() + done, static_cast<int>(k));
            done += k;
        }
    }
};

template <class TYPE, class ARG_TYPE>
class CList : public CvxListBase<TYPE, ARG_TYPE> {
    using Base = CvxListBase<TYPE, ARG_TYPE>;

public:
    explicit CList(int nBlockSize = 10) : Base(nBlockSize) {}
    POSITION Find(ARG_TYPE searchValue, POSITION startAfter = nullptr) const {
        return this->FindIf(startAfter, [&](const TYPE& v) { return CompareElements<TYPE, ARG_TYPE>(&v, &searchValue); });
    }
    // Loading appends to whatever the list already holds, whereas CArray replaces its contents.
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteCount(static_cast<DWORD>(this->GetCount()));
            for (POSITION pos = this->GetHeadPosition(); pos;) SerializeElements<TYPE>(ar, &this->GetNext(pos), 1);
        } else {
            DWORD n = ar.ReadCount();
            ar.CheckLoadSize(n);
            while (n--) {
                TYPE v{};
                SerializeElements<TYPE>(ar, &v, 1);
                this->AddTail(v);
            }
        }
    }
};

// A chained hash table. The table is made on the first insert (with the
// size given to InitHashTable, 17 by default); iteration runs bucket by
// bucket. POSITION is an association, stable until it is removed.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap : public CObject {
protected:
    struct CAssoc {
        CAssoc* pNext;
        // The bucket index, already reduced modulo the table size, not the full hash; GetNextAssoc
        // resumes from the bucket after it.
        UINT nHashValue;
        KEY key;
        VALUE value;
    };

public:
    explicit CMap(int nBlockSize = 10) : m_nBlockSize(nBlockSize) {}
    ~CMap() override { RemoveAll(); }

    int GetCount() const { return m_nCount; }
    int GetSize() const { return m_nCount; }
    BOOL IsEmpty() const { return m_nCount == 0; }
    UINT GetHashTableSize() const { return m_nHashTableSize; }

    void InitHashTable(UINT hashSize, BOOL bAllocNow = TRUE) {
        // Entries are placed by the current size, so changing it under them would make lookups
        // search the wrong buckets.
        if (m_nCount) return;  // only before the first insert
        delete[] m_pHashTable;
        m_pHashTable = nullptr;
        // The size must stay nonzero because it is the divisor in every bucket calculation.
        m_nHashTableSize = hashSize ? hashSize : 17;
        if (bAllocNow) m_pHashTable = new CAssoc*[m_nHashTableSize]();
    }

    // Leaves rValue untouched on a miss and, unlike operator[], never inserts.
    BOOL Lookup(ARG_KEY key, VALUE& rValue) const {
        UINT h;
        CAssoc* p = GetAssocAt(key, h);
        if (!p) return FALSE;
        rValue = p->value;
        return TRUE;
    }

    // A missing key is inserted with a default value, so even reading through this can grow the
    // map. The reference stays good until that entry is removed, as entries never move.
    VALUE& operator[](ARG_KEY key) {
        UINT h;
        CAssoc* p = GetAssocAt(key, h);
        if (p) return p->value;
        // Passing the current size keeps h, computed before the table existed, valid for the new
        // table.
        if (!m_pHashTable) InitHashTable(m_nHashTableSize, TRUE);
        p = new CAssoc{m_pHashTable[h], h, KEY(key), VALUE()};
        m_pHashTable[h] = p;
        ++m_nCount;
        return p->value;
    }

    void SetAt(ARG_KEY key, ARG_VALUE newValue) { (*this)[key] = newValue; }

    BOOL RemoveKey(ARG_KEY key) {
        if (!m_pHashTable) return FALSE;
        UINT h = HashKey<ARG_KEY>(key) % m_nHashTableSize;
        // pp points at the link leading to the entry, so unlinking the head of a chain and one
        // further along is the same assignment.
        for (CAssoc** pp = &m_pHashTable[h]; *pp; pp = &(*pp)->pNext) {
            if (CompareElements(&(*pp)->key, &key)) {
                CAssoc* p = *pp;
                *pp = p->pNext;
                delete p;
                --m_nCount;
                return TRUE;
            }
        }
        return FALSE;
    }

    void RemoveAll() {
        if (m_pHashTable) {
            for (UINT i = 0; i < m_nHashTableSize; ++i) {
                for (CAssoc* p = m_pHashTable[i]; p;) {
                    CAssoc* n = p->pNext;
                    delete p;
                    p = n;
                }
            }
            delete[] m_pHashTable;
            // The table size is kept, so the next insert rebuilds a table of the same size.
            m_pHashTable = nullptr;
        }
        m_nCount = 0;
    }

    // A nonempty map starts with a marker rather than an entry; GetNextAssoc turns it into the
    // first one.
    POSITION GetStartPosition() const { return m_nCount ? BEFORE_START_POSITION : nullptr; }

    // The position must not be null. The successor is found before returning, so the caller may
    // remove the entry just handed out, but not the one rNextPosition now names.
    void GetNextAssoc(POSITION& rNextPosition, KEY& rKey, VALUE& rValue) const {
        CAssoc* p = reinterpret_cast<CAssoc*>(rNextPosition);
        if (rNextPosition == BEFORE_START_POSITION) p = FirstFrom(0);
        rKey = p->key;
        rValue = p->value;
        CAssoc* n = p->pNext ? p->pNext : FirstFrom(p->nHashValue + 1);
        rNextPosition = reinterpret_cast<POSITION>(n);
    }

protected:
    // Head of the first nonempty chain at or after the bucket; null past the last one, which ends
    // an iteration.
    CAssoc* FirstFrom(UINT bucket) const {
        for (UINT i = bucket; m_pHashTable && i < m_nHashTableSize; ++i)
            if (m_pHashTable[i]) return m_pHashTable[i];
        return nullptr;
    }

    CAssoc* GetAssocAt(ARG_KEY key, UINT& nHash) const {
        // Set even when there is no table or no match, because operator[] inserts at this index
        // after a miss.
        nHash = HashKey<ARG_KEY>(key) % m_nHashTableSize;
        if (!m_pHashTable) return nullptr;
        for (CAssoc* p = m_pHashTable[nHash]; p; p = p->pNext)
            if (CompareElements(&p->key, &key)) return p;
        return nullptr;
    }

    CAssoc** m_pHashTable = nullptr;
    UINT m_nHashTableSize = 17;
    int m_nCount = 0;
    int m_nBlockSize;
};
