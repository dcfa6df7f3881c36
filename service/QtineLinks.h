// What the quarantine road needs of the service object: its program folder,
// stop event and stopping flag, the performance counter entry, the
// quarantine and settings locks, the configuration and the language texts.
// The application object fills one and keeps it alive while the quarantine
// thread runs; read from the quarantine thread only.
#pragma once

#include <afx.h>

#include <mapix.h>

#include <vector>

class CConfigObject;
class CNotifyObject;

typedef void(__cdecl* PFN_QtineIncCounter)(DWORD dwCounter, DWORD dwAmount);

struct CQtineLinks {
    CString strProgramFolder;                    // the executable's folder, ending in '\'
    HANDLE hStopEvent = nullptr;                 // manual reset
    volatile LONG* plStopping = nullptr;         // the service's stopping flag
    PFN_QtineIncCounter pfnIncCounter = nullptr; // vnapperf's IncCounter, null without it
    CRITICAL_SECTION* pQuarantineLock = nullptr; // taken only by the quarantine round
    CRITICAL_SECTION* pSettingsLock = nullptr;   // around every read of the configuration
    CConfigObject* pConfig = nullptr;
    volatile LONG* plConfigLoaded = nullptr;     // non-zero once pConfig holds a load; null: it does
    HINSTANCE hLanguage = nullptr;               // the language resource DLL, may be null
    CString strServer;                           // empty: this computer
    void (*pfnGetInstalledForms)(void* pContext) = nullptr;
    void* pFormsContext = nullptr;

    BOOL Stopping() const { return plStopping && *plStopping; }
    BOOL ConfigLoaded() const { return !plConfigLoaded || *plConfigLoaded; }
    // Configuration values read under the settings lock (0 or empty when unreadable).
    ULONG ConfigLong(ULONG ulTag) const;
    CString ConfigText(ULONG ulTag) const;
    // Copies of the notification list's entries (display name, address, type).
    struct Party {
        CString strName, strAddress, strType;
    };
    std::vector<Party> NotifyList() const;
    // A language text: from the language DLL, else the built-in English one.
    CString Text(UINT nId) const;
};

// Applies a language format: each "%s" takes the next argument (an empty one
// when they run out), "%%" is one '%', any other '%' stays as it is. Never
// reads past the arguments given, whatever the format holds.
CString QtineFormat(const CString& strFormat, const std::vector<CString>& args);
CString QtineFormat1(const CString& strFormat, LPCSTR pszArg);
