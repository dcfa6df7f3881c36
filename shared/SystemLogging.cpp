// CSystemLogging, GeneralLogData and the items. One process-wide lock (it
// exists from the start, so a call before InitializeLogSystem or after
// CloseLoggingSystem finds no settings and does nothing) guards the
// settings and serialises each glSysLog, the alert DLL and event log calls
// included. Alert records are written at fixed offsets of the alert DLL's
// records; every text copied there is bounded by the room of its field.
#include "SystemLogging.h"
#include "AlertRecord.h"
#include "ProcAddress.h"
#include "ProductKey.h"
#include "TraceLib.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Recursive, so that a thread already inside a guarded call can enter another one without blocking
// on itself.
std::recursive_mutex g_logLock;  // constant-initialised

const char kAlertKey[] = CVX_QIMBLY_KEY;
const DWORD kAlertProductCode = 4;
const char kAlertVersion[] = "5.0.1218.1";
const DWORD kEventRecordSize = 2040, kDetailsRecordSize = 4936, kSourceRecordSize = 524, kAlertTextSize = 256;
const DWORD kVersionOffset = 20;  // in the event record

// Fields of the details record (AlertRecord.h).
using namespace cvxalert;

// A NUL-terminated copy, cut to the field's room; the rest of the field is
// cleared (item 1 replaces a longer data text whole).
void PutText(BYTE* pRecord, const Field& field, LPCSTR psz) {
    // One byte of the room is kept for the NUL: with a room of 4, "ABCDE" is stored as "ABC". A
    // null text clears the field. The room must be at least 1, or room - 1 would wrap round.
    char* p = reinterpret_cast<char*>(pRecord + field.offset);
    size_t n = psz ? strnlen(psz, field.room - 1) : 0;
    if (n) std::memcpy(p, psz, n);
    std::memset(p + n, 0, field.room - n);
}

// For these alerts AlertLog spreads the caller's items over separate fields of the details record.
// Other alerts get just the data text there.
bool UsesItemLayout(DWORD dwAlertId) {
    return dwAlertId == 1702 || dwAlertId == 1703 || dwAlertId == 1704 || dwAlertId == 1722;
}

// The event log has no type above error, so system failures and errors share one.
WORD EventType(int nClass) {
    switch (nClass) {
    case kLogSystemFailure:
    case kLogError: return EVENTLOG_ERROR_TYPE;
    case kLogWarning: return EVENTLOG_WARNING_TYPE;
    default: return EVENTLOG_INFORMATION_TYPE;
    }
}

// zytevent.dll from the alert product's folder; without that folder no
// alert DLL is loaded (never by its bare name).
void LoadAlertDll(CSystemLogging::SysLogInfo& info) {
    // Each early return leaves the DLL's entry points unset, and AlertLog then sends nothing. The
    // other logs work without the DLL.
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAlertKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return;
    char szDir[MAX_PATH + 1] = "";
    // The buffer is one byte larger than the size given here, which leaves room for a terminator.
    DWORD cb = MAX_PATH;
    DWORD dwType = 0;
    LONG e = RegQueryValueExA(hKey, "szInstallDir", nullptr, &dwType, reinterpret_cast<BYTE*>(szDir), &cb);
    RegCloseKey(hKey);
    if (e != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ)) return;
    // Registry strings need not be stored with a NUL. On success cb holds the bytes read, so the
    // terminator goes behind them, at index MAX_PATH at the furthest.
    szDir[cb < MAX_PATH ? cb : MAX_PATH] = '\0';
    CString strPath(szDir);
    // A folder stored as "C:\X\" and one stored as "C:\X" both give "C:\X\zytevent.dll".
    if (strPath.Right(1) == "\\") strPath = strPath.Left(strPath.GetLength() - 1);
    // An empty folder would leave "\zytevent.dll", a path in the root of the current drive.
    if (strPath.IsEmpty()) return;
    strPath += "\\zytevent.dll";
    // With the full path and this flag, the DLLs it depends on are searched for in its own folder
    // first.
    info.m_hAlertDll = LoadLibraryExA(strPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!info.m_hAlertDll) return;
    // Any of the three may come back null; AlertLog requires all of them before it sends.
    info.m_pfnSend = GetProcAddressAs<CSystemLogging::PFN_Send>(info.m_hAlertDll, "EVENT_SendZYTMessage");
    info.m_pfnPopulate = GetProcAddressAs<CSystemLogging::PFN_Send>(info.m_hAlertDll, "EVENT_PopulateEventStructures");
    info.m_pfnQuery = GetProcAddressAs<CSystemLogging::PFN_Query>(info.m_hAlertDll, "EVENT_QueryMessageText");
}

} // namespace

// ---- items

GeneralLogData::~GeneralLogData() {
    // The object owns the copies made by Add.
    for (INT_PTR i = 0; i < m_items.GetSize(); ++i) delete m_items[i];
}

void GeneralLogData::Add(const BaseLogItem& item) {
    BaseLogItem* pCopy = item.Clone();
    try {
        // The array owns the copy only once Add has succeeded. If growing the array throws, the
        // copy is freed here and the exception goes on to the caller.
        m_items.Add(pCopy);
    } catch (...) {
        delete pCopy;
        throw;
    }
}

LPCSTR GeneralLogData::GetElement(int nIndex) const {
    // An index outside the list gives null, so AlertLog can ask for fixed positions whatever
    // number of items the call carried.
    if (nIndex < 0 || nIndex >= m_items.GetSize()) return nullptr;
    return m_items[nIndex]->GetText();
}

GeneralLogData& operator<<(GeneralLogData& data, const char* psz) {
    // A null text becomes an empty item and is not skipped. This matters because AlertLog picks
    // items by position.
    data.Add(LogItemString(CString(psz)));
    return data;
}

GeneralLogData& operator<<(GeneralLogData& data, const CString& str) {
    data.Add(LogItemString(str));
    return data;
}

GeneralLogData& operator<<(GeneralLogData& data, DWORD dw) {
    CString str;
    // The value is written as a signed number: 0xFFFFFFFF appears as "-1", which keeps negative
    // codes readable.
    str.Format("%d", static_cast<int>(dw));
    data.Add(LogItemString(str));
    return data;
}

// ---- process-wide settings

CSystemLogging::SysLogInfo* CSystemLogging::gl_SysInfo = nullptr;

// The settings own both the alert DLL and the event object.
CSystemLogging::SysLogInfo::~SysLogInfo() {
    if (m_hAlertDll) FreeLibrary(m_hAlertDll);
    delete m_pEvent;
}

// Takes ownership of pEvent. A second call deletes the earlier settings together with their event
// object, so the same pointer must not be passed again.
BOOL CSystemLogging::InitializeLogSystem(CNTEvent* pEvent, DWORD dwComponent) {
    std::lock_guard<std::recursive_mutex> guard(g_logLock);
    delete gl_SysInfo;
    gl_SysInfo = new SysLogInfo;
    gl_SysInfo->m_pEvent = pEvent;
    gl_SysInfo->m_dwComponent = dwComponent;
    // For other components the DLL is not loaded, and their calls send no alerts.
    if (dwComponent == kComponentServices) LoadAlertDll(*gl_SysInfo);
    return TRUE;
}

void CSystemLogging::CloseLoggingSystem() {
    // Waits for a running glSysLog to finish, since that call still uses the event object and the
    // alert DLL that are released here.
    std::lock_guard<std::recursive_mutex> guard(g_logLock);
    delete gl_SysInfo;
    gl_SysInfo = nullptr;
}

// The setters take the lock too: a log call copying the path while it is
// replaced would read a freed string.
void CSystemLogging::SetglLogUse(int bFirstUse, int bAppLog, int bAlert) {
    std::lock_guard<std::recursive_mutex> guard(g_logLock);
    // Options set before InitializeLogSystem are dropped, and a new initialisation replaces those
    // set earlier, so the setters have to follow it.
    if (!gl_SysInfo) return;
    gl_SysInfo->m_bFirstUse = bFirstUse;
    gl_SysInfo->m_bAppLog = bAppLog;
    gl_SysInfo->m_bAlert = bAlert;
}

void CSystemLogging::SetglEventOptions(int bSystem, int bError, int bWarning, int bInfo) {
    std::lock_guard<std::recursive_mutex> guard(g_logLock);
    if (!gl_SysInfo) return;
    // The order must match the class numbers, because IsWorthLogging uses nClass -
    // kLogSystemFailure as the index.
    gl_SysInfo->m_abClass[0] = bSystem;
    gl_SysInfo->m_abClass[1] = bError;
    gl_SysInfo->m_abClass[2] = bWarning;
    gl_SysInfo->m_abClass[3] = bInfo;
}

void CSystemLogging::SetglComponentOptions(DWORD b200, DWORD b201, DWORD b202) {
    std::lock_guard<std::recursive_mutex> guard(g_logLock);
    if (!gl_SysInfo) return;
    // Index 0 stands for component 200, 1 for 201 and 2 for 202, as IsWorthLogging computes it.
    gl_SysInfo->m_abComponent[0] = b200 != 0;
    gl_SysInfo->m_abComponent[1] = b201 != 0;
    gl_SysInfo->m_abComponent[2] = b202 != 0;
}

void CSystemLogging::SetglFileOptions(LPCSTR pszPath, DWORD dwSizeLimit) {
    std::lock_guard<std::recursive_mutex> guard(g_logLock);
    if (!gl_SysInfo) return;
    gl_SysInfo->m_strLogFile = pszPath;
    gl_SysInfo->m_dwSizeLimit = dwSizeLimit;
}

// ---- one log call

CSystemLogging::CSystemLogging()
    : m_abClass{TRUE, TRUE, TRUE, TRUE}, m_bFirstUse(TRUE), m_bAppLog(TRUE), m_bAlert(FALSE),
      m_abComponent{TRUE, TRUE, TRUE}, m_dwSizeLimit(100), m_dwComponent(0), m_pEvent(nullptr), m_pfnSend(nullptr),
      m_pfnQuery(nullptr), m_bHavePopulate(FALSE) {}

// The pointers are borrowed from the settings and remain valid only while the lock is held, so the
// copy must not outlive the glSysLog call.
void CSystemLogging::CloneFrom(const SysLogInfo& info) {
    m_strLogFile = info.m_strLogFile;
    for (int i = 0; i < 4; ++i) m_abClass[i] = info.m_abClass[i];
    m_bFirstUse = info.m_bFirstUse;
    m_bAppLog = info.m_bAppLog;
    m_bAlert = info.m_bAlert;
    for (int i = 0; i < 3; ++i) m_abComponent[i] = info.m_abComponent[i];
    m_dwSizeLimit = info.m_dwSizeLimit;
    m_dwComponent = info.m_dwComponent;
    m_pEvent = info.m_pEvent;
    m_pfnSend = info.m_pfnSend;
    m_pfnQuery = info.m_pfnQuery;
    m_bHavePopulate = info.m_pfnPopulate != nullptr;
}

void CSystemLogging::glSysLog(int nClass, DWORD dwAlertId, DWORD dwEventId, LPCSTR pszText, LPCSTR pszData,
                              GeneralLogData& items) {
    std::lock_guard<std::recursive_mutex> guard(g_logLock);
    if (!gl_SysInfo) return;
    // Errors in logging stay here, so that they do not disturb the work being logged. An exception
    // in one log also skips those after it. MFC exceptions caught by pointer must be released with
    // Delete.
    try {
        CSystemLogging logger;
        logger.CloneFrom(*gl_SysInfo);
        logger.AppLog(nClass, pszText, pszData);
        logger.EventLog(nClass, dwEventId, items);
        logger.AlertLog(nClass, dwAlertId, pszData, items);
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
}

BOOL CSystemLogging::IsWorthLogging(int nClass) const {
    BOOL bComponent = FALSE;
    // Component 201 reads m_abComponent[1]. The installer's component has no switch and always
    // passes; any other number is refused.
    if (m_dwComponent >= 200 && m_dwComponent <= 202)
        bComponent = m_abComponent[m_dwComponent - 200];
    else if (m_dwComponent == kComponentInstaller)
        bComponent = TRUE;
    if (!bComponent) return FALSE;
    // The range is tested first, so an unknown class gives false and does not read beyond the four
    // switches.
    return nClass >= kLogSystemFailure && nClass <= kLogInformation && m_abClass[nClass - kLogSystemFailure];
}

void CSystemLogging::AppLog(int nClass, LPCSTR pszText, LPCSTR pszData) {
    if (IsWorthLogging(nClass) && m_bAppLog) LogExchA(nClass, pszText, pszData);
}

void CSystemLogging::EventLog(int nClass, DWORD dwEventId, GeneralLogData& items) {
    // An event id of 0 means that the call has no event log entry.
    if (!IsWorthLogging(nClass) || !m_pEvent || dwEventId == 0) return;
    LPCSTR apszStrings[CNTEvent::kMaxStrings] = {};
    // Items beyond kMaxStrings are left out. The array holds pointers into the items, which must
    // stay unchanged until the event is written.
    int n = items.GetSize() < CNTEvent::kMaxStrings ? items.GetSize() : CNTEvent::kMaxStrings;
    for (int i = 0; i < n; ++i) apszStrings[i] = items.GetElement(i);
    m_pEvent->X_LogEvent(EventType(nClass), dwEventId, 0, nullptr, static_cast<WORD>(n), apszStrings);
}

void CSystemLogging::AlertLog(int nClass, DWORD dwAlertId, LPCSTR pszData, GeneralLogData& items) {
    // An alert id of 0 means no alert. The populate entry point is not called here, but its
    // presence is required.
    if (!IsWorthLogging(nClass) || !m_bAlert || dwAlertId == 0 || !m_pfnSend || !m_pfnQuery || !m_bHavePopulate)
        return;
    CByteArray event, details, source;
    event.SetSize(kEventRecordSize);
    details.SetSize(kDetailsRecordSize);
    source.SetSize(kSourceRecordSize);
    std::memset(event.GetData(), 0, kEventRecordSize);
    std::memset(details.GetData(), 0, kDetailsRecordSize);
    std::memset(source.GetData(), 0, kSourceRecordSize);
    char szText[kAlertTextSize] = {};
    // The version text may fill the rest of the record, 2040 - 20 = 2020 bytes.
    PutText(event.GetData(), {kVersionOffset, kEventRecordSize - kVersionOffset}, kAlertVersion);
    // The query comes before the texts below are placed, so what it writes into those fields does
    // not overwrite them. The size passed is one less than the buffer, whose last byte stays NUL.
    m_pfnQuery(kAlertProductCode, dwAlertId, event.GetData(), details.GetData(), source.GetData(), szText,
               kAlertTextSize - 1);

    BYTE* pDetails = details.GetData();
    PutText(pDetails, kDataField, pszData);
    if (UsesItemLayout(dwAlertId)) {
        // Items the call did not carry count as empty.
        auto item = [&items](int i) -> LPCSTR {
            // Turns a missing item into an empty text, which the code below needs: strtol and the
            // test of item 10 read through the pointer.
            LPCSTR psz = items.GetElement(i);
            return psz ? psz : "";
        };
        PutText(pDetails, kItem0Field, item(0));
        PutText(pDetails, kDataField, item(1));
        PutText(pDetails, kItem2Field, item(2));
        PutText(pDetails, kItem3Field, item(3));
        PutText(pDetails, kItem4Field, item(4));
        PutText(pDetails, kItem5Field, item(5));
        // An item that is missing or not a number gives 0. The value is copied bytewise, so the
        // field's offset need not be aligned.
        LONG lNumber = std::strtol(item(7), nullptr, 10);
        std::memcpy(pDetails + kNumberField.offset, &lNumber, sizeof lNumber);
        PutText(pDetails, kItem8Field, item(8));
        // Item 9 supplies the last part of the number: "12" gives "4.0.12".
        CString strEngine = CString("4.0.") + item(9);
        PutText(pDetails, kItem9Field, strEngine);
        // Unlike the other items, an empty one is not written, so the field keeps what the query
        // may have put there.
        if (*item(10)) PutText(pDetails, kItem10Field, item(10));
    }
    m_pfnSend(kAlertProductCode, dwAlertId, event.GetData(), details.GetData(), source.GetData());
}
