// Path macros and the UNC conversion (see PolicyPaths.h).
#include "PolicyPaths.h"

#include "ClusterSup.h"
#include "PolicyLogFile.h"
#include "ProductKey.h"

#include <algorithm>

namespace {

// Two independent conversions share the small registry reader below. ExpandPathMacros cuts a
// leading macro off the path, has MacroValue look up its text and joins that to the rest.
// ConvertPathToUNC puts a server name and the drive's administrative share in front of a drive
// path, taking the name from the computer or, on a cluster node, from ClusterSup.
const DWORD kPathChars = 260;

// Reads at most 260 bytes; a longer value makes the query fail and counts as missing. strOut is
// written only on success, so callers keep their old text after a failure.
bool ReadRegText(LPCSTR pszKey, LPCSTR pszValue, CString& strOut)
{
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    char buf[kPathChars + 1] = "";
    DWORD cb = kPathChars;
    LONG rc = RegQueryValueExA(hKey, pszValue, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb);
    RegCloseKey(hKey);
    if (rc != ERROR_SUCCESS) return false;
    // Registry strings need not be stored with a terminator, so one is set behind the bytes
    // received; the buffer's extra byte leaves room for it at 260.
    buf[std::min<DWORD>(cb, kPathChars)] = 0;
    strOut = buf;
    return true;
}

// The text a macro stands for; false for an unknown macro or a failed lookup.
bool MacroValue(const CString& strMacro, CString& strValue)
{
    char buf[kPathChars + 1] = "";
    DWORD n = kPathChars;
    if (strMacro.CompareNoCase("<SYSTEM_DRIVE>") == 0) {
        // A failed call returns 0 and is caught by the same test. From "C:\Windows\System32" the
        // first two characters, "C:", are kept.
        if (GetSystemDirectoryA(buf, kPathChars) < 2) return false;
        strValue = CString(buf, 2);
    } else if (strMacro.CompareNoCase("<SYSTEM_ROOT>") == 0) {
        if (!GetWindowsDirectoryA(buf, kPathChars)) return false;
        strValue = buf;
    } else if (strMacro.CompareNoCase("<SYSTEM_DIR>") == 0) {
        if (!GetSystemDirectoryA(buf, kPathChars)) return false;
        strValue = buf;
    } else if (strMacro.CompareNoCase("<TEMP_DIR>") == 0) {
        if (!GetTempPathA(kPathChars, buf)) return false;
        strValue = buf;
    } else if (strMacro.CompareNoCase("<PROGRAM_FILES_DIR>") == 0) {
        return ReadRegText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", strValue);
    } else if (strMacro.CompareNoCase("<PROGRAM_FILES_COMMON_DIR>") == 0) {
        return ReadRegText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir", strValue);
    } else if (strMacro.CompareNoCase("<CORVANE_INSTALLED_DIR>") == 0) {
        return GetConfigDir(strValue) != FALSE;
    } else if (strMacro.CompareNoCase("<COMPUTER_NAME>") == 0) {
        if (!GetComputerNameA(buf, &n)) return false;
        strValue = buf;
    } else if (strMacro.CompareNoCase("<USER_NAME>") == 0) {
        if (!GetUserNameA(buf, &n)) return false;
        strValue = buf;
    } else if (strMacro.CompareNoCase("<DOMAIN_NAME>") == 0) {
        // The value is the host name joined with its domain, such as "srv1.corp.local".
        return GetFullHostName(strValue) != FALSE;
    } else if (strMacro.CompareNoCase("<PUBLIC_FOLDERS>") == 0) {
        // This macro and the next two give fixed '@' markers instead of a file system path, so
        // they need no lookup and cannot fail.
        strValue = "@PR_IPM_SUBTREE_ENTRYID";
    } else if (strMacro.CompareNoCase("<ALL_PUBLIC_FOLDERS>") == 0) {
        strValue = "@PR_IPM_PUBLIC_FOLDERS_ENTRYID";
    } else if (strMacro.CompareNoCase("<FAVORITES>") == 0) {
        strValue = "@PR_IPM_FAVORITES_ENTRYID";
    } else {
        return false;
    }
    return true;
}

}  // namespace

BOOL GetConfigDir(CString& strDir) { return ReadRegText(CVX_PRODUCT_KEY, "ConfigDir", strDir); }

BOOL GetFullHostName(CString& strName)
{
    const char kTcpip[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
    CString strHost, strDomain;
    if (!ReadRegText(kTcpip, "Hostname", strHost)) return FALSE;
    // Domain is read only when DhcpDomain cannot be read. If neither can be, the call fails,
    // whereas a value that is present but empty succeeds and leaves the bare host name.
    if (!ReadRegText(kTcpip, "DhcpDomain", strDomain) && !ReadRegText(kTcpip, "Domain", strDomain)) return FALSE;
    strName = strHost;
    if (!strDomain.IsEmpty()) strName += "." + strDomain;
    return TRUE;
}

HRESULT ExpandPathMacros(LPCSTR pszPath, CString& strOut)
{
    if (!pszPath) return E_INVALIDARG;
    const char* lt = strchr(pszPath, '<');
    if (!lt) return S_OK;
    const char* gt = strchr(pszPath, '>');
    if (lt != pszPath || !gt) return E_INVALIDARG;
    // The '<' is the first character, so the '>' must lie behind it and the length is at least 2.
    // For "<SYSTEM_ROOT>\Temp" the '>' is at index 12, which gives the 13 characters of the macro
    // with both brackets.
    CString strMacro(pszPath, int(gt - pszPath + 1));
    CString strValue;
    if (!MacroValue(strMacro, strValue)) return E_UNEXPECTED;
    // The rest of the path normally brings its own backslash. GetTempPath ends its result with
    // one, so "<TEMP_DIR>\a" would otherwise become "C:\Temp\\a".
    if (!strValue.IsEmpty() && strValue[strValue.GetLength() - 1] == '\\') strValue = strValue.Left(strValue.GetLength() - 1);
    strOut = strValue + (gt + 1);
    return S_OK;
}

HRESULT ConvertPathToUNC(LPCSTR pszPath, CString& strOut)
{
    if (!pszPath) {
        PolicyTrace("<ConvertPathToUNC> Invalid Arg - NULL pointer");
        return E_INVALIDARG;
    }
    PolicyTrace("<ConvertPathToUNC> Start to convert '%s' to UNC", pszPath);
    HRESULT hr = S_OK;
    HKEY hKey;
    DWORD dwOff = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
        DWORD cb = sizeof dwOff, type = 0;
        // Only a readable REG_DWORD can switch the conversion off; a missing value or one of
        // another type leaves it on.
        if (RegQueryValueExA(hKey, "Marlo_disableUNCconversion", nullptr, &type, reinterpret_cast<BYTE*>(&dwOff), &cb) ==
                ERROR_SUCCESS &&
            type == REG_DWORD)
            PolicyTrace("<ConvertPathToUNC> Marlo_disableUNCconversion = %lu", dwOff);
        else
            dwOff = 0;
        RegCloseKey(hKey);
    }
    if (dwOff) {
        // The path is passed on as it came, without trimming or a check of its form. S_FALSE still
        // counts as success for SUCCEEDED.
        strOut = pszPath;
        hr = S_FALSE;
    } else {
        CString strPath = pszPath;
        strPath.TrimLeft();
        strPath.TrimRight();
        char szComputer[17] = "";
        DWORD cb = sizeof szComputer;
        CString strName;
        if (!GetComputerNameA(szComputer, &cb)) {
            hr = HRESULT_FROM_WIN32(GetLastError());
            PolicyTrace("<ConvertPathToUNC> GetComputerName failed = 0x%lx", hr);
        } else if (!*szComputer) {
            hr = E_UNEXPECTED;
        } else {
            strName = szComputer;
            ClusterSup cluster;
            BOOL bNode = FALSE;
            // A failed cluster test is treated like a stand-alone server, and the computer's own
            // name stays in use. Once the node is known to be clustered, any later failure ends
            // the conversion instead of falling back to the node's name.
            if (cluster.CheckCluster(szComputer, &bNode) == 0 && bNode) {
                PolicyTrace("<ConvertPathToUNC> We are running on a cluster");
                DWORD e = cluster.Init();
                if (!e) e = cluster.GetRequiredInfo(strName);
                if (e || strName.IsEmpty()) {
                    // An empty name without an error code needs a failure of its own, because
                    // HRESULT_FROM_WIN32(0) is S_OK.
                    hr = e ? HRESULT_FROM_WIN32(e) : E_UNEXPECTED;
                    PolicyTrace("<ConvertPathToUNC> Clustername retrieval failed with = 0x%lx or empty name retrieved", hr);
                }
            }
        }
        if (SUCCEEDED(hr)) {
            // The length is tested first so that the indexes are valid. Relative paths, "C:temp"
            // and paths already in UNC form are refused.
            if (strPath.GetLength() < 3 || strPath[1] != ':' || strPath[2] != '\\') {
                hr = E_INVALIDARG;
            } else {
                // With the name SRV1, "D:\Store\Log" becomes "\\SRV1\D$\Store\Log"; Mid(2) drops
                // "D:" but keeps the backslash that follows it.
                strOut = "\\\\" + strName + "\\" + CString(strPath[0]) + "$" + strPath.Mid(2);
            }
        }
    }
    PolicyTrace("<ConvertPathToUNC> Completed with hr=0x%lx - value: %s", hr, static_cast<LPCSTR>(strOut));
    return hr;
}
