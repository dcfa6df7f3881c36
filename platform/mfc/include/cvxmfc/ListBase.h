// The doubly linked list behind CObList, CPtrList, CStringList and CList:
// POSITION is a node, stable until that node is removed. Not thread-safe.
#pragma once

#include "Object.h"
#include <utility>

// Keeps elements in separately allocated nodes and hands out node pointers as opaque positions.
// Insertions go through InsertNode and single removals through Unlink, which together keep the
// links, the head and tail pointers and the count in step. A walk starts from GetHeadPosition or
// GetTailPosition and ends when the position becomes null. Positions are not checked, so a caller
// must pass only live ones from the same list.
template <class TYPE, class ARG_TYPE, class BASE = CObject>
class CvxListBase : public BASE {
protected:
    struct CNode {
        CNode* pNext;
        CNode* pPrev;
        TYPE data;
    };

public:
    explicit CvxListBase(int nBlockSize = 10) : m_nBlockSize(nBlockSize) {}
    ~CvxListBase() override { RemoveAll(); }

    int GetCount() const { return m_nCount; }
    int GetSize() const { return m_nCount; }
    BOOL IsEmpty() const { return m_nCount == 0; }

    // Needs a non-empty list, like GetTail and the two Remove methods below: there is no node to
    // read otherwise.
    TYPE& GetHead() { return m_pNodeHead->data; }
    const TYPE& GetHead() const { return m_pNodeHead->data; }
    TYPE& GetTail() { return m_pNodeTail->data; }
    const TYPE& GetTail() const { return m_pNodeTail->data; }

    TYPE RemoveHead() {
        CNode* p = m_pNodeHead;
        // The value is moved out first because Unlink deletes the node that holds it.
        TYPE v = std::move(p->data);
        Unlink(p);
        return v;
    }
    TYPE RemoveTail() {
        CNode* p = m_pNodeTail;
        TYPE v = std::move(p->data);
        Unlink(p);
        return v;
    }

    POSITION AddHead(ARG_TYPE newElement) { return Pos(InsertNode(nullptr, m_pNodeHead, newElement)); }
    POSITION AddTail(ARG_TYPE newElement) { return Pos(InsertNode(m_pNodeTail, nullptr, newElement)); }
    void AddHead(const CvxListBase* pNewList) {
        // Walks the source backwards so its order survives: adding [1, 2] to [3] inserts 2, then
        // 1, and gives [1, 2, 3].
        for (CNode* p = pNewList->m_pNodeTail; p; p = p->pPrev) AddHead(p->data);
    }
    void AddTail(const CvxListBase* pNewList) {
        for (CNode* p = pNewList->m_pNodeHead; p; p = p->pNext) AddTail(p->data);
    }

    void RemoveAll() {
        CNode* p = m_pNodeHead;
        while (p) {
            // Read before the delete, since the link is gone with the node.
            CNode* n = p->pNext;
            delete p;
            p = n;
        }
        m_pNodeHead = m_pNodeTail = nullptr;
        m_nCount = 0;
    }

    POSITION GetHeadPosition() const { return Pos(m_pNodeHead); }
    POSITION GetTailPosition() const { return Pos(m_pNodeTail); }
    TYPE& GetNext(POSITION& rPosition) {
        CNode* p = Node(rPosition);
        // The position moves on before the element is returned, so it already names the following
        // node, or null after the tail. To remove the returned element, save the position before
        // this call and pass the saved one to RemoveAt.
        rPosition = Pos(p->pNext);
        return p->data;
    }
    const TYPE& GetNext(POSITION& rPosition) const {
        CNode* p = Node(rPosition);
        rPosition = Pos(p->pNext);
        return p->data;
    }
    TYPE& GetPrev(POSITION& rPosition) {
        CNode* p = Node(rPosition);
        rPosition = Pos(p->pPrev);
        return p->data;
    }
    const TYPE& GetPrev(POSITION& rPosition) const {
        CNode* p = Node(rPosition);
        rPosition = Pos(p->pPrev);
        return p->data;
    }
    TYPE& GetAt(POSITION position) { return Node(position)->data; }
    const TYPE& GetAt(POSITION position) const { return Node(position)->data; }
    void SetAt(POSITION pos, ARG_TYPE newElement) { Node(pos)->data = newElement; }
    // The position is dead afterwards; positions of other nodes stay valid.
    void RemoveAt(POSITION position) { Unlink(Node(position)); }

    // A null position inserts at the head (before) or the tail (after).
    POSITION InsertBefore(POSITION position, ARG_TYPE newElement) {
        if (!position) return AddHead(newElement);
        CNode* p = Node(position);
        return Pos(InsertNode(p->pPrev, p, newElement));
    }
    POSITION InsertAfter(POSITION position, ARG_TYPE newElement) {
        if (!position) return AddTail(newElement);
        CNode* p = Node(position);
        return Pos(InsertNode(p, p->pNext, newElement));
    }

    POSITION FindIndex(int nIndex) const {
        // Out-of-range indexes give null. Valid ones are reached by following links from the head,
        // so index 2 costs two steps and indexed loops grow slow on long lists.
        if (nIndex < 0 || nIndex >= m_nCount) return nullptr;
        CNode* p = m_pNodeHead;
        while (nIndex--) p = p->pNext;
        return Pos(p);
    }

protected:
    static POSITION Pos(const CNode* p) { return reinterpret_cast<POSITION>(const_cast<CNode*>(p)); }
    static CNode* Node(POSITION pos) { return reinterpret_cast<CNode*>(pos); }

    template <class Eq>
    POSITION FindIf(POSITION startAfter, Eq eq) const {
        // Starts behind the given node, so passing the last match back in finds the next one; null
        // searches from the head.
        CNode* p = startAfter ? Node(startAfter)->pNext : m_pNodeHead;
        for (; p; p = p->pNext)
            if (eq(p->data)) return Pos(p);
        return nullptr;
    }

    CNode* InsertNode(CNode* pPrev, CNode* pNext, ARG_TYPE v) {
        // Allocation and element copy come before any link changes, so an exception here leaves
        // the list as it was.
        CNode* p = new CNode{pNext, pPrev, TYPE(v)};
        // A missing neighbour means the node becomes that end of the list. In an empty list both
        // are null, so it becomes head and tail at once.
        if (pPrev) pPrev->pNext = p;
        else m_pNodeHead = p;
        if (pNext) pNext->pPrev = p;
        else m_pNodeTail = p;
        ++m_nCount;
        return p;
    }

    void Unlink(CNode* p) {
        // Joins the neighbours around the node, or moves the head or tail when it has none on that
        // side; removing the only node sets both to null.
        if (p->pPrev) p->pPrev->pNext = p->pNext;
        else m_pNodeHead = p->pNext;
        if (p->pNext) p->pNext->pPrev = p->pPrev;
        else m_pNodeTail = p->pPrev;
        delete p;
        --m_nCount;
    }

    CNode* m_pNodeHead = nullptr;
    CNode* m_pNodeTail = nullptr;
    int m_nCount = 0;
    int m_nBlockSize;
};
