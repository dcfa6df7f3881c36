// CUninstSvr: the removal object, one per removal, over the install folder:
// its server list, its removal log ("CvxUinst.log") and the path of the
// removal record it reads, and the ActionData messages of its progress.
// Installer thread only; g_pUninstSvr points at the running one.
#pragma once

#include "InstallLog.h"

#include <afx.h>
#include <afxcoll.h>
#include <msi.h>
#include <msiquery.h>

class CUninstSvr {
public:
    explicit CUninstSvr(const CString& strInstallDir);
    ~CUninstSvr();
    CUninstSvr(const CUninstSvr&) = delete;
    CUninstSvr& operator=(const CUninstSvr&) = delete;

    // The removal's frame: its start and end in the removal log; the steps
    // that undo the record's entries run between them.
    HRESULT Uninstall(MSIHANDLE hInstall);

    void SendActionData(UINT nId);
    void SendActionData(LPCSTR pszText);
    // One line of the removal log (file and installer log).
    void Log(LPCSTR pszText) { m_UninstLog.Write(pszText); }

    CStringList m_ServerList;
    CUninstLog m_UninstLog;
    CString m_strUninstallFile;
    MSIHANDLE m_hInstall;
    DWORD m_dwAgentEntries;
    DWORD m_dwFoldersVisited;
};

extern CUninstSvr* g_pUninstSvr;
