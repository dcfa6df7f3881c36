// The worker's application object: construction with its log system, the
// start (language DLL, product settings, scan binding, MAPI, command line,
// the modal monitor window) and the shutdown in reverse order.
#include "Tendo32.h"

#include "BodyScanInterface.h"
#include "DebugOut.h"
#include "LanguageResource.h"
#include "MessageStoreMap.h"
#include "ServiceNames.h"
#include "MonitorText.h"
#include "MonitorTrace.h"
#include "NTEvent.h"
#include "ProductKey.h"
#include "SystemLogging.h"
#include "TraceToDB.h"

#include <mapix.h>
#include <objbase.h>

// Runs the whole life of the worker inside InitInstance: it sets up what the monitor window needs,
// shows the window as a modal dialog and comes back only when that dialog has ended. InitInstance
// returns FALSE on every path, so MFC enters no message loop of its own and goes straight to
// ExitInstance. ExitInstance therefore also runs after a start that gave up halfway, and the flags
// and pointers set during the start tell it which parts are there to undo. The two BYTE flags are
// raised by the dialog as it starts and stops.
TraceDestination* g_pDBLogger = nullptr;
volatile BYTE g_bSuspendNotifications = 0;
volatile BYTE g_bStopScanQueues = 0;

namespace {
// Defined ahead of theApp in the same source, so it is constructed before the application object
// and destroyed after it.
CDebugOut g_debugOut;
}

IMPLEMENT_DYNAMIC(CTendo32App, CWinApp)

BEGIN_MESSAGE_MAP(CTendo32App, CWinApp)
END_MESSAGE_MAP()

CTendo32App theApp;

CTendo32App* TendoApp() { return dynamic_cast<CTendo32App*>(AfxGetApp()); }

// The body runs after m_dlg and the other members are built, and the destructor's body runs before
// they go. The log system is thus open for the object's whole active life, but not while the
// members themselves are constructed or destroyed.
CTendo32App::CTendo32App()
    : CWinApp(nullptr), m_pStoreMap(nullptr), m_pOBInterface(nullptr), m_hLangDll(nullptr), m_dwBdyScnOpt(0),
      m_dwBdyScnOB(0), m_dwBdyScnOBNotifyMethod(0)
{
    CNTEvent* pEvent = new CNTEvent(CVX_BODYSCAN_PROGRAM);
    CSystemLogging::InitializeLogSystem(pEvent, 201);
}

CTendo32App::~CTendo32App() { CSystemLogging::CloseLoggingSystem(); }

BOOL CTendo32App::ReadSetting(Setting setting, LPCSTR* ppszFailure)
{
    // Indexed by the Setting enum, so the names must stay in the enum's order.
    static const LPCSTR kNames[] = {"BdyScnOpt", "BdyScnOB", "BdyScnOBNotifyMethod"};
    HKEY hKey = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, &hKey) != ERROR_SUCCESS) {
        if (ppszFailure) *ppszFailure = "key";
        return FALSE;
    }
    DWORD dw = 0, cb = sizeof dw, type = 0;
    LONG rc = RegQueryValueExA(hKey, kNames[setting], nullptr, &type, reinterpret_cast<BYTE*>(&dw), &cb);
    RegCloseKey(hKey);
    // The value lands in a local first, so a refused one leaves the field as it was. A string
    // value "1", for instance, queries without error but has type REG_SZ and 2 bytes, and is
    // reported as "value".
    if (rc != ERROR_SUCCESS || type != REG_DWORD || cb != sizeof dw) {
        if (ppszFailure) *ppszFailure = "value";
        return FALSE;
    }
    (setting == settingBdyScnOpt ? m_dwBdyScnOpt : setting == settingBdyScnOB ? m_dwBdyScnOB
                                                                               : m_dwBdyScnOBNotifyMethod) = dw;
    return TRUE;
}

BOOL CTendo32App::InitInstance()
{
    try {
        // Parsed before anything is loaded or allocated, so a start without arguments leaves at
        // once.
        const tendo::CommandLine cmd = tendo::ParseCommandLine(m_lpCmdLine ? m_lpCmdLine : "");
        if (cmd.bEmpty) {
            TNDTRACE("<CTendo32App::InitInstance> - Empty command line found: Started from explorer");
            return FALSE;
        }
        HMODULE hLang = nullptr;
        if (!LoadLanguageResourceDll(&hLang, nullptr, "TNDO") || !hLang) {
            TNDTRACE("<CTendo32App::InitInstance> - Could not load resource DLL");
            return FALSE;
        }
        m_hLangDll = hLang;
        // From here MFC looks up dialog templates and strings in the language DLL. It must come
        // before DoModal, which loads the monitor window's template, and before the LoadString
        // calls of the dialog.
        AfxSetResourceHandle(m_hLangDll);

        m_pStoreMap = new MessageStoreMap;
        // CoInitialize also succeeds with S_FALSE when COM was already initialised on the thread,
        // and that call needs its CoUninitialize too; SUCCEEDED covers both.
        m_bComInit = SUCCEEDED(CoInitialize(nullptr));

        CString strPath, strVersion;
        GetAppVersion(strPath, strVersion);
        CreateLogContextA(strPath, strVersion);
        // The dialog's ApplyLoggingOptions gives this logger its target path once the
        // configuration has been read.
        g_pDBLogger = CreateADBLoggerA("");

        HKEY hKey = nullptr;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, &hKey) == ERROR_SUCCESS) {
            // A value that is absent, not a REG_DWORD or not 4 bytes long gives the default;
            // unlike ReadSetting, nothing is reported.
            auto read = [hKey](LPCSTR pszName, DWORD dwDefault) {
                DWORD dw = 0, cb = sizeof dw, type = 0;
                if (RegQueryValueExA(hKey, pszName, nullptr, &type, reinterpret_cast<BYTE*>(&dw), &cb) !=
                        ERROR_SUCCESS ||
                    type != REG_DWORD || cb != sizeof dw)
                    return dwDefault;
                return dw;
            };
            m_dwBdyScnOpt = read("BdyScnOpt", 0);
            m_dwBdyScnOB = read("BdyScnOB", 1);
            m_dwBdyScnOBNotifyMethod = read("BdyScnOBNotifyMethod", 0);
            RegCloseKey(hKey);
        } else {
            m_dwBdyScnOpt = 0;
        }

        if (FAILED(CBodyScanInterface::Init())) return FALSE;
        m_bBodyScanInit = TRUE;

        TNDTRACE("<CTendo32App::InitInstance> - Command line <%s>", m_lpCmdLine);
        // MAPI_MULTITHREAD_NOTIFICATIONS makes MAPI deliver advise callbacks on a thread of its
        // own instead of through this thread's message loop, so they can run alongside the
        // window's code.
        MAPIINIT_0 init = {MAPI_INIT_VERSION, MAPI_MULTITHREAD_NOTIFICATIONS | MAPI_NT_SERVICE};
        init.ulVersion = 0;
        if (FAILED(MAPIInitialize(&init))) return FALSE;
        m_bMapiInit = TRUE;

        if (cmd.bDebug) TNDTRACE("<CTendo32App::InitInstance> - Debug Parameter found");
        if (cmd.bNoStart) m_dlg.m_bNoStart = TRUE;
        m_pMainWnd = &m_dlg;
        // The mailbox range has to be in the dialog before DoModal: OnInitDialog builds the window
        // title, the pipe name and the stop event's name from it.
        if (cmd.bHasStart) {
            m_dlg.m_nFirstMailbox = cmd.lFirst;
            TNDTRACE("<CTendo32App::InitInstance> - Start Parameter %d", static_cast<int>(cmd.lFirst));
            m_dlg.m_nLastMailbox = cmd.lLast;
            TNDTRACE("<CTendo32App::InitInstance> - End Parameter %d", static_cast<int>(cmd.lLast));
        }
        m_strMailboxFile = cmd.strFile.c_str();

        // Blocks until the monitor window ends; its start, its timers and its stop all happen
        // inside this call.
        m_dlg.DoModal();
        TNDTRACE("<CTendo32App::InitInstance> - End");
    } catch (CException* e) {
        TNDTRACE_EXCEPTION(CvxExceptionCause(e));
        e->Delete();
    } catch (...) {
        TNDTRACE_EXCEPTION("Unknown");
    }
    return FALSE;
}

int CTendo32App::ExitInstance()
{
    // An exception in one step skips the steps after it, but the base class's ExitInstance still
    // runs.
    try {
        // The queue threads end before what they use goes; threads that
        // outlived the bounded stop keep the store map until the process ends.
        const BOOL bStopped = m_dlg.Cleanup();
        if (bStopped) delete m_pStoreMap;
        m_pStoreMap = nullptr;
        // Cleanup has released the MAPI session by now; MAPI interfaces must not be used after
        // MAPIUninitialize.
        if (m_bMapiInit) MAPIUninitialize();
        m_bMapiInit = FALSE;
        if (m_bBodyScanInit) CBodyScanInterface::Term();
        m_bBodyScanInit = FALSE;
        if (g_pDBLogger) DeleteDBLogger(g_pDBLogger);
        g_pDBLogger = nullptr;
        DeleteLogContext();
        // Kept loaded until the dialog and the loggers are finished, since MFC resource lookups go
        // to this module.
        if (m_hLangDll) FreeLibrary(m_hLangDll);
        m_hLangDll = nullptr;
        if (m_bComInit) CoUninitialize();
        m_bComInit = FALSE;
    } catch (CException* e) {
        TNDTRACE_EXCEPTION(CvxExceptionCause(e));
        e->Delete();
    } catch (...) {
        TNDTRACE_EXCEPTION("Unknown");
    }
    return CWinApp::ExitInstance();
}
