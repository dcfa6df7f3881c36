// CGScanner: the body-scan DLL's one scanner per process. Binds and
// initialises the engine Torscan32, reads the on-access block and the
// registry options, counts the process as an engine holder, runs the update
// listener, binds the outbreak and performance DLLs, and numbers tickets.
// Locks: the main lock (load, reload, unload), the scan-count lock (start of
// a scan against the unload), the ticket lock; any caller thread.
#pragma once

#include <windows.h>
#include "OnAccessBlock.h"
#include "SharedCounter.h"
#include "Torscan32.h"
#include <string>

class COBInterface;

// The computer-wide ticket count shared by every scanner (see CreateTicketNumber).
#define CVX_TICKETCOUNT_NAME "/SHARE/CORVANE/TICKETCOUNT"

class CGScanner {
public:
    CGScanner();
    virtual ~CGScanner();
    CGScanner(const CGScanner&) = delete;
    CGScanner& operator=(const CGScanner&) = delete;

    static DWORD WINAPI StaticCallBack(void* pUser, WORD wMessage, WORD wWord, DWORD_PTR dwValue);

    BOOL Initialize(const char* pszInstallFolder);  // first client
    BOOL Load();
    BOOL ReInit();
    BOOL UnLoad();
    void Uninit();                                  // last client

    // Scans (CLocalScanner): enter when the engine is loaded, waiting while it
    // is reloaded for an update; false when there is no engine.
    bool BeginScan();
    void EndScan();

    // Settings (on-access block and registry options).
    BOOL InitSharedConfig();
    void RefreshOptions();
    DWORD Heur() const { return Word(&VSCONFIG::Heur, 1); }
    DWORD Macro() const { return Word(&VSCONFIG::Macro, 1); }
    DWORD Zips() const { return Word(&VSCONFIG::Zips, 1); }
    DWORD Lite() const { return Word(&VSCONFIG::Lite, 1); }
    DWORD ScanFilesType() const { return Word(&VSCONFIG::ScanFilesType, 0); }
    DWORD FAM() const { return Word(&VSCONFIG::FAM, 0); }
    DWORD DAM() const { return Word(&VSCONFIG::DAM, 0); }
    DWORD Actions() const;  // the effective action
    // An on-demand scan's own action (an effective action), in place of the
    // block's; 0 gives the block's back.
    void SetActionOverride(DWORD dwAction) { m_dwActionOverride = dwAction; }
    DWORD TrustPGP() const { return Word(&VSCONFIG::TrustPGP, 0); }
    DWORD BlockFlags() const { return Word(&VSCONFIG::BlockFlags, 0); }
    DWORD SubjectFlags() const { return Word(&VSCONFIG::SubjectFlags, 0); }
    DWORD BodyScan() const { return Word(&VSCONFIG::BodyScan, 0); }
    DWORD MsgScanMethod() const { return Word(&VSCONFIG::MsgScanMethod, 0); }
    DWORD MAPP() const { return Word(&VSCONFIG::MAPP, 0); }
    DWORD Jokes() const { return Word(&VSCONFIG::Jokes, 0); }
    std::string QuarantineLocation();
    std::string SubjectArea();               // all 4096 bytes
    std::string BlockExtensionArea();        // all 4096 bytes
    std::string BlockFilenameArea();         // all 4096 bytes
    DWORD BlockSize() const { return Word(&VSCONFIG::BlockSize, 0); }
    std::string TextById(UINT nId);          // stored text, else the language text
    BOOL BlockEncrypted() const { return m_bBlockEncrypted; }
    bool HasView() const { return m_pConfig != nullptr; }
    // Whether items are scanned now: "ScanAlways" is set, the running event
    // exists (*phRunning holds it until the caller closes it), or the event is
    // gone but the block was left by a service that ended without stopping
    // (*pbLeft set): scanning goes on with the settings it published.
    bool ScanningWanted(HANDLE* phRunning, bool* pbLeft) const;

    // Tickets, work folder, reports.
    std::string CreateTicketNumber(const char* pszKind);
    std::string WorkFolder() const;          // install folder + "QtineWrk\"
    BOOL CreateQtineDir();
    void IncCounter(DWORD dwId, DWORD dwAmount);
    BOOL ExposeDataToOutbreak(const char* pszObject, DWORD dwSize, const char* pszVirus, BOOL bInfected, BOOL bAltered);

    DWORD m_dwEngine = 0;
    PFN_AVScanObject m_pfnScan = nullptr;
    DWORD m_dwDatVersion = 0;
    char m_szEngineVersion[64] = {};
    HANDLE m_hEngineMutex = nullptr;
    volatile LONG m_lReloading = 0;
    volatile LONG m_lRunListener = 0;
    CSharedCounter m_counter;

private:
    template <class T>
    DWORD Word(T VSCONFIG::*field, DWORD dwDefault) const
    {
        return m_pConfig ? static_cast<const volatile DWORD&>(m_pConfig->*field) : dwDefault;
    }
    std::string CopyArea(const char* pArea, size_t cb);
    void EndOfLifeNotice(AVEolBlock& eol);
    void SetDone();
    void FreeLanguage();
    void Listen();
    static DWORD WINAPI ListenerThread(void* pThis);

    CRITICAL_SECTION m_csMain, m_csScanCount, m_csTicket;
    volatile LONG m_lActiveScans = 0;
    volatile LONG m_lLoaded = 0;
    WORD m_wInitStatus = 7;
    HMODULE m_hEngine = nullptr;
    PFN_AVInitialise m_pfnInit = nullptr;
    PFN_AVClose m_pfnClose = nullptr;
    char m_szInstall[MAX_PATH] = {};
    char m_szEnginePath[MAX_PATH] = {};
    char m_szComputer[MAX_PATH] = {};
    HMODULE m_hLanguage = nullptr;
    HMODULE m_hPerf = nullptr;
    void(__cdecl* m_pfnIncCounter)(DWORD, DWORD) = nullptr;
    COBInterface* m_pOutbreak = nullptr;
    HANDLE m_hListener = nullptr;
    HANDLE m_hMap = nullptr;
    VSCONFIG* m_pConfig = nullptr;
    BOOL m_bBlockEncrypted = TRUE;
    DWORD m_dwLastRefresh = 0;
    BOOL m_bRefreshed = FALSE;
    long m_lTicketCount = 0;           // when the computer-wide count below is missing
    HANDLE m_hTicketMap = nullptr;
    volatile LONG* m_plTicketCount = nullptr;
    DWORD m_dwEse = 0;
    DWORD m_dwActionOverride = 0;
};

// Process-wide registry options, kept by the settings reader.
extern volatile DWORD g_dwEngineTimeout;
extern volatile DWORD g_dwScanAlways;
extern HMODULE g_hBsModule;   // this DLL
extern HMODULE g_hBsResource; // where language texts come from

std::string BsLanguageText(UINT nId);
void BsReportEvent(WORD wType, DWORD dwId, const char* pszInsert = nullptr);
std::string BsModuleFolder();  // folder of this DLL's file, ending in "\"
