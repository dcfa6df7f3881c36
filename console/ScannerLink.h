// The console's side of the command-line scanner's protocol: its command
// line, the command texts, the names of the two mailslots and the write to
// a mailslot. Names and words come from ScannerCommands.h. Any thread.
#pragma once

#include <afx.h>

// Whether a server name can go on the scanner's command line and into a
// mailslot name: 1 to 63 letters, digits, '-', '_' or '.'.
BOOL IsValidServerName(LPCSTR pszServer);

// "\"<folder>brelm.exe\" /NOGUI /TYPE=Manual /APPID=ALONE /REMOTE=<server> "
// and the switches; the folder ends in a backslash.
CString ScannerCommandLine(LPCSTR pszProgramFolder, LPCSTR pszServer, LPCSTR pszSwitches);

// "<word><computer><<tick>>", as "SCAN%s<%d>".
CString ScannerCommandText(LPCSTR pszWord, LPCSTR pszComputer, DWORD dwTick);

// "\\<server>\mailslot\<run id>\CRVScanNow".
CString ScannerCommandMailslot(LPCSTR pszServer, LPCSTR pszRunId);
// "\\.\mailslot\<run id>\CRVDMessage".
CString ScannerMessageMailslot(LPCSTR pszRunId);

// The server part of a command mailslot: "." unless in remote mode with
// another computer than this one (compared byte for byte).
CString ScannerTargetServer(BOOL bRemote, LPCSTR pszServer, LPCSTR pszOwnComputer);

// Opens the mailslot (share read and write, open existing) and writes the
// bytes in one write. 0, or the Win32 error of the open or the write as an
// HRESULT (0x8007xxxx).
HRESULT WriteMailslotBytes(LPCSTR pszName, const void* pData, DWORD cbData);

// Writes the command "<word><computer><<tick>>" to the scanner's command
// mailslot as the scanner reads it: SCAN without a terminating zero byte,
// STOP, PAUS and EXIT with one. 0 or the failure as WriteMailslotBytes.
HRESULT SendScannerCommand(LPCSTR pszSlot, LPCSTR pszWord, LPCSTR pszComputer, DWORD dwTick);

// The console computer's own name.
CString OwnComputerName();
