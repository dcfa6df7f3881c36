// The console's trace destination and its link to the logging object. The
// local trace file holds what the console traces (names of mailboxes and
// servers): it is created new, never an existing file, and only its owner
// and the administrators may open it.
#include "ConsoleTrace.h"

#include <sddl.h>

#include <ctime>
#include <string>

#include "DebugOut.h"
#include "Fernwick.h"
#include "ProductKey.h"

namespace varnel {

namespace {

const char kDebugOn[] = CVX_DEBUG_ON_VALUE;
const char kDebugToDB[] = "DebugToDB";
const char kDebugPath[] = CVX_DEBUG_PATH_VALUE;
// Both debug switches are kept this long before the registry is read again, so tracing many
// records doesn't cost a registry read each.
const DWORD kSwitchSeconds = 5;

// The DWORD value of the product key; 0 when the key or value is missing.
DWORD ReadSwitch(LPCSTR pszName)
{
    DWORD dwValue = 0, cb = sizeof dwValue, dwType = 0;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, pszName, RRF_RT_REG_DWORD, &dwType, &dwValue, &cb) !=
        ERROR_SUCCESS)
        return 0;
    return dwValue;
}

// On FALSE strPath is left as it was, and OpenFile then picks a folder by other means. A value too
// long for the buffer also counts as FALSE.
BOOL ReadPathValue(CString& strPath)
{
    char sz[MAX_PATH] = {};
    DWORD cb = sizeof sz - 1;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, kDebugPath, RRF_RT_REG_SZ, nullptr, sz, &cb) !=
        ERROR_SUCCESS)
        return FALSE;
    strPath = sz;
    return TRUE;
}

// "D:P" with full control for the calling process's user and the
// administrators, nothing inherited.
CString OwnerAndAdminsSecurity()
{
    // This is the fallback when the token or its SID can't be read: administrators only, so a
    // failure narrows the access and never widens it.
    CString strSddl = "D:P(A;;FA;;;BA)";
    HANDLE hToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) return strSddl;
    // TOKEN_USER is followed by the SID it points to in the same buffer, so buf must stay alive
    // until the SID has been converted to text.
    BYTE buf[512];
    DWORD cb = 0;
    if (GetTokenInformation(hToken, TokenUser, buf, sizeof buf, &cb)) {
        LPSTR pszSid = nullptr;
        if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &pszSid)) {
            strSddl.Format("D:P(A;;FA;;;%s)(A;;FA;;;BA)", pszSid);
            LocalFree(pszSid);
        }
    }
    CloseHandle(hToken);
    return strSddl;
}

// The first call measures and the second fills. The length is passed explicitly, so no terminator
// is counted, and empty text gives an empty string.
std::wstring Wide(const CString& str)
{
    int n = MultiByteToWideChar(CP_ACP, 0, str, str.GetLength(), nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, str, str.GetLength(), w.data(), n);
    return w;
}

// The record's local time as a FILETIME.
ULARGE_INTEGER RecordTime(const LogBase* pRecord)
{
    // Stays zero when the record's time can't be converted, so callers get 0 rather than an error.
    ULARGE_INTEGER t{};
    SYSTEMTIME st{};
    FILETIME ft{};
    if (pRecord->m_time.GetAsSystemTime(st) && SystemTimeToFileTime(&st, &ft)) {
        t.LowPart = ft.dwLowDateTime;
        t.HighPart = ft.dwHighDateTime;
    }
    return t;
}

CString RecordTimeText(const LogBase* pRecord)
{
    SYSTEMTIME st{};
    if (!pRecord->m_time.GetAsSystemTime(st)) return CString();
    std::tm tm{};
    // SYSTEMTIME holds the full year and months from 1, while tm counts years from 1900 and months
    // from 0: March 2024 becomes 124 and 2.
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    tm.tm_wday = st.wDayOfWeek;
    // A negative value says that it isn't known whether daylight saving time applies.
    tm.tm_isdst = -1;
    char sz[64] = {};
    std::strftime(sz, sizeof sz, "%c", &tm);
    return CString(sz);
}

}  // namespace

// ---- CLoggingServerLink

CLoggingServerLink::CLoggingServerLink()
{
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(L"Fernwick.ZYTLogging", &clsid))) return;
    IUnknown* pUnknown = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&pUnknown))))
        return;
    // Puts the object into its running state before it is asked for the logging interface.
    OleRun(pUnknown);
    pUnknown->QueryInterface(IID_IZytLogging, reinterpret_cast<void**>(&m_pLogging));
    pUnknown->Release();
    if (!m_pLogging) return;
    // Remembers the creating thread: GetInterface hands out m_pLogging directly there, and other
    // threads must go through the global interface table.
    m_dwThreadId = GetCurrentThreadId();
    // The global interface table gives the interface to any thread, as often
    // as it is asked for.
    if (SUCCEEDED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&m_pGit)))) {
        // Cookie 0 means that nothing is registered; GetInterface and the destructor both test for
        // it.
        if (FAILED(m_pGit->RegisterInterfaceInGlobal(m_pLogging, IID_IZytLogging, &m_dwCookie))) m_dwCookie = 0;
    }
}

CLoggingServerLink::~CLoggingServerLink()
{
    if (m_pGit) {
        // The registration is revoked while the table pointer is still held, since the table keeps
        // its own reference to the logging object until then.
        if (m_dwCookie) m_pGit->RevokeInterfaceFromGlobal(m_dwCookie);
        m_pGit->Release();
    }
    if (m_pLogging) m_pLogging->Release();
}

// Returns a reference that the caller must release, or null. The creating thread gets the stored
// pointer with an extra AddRef; another thread gets one from the table that is valid in its own
// apartment.
IZytLogging* CLoggingServerLink::GetInterface()
{
    if (!m_pLogging) return nullptr;
    if (GetCurrentThreadId() == m_dwThreadId) {
        m_pLogging->AddRef();
        return m_pLogging;
    }
    IZytLogging* p = nullptr;
    if (m_pGit && m_dwCookie &&
        FAILED(m_pGit->GetInterfaceFromGlobal(m_dwCookie, IID_IZytLogging, reinterpret_cast<void**>(&p))))
        p = nullptr;
    return p;
}

// The name goes through a second interface of the same object. If the object is absent or doesn't
// offer that interface, the call does nothing.
void CLoggingServerLink::SetName(LPCWSTR pszName)
{
    IZytLogging* p = GetInterface();
    if (!p) return;
    IZytLoggingName* pName = nullptr;
    if (SUCCEEDED(p->QueryInterface(IID_IZytLoggingName, reinterpret_cast<void**>(&pName)))) {
        pName->SetName(pszName);
        pName->Release();
    }
    p->Release();
}

// ---- TraceToDB

TraceToDB::TraceToDB(LogContextBase* pContext, LPCSTR pszName) : TraceDestination(pContext)
{
    // Registered already: no record may reach the destination half made.
    std::lock_guard<std::recursive_mutex> guard(WriteLock());
    // The link must exist before SetName, which passes the name on to it. SetName takes the same
    // lock again, which works because the mutex is recursive.
    m_pLink = new CLoggingServerLink;
    SetName(pszName);
}

TraceToDB::~TraceToDB()
{
    // Unregistering comes first, so that no record is sent here while the link and the file are
    // being torn down.
    Unregister();
    delete m_pLink;
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
}

DWORD TraceToDB::Now() const { return static_cast<DWORD>(std::time(nullptr)); }

// Renaming also closes the current trace file and forgets its path. The next record bound for a
// file then opens a new one, with the folder worked out from the new name.
void TraceToDB::SetName(LPCSTR pszName)
{
    std::lock_guard<std::recursive_mutex> guard(WriteLock());
    m_strName = pszName ? pszName : "";
    m_strFileStem = m_strName;
    m_strFilePath.Empty();
    if (m_hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
    m_pLink->SetName(Wide(m_strName).c_str());
}

void TraceToDB::SetIdentity(LPCSTR pszFirst, LPCSTR pszSecond)
{
    IZytLogging* p = m_pLink->GetInterface();
    if (!p) return;
    p->SetIdentity(Wide(pszFirst).c_str(), Wide(pszSecond).c_str());
    p->Release();
}

// Returns the cached switch and reads the registry only when more than kSwitchSeconds have passed:
// after a read at second 100, the next can happen at 106. A changed value therefore takes effect
// with a few seconds' delay.
DWORD TraceToDB::DebugOn()
{
    DWORD tNow = Now();
    if (tNow > m_tDebugOn + kSwitchSeconds) {
        m_dwDebugOn = ReadSwitch(kDebugOn);
        m_tDebugOn = tNow;
    }
    return m_dwDebugOn;
}

DWORD TraceToDB::DebugToDB()
{
    // This switch has its own time stamp, so the two are refreshed independently of each other.
    DWORD tNow = Now();
    if (tNow > m_tDebugToDB + kSwitchSeconds) {
        m_dwDebugToDB = ReadSwitch(kDebugToDB);
        m_tDebugToDB = tNow;
    }
    return m_dwDebugToDB;
}

// Holds the write lock throughout, which also guards the cached switches and the file handle.
// DebugOn decides whether the record is handled at all, then DebugToDB chooses between the logging
// object and the local file.
int TraceToDB::WriteTrace(MTraceLog* pRecord)
{
    std::lock_guard<std::recursive_mutex> guard(WriteLock());
    // The value is compared as signed, so a stored 0xFFFFFFFF becomes -1 and counts as off, just
    // like 0.
    const LONG lDebugOn = static_cast<LONG>(DebugOn());
    const DWORD dwToDB = DebugToDB();
    if (lDebugOn <= 0) return E_FAIL;
    if (dwToDB) {
        IZytLogging* p = m_pLink->GetInterface();
        if (!p) return E_FAIL;  // no logging object: the record is dropped
        ULARGE_INTEGER t = RecordTime(pRecord);
        HRESULT hr = p->LogTrace(t.LowPart, t.HighPart, Wide(pRecord->m_strFile).c_str(), static_cast<LONG>(pRecord->m_dwLine),
                                 Wide(pRecord->m_strText).c_str(), static_cast<LONG>(pRecord->m_dwThread),
                                 Wide(pRecord->m_strExtra).c_str(), Wide(pRecord->m_strComputer).c_str());
        p->Release();
        return hr;
    }
    WriteToFile(pRecord);
    return E_FAIL;
}

// An open file is reused until SetName closes it. Otherwise the folder comes from the registry
// value, else from the path part of the name, else from the temporary folder: "C:\Logs\console"
// gives "C:\Logs", while plain "console" has no backslash and gives the temporary folder.
BOOL TraceToDB::OpenFile()
{
    if (m_hFile != INVALID_HANDLE_VALUE) return TRUE;
    CString strFolder;
    if (!ReadPathValue(strFolder)) {
        int nSlash = m_strFileStem.ReverseFind('\\');
        if (nSlash >= 0) {
            strFolder = m_strFileStem.Left(nSlash);
        } else {
            char sz[MAX_PATH] = {};
            GetTempPathA(MAX_PATH, sz);
            strFolder = sz;
        }
    }
    m_hFile = CvxCreateUniqueFile(strFolder, "CVX", OwnerAndAdminsSecurity(), &m_strFilePath);
    return m_hFile != INVALID_HANDLE_VALUE;
}

// Builds one comma-separated line with each field in quotes, so commas inside a field do no harm.
// The fields a"b and c become "a""b","c" followed by CR LF.
CString FormatTraceLine(const CString* pFields, int nFields)
{
    CString strLine;
    for (int i = 0; i < nFields; ++i) {
        CString strField = pFields[i];
        // Inner quotes are doubled before the outer ones are added; the other way round would
        // double the outer ones too.
        strField.Replace("\"", "\"\"");
        if (i) strLine += ',';
        strLine += '"' + strField + '"';
    }
    strLine += "\r\n";
    return strLine;
}

HRESULT TraceToDB::WriteToFile(MTraceLog* pRecord)
{
    if (!OpenFile()) return E_FAIL;
    CString strC, strE;
    strC.Format("%lu", static_cast<unsigned long>(pRecord->m_dwLine));
    strE.Format("%lu", static_cast<unsigned long>(pRecord->m_dwThread));
    // The order here is the column order in the file: time, source file, line, text, thread,
    // extra, computer. The count passed to FormatTraceLine must match this array.
    const CString fields[] = {RecordTimeText(pRecord), pRecord->m_strFile, strC, pRecord->m_strText, strE,
                              pRecord->m_strExtra, pRecord->m_strComputer};
    const CString strLine = FormatTraceLine(fields, 7);
    LARGE_INTEGER zero{};
    // Moves to the end before each write, so that lines are appended.
    SetFilePointerEx(m_hFile, zero, nullptr, FILE_END);
    DWORD cbPut = 0;
    WriteFile(m_hFile, static_cast<LPCSTR>(strLine), static_cast<DWORD>(strLine.GetLength()), &cbPut, nullptr);
    return E_FAIL;
}

// Application records go to the logging object whatever the debug switches say, and have no file
// to fall back on: without the object the result is E_FAIL.
int TraceToDB::WriteAppLog(CVXAppLog* pRecord)
{
    std::lock_guard<std::recursive_mutex> guard(WriteLock());
    IZytLogging* p = m_pLink->GetInterface();
    if (!p) return E_FAIL;
    ULARGE_INTEGER t = RecordTime(pRecord);
    HRESULT hr = p->LogAppRecord(t.LowPart, t.HighPart, Wide(pRecord->m_strText).c_str(), pRecord->m_lClass,
                                 Wide(pRecord->m_strData).c_str(), Wide(pRecord->m_strFirstName).c_str());
    p->Release();
    return hr;
}

// Passes the first value to the control call that matches the record's kind; kind 2 with value 7
// calls Control2(7). Other kinds, such as 3, return E_FAIL, and so does a DebugOn switch that is
// off.
int TraceToDB::WriteValues(LogBase* pRecord, DWORD dwValue1, DWORD)
{
    std::lock_guard<std::recursive_mutex> guard(WriteLock());
    if (static_cast<LONG>(DebugOn()) <= 0) return E_FAIL;
    IZytLogging* p = m_pLink->GetInterface();
    if (!p) return E_FAIL;
    HRESULT hr = E_FAIL;
    switch (pRecord->m_lKind) {
    case 1: hr = p->Control1(static_cast<LONG>(dwValue1)); break;
    case 2: hr = p->Control2(static_cast<LONG>(dwValue1)); break;
    case 4: hr = p->Control4(static_cast<LONG>(dwValue1)); break;
    default: break;
    }
    p->Release();
    return hr;
}

// The constructor sets the name, then the context's two names are passed on as the identity;
// without a context both are empty. The caller owns the result and gives it back through
// DestroyTraceToDB.
TraceToDB* CreateTraceToDB(LogContextBase* pContext, LPCSTR pszName)
{
    TraceToDB* pDest = new TraceToDB(pContext, pszName);
    CString strFirst, strSecond;
    if (pContext) pContext->GetNames(strFirst, strSecond);
    pDest->SetIdentity(strFirst, strSecond);
    return pDest;
}

void DestroyTraceToDB(TraceToDB* pDest) { delete pDest; }

}  // namespace varnel
