// The quarantine location of an installation: the quarantine directory
// (each missing folder created outermost first, for the service account and
// the administrators only, and recorded in "Uninstll.ini" right after it
// was made, so the removal deletes those and no others), the quarantine
// database through the log database's schema library, and the folder of the
// log and quarantine component's programs.
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "ProductKey.h"
#include "SetupServer.h"
#include "UninstallNames.h"
#include "ZytDbIns.h"
#include "resource.h"

#include <sddl.h>

#include <list>
#include <vector>

namespace {

HRESULT HrFromWin32(DWORD dwError)
{
    return LONG(dwError) > 0 ? HRESULT(0x80070000UL | (dwError & 0xFFFF)) : HRESULT(dwError);
}

bool IsFolder(const CString& path)
{
    DWORD attr = GetFileAttributesA(path);
    if (attr != INVALID_FILE_ATTRIBUTES) return (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // "C:" names the drive's current folder; a drive counts as existing.
    return path.GetLength() == 2 && path[1] == ':';
}

// Cuts the path back at its last "\" (else its last "/") when that is not
// its first character; FALSE when no cut is possible.
BOOL CutLastLevel(CString& path)
{
    int cut = path.ReverseFind('\\');
    if (cut <= 0) cut = path.ReverseFind('/');
    if (cut <= 0) return FALSE;
    path = path.Left(cut);
    return TRUE;
}

// A protected access list for the administrators and, when it can be looked
// up, the service account; null when none can be made.
PSECURITY_DESCRIPTOR MakeQuarantineSecurity(LPCSTR pszAccount)
{
    CString sddl = "D:P(A;OICI;FA;;;BA)";
    if (pszAccount && *pszAccount) {
        BYTE sid[SECURITY_MAX_SID_SIZE];
        char domain[256];
        DWORD cbSid = sizeof(sid), cchDomain = sizeof(domain);
        SID_NAME_USE use;
        LPSTR text = nullptr;
        if (LookupAccountNameA(nullptr, pszAccount, sid, &cbSid, domain, &cchDomain, &use) &&
            ConvertSidToStringSidA(sid, &text)) {
            sddl += CString("(A;OICI;FA;;;") + text + ")";
            LocalFree(text);
        } else {
            CString s;
            s.Format("<Server::MakeQtineDirectory> Service account %s not found (%lu); the folders are for the "
                     "administrators only.",
                     pszAccount, GetLastError());
            CDebugOut::Trace(s);
        }
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd, nullptr)) return nullptr;
    return sd;
}

std::wstring Wide(LPCSTR psz)
{
    int n = MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0);
    std::wstring w(n > 0 ? n : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, psz, -1, w.data(), n);
    return w;
}

}  // namespace

HRESULT Server::MakeQtineDirectory(LPCSTR pszPath)
{
    std::list<CString> missing;
    CString path = pszPath ? pszPath : "";
    while (!path.IsEmpty() && !IsFolder(path)) {
        missing.push_front(path);
        if (!CutLastLevel(path)) break;
    }
    WriteUninstallString(CVX_UNINST_QUARANTINE, CVX_UNINST_EXISTS, missing.empty() ? CVX_UNINST_YES : CVX_UNINST_NO);
    WriteUninstallString(CVX_UNINST_QUARANTINE, CVX_UNINST_TYPE, CVX_UNINST_TYPE_DIRECTORY);
    WriteUninstallInt(CVX_UNINST_QUARANTINE, CVX_UNINST_DIRCOUNT, int(missing.size()));
    if (missing.empty()) return S_OK;
    WriteUninstallString(CVX_UNINST_QUARANTINE, CVX_UNINST_QTINE_DIRECTORY, pszPath);

    PSECURITY_DESCRIPTOR sd = MakeQuarantineSecurity(Account);
    if (!sd) return HrFromWin32(GetLastError());
    SECURITY_ATTRIBUTES sa = {sizeof sa, sd, FALSE};
    HRESULT hr = S_OK;
    int n = 0;
    for (const CString& dir : missing) {
        DWORD dwError = CreateDirectoryA(dir, &sa) ? 0 : GetLastError();
        if (dwError) {
            hr = HrFromWin32(dwError);
            break;
        }
        CString key;
        key.Format(CVX_UNINST_DIR_N, ++n);
        WriteUninstallString(CVX_UNINST_QUARANTINE, key, dir);
    }
    LocalFree(sd);
    return hr;
}

HRESULT Server::MakeQtineDatabase(LPCSTR pszPath)
{
    CString path = pszPath ? pszPath : "";
    const std::wstring wide = Wide(path);
    UINT nMessage = 0;
    const bool exists = GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
    if (exists) {
        if (m_pfnDoCheckDatabase && !reinterpret_cast<PFN_ZYTDB_CHECK>(m_pfnDoCheckDatabase)(wide.c_str()))
            nMessage = IDS_QTINE_DB_CHECK_FAILED;
    } else if (m_pfnDoCreateDatabase && !reinterpret_cast<PFN_ZYTDB_CREATE>(m_pfnDoCreateDatabase)(wide.c_str())) {
        nMessage = IDS_QTINE_DB_CREATE_FAILED;
    }
    if (nMessage) {
        CString fmt, s;
        fmt.LoadString(nMessage);
        s.Format(fmt, path.GetString());
        if (g_MsgBox) g_MsgBox->Show(s, MB_ICONHAND, IDOK, 101);
        return E_FAIL;
    }
    WriteUninstallString(CVX_UNINST_QUARANTINE, CVX_UNINST_EXISTS, exists ? CVX_UNINST_YES : CVX_UNINST_NO);
    WriteUninstallString(CVX_UNINST_QUARANTINE, CVX_UNINST_TYPE, CVX_UNINST_TYPE_DATABASE);
    if (!exists) WriteUninstallString(CVX_UNINST_QUARANTINE, CVX_UNINST_QTINE_DATABASE, path);
    return S_OK;
}

HRESULT Server::AddQtineDirectory()
{
    try {
        CDebugOut::Trace("Server::AddQtineDirectory START");
        HRESULT hr = MakeQtineDirectory(QTine);
        CDebugOut::Trace("Server::AddQtineDirectory END");
        return hr;
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", "Quarantine", __LINE__));
        return E_FAIL;
    }
}

HRESULT Server::AddQtineDatabase()
{
    try {
        CDebugOut::Trace("Server::AddQtineDatabase START");
        // The library that the set-up's first phase loaded went with its
        // Server; without it the database would never be made.
        if (!m_hSchemaDll) {
            CString s;
            s.Format("<Server::AddQtineDatabase> LoadSchemaLibrary returned %#x", unsigned(LoadSchemaLibrary()));
            CDebugOut::Trace(s);
        }
        HRESULT hr = MakeQtineDatabase(QTine);
        CDebugOut::Trace("Server::AddQtineDatabase END");
        return hr;
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", "Quarantine", __LINE__));
        return E_FAIL;
    }
}

void GetSchemaDllPath(CString& strPath)
{
    strPath.Empty();
    HKEY h = nullptr;
    // Opened, never created: a read must not leave the key behind.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_LOGDB_KEY, 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return;
    DWORD type = 0, cb = 0;
    if (RegQueryValueExA(h, CVX_SCHEMADLL_VALUE, nullptr, &type, nullptr, &cb) == ERROR_SUCCESS && type == REG_SZ &&
        cb) {
        std::vector<char> buf(cb + 1, '\0');
        if (RegQueryValueExA(h, CVX_SCHEMADLL_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &cb) ==
            ERROR_SUCCESS)
            strPath = buf.data();
    }
    RegCloseKey(h);
}

HRESULT Server::LoadSchemaLibrary()
{
    FreeSchemaLibrary();
    CString path;
    GetSchemaDllPath(path);
    if (path.IsEmpty() || !(m_hSchemaDll = LoadLibraryA(path))) return kSchemaLibraryNotLoaded;
    m_pfnDoCreateDatabase = GetProcAddress(m_hSchemaDll, ZYTDB_CREATE_ENTRY);
    m_pfnDoCheckDatabase = GetProcAddress(m_hSchemaDll, ZYTDB_CHECK_ENTRY);
    return m_pfnDoCreateDatabase && m_pfnDoCheckDatabase ? S_OK : HRESULT(ERROR_PROC_NOT_FOUND);
}

void Server::FreeSchemaLibrary()
{
    if (m_hSchemaDll) FreeLibrary(m_hSchemaDll);
    m_hSchemaDll = nullptr;
    m_pfnDoCreateDatabase = m_pfnDoCheckDatabase = nullptr;
}

void Server::GetLogAndQuarantineBinFolder(CString& strFolder)
{
    CString path;
    GetSchemaDllPath(path);
    int slash = path.ReverseFind('\\');
    if (!path.IsEmpty() && slash >= 0) {
        strFolder = path.Left(slash + 1);
        return;
    }
    CString dir = Dir;
    int a = dir.ReverseFind('\\');
    if (a < 0) {
        strFolder.Empty();
        return;
    }
    dir = dir.Left(a);
    int b = dir.ReverseFind('\\');
    strFolder = b < 0 ? CString() : dir.Left(b) + "\\Log and Quarantine\\bin\\i386\\";
}
