// Checked registry writes: each returns RegSetValueExA's Win32 error
// (ERROR_SUCCESS when the value was written) and may not be dropped.
// CRegWrites writes several values under one key and keeps the first failure
// with its value's name, for writers that report once for the whole group.
// Header only, so every module that writes the registry can use it.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

[[nodiscard]] inline LONG CvxRegSetBinary(HKEY hKey, LPCSTR pszName, DWORD dwType, const void* pData, DWORD cb)
{
    return RegSetValueExA(hKey, pszName, 0, dwType, static_cast<const BYTE*>(pData), cb);
}

[[nodiscard]] inline LONG CvxRegSetBinary(HKEY hKey, LPCSTR pszName, const void* pData, DWORD cb)
{
    return CvxRegSetBinary(hKey, pszName, REG_BINARY, pData, cb);
}

[[nodiscard]] inline LONG CvxRegSetDword(HKEY hKey, LPCSTR pszName, DWORD dwValue)
{
    return CvxRegSetBinary(hKey, pszName, REG_DWORD, &dwValue, sizeof dwValue);
}

// The text with its terminating zero; dwType REG_SZ or REG_EXPAND_SZ.
[[nodiscard]] inline LONG CvxRegSetText(HKEY hKey, LPCSTR pszName, LPCSTR pszText, DWORD dwType = REG_SZ)
{
    return CvxRegSetBinary(hKey, pszName, dwType, pszText, DWORD(strlen(pszText) + 1));
}

class CRegWrites {
public:
    explicit CRegWrites(HKEY hKey) : m_hKey(hKey) {}

    void Dword(LPCSTR pszName, DWORD dwValue) { Keep(pszName, CvxRegSetDword(m_hKey, pszName, dwValue)); }
    void Text(LPCSTR pszName, LPCSTR pszText) { Keep(pszName, CvxRegSetText(m_hKey, pszName, pszText)); }
    void Binary(LPCSTR pszName, const void* pData, DWORD cb) { Value(pszName, REG_BINARY, pData, cb); }
    void Value(LPCSTR pszName, DWORD dwType, const void* pData, DWORD cb)
    {
        Keep(pszName, CvxRegSetBinary(m_hKey, pszName, dwType, pData, cb));
    }

    // ERROR_SUCCESS when every value was written; else the first failure.
    [[nodiscard]] LONG Result() const { return m_lResult; }
    // The name of the first value that failed ("" when none did).
    LPCSTR FailedName() const { return m_strFailed.c_str(); }

private:
    void Keep(LPCSTR pszName, LONG lResult)
    {
        if (lResult != ERROR_SUCCESS && m_lResult == ERROR_SUCCESS) {
            m_lResult = lResult;
            m_strFailed = pszName;
        }
    }

    HKEY m_hKey;
    LONG m_lResult = ERROR_SUCCESS;
    std::string m_strFailed;
};
