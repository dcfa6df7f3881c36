// The removal record "Uninstll.ini" as the installation writes it: created
// empty by each installation run, readable and writable by the local
// administrators and the system account only (the removal acts on what it
// lists), then filled key by key through the profile functions. A write
// that fails is written to the set-up log; the writers still answer 1.
#include "SetupServer.h"

#include "DebugOut.h"
#include "UninstallNames.h"

#include <sddl.h>

namespace {

// Protected: nothing inherited from the folder widens it.
constexpr char kAdminsOnly[] = "D:P(A;;FA;;;BA)(A;;FA;;;SY)";

}  // namespace

BOOL Server::CreateUninstallFile(const CString& strDir)
{
    m_strUninstallFile = strDir;
    if (m_strUninstallFile.IsEmpty() || m_strUninstallFile[m_strUninstallFile.GetLength() - 1] != '\\')
        m_strUninstallFile += "\\";
    m_strUninstallFile += CVX_UNINSTALL_FILE;

    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kAdminsOnly, SDDL_REVISION_1,
                                                              &sa.lpSecurityDescriptor, nullptr))
        return FALSE;
    HANDLE h = CreateFileA(m_strUninstallFile, GENERIC_WRITE, 0, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD dwError = GetLastError();
    BOOL bOk = h != INVALID_HANDLE_VALUE;
    // An existing file keeps its old access list through CREATE_ALWAYS.
    if (bOk) bOk = SetFileSecurityA(m_strUninstallFile, DACL_SECURITY_INFORMATION, sa.lpSecurityDescriptor);
    else SetLastError(dwError);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    LocalFree(sa.lpSecurityDescriptor);
    return bOk;
}

int Server::WriteUninstallString(LPCSTR pszSection, LPCSTR pszKey, LPCSTR pszValue)
{
    if (!WritePrivateProfileStringA(pszSection, pszKey, pszValue, m_strUninstallFile)) {
        CString s;
        s.Format("Failed to write [%s] %s to %s, error code = 0X%08lX", pszSection, pszKey,
                 m_strUninstallFile.GetString(), HRESULT_FROM_WIN32(GetLastError()));
        m_InstallLog.Write(s);
    }
    return 1;
}

int Server::WriteUninstallInt(LPCSTR pszSection, LPCSTR pszKey, int nValue)
{
    CString s;
    s.Format("%d", nValue);
    return WriteUninstallString(pszSection, pszKey, s);
}
