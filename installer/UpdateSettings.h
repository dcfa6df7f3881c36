// CUpdateSettings: the update service's settings ("Update" under a product
// key) carried from an earlier installation to the new one by a converter.
// The four secrets (Rda, Rdb: the codec's binary block; Authentication, bsf:
// its Base64 text) are held, archived and written in their stored forms,
// so a secret is never plain in the set-up archive or in a trace.
// Installer thread only.
#pragma once

#include <afx.h>
#include <afxcoll.h>

#include "UpdateKey.h"

class CUpdateSettings {
public:
    CUpdateSettings();

    // The values of the first machine of the server list (this computer when
    // it is empty); FALSE when the key could not be opened.
    BOOL Read(LPCSTR pszKeyPath);
    // The values to every machine of the server list (this computer, added,
    // when it is empty); a machine that cannot be written is reported and
    // skipped. Always TRUE.
    BOOL Write(LPCSTR pszKeyPath);

    // A stored binary block: its count byte, then the bytes; m_Rda[0] 0 is empty.
    enum { kTextBytes = 255, kBlockBytes = 255 };

    char m_szReservedA[255];
    char m_szReservedB[255];
    char m_szDBServer[255];
    char m_szScriptLoc[255];
    BYTE m_Rda[255];
    BYTE m_Rdb[255];
    char m_szReservedH[255];
    char m_szHttpProxy[255];
    DWORD m_dwHttpPort;
    char m_szFtpProxy[256];
    DWORD m_dwFtpPort;
    char m_szReservedG[256];
    DWORD m_dwReservedC;
    char m_szAuthentication[255];
    DWORD m_dwUseProxy;
    char m_szAsf[255];
    char m_szBsf[255];
    DWORD m_dwSilent;
    DWORD m_dwReservedA;
    DWORD m_dwRandomize;
    DWORD m_dwAtSystemStartup;
    DWORD m_dwDays;
    DWORD m_dwHours;
    DWORD m_dwSchedType;
    char m_szUnitType[4];
    char m_szReservedE[255];
    char m_szSourceDir[255];
    char m_szSource[4];
    DWORD m_dwReservedB;
    char m_szReservedD[255];
    char m_szReservedC[255];
    char m_szReservedF[260];
    CStringList m_ServerList;
    // Httpproxy, asf and bsf were read (from a key or our own archive form):
    // only then are they written, so an earlier version's archive, which
    // lacks them, never overwrites them with empty values.
    BOOL m_bProxyLoginRead = FALSE;
};

// The product key's update settings that every converter writes, and the
// older product key the 4.5 and 4.0.4 converters read.
inline constexpr char kCurrentUpdateKey[] = CVX_UPDATE_KEY;
inline constexpr char kOlderUpdateKey[] = "SOFTWARE\\Quellant\\Corvane Exchange\\Update";
