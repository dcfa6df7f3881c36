// The store's VSAPI registration (the values under its Pestscan key that make
// the store load the scan library) and the importer of "REGEDIT4" registry
// scripts. Flat: nothing is kept beyond a call. A null or empty server name
// is the local computer.
#pragma once

#include <windows.h>

#include "../platform/exchange/ExchangeNames.h"

#define CVX_PESTSCAN_KEY exchange::kPestscanKey

class VsapiRegistration {
public:
    explicit VsapiRegistration(LPCSTR pszServer);

    // Each returns the result of reaching the key (0 or a Win32 error);
    // errors of single values are ignored.
    LONG Read();
    LONG Write();
    LONG Delete();  // the values only; the key stays

    BOOL Enabled = FALSE;
    char Library[260] = {};
    char Parameters[260] = {};
    char Vendor[260] = "ZYT";
    DWORD Version = 0;
    BOOL BackgroundScanning = FALSE;

private:
    char m_szServer[260] = {};
};

// 1 when the file was read to its end; 0 when it cannot be opened or its
// first line is not "REGEDIT4".
int ImportRegistryScript(LPCSTR pszFile, LPCSTR pszServer);
// 1 on success (or nothing to write), 2 on failure.
int SetRegStringValue(HKEY hRoot, LPCSTR pszKey, LPCSTR pszName, LPCSTR pszText);
int SetRegDwordValue(HKEY hRoot, LPCSTR pszKey, LPCSTR pszName, DWORD dwValue);
int SetRegBinaryValue(HKEY hRoot, LPCSTR pszKey, LPCSTR pszName, const BYTE* pb, DWORD cb);
// 2 missing (or longer than asked), 1 equal or of another type, 0 different.
int CompareRegDwordValue(HKEY hRoot, LPCSTR pszKey, LPCSTR pszName, DWORD dwValue);
int CompareRegBinaryValue(HKEY hRoot, LPCSTR pszKey, LPCSTR pszName, const BYTE* pb, DWORD cb);
void TrimLineEnd(char* pszText);

// One value line of a script parsed: kind 0 not a value this importer
// writes, 1 string, 2 DWORD, 3 binary; false for a value line whose data
// is malformed (bad hex, too many digits), which is then not written.
struct RegScriptValue {
    int kind = 0;
    char name[512] = {};
    char text[512] = {};
    DWORD dword = 0;
    BYTE bytes[256] = {};
    DWORD count = 0;
};
bool ParseRegScriptValue(const char* pszLine, RegScriptValue& v);
