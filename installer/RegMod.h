// RegMod: one open key of the local or a named computer's registry, closed
// when the object is destroyed. An object that holds no key answers every
// operation with FALSE and changes nothing. Not shared between threads.
#pragma once

#include <afx.h>

class RegMod {
public:
    RegMod();
    // Connects to a root key of the computer's registry ("\\" put in front
    // of a name that lacks it).
    RegMod(LPCSTR pszComputer, HKEY hRoot);
    // Opens an existing subkey with full access.
    RegMod(HKEY hParent, LPCSTR pszSubKey);
    virtual ~RegMod();
    RegMod(const RegMod&) = delete;
    RegMod& operator=(const RegMod&) = delete;

    HKEY GetKey() const { return m_hKey; }
    BOOL IsOpen() const { return m_hKey != nullptr; }
    // Where CreateKey may hand its new key, which this object then owns.
    HKEY* GetKeyAddress() { return &m_hKey; }

    BOOL CreateKey(LPCSTR pszSubKey, HKEY* phKey, LPSTR pszClass, DWORD dwOptions, REGSAM samDesired,
                   LPSECURITY_ATTRIBUTES pSecurity, LPDWORD pdwDisposition);
    // TRUE only for a REG_SZ value; a value stored without its NUL is
    // terminated all the same.
    BOOL QueryValue(LPCSTR pszName, CString& strValue);
    BOOL SetValue(LPCSTR pszName, LPCSTR pszValue);
    BOOL SetValue(LPCSTR pszName, DWORD dwValue);
    BOOL DeleteKey(LPCSTR pszSubKey);

private:
    HKEY m_hKey;
};
