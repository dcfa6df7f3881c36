// The set-up application object (see CvxSetupApp.h): Initialise and
// Uninitialise of one custom action, the support libraries, the message box.
#include "CvxSetupApp.h"

#include "DebugOut.h"
#include "MsiSession.h"
#include "ProcAddress.h"
#include "SetupServer.h"
#include "SetupNames.h"
#include "resource.h"

#include <mapix.h>

// Builds and takes down what one custom action needs. Initialise stores the installer handle,
// reads the base properties, loads the libraries, starts COM and, in full mode, MAPI, then makes
// the message box, the set-up window and the server; later steps use what earlier ones set. It
// returns at the first failure without undoing anything. The members record what was gained, and
// Uninitialise goes by them to release it. Questions to the user go through CMsgBox, which answers
// by itself when no user interface is shown.
char g_szLogCaption[256];
MSIHANDLE g_hInstallerHandle = 0;

namespace {

CWnd g_wndSetup;

struct FindInstaller {
    const CString* pProduct;
    HWND hFound;
};

// Returning FALSE stops EnumWindows, so the first match wins; hFound stays null when no window
// fits.
BOOL CALLBACK FindInstallerWindow(HWND hWnd, LPARAM lParam)
{
    auto* p = reinterpret_cast<FindInstaller*>(lParam);
    // One of the mask's two bits is enough, as the test is only for a non-zero result.
    if (!(GetWindowLongA(hWnd, GWL_STYLE) & 0x00C00000)) return TRUE;
    char title[1025] = {}, cls[1025] = {};
    GetWindowTextA(hWnd, title, 1024);
    GetClassNameA(hWnd, cls, 1024);
    // The set-up window has the product name as its title too, so its class is ruled out or the
    // search could return it.
    if (strstr(title, *p->pProduct) && strcmp(cls, kSetupWindowClass) != 0) {
        p->hFound = hWnd;
        return FALSE;
    }
    return TRUE;
}

UINT InitFailed(UINT r)
{
    CString s;
    s.Format("CCvxSetupApp::Initialise Error=%d", r);
    TraceToInstaller(s);
    return r;
}

using PFN_MAPIInitialize = HRESULT(WINAPI*)(LPVOID);
using PFN_MAPIUninitialize = void(WINAPI*)();

}  // namespace

// COM and MAPI start with failure codes, so Uninitialise gives back neither until Initialise has
// set them to S_OK.
CCvxSetupApp::CCvxSetupApp()
    : m_hrCom(CO_E_NOTINITIALIZED),
      m_hrMapi(MAPI_E_NOT_INITIALIZED),
      m_hResources(nullptr),
      m_hPermkit(nullptr),
      m_hPsapi(nullptr),
      m_pMsgBox(nullptr),
      m_pServer(nullptr),
      m_hSetupWnd(nullptr),
      m_hInstallerWnd(nullptr),
      m_nProductState(-1),
      m_bPreselected(FALSE),
      m_bInstalled(FALSE),
      m_nUILevel(0),
      m_hIcon(nullptr),
      m_hDapi(nullptr),
      m_hMapi(nullptr),
      m_hInstall(0)
{
}

CCvxSetupApp::~CCvxSetupApp() = default;

BOOL CCvxSetupApp::InitInstance()
{
    WNDCLASSA wc = {};
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = AfxGetInstanceHandle();
    wc.lpszClassName = kSetupWindowClass;
    // A class still registered from before is accepted as it is.
    if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return FALSE;
    return CWinApp::InitInstance();
}

int CCvxSetupApp::ExitInstance()
{
    // Windows keeps a class that still has a window, so Uninitialise must have destroyed the
    // set-up window by now.
    UnregisterClassA(kSetupWindowClass, AfxGetInstanceHandle());
    return CWinApp::ExitInstance();
}

UINT CCvxSetupApp::Initialise(MSIHANDLE hInstall, BOOL bResourcesOnly, BOOL bDirectoryAccess)
{
    m_hInstall = hInstall;
    g_hInstallerHandle = hInstall;
    UINT r = GetBaseProperties(hInstall);
    if (r) return InitFailed(r);
    // Must come before the first LoadString below, because it makes the package's resource library
    // the source of strings and icons.
    r = LoadSupportDlls(bResourcesOnly, bDirectoryAccess);
    if (r) return InitFailed(r);
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return InitFailed(kActionFailure);
    // S_FALSE (COM already started on this thread) passes the test too and also needs its
    // CoUninitialize, so both successes are recorded as S_OK.
    m_hrCom = S_OK;
    if (!bResourcesOnly && bDirectoryAccess) {
        auto pfnInit = GetProcAddressAs<PFN_MAPIInitialize>(m_hMapi, "MAPIInitialize");
        MAPIINIT_0 init = {MAPI_INIT_VERSION, MAPI_MULTITHREAD_NOTIFICATIONS};
        if (!pfnInit || FAILED(pfnInit(&init))) return InitFailed(kActionFailure);
        m_hrMapi = S_OK;
    }
    GetLocalComputerName(m_strComputerName);
    CString s;
    s.LoadString(IDS_LOG_CAPTION);
    lstrcpynA(g_szLogCaption, s, sizeof g_szLogCaption);
    CString strAppTitle;
    strAppTitle.LoadString(IDS_APP_TITLE);
    CvxSetAppTitle(strAppTitle);
    m_pMsgBox = new CMsgBox;

    FindInstaller find = {&m_strProductName, nullptr};
    EnumWindows(FindInstallerWindow, reinterpret_cast<LPARAM>(&find));
    // A hidden match is dropped; the set-up window and the message boxes then have no owner.
    m_hInstallerWnd = (find.hFound && IsWindowVisible(find.hFound)) ? find.hFound : nullptr;
    m_hSetupWnd = CreateWindowExA(WS_EX_TOOLWINDOW, kSetupWindowClass, m_strProductName, 0x80C80080, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hInstallerWnd, nullptr,
                                  AfxGetInstanceHandle(), nullptr);
    if (m_hSetupWnd) {
        if (!m_hInstallerWnd) SetWindowPos(m_hSetupWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        // MFC gets its main window by attaching a static CWnd. A window that could not be created
        // is no error: m_pMainWnd is just not set.
        g_wndSetup.Attach(m_hSetupWnd);
        m_pMainWnd = &g_wndSetup;
    }
    m_hIcon = LoadIconA(m_hResources, MAKEINTRESOURCEA(IDI_SETUP));
    s.LoadString(IDS_WINDOW_TITLE);
    m_strWindowTitle.Format(s, m_strProductName.GetString());
    m_pServer = new Server(m_strInstallDir);
    return ERROR_SUCCESS;
}

UINT CCvxSetupApp::LoadSupportDlls(BOOL bResourcesOnly, BOOL bDirectoryAccess)
{
    auto fail = [](UINT r) {
        CString s;
        s.Format("CCvxSetupApp::LoadSupportDlls Error=%d", r);
        TraceToInstaller(s);
        return r;
    };
    UINT r = LoadBinaryTable(m_hInstall, CVX_BINARY_RESOURCES, &m_hResources, nullptr);
    if (r) return fail(r);
    AfxSetResourceHandle(m_hResources);
    if (bResourcesOnly) return ERROR_SUCCESS;
    if (bDirectoryAccess) {
        m_hDapi = LoadLibraryA("dapi.dll");
        m_hMapi = LoadLibraryA("mapi32.dll");
        // Both loads are tried before the test. If only one worked, its handle stays in the member
        // and Uninitialise frees it.
        if (!m_hDapi || !m_hMapi) {
            CDebugOut::Trace("CCvxSetupApp::LoadSupportDlls: Couldnt load mapi or dapi");
            if (IsUIShown()) {
                CString strText, strCaption;
                strText.LoadString(IDS_NO_DAPI_MAPI);
                strCaption.LoadString(IDS_APP_TITLE);
                // m_pMsgBox does not exist yet at this stage of Initialise, so the box is shown
                // directly.
                MessageBoxA(GetDesktopWindow(), strText, strCaption, 0x10010);
            }
            return fail(ERROR_DLL_NOT_FOUND);
        }
        r = LoadBinaryTable(m_hInstall, CVX_BINARY_PERMKIT, &m_hPermkit, CVX_FILE_PERMKIT);
        if (r) return fail(r);
    }
    OSVERSIONINFOA vi = {};
    vi.dwOSVersionInfoSize = sizeof vi;
    if (GetVersionExA(&vi) && vi.dwPlatformId == VER_PLATFORM_WIN32_NT && vi.dwMajorVersion == 4) {
        if (!SetCurrentDirectoryA(m_strTempFolder)) return ERROR_SUCCESS;
        // Only a probe: a psapi.dll that loads is let go again at once, and the package's copy is
        // taken out only when there is none.
        if (HMODULE h = LoadLibraryA("psapi.dll")) {
            FreeLibrary(h);
        } else {
            r = LoadBinaryTable(m_hInstall, CVX_BINARY_PSAPI, &m_hPsapi, CVX_FILE_PSAPI);
            if (r) return fail(r);
        }
    }
    return ERROR_SUCCESS;
}

UINT CCvxSetupApp::Uninitialise()
{
    delete m_pMsgBox;
    m_pMsgBox = nullptr;
    delete m_pServer;
    m_pServer = nullptr;
    if (m_hResources) {
        // MFC must stop using the resource library before it is unloaded, or its next string
        // lookup would go to a freed module.
        AfxSetResourceHandle(AfxGetInstanceHandle());
        FreeAndDeleteLibrary(m_hResources);
        m_hResources = nullptr;
    }
    for (HMODULE* p : {&m_hPermkit, &m_hPsapi}) {
        if (*p) FreeAndDeleteLibrary(*p);
        *p = nullptr;
    }
    RemovePrivateBinaryFolder();
    // Detaching first leaves g_wndSetup empty, so the next action can attach its own window to it.
    if (g_wndSetup.m_hWnd) g_wndSetup.Detach();
    m_pMainWnd = nullptr;
    // Windows destroys an owned window together with its owner, so the handle may already be dead
    // if the installer's window has closed.
    if (m_hSetupWnd && IsWindow(m_hSetupWnd)) DestroyWindow(m_hSetupWnd);
    m_hSetupWnd = nullptr;
    // MAPI ends before COM, the reverse of their start, and before mapi32.dll is freed below,
    // since the function is called inside it.
    if (m_hrMapi == S_OK) {
        if (auto pfn = GetProcAddressAs<PFN_MAPIUninitialize>(m_hMapi, "MAPIUninitialize"))
            pfn();
    }
    if (m_hrCom == S_OK) CoUninitialize();
    m_hrMapi = MAPI_E_NOT_INITIALIZED;
    m_hrCom = CO_E_NOTINITIALIZED;
    for (HMODULE* p : {&m_hDapi, &m_hMapi}) {
        if (*p) FreeLibrary(*p);
        *p = nullptr;
    }
    // The handle ends with the action: a line written later goes to the file only.
    g_hInstallerHandle = 0;
    m_hInstall = 0;
    return ERROR_SUCCESS;
}

int CMsgBox::Show(LPCSTR pszText, UINT uStyle, int nUnattended, int /*nEventClass*/)
{
    if (IsUIShown()) {
        CString strCaption;
        strCaption.LoadString(IDS_APP_TITLE);
        return MessageBoxA(theApp.m_hInstallerWnd, pszText, strCaption, uStyle | MB_SETFOREGROUND);
    }
    UINT nName;
    // The switch only picks the answer's name for the log line. A value not listed is logged as
    // IDS_ANSWER_OTHER but still returned unchanged.
    switch (nUnattended) {
    case IDOK: nName = IDS_ANSWER_OK; break;
    case IDCANCEL: nName = IDS_ANSWER_CANCEL; break;
    case IDABORT: nName = IDS_ANSWER_ABORT; break;
    case IDRETRY: nName = IDS_ANSWER_RETRY; break;
    case IDIGNORE: nName = IDS_ANSWER_IGNORE; break;
    case IDYES: nName = IDS_ANSWER_YES; break;
    case IDNO: nName = IDS_ANSWER_NO; break;
    default: nName = IDS_ANSWER_OTHER; break;
    }
    CString strFormat, strAnswer, strLine;
    strFormat.LoadString(IDS_UNATTENDED_ANSWER);
    strAnswer.LoadString(nName);
    strLine.Format(strFormat, pszText, strAnswer.GetString());
    TraceToInstaller(strLine);
    return nUnattended;
}

void GetLocalComputerName(CString& strName)
{
    // 15 characters and the terminating null; if the call fails the name becomes empty.
    char buf[16] = {};
    DWORD n = sizeof buf;
    strName = GetComputerNameA(buf, &n) ? buf : "";
}
