// TraceToDB: jotwell's log-database destination over ZytLogDB.dll. Writes
// run under the destination's write lock (the library dispatches under it).
#include "TraceToDB.h"
#include "ProcAddress.h"

namespace {

const char s_anchor = 0;  // an address inside this module

// Finds the module that holds s_anchor by its address, so no file name is needed. The reference
// count stays unchanged, so the handle must not be freed.
HMODULE ThisModule() {
    HMODULE h = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       &s_anchor, &h);
    return h;
}

// ZytLogDB.dll from this module's folder, never from the current folder.
HMODULE LoadLogDb() {
    char szPath[MAX_PATH];
    DWORD cch = GetModuleFileNameA(ThisModule(), szPath, MAX_PATH);
    // A result of MAX_PATH means the path was cut short; loading from it could pick the wrong
    // folder.
    if (cch == 0 || cch >= MAX_PATH) return nullptr;
    CString strPath(szPath);
    // Keeps the last backslash: "C:\App\jotwell.dll" has it at index 6, so Left(7) gives
    // "C:\App\".
    strPath = strPath.Left(strPath.ReverseFind('\\') + 1) + "ZytLogDB.dll";
    return LoadLibraryExA(strPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

} // namespace

TraceToDB::TraceToDB(LogContextBase* pContext, LPCSTR pszName)
    : TraceDestination(pContext), m_strName(pszName), m_hDb(LoadLogDb()), m_hLog(nullptr), m_pfnSetFolder(nullptr),
      m_pfnWrite(nullptr), m_pfnClose(nullptr) {
    if (!m_hDb) return;
    auto pfnOpen = GetProcAddressAs<PFN_ZytLogDbOpenA>(m_hDb, "ZytLogDbOpenA");
    m_pfnSetFolder = GetProcAddressAs<PFN_ZytLogDbSetFolderA>(m_hDb, "ZytLogDbSetFolderA");
    m_pfnWrite = GetProcAddressAs<PFN_ZytLogDbWrite>(m_hDb, "ZytLogDbWrite");
    m_pfnClose = GetProcAddressAs<PFN_ZytLogDbClose>(m_hDb, "ZytLogDbClose");
    // The log is opened only when write and close were both found, so a non-null m_hLog vouches
    // for both pointers. The folder setter is optional and tested where it is used.
    if (pfnOpen && m_pfnWrite && m_pfnClose) m_hLog = pfnOpen(m_strName);
}

TraceToDB::~TraceToDB() {
    // Waits out writes in progress before the log closes; the library goes last because m_pfnClose
    // points into it.
    Unregister();
    if (m_hLog) m_pfnClose(m_hLog);
    if (m_hDb) FreeLibrary(m_hDb);
}

void TraceToDB::SetTargetName(LPCSTR pszTarget) {
    std::lock_guard<std::recursive_mutex> guard(WriteLock());
    m_strTarget = pszTarget;
    if (m_hLog && m_pfnSetFolder && !m_strTarget.IsEmpty()) m_pfnSetFolder(m_hLog, m_strTarget);
}

// Adds the fields common to both kinds to a record whose own fields the caller has filled.
int TraceToDB::Write(ZYTLOGDB_RECORD& record, LogBase* pRecord) {
    if (!m_hLog) return 1;
    record.cbSize = sizeof(record);
    record.kind = pRecord->m_lKind;
    record.time = pRecord->m_time.m_dt;
    record.firstName = pRecord->m_strFirstName;
    record.secondName = pRecord->m_strSecondName;
    record.computer = pRecord->m_strComputer;
    record.source = m_strName;
    return m_pfnWrite(m_hLog, &record) == ERROR_SUCCESS ? 0 : 1;
}

int TraceToDB::WriteTrace(MTraceLog* pRecord) {
    // Zeroed first, so the fields of the other kind stay empty.
    ZYTLOGDB_RECORD record = {};
    record.file = pRecord->m_strFile;
    record.extra = pRecord->m_strExtra;
    record.line = pRecord->m_dwLine;
    record.text = pRecord->m_strText;
    record.thread = pRecord->m_dwThread;
    return Write(record, pRecord);
}

int TraceToDB::WriteAppLog(CVXAppLog* pRecord) {
    ZYTLOGDB_RECORD record = {};
    record.data = pRecord->m_strData;
    record.messageClass = pRecord->m_lClass;
    record.text = pRecord->m_strText;
    return Write(record, pRecord);
}

extern "C" TraceDestination* CreateADBLoggerA(LPCSTR pszName) {
    try {
        // With no context yet, the destination is made but registered nowhere, so no dispatch
        // reaches it.
        return new TraceToDB(GetGlobalLogContext(), pszName ? pszName : "");
    } catch (...) {
        return nullptr;
    }
}

extern "C" void DeleteDBLogger(TraceDestination* pDest) {
    // Null or a destination of another type is left alone.
    if (dynamic_cast<TraceToDB*>(pDest)) delete pDest;
}
