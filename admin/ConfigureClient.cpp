// The update-service client (see ConfigureClient.h). The pipe is opened for
// overlapped use so that each read and write can be given up after its time
// limit; the service closes its end after each answer, which ends a reply.
#include "ConfigureClient.h"

#include "TraceLib.h"
#include "WaitTimes.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Only composes the pipe name; the connection is made by Open when a command is sent.
CConfigureClient::CConfigureClient(LPCSTR pszServer, LPCSTR pszPipe) { SetPipe(pszServer, pszPipe); }

CConfigureClient::~CConfigureClient() {
    Close();
    if (m_hEvent) ::CloseHandle(m_hEvent);
}

// Server "SRV" and pipe "EXConfigureServer" give \\SRV\pipe\EXConfigureServer. A longer name is
// cut to fit m_szPipe. A pipe that is already open is not touched; the new name counts from the
// next Open.
void CConfigureClient::SetPipe(LPCSTR pszServer, LPCSTR pszPipe) {
    std::snprintf(m_szPipe, sizeof m_szPipe, "\\\\%s\\pipe\\%s", pszServer ? pszServer : "", pszPipe ? pszPipe : "");
}

// Drops an earlier connection first, so the object holds at most one pipe handle.
HANDLE CConfigureClient::Open() {
    Close();
    for (DWORD i = 0; i < kOpenTries; ++i) {
        // The wait comes before each try but the first, so five tries cost at most four waits,
        // nominally 12 seconds, and a success at once costs none.
        if (i) ::Sleep(CvxWaitMs(kOpenWaitMs));
        m_hPipe = ::CreateFileA(m_szPipe, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (m_hPipe != INVALID_HANDLE_VALUE) break;
        MTRACE("CConfigureClient::Open - %s failed <error = %lu>", m_szPipe, ::GetLastError());
    }
    if (m_hPipe == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    // Byte mode lets ReadLine fetch single bytes; in message mode a read shorter than the message
    // would fail with ERROR_MORE_DATA.
    DWORD mode = PIPE_READMODE_BYTE | PIPE_WAIT;
    ::SetNamedPipeHandleState(m_hPipe, &mode, nullptr, nullptr);
    return m_hPipe;
}

// The handle is reset to INVALID_HANDLE_VALUE, so repeated calls do nothing; Open, the commands
// and the destructor rely on that.
void CConfigureClient::Close() {
    if (m_hPipe != INVALID_HANDLE_VALUE) ::CloseHandle(m_hPipe);
    m_hPipe = INVALID_HANDLE_VALUE;
}

// One read or write, given up after the command's time limit.
BOOL CConfigureClient::Io(BOOL bWrite, void* p, DWORD cb, DWORD& cbDone) {
    cbDone = 0;
    if (m_hPipe == INVALID_HANDLE_VALUE) return FALSE;
    // One manual-reset event is made at the first transfer and reused until the destructor closes
    // it. This works because transfers never overlap: Io does not return before its own has ended.
    if (!m_hEvent) m_hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!m_hEvent) return FALSE;
    ::ResetEvent(m_hEvent);
    OVERLAPPED ov{};
    ov.hEvent = m_hEvent;
    BOOL ok = bWrite ? ::WriteFile(m_hPipe, p, cb, nullptr, &ov) : ::ReadFile(m_hPipe, p, cb, nullptr, &ov);
    // Completion at once and ERROR_IO_PENDING take the same path below, since the event is
    // signalled in both cases. Other errors, such as a pipe closed by the service, end here
    // without setting m_bTimedOut.
    if (!ok && ::GetLastError() != ERROR_IO_PENDING) return FALSE;
    // After a time-out the transfer is cancelled and then waited for. The OVERLAPPED and the
    // caller's buffer are on the stack, and the system could still write to them if this returned
    // earlier.
    if (::WaitForSingleObject(m_hEvent, CvxWaitMs(m_dwReplyMs)) != WAIT_OBJECT_0) {
        ::CancelIo(m_hPipe);
        ::GetOverlappedResult(m_hPipe, &ov, &cbDone, TRUE);
        // Bytes that arrived while the transfer was being cancelled are discarded, so a time-out
        // never looks like a partial success.
        cbDone = 0;
        m_bTimedOut = TRUE;
        MTRACE("CConfigureClient::Io - no answer from %s within %lu ms", m_szPipe, static_cast<unsigned long>(m_dwReplyMs));
        return FALSE;
    }
    // A write must have gone out whole; a read may be short but must bring at least one byte, so a
    // read of zero bytes also ends a reply.
    return ::GetOverlappedResult(m_hPipe, &ov, &cbDone, FALSE) && (bWrite ? cbDone == cb : cbDone > 0);
}

BOOL CConfigureClient::WriteLine(LPCSTR pszText) {
    CString line = CString(pszText ? pszText : "") + "\r\n";
    DWORD put = 0;
    return Io(TRUE, const_cast<LPSTR>(static_cast<LPCSTR>(line)), static_cast<DWORD>(line.GetLength()), put);
}

// "STATUS: 2" followed by CR gives 2, because atoi skips the blank after the colon. A reply that
// is empty, cut short before its CR or worded differently gives 1.
int CConfigureClient::ReplyStatus(const CString& strReply) {
    // Only a first line ended by its CR counts.
    int cr = strReply.Find('\r');
    if (cr < 0) return 1;
    CString first = strReply.Left(cr);
    if (first.Left(7) != "STATUS:") return 1;
    return std::atoi(static_cast<LPCSTR>(first) + 7);
}

void CConfigureClient::ReadReply() {
    m_strReply.Empty();
    char piece[kPiece + 1];
    DWORD got = 0;
    // The loop ends when Io fails, which is the normal end once the service closes the pipe. A
    // time-out ends it the same way, and callers tell the two apart by m_bTimedOut. The length is
    // tested before a read, so the text can run past kMaxReply by less than one piece.
    while (static_cast<DWORD>(m_strReply.GetLength()) < kMaxReply && Io(FALSE, piece, kPiece, got)) {
        piece[got] = '\0';
        m_strReply += CString(piece, static_cast<int>(got));
    }
    m_lStatus = ReplyStatus(m_strReply);
}

// Reads byte by byte so that nothing behind the newline is taken from the pipe and lost to the
// next call. A line that fills kMaxLine returns TRUE without its newline, and its rest comes as
// the next line. After a failure the buffer holds what had arrived, terminated.
BOOL CConfigureClient::ReadLine(char* pszBuffer) {
    DWORD n = 0, got = 0;
    BOOL ok = TRUE;
    while (n < kMaxLine) {
        if (!Io(FALSE, pszBuffer + n, 1, got)) {
            ok = FALSE;
            break;
        }
        if (pszBuffer[n++] == '\n') break;
    }
    pszBuffer[n] = '\0';
    return ok;
}

// Takes the text from the first blank on and cuts the last two characters, the CR LF: "STATUS: 3"
// with its line end becomes " 3" and gives 3. Null or a line without a blank gives 0, unlike
// ReplyStatus, which gives 1.
int CConfigureClient::ParseStatus(LPCSTR pszLine) {
    const char* space = pszLine ? std::strchr(pszLine, ' ') : nullptr;
    if (!space) return 0;
    CString number(space);
    if (number.GetLength() >= 2) number = number.Left(number.GetLength() - 2);
    return std::atoi(number);
}

// Opens the pipe and writes the command line; the pipe stays open for the reply.
BOOL CConfigureClient::Command(LPCSTR pszLine, DWORD dwReplyMs) {
    m_bTimedOut = FALSE;
    // The command line itself goes out under the short limit; the caller's limit applies from the
    // first read of the answer on. After TRUE the caller must Close the pipe.
    m_dwReplyMs = kShortReplyMs;
    if (Open() == INVALID_HANDLE_VALUE) return FALSE;
    if (!WriteLine(pszLine)) {
        MTRACE("CConfigureClient::Command - %s could not be sent to %s", pszLine, m_szPipe);
        Close();
        return FALSE;
    }
    m_dwReplyMs = dwReplyMs;
    return TRUE;
}

// Reads no answer, so TRUE says only that the command was sent.
BOOL CConfigureClient::PutOnline() {
    if (!Command("PUTONLINE", kShortReplyMs)) return FALSE;
    Close();
    return TRUE;
}

// The status number itself is returned as the char. 0 stands for a command that could not be sent
// or was not answered in time; an answer without a status line gives 1.
char CConfigureClient::QuerySource() {
    if (!Command("QUERYSOURCE", kShortReplyMs)) return 0;
    ReadReply();
    Close();
    return m_bTimedOut ? 0 : static_cast<char>(m_lStatus);
}

// TRUE means that the command was sent. How it went is in m_lStatus and TimedOut.
BOOL CConfigureClient::UpdateFiles() {
    if (!Command("UPDATEFILES", kLongReplyMs)) return FALSE;
    ReadReply();
    Close();
    return TRUE;
}

// Returns the reply text as received, line ends included; empty when sending failed or the answer
// timed out.
CString CConfigureClient::GetInstallDir() {
    if (!Command("INSTALLDIR", kShortReplyMs)) return CString();
    ReadReply();
    Close();
    return m_bTimedOut ? CString() : m_strReply;
}

// Passes the service's progress lines on to the callback until the finish line, on the calling
// thread. TRUE means that the command was sent; m_lStatus is set only if the status line after the
// finish line was read.
BOOL CConfigureClient::RemotePatch(UPDATE_PROGRESS pfnCallback, CUpdateSystem* pWorker) {
    if (!Command("REMOTE PATCH", kLongReplyMs)) return FALSE;
    char line[kMaxLine + 1];
    BOOL finished = FALSE;
    // The cancel flag is looked at between lines, so a cancel takes effect once the current read
    // returns, which can take up to the long limit.
    while (!m_bCancel && ReadLine(line)) {
        if (std::strcmp(line, "PG FIN\r\n") == 0) {
            finished = TRUE;
            break;
        }
        const char* colon = std::strchr(line, ':');
        // "PG PAT:45" gives 45; a line without a colon gives 0. Lines matching none of the texts
        // below are passed over.
        const int value = colon ? std::atoi(colon + 1) : 0;
        if (std::strncmp(line, "PG PAT", 6) == 0)
            pfnCallback(value, "PATCHING", pWorker);
        else if (std::strncmp(line, "PG DWN", 6) == 0)
            pfnCallback(value, "DOWNLOADING", pWorker);
        else if (std::strcmp(line, "PG STOP\r\n") == 0)
            pfnCallback(0, "STOPPING", pWorker);
        else if (std::strcmp(line, "PG START\r\n") == 0)
            pfnCallback(0, "STARTING", pWorker);
        else if (std::strcmp(line, "PG UPD\r\n") == 0)
            pfnCallback(0, "UPDATING", pWorker);
    }
    if (finished && !m_bCancel && ReadLine(line)) {
        m_lStatus = ParseStatus(line);
        ReadLine(line);  // the closing line says nothing more
    }
    Close();
    return TRUE;
}

// WM_QUIT is posted again rather than swallowed, so that the outer message loop still sees it and
// ends. Messages queued behind it stay there. An empty queue returns TRUE.
BOOL PumpMessages() {
    MSG msg;
    BOOL quit = FALSE;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        quit = msg.message == WM_QUIT;
        if (quit) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    return !quit;
}
