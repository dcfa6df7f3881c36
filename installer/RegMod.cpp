// The registry key wrapper (see RegMod.h).
#include "RegMod.h"

#include "DebugOut.h"

#include <vector>

// Without a key each method returns FALSE, so a null m_hKey is a valid state and not an error.
RegMod::RegMod() : m_hKey(nullptr) {}

RegMod::RegMod(LPCSTR pszComputer, HKEY hRoot) : m_hKey(nullptr)
{
    // Accepts the name with or without its backslashes: "SRV1" and "\\SRV1" both connect to
    // "\\SRV1".
    CString strName = pszComputer ? pszComputer : "";
    if (strName.Left(2) != "\\\\") strName = "\\\\" + strName;
    if (RegConnectRegistryA(strName, hRoot, &m_hKey) != ERROR_SUCCESS) {
        m_hKey = nullptr;
        CString s;
        s.Format("Failed to connect to machine %s\n", strName.GetString());
        CDebugOut::Trace(s);
    }
}

RegMod::RegMod(HKEY hParent, LPCSTR pszSubKey) : m_hKey(nullptr)
{
    // Full access is asked for even if the caller only reads, so an account with read rights alone
    // ends up with a null key. The constructor reports nothing; the first method call shows it by
    // FALSE.
    if (RegOpenKeyExA(hParent, pszSubKey, 0, KEY_ALL_ACCESS, &m_hKey) != ERROR_SUCCESS) m_hKey = nullptr;
}

RegMod::~RegMod()
{
    if (m_hKey) RegCloseKey(m_hKey);
}

// Opens the key when it already exists; pdwDisposition tells which happened. On success the new
// handle is the caller's to close, since the destructor closes only m_hKey.
BOOL RegMod::CreateKey(LPCSTR pszSubKey, HKEY* phKey, LPSTR pszClass, DWORD dwOptions, REGSAM samDesired,
                       LPSECURITY_ATTRIBUTES pSecurity, LPDWORD pdwDisposition)
{
    if (phKey) *phKey = nullptr;
    if (!m_hKey || !phKey) return FALSE;
    DWORD dwDisposition = 0;
    if (RegCreateKeyExA(m_hKey, pszSubKey, 0, pszClass, dwOptions, samDesired, pSecurity, phKey, &dwDisposition) !=
        ERROR_SUCCESS) {
        *phKey = nullptr;
        return FALSE;
    }
    if (pdwDisposition) *pdwDisposition = dwDisposition;
    return TRUE;
}

BOOL RegMod::QueryValue(LPCSTR pszName, CString& strValue)
{
    if (!m_hKey) return FALSE;
    DWORD dwType = 0, cb = 0;
    if (RegQueryValueExA(m_hKey, pszName, nullptr, &dwType, nullptr, &cb) != ERROR_SUCCESS || dwType != REG_SZ)
        return FALSE;
    // One byte more than reported: a value stored without its NUL still ends.
    std::vector<char> buf(cb + 1, '\0');
    DWORD cbRead = cb;
    // A value that grew since its size was read no longer fits, the call fails, and strValue stays
    // untouched.
    if (RegQueryValueExA(m_hKey, pszName, nullptr, &dwType, reinterpret_cast<LPBYTE>(buf.data()), &cbRead) !=
            ERROR_SUCCESS ||
        dwType != REG_SZ)
        return FALSE;
    buf[cbRead < cb ? cbRead : cb] = '\0';
    strValue = buf.data();
    return TRUE;
}

BOOL RegMod::SetValue(LPCSTR pszName, LPCSTR pszValue)
{
    if (!m_hKey) return FALSE;
    const char* p = pszValue ? pszValue : "";
    // The size counts the NUL, so "abc" is stored as 4 bytes. A null pszValue stores an empty
    // string and does not delete the value.
    if (RegSetValueExA(m_hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(p), DWORD(strlen(p) + 1)) !=
        ERROR_SUCCESS) {
        CDebugOut::Trace("RegMod::SetValue failed to modify Value\n");
        return FALSE;
    }
    return TRUE;
}

BOOL RegMod::SetValue(LPCSTR pszName, DWORD dwValue)
{
    if (!m_hKey) return FALSE;
    if (RegSetValueExA(m_hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof dwValue) !=
        ERROR_SUCCESS) {
        CDebugOut::Trace("RegMod::SetValue failed to modify Value\n");
        return FALSE;
    }
    return TRUE;
}

BOOL RegMod::DeleteKey(LPCSTR pszSubKey)
{
    if (!m_hKey) return FALSE;
    // RegDeleteKey refuses a key that still has subkeys, so these must be deleted first.
    if (RegDeleteKeyA(m_hKey, pszSubKey) != ERROR_SUCCESS) {
        CDebugOut::Trace("RegMod::DeleteKey failed\n");
        return FALSE;
    }
    return TRUE;
}
