// CEseLog and EseTrace (see EseLog.h).
#include "EseLog.h"
#include "LockGuard.h"
#include "ProductKey.h"
#include "WaitTimes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Writes timestamped lines to a temporary file while a registry switch is on. A line passes from
// EseTrace or WriteFormat to WriteTraceLine, which first calls Refresh; at intervals that rereads
// the switches and opens or closes the file to match. Status and file handle together form the
// state: writing needs a status of 0 and an open file, which stays open between lines.
const char kHeader[] = "Corvane for Exchange LogFile (ESE)\r\n\r\n";

// Constructed in this order when the library loads.
CEseLog g_mainLog("CVX", FALSE);
CEseLog g_dumpLog("KZT", FALSE);

bool ReadSwitch(HKEY hKey, const char* pszName)
{
    DWORD dw = 0, cb = sizeof dw;
    return RegQueryValueExA(hKey, pszName, nullptr, nullptr, reinterpret_cast<BYTE*>(&dw), &cb) == ERROR_SUCCESS &&
           dw != 0;
}

bool WriteAll(HANDLE h, const char* p, DWORD cb)
{
    DWORD done = 0;
    return WriteFile(h, p, cb, &done, nullptr) && done == cb;
}

} // namespace

CEseLog& EseMainLog() { return g_mainLog; }
CEseLog& EseDumpLog() { return g_dumpLog; }

// The status starts at 1 and the interval at the construction time, so lines written before the
// first check are dropped, even with bForced set.
CEseLog::CEseLog(const char* pszPrefix, BOOL bForced) : m_dwLastCheck(GetTickCount()), m_bForced(bForced)
{
    InitializeCriticalSection(&m_cs);
    std::snprintf(m_szPrefix, sizeof m_szPrefix, "%s", pszPrefix ? pszPrefix : "CVX");
}

CEseLog::~CEseLog()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    DeleteCriticalSection(&m_cs);
}

ULONG CEseLog::Refresh()
{
    DWORD now = GetTickCount();
    // The unsigned difference stays right when the tick count wraps to 0. Between checks the last
    // status is returned unchanged.
    if (now - m_dwLastCheck < CvxWaitMs(5000))
        return m_ulStatus;
    m_dwLastCheck = now;

    // The switches are read without the lock; only the file is guarded.
    ULONG ulStatus = m_ulStatus;
    char szFolder[262] = {};
    HKEY hKey;
    // If the key does not open, the previous status stands. A missing folder value leads to the
    // temp folder further down.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
        ulStatus = ReadSwitch(hKey, CVX_DEBUG_ON_VALUE) || ReadSwitch(hKey, "DebugOnESE") ? 0 : 1;
        DWORD cb = 261;
        if (RegQueryValueExA(hKey, CVX_DEBUG_PATH_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(szFolder), &cb) !=
            ERROR_SUCCESS)
            szFolder[0] = 0;
        szFolder[261] = 0;
        RegCloseKey(hKey);
    }
    if (m_bForced)
        ulStatus = 0;

    CLockGuard guard(&m_cs);
    guard.Lock();
    if (ulStatus == 0 && m_hFile == INVALID_HANDLE_VALUE) {
        if (!szFolder[0])
            GetTempPathA(sizeof szFolder, szFolder);
        char szName[MAX_PATH + 16] = {};
        if (!GetTempFileNameA(szFolder, m_szPrefix, 0, szName)) {
            ulStatus = HRESULT_FROM_WIN32(GetLastError());
        } else {
            // GetTempFileNameA with 0 as its number has already created the file under a unique
            // name, so this opens that file.
            m_hFile = CreateFileA(szName, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
            if (m_hFile == INVALID_HANDLE_VALUE)
                ulStatus = HRESULT_FROM_WIN32(GetLastError());
            else
                WriteAll(m_hFile, kHeader, sizeof kHeader - 1);
        }
    } else if (ulStatus != 0 && m_hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
    // Holds 0, 1 or the error of a failed open. A check that finds the switch on starts from 0
    // again, so it retries the open.
    m_ulStatus = ulStatus;
    return ulStatus;
}

BOOL CEseLog::IsOn() { return m_ulStatus == 0 && m_hFile != INVALID_HANDLE_VALUE; }

void CEseLog::WriteTraceLine(const char* pszText)
{
    if (Refresh() != 0 || !pszText)
        return;
    SYSTEMTIME t;
    GetLocalTime(&t);
    char szPrefix[80];
    std::snprintf(szPrefix, sizeof szPrefix, "%02d:%02d:%02d:%03d %02d-%02d-%04d:%0lx: ", t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds, t.wMonth, t.wDay, t.wYear,
                  static_cast<unsigned long>(GetCurrentThreadId()));
    CLockGuard guard(&m_cs);
    guard.Lock();
    // Tested again under the lock, since another thread may have closed the file after Refresh
    // returned.
    if (m_ulStatus == 0 && m_hFile != INVALID_HANDLE_VALUE && WriteAll(m_hFile, szPrefix, std::strlen(szPrefix)) &&
        WriteAll(m_hFile, pszText, std::strlen(pszText)))
        WriteAll(m_hFile, "\r\n", 2);
}

void CEseLog::WriteFormat(const char* pszFormat, ...)
{
    char szText[2048] = {};
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(szText, sizeof szText, pszFormat, args);
    va_end(args);
    WriteTraceLine(szText);
}

void CEseLog::HexDump(const BYTE* pData, ULONG cb)
{
    // This line also runs Refresh, so the IsOn test below sees the current state before the dump
    // is built.
    WriteFormat("HEXTrace-Init");
    if (!IsOn())
        return;
    if (!cb || !pData) {
        WriteFormat("HEXTrace COMPLETED - excepted: %d", 0);
        return;
    }
    WriteFormat("HEXTrace STARTING - len:%d", static_cast<int>(cb));
    std::string hex, chars;
    for (ULONG i = 0; i < cb; ++i) {
        char b[8];
        std::snprintf(b, sizeof b, "%02X ", pData[i]);
        hex += b;
        signed char c = static_cast<signed char>(pData[i]);
        // Bytes from 80 hex up are negative as signed char and become dots like the control
        // characters; 7F is kept.
        chars += c == 0 || c < 32 ? '.' : static_cast<char>(c);
        if ((i + 1) % 16 == 0 || i + 1 == cb) {
            // Pads a short last row so that its text lines up: of 20 bytes the second row holds 4,
            // so 12 blanks of three characters follow. A full row gets none.
            for (ULONG pad = (i + 1) % 16 ? 16 - (i + 1) % 16 : 0; pad; --pad)
                hex += "   ";
            WriteFormat("%s  %s", hex.c_str(), chars.c_str());
            hex.clear();
            chars.clear();
        }
    }
    WriteFormat("HEXTrace COMPLETED - excepted: %d", 0);
}

void EseTrace(const char* pszFormat, ...)
{
    char szText[2048] = {};
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(szText, sizeof szText, pszFormat, args);
    va_end(args);
    g_mainLog.WriteTraceLine(szText);
}
