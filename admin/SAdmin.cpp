// The extension's spine: the exported ADMIN_Initialize, the sheet callback
// SERV_bInitSheet and the application object CSAdminApp (see SAdmin.h).
//   1. application object: construction, InitInstance, ExitInstance, pages
//   2. the exports
//   3. server name, commit road, engine extensions, versions
#include "SAdmin.h"

#include "Admin.h"
#include "AdminMailslot.h"
#include "Alerting.h"
#include "Encrypt.h"
#include "Logging.h"
#include "Notify.h"
#include "Schedule.h"
#include "OASummary.h"
#include "ODSummary.h"
#include "Utils.h"
#include "ConfigNames.h"
#include "ConfigTrace.h"
#include "LanguageResource.h"
#include "PageHelpers.h"
#include "ProductKey.h"
#include "SystemLogging.h"
#include "TraceLib.h"
#include "Version.h"
#include "resource.h"

#include <afxwin.h>
#include <ole2.h>

namespace {

const char kModuleName[] = "ZytSAdm.dll";
const char kServersPart[] = "/cn=Servers/cn=";
const char kObjectPart[] = "/cn=ZytSAdm5";

// The argument is the statement that ends the function after an exception, so it has to fit the
// return type: return FALSE in InitInstance, return E_FAIL in SetUpPages.
#define SADMIN_CATCH(onFailure) ZYT_CATCH(".\\SAdmin", onFailure)

// Searches lowered copies of both texts. Lowering keeps the length, so the index found also fits
// the original text, which ServerFromObjectName relies on when it cuts with Mid. Returns -1 when
// nothing is found.
int FindNoCase(const CString& text, const char* what, int from = 0) {
    CString t(text), w(what);
    t.MakeLower();
    w.MakeLower();
    return t.Find(w, from);
}

}  // namespace

// MFC expects one application object per DLL and finds it through this global, so a second one
// must not be defined.
CSAdminApp theApp;

CSAdminApp* SAdminApp() { return &theApp; }

// ---- 1. application object

CSAdminApp::CSAdminApp() {
    try {
        MTRACE("CSAdminApp::CSAdminApp START");
        MTRACE("CSAdminApp::CSAdminApp END");
    }
    SADMIN_CATCH(return)
}

CSAdminApp::~CSAdminApp() = default;

// Returning FALSE makes the load of the DLL fail. That is the answer when no language DLL is
// found, because the texts used from here on come out of it.
BOOL CSAdminApp::InitInstance() {
    try {
        MTRACE("CSAdminApp::InitInstance START");
        m_dwLanguage = 9;
        m_hLanguage = nullptr;
        HMODULE h = nullptr;
        if (!LoadLanguageResourceDll(&h, kModuleName, "SAD5") || !h) return FALSE;
        m_hLanguage = h;
        // From here LoadString and the dialog templates are served by the language DLL.
        // ExitInstance has to undo this before it frees that DLL.
        AfxSetResourceHandle(h);
        char sz[MAX_PATH] = "";
        ::GetModuleFileNameA(h, sz, sizeof sz);
        CString name(sz);
        // ReverseFind gives -1 for a name without a backslash, and Mid(0) then keeps the whole
        // name.
        int slash = name.ReverseFind('\\');
        name = name.Mid(slash + 1);
        unsigned int lang = 0;
        // The language is read as up to four hex digits after the first four characters:
        // SAD50409.dll would give 0x0409, that is 1033. A shorter name, or one without hex digits
        // there, leaves the default of 9.
        if (name.GetLength() > 4 && sscanf(static_cast<LPCSTR>(name) + 4, "%04x", &lang) == 1) m_dwLanguage = lang;
        char help[260] = "";
        if (GetLanguageHelpFile(help, sizeof help, kModuleName, "SADM")) {
            m_strHelpFile = help;
            m_pszHelpFilePath = m_strHelpFile;
        }
        ::LoadStringA(h, IDS_APP_NAME, m_szAppName, sizeof m_szAppName);
        if (m_szAppName[0]) m_pszAppName = m_szAppName;
        CvxSetExceptionReportBox(TRUE);
        MTRACE("CSAdminApp::InitInstance END");
        m_crDlgBk = RGB(192, 192, 192);
        return TRUE;
    }
    SADMIN_CATCH(return FALSE)
}

// The order matters: the exit entry needs both the language DLL's text and the open log, the pages
// go while their resources are still loaded, and the logging system is closed last.
int CSAdminApp::ExitInstance() {
    try {
        MTRACE("CSAdminApp::ExitInstance START");
        if (CSystemLogging::gl_SysInfo) {
            GeneralLogData items;
            CString text;
            text.LoadString(IDS_LOG_EXIT);
            CSystemLogging::glSysLog(103, 0, 0, text, "", items);
        }
        // The array owns the pages. Slots that SetUpPages never filled are null, which delete
        // accepts.
        for (auto& p : m_pPages) {
            delete p;
            p = nullptr;
        }
        UnloadImporra();
        if (m_hLanguage) {
            // Resource lookups go back to this module first, otherwise MFC would keep a handle to
            // a DLL that is no longer loaded.
            AfxSetResourceHandle(m_hInstance);
            ::FreeLibrary(m_hLanguage);
            m_hLanguage = nullptr;
        }
        MTRACE("CSAdminApp::ExitInstance END");
        DeletePipeLogger(m_pPipeLogger);
        m_pPipeLogger = nullptr;
        DeleteLogContext();
        CSystemLogging::CloseLoggingSystem();
    }
    SADMIN_CATCH(return TRUE)
    return CInitDLL::ExitInstance();
}

HRESULT CSAdminApp::SetUpPages() {
    try {
        ::OleInitialize(nullptr);
        // The extension's helper libraries are loaded by their full paths;
        // the host's PATH stays as it is.
        // In tab order.
        if (!m_pPages[0]) {
            // Slot 0 stands for the whole set: once it is filled, a later call keeps the existing
            // pages. A new page also needs kPages raised, since the array has exactly ten slots.
            m_pPages[0] = new CAdmin;
            m_pPages[1] = new CLogging;
            m_pPages[2] = new CNotify;
            m_pPages[3] = new COASummary;
            m_pPages[4] = new CODSummary;
            m_pPages[5] = new CUtils;
            m_pPages[6] = new CSchedule;
            m_pPages[7] = new CEncrypt;
            m_pPages[8] = new CAlerting;
            m_pPages[9] = new CVersion;
        }
        CSystemLogging::InitializeLogSystem(nullptr, 202);
        return S_OK;
    }
    SADMIN_CATCH(return E_FAIL)
}

CString CSAdminApp::GetObjectName() {
    const ADMIN_OBJECTINFO* info = ObjectInfo();
    if (!info || !info->pszObjectDN) return CString();
    // The first call only measures, and its count includes the terminator. So 0 is a failure and 1
    // an empty name, and both return an empty string. The second call fills a buffer of exactly
    // that size.
    int n = ::WideCharToMultiByte(CP_ACP, 0, info->pszObjectDN, -1, nullptr, 0, nullptr, nullptr);
    CString s;
    if (n > 1) {
        LPSTR p = s.GetBuffer(n);
        ::WideCharToMultiByte(CP_ACP, 0, info->pszObjectDN, -1, p, n, nullptr, nullptr);
        s.ReleaseBuffer();
    }
    return s;
}

// Replaces the fixed grey of InitInstance with the system's present button colour. The value is a
// snapshot, so a later change of colours needs another call.
void CSAdminApp::SetDialogColors() {
    m_crDlgBk = ::GetSysColor(COLOR_BTNFACE);
    m_crDlgText = RGB(0, 0, 0);
}

void CSAdminApp::WinHelp(DWORD_PTR dwData, UINT nCmd) {
    // MFC adds 0x20000 to a dialog's ID to form its help context, and the help file is asked for
    // the bare ID: 0x20065 becomes 0x65. Values up to and including 0x20000 pass unchanged.
    if (dwData > 0x20000) dwData -= 0x20000;
    HWND hOwner = m_pMainWnd ? m_pMainWnd->GetSafeHwnd() : nullptr;
    MTRACE("CSAdminApp::WinHelp %s %lu", m_pszHelpFilePath ? m_pszHelpFilePath : "", static_cast<unsigned long>(dwData));
    if (m_pszHelpFilePath) ::WinHelpA(hOwner, m_pszHelpFilePath, nCmd, dwData);
}

int CSAdminApp::MessageBox(UINT nId, UINT nType) {
    CString text;
    text.LoadString(nId);
    return AfxMessageBox(text, nType);
}

// ---- 2. the exports

namespace {

// The host arrives here through pfnInitSheet, which ADMIN_Initialize sets. Every pointer is tested
// before anything is written, so a bad argument gives FALSE with no output touched.
BOOL WINAPI SERV_bInitSheet(ADMIN_OBJECTINFO* pInfo, DWORD dwFlags, ADMIN_SHEETRECORD** ppRecords, ULONG* pcRecords,
                            LONG_PTR* pContext) {
    try {
        MTRACE("SERV_bInitSheet START");
        if (!pInfo || ::IsBadReadPtr(pInfo, sizeof *pInfo) || !ppRecords ||
            ::IsBadWritePtr(ppRecords, sizeof *ppRecords) || !pcRecords || ::IsBadWritePtr(pcRecords, sizeof *pcRecords) ||
            !pContext || ::IsBadWritePtr(pContext, sizeof *pContext))
            return FALSE;
        // Set before BuildSheet, which receives the same structure.
        pInfo->dwLanguage = theApp.m_dwLanguage;
        BOOL ok = CInitDLL::BuildSheet(pInfo, dwFlags, ppRecords, pcRecords, pContext);
        char sz[MAX_PATH] = "";
        ::GetModuleFileNameA(theApp.m_hInstance, sz, sizeof sz);
        CString path, version;
        theApp.GetModuleVersion(theApp.m_hInstance, path, version);
        // Runs whatever BuildSheet answered, and that answer goes back to the host unchanged.
        // ExitInstance calls DeleteLogContext at the other end.
        CreateLogContextA(path, version);
        MTRACE("SERV_bInitSheet END");
        return ok;
    }
    SADMIN_CATCH(return FALSE)
}

}  // namespace

// The pages are made first, then the base class is given the host's block and table, and only a
// completed table is handed out. When a check or SetUpPages fails, *ppExtension keeps its old
// value.
extern "C" BOOL WINAPI ADMIN_Initialize(ADMIN_HOSTBLOCK* pBlock, ADMIN_HOSTTABLE* pHost,
                                        ADMIN_EXTENSIONTABLE** ppExtension) {
    try {
        MTRACE("SERV_ADMIN_Initialize START");
        if (!pBlock || ::IsBadReadPtr(pBlock, sizeof *pBlock) || !pHost || ::IsBadReadPtr(pHost, sizeof *pHost) ||
            !ppExtension || ::IsBadWritePtr(ppExtension, sizeof *ppExtension) || !pHost->pfnReadBlob ||
            ::IsBadCodePtr(reinterpret_cast<FARPROC>(pHost->pfnReadBlob)))
            return FALSE;
        if (FAILED(theApp.SetUpPages())) return FALSE;
        ADMIN_EXTENSIONTABLE* table = CInitDLL::Initialize(pBlock, pHost);
        // HostTable is asked for only after Initialize has received the host's table. SaveSettings
        // later saves through this configuration object.
        theApp.GetConfigObject()->SetAdminHost(CInitDLL::HostTable());
        // Puts the local callback in the table, so that the language and the log context are set
        // around the base class's BuildSheet.
        table->pfnInitSheet = &SERV_bInitSheet;
        *ppExtension = table;
        MTRACE("SERV_ADMIN_Initialize END");
        return TRUE;
    }
    SADMIN_CATCH(return FALSE)
}

// ---- 3. server name, commit road, engine extensions, versions

CString ServerFromObjectName(const CString& strObjectName) {
    // For "/o=Org/cn=Servers/cn=MAIL1/cn=ZytSAdm5" a is 6, the 15 characters of kServersPart put
    // from at 21, b is 26, and the five characters between are "MAIL1".
    int a = FindNoCase(strObjectName, "/cn=Servers");
    if (a < 0) return CString();
    int b = FindNoCase(strObjectName, kObjectPart, a);
    int from = a + static_cast<int>(strlen(kServersPart));
    // Covers a missing object part (-1) and one that follows "/cn=Servers" directly: there b is a
    // + 11 while from is a + 15, and Mid would get a negative count.
    if (b < from) return CString();
    return strObjectName.Mid(from, b - from);
}

CString CSAdminApp::GetServerObjectName() { return ServerFromObjectName(GetObjectName()); }

// Starts with the name out of the directory and replaces it only when the remote registry yields a
// non-empty one, so each failure on the way returns the directory's name.
CString CSAdminApp::GetServerName() {
    CString server = GetServerObjectName();
    HKEY hRemote = nullptr;
    CString machine = "\\\\" + server;
    if (::RegConnectRegistryA(machine, HKEY_LOCAL_MACHINE, &hRemote) != ERROR_SUCCESS) return server;
    HKEY hKey = nullptr;
    if (::RegOpenKeyExA(hRemote, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName", 0, KEY_READ,
                        &hKey) == ERROR_SUCCESS) {
        char sz[256] = "";
        // One byte less than the zeroed buffer, so a value stored without a terminator still ends
        // in one.
        DWORD cb = 255;
        if (::RegQueryValueExA(hKey, "ComputerName", nullptr, nullptr, reinterpret_cast<BYTE*>(sz), &cb) ==
                ERROR_SUCCESS && sz[0])
            server = sz;
        ::RegCloseKey(hKey);
    }
    ::RegCloseKey(hRemote);
    return server;
}

CString UpdateMailslotName(const CString& strServer) {
    char local[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD n = sizeof local;
    ::GetComputerNameA(local, &n);
    CString server = strServer == local ? CString(".") : strServer;
    CString name;
    name.Format(CVX_ADMIN_MAILSLOT_FORMAT, static_cast<LPCSTR>(server));
    return name;
}

// Saves the whole configuration, then tells the user or the log. The result is that of the save
// alone; the message to the service does not influence it.
HRESULT CSAdminApp::SaveSettings(CWnd* pPage, UINT nLogTextId, int* pnChanged) {
    HRESULT hr = m_config.Save(pPage);
    CString logText, data;
    logText.LoadString(nLogTextId);
    GeneralLogData items;
    if (FAILED(hr)) {
        MTRACE("CSAdminApp::SaveSettings - Save failed <hr = %x>", static_cast<unsigned>(hr));
        MessageBox(IDS_SAVE_FAILED, MB_OK);
        data.LoadString(IDS_LOG_SAVE_FAILED);
        CSystemLogging::glSysLog(101, 0, 0, logText, data, items);
    } else {
        // Success is logged only when the caller counted changes. The counter is cleared only
        // here, so after a failed save the changes still count as unsaved.
        if (pnChanged && *pnChanged) {
            data.LoadString(IDS_LOG_SAVED);
            CSystemLogging::glSysLog(103, 0, 0, logText, data, items);
        }
        if (pnChanged) *pnChanged = 0;
        MTRACE("CSAdminApp::SaveSettings - Save succeeded");
    }
    SendUpdateMessage(GetServerName());
    return hr;
}

// Nothing is reported back: when the mailslot cannot be opened the message is simply dropped, and
// the caller does not learn of it.
void SendUpdateMessage(const CString& strServer) {
    CString slot = UpdateMailslotName(strServer);
    HANDLE h = ::CreateFileA(slot, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CString msg;
        msg.Format(CVX_ADMIN_UPDATE_FORMAT, static_cast<int>(::GetTickCount()));
        // The length written includes the terminator, so the reader receives a complete C string.
        DWORD put = 0;
        ::WriteFile(h, static_cast<LPCSTR>(msg), static_cast<DWORD>(msg.GetLength() + 1), &put, nullptr);
        ::CloseHandle(h);
    }
}

void SplitEngineExtensions(const CString& strValue, CStringList& list) {
    int start = 0;
    const int n = strValue.GetLength();
    // Running up to n inclusive handles the last piece, which has no bar after it. "EXE||DOC"
    // gives "EXE", an empty piece that is dropped, and "DOC" with bar set to 8. An empty value
    // passes once and adds nothing.
    while (start <= n) {
        int bar = strValue.Find('|', start);
        if (bar < 0) bar = n;
        if (bar > start) list.AddTail(strValue.Mid(start, bar - start));
        start = bar + 1;
    }
    // Tests the list, not the value, so a list that already held entries would get no defaults.
    // GetEngineExtensions empties it first for that reason.
    if (list.IsEmpty())
        for (const char* ext : g_cvxDefaultEngineExtensions) list.AddTail(ext);
}

// A server out of reach, a missing key and an unreadable value all leave the text empty, which
// SplitEngineExtensions turns into the defaults. FALSE therefore means only a null pList.
BOOL CSAdminApp::GetEngineExtensions(CStringList* pList) {
    if (!pList) return FALSE;
    pList->RemoveAll();
    CString value;
    HKEY hRemote = nullptr;
    CString machine = "\\\\" + GetServerName();
    if (::RegConnectRegistryA(machine, HKEY_LOCAL_MACHINE, &hRemote) == ERROR_SUCCESS) {
        HKEY hKey = nullptr;
        if (::RegOpenKeyExA(hRemote, CVX_PRODUCT_KEY, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
            DWORD cb = 0, type = 0;
            if (::RegQueryValueExA(hKey, CVX_ENGINE_EXTENSIONS_VALUE, nullptr, &type, nullptr, &cb) == ERROR_SUCCESS &&
                cb) {
                LPSTR p = value.GetBuffer(static_cast<int>(cb) + 1);
                DWORD got = cb;
                if (::RegQueryValueExA(hKey, CVX_ENGINE_EXTENSIONS_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(p),
                                       &got) != ERROR_SUCCESS)
                    got = 0;
                // ReleaseBuffer measures up to the terminator, which the registry does not
                // guarantee. With cb at 8 the buffer has 9 bytes and index 8 is the last one
                // written. A failed read, for instance because the value grew between the two
                // calls, sets got to 0 and yields an empty text.
                p[got < cb + 1 ? got : cb] = '\0';
                value.ReleaseBuffer();
            }
            ::RegCloseKey(hKey);
        }
        ::RegCloseKey(hRemote);
    }
    SplitEngineExtensions(value, *pList);
    return TRUE;
}

void CSAdminApp::GetModuleVersion(HMODULE hModule, CString& strPath, CString& strVersion) {
    char sz[MAX_PATH] = "";
    ::GetModuleFileNameA(hModule, sz, sizeof sz);
    strPath = sz;
    strVersion.Empty();
    DWORD handle = 0;
    DWORD cb = ::GetFileVersionInfoSizeA(sz, &handle);
    if (cb) {
        std::vector<char> data(cb);
        // Will point into data, so the text must be copied into strVersion before the vector goes
        // out of scope.
        LPVOID p = nullptr;
        UINT len = 0;
        if (::GetFileVersionInfoA(sz, 0, cb, data.data()) &&
            ::VerQueryValueA(data.data(), "\\StringFileInfo\\040904B0\\FileVersion", &p, &len) && p && len)
            strVersion = static_cast<LPCSTR>(p);
    }
    // Reached with an empty text when the module has no version resource or no FileVersion in the
    // 040904B0 block.
    if (strVersion.IsEmpty()) strVersion.LoadString(IDS_NO_VERSION);
}

// 100 answers both for a server that cannot be reached and for an architecture not listed here, so
// a caller cannot tell the two apart.
int CSAdminApp::GetServerPlatform(const CString& strServer) {
    HKEY hRemote = nullptr;
    if (::RegConnectRegistryA("\\\\" + strServer, HKEY_LOCAL_MACHINE, &hRemote) != ERROR_SUCCESS) return 100;
    int platform = 100;
    HKEY hKey = nullptr;
    if (::RegOpenKeyExA(hRemote, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0, KEY_READ,
                        &hKey) == ERROR_SUCCESS) {
        char sz[261] = "";
        DWORD cb = 260;
        if (::RegQueryValueExA(hKey, "PROCESSOR_ARCHITECTURE", nullptr, nullptr, reinterpret_cast<BYTE*>(sz), &cb) ==
            ERROR_SUCCESS) {
            // Raised to upper case because Find is case-sensitive: "amd64" gives 101, while
            // "ARM64" matches nothing and stays 100.
            CString arch(sz);
            arch.MakeUpper();
            // An x64 server runs the Intel build's files.
            if (arch.Find("X86") >= 0 || arch.Find("AMD64") >= 0)
                platform = 101;
            else if (arch.Find("ALPHA") >= 0)
                platform = 102;
        }
        ::RegCloseKey(hKey);
    }
    ::RegCloseKey(hRemote);
    return platform;
}
