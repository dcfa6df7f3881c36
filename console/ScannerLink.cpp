// Command line, command texts and mailslots of the scanner, as the console
// uses them.
#include "ScannerLink.h"

#include <cstring>

#include "ScannerCommands.h"

BOOL IsValidServerName(LPCSTR pszServer)
{
    if (!pszServer) return FALSE;
    size_t n = 0;
    for (LPCSTR p = pszServer; *p; ++p, ++n) {
        char c = *p;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        // Here n counts the characters already accepted, so the 64th, met with n = 63, is refused
        // and 63 is the longest valid name.
        if (!ok || n >= 63) return FALSE;
    }
    return n > 0;
}

CString ScannerCommandLine(LPCSTR pszProgramFolder, LPCSTR pszServer, LPCSTR pszSwitches)
{
    CString str;
    // The folder must end with a backslash, because the program name follows it directly. The
    // server name is put in without quotes, so it must not contain spaces.
    str.Format("\"%sbrelm.exe\" " CVX_SCANNER_NOGUI " " CVX_SCANNER_TYPE_SWITCH CVX_SCANNER_TYPE_MANUAL
               " " CVX_SCANNER_APPID_SWITCH CVX_SCANNER_APPID_ALONE " " CVX_SCANNER_REMOTE_SWITCH "%s %s",
               pszProgramFolder, pszServer, pszSwitches);
    return str;
}

CString ScannerCommandText(LPCSTR pszWord, LPCSTR pszComputer, DWORD dwTick)
{
    CString str;
    str.Format("%s" CVX_SCANNER_COMMAND_FORMAT, pszWord, pszComputer, static_cast<int>(dwTick));
    return str;
}

CString ScannerCommandMailslot(LPCSTR pszServer, LPCSTR pszRunId)
{
    CString str;
    str.Format(CVX_SCANNER_MAILSLOT_FORMAT, pszServer, pszRunId);
    return str;
}

CString ScannerMessageMailslot(LPCSTR pszRunId)
{
    CString str;
    str.Format(CVX_SCANNER_MESSAGE_MAILSLOT_FORMAT, pszRunId);
    return str;
}

CString ScannerTargetServer(BOOL bRemote, LPCSTR pszServer, LPCSTR pszOwnComputer)
{
    // A dot stands for the local computer in a mailslot path. The comparison is case-sensitive:
    // with own name "SRV1", "SRV1" gives "." but "srv1" is returned as it is.
    if (!bRemote || !pszServer || !*pszServer || std::strcmp(pszServer, pszOwnComputer ? pszOwnComputer : "") == 0) return CString(".");
    return CString(pszServer);
}

HRESULT WriteMailslotBytes(LPCSTR pszName, const void* pData, DWORD cbData)
{
    HANDLE h = CreateFileA(pszName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    DWORD cbPut = 0;
    HRESULT hr = S_OK;
    // The error is taken before CloseHandle, which could overwrite it.
    if (!WriteFile(h, pData, cbData, &cbPut, nullptr)) hr = HRESULT_FROM_WIN32(GetLastError());
    CloseHandle(h);
    return hr;
}

CString OwnComputerName()
{
    char sz[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // The size is in characters, which equals sizeof for a char array.
    DWORD cch = sizeof sz;
    if (!GetComputerNameA(sz, &cch)) return CString();
    return CString(sz);
}

HRESULT SendScannerCommand(LPCSTR pszSlot, LPCSTR pszWord, LPCSTR pszComputer, DWORD dwTick)
{
    const CString text = ScannerCommandText(pszWord, pszComputer, dwTick);
    // The scan command goes out without its terminating null, the other words with it: a text of
    // 20 characters is sent as 20 or 21 bytes.
    const bool bZero = std::strcmp(pszWord, CVX_SCANNER_SCAN) != 0;
    return WriteMailslotBytes(pszSlot, static_cast<LPCSTR>(text), static_cast<DWORD>(text.GetLength()) + (bZero ? 1 : 0));
}
