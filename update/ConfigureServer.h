// CConfigureServer: the update service's command pipe "EXConfigureServer"
// (texts in UpdatePipe.h), one connection and one command at a time on its
// own thread. The pipe is open to the service's own account, the local
// system and the Administrators only; every read and write on it has a time
// limit, and the global scanner lock never outlasts one command.
// The update cycles of REMOTE PATCH and UPDATEFILES are in UpdateCycle.cpp.
#pragma once

#include "UpdServer.h"

#include "SharedCounter.h"

#include <afx.h>

#include <atomic>
#include <string>
#include <vector>

class CConfigureServer : public CWorkerThread {
public:
    CConfigureServer(LPCSTR pszInstallFolder, HMODULE hResources);
    ~CConfigureServer() override;

    DWORD Run() override;

    // TRUE while this server holds the global scanner lock (the service's
    // tick reads it from its own thread).
    BOOL OwnsLock() const { return m_bOwnLock; }
    // Releases the lock if this server still holds it: the end of every
    // command, and the service's stop.
    void ReleaseLock();
    // Connects once to the server's own pipe so that a wait for a client ends.
    static void WakeServer();

    // One command line, as read; the work of each command.
    void ProcessCommand(const std::string& strLine);
    BOOL DoStopScanner();
    void DoStartScanner();
    void DoUpdateFiles();
    void DoApplyRemotePatch();
    void DoPatchFiles();
    void DoQuerySource();
    void DoPutOnline();
    void UpdateClients();
    void DoInstallDir();

    BOOL ReadLine(std::string& strLine);
    BOOL ReadParameterBlock();
    static BOOL WriteText(const std::string& strText);

    // Folders of the update cycle.
    std::string InstallFolder() const { return m_szInstall; }
    std::string UpdateFolder() const { return std::string(m_szInstall) + "Update"; }
    std::string DatFolder() const;

private:
    BOOL CreatePipe();
    void ReadConnectionSettings();
    void InstallStep(const std::string& strSource, const std::vector<std::string>& names, BOOL bWholeSet,
                     BOOL bRemotePatch, BOOL& bEngineFailed);
    // A DAT file UPDATE received, installed as a set is: journal, backups, the engine's test.
    void InstallOneFile(const std::string& strName);
    void ReplyStatus(int nStatus);
    void EngineRejected(HRESULT hr);
    int TryPatching(char chSource, std::string& strNewFolder);
    // An install cut short by a crash (its journal in the DAT folder) is
    // undone under the scanner lock before the first command.
    void RecoverInterruptedInstall();

    CSharedCounter m_counter;
    BOOL m_bCounterOpen = FALSE;
    HANDLE m_hLock = nullptr;
    ULONG m_ulUpdInstall = 0;
    BOOL m_bSingleReply = FALSE;  // UPDATE's one status line
    CString m_strInstallPath;
    std::vector<std::string> m_params;
    char m_szInstall[MAX_PATH] = {};
    std::atomic<BOOL> m_bOwnLock{FALSE};
    HMODULE m_hResources = nullptr;
};

// The progress callback of the update driver during REMOTE PATCH: one
// "PG ..." line per reported step on the client's pipe.
void ProgFunc(const char* pszText1, const char* pszText2, int nType, int nValue);

// The process-wide stop flag of an update: set by ProgFunc when the client
// has gone, cleared at the start of each command and each patch run.
BOOL IsUpdateStopped();
void ClearUpdateStop();

// The engine's load test of a DAT set (folder D) with the engine of folder E.
HRESULT CheckDATvalidity(const std::string& strNewFolder, const std::string& strEngineFolder, HMODULE hResources);
// The store's VSAPI "Version" in step with the engine and DAT files of the folder.
void RevDATVersionInRegistry(const std::string& strFolder, BOOL bExtraDat, BOOL bForced);
