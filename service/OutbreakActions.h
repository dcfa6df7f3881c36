// COutbreakActions: the server of the outbreak pipe "\\.\pipe\Mirlo32\Outbreak"
// (line form shared/OutbreakPipe.h). One server thread, one client at a
// time; each command runs under the settings lock from its first read to
// the save and publication of what it changed.
#pragma once

#include <afx.h>

#include <string>
#include <vector>

class CConfigObject;

struct COutbreakLinks {
    CConfigObject* pConfig = nullptr;
    CRITICAL_SECTION* pSettingsLock = nullptr;  // recursive; the save callback may take it too
    HANDLE hListenerStop = nullptr;             // manual reset; ends the server
    CString strProgramFolder;                   // the executable's folder, ending in '\'
    // Writes the configuration to the directory and publishes its on-access
    // part; a failure makes the command's reply "FAILED".
    HRESULT (*pfnSaveAndPublish)(void* pContext) = nullptr;
    void* pContext = nullptr;
};

class COutbreakActions {
public:
    explicit COutbreakActions(const COutbreakLinks& links);
    virtual ~COutbreakActions();
    COutbreakActions(const COutbreakActions&) = delete;
    COutbreakActions& operator=(const COutbreakActions&) = delete;

    // Starts the server thread; the thread handle is kept for Wait.
    BOOL StartServer();
    // Waits for the server thread to end (after the listener stop event).
    BOOL Wait(DWORD dwMs);
    static UINT RunServer(LPVOID pParam);

    // The reply to one request's tokens (empty for an unknown command).
    std::string DoCommand(const std::vector<std::string>& tokens);

    HANDLE m_hPipe = INVALID_HANDLE_VALUE;

private:
    void ProcessCommand(OVERLAPPED& ov);
    bool ReadPipeCommand(std::string& line, OVERLAPPED& ov);
    void WritePipeReply(const std::string& reply, OVERLAPPED& ov);
    bool SaveAndPublish();
    bool StartProgram(LPCSTR pszProgram, LPCSTR pszArgs, BOOL bHidden, DWORD dwWaitMs);
    LONG Get(ULONG ulTag);
    void Set(ULONG ulTag, LONG lValue);
    std::string UndoOutbreak(const std::vector<std::string>& tokens);

    COutbreakLinks m_links;
    HANDLE m_hThread = nullptr;
};
