// CStringLineList: a singly linked list of text lines of at most 1024
// characters, kept in order of arrival, with exact, pattern and substring
// lookups. Portable C++; one thread at a time.
#pragma once

#include <cstddef>

class CStringLineList {
public:
    enum { kMaxLine = 1024 };

    struct Node {
        char szText[kMaxLine + 1];
        Node* pNext;
    };

    CStringLineList();
    ~CStringLineList();
    CStringLineList(const CStringLineList&) = delete;
    CStringLineList& operator=(const CStringLineList&) = delete;

    // Appends a copy of the text, cut to kMaxLine characters.
    void Add(const char* pszText);
    void Clear();
    void RemoveHead();
    bool IsEmpty() const { return m_nCount == 0; }
    int EmptyCode() const { return m_nCount == 0 ? -1 : 0; }
    int LastIndex() const;
    int Count() const { return m_nCount; }
    // The node at nPos (0-based); nPos becomes the next position, -1 after
    // the last node. A position outside the list gives none and -1.
    Node* GetNext(int& nPos) const;
    // 1-based position of the first line equal to the text, or -1.
    int FindExact(const char* pszText) const;
    // 1-based position of the first line matching the text ("abc*" matches
    // what begins with "abc"; a "*" among the first three characters never
    // matches; no "*": equality), or -1.
    int MatchPattern(const char* pszText) const;
    // The first line that contains the text, or none.
    Node* FindContaining(const char* pszText) const;

private:
    Node* m_pTail;
    Node* m_pHead;
    int m_nCount;
};
