// The removal object (see UninstSvr.h).
#include "UninstSvr.h"

#include "DebugOut.h"
#include "MsiSession.h"
#include "UninstallNames.h"
#include "resource.h"

CUninstSvr* g_pUninstSvr = nullptr;

CUninstSvr::CUninstSvr(const CString& strInstallDir)
    : m_ServerList(10), m_hInstall(0), m_dwAgentEntries(0), m_dwFoldersVisited(0)
{
    m_strUninstallFile = strInstallDir;
    if (m_strUninstallFile.IsEmpty() || m_strUninstallFile[m_strUninstallFile.GetLength() - 1] != '\\')
        m_strUninstallFile += "\\";
    m_strUninstallFile += CVX_UNINSTALL_FILE;
    AddOwnedFolder(strInstallDir);
}

CUninstSvr::~CUninstSvr() { m_hInstall = 0; }

HRESULT CUninstSvr::Uninstall(MSIHANDLE hInstall)
{
    m_hInstall = hInstall;
    g_pUninstSvr = this;
    CString s;
    s.LoadString(IDS_UNINST_START);
    Log(s);
    SendActionData(IDS_UNINST_START);
    CString strFormat;
    strFormat.LoadString(IDS_UNINST_RECORD);
    s.Format(strFormat, m_strUninstallFile.GetString());
    Log(s);
    SendActionData(s);
    s.LoadString(IDS_UNINST_END);
    Log(s);
    g_pUninstSvr = nullptr;
    return S_OK;
}

void CUninstSvr::SendActionData(UINT nId)
{
    if (!m_hInstall) return;
    CString s;
    if (s.LoadString(nId) && !s.IsEmpty()) SendActionData(s);
}

void CUninstSvr::SendActionData(LPCSTR pszText)
{
    if (!m_hInstall || !pszText) return;
    SendInstallerText(m_hInstall, INSTALLMESSAGE_ACTIONDATA, pszText);
}
