// CTendo32App: the store monitor worker's application object (one global
// instance). Its start runs the modal monitor window; the process ends when
// the window closes. The settings fields are written on the main thread and
// read without a lock by the notification threads (aligned 32-bit values).
#pragma once

#include <afxwin.h>

#include "ConfigObject.h"
#include "Tendo32Dlg.h"

class MessageStoreMap;
class COBInterface;
class TraceDestination;

class CTendo32App : public CWinApp, public CConfigDirectoryNames {
    DECLARE_DYNAMIC(CTendo32App)
public:
    CTendo32App();
    ~CTendo32App() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    CString GetDirectoryTextA() override { return m_strDirectoryTextA; }
    CString GetDirectoryTextB() override { return m_strDirectoryTextB; }
    void SetDirectoryTextA(CString str) { m_strDirectoryTextA = str; }
    void SetDirectoryTextB(CString str) { m_strDirectoryTextB = str; }

    // Re-reads one product value into its field; FALSE (old value kept)
    // when the key or value cannot be read.
    enum Setting { settingBdyScnOpt, settingBdyScnOB, settingBdyScnOBNotifyMethod };
    BOOL ReadSetting(Setting setting, LPCSTR* ppszFailure);

    CTendo32Dlg m_dlg;
    MessageStoreMap* m_pStoreMap;
    CString m_strMailboxFile;
    COBInterface* m_pOBInterface;
    CString m_strDirectoryTextA;
    CString m_strDirectoryTextB;
    HINSTANCE m_hLangDll;
    volatile DWORD m_dwBdyScnOpt;
    volatile DWORD m_dwBdyScnOB;
    volatile DWORD m_dwBdyScnOBNotifyMethod;

    DECLARE_MESSAGE_MAP()

private:
    BOOL m_bComInit = FALSE;
    BOOL m_bMapiInit = FALSE;
    BOOL m_bBodyScanInit = FALSE;
};

// The application object, or null when the module's application is not a
// CTendo32App.
CTendo32App* TendoApp();

extern TraceDestination* g_pDBLogger;
extern volatile BYTE g_bSuspendNotifications;
extern volatile BYTE g_bStopScanQueues;
