// The record classes of the configuration: scan targets, notification
// recipients, trusted senders, on-demand tasks and scheduled scans. Each is a
// serialisable class whose archive image is a wire and file format shared by
// every deliverable (byte layout in the folder README). Not thread-safe: a
// record belongs to one list owner.
#pragma once

#include <afx.h>
#include <afxcoll.h>

class CScanObject : public CObject {
    DECLARE_SERIAL(CScanObject)
public:
    CScanObject();
    CScanObject(const CString& strName, const BYTE* pEntryID, ULONG cbEntryID, ULONG nType, ULONG bSubFolders);
    CScanObject(const CScanObject& src);
    ~CScanObject() override;
    void Serialize(CArchive& ar) override;

    CString GetName() const { return m_strName; }
    CString GetScanName() const { return m_strName; }
    void SetEntryID(const BYTE* pEntryID, ULONG cbEntryID);
    void Dump() const;

    BYTE* m_pEntryID = nullptr;
    ULONG m_cbEntryID = 0;
    CString m_strName;
    LONG m_nType = 0;
    ULONG m_bSubFolders = 0;
};

// Shared body of CNotifyObject and CTrustObject (same members, same image).
class CAddressRecord : public CObject {
public:
    CString GetOrgSite() const { return m_strOrgSite; }
    CString GetDisplayName() const { return m_strDisplayName; }
    CString GetAddressType() const { return m_strAddressType; }
    CString GetEmailAddress() const { return m_strEmailAddress; }
    void SetEntryID(const BYTE* pEntryID, ULONG cbEntryID);

    CString m_strOrgSite;
    CString m_strDisplayName;
    CString m_strAddressType;
    CString m_strEmailAddress;
    BYTE* m_pEntryID = nullptr;
    ULONG m_cbEntryID = 0;

protected:
    CAddressRecord() = default;
    ~CAddressRecord() override;
    void Assign(const CString& orgSite, const CString& dispName, const CString& addrType, const BYTE* pEntryID,
                ULONG cbEntryID, const CString& email);
    void SerializeFields(CArchive& ar, const CRuntimeClass* pOwnClass, LPCSTR pszClassName);
};

class CNotifyObject : public CAddressRecord {
    DECLARE_SERIAL(CNotifyObject)
public:
    CNotifyObject() = default;
    CNotifyObject(const CString& orgSite, const CString& dispName, const CString& addrType, const BYTE* pEntryID,
                  ULONG cbEntryID, const CString& email);
    CNotifyObject(const CNotifyObject& src);
    void Serialize(CArchive& ar) override;
};

class CTrustObject : public CAddressRecord {
    DECLARE_SERIAL(CTrustObject)
public:
    CTrustObject();
    CTrustObject(const CString& orgSite, const CString& dispName, const CString& addrType, const BYTE* pEntryID,
                 ULONG cbEntryID, const CString& email);
    CTrustObject(const CTrustObject& src);
    ~CTrustObject() override;
    void Serialize(CArchive& ar) override;
};

class COnDemandObject : public CObject {
    DECLARE_SERIAL(COnDemandObject)
public:
    COnDemandObject();
    ~COnDemandObject() override;
    void Serialize(CArchive& ar) override;
    void RemoveScanTargets();

    LONG m_nScanType = 0;
    ULONG m_dwScanFlags = 0;
    ULONG m_dwScanAction = 0;
    CObList m_ScanList;  // of CScanObject, owned
};

class CEventObject : public COnDemandObject {
    DECLARE_SERIAL(CEventObject)
public:
    CEventObject();
    CEventObject(const CEventObject& src);
    ~CEventObject() override;
    void Serialize(CArchive& ar) override;

    CString GetName() const { return m_strName; }
    CString GetDescription() const { return m_strDescription; }
    CString GetUnitName() const { return m_strUnit; }
    void SetName(const CString& s) { m_strName = s; }
    void SetDescription(const CString& s) { m_strDescription = s; }
    void SetUnitName(const CString& s) { m_strUnit = s; }
    // Take a time in its stored (zone-free) form; keep it plus the bias.
    void SetStartTime(CTime t);
    void SetUntilTime(CTime t);

    // Run state under the product key's "CurrentEvents" (EventRunState.cpp).
    CTime GetLastRunTime();
    LONG SetLastRunTime(CTime t);  // the registry's result of the write
    CTime GetLastTriggerTime();
    LONG SetLastTriggerTime(CTime t);  // the registry's result of the write
    static void DeleteRunState(const CString& strName);

    void Dump() const;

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
    CTime m_tLastTrigger;
    ULONG m_dwSetting6E = 0;
    ULONG m_dwSetting6F = 0;
    ULONG m_dwSetting70 = 0;
    CStringList m_TextList37;
    ULONG m_dwSetting38 = 0;
    ULONG m_dwSetting3A = 0;
    ULONG m_dwSetting39 = 0;

private:
    LONG WriteRunState() const;
};

// The platform's time-zone bias in seconds (UTC minus local, base bias only).
LONG CvxTimeZoneBiasSeconds();
CTime TimeToWallClockTime(CTime t);
CTime WallClockTimeToTime(CTime t);
