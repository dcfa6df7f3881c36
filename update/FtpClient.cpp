// CFtpClient: see FtpClient.h. Divided into: logging on, the data
// connection (passive, then active), fetching, listing, picking names.
#include "FtpClient.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "FtpText.h"
#include "SocketIo.h"

using namespace wendo;

namespace {

// Speaks FTP as a client over one control connection, which Login opens and later commands share.
// List and Retrieve go through OpenData, which tries PASV first and turns to OpenActive when the
// reply is not 227; the bytes then come over a second socket. List fills m_listing, and FindFirst
// and FindNext walk it with m_nCursor, so List has to come before them. Commands and replies must
// stay paired: a reply left unread would be taken for the answer to the next command. Stop only
// sets m_bStop, which is handed to the reads and to the accept.
void CopyCut(char* pszTo, std::size_t cchTo, const char* pszFrom)
{
    std::snprintf(pszTo, cchTo, "%s", pszFrom ? pszFrom : "");
}

// The data port the clock gives: (second + 10) * 256 + millisecond / 100.
unsigned short ClockPort(int& nHigh, int& nLow)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    // With seconds from 0 to 59 the port lies between 2560 and 17673. At second 30 and millisecond
    // 450 the halves are 40 and 4, which gives 40 * 256 + 4 = 10244.
    nHigh = st.wSecond + 10;
    nLow = st.wMilliseconds / 100;
    return static_cast<unsigned short>(nHigh * 256 + nLow);
}

// Compares the IPv4 addresses of the two peers and leaves the ports out, since a server's data
// connection comes from another port than its control connection. A socket whose peer cannot be
// read counts as different.
bool SameAddress(SOCKET a, SOCKET b)
{
    sockaddr_in sa = {}, sb = {};
    int cba = sizeof sa, cbb = sizeof sb;
    if (getpeername(a, reinterpret_cast<sockaddr*>(&sa), &cba) != 0) return false;
    if (getpeername(b, reinterpret_cast<sockaddr*>(&sb), &cbb) != 0) return false;
    return sa.sin_addr.s_addr == sb.sin_addr.s_addr;
}

} // namespace

CFtpClient::CFtpClient(WENDO_PROGRESS pfnProgress)
    : m_pfnProgress(pfnProgress), m_sControl(INVALID_SOCKET), m_szHost(), m_nPort(21), m_szUser(), m_szPassword(),
      m_nCursor(-1), m_bStop(false), m_nError(kErrNone)
{
}

CFtpClient::~CFtpClient()
{
    CloseControl();
    m_listing.Clear();
}

void CFtpClient::CloseControl()
{
    CloseSocket(m_sControl);
}

// Returns FALSE so that callers can record a code and leave in one statement. kErrNone is passed
// for failures that have no code of their own, so a GetError of 0 does not prove success; the BOOL
// result does.
BOOL CFtpClient::Fail(int nError)
{
    m_nError = nError;
    return FALSE;
}

BOOL CFtpClient::SendCommand(const std::string& strCommand)
{
    return m_sControl != INVALID_SOCKET && SendAll(m_sControl, strCommand);
}

BOOL CFtpClient::ReadReply(std::string& strReply, bool bStoppable)
{
    if (m_sControl == INVALID_SOCKET) return FALSE;
    // The whole reply, its continuation lines with it, has one bound.
    CExchange reply(kReplyLimitMs, kMaxReplyBytes, &m_bStop, bStoppable);
    // A line such as "220-Welcome" has no blank in fourth place and keeps the loop going; "220
    // Ready" ends it.
    do {
        if (!ReadLine(m_sControl, strReply, reply)) return FALSE;
    } while (!IsFinalReplyLine(strReply));
    return TRUE;
}

// ---- logging on

BOOL CFtpClient::Login(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword)
{
    CloseControl();
    m_bStop = false;
    m_nError = kErrNone;
    CopyCut(m_szHost, sizeof m_szHost, pszHost);
    CopyCut(m_szUser, sizeof m_szUser, pszUser);
    CopyCut(m_szPassword, sizeof m_szPassword, pszPassword);
    // Port 0 means the port of the previous Login, or 21 from the constructor on the first one:
    // after a Login on 2121, a Login with 0 uses 2121 again.
    if (nPort == 0) nPort = m_nPort;
    m_nPort = nPort;
    // The password is needed for the PASS command alone: wiped on every way out.
    struct Wipe {
        void* p;
        std::size_t cb;
        ~Wipe() { SecureZeroMemory(p, cb); }
    } wipe{m_szPassword, sizeof m_szPassword};
    if (!IsCommandArgument(m_szUser) || !IsCommandArgument(m_szPassword)) return Fail(kErrNone);
    if (ConnectTo(m_szHost, static_cast<unsigned short>(nPort), m_sControl) != ConnectResult::Ok)
        return Fail(kErrNone);
    // The first step sends nothing, because the server speaks first with its 220 greeting. The
    // user name must be answered by 331 and the password by 230; another code ends the logon.
    struct Step {
        std::string strSend;
        const char* pszExpect;
    } steps[] = {
        {"", "220"},
        {std::string("USER ") + m_szUser + "\r\n", "331"},
        {std::string("PASS ") + m_szPassword + "\r\n", "230"},
    };
    // The PASS command holds a second copy of the password. This object is declared after steps
    // and so destroyed before it, while the string's buffer still exists.
    Wipe wipeCommand{steps[2].strSend.data(), steps[2].strSend.size()};
    for (const Step& step : steps) {
        std::string strReply;
        // -1 stands for "step passed", as kErrNone is 0 and is itself used here for a failed send.
        int nError = -1;
        if (!step.strSend.empty() && !SendCommand(step.strSend))
            nError = kErrNone;
        else if (!ReadReply(strReply))
            nError = kErrReply;
        else if (!ReplyHasCode(strReply, step.pszExpect))
            nError = kErrLoginReply;
        if (nError >= 0) {
            CloseControl();
            return Fail(nError);
        }
    }
    return TRUE;
}

// ---- the data connection

// Sends PASV and opens the data connection for the command: to the control
// connection's host at the port of a "227" reply, else actively.
BOOL CFtpClient::OpenData(const std::string& strCommand, bool bListing, SOCKET& sData, SOCKET& sListen)
{
    std::string strReply;
    if (!SendCommand("PASV\r\n") || !ReadReply(strReply)) return Fail(kErrNone);
    if (!ReplyHasCode(strReply, "227")) return OpenActive(strCommand, bListing, sData, sListen);
    unsigned nPort = PassivePort(strReply);
    if (nPort == 0) return Fail(kErrNone);
    if (!SendCommand(strCommand)) return Fail(kErrNone);
    // Only the port is taken from the 227 reply; the host stays the one given to Login, whatever
    // address the reply names. The command has already been sent, and its 150 or 125 is read once
    // the connection stands.
    if (ConnectTo(m_szHost, static_cast<unsigned short>(nPort), sData) != ConnectResult::Ok) return Fail(kErrNone);
    if (!ReadReply(strReply) || (!ReplyHasCode(strReply, "150") && !ReplyHasCode(strReply, "125"))) {
        CloseSocket(sData);
        return Fail(kErrRefused);
    }
    return TRUE;
}

// The listening socket is bound before "PORT" is sent, so a clock port in
// use falls back to one the system chooses and the command names the port
// really listened on.
BOOL CFtpClient::OpenActive(const std::string& strCommand, bool bListing, SOCKET& sData, SOCKET& sListen)
{
    sockaddr_in local = {};
    int cb = sizeof local;
    // The PORT command must name an address the server can reach, so it takes the local end of the
    // control connection, which already leads to that server.
    if (getsockname(m_sControl, reinterpret_cast<sockaddr*>(&local), &cb) != 0) return Fail(kErrNone);
    int nHigh, nLow;
    unsigned short nPort = ClockPort(nHigh, nLow);
    sListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sListen == INVALID_SOCKET) return Fail(kErrNone);
    SetTimeouts(sListen);
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(nPort);
    if (bind(sListen, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        any.sin_port = 0;
        if (bind(sListen, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return Fail(kErrNone);
    }
    cb = sizeof any;
    // After a bind to port 0 only the socket knows its port, so it is read back before the command
    // is built. Port 10244 is sent as "40,4", the high byte first.
    getsockname(sListen, reinterpret_cast<sockaddr*>(&any), &cb);
    nPort = ntohs(any.sin_port);
    if (listen(sListen, 1) != 0 && !bListing) return Fail(kErrNone);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&local.sin_addr);
    char szPort[64];
    std::snprintf(szPort, sizeof szPort, "PORT %d,%d,%d,%d,%d,%d\r\n", b[0], b[1], b[2], b[3], nPort >> 8,
                  nPort & 0xff);
    std::string strReply;
    if (!SendCommand(szPort) || !ReadReply(strReply) || !ReplyHasCode(strReply, "200")) return Fail(kErrReply);
    if (!SendCommand(strCommand) || !ReadReply(strReply) || !ReplyHasCode(strReply, "150")) return Fail(kErrRefused);
    // The accept waits until the server has answered 150, since it connects back only for a
    // command it has taken up. sListen is left open on success and on failure, and the caller
    // closes it.
    sData = AcceptWithin(sListen, &m_bStop);
    if (sData == INVALID_SOCKET) return Fail(kErrAccept);
    // Only the server may connect: a data connection from elsewhere is refused.
    if (!SameAddress(sData, m_sControl)) {
        CloseSocket(sData);
        return Fail(kErrAccept);
    }
    SetTimeouts(sData);
    return TRUE;
}

// ---- fetching

BOOL CFtpClient::Retrieve(const char* pszRemotePath, const char* pszLocalPath)
{
    // A stop set during an earlier operation would otherwise end this one at its first read.
    m_bStop = false;
    m_nError = kErrNone;
    if (m_sControl == INVALID_SOCKET || !pszRemotePath || !IsCommandArgument(pszRemotePath)) return FALSE;
    std::string strReply;
    // The reply is read here even though its code is not compared, so that the next read gets the
    // answer to the next command.
    if (!SendCommand("TYPE I\r\n") || !ReadReply(strReply)) return Fail(kErrNone);
    SOCKET sData = INVALID_SOCKET, sListen = INVALID_SOCKET;
    auto closeData = [&] {
        CloseSocket(sData);
        CloseSocket(sListen);
    };
    if (!OpenData(std::string("RETR ") + pszRemotePath + "\r\n", false, sData, sListen)) {
        closeData();
        return FALSE;
    }
    // CREATE_ALWAYS empties an existing file, so the file is opened only after the server has
    // accepted RETR: a refused download leaves the old local file as it was. From here on a
    // failure deletes it.
    HANDLE hFile = CreateFileA(pszLocalPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        closeData();
        return Fail(kErrLocalFile);
    }
    // A file that is not whole is not kept.
    auto fail = [&](int nError) {
        CloseHandle(hFile);
        closeData();
        DeleteFileA(pszLocalPath);
        return Fail(nError);
    };
    CExchange file(kFileLimitMs, kMaxFileBytes, &m_bStop);
    char block[2048];
    int n = file.Receive(sData, block, sizeof block);
    if (n == 0) return fail(kErrNone);  // an empty file is no update
    CTransferProgress progress;
    while (n > 0) {
        if (m_pfnProgress) m_pfnProgress(pszRemotePath, "", 0, progress.Next());
        DWORD cbWritten = 0;
        if (!WriteFile(hFile, block, static_cast<DWORD>(n), &cbWritten, nullptr) ||
            cbWritten != static_cast<DWORD>(n))
            return fail(kErrLocalFile);
        n = file.Receive(sData, block, sizeof block);
    }
    // Only a receive of 0 with no end recorded in the exchange counts as the server closing after
    // its last byte. A stop, a passed bound or a socket error lands here instead.
    if (n < 0 || file.Ended() != CExchange::End::None) {
        // m_bStop is still set after a stop, so the reply below is read with bStoppable false; a
        // stoppable read would be handed the same flag.
        const bool bStopped = file.Ended() == CExchange::End::Stopped;
        fail(bStopped ? kErrStopped : file.Ended() == CExchange::End::TooLong ? kErrTooLarge : kErrNone);
        // The transfer's own reply (426 or 226) is read here, so a later
        // command on this connection reads its own.
        if (bStopped) ReadReply(strReply, false);
        return FALSE;
    }
    // The handle and both sockets are closed from here on, so the fail lambda must not be used
    // below: it would close the handle a second time. A missing 226 therefore deletes the file
    // directly.
    CloseHandle(hFile);
    closeData();
    if (m_pfnProgress) m_pfnProgress(pszRemotePath, "", 0, 100);
    if (!ReadReply(strReply) || !ReplyHasCode(strReply, "226")) {
        DeleteFileA(pszLocalPath);
        return Fail(kErrNone);
    }
    return TRUE;
}

// ---- listing

BOOL CFtpClient::List(const char* pszPath)
{
    m_bStop = false;
    m_nError = kErrNone;
    if (m_sControl == INVALID_SOCKET || !pszPath || !IsCommandArgument(pszPath)) return FALSE;
    SOCKET sData = INVALID_SOCKET, sListen = INVALID_SOCKET;
    if (!OpenData(std::string("LIST ") + pszPath + "\r\n", true, sData, sListen)) {
        CloseSocket(sData);
        CloseSocket(sListen);
        return FALSE;
    }
    // The old listing is dropped only once the data connection stands, so a List that fails
    // earlier leaves the previous names in place.
    m_listing.Clear();
    m_nCursor = -1;
    // Lines as replies are read (the first kMaxLine bytes of each), taken
    // from blocks; a listing past kMaxListingLines fails rather than
    // growing without end.
    std::string strLine;
    bool bTooLong = false;
    char block[2048];
    int n;
    CExchange listing(kListingLimitMs, kMaxListingBytes, &m_bStop);
    while (!bTooLong && (n = listing.Receive(sData, block, sizeof block)) > 0) {
        for (int i = 0; i < n && !bTooLong; ++i) {
            // Bytes past kMaxLine are dropped up to the next line feed, so an overlong line is
            // stored cut and its tail does not become a line of its own.
            if (strLine.size() < wendo::kMaxLine) strLine += block[i];
            if (block[i] != '\n') continue;
            // The count is tested before the line is added: with 20000 lines stored, the next one
            // sets bTooLong and is not kept.
            bTooLong = m_listing.Count() >= kMaxListingLines;
            if (!bTooLong) m_listing.Add(strLine.c_str());
            strLine.clear();
        }
    }
    // The last line may lack a line feed when the server closes the connection.
    if (!strLine.empty() && !bTooLong) m_listing.Add(strLine.c_str());
    CloseSocket(sData);
    CloseSocket(sListen);
    bTooLong = bTooLong || listing.Ended() != CExchange::End::None;
    std::string strReply;
    BOOL bReply = ReadReply(strReply, false);
    // The stop is tested before bTooLong because a stopped exchange has set that flag as well; in
    // the other order a stop would be reported as kErrNone.
    if (listing.Ended() == CExchange::End::Stopped) {
        m_listing.Clear();
        return Fail(kErrStopped);
    }
    if (bTooLong) {
        m_listing.Clear();
        return Fail(kErrNone);
    }
    if (!bReply || !ReplyHasCode(strReply, "226")) return Fail(kErrNone);
    return TRUE;
}

// ---- picking names

BOOL CFtpClient::FindFirst(const char* pszExtension, std::string& strName)
{
    // A cursor of -1 marks an exhausted listing, so for an empty one FindNext skips its loop and
    // fails at once.
    m_nCursor = m_listing.EmptyCode() == -1 ? -1 : 0;
    return FindNext(pszExtension, strName);
}

BOOL CFtpClient::FindNext(const char* pszExtension, std::string& strName)
{
    strName.clear();
    // Lines that give no name for the extension are passed over. When none is left the cursor
    // becomes -1, so further calls keep failing until FindFirst starts again.
    while (m_nCursor != -1) {
        CStringLineList::Node* pNode = m_listing.GetNext(m_nCursor);
        if (!pNode) break;
        if (auto name = ListingName(pNode->szText, pszExtension ? pszExtension : "")) {
            strName = *name;
            return TRUE;
        }
    }
    m_nCursor = -1;
    return Fail(kErrRefused);
}
