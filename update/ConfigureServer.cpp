// The update service's command pipe: see ConfigureServer.h.
//
// Divided into: pipe I/O with time limits (the handle is overlapped, so the stop
// event ends every wait), the pipe's security, the server loop, the simple
// commands (the scanner lock, UPDATE, QUERYSOURCE, INSTALLDIR, PUTONLINE).
#include "ConfigureServer.h"

#include "ConfigObject.h"
#include "PropTags.h"
#include "RollbackList.h"
#include "ScheduleThread.h"
#include "ServerMail.h"
#include "SystemLogging.h"
#include "UpdateDriverBinding.h"
#include "UpdateKey.h"
#include "UpdatePipe.h"
#include "WaitTimes.h"

#include <sddl.h>

#include <cstdio>
#include <cstring>

namespace {

// Serves update clients one after another over a single named pipe. Run creates the pipe, then for
// each connection loads the settings, reads one line, hands it to ProcessCommand and disconnects;
// the commands answer through WriteText. Transfers on the pipe go through PipeIo, which uses
// g_hPipe and g_hPipeStop, so Run sets both before a command can read or write. DoStopScanner
// takes the scanner lock, and ProcessCommand ends by giving back one that is still held. ProgFunc
// reports driver progress on the same pipe and raises g_bStopFlag when a value line cannot be
// written.
HANDLE g_hPipe = INVALID_HANDLE_VALUE;  // ProgFunc writes to it from the driver's threads
HANDLE g_hPipeStop = nullptr;           // the service's stop event
std::atomic<BOOL> g_bStopFlag{FALSE};   // set by ProgFunc when the client has gone

std::string PipePath()
{
    char sz[64];
    std::snprintf(sz, sizeof sz, updpipe::kPipePathFormat, updpipe::kPipeName);
    return sz;
}

DWORD IoTimeoutMs() { return CvxWaitMs(updpipe::kDefaultTimeoutMs); }

// One overlapped read or write, ended by its time limit or the stop event.
BOOL PipeIo(BOOL bWrite, void* p, DWORD cb, DWORD& cbDone)
{
    cbDone = 0;
    OVERLAPPED ov{};
    // A manual-reset event stays signalled after the wait, so GetOverlappedResult can still see
    // the finished transfer.
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) return FALSE;
    BOOL ok = bWrite ? WriteFile(g_hPipe, p, cb, nullptr, &ov) : ReadFile(g_hPipe, p, cb, nullptr, &ov);
    // A transfer that completes at once takes the same path as a pending one: its event is already
    // signalled, and the byte count is collected below in both cases.
    if (ok || GetLastError() == ERROR_IO_PENDING) {
        HANDLE waits[2] = {ov.hEvent, g_hPipeStop};
        // When both handles are signalled the lower index is reported, so a transfer that has
        // finished still counts although the service is stopping.
        DWORD w = WaitForMultipleObjects(g_hPipeStop ? 2 : 1, waits, FALSE, IoTimeoutMs());
        if (w != WAIT_OBJECT_0) {
            CancelIo(g_hPipe);
            // Waits until the cancelled transfer has really ended. The system may write to ov and
            // the caller's buffer until then, and both can be gone once this function returns.
            GetOverlappedResult(g_hPipe, &ov, &cbDone, TRUE);
            ok = FALSE;
        } else {
            ok = GetOverlappedResult(g_hPipe, &ov, &cbDone, FALSE);
        }
    }
    CloseHandle(ov.hEvent);
    // Success with no bytes counts as failure unless none were asked for; otherwise the loop in
    // WriteAll could repeat without moving forward.
    return ok && (cbDone > 0 || cb == 0);
}

// Sends the rest again after a partial write. The time limit applies to each PipeIo call, not to
// the whole text, and an empty text succeeds without touching the pipe.
BOOL WriteAll(const std::string& text)
{
    size_t at = 0;
    while (at < text.size()) {
        DWORD cb = 0;
        if (!PipeIo(TRUE, const_cast<char*>(text.data() + at), static_cast<DWORD>(text.size() - at), cb)) return FALSE;
        at += cb;
    }
    return TRUE;
}

// "S-1-..." of a SID, for the traces.
std::string SidText(PSID pSid)
{
    LPSTR psz = nullptr;
    std::string s;
    if (ConvertSidToStringSidA(pSid, &psz)) {
        s = psz;
        LocalFree(psz);
    }
    return s;
}

// The pipe's DACL: GENERIC_ALL for the service's own account, the local
// system and the local Administrators; nobody else.
class CPipeSecurity {
public:
    // Fills the members in the order they depend on each other: SIDs, access list, descriptor,
    // attributes. A FALSE return may leave SIDs allocated, which the destructor frees. When the
    // process token cannot be read, m_user stays empty and the list holds only the Administrators
    // and the local system.
    BOOL Build()
    {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                      &m_pAdmins) ||
            !AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &m_pSystem))
            return FALSE;
        ServiceTraceF("<<CConfigure::Run> Admin = %s", SidText(m_pAdmins).c_str());
        ServiceTraceF("CConfigureServer::Run> System = %s", SidText(m_pSystem).c_str());
        HANDLE hToken = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) {
            DWORD cb = 0;
            // The first call has no buffer and serves only to learn the size, since a TOKEN_USER
            // is followed by a SID of variable length.
            GetTokenInformation(hToken, TokenUser, nullptr, 0, &cb);
            m_user.resize(cb);
            if (!cb || !GetTokenInformation(hToken, TokenUser, m_user.data(), cb, &cb)) m_user.clear();
            CloseHandle(hToken);
        }
        if (!InitializeSecurityDescriptor(&m_sd, SECURITY_DESCRIPTOR_REVISION)) return FALSE;
        if (!InitializeAcl(reinterpret_cast<PACL>(m_acl), sizeof m_acl, ACL_REVISION)) return FALSE;
        PACL pAcl = reinterpret_cast<PACL>(m_acl);
        if (!AddAccessAllowedAce(pAcl, ACL_REVISION, GENERIC_ALL, m_pAdmins) ||
            !AddAccessAllowedAce(pAcl, ACL_REVISION, GENERIC_ALL, m_pSystem))
            return FALSE;
        if (!m_user.empty()) {
            PSID pUser = reinterpret_cast<TOKEN_USER*>(m_user.data())->User.Sid;
            // A service running as the local system already has its entry, so a second one for the
            // same SID is left out.
            if (!EqualSid(pUser, m_pSystem) && !AddAccessAllowedAce(pAcl, ACL_REVISION, GENERIC_ALL, pUser)) return FALSE;
        }
        // The list must be passed as present and non-null: a null DACL would open the pipe to
        // everyone.
        if (!SetSecurityDescriptorDacl(&m_sd, TRUE, pAcl, FALSE)) return FALSE;
        m_sa.nLength = sizeof m_sa;
        // The attributes point to m_sd, which points to m_acl, both inside this object. It must
        // therefore stay alive and in place until the pipe has been created.
        m_sa.lpSecurityDescriptor = &m_sd;
        m_sa.bInheritHandle = FALSE;
        return TRUE;
    }
    ~CPipeSecurity()
    {
        if (m_pAdmins) FreeSid(m_pAdmins);
        if (m_pSystem) FreeSid(m_pSystem);
    }
    SECURITY_ATTRIBUTES* Attributes() { return &m_sa; }

private:
    PSID m_pAdmins = nullptr, m_pSystem = nullptr;
    std::vector<BYTE> m_user;
    SECURITY_DESCRIPTOR m_sd{};
    alignas(DWORD) BYTE m_acl[4096] = {};
    SECURITY_ATTRIBUTES m_sa{};
};

}  // namespace

// ---- Progress ----------------------------------------------------------------

BOOL IsUpdateStopped() { return g_bStopFlag; }
void ClearUpdateStop() { g_bStopFlag = FALSE; }

// Called by the driver for each step, with either text allowed to be null. A step for which
// ProgressLine gives an empty text is traced but not sent.
void ProgFunc(const char* pszText1, const char* pszText2, int nType, int nValue)
{
    ServiceTraceF("<ProgFunc> %s %s %d %d", pszText1 ? pszText1 : "", pszText2 ? pszText2 : "", nType, nValue);
    if (nType == 0) TestInstallHold(kHoldDownload);
    std::string line = updpipe::ProgressLine(nType, nValue);
    if (line.empty()) return;
    // A failed write stops the update only for value progress; for other step types the failure is
    // ignored. A write that runs into its time limit counts as failed too.
    if (!CConfigureServer::WriteText(line) && updpipe::IsValueProgress(nType)) {
        // The client has gone: the update stops.
        g_bStopFlag = TRUE;
        if (TheDriver().IsBound()) TheDriver().m_pfnStopUpdate();
    }
}

// ---- The server --------------------------------------------------------------

CConfigureServer::CConfigureServer(LPCSTR pszInstallFolder, HMODULE hResources) : m_hResources(hResources)
{
    // A null path, or one that does not fit with its terminator, leaves m_szInstall empty instead
    // of cutting it to a different folder.
    if (pszInstallFolder && std::strlen(pszInstallFolder) < sizeof m_szInstall) std::strcpy(m_szInstall, pszInstallFolder);
}

CConfigureServer::~CConfigureServer() { ReleaseLock(); }

std::string CConfigureServer::DatFolder() const
{
    std::string s = m_szInstall;
    if (!s.empty()) s.pop_back();
    return s.substr(0, s.find_last_of('\\') + 1) + "i386\\";
}

BOOL CConfigureServer::WriteText(const std::string& strText) { return WriteAll(strText); }

void CConfigureServer::WakeServer()
{
    DWORD cb = 0;
    // Only the connection matters, as it completes a pending ConnectNamedPipe; no data is passed
    // and the result is ignored. The 1 ms limit keeps the caller from waiting long for a busy
    // pipe.
    CallNamedPipeA(PipePath().c_str(), nullptr, 0, nullptr, 0, &cb, 1);
}

BOOL CConfigureServer::CreatePipe()
{
    CPipeSecurity security;
    if (!security.Build()) {
        ServiceTraceF("<CConfigure::Run> Couldn't get admin groupname");
        return FALSE;
    }
    // The first instance, and the only one: a pipe of that name that another
    // process created first (with its own access list) is never served.
    g_hPipe = CreateNamedPipeA(PipePath().c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, updpipe::kBufferSize,
                               updpipe::kBufferSize, updpipe::kDefaultTimeoutMs, security.Attributes());
    if (g_hPipe == INVALID_HANDLE_VALUE)
        ServiceTraceF("<CConfigureServer::Run>CreateNamedPipe failed, error %lu", static_cast<unsigned long>(GetLastError()));
    return g_hPipe != INVALID_HANDLE_VALUE;
}

DWORD CConfigureServer::Run()
{
    if (!TheDriver().IsBound()) {
        UpdLog(kLogSystemFailure, 1712, 0xC0000419, 5);
        ServiceTraceF("<CConfigureServer::Run>Patching couldn't Load");
        ExitProcess(1);
    }
    ServiceTraceF("<CConfigureServer::Run>Patching Loaded");
    // PipeIo waits on this handle only when it is set, so it is stored before any client can
    // connect.
    g_hPipeStop = m_hStop;
    // The pipe may still be held for a moment by this service's previous
    // process (a start right after a stop): its first instance is waited
    // for, up to 10 s; a pipe that stays another's ends the service.
    const DWORD dwStart = GetTickCount(), dwLimit = 10000;
    while (!CreatePipe()) {
        // The unsigned subtraction stays right when the tick count wraps round to zero. The 250 ms
        // wait is both the pause between attempts and the check for a stop.
        if (GetTickCount() - dwStart >= dwLimit || WaitForSingleObject(m_hStop, 250) == WAIT_OBJECT_0) {
            UpdLog(kLogSystemFailure, 1712, 0xC000041A, 6);
            ServiceTraceF("<CConfigureServer::Run>Couldn't create pipe");
            ExitProcess(1);
        }
    }
    RecoverInterruptedInstall();
    ReleaseLock();
    UpdLog(kLogInformation, 0, 1000, 7);
    ServiceTraceF("<CConfigureServer::Run>Starting server loop");
    while (!IsStopping()) {
        OVERLAPPED ov{};
        ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // An overlapped connect normally returns FALSE, and the error code tells what happened: a
        // client is already there, the connect is pending, or it failed.
        BOOL bConnected = ConnectNamedPipe(g_hPipe, &ov);
        if (!bConnected) {
            DWORD dwError = GetLastError();
            // A client can connect between the creation or last disconnect of the pipe and this
            // call. Nothing is pending then and the event is not signalled, so waiting on it would
            // leave that client unanswered.
            if (dwError == ERROR_PIPE_CONNECTED) {
                bConnected = TRUE;
            } else if (dwError == ERROR_IO_PENDING) {
                HANDLE waits[2] = {ov.hEvent, m_hStop};
                DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
                DWORD cb = 0;
                if (w == WAIT_OBJECT_0)
                    bConnected = GetOverlappedResult(g_hPipe, &ov, &cb, FALSE);
                else
                    CancelIo(g_hPipe);
            }
        }
        CloseHandle(ov.hEvent);
        // Tested before anything is read, because the connection made by WakeServer looks like a
        // client's but brings no command.
        if (IsStopping()) break;
        if (bConnected) {
            ReadConnectionSettings();
            std::string line;
            if (ReadLine(line)) ProcessCommand(line);
            // Disconnecting throws away bytes the client has not yet read, so the flush first
            // waits until the reply has been taken.
            FlushFileBuffers(g_hPipe);
        }
        // The same instance is used again for the next client, and it must be disconnected before
        // ConnectNamedPipe can accept one. This also applies when the command line could not be
        // read.
        DisconnectNamedPipe(g_hPipe);
    }
    DisconnectNamedPipe(g_hPipe);
    CloseHandle(g_hPipe);
    g_hPipe = INVALID_HANDLE_VALUE;
    return 0;
}

void CConfigureServer::ReadConnectionSettings()
{
    CConfigObject& cfg = TheConfig();
    cfg.DoLoadReally();
    ULONG ulAlert = 0;
    cfg.GetProperty(PR_UPD_INSTALL, &m_ulUpdInstall);
    cfg.GetProperty(PR_ALERTING, &ulAlert);
    cfg.GetProperty(PR_INSTALL_PATH, m_strInstallPath);
    ApplyUpdateLogSettings(cfg, ulAlert);
}

// Reads byte by byte so that nothing after the line end is taken from the pipe: in UPDATE, raw
// file data follows the text lines. The newline stays in strLine. A line that reaches kMaxLine
// without one is returned as it is, and its remainder becomes the next line.
BOOL CConfigureServer::ReadLine(std::string& strLine)
{
    strLine.clear();
    while (strLine.size() < updpipe::kMaxLine) {
        char ch;
        DWORD cb = 0;
        if (!PipeIo(FALSE, &ch, 1, cb) || cb != 1) return FALSE;
        strLine += ch;
        if (ch == '\n') break;
    }
    return TRUE;
}

// Collects lines up to and including the end line. FALSE means that a read failed or
// kMaxParamLines lines came without an end line; the lines read so far remain in m_params.
BOOL CConfigureServer::ReadParameterBlock()
{
    m_params.clear();
    std::string line;
    while (m_params.size() < updpipe::kMaxParamLines) {
        if (!ReadLine(line)) return FALSE;
        m_params.push_back(line);
        // Compared with the newline still attached, as ReadLine leaves it there.
        if (line == updpipe::kBlockEnd) return TRUE;
    }
    return FALSE;
}

void CConfigureServer::ProcessCommand(const std::string& strLine)
{
    ServiceTraceF("<CConfigureServer::ProcessCommand> %s", strLine.c_str());
    // A client lost during the previous command has left the flag set, and that must not carry
    // over to this one.
    g_bStopFlag = FALSE;
    switch (updpipe::ParseCommand(strLine)) {
    case updpipe::Command::PutOnline: DoPutOnline(); break;
    case updpipe::Command::StopScanner: DoStopScanner(); break;
    case updpipe::Command::StartScanner: DoStartScanner(); break;
    case updpipe::Command::Update: DoUpdateFiles(); break;
    case updpipe::Command::RemotePatch: DoApplyRemotePatch(); break;
    case updpipe::Command::QuerySource: DoQuerySource(); break;
    case updpipe::Command::UpdateClients: UpdateClients(); break;
    case updpipe::Command::UpdateFiles: DoPatchFiles(); break;
    case updpipe::Command::InstallDir: DoInstallDir(); break;
    default: break;  // GETONLINE, LOCAL PATCH and any other line do nothing
    }
    ReleaseLock();
}

void CConfigureServer::ReleaseLock()
{
    // m_hLock keeps its value after an unlock, so m_bOwnLock decides here. A second call therefore
    // unlocks nothing, and ProcessCommand can call this after a command that has already given the
    // lock back.
    if (m_hLock && m_bOwnLock) m_counter.GlobalUnlock(m_hLock);
    m_bOwnLock = FALSE;
}

// ---- The scanner lock --------------------------------------------------------

BOOL CConfigureServer::DoStopScanner()
{
    if (!m_bCounterOpen) m_bCounterOpen = m_counter.OpenShare(CVX_SCANCOUNT_NAME);
    if (!m_bCounterOpen) return FALSE;
    // Set before the lock is requested, so the service's tick, which reads OwnsLock from another
    // thread, cannot find the lock taken here while the flag is still FALSE.
    m_bOwnLock = TRUE;
    ServiceTraceF("<CConfigureServer::DoStopScanner> Locking shared counter");
    m_hLock = m_counter.GlobalLock();
    int i = 0;
    // The final value of i tells the outcome: a break leaves it below 300, while 300 means the
    // time ran out. With waits of 1000 ms that is about five minutes.
    for (; i < 300; ++i) {
        if (m_counter.IsZero()) break;
        if (WaitForSingleObject(m_hStop, CvxWaitMs(1000)) == WAIT_OBJECT_0) break;
        ServiceTraceF("<CConfigureServer::DoStopScanner> Waiting for shared counter to reach 0");
    }
    // Asked first because a stop also leaves the loop with i below 300 and would otherwise be
    // logged as a successful unload.
    if (IsStopping() && !m_counter.IsZero()) {
        // Not released: the caller ends its work.
        ServiceTraceF("<CConfigureServer::DoStopScanner> the service stops while the engine is held");
    } else if (i < 300) {
        ServiceTraceF("<CConfigureServer::DoStopScanner> unload of engine succeeded");
        UpdLog(kLogInformation, 1715, 0x4000041C, 10);
    } else {
        ServiceTraceF("<CConfigureServer::DoStopScanner> Unload of engine timed out");
        UpdLog(kLogError, 1712, 0xC000041D, 11);
        // The work goes on as if the engines were released.
        if (!IsStopping()) Server::MailUsers();
    }
    return TRUE;
}

void CConfigureServer::DoStartScanner()
{
    if (m_hLock) m_counter.GlobalUnlock(m_hLock);
    UpdLog(kLogInformation, 1716, 0x4000041E, 12);
    m_bOwnLock = FALSE;
}

// ---- UPDATE ------------------------------------------------------------------

void CConfigureServer::DoUpdateFiles()
{
    // The result is not tested here; the checks on TYPE and LENGTH below decide whether the lines
    // that arrived are enough.
    ReadParameterBlock();
    std::optional<long> length = updpipe::ParamNumber(m_params, "LENGTH");
    std::string name = updpipe::ParamString(m_params, "TYPE").value_or("");
    std::string updateFolder = UpdateFolder();
    if (!CreateDirectoryA(updateFolder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        UpdLog(kLogError, 0, 0xC000041F, 13);
        WriteText(updpipe::StatusLine(updpipe::kStatusNoFolder));
        return;
    }
    // Only a plain name of a data file and a bounded length are taken.
    if (!updpipe::IsAcceptedUpdateName(name) || !length || *length < 0 ||
        static_cast<unsigned long>(*length) > updpipe::kMaxUpdateLength) {
        ServiceTraceF("<CConfigureServer::DoUpdateFiles> refused TYPE or LENGTH");
        WriteText(updpipe::StatusLine(updpipe::kStatusNoFile));
        return;
    }
    std::string received = updateFolder + "\\" + name;
    HANDLE hFile = CreateFileA(received.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        WriteText(updpipe::StatusLine(updpipe::kStatusNoFile));
        return;
    }
    // This status tells the client to send the data, so it goes out only once the file is open.
    WriteText(updpipe::StatusLine(updpipe::kStatusReady));
    unsigned long total = 0;
    char piece[updpipe::kPieceSize];
    while (total < static_cast<unsigned long>(*length)) {
        // The last piece is cut to what is still due, so nothing beyond LENGTH is read. The
        // subtraction cannot wrap, as the loop runs only while total is smaller.
        DWORD want = static_cast<DWORD>(std::min<unsigned long>(sizeof piece, *length - total)), got = 0, put = 0;
        if (!PipeIo(FALSE, piece, want, got) || got == 0) break;
        total += got;
        if (!WriteFile(hFile, piece, got, &put, nullptr) || put != got) break;
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(hFile, &size);
    CloseHandle(hFile);
    ServiceTraceF("<CConfigureServer::DoUpdateFiles> DoStopScanner");
    DoStopScanner();
    // The size on disk is compared, not total, which already includes a piece whose write failed.
    // One test thus covers a lost client, a timeout and a full disk.
    if (size.QuadPart != *length) {
        WriteText(updpipe::StatusLine(updpipe::kStatusShort));
        UpdLog(kLogError, 0, 0x80000421, 16, received.c_str());
        return;
    }
    std::string destination = InstallFolder() + name;
    const BOOL bExtra = _stricmp(name.c_str(), "EXTRA.DAT") == 0;
    // Names of the DAT set must be newer than the installed file. EXTRA.DAT is compared only when
    // one is installed, since the first has nothing to be measured against.
    if ((updpipe::IsDatSetName(received) || (bExtra && GetFileAttributesA(destination.c_str()) != INVALID_FILE_ATTRIBUTES)) &&
        !TheDriver().m_pfnNewerDriverDate(destination.c_str(), received.c_str())) {
        WriteText(updpipe::StatusLine(updpipe::kStatusNotNewer));
        return;
    }
    // A DAT file goes in as a set does: journal, backup, the engine's test, undone when it fails.
    if (updpipe::IsDatSetName(received) || bExtra) {
        DoStartScanner();
        InstallOneFile(name);
        return;
    }
    // Installed through a temporary file renamed over the old one.
    std::string tmp = destination + ".tmp~";
    // The temporary file lies in the destination folder, so the move is a rename on one volume. If
    // the copy fails, the move is skipped and the old file stays as it was.
    BOOL ok = CopyFileA(received.c_str(), tmp.c_str(), FALSE) &&
              MoveFileExA(tmp.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (ok) {
        WriteText(updpipe::StatusLine(updpipe::kStatusReady));
    } else {
        DeleteFileA(tmp.c_str());
        WriteText(updpipe::StatusLine(updpipe::kStatusCopyFailed));
        UpdLog(kLogError, 1717, 0xC0000420, 15, destination.c_str());
    }
}

// ---- The small commands ------------------------------------------------------

void CConfigureServer::DoQuerySource()
{
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_UPDATE_KEY, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        WriteText(updpipe::StatusLine(0));
        return;
    }
    char sz[20] = {};
    // One byte is held back so that the text stays terminated even if the stored value is not. A
    // value of more than 19 bytes makes the query fail and is answered as 0.
    DWORD cb = sizeof sz - 1;
    if (RegQueryValueExA(hKey, updkey::kSource, nullptr, nullptr, reinterpret_cast<BYTE*>(sz), &cb) != ERROR_SUCCESS)
        sz[0] = 0;
    RegCloseKey(hKey);
    WriteText(updpipe::StatusLine(static_cast<unsigned char>(sz[0])));
}

// Sends the path loaded for this connection by ReadConnectionSettings, without a status line or an
// added line end.
void CConfigureServer::DoInstallDir() { WriteText(static_cast<LPCSTR>(m_strInstallPath)); }

void CConfigureServer::DoPutOnline()
{
    // Fresh settings start the day counting again.
    if (CScheduleThread* pSchedule = TheUpdServer().Schedule()) CUpdServer::ApplySchedule(*pSchedule, 12, 1, 'D');
}

void CConfigureServer::UpdateClients()
{
    // The setting was read when this client connected, so a later change takes effect with the
    // next connection.
    if (!m_ulUpdInstall) return;
    HRESULT hr = Server::MailUsers(InstallFolder().c_str());
    ServiceTraceF("<CConfigureServer::UpdateClients> returned: %d\r\n", static_cast<int>(hr));
}
