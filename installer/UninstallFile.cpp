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

DWORD CvxWriteAdminsOnlyFile(LPCSTR pszPath, const void* pData, DWORD cb)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kAdminsOnly, SDDL_REVISION_1,
                                                              &sa.lpSecurityDescriptor, nullptr))
        return GetLastError();
    HANDLE h = CreateFileA(pszPath, GENERIC_WRITE, 0, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD dwError = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    // An existing file keeps its old access list through CREATE_ALWAYS.
    if (!dwError && !SetFileSecurityA(pszPath, DACL_SECURITY_INFORMATION, sa.lpSecurityDescriptor))
        dwError = GetLastError();
    DWORD cbWritten = 0;
    if (!dwError && cb && (!WriteFile(h, pData, cb, &cbWritten, nullptr) || cbWritten != cb))
        dwError = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    if (h != INVALID_HANDLE_VALUE && !CloseHandle(h) && !dwError) dwError = GetLastError();
    LocalFree(sa.lpSecurityDescriptor);
    return dwError;
}

namespace {

CString ScriptPath(const CString& strDir)
{
    CString s = strDir;
    if (s.IsEmpty() || s[s.GetLength() - 1] != '\\') s += "\\";
    return s + CVX_UNINSTALL_FILE;
}

}  // namespace

BOOL Server::CreateUninstallFile(const CString& strDir)
{
    CDebugOut::Trace("Server::CreateUninstallFile START");
    m_strUninstallFile = ScriptPath(strDir);
    DWORD dwError = CvxWriteAdminsOnlyFile(m_strUninstallFile, nullptr, 0);
    CDebugOut::Trace("Server::CreateUninstallFile END");
    SetLastError(dwError);
    return dwError == 0;
}

BOOL Server::CopyUninstallFile(const CString& strFrom, const CString& strTo)
{
    return CopyFileA(ScriptPath(strFrom), ScriptPath(strTo), FALSE);
}

int Server::WriteUninstallString(LPCSTR pszSection, LPCSTR pszKey, LPCSTR pszValue)
{
    CDebugOut::Trace("Server::WriteUninstallString START");
    try {
        if (!WritePrivateProfileStringA(pszSection, pszKey, pszValue, m_strUninstallFile)) {
            CString s;
            s.Format("Failed to write [%s] %s to %s, error code = 0X%08lX", pszSection, pszKey,
                     m_strUninstallFile.GetString(), HRESULT_FROM_WIN32(GetLastError()));
            m_InstallLog.Write(s);
        }
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, __FILE__, __LINE__));
        e->Delete();
        return FALSE;
    }
    CDebugOut::Trace("Server::WriteUninstallString END");
    return TRUE;
}

int Server::WriteUninstallInt(LPCSTR pszSection, LPCSTR pszKey, int nValue)
{
    CDebugOut::Trace("Server::WriteUninstallInt START");
    CString s;
    s.Format("%d", nValue);
    int r = WriteUninstallString(pszSection, pszKey, s);
    CDebugOut::Trace("Server::WriteUninstallInt END");
    return r;
}
