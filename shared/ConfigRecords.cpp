// The record classes and their archive images. Each Serialize writes its own
// class record first; on load a record whose class record names another
// class (or schema) fails the load after tracing the class's text.
#include "ConfigRecords.h"

#include "ConfigTrace.h"
#include "RecordArchive.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Defines the configuration's record types and turns them into archive images and back. Scan
// targets and address records own a heap copy of a binary entry id; an on-demand job owns a list
// of scan targets, and a scheduled event adds timing and file settings to such a job. Each class
// level writes its class record ahead of its own fields, in a fixed order that the loading branch
// must mirror, because the image carries no field names. Loading replaces what the object held
// before. The time helpers at the end shift times by the machine's zone bias.
IMPLEMENT_SERIAL(CScanObject, CObject, 1)
IMPLEMENT_SERIAL(CNotifyObject, CObject, 1)
IMPLEMENT_SERIAL(CTrustObject, CObject, 1)
IMPLEMENT_SERIAL(COnDemandObject, CObject, 1)
IMPLEMENT_SERIAL(CEventObject, COnDemandObject, 1)

namespace {

const char kModule[] = "ConfigRecords";

// Returns a new[] buffer that the caller must release with delete[]. A null pointer or a zero
// count both give null, so callers derive the stored length from the result, not from the
// argument.
BYTE* CopyBytes(const BYTE* p, ULONG cb) {
    if (!p || !cb) return nullptr;
    BYTE* out = new BYTE[cb];
    std::memcpy(out, p, cb);
    return out;
}

}  // namespace

// The record's own class record; a mismatch is traced with the class's text
// and fails the load (the fields after it would be read out of step).
void CvxSerializeOwnClass(CArchive& ar, const CRuntimeClass* pClass, LPCSTR pszClassName) {
    // This record is written in addition to the one the archive itself writes when an object is
    // stored through a pointer, so both must be read back for the fields to line up.
    if (ar.IsStoring()) {
        ar.WriteClass(pClass);
        return;
    }
    try {
        // Passing null as the expected class turns off the archive's own derivation check and
        // leaves the exact comparison below to decide. The archive still compares the stored
        // schema with the one given in IMPLEMENT_SERIAL.
        UINT nSchema = 0;
        // Exactly this class: a derived class would pass the archive's own
        // check, but its image is laid out differently.
        if (ar.ReadClass(nullptr, &nSchema) != pClass) AfxThrowArchiveException(CArchiveException::badClass);
    } catch (CArchiveException* e) {
        CFGTRACE("%s::Serialize Class incompability exception %d", pszClassName, e->m_cause);
        // Rethrows the same exception object, so it must not be deleted here; whoever finally
        // handles it does that.
        throw;
    }
}

// The image is a four-byte count followed by the bytes. A three-byte id takes seven bytes, and an
// empty id is just a zero count, for which p may be null.
void CvxStoreEntryID(CArchive& ar, const BYTE* p, ULONG cb) {
    ar << static_cast<DWORD>(cb);
    if (cb) ar.Write(p, cb);
}

// The caller's id is replaced only after the whole new one has arrived, so an exception on the way
// leaves p and cb as they were. The parameter p must be null or come from new[], because it is
// deleted at the end.
void CvxLoadEntryID(CArchive& ar, BYTE*& p, ULONG& cb) {
    DWORD n;
    ar >> n;
    BYTE* bytes = nullptr;
    if (n) {
        ar.CheckLoadSize(n);
        // Read in slices: over an archive that cannot tell its size (a pipe)
        // a huge count allocates nothing ahead of the data that backs it.
        std::vector<BYTE> data;
        const UINT kSlice = 64 * 1024;
        while (data.size() < n) {
            // The last slice is cut to what is left: an id of 150000 bytes is read as 65536, 65536
            // and 18928.
            UINT part = static_cast<UINT>(std::min<size_t>(kSlice, n - data.size()));
            size_t at = data.size();
            data.resize(at + part);
            // Read returns fewer bytes at the end of the data instead of throwing, so a truncated
            // id has to be turned into an exception here. The vector releases what was read so
            // far.
            if (ar.Read(data.data() + at, part) != part)
                AfxThrowArchiveException(CArchiveException::endOfFile);
        }
        bytes = new BYTE[n];
        std::memcpy(bytes, data.data(), n);
    }
    // A stored count of zero also passes here: the old id is freed and the result is null with
    // length 0.
    delete[] p;
    p = bytes;
    cb = n;
}


// ---- CScanObject

CScanObject::CScanObject() = default;

// SetEntryID deletes the previous pointer, so m_pEntryID must already be null when this body runs.
// The catch keeps exceptions inside the constructor; after a failure the object exists with only
// the members set up to that point.
CScanObject::CScanObject(const CString& strName, const BYTE* pEntryID, ULONG cbEntryID, ULONG nType,
                         ULONG bSubFolders) {
    CFGTRACE("CScanObject::CScanObject START");
    try {
        m_strName = strName;
        SetEntryID(pEntryID, cbEntryID);
        m_nType = static_cast<LONG>(nType);
        m_bSubFolders = bSubFolders;
    }
    CFG_CATCH_ALL(kModule, return)
    CFGTRACE("CScanObject::CScanObject END");
}

// Copies the entry id into a buffer of its own. Sharing the pointer would make both destructors
// delete the same memory.
CScanObject::CScanObject(const CScanObject& src) : CObject() {
    CFGTRACE("CScanObject::CScanObject * START");
    try {
        m_strName = src.m_strName;
        SetEntryID(src.m_pEntryID, src.m_cbEntryID);
        m_nType = src.m_nType;
        m_bSubFolders = src.m_bSubFolders;
    }
    CFG_CATCH_ALL(kModule, return)
    CFGTRACE("CScanObject::CScanObject * END");
}

CScanObject::~CScanObject() {
    CFGTRACE("CScanObject::~CScanObject START");
    delete[] m_pEntryID;
    m_pEntryID = nullptr;
    CFGTRACE("CScanObject::~CScanObject END");
}

// Copying before deleting makes it possible to pass the object's own id and keeps the old one if
// the allocation throws. The length is 0 whenever the pointer is null, which the storing code and
// Dump rely on.
void CScanObject::SetEntryID(const BYTE* pEntryID, ULONG cbEntryID) {
    BYTE* p = CopyBytes(pEntryID, cbEntryID);
    delete[] m_pEntryID;
    m_pEntryID = p;
    m_cbEntryID = p ? cbEntryID : 0;
}

// The entry id precedes the name here, whereas address records store it last. Changing the order
// or the width of a field makes existing images unreadable.
void CScanObject::Serialize(CArchive& ar) {
    CvxSerializeOwnClass(ar, RUNTIME_CLASS(CScanObject), "CScanObject");
    if (ar.IsStoring()) {
        CvxStoreEntryID(ar, m_pEntryID, m_cbEntryID);
        ar << m_strName << m_nType << m_bSubFolders;
    } else {
        CvxLoadEntryID(ar, m_pEntryID, m_cbEntryID);
        ar >> m_strName >> m_nType >> m_bSubFolders;
    }
}

void CScanObject::Dump() const {
    CFGTRACE("CScanObject::Dump START");
    CFGTRACE("Scan Name: %s", static_cast<LPCSTR>(m_strName));
    CFGTRACE("Scan Type: %d", static_cast<int>(m_nType));
    CFGTRACE("Scan Sub: %d", static_cast<int>(m_bSubFolders));
    CFGTRACE("Scan EID Count: %d", static_cast<int>(m_cbEntryID));
    // Entry ids are binary: shown as hexadecimal.
    CString hex;
    // Each byte becomes two digits, so the bytes 0A and FF show as "0AFF"; an empty id gives an
    // empty text.
    for (ULONG i = 0; i < m_cbEntryID; ++i) {
        CString b;
        b.Format("%02X", m_pEntryID[i]);
        hex += b;
    }
    CFGTRACE("Scan EID: %s", static_cast<LPCSTR>(hex));
    CFGTRACE("CScanObject::Dump END");
}

// ---- CNotifyObject, CTrustObject

CAddressRecord::~CAddressRecord() { delete[] m_pEntryID; }

void CAddressRecord::SetEntryID(const BYTE* pEntryID, ULONG cbEntryID) {
    BYTE* p = CopyBytes(pEntryID, cbEntryID);
    delete[] m_pEntryID;
    m_pEntryID = p;
    m_cbEntryID = p ? cbEntryID : 0;
}

// The id comes last because it is the step that allocates a raw buffer; if it fails, the new texts
// are already in place beside the old id. SetEntryID copies the bytes, so the caller keeps its
// buffer.
void CAddressRecord::Assign(const CString& orgSite, const CString& dispName, const CString& addrType,
                            const BYTE* pEntryID, ULONG cbEntryID, const CString& email) {
    m_strOrgSite = orgSite;
    m_strDisplayName = dispName;
    m_strAddressType = addrType;
    m_strEmailAddress = email;
    SetEntryID(pEntryID, cbEntryID);
}

// Both address record types share this field layout and differ only in the class record. The
// caller passes its own class, so a stored trust record is refused when loaded as a notify record,
// although its fields would fit.
void CAddressRecord::SerializeFields(CArchive& ar, const CRuntimeClass* pOwnClass, LPCSTR pszClassName) {
    CvxSerializeOwnClass(ar, pOwnClass, pszClassName);
    if (ar.IsStoring()) {
        ar << m_strOrgSite << m_strDisplayName << m_strAddressType << m_strEmailAddress;
        CvxStoreEntryID(ar, m_pEntryID, m_cbEntryID);
    } else {
        ar >> m_strOrgSite >> m_strDisplayName >> m_strAddressType >> m_strEmailAddress;
        CvxLoadEntryID(ar, m_pEntryID, m_cbEntryID);
    }
}

CNotifyObject::CNotifyObject(const CString& orgSite, const CString& dispName, const CString& addrType,
                             const BYTE* pEntryID, ULONG cbEntryID, const CString& email) {
    try {
        Assign(orgSite, dispName, addrType, pEntryID, cbEntryID, email);
    }
    CFG_CATCH_ALL(kModule, return)
}

// Starts from an empty base and lets Assign make the deep copy, so the two records never share an
// entry id buffer.
CNotifyObject::CNotifyObject(const CNotifyObject& src) : CAddressRecord() {
    try {
        Assign(src.m_strOrgSite, src.m_strDisplayName, src.m_strAddressType, src.m_pEntryID, src.m_cbEntryID,
               src.m_strEmailAddress);
    }
    CFG_CATCH_ALL(kModule, return)
}

void CNotifyObject::Serialize(CArchive& ar) { SerializeFields(ar, RUNTIME_CLASS(CNotifyObject), "CNotifyObject"); }

CTrustObject::CTrustObject() = default;

// As with the notify record, an exception from Assign ends in the catch, and the caller receives
// an object that may be only partly filled.
CTrustObject::CTrustObject(const CString& orgSite, const CString& dispName, const CString& addrType,
                           const BYTE* pEntryID, ULONG cbEntryID, const CString& email) {
    CFGTRACE("CTrustObject::CTrustObject START");
    try {
        Assign(orgSite, dispName, addrType, pEntryID, cbEntryID, email);
    }
    CFG_CATCH_ALL(kModule, return)
    CFGTRACE("CTrustObject::CTrustObject END");
}

CTrustObject::CTrustObject(const CTrustObject& src) : CAddressRecord() {
    CFGTRACE("CTrustObject::CTrustObject * START");
    try {
        Assign(src.m_strOrgSite, src.m_strDisplayName, src.m_strAddressType, src.m_pEntryID, src.m_cbEntryID,
               src.m_strEmailAddress);
    }
    CFG_CATCH_ALL(kModule, return)
    CFGTRACE("CTrustObject::CTrustObject * END");
}

CTrustObject::~CTrustObject() {
    CFGTRACE("CTrustObject::~CTrustObject START");
    CFGTRACE("CTrustObject::~CTrustObject END");
}

void CTrustObject::Serialize(CArchive& ar) { SerializeFields(ar, RUNTIME_CLASS(CTrustObject), "CTrustObject"); }

// ---- COnDemandObject

COnDemandObject::COnDemandObject() : m_ScanList(10) {}

COnDemandObject::~COnDemandObject() {
    CFGTRACE("COnDemandObject::~COnDemandObject START");
    RemoveScanTargets();
    CFGTRACE("COnDemandObject::~COnDemandObject END");
}

// The job owns its scan targets, and the list would drop only the pointers. It serves the
// destructor and also a load, which must start from an empty list.
void COnDemandObject::RemoveScanTargets() {
    while (!m_ScanList.IsEmpty()) delete m_ScanList.RemoveHead();
}

// Also runs as the first part of a scheduled event's image. It names COnDemandObject explicitly,
// not the object's actual class, so the base part looks the same in both cases.
void COnDemandObject::Serialize(CArchive& ar) {
    CvxSerializeOwnClass(ar, RUNTIME_CLASS(COnDemandObject), "COnDemandObject");
    if (ar.IsStoring()) {
        ar << m_nScanType << m_dwScanFlags << m_dwScanAction;
        // WriteCount uses a short form for small counts and a longer one for large ones, so the
        // loading side has to use ReadCount and not a plain DWORD.
        ar.WriteCount(static_cast<DWORD>(m_ScanList.GetCount()));
        for (POSITION pos = m_ScanList.GetHeadPosition(); pos;) ar << m_ScanList.GetNext(pos);
    } else {
        ar >> m_nScanType >> m_dwScanFlags >> m_dwScanAction;
        // Without this, targets from an earlier load would stay ahead of the new ones. If reading
        // fails partway, the list holds the targets read so far and the destructor frees them.
        RemoveScanTargets();
        DWORD n = ar.ReadCount();
        // Every element must be a scan target: the list's users rely on it.
        for (DWORD i = 0; i < n; ++i) {
            // ReadObject throws if the stored object is not a CScanObject or derived from it. A
            // stored null is skipped, so the list can end up shorter than n but gains no null
            // element that Dump or the copy constructor would dereference.
            CObject* p = ar.ReadObject(RUNTIME_CLASS(CScanObject));
            if (p) m_ScanList.AddTail(p);
        }
    }
}

// ---- CEventObject

CEventObject::CEventObject() : m_ExtList(10), m_TextList37(10) { CFGTRACE("CEventObject::CEventObject"); }

// Copies the members one by one, so a field added to the class must be added here as well as to
// both branches of Serialize.
CEventObject::CEventObject(const CEventObject& src) : COnDemandObject(), m_ExtList(10), m_TextList37(10) {
    CFGTRACE("CEventObject::CEventObject START");
    try {
        m_nScanType = src.m_nScanType;
        m_dwScanFlags = src.m_dwScanFlags;
        m_dwScanAction = src.m_dwScanAction;
        for (POSITION pos = src.m_ScanList.GetHeadPosition(); pos;) {
            const CScanObject* t = static_cast<const CScanObject*>(src.m_ScanList.GetNext(pos));
            // Each target is duplicated because both events delete their own. Adding at the head
            // reverses the order: targets A, B, C become C, B, A in the copy, while the two text
            // lists below keep theirs.
            m_ScanList.AddHead(new CScanObject(*t));
        }
        m_ExtList.AddTail(&src.m_ExtList);
        m_nSelectFiles = src.m_nSelectFiles;
        m_strName = src.m_strName;
        m_strDescription = src.m_strDescription;
        m_nType = src.m_nType;
        m_tStart = src.m_tStart;
        m_tUntil = src.m_tUntil;
        m_dwExcludeDays = src.m_dwExcludeDays;
        m_bUntil = src.m_bUntil;
        m_nInterval = src.m_nInterval;
        m_strUnit = src.m_strUnit;
        m_nUnit = src.m_nUnit;
        m_tLastRun = src.m_tLastRun;
        m_dwSetting6E = src.m_dwSetting6E;
        m_dwSetting6F = src.m_dwSetting6F;
        m_dwSetting70 = src.m_dwSetting70;
        m_TextList37.AddTail(&src.m_TextList37);
        m_dwSetting38 = src.m_dwSetting38;
        m_dwSetting3A = src.m_dwSetting3A;
        m_dwSetting39 = src.m_dwSetting39;
    }
    CFG_CATCH_ALL(kModule, return)
    CFGTRACE("CEventObject::CEventObject END");
}

CEventObject::~CEventObject() { CFGTRACE("CEventObject::~CEventObject"); }

// An event's image holds two class records: the base part with its own, then this class's followed
// by the event fields. The base call has to stay first in both directions.
void CEventObject::Serialize(CArchive& ar) {
    COnDemandObject::Serialize(ar);
    CvxSerializeOwnClass(ar, RUNTIME_CLASS(CEventObject), "CEventObject");
    if (ar.IsStoring()) {
        m_ExtList.Serialize(ar);
        ar << m_nSelectFiles << m_strName << m_strDescription << m_nType << m_tStart << m_tUntil << m_dwExcludeDays
           << m_bUntil << m_nInterval << m_strUnit << m_nUnit << m_tLastRun << m_dwSetting6E << m_dwSetting6F
           << m_dwSetting70;
        m_TextList37.Serialize(ar);
        // The stored order is 38, 3A, 39, not numerical, and the loading branch follows it;
        // sorting one side would swap two values without any error.
        ar << m_dwSetting38 << m_dwSetting3A << m_dwSetting39;
    } else {
        // A string list's Serialize appends what it reads, so old entries have to go first.
        m_ExtList.RemoveAll();
        m_ExtList.Serialize(ar);
        ar >> m_nSelectFiles >> m_strName >> m_strDescription >> m_nType >> m_tStart >> m_tUntil >>
            m_dwExcludeDays >> m_bUntil >> m_nInterval >> m_strUnit >> m_nUnit >> m_tLastRun >> m_dwSetting6E >>
            m_dwSetting6F >> m_dwSetting70;
        m_TextList37.RemoveAll();
        m_TextList37.Serialize(ar);
        ar >> m_dwSetting38 >> m_dwSetting3A >> m_dwSetting39;
    }
}

// Takes a wall-clock time and stores it with the zone bias added, the same sum as
// WallClockTimeToTime. With a bias of 300 minutes, 09:00 is kept as 14:00.
void CEventObject::SetStartTime(CTime t) { m_tStart = CTime(t.GetTime() + CvxTimeZoneBiasSeconds()); }
void CEventObject::SetUntilTime(CTime t) { m_tUntil = CTime(t.GetTime() + CvxTimeZoneBiasSeconds()); }

void CEventObject::Dump() const {
    CFGTRACE("CEventObject::Dump START");
    CFGTRACE("Event Name: %s", static_cast<LPCSTR>(m_strName));
    CFGTRACE("Event Desc: %s", static_cast<LPCSTR>(m_strDescription));
    CFGTRACE("Event Type: %d", static_cast<int>(m_nType));
    const char fmt[] = "%A, %B %d, %Y at %H:%M";
    CFGTRACE("Event Start: %s", static_cast<LPCSTR>(m_tStart.Format(fmt)));
    CFGTRACE("Event Start: %s", static_cast<LPCSTR>(m_tUntil.Format(fmt)));
    CFGTRACE("Event Last: %s", static_cast<LPCSTR>(m_tLastRun.Format(fmt)));
    CFGTRACE("Event Disable WkEnd: %d", static_cast<int>(m_dwExcludeDays));
    CFGTRACE("Event Until: %d", static_cast<int>(m_bUntil));
    CFGTRACE("Event interval: %d", static_cast<int>(m_nInterval));
    CFGTRACE("Event Unit: %s", static_cast<LPCSTR>(m_strUnit));
    CFGTRACE("Event Unit: %d", static_cast<int>(m_nUnit));
    CFGTRACE("Event Scan Flags: %d", static_cast<int>(m_dwScanFlags));
    CFGTRACE("Event Scan Action: %d", static_cast<int>(m_dwScanAction));
    CFGTRACE("Event Scan Type: %d", static_cast<int>(m_nScanType));
    CFGTRACE("Event Scan Type: %d", static_cast<int>(m_nScanType));
    CFGTRACE("Event Select files: %d", static_cast<int>(m_nSelectFiles));
    // The cast is unchecked and relies on the list holding nothing but scan targets, which loading
    // and copying both ensure.
    for (POSITION pos = m_ScanList.GetHeadPosition(); pos;)
        static_cast<const CScanObject*>(m_ScanList.GetNext(pos))->Dump();
    // Each extension line shows its list position.
    int i = 0;
    for (POSITION pos = m_ExtList.GetHeadPosition(); pos; ++i) {
        m_ExtList.GetNext(pos);
        CFGTRACE("Event Extn files: %d", i);
    }
    CFGTRACE("CEventObject::Dump END");
}

// ---- time-zone helpers

LONG CvxTimeZoneBiasSeconds() {
    TIME_ZONE_INFORMATION tzi{};
    // If the zone cannot be read the bias counts as 0, and the conversions return their times
    // unchanged.
    if (GetTimeZoneInformation(&tzi) == TIME_ZONE_ID_INVALID) return 0;
    // Windows gives the bias in minutes, as UTC minus local time, so it is positive west of
    // Greenwich: 300 becomes 18000 seconds, and -60 becomes -3600. Only the base bias enters the
    // sum, not the separate standard and daylight adjustments.
    return tzi.Bias * 60;
}

// Inverse of the function below: one subtracts the bias and the other adds it, so a time passed
// through both comes back unchanged as long as the zone setting stays the same.
CTime TimeToWallClockTime(CTime t) { return CTime(t.GetTime() - CvxTimeZoneBiasSeconds()); }
CTime WallClockTimeToTime(CTime t) { return CTime(t.GetTime() + CvxTimeZoneBiasSeconds()); }
