// The readers of the 4.5 and 4.0.4 configurations (see ConfigObj45.h) over
// the directory API, and the 4.5 scheduled-scan record. The values are read
// by the portable reader (OldConfigRead.cpp); here they become records. MAPI
// initialised by a load is given back before the load returns, on every
// path; run state is not written while reading (the installation writes it).
#include "ConfigObj45.h"

#include "ConfigNames.h"
#include "ConfigObject.h"
#include "ConfigTrace.h"
#include "MapiInit.h"
#include "PropTags.h"

#include <afxwin.h>
#include <dapi.h>

#include <memory>

// Loads one old configuration object from the directory and turns it into lists of current
// records. DoLoadReally is the centre: it opens or reuses the directory session, reads the object,
// passes each stored value to the portable reader, which collects them in m_cfg, and then has
// BuildRecords fill the lists. m_strServerName must be set before the load, because the directory
// path is built from it. Numbers and texts stay in m_cfg for the getters, while the Take methods
// hand data over once. Both versions run the same path, with m_version choosing names, traces and
// a few differences. The scan record at the end works apart from this, on an archive and the
// registry.
IMPLEMENT_SERIAL(CEventObj45, CObject, 1)

namespace {

CString CStr(const std::string& s) { return CString(s.c_str()); }

}  // namespace

// The version's object and trace lines.
struct COldConfigObj::Texts {
    // object is the last component of the directory path that DoLoadReally reads, so it selects
    // the stored configuration as well as naming it.
    LPCSTR module, object;
    LPCSTR setLongStart, setLongEnd, setTextStart, setTextEnd, cleanStart, cleanEnd, dtorStart, dtorEnd;
};

const COldConfigObj::Texts& COldConfigObj::T() const {
    // The two SetProperty start lines of this table are formats with two placeholders each and
    // must agree with the argument casts in SetProperty. The 4.0.4 lines have no placeholders and
    // are traced through "%s".
    static const Texts k45 = {"ConfigObj45", "ZytSAdm",
                              "<CConfigObj45::SetProperty(ULONG)>START %#lx = %ld",
                              "<CConfigObj45::SetProperty(ULONG)>END",
                              "<CConfigObj45::SetProperty(STRING)>START %#lx = %s",
                              "<CConfigObj45::SetProperty(STRING)>END",
                              "CConfigObj45::CleanUpLists START", "CConfigObj45::CleanUpLists END",
                              "CConfigObj45::~CConfigObj45 START", "CConfigObj45::~CConfigObj45 END"};
    static const Texts k404 = {"ConfigObj404", "TRSKSAdm",
                               "CConfigObj404::SetProperty (ULONG) START",
                               "CConfigObj404::SetProperty (ULONG) END",
                               "CConfigObj404::SetProperty (STRING) START",
                               "CConfigObj404::SetProperty (STRING) END",
                               "CConfigObj404::CleanUpLists START", "CConfigObj404::CleanUpLists END",
                               "CConfigObj404::~CConfigObj404 START", "CConfigObj404::~CConfigObj404 END"};
    return m_version == cvxold::Version::v45 ? k45 : k404;
}

// The 10 given to each list is its allocation block size, not a limit. m_cfg starts with the
// version's constructed values, so GetNumber can find a number before any load.
COldConfigObj::COldConfigObj(cvxold::Version v)
    : m_NotifyList(10), m_OAMailboxList(10), m_FolderList(10), m_ODList(10), m_EventList(10), m_TrustList(10),
      m_version(v), m_cfg(cvxold::Constructed(v)) {}

COldConfigObj::~COldConfigObj() {
    try {
        CFGTRACE("%s", T().dtorStart);
        // The session opened by a load is kept in the member so that a later load can reuse it; it
        // ends here. The catch below keeps an exception from leaving the destructor.
        if (m_hDAPISession) DAPIEnd(&m_hDAPISession);
        CleanUpLists();
        CFGTRACE("%s", T().dtorEnd);
    } catch (...) {
    }
}

// Whatever is still in the list is deleted, so a caller that takes a record must also remove it
// from the list, or it is freed twice.
void COldConfigObj::DeleteAll(CObList& list) {
    while (!list.IsEmpty()) delete list.RemoveHead();
}

HRESULT COldConfigObj::CleanUpLists() {
    try {
        CFGTRACE("%s", T().cleanStart);
        for (CObList* l : {&m_NotifyList, &m_OAMailboxList, &m_FolderList, &m_ODList, &m_EventList, &m_TrustList})
            DeleteAll(*l);
        cvxold::CleanUpLists(m_cfg);
        CFGTRACE("%s", T().cleanEnd);
        return S_OK;
    }
    CFG_CATCH_ALL(T().module, return E_FAIL)
}

HRESULT COldConfigObj::SetProperty(ULONG ulTag, ULONG ulValue) {
    try {
        if (m_version == cvxold::Version::v45)
            CFGTRACE(T().setLongStart, static_cast<unsigned long>(ulTag), static_cast<long>(ulValue));
        else
            CFGTRACE("%s", T().setLongStart);
        // A tag the version does not know is refused before anything is stored, and then the END
        // line is not traced.
        if (!cvxold::IsLongTag(m_version, ulTag)) return E_FAIL;
        m_cfg.longs[ulTag] = ulValue;
        CFGTRACE("%s", T().setLongEnd);
        return S_OK;
    }
    CFG_CATCH_ALL(T().module, return E_FAIL)
}

HRESULT COldConfigObj::SetProperty(ULONG ulTag, CString strValue) {
    try {
        if (m_version == cvxold::Version::v45)
            CFGTRACE(T().setTextStart, static_cast<unsigned long>(ulTag), static_cast<LPCSTR>(strValue));
        else
            CFGTRACE("%s", T().setTextStart);
        if (!cvxold::IsTextTag(m_version, ulTag)) return E_FAIL;
        // The length is passed along, so a zero inside the text is stored too; GetText returns
        // only the part before it, because CStr goes through c_str().
        m_cfg.texts[ulTag] = std::string(strValue, strValue.GetLength());
        CFGTRACE("%s", T().setTextEnd);
        return S_OK;
    }
    CFG_CATCH_ALL(T().module, return E_FAIL)
}

// When the tag is absent, ulValue is left untouched, so a caller can preset a default and ignore
// the result.
BOOL COldConfigObj::GetNumber(ULONG ulTag, ULONG& ulValue) const {
    auto v = m_cfg.Long(ulTag);
    if (v) ulValue = *v;
    return v.has_value();
}

CString COldConfigObj::GetText(ULONG ulTag) const { return CStr(m_cfg.Text(ulTag)); }

// Without an entry for the tag, out stays as it was. The entry is erased after the copy, so a
// second call for the same tag adds nothing.
void COldConfigObj::TakeList(ULONG ulTag, CStringList& out) {
    auto it = m_cfg.lists.find(ulTag);
    if (it == m_cfg.lists.end()) return;
    for (const auto& s : it->second) out.AddTail(CStr(s));
    m_cfg.lists.erase(it);
}

// The caller owns the returned array and frees it with delete[]. An empty blob counts as none, and
// after one successful call the next gives null with cb 0.
BYTE* COldConfigObj::TakeAdminBlob(ULONG& cb) {
    cb = 0;
    if (!m_cfg.adminBlob || m_cfg.adminBlob->empty()) return nullptr;
    cb = ULONG(m_cfg.adminBlob->size());
    BYTE* p = new BYTE[cb];
    memcpy(p, m_cfg.adminBlob->data(), cb);
    m_cfg.adminBlob.reset();
    return p;
}

bool CvxLocalFromStoredTime(uint64_t v, CTime& out) {
    // The low 32 bits go first: 0x01D0000000000005 gives a low part of 5 and a high part of
    // 0x01D00000.
    FILETIME ft{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
    SYSTEMTIME st{};
    // Zero means no time. The year limits keep CTime inside the range it can represent in every
    // zone: early 1970 local time can fall before the epoch east of Greenwich. On false, out is
    // unchanged.
    if (!v || !FileTimeToSystemTime(&ft, &st) || st.wYear < 1971 || st.wYear > 3000) return false;
    // FileTimeToSystemTime applies no zone and CTime takes the fields as local time, so a stored
    // 08:00 shows as 08:00 whatever the machine's zone.
    out = CTime(st);
    return true;
}

// The records of what the values gave, in stored order.
void COldConfigObj::BuildRecords() {
    // An empty entry id is passed as null with size 0, since data() of an empty vector need not be
    // null.
    auto eid = [](const std::vector<uint8_t>& b) { return b.empty() ? nullptr : b.data(); };
    for (const auto& a : m_cfg.notify)
        m_NotifyList.AddTail(new CNotifyObject(CStr(a.text[0]), CStr(a.text[1]), CStr(a.text[2]), eid(a.eid),
                                               ULONG(a.eid.size()), CStr(a.text[3])));
    for (const auto& a : m_cfg.trust)
        m_TrustList.AddTail(new CTrustObject(CStr(a.text[0]), CStr(a.text[1]), CStr(a.text[2]), eid(a.eid),
                                             ULONG(a.eid.size()), CStr(a.text[3])));
    auto targets = [&](const std::vector<cvxold::Target>& from, CObList& to) {
        for (const auto& t : from)
            to.AddTail(new CScanObject(CStr(t.name), eid(t.eid), ULONG(t.eid.size()), t.type, t.sub));
    };
    targets(m_cfg.mailboxOA, m_OAMailboxList);
    targets(m_cfg.folderOA, m_FolderList);
    targets(m_cfg.onDemand, m_ODList);
    for (const auto& e : m_cfg.events) {
        // Owned here until the list takes it, so an exception from a setter does not leak the
        // half-filled record.
        auto ev = std::make_unique<CEventObject>();
        ev->SetName(CStr(e.name));
        ev->SetDescription(CStr(e.description));
        // Optional values are assigned only when they were stored; otherwise the record keeps what
        // its constructor set. The same holds for the fields below.
        if (e.type) ev->m_nType = LONG(*e.type);
        CTime t;
        // t is scratch shared by the three times; it is used only right after a successful
        // conversion, so a bad stored time cannot pass on the previous one.
        if (e.start && CvxLocalFromStoredTime(*e.start, t)) ev->SetStartTime(t);
        if (e.until && CvxLocalFromStoredTime(*e.until, t)) ev->SetUntilTime(t);
        if (e.weekend) ev->m_dwExcludeDays = *e.weekend;
        if (e.interval) ev->m_nInterval = LONG(*e.interval);
        ev->SetUnitName(CStr(e.unitName));
        if (e.unit) ev->m_nUnit = LONG(*e.unit);
        if (e.scanType) ev->m_nScanType = LONG(*e.scanType);
        if (e.scanFlags) ev->m_dwScanFlags = *e.scanFlags;
        if (e.scanAction) ev->m_dwScanAction = *e.scanAction;
        ev->Dump();
        // Set after SetUntilTime, so a stored flag has the last word over anything that call does
        // to it.
        if (e.untilFlag) ev->m_bUntil = *e.untilFlag;
        // 4.0.4 kept the last run in the record; 4.5 in its run state
        // (CEventObj45::GetLastRunTime). Kept in the record only: the
        // installation writes the run state.
        if (m_version == cvxold::Version::v404 && e.lastRun && CvxLocalFromStoredTime(*e.lastRun, t))
            ev->m_tLastRun = t;
        targets(e.targets, ev->m_ScanList);
        if (e.selectFiles) ev->m_nSelectFiles = LONG(*e.selectFiles);
        if (e.setting6E) ev->m_dwSetting6E = *e.setting6E;
        if (e.setting6F) ev->m_dwSetting6F = *e.setting6F;
        if (e.setting70) ev->m_dwSetting70 = *e.setting70;
        for (const auto& x : e.extensions) ev->m_ExtList.AddTail(CStr(x));
        m_EventList.AddTail(ev.release());
    }
}

// The result 1 for nothing stored equals S_FALSE, so a FAILED() test does not catch it; a caller
// has to compare with S_OK to know that records were built.
HRESULT COldConfigObj::DoLoadReally() {
    const bool b45 = m_version == cvxold::Version::v45;
    bool bMapi = false;
    HRESULT hrMapi = S_OK;
    PDAPI_ENTRY values = nullptr, attrs = nullptr;
    // Can run twice without harm: the pointers are nulled and the flag cleared. This matters when
    // an exception comes after a normal finish(), because the handler calls it again.
    auto finish = [&] {
        if (values) DAPIFreeMemory(values);
        if (attrs) DAPIFreeMemory(attrs);
        values = attrs = nullptr;
        if (bMapi) CvxMapiUninitialize();
        bMapi = false;
    };
    try {
        if (b45) CFGTRACE("<CConfigObj45::DoLoadReally> START");
        else CFGTRACE("CConfigObj404::Load START");
        // A repeated load would otherwise append its records to those of the previous one.
        CleanUpLists();
        if (b45)
            CFGTRACE("<CConfigObj45::DoLoadReally> m_hDAPISession = %#lx",
                     static_cast<unsigned long>(reinterpret_cast<DWORD_PTR>(m_hDAPISession)));
        CString container = CString(CVX_SERVERS_CONTAINER) + m_strServerName;
        // With a session already open, MAPI is not initialised here, so bMapi stays false and
        // hrMapi stays S_OK.
        if (!m_hDAPISession) {
            if (!b45) CFGTRACE("<CConfigObj404::DoLoadReally>Init Dapi");
            hrMapi = CvxMapiInitialize(CVX_MAPI_NT_SERVICE | CVX_MAPI_MULTITHREAD_NOTIFICATIONS);
            if (b45) CFGTRACE("<CConfigObj45::DoLoadReally> MAPIInitialise returned %#lx", static_cast<unsigned long>(hrMapi));
            if (FAILED(hrMapi)) {
                if (b45) CFGTRACE("<CConfigObj45::DoLoadReally> MAPIInitialise failed %#lx", static_cast<unsigned long>(hrMapi));
                else CFGTRACE("CConfigObj404::Load MAPIInitialise failed <0x%lx>", static_cast<unsigned long>(hrMapi));
            } else {
                // Set only after a successful initialisation, so finish() gives back exactly what
                // was taken.
                bMapi = true;
            }
            DAPI_PARMSA parms{};
            parms.dwDAPISignature = DAPI_SIGNATURE;
            parms.dwFlags = 0x00800000;
            CString dsa = m_strServerName;
            // parms holds plain pointers into dsa and container, so both strings must stay alive
            // and unchanged until DAPIStart returns.
            parms.pszDSAName = dsa.GetBuffer(0);
            parms.pszContainer = container.GetBuffer(0);
            PDAPI_EVENTA e = DAPIStart(&m_hDAPISession, &parms);
            if (b45)
                CFGTRACE("<CConfigObj45::DoLoadReally> DAPIStart returned %#lx",
                         static_cast<unsigned long>(reinterpret_cast<DWORD_PTR>(e)));
            // An event is recorded but does not end the load; whether values arrive from the read
            // below decides the result.
            if (e) CConfigObject::RecordDapiError(e);
            if (!b45) CFGTRACE("<CConfigObj404::DoLoadReally>Init Dapi ok");
        }
        // For a server EX1 and 4.5, the path is the servers container followed by
        // "EX1/CN=ZytSAdm".
        PDAPI_EVENTA e = CvxReadOldConfigObject(m_hDAPISession, container + "/CN=" + T().object, &values, &attrs);
        if (b45)
            CFGTRACE("<CConfigObj45::DoLoadReally> DAPIRead returned %#lx",
                     static_cast<unsigned long>(reinterpret_cast<DWORD_PTR>(e)));
        if (e) CConfigObject::RecordDapiError(e);
        if (!values || !values->unAttributes) {
            if (b45) CFGTRACE("<CConfigObj45::DoLoadReally> END - No values");
            finish();
            return 1;
        }
        if (!b45) CFGTRACE("<CConfigObj404::DoLoadReally>Read SAdmin");
        // Index 3 is "Extension-Data", the fourth name requested by CvxReadOldConfigObject; the
        // two must change together. ext points into values, so values may be freed only after the
        // loop below.
        const ATT_VALUE* ext = values->unAttributes >= 4 && values->rgEntryValues ? &values->rgEntryValues[3] : nullptr;
        if (!ext || ext->DapiType == DAPI_NO_VALUE) {
            if (b45) CFGTRACE("<CConfigObj45::DoLoadReally> END - DAPI_NO_VALUE");
            finish();
            return 1;
        }
        if (!b45) CFGTRACE("<CConfigObj404::DoLoadReally>Unpacking");
        // The attribute is multi-valued, its values chained through pNextValue. They all add to
        // the same m_cfg, and one that fails to unpack is traced without stopping the rest.
        for (const ATT_VALUE* v = ext; v; v = v->pNextValue) {
            // Stays empty for a value that is not binary or has no data; ApplyValue is still
            // called with it, and its result is traced like the others.
            std::span<const uint8_t> bytes;
            if (v->DapiType == DAPI_BINARY && v->Value.lpBinary) bytes = {v->Value.lpBinary, v->size};
            cvxold::ValueResult r = cvxold::ApplyValue(m_version, bytes, m_cfg);
            if (b45) {
                CFGTRACE("<CConfigObj45::DoLoadReally> UnpackProps returned %#lx", static_cast<unsigned long>(r.section));
                for (int32_t hr : r.events)
                    CFGTRACE("<CConfigObj45::DoLoadReally> UnpackMVbin returned %#lx", static_cast<unsigned long>(hr));
            } else {
                if (r.section != cvxblob::kOk)
                    CFGTRACE("CConfigObj404::Load HrCfgUnpackData failed <0x%lx>", static_cast<unsigned long>(r.section));
                else if (!r.schedule)
                    CFGTRACE("<CConfigObj404::DoLoadReally>Unpacking Single Properties");
                for (int32_t hr : r.events)
                    if (hr != cvxblob::kOk)
                        CFGTRACE("CConfigObj404::Load HrCfgUnpackData 2 failed <0x%lx>", static_cast<unsigned long>(hr));
            }
        }
        // Runs once, after the last value, so the records are made from everything collected and
        // not from a partial configuration.
        BuildRecords();
        finish();
        if (b45) {
            CFGTRACE("<CConfigObj45::DoLoadReally> END - Normal");
            return S_OK;
        }
        CFGTRACE("CConfigObj404::Load END");
        // May be a failure code although the lists are filled, since a failed MAPI initialisation
        // does not stop the 4.0.4 read.
        return hrMapi;
    }
    CFG_CATCH_ALL(T().module, finish(); return E_FAIL)
}

// The caller frees both results with DAPIFreeMemory. The order of the names fixes the position of
// each attribute in the values.
PDAPI_EVENTA CvxReadOldConfigObject(void* hSession, const CString& strObject, PDAPI_ENTRY* ppValues,
                                    PDAPI_ENTRY* ppAttributes) {
    const char* names[] = {"Object-Class", "Obj-Container", "Directory Name", "Extension-Data"};
    // Zeroed, so pNextValue is null and each item is a single name.
    ATT_VALUE items[4] = {};
    for (int i = 0; i < 4; ++i) {
        items[i].DapiType = DAPI_STRING8;
        items[i].Value.pszA = const_cast<LPSTR>(names[i]);
        // The length without the terminating zero.
        items[i].size = UINT(strlen(names[i]));
    }
    DAPI_ENTRY list{4, VALUE_ARRAY, items};
    CString dn = strObject;
    return DAPIRead(hSession, 0, dn.GetBuffer(0), &list, ppValues, ppAttributes);
}

// ---- CEventObj45

CEventObj45::CEventObj45() : m_ExtList(10) { CFGTRACE("CEventObj45::CEventObj45"); }

CEventObj45::~CEventObj45() { CFGTRACE("CEventObj45::~CEventObj45"); }

// The order is base part, class record, extension list, then members. It is the archive format
// itself: storing and loading must keep the same sequence, or every later field is read from the
// wrong place.
void CEventObj45::Serialize(CArchive& ar) {
    COnDemandObject::Serialize(ar);
    // A class record of another schema is traced, and the members are read.
    if (ar.IsStoring()) {
        ar.WriteClass(RUNTIME_CLASS(CEventObj45));
    } else {
        // Only the class record is covered by this try; an archive error while the members are
        // read goes on to the caller. MFC throws the exception by pointer, hence the Delete().
        try {
            UINT nSchema = 0;
            ar.ReadClass(RUNTIME_CLASS(CEventObj45), &nSchema);
        } catch (CArchiveException* e) {
            CFGTRACE("CEventObj45::Serialize Class incompability exception %d", e->m_cause);
            e->Delete();
        }
    }
    if (ar.IsStoring()) {
        m_ExtList.Serialize(ar);
        ar << m_nSelectFiles << m_strName << m_strDescription << m_nType << m_tStart << m_tUntil << m_dwExcludeDays
           << m_bUntil << m_nInterval << m_strUnit << m_nUnit << m_tLastRun << m_dwSetting6E << m_dwSetting6F
           << m_dwSetting70;
    } else {
        // Loading a CStringList appends to it, so old entries would otherwise remain in front of
        // the archived ones.
        m_ExtList.RemoveAll();
        m_ExtList.Serialize(ar);
        ar >> m_nSelectFiles >> m_strName >> m_strDescription >> m_nType >> m_tStart >> m_tUntil >> m_dwExcludeDays >>
            m_bUntil >> m_nInterval >> m_strUnit >> m_nUnit >> m_tLastRun >> m_dwSetting6E >> m_dwSetting6F >>
            m_dwSetting70;
    }
}

// Any failure to open the key, not just its absence, returns tPrevious. Once the key is open, the
// previous time no longer counts.
CTime CEventObj45::GetLastRunTime(const CString& strName, CTime tPrevious) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_CURRENT_EVENTS_KEY, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return tPrevious;
    // cb goes in as the buffer size, 4, and comes back as the stored size. An 8-byte value does
    // not fit, so the query fails and the time becomes 0.
    DWORD dw = 0, cb = sizeof dw, type = 0;
    // Only the 4.5 form counts: a REG_DWORD; the current 8-byte form reads as never run.
    if (RegQueryValueExA(hKey, strName, nullptr, &type, reinterpret_cast<BYTE*>(&dw), &cb) != ERROR_SUCCESS ||
        type != REG_DWORD || cb != sizeof dw)
        dw = 0;
    RegCloseKey(hKey);
    // The value is seconds since 1970, widened from an unsigned number: 0x80000000 becomes a
    // moment in January 2038, not a negative time.
    return CTime(static_cast<__time64_t>(dw));
}
