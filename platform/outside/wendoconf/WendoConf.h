// The download settings library "wendoconf.dll" as its callers see it: the
// export "Configure" and its parameter block. The block's text holds one line
// "s%d=SERVER" per server, then "/source=W" or "/source=O" and "/rootkey=KEY"
// (the key below HKEY_LOCAL_MACHINE of each server), each ended by CR LF.
#pragma once

#include <windows.h>

#ifndef RC_INVOKED
// 28 bytes in the 32-bit build; the text's address is pointer-sized, so the
// 64-bit build's block is larger (cbSize says which).
struct WENDOCONF_BLOCK {
    DWORD cbSize;
    DWORD dwReserved1;    // 0
    DWORD dwVersion;      // 1
    LPCSTR pszParameters;
    DWORD dwReserved2;    // 0
    BYTE abUnused[8];
};
#if !defined(_WIN64)
static_assert(sizeof(WENDOCONF_BLOCK) == 28, "the block's 32-bit size");
#endif

// Shows the settings dialog over the first server's values and writes what
// the administrator accepted to every server's key. TRUE when the settings
// were saved on every server; FALSE when cancelled, for a block it does not
// understand, or when a server's key could not be written.
typedef BOOL(WINAPI* PFN_WENDOCONF_CONFIGURE)(const WENDOCONF_BLOCK* pBlock);

#endif

#define WENDOCONF_LIBRARY "wendoconf.dll"
#define WENDOCONF_DOWNLOAD_LIBRARY "wendolib.dll"
#define WENDOCONF_ENTRY "Configure"
// The dialog's caption and controls, for its callers' tests.
#define WENDOCONF_CAPTION "Download Settings"
#define WENDOCONF_IDC_SERVER 1001
#define WENDOCONF_IDC_FOLDER 1002
#define WENDOCONF_IDC_USEPROXY 1003
#define WENDOCONF_IDC_PROXY 1004
#define WENDOCONF_IDC_PROXYPORT 1005
#define WENDOCONF_IDC_SERVERS 1006
