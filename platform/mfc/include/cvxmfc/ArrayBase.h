// The growable array behind CStringArray, CPtrArray, CDWordArray,
// CByteArray, CObArray and CArray: indexed from 0, SetAtGrow and InsertAt
// extend it with default values. Not thread-safe.
#pragma once

#include "Exception.h"
#include <vector>

// The elements live in a std::vector, and int indices pass through Index or Checked before they
// become vector offsets. Reading and plain setting need an existing element, while SetAtGrow and
// InsertAt accept an index past the end and fill the gap first. Pointers and references handed out
// stay valid only until a call changes the vector's size or capacity. Pointer elements are never
// deleted here; removing one only drops the pointer.
template <class TYPE, class ARG_TYPE, class BASE = CObject>
class CvxArrayBase : public BASE {
public:
    int GetSize() const { return static_cast<int>(m_data.size()); }
    int GetCount() const { return GetSize(); }
    // An empty array gives -1, so a loop running while i <= GetUpperBound() does nothing.
    int GetUpperBound() const { return GetSize() - 1; }
    BOOL IsEmpty() const { return m_data.empty(); }
    void SetSize(int nNewSize, int nGrowBy = -1) {
        if (nGrowBy >= 0) m_nGrowBy = nGrowBy;
        if (nNewSize < 0) AfxThrowNotSupportedException();
        // Growing adds value-initialized elements (zero, null or an empty string); shrinking
        // destroys those past the new end.
        m_data.resize(static_cast<size_t>(nNewSize));
    }
    void FreeExtra() { m_data.shrink_to_fit(); }
    void RemoveAll() { m_data.clear(); }

    const TYPE& GetAt(int nIndex) const { return m_data[Checked(nIndex)]; }
    TYPE& GetAt(int nIndex) { return m_data[Checked(nIndex)]; }
    void SetAt(int nIndex, ARG_TYPE newElement) { m_data[Checked(nIndex)] = newElement; }
    TYPE& ElementAt(int nIndex) { return m_data[Checked(nIndex)]; }
    const TYPE& ElementAt(int nIndex) const { return m_data[Checked(nIndex)]; }
    TYPE& operator[](int nIndex) { return m_data[Checked(nIndex)]; }
    const TYPE& operator[](int nIndex) const { return m_data[Checked(nIndex)]; }
    TYPE* GetData() { return m_data.empty() ? nullptr : m_data.data(); }
    const TYPE* GetData() const { return m_data.empty() ? nullptr : m_data.data(); }

    void SetAtGrow(int nIndex, ARG_TYPE newElement) {
        size_t i = Index(nIndex);
        if (i >= m_data.size()) m_data.resize(i + 1);
        m_data[i] = newElement;
    }
    int Add(ARG_TYPE newElement) {
        m_data.push_back(newElement);
        return GetUpperBound();
    }
    int Append(const CvxArrayBase& src) {
        int old = GetSize();
        m_data.insert(m_data.end(), src.m_data.begin(), src.m_data.end());
        return old;
    }
    void Copy(const CvxArrayBase& src) { m_data = src.m_data; }
    void InsertAt(int nIndex, ARG_TYPE newElement, int nCount = 1) {
        size_t i = Index(nIndex);
        if (nCount <= 0) return;
        if (i > m_data.size()) m_data.resize(i);
        // The range starts at i, so with 3 elements InsertAt(5, x, 2) first pads to 5 and then
        // leaves x at 5 and 6.
        m_data.insert(m_data.begin() + static_cast<std::ptrdiff_t>(i), static_cast<size_t>(nCount), TYPE(newElement));
    }
    void RemoveAt(int nIndex, int nCount = 1) {
        size_t i = Index(nIndex);
        // The whole range must exist: with 5 elements, RemoveAt(3, 2) passes and RemoveAt(3, 3)
        // throws before anything is erased.
        if (nCount < 0 || i + static_cast<size_t>(nCount) > m_data.size()) AfxThrowNotSupportedException();
        m_data.erase(m_data.begin() + static_cast<std::ptrdiff_t>(i),
                     m_data.begin() + static_cast<std::ptrdiff_t>(i + static_cast<size_t>(nCount)));
    }

protected:
    // An index outside the array is a caller's fault: it throws instead of
    // touching memory.
    static size_t Index(int nIndex) {
        // This test must come before the cast, which would turn -1 into a huge size_t.
        if (nIndex < 0) AfxThrowNotSupportedException();
        return static_cast<size_t>(nIndex);
    }
    size_t Checked(int nIndex) const {
        size_t i = Index(nIndex);
        if (i >= m_data.size()) AfxThrowNotSupportedException();
        return i;
    }

    std::vector<TYPE> m_data;
    int m_nGrowBy = 0;
};
