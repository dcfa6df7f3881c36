// The removal object (see UninstSvr.h); its driver is RemovalDriver.cpp.
#include "UninstSvr.h"

#include "DebugOut.h"
#include "MsiSession.h"
#include "UninstallNames.h"
#include "resource.h"

// Derives the removal record's path from the install folder, makes that folder the first owned
// one, and passes progress text to the installer while a handle is set.
CUninstSvr* g_pUninstSvr = nullptr;

CUninstSvr::CUninstSvr(const CString& strInstallDir)
    : m_ServerList(10), m_hInstall(0), m_dwAgentEntries(0), m_dwFoldersVisited(0)
{
    m_strUninstallFile = strInstallDir;
    // The test for empty comes first, as the index would otherwise be -1; "C:\Cvx" gives
    // "C:\Cvx\Uninstll.ini".
    if (m_strUninstallFile.IsEmpty() || m_strUninstallFile[m_strUninstallFile.GetLength() - 1] != '\\')
        m_strUninstallFile += "\\";
    m_strUninstallFile += CVX_UNINSTALL_FILE;
    AddOwnedFolder(strInstallDir);
}

CUninstSvr::~CUninstSvr() { m_hInstall = 0; }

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
