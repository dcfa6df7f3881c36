// CConfigureClient: the client of a server's update service over its command
// pipe "EXConfigureServer": one connection per command, text lines, a
// "STATUS:" reply. Every read and write has a time limit, so a service that
// does not answer costs that limit and is reported as such (TimedOut).
// One object is used by one thread; only the cancel flag is set from another.
#pragma once

#include <afx.h>

class CUpdateSystem;

// The update run's progress callback: percent, state text, the worker.
typedef void (*UPDATE_PROGRESS)(int nPercent, LPCSTR pszState, CUpdateSystem* pWorker);

class CConfigureClient {
public:
    CConfigureClient() = default;
    CConfigureClient(LPCSTR pszServer, LPCSTR pszPipe);
    virtual ~CConfigureClient();
    CConfigureClient(const CConfigureClient&) = delete;
    CConfigureClient& operator=(const CConfigureClient&) = delete;

    void SetPipe(LPCSTR pszServer, LPCSTR pszPipe);
    // Five tries, 3000 ms apart; INVALID_HANDLE_VALUE when all failed.
    HANDLE Open();
    void Close();
    BOOL WriteLine(LPCSTR pszText);
    // Everything up to the service's close; the status from its first line.
    void ReadReply();
    // One line with its "\n", at most kMaxLine bytes, NUL-terminated into a
    // buffer of kMaxLine + 1 bytes; FALSE on a failed or timed-out read.
    BOOL ReadLine(char* pszBuffer);
    static int ParseStatus(LPCSTR pszLine);
    // The status a reply's first line carries ("STATUS: n"), else 1.
    static int ReplyStatus(const CString& strReply);

    BOOL PutOnline();
    char QuerySource();
    BOOL UpdateFiles();
    CString GetInstallDir();
    BOOL RemotePatch(UPDATE_PROGRESS pfnCallback, CUpdateSystem* pWorker);

    // TRUE when the last command ended because the service did not answer
    // within the time limit.
    BOOL TimedOut() const { return m_bTimedOut; }

    enum : DWORD {
        kMaxLine = 1024,
        kPiece = 1023,
        kMaxReply = 65536,        // a longer reply is cut here
        kOpenTries = 5,
        kOpenWaitMs = 3000,
        kShortReplyMs = 30000,    // commands the service answers at once
        kLongReplyMs = 600000,    // between two lines of an update (the engine holders may take 300 s to let go)
    };

    char m_szPipe[260] = "";
    HANDLE m_hPipe = INVALID_HANDLE_VALUE;
    CString m_strReply;
    LONG m_lStatus = 0;
    volatile LONG m_bCancel = 0;

private:
    BOOL Io(BOOL bWrite, void* p, DWORD cb, DWORD& cbDone);
    BOOL Command(LPCSTR pszLine, DWORD dwReplyMs);

    HANDLE m_hEvent = nullptr;
    DWORD m_dwReplyMs = kShortReplyMs;
    BOOL m_bTimedOut = FALSE;
};

// Dispatches every queued message of the calling thread; FALSE when the last
// one was WM_QUIT.
BOOL PumpMessages();
