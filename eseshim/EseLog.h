// CEseLog: the shim's own trace files (it runs inside the store and keeps
// its own), switched by "DebugOn" or "DebugOnESE" under the product key and
// re-read at most once per check interval; EseTrace writes one line to the
// main log. Any thread: the file is opened, closed and written under the
// object's lock.
#pragma once

#include <windows.h>

class CEseLog {
public:
    CEseLog() : CEseLog("CVX", FALSE) {}
    CEseLog(const char* pszPrefix, BOOL bForced);
    virtual ~CEseLog();
    CEseLog(const CEseLog&) = delete;
    CEseLog& operator=(const CEseLog&) = delete;

    ULONG Refresh();
    BOOL IsOn();
    void WriteTraceLine(const char* pszText);
    void WriteFormat(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
    void HexDump(const BYTE* pData, ULONG cb);

private:
    ULONG m_ulStatus = 1;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    CRITICAL_SECTION m_cs;
    volatile DWORD m_dwLastCheck;
    char m_szPrefix[8] = {};
    BOOL m_bForced;
};

// The main log ("CVX") and the sender-dump log ("KZT").
CEseLog& EseMainLog();
CEseLog& EseDumpLog();

// The shim-wide trace call: one line, at most 2047 characters, to the main log.
void EseTrace(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
