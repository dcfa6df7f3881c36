// CEIDOb, one MAPI entry id with the display path of the folder it names
// (serialisable, image in the folder README), and CEIDlist, an owning list
// of them whose membership test asks a MAPI session (CompareEntryIDs; ids
// are never compared byte by byte). One thread at a time.
#pragma once

#include <afx.h>
#include <afxcoll.h>

#include <mapix.h>

class CEIDOb : public CObject {
    DECLARE_SERIAL(CEIDOb)
public:
    CEIDOb();
    // Copies cb bytes of lpEntryID when it is non-null (a null id comes with 0).
    CEIDOb(LPENTRYID lpEntryID, ULONG cb, const CString& strFolderName);
    CEIDOb(const SBinary* pBin, const CString& strFolderName);
    ~CEIDOb() override;
    CEIDOb(const CEIDOb&) = delete;
    CEIDOb& operator=(const CEIDOb&) = delete;

    void Serialize(CArchive& ar) override;
    // A new copy the caller owns; null after a caught exception.
    CEIDOb* Clone();

    ULONG GetEntryCB() const { return m_cbEntryID; }
    LPENTRYID GetEntryID() const { return reinterpret_cast<LPENTRYID>(m_pEntryID); }
    CString GetFolderName() const { return m_strFolderName; }

private:
    ULONG m_cbEntryID = 0;
    BYTE* m_pEntryID = nullptr;
    CString m_strFolderName;
};

class CEIDlist : public CObList {
public:
    CEIDlist();
    ~CEIDlist() override;
    CEIDlist(const CEIDlist&) = delete;
    CEIDlist& operator=(const CEIDlist&) = delete;

    // S_OK: appended (the list owns it). E_FAIL: refused as a duplicate or
    // failed; the entry stays the caller's. No session: always appended.
    HRESULT Add(CEIDOb* pEntry, IMAPISession* pSession, BOOL bRejectDuplicates);
    // Deletes the listed entry equal to pEntry; E_INVALIDARG when none is
    // (or no session).
    HRESULT Remove(CEIDOb* pEntry, IMAPISession* pSession);
    // TRUE when a listed id is equal; *pPos gets the last equal entry's position.
    BOOL IsEIDInList(CEIDOb* pEntry, IMAPISession* pSession, POSITION* pPos = nullptr);
    BOOL IsEIDInList(ULONG cb, LPENTRYID lpEntryID, IMAPISession* pSession, POSITION* pPos = nullptr);
    // A new list of clones the caller owns; null after a caught exception.
    CEIDlist* Clone();
};

// TRUE when the session says the two ids name one object (a failed
// comparison counts as not equal).
BOOL CvxSameEntryID(IMAPISession* pSession, ULONG cb1, LPENTRYID lpId1, ULONG cb2, LPENTRYID lpId2);
