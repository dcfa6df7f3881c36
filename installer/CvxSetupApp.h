// CCvxSetupApp (theApp): the set-up application object of the custom-action
// DLL. Each custom action builds its per-action state with Initialise (the
// set-up values read from installer properties, the support libraries taken
// out of the package, COM and MAPI, the set-up window, the message box and
// the one Server, g_Server) and tears it down with Uninitialise; nothing of
// one action survives to the next. Used on the installer's thread only.
#pragma once

#include <afxwin.h>
#include <msi.h>
#include <msiquery.h>

class Server;
class CMsgBox;

class CCvxSetupApp : public CWinApp {
public:
    CCvxSetupApp();
    ~CCvxSetupApp() override;
    BOOL InitInstance() override;
    int ExitInstance() override;

    // Mode of Initialise: full (FALSE, TRUE), basic (FALSE, FALSE),
    // resources only (TRUE, TRUE).
    UINT Initialise(MSIHANDLE hInstall, BOOL bResourcesOnly, BOOL bDirectoryAccess);
    UINT Uninitialise();
    UINT LoadSupportDlls(BOOL bResourcesOnly, BOOL bDirectoryAccess);
    // Reports a directory failure (system log with that event id, installer
    // log, message box) and frees the record.
    void ReportDAPIError(DWORD dwMessageCode, struct _DAPI_EVENTA* pEvent);

    HRESULT m_hrCom;
    HRESULT m_hrMapi;
    HMODULE m_hResources;
    HMODULE m_hPermkit;
    HMODULE m_hPsapi;
    CMsgBox* m_pMsgBox;
    Server* m_pServer;
    HWND m_hSetupWnd;
    HWND m_hInstallerWnd;
    // The set-up values (installer properties, see MsiSession.h).
    CString m_strProductName;
    int m_nProductState;
    CString m_strComputerName;
    CString m_strTempFolder;
    CString m_strInstallDir;
    CString m_strCurConfigFile;
    CString m_strConfigFiles;
    CString m_strRemove;
    BOOL m_bPreselected;
    BOOL m_bInstalled;
    int m_nUILevel;
    CString m_strServiceUser;
    CString m_strServiceUserRole;
    CString m_strServicePassword;
    CString m_strIgnoreCheckExchVersion;
    HICON m_hIcon;
    CString m_strWindowTitle;
    HMODULE m_hDapi;
    HMODULE m_hMapi;
    MSIHANDLE m_hInstall;
    CString m_strConfigFile;
    CString m_strPassiveNode;
    CString m_strClusterFilesLocation;
};

extern CCvxSetupApp theApp;
#define g_Server (theApp.m_pServer)
#define g_MsgBox (theApp.m_pMsgBox)

// The set-up's log caption (string 2204): the source of its system-log entries.
extern char g_szLogCaption[256];
// The installer handle of the running custom action; 0 outside one. The
// set-up and removal logs copy their lines into its log through it.
extern MSIHANDLE g_hInstallerHandle;

inline constexpr char kSetupWindowClass[] = "ZytCvxInstClass";

// The installer's message box: without a user interface it shows nothing,
// writes the question and the preset answer to the installer log and
// returns that answer.
class CMsgBox {
public:
    virtual ~CMsgBox() = default;
    virtual int Show(LPCSTR pszText, UINT uStyle, int nUnattended, int nEventClass);
};

// The debugging switch of the action frame: the product value
// "DebugMessageBoxes" set and not 0 (read afresh at each call).
BOOL DisplayMessageBoxes();
// One of those boxes, with its text.
void ShowDebugBox(LPCSTR pszText);

// The computer name (GetComputerName, at most 15 characters).
void GetLocalComputerName(CString& strName);
