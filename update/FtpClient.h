// CFtpClient: the download library's FTP client over WinSock. Logs on,
// lists a folder into memory, picks archive names from the listing and
// fetches a file in binary mode, passive when the server accepts it, else
// active. One thread drives a client; Stop may come from any thread.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <string>

#include "StringLineList.h"
#include "WendoApi.h"

class CFtpClient {
public:
    // Last error codes.
    enum {
        kErrNone = 0,
        kErrReply = 1,
        kErrLoginReply = 2,
        kErrRefused = 101,
        kErrAccept = 102,
        kErrLocalFile = 103,
        kErrStopped = 204,
        kErrTooLarge = 205,
    };
    enum { kMaxListingLines = 20000 };

    explicit CFtpClient(WENDO_PROGRESS pfnProgress);
    virtual ~CFtpClient();
    CFtpClient(const CFtpClient&) = delete;
    CFtpClient& operator=(const CFtpClient&) = delete;

    BOOL Login(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword);
    BOOL List(const char* pszPath);
    BOOL FindFirst(const char* pszExtension, std::string& strName);
    BOOL FindNext(const char* pszExtension, std::string& strName);
    BOOL Retrieve(const char* pszRemotePath, const char* pszLocalPath);
    void Stop() { m_bStop = true; }
    int GetError() const { return m_nError; }

private:
    BOOL Fail(int nError);
    BOOL SendCommand(const std::string& strCommand);
    // A reply that a stop does not end (bStoppable false): the one that
    // follows a stopped transfer.
    BOOL ReadReply(std::string& strReply, bool bStoppable = true);
    BOOL OpenData(const std::string& strCommand, bool bListing, SOCKET& sData, SOCKET& sListen);
    BOOL OpenActive(const std::string& strCommand, bool bListing, SOCKET& sData, SOCKET& sListen);
    void CloseControl();

    WENDO_PROGRESS m_pfnProgress;
    SOCKET m_sControl;
    char m_szHost[260];
    int m_nPort;
    char m_szUser[255];
    char m_szPassword[255];
    CStringLineList m_listing;
    int m_nCursor;
    std::atomic<bool> m_bStop;
    int m_nError;
};
