// CEIDOb and CEIDlist (see EIDList.h). Every operation that takes a session
// holds a reference on it while it runs.
#include "EIDList.h"

#include "ConfigTrace.h"
#include "PickerHost.h"
#include "RecordArchive.h"

#include <cstring>

// Keeps copies of MAPI entry ids, each with a folder path, in a list that owns them. An entry
// holds its id in a buffer of its own, so the source id can be freed once the entry is built.
// Lookup, duplicate check and removal all compare through CvxSameEntryID, which asks the session,
// so without a session nothing can be compared. Cloning goes entry by entry and needs no session.
IMPLEMENT_SERIAL(CEIDOb, CObject, 1)

namespace {

const char kModule[] = "Eidlist";

// AddRef for the holder's life.
class SessionHold {
public:
    explicit SessionHold(IMAPISession* p) : m_p(p) {
        // Null is allowed here because Add may be called without a session.
        if (m_p) m_p->AddRef();
    }
    ~SessionHold() {
        if (m_p) m_p->Release();
    }
    SessionHold(const SessionHold&) = delete;
    SessionHold& operator=(const SessionHold&) = delete;

private:
    IMAPISession* m_p;
};

}  // namespace

BOOL CvxSameEntryID(IMAPISession* pSession, ULONG cb1, LPENTRYID lpId1, ULONG cb2, LPENTRYID lpId2) {
    if (!pSession) return FALSE;
    ULONG ulResult = FALSE;
    HRESULT hr = pSession->CompareEntryIDs(cb1, lpId1, cb2, lpId2, 0, &ulResult);
    return SUCCEEDED(hr) && ulResult;
}

// ---- CEIDOb

CEIDOb::CEIDOb() = default;

CEIDOb::CEIDOb(LPENTRYID lpEntryID, ULONG cb, const CString& strFolderName) {
    try {
        m_strFolderName = strFolderName;
        if (lpEntryID && cb) {
            m_pEntryID = new BYTE[cb];
            std::memcpy(m_pEntryID, lpEntryID, cb);
            // Set only after the copy, so that if new throws the entry keeps a null id with a
            // count of 0.
            m_cbEntryID = cb;
        }
    }
    CVX_SHARED_CATCH(kModule, return)
}

CEIDOb::CEIDOb(const SBinary* pBin, const CString& strFolderName) {
    try {
        m_strFolderName = strFolderName;
        if (pBin) {
            // Always an own copy, even of an empty value.
            m_pEntryID = new BYTE[pBin->cb ? pBin->cb : 1];
            if (pBin->cb && pBin->lpb) std::memcpy(m_pEntryID, pBin->lpb, pBin->cb);
            // A null lpb gives a count of 0 whatever cb says, because no bytes were copied.
            m_cbEntryID = pBin->lpb ? pBin->cb : 0;
        }
    }
    CVX_SHARED_CATCH(kModule, return)
}

CEIDOb::~CEIDOb() { delete[] m_pEntryID; }

CEIDOb* CEIDOb::Clone() {
    try {
        return new CEIDOb(GetEntryID(), m_cbEntryID, m_strFolderName);
    }
    CVX_SHARED_CATCH(kModule, return nullptr)
}

void CEIDOb::Serialize(CArchive& ar) {
    CvxSerializeOwnClass(ar, RUNTIME_CLASS(CEIDOb), "CEIDOb");
    if (ar.IsStoring()) {
        CvxStoreEntryID(ar, m_pEntryID, m_cbEntryID);
        ar << m_strFolderName;
    } else {
        // Loading takes the id and then the folder name, the order in which they were stored; both
        // branches must change together.
        CvxLoadEntryID(ar, m_pEntryID, m_cbEntryID);
        ar >> m_strFolderName;
    }
}

// ---- CEIDlist

CEIDlist::CEIDlist() : CObList(10) {}

// CObList frees its nodes but not the objects they point to, so the entries are deleted here.
CEIDlist::~CEIDlist() {
    while (!IsEmpty()) delete static_cast<CEIDOb*>(RemoveHead());
}

BOOL CEIDlist::IsEIDInList(CEIDOb* pEntry, IMAPISession* pSession, POSITION* pPos) {
    if (!pEntry) return FALSE;
    return IsEIDInList(pEntry->GetEntryCB(), pEntry->GetEntryID(), pSession, pPos);
}

BOOL CEIDlist::IsEIDInList(ULONG cb, LPENTRYID lpEntryID, IMAPISession* pSession, POSITION* pPos) {
    try {
        if (!pSession) return FALSE;
        SessionHold hold(pSession);
        BOOL bFound = FALSE;
        // The whole list: the answer's position is the last equal entry.
        for (POSITION pos = GetHeadPosition(); pos;) {
            // GetNext moves pos on, so the position of the current entry is saved first.
            POSITION here = pos;
            auto* pListed = static_cast<CEIDOb*>(GetNext(pos));
            if (CvxSameEntryID(pSession, cb, lpEntryID, pListed->GetEntryCB(), pListed->GetEntryID())) {
                bFound = TRUE;
                if (pPos) *pPos = here;
            }
        }
        return bFound;
    }
    CVX_SHARED_CATCH(kModule, return FALSE)
}

HRESULT CEIDlist::Add(CEIDOb* pEntry, IMAPISession* pSession, BOOL bRejectDuplicates) {
    try {
        if (!pEntry) return E_INVALIDARG;
        SessionHold hold(pSession);
        // The refusal comes before AddTail, so the list becomes the owner only when S_OK is
        // returned.
        if (pSession && bRejectDuplicates && IsEIDInList(pEntry, pSession)) return E_FAIL;
        AddTail(pEntry);
        return S_OK;
    }
    CVX_SHARED_CATCH(kModule, return E_FAIL)
}

HRESULT CEIDlist::Remove(CEIDOb* pEntry, IMAPISession* pSession) {
    try {
        if (!pSession || !pEntry) return E_INVALIDARG;
        SessionHold hold(pSession);
        for (POSITION pos = GetHeadPosition(); pos;) {
            POSITION here = pos;
            auto* pListed = static_cast<CEIDOb*>(GetNext(pos));
            if (CvxSameEntryID(pSession, pEntry->GetEntryCB(), pEntry->GetEntryID(), pListed->GetEntryCB(),
                               pListed->GetEntryID())) {
                RemoveAt(here);
                // Only the first equal entry goes. pEntry may itself be the listed object, and
                // then the caller must not use it again.
                delete pListed;
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }
    CVX_SHARED_CATCH(kModule, return E_FAIL)
}

CEIDlist* CEIDlist::Clone() {
    CEIDlist* pCopy = nullptr;
    try {
        pCopy = new CEIDlist;
        for (POSITION pos = GetHeadPosition(); pos;) {
            CEIDOb* pClone = static_cast<CEIDOb*>(GetNext(pos))->Clone();
            if (!pClone) AfxThrowMemoryException();
            // The null session skips the comparison, so the copy keeps the order and any
            // duplicates of the source.
            pCopy->Add(pClone, nullptr, FALSE);
        }
        return pCopy;
    }
    // Deleting the partial copy also deletes the clones it already holds.
    CVX_SHARED_CATCH(kModule, delete pCopy; return nullptr)
}
