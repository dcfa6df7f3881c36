// CSAdminApp: the application object of the Administrator extension (one
// static instance for the life of the DLL). It loads the language DLL,
// creates the server pages, owns the administration build of the
// configuration object and commits saved settings to the server (the host's
// directory write, then the reload message to the scanning service).
// User-interface thread only.
#pragma once

#include "ConfigObject.h"
#include "InitDLL.h"
#include "PickerHost.h"

class TraceDestination;

class CSAdminApp : public CInitDLL, public CConfigWinApp {
public:
    CSAdminApp();
    ~CSAdminApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    // CConfigWinApp
    CConfigObject* GetConfigObject() override { return &m_config; }
    CString GetObjectName() override;

    // The page set-up of ADMIN_Initialize: S_OK, or E_FAIL after an exception.
    HRESULT SetUpPages();
    // The commit of every page: the whole configuration through the host,
    // the user told of a failure, the scanning service told to reload.
    HRESULT SaveSettings(CWnd* pPage, UINT nLogTextId, int* pnChanged);
    // The administered server's computer name (its registry's own name when
    // it can be reached), and the server part of the object's name alone.
    CString GetServerName();
    CString GetServerObjectName();
    void SetDialogColors();
    BOOL GetEngineExtensions(CStringList* pList);
    void WinHelp(DWORD_PTR dwData, UINT nCmd);
    void GetModuleVersion(HMODULE hModule, CString& strPath, CString& strVersion);
    void OpenTracePipe(LPCSTR pszSource);
    CString GetResourceFolder();
    BOOL CheckDaoInstalled();
    int MessageBox(UINT nId, UINT nType);
    // 101 for an Intel server, 102 for an Alpha, 100 when unknown.
    int GetServerPlatform(const CString& strServer);

    DWORD m_dwLanguage = 9;
    HMODULE m_hLanguage = nullptr;

private:
    static constexpr int kPages = 10;
    CAdminDialog* m_pPages[kPages] = {};
    CConfigObject m_config;
    TraceDestination* m_pPipeLogger = nullptr;
    char m_szAppName[100] = "";
    CString m_strHelpFile;
};

CSAdminApp* SAdminApp();

// The mailslot of the scanning service on a server ("." for this computer).
CString UpdateMailslotName(const CString& strServer);
// Tells the scanning service on this server that its configuration changed.
void SendUpdateMessage(const CString& strServer);
// The text between "/cn=Servers/cn=" and "/cn=ZytSAdm5" of an object's
// directory name, both found without regard to case; empty when missing.
CString ServerFromObjectName(const CString& strObjectName);
// An "EngineExtensions" value split at '|' (empty pieces dropped); the
// built-in extensions when no piece is left.
void SplitEngineExtensions(const CString& strValue, CStringList& list);
