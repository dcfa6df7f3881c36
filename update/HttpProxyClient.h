// CHttpProxyClient: asks an HTTP proxy for "ftp://" addresses with HTTP/1.0
// requests, reads its HTML listing of a folder for archive names and
// fetches files through it; one connection per request. One thread drives
// a client; Stop may come from any thread.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "WendoApi.h"

class CHttpProxyClient {
public:
    // Last error codes.
    enum {
        kErrNone = 0,
        kErrNoName = 101,
        kErrReceive = 102,
        kErrLocalFile = 103,
        kErrUnresolved = 201,
        kErrRefused = 202,
        kErrAuthentication = 203,
        kErrStopped = 204,
        kErrTooLarge = 205,
        kListingMax = 8192,
    };

    explicit CHttpProxyClient(WENDO_PROGRESS pfnProgress);
    virtual ~CHttpProxyClient();
    CHttpProxyClient(const CHttpProxyClient&) = delete;
    CHttpProxyClient& operator=(const CHttpProxyClient&) = delete;

    void SetProxy(const char* pszHost, int nPort, const char* pszCredentials);
    BOOL ListFirst(const char* pszServer, const char* pszPath, const char* pszExtension, std::string& strName,
                   const char* pszUser, const char* pszPassword);
    BOOL ListNext(const char* pszExtension, std::string& strName);
    BOOL Get(const char* pszServer, const char* pszRemotePath, const char* pszLocalPath, const char* pszUser,
             const char* pszPassword);
    void Stop() { m_bStop = true; }
    int GetError() const { return m_nError; }

private:
    // The socket positioned at the body, or INVALID_SOCKET (m_nError set,
    // or 0 when the proxy's reply could not be read).
    SOCKET OpenRequest(const std::string& strAddress, std::optional<std::uint64_t>& length);
    BOOL Fail(int nError);

    WENDO_PROGRESS m_pfnProgress;
    char m_szProxy[255];
    int m_nPort;
    char m_szCredentials[255];
    std::string m_strListing;
    std::size_t m_nCursor;
    std::atomic<bool> m_bStop;
    int m_nError;
};
