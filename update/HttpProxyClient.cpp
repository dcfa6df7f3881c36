// CHttpProxyClient: see HttpProxyClient.h.
#include "HttpProxyClient.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "HttpText.h"
#include "SocketIo.h"

using namespace wendo;

// Fetches FTP folders and files by asking an HTTP proxy for them, with a new connection for each
// request. SetProxy must come first, as OpenRequest takes host, port and credentials from the
// members. OpenRequest sends the request, checks the status and reads the headers, and returns a
// socket standing at the body; its caller reads the body and closes the socket. ListFirst keeps
// the page in m_strListing and ListNext goes on through it with m_nCursor, while Get writes the
// body to a local file.
CHttpProxyClient::CHttpProxyClient(WENDO_PROGRESS pfnProgress)
    : m_pfnProgress(pfnProgress), m_szProxy(), m_nPort(0), m_szCredentials(), m_nCursor(0), m_bStop(false),
      m_nError(kErrNone)
{
}

CHttpProxyClient::~CHttpProxyClient() = default;

BOOL CHttpProxyClient::Fail(int nError)
{
    m_nError = nError;
    return FALSE;
}

void CHttpProxyClient::SetProxy(const char* pszHost, int nPort, const char* pszCredentials)
{
    std::snprintf(m_szProxy, sizeof m_szProxy, "%s", pszHost ? pszHost : "");
    m_nPort = nPort;
    std::snprintf(m_szCredentials, sizeof m_szCredentials, "%s", pszCredentials ? pszCredentials : "");
}

SOCKET CHttpProxyClient::OpenRequest(const std::string& strAddress, std::optional<std::uint64_t>& length)
{
    length.reset();
    if (m_szCredentials[0] && !IsBasicCredential(m_szCredentials)) {
        m_nError = kErrAuthentication;  // never sent: it would extend the request
        return INVALID_SOCKET;
    }
    SOCKET s = INVALID_SOCKET;
    switch (ConnectTo(m_szProxy, static_cast<unsigned short>(m_nPort), s)) {
    case ConnectResult::Unresolved:
        m_nError = kErrUnresolved;
        return INVALID_SOCKET;
    case ConnectResult::Failed:
        m_nError = kErrRefused;
        return INVALID_SOCKET;
    case ConnectResult::Ok:
        break;
    }
    std::string strRequest = "GET " + strAddress + " HTTP/1.0\r\n";
    strRequest += "Accept: */*\r\n";
    if (m_szCredentials[0]) strRequest += std::string("Proxy-Authorization: Basic ") + m_szCredentials + "\r\n";
    strRequest += "\r\n";
    std::string strLine;
    // One exchange covers the status line and all the headers, so its time and byte bounds hold
    // for them together and not for each line.
    CExchange headers(kReplyLimitMs, kMaxReplyBytes, &m_bStop);
    if (!SendAll(s, strRequest) || !ReadLine(s, strLine, headers)) {
        CloseSocket(s);
        return INVALID_SOCKET;
    }
    switch (ClassifyStatusLine(strLine)) {
    case ProxyStatus::AuthenticationDemanded:
        m_nError = kErrAuthentication;
        CloseSocket(s);
        return INVALID_SOCKET;
    case ProxyStatus::Refused:
        m_nError = kErrRefused;
        CloseSocket(s);
        return INVALID_SOCKET;
    case ProxyStatus::Ok:
        break;
    }
    for (;;) {
        if (!ReadLine(s, strLine, headers)) {
            if (headers.Ended() == CExchange::End::Stopped) m_nError = kErrStopped;
            CloseSocket(s);
            return INVALID_SOCKET;
        }
        // The empty line is the border between headers and body. Nothing past it may be read here,
        // since the caller takes the next byte as the first of the body.
        if (IsHeaderEnd(strLine)) return s;
        // A header that gives no length leaves the value as it is; if several give one, the last
        // counts.
        if (auto n = ContentLength(strLine)) length = n;
    }
}

BOOL CHttpProxyClient::ListFirst(const char* pszServer, const char* pszPath, const char* pszExtension,
                                 std::string& strName, const char* pszUser, const char* pszPassword)
{
    m_nError = kErrNone;
    strName.clear();
    m_strListing.clear();
    m_nCursor = 0;
    std::optional<std::uint64_t> length;
    SOCKET s = OpenRequest(ProxyAddress(pszUser ? pszUser : "", pszPassword ? pszPassword : "",
                                        pszServer ? pszServer : "", pszPath ? pszPath : ""),
                           length);
    // OpenRequest can fail without setting a code, for instance when the status line does not
    // arrive. m_nError was cleared above, so a 0 here means just that and becomes kErrReceive.
    if (s == INVALID_SOCKET) return Fail(m_nError ? m_nError : kErrReceive);
    char block[4096];
    CExchange listing(kReplyLimitMs, kMaxListingBytes, &m_bStop);
    while (m_strListing.size() < kListingMax) {
        int n = listing.Receive(s, block, sizeof block);
        if (n == 0) break;
        if (n < 0) {
            CloseSocket(s);
            return Fail(kErrReceive);
        }
        // Only what still fits is kept: with 8000 bytes held, a block of 500 adds 192 and the loop
        // ends at 8192. Names further down the page are not found.
        m_strListing.append(block, std::min<std::size_t>(n, kListingMax - m_strListing.size()));
    }
    CloseSocket(s);
    return ListNext(pszExtension, strName);
}

// Continues where the last name was found, so it needs a ListFirst before it. An empty name means
// that the search gave nothing and is reported as kErrNoName.
BOOL CHttpProxyClient::ListNext(const char* pszExtension, std::string& strName)
{
    strName = NextListingName(m_strListing, m_nCursor, pszExtension ? pszExtension : "");
    return strName.empty() ? Fail(kErrNoName) : TRUE;
}

BOOL CHttpProxyClient::Get(const char* pszServer, const char* pszRemotePath, const char* pszLocalPath,
                           const char* pszUser, const char* pszPassword)
{
    m_bStop = false;
    m_nError = kErrNone;
    std::optional<std::uint64_t> length;
    SOCKET s = OpenRequest(ProxyAddress(pszUser ? pszUser : "", pszPassword ? pszPassword : "",
                                        pszServer ? pszServer : "", pszRemotePath ? pszRemotePath : ""),
                           length);
    if (s == INVALID_SOCKET) return Fail(m_nError ? m_nError : kErrReceive);
    // A body announced past the bound is not fetched at all.
    if (length && *length > kMaxFileBytes) {
        CloseSocket(s);
        return Fail(kErrTooLarge);
    }
    // The file is created only after the proxy has answered 200, so a refused request leaves an
    // existing local file untouched.
    HANDLE hFile = CreateFileA(pszLocalPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        CloseSocket(s);
        return Fail(kErrLocalFile);
    }
    // A file that is not whole is not kept.
    auto fail = [&](int nError) {
        CloseHandle(hFile);
        CloseSocket(s);
        DeleteFileA(pszLocalPath);
        return Fail(nError);
    };
    CExchange body(kFileLimitMs, kMaxFileBytes, &m_bStop);
    // Turns the way the body ended into an error code, with fail closing and deleting first. After
    // a stop the progress callback still gets a final 100.
    auto ended = [&] {
        switch (body.Ended()) {
        case CExchange::End::Stopped:
            fail(kErrStopped);
            if (m_pfnProgress) m_pfnProgress(pszRemotePath, "", 0, 100);
            return FALSE;
        case CExchange::End::TooLong: return fail(kErrTooLarge);
        default: return fail(kErrReceive);
        }
    };
    char block[4096];
    int n = body.Receive(s, block, sizeof block);
    // An empty body is a failure too: a first receive of 0 with no end recorded falls to the
    // default case and gives kErrReceive.
    if (n <= 0) return ended();
    std::uint64_t cbTotal = 0;
    CTransferProgress progress;
    while (n > 0) {
        if (m_pfnProgress) m_pfnProgress(pszRemotePath, "", 0, progress.Next());
        DWORD cbWritten = 0;
        if (!WriteFile(hFile, block, static_cast<DWORD>(n), &cbWritten, nullptr) || cbWritten != static_cast<DWORD>(n))
            return fail(kErrLocalFile);
        cbTotal += static_cast<std::uint64_t>(n);
        n = body.Receive(s, block, sizeof block);
        if (n < 0) return ended();
    }
    // A body the proxy announced but cut short is a failed transfer.
    if (length && cbTotal != *length) return fail(kErrReceive);
    CloseHandle(hFile);
    CloseSocket(s);
    if (m_pfnProgress) m_pfnProgress(pszRemotePath, "", 0, 100);
    return TRUE;
}
