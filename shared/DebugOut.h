// CDebugOut: the process's trace file, switched on by the product values
// "DebugOn" and "DebugPath" (read once, when the module loads). Trace may be
// called from any thread; lines never interleave and one process makes at
// most one file. GetAppVersion: the running program's path and FileVersion.
#pragma once

#include <afx.h>

class CDebugOut {
public:
    CDebugOut();
    ~CDebugOut();
    CDebugOut(const CDebugOut&) = delete;
    CDebugOut& operator=(const CDebugOut&) = delete;

    static void Trace(LPCSTR pszText);
    static void Trace(DWORD dwValue);  // as "%#x"
    static void Trace(const CString& strText);

private:
    static BOOL CreateLogFile();
    static void LogToFile(const CString& strLine);

    static DWORD m_dwDebug;
    static CString m_strDebugPath;  // folder of the file; empty: the temporary folder
    static CStdioFile* m_pFile;
};

void GetAppVersion(CString& strPath, CString& strVersion);

// A new file (never one that exists already) in the folder, with the
// temporary-name service's name for the prefix and the security of the SDDL
// text, open for reading and writing and shared for reading; its path into
// *pPath. Invalid handle on failure.
HANDLE CvxCreateUniqueFile(LPCSTR pszFolder, LPCSTR pszPrefix, LPCSTR pszSecurity, CString* pPath);
