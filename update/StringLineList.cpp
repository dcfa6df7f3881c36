// CStringLineList: see StringLineList.h.
#include "StringLineList.h"

#include <cstring>

// Keeps text lines in a singly linked list that owns its nodes. Add appends at the tail and
// RemoveHead takes from the front, so the list can serve as a queue. An empty list has both
// pointers null and a count of 0, and the changing methods keep these three in step.
CStringLineList::CStringLineList() : m_pTail(nullptr), m_pHead(nullptr), m_nCount(0) {}

CStringLineList::~CStringLineList()
{
    Clear();
}

void CStringLineList::Add(const char* pszText)
{
    Node* pNode = new Node;
    std::size_t cch = pszText ? std::strlen(pszText) : 0;
    // Longer text is cut to 1024 characters, which leaves the last byte of szText for the
    // terminator. A null pointer adds an empty line.
    if (cch > kMaxLine) cch = kMaxLine;
    if (cch) std::memcpy(pNode->szText, pszText, cch);
    pNode->szText[cch] = '\0';
    pNode->pNext = nullptr;
    if (m_nCount == 0) {
        m_pHead = m_pTail = pNode;
        m_nCount = 1;
    } else {
        m_pTail->pNext = pNode;
        m_pTail = pNode;
        ++m_nCount;
    }
}

void CStringLineList::Clear()
{
    Node* pNode = m_pHead;
    for (int i = 0; i < m_nCount && pNode; ++i) {
        Node* pNext = pNode->pNext;
        delete pNode;
        pNode = pNext;
    }
    m_pHead = m_pTail = nullptr;
    m_nCount = 0;
}

void CStringLineList::RemoveHead()
{
    if (m_nCount == 0 || !m_pHead) return;
    Node* pNode = m_pHead;
    m_pHead = pNode->pNext;
    delete pNode;
    // Removing the last node must also reset the tail, which would otherwise point at freed
    // memory.
    if (--m_nCount == 0) m_pTail = m_pHead = nullptr;
}

int CStringLineList::LastIndex() const
{
    // An empty list and a list of one line both give 0; IsEmpty tells them apart.
    if (!m_pHead) return 0;
    if (m_nCount == 0) return 1;
    return m_nCount - 1;
}

CStringLineList::Node* CStringLineList::GetNext(int& nPos) const
{
    if (nPos < 0 || nPos >= m_nCount) {
        nPos = -1;
        return nullptr;
    }
    Node* pNode = m_pHead;
    for (int i = 0; i < nPos; ++i) pNode = pNode->pNext;
    // With three nodes, starting at 0, nPos runs 1, 2, -1. Each call walks from the head.
    nPos = nPos + 1 >= m_nCount ? -1 : nPos + 1;
    return pNode;
}

int CStringLineList::FindExact(const char* pszText) const
{
    // Counts from 1, whereas GetNext counts from 0, so a result of 3 is position 2 there.
    int nPos = 1;
    for (Node* p = m_pHead; p; p = p->pNext, ++nPos)
        if (std::strcmp(p->szText, pszText) == 0) return nPos;
    return -1;
}

int CStringLineList::MatchPattern(const char* pszText) const
{
    int nPos = 1;
    for (Node* p = m_pHead; p; p = p->pNext, ++nPos) {
        const char* pStar = std::strchr(p->szText, '*');
        if (!pStar) {
            if (std::strcmp(p->szText, pszText) == 0) return nPos;
            continue;
        }
        std::size_t cchPrefix = static_cast<std::size_t>(pStar - p->szText);
        if (cchPrefix <= 2) continue;
        if (cchPrefix > 511) cchPrefix = 511;
        // What follows the star is ignored: "abc*x" matches "abcd". At most 511 characters of the
        // prefix are compared.
        if (std::strncmp(pszText, p->szText, cchPrefix) == 0) return nPos;
    }
    return -1;
}

CStringLineList::Node* CStringLineList::FindContaining(const char* pszText) const
{
    for (Node* p = m_pHead; p; p = p->pNext)
        if (std::strstr(p->szText, pszText)) return p;
    return nullptr;
}
