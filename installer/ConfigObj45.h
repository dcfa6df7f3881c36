// The readers of the configuration that versions 4.5 ("ZytSAdm") and 4.0.4
// ("TRSKSAdm") kept in the directory, and the 4.5 scheduled-scan record.
// A reader is made by its converter, given the site and server names,
// loaded once with DoLoadReally and read through its members; it owns its
// records until the converter takes them. Installer thread only.
#pragma once

#include "ConfigRecords.h"
#include "OldConfigRead.h"

#include <afx.h>
#include <afxcoll.h>

struct _DAPI_EVENTA;
struct _DAPI_ENTRY;

class COldConfigObj {
public:
    virtual ~COldConfigObj();
    COldConfigObj(const COldConfigObj&) = delete;
    COldConfigObj& operator=(const COldConfigObj&) = delete;

    HRESULT CleanUpLists();
    // S_OK after a read (4.0.4: a failed MAPI initialisation's code), 1 when
    // nothing is stored, E_FAIL after an exception.
    HRESULT DoLoadReally();
    HRESULT SetProperty(ULONG ulTag, ULONG ulValue);
    HRESULT SetProperty(ULONG ulTag, CString strValue);

    // A number the stored configuration held (or the constructor set).
    BOOL GetNumber(ULONG ulTag, ULONG& ulValue) const;
    CString GetText(ULONG ulTag) const;
    // Moves every text of the list with that tag to the tail of out.
    void TakeList(ULONG ulTag, CStringList& out);
    // Gives up the quarantine entry id (first value of 0x00051102); null when none.
    BYTE* TakeAdminBlob(ULONG& cb);

    CString m_strSiteName;
    CString m_strServerName;
    void* m_hDAPISession = nullptr;
    CObList m_NotifyList;     // CNotifyObject
    CObList m_OAMailboxList;  // CScanObject
    CObList m_FolderList;     // CScanObject
    CObList m_ODList;         // CScanObject
    CObList m_EventList;      // CEventObject
    CObList m_TrustList;      // CTrustObject

protected:
    explicit COldConfigObj(cvxold::Version v);

private:
    struct Texts;
    const Texts& T() const;
    void BuildRecords();
    static void DeleteAll(CObList& list);

    cvxold::Version m_version;
    cvxold::Config m_cfg;
};

class CConfigObj45 : public COldConfigObj {
public:
    CConfigObj45() : COldConfigObj(cvxold::Version::v45) {}
};

class CConfigObj404 : public COldConfigObj {
public:
    CConfigObj404() : COldConfigObj(cvxold::Version::v404) {}
};

// The 4.5 scheduled-scan record: its archive image (the current record's up
// to its three numbers) and its run state, one REG_DWORD last-run time per
// scan under the product's "CurrentEvents".
class CEventObj45 : public COnDemandObject {
    DECLARE_SERIAL(CEventObj45)
public:
    CEventObj45();
    ~CEventObj45() override;
    void Serialize(CArchive& ar) override;

    // The 4.5 run state of the scan named strName: the key missing keeps
    // tPrevious, a value missing or not a REG_DWORD gives 0.
    static CTime GetLastRunTime(const CString& strName, CTime tPrevious);
    CTime GetLastRunTime() { return m_tLastRun = GetLastRunTime(m_strName, m_tLastRun); }

    CStringList m_ExtList;
    LONG m_nSelectFiles = 0;
    CString m_strName;
    CString m_strDescription;
    LONG m_nType = 0;
    CTime m_tStart;
    CTime m_tUntil;
    ULONG m_dwExcludeDays = 0;
    ULONG m_bUntil = 0;
    LONG m_nInterval = 0;
    CString m_strUnit;
    LONG m_nUnit = 0;
    CTime m_tLastRun;
    ULONG m_dwSetting6E = 0;
    ULONG m_dwSetting6F = 0;
    ULONG m_dwSetting70 = 0;
};

// DAPIRead of the object's "Object-Class", "Obj-Container", "Directory
// Name" and "Extension-Data" (the old configuration objects' attributes).
_DAPI_EVENTA* CvxReadOldConfigObject(void* hSession, const CString& strObject, _DAPI_ENTRY** ppValues,
                                     _DAPI_ENTRY** ppAttributes);

// A stored zone-free FILETIME as the local moment that shows it; false when
// it names no time the records can hold.
bool CvxLocalFromStoredTime(uint64_t ft, CTime& out);
