// CPolicyLogFile: the policy server's own log file, switched on by the
// product values "DebugOn" and "DebugPath" (looked at no more than once per
// 5000 ms while off; once open it stays open until the process ends).
// PolicyTrace formats a line into it. Write may be called from any thread.
#pragma once

#include <windows.h>

#include <afx.h>

class CPolicyLogFile {
public:
    CPolicyLogFile();
    virtual ~CPolicyLogFile();
    CPolicyLogFile(const CPolicyLogFile&) = delete;
    CPolicyLogFile& operator=(const CPolicyLogFile&) = delete;

    void Write(LPCSTR pszText);
    // 0 open, 1 off, else the HRESULT of the last failure to create the file.
    DWORD GetState() const { return m_dwState; }
    CString GetPath() const { return m_strPath; }

    // "%02d:%02d:%02d:%03d %02d-%02d-%04d:%0x: " of a local time and a thread id.
    static CString FormatPrefix(const SYSTEMTIME& st, DWORD dwThreadId);
    static const char s_szHeader[];

private:
    DWORD Open();

    volatile DWORD m_dwState = 1;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    DWORD m_dwLastCheck = 0;
    CString m_strPath;
    CRITICAL_SECTION m_lock;
};

// The process's one log file, made before the program's entry runs.
CPolicyLogFile& PolicyLogFile();

void PolicyTrace(LPCSTR pszFormat, ...);
