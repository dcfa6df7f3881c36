// The WENDO_ exports of the download library: settings, the newest-archive
// download, the kept connection for single files, the result list.
// Process-wide state driven by one caller thread; WENDO_StopDownload may
// come from any thread and reaches the fetching client under g_active.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ArchiveName.h"
#include "Base64.h"
#include "FtpClient.h"
#include "HttpProxyClient.h"
#include "WendoApi.h"

using namespace wendo;

#ifndef WENDO_DEFAULT_FTP_PASSWORD
#error "WENDO_DEFAULT_FTP_PASSWORD comes from the build (update/CMakeLists.txt)"
#endif

namespace {

// Downloads update archives or single files by FTP, directly or through an HTTP proxy, and records
// each file it fetched. The setters fill g_settings, which every fetch reads. WENDO_DRV_Download
// builds its own client, lists the remote folder, picks the highest archive above the caller's
// version and retrieves it. WENDO_FTPLogin instead keeps a client for a run of
// WENDO_DownloadSpecificFile calls that WENDO_FTPLogout ends. Successful fetches land in g_results
// for WENDO_GetFileStatus. Call WENDO_DRV_Initialise first: it starts Winsock and clears an
// earlier stop.
const int kFtpPort = 21;

// Every text is a fixed buffer filled through CopyCut, so it holds at most 254 characters and a
// terminator. The values persist between calls, except the password and the credentials, which
// ForgetSecrets resets.
struct Settings {
    char szUser[255] = "anonymous";
    char szPassword[255] = WENDO_DEFAULT_FTP_PASSWORD;
    char szHost[255] = "";
    char szBasePath[255] = "";
    char szFirstHost[255] = "";
    int nFirstPort = 0;
    char szProxy[255] = "";
    int nProxyPort = 0;
    char szCredentials[255] = "";
    int bUseProxy = 0;
};

struct ResultEntry {
    std::string strFile;
    std::string strKind;
};

Settings g_settings;

WENDO_PROGRESS g_pfnProgress = nullptr;
int g_nInitValue = 0;
// Atomic because WENDO_StopDownload sets it from another thread. Only WENDO_DRV_Initialise clears
// it, so a stop also ends later WENDO_DRV_Download calls until then.
std::atomic<bool> g_bStopRequest{false};
std::vector<ResultEntry> g_results;
// At most one of g_pFtp and g_pProxy is set: WENDO_FTPLogin drops both before it makes one. Both
// null means there is no session.
std::unique_ptr<CFtpClient> g_pFtp;
std::unique_ptr<CHttpProxyClient> g_pProxy;

// The client fetching a file at this moment, for WENDO_StopDownload.
struct ActiveFetch {
    // Guards both pointers and is held while Stop runs on one of them, so the client can't be
    // destroyed in the middle of that call.
    std::mutex lock;
    CFtpClient* pFtp = nullptr;
    CHttpProxyClient* pProxy = nullptr;
} g_active;

// Publishes a client in g_active for the length of one transfer. The object must end before its
// client does: the destructor waits for a running WENDO_StopDownload, then clears the pointers, so
// no later stop reaches a dead client.
class CFetching {
public:
    CFetching(CFtpClient* pFtp, CHttpProxyClient* pProxy)
    {
        std::lock_guard<std::mutex> guard(g_active.lock);
        g_active.pFtp = pFtp;
        g_active.pProxy = pProxy;
    }
    ~CFetching()
    {
        std::lock_guard<std::mutex> guard(g_active.lock);
        g_active.pFtp = nullptr;
        g_active.pProxy = nullptr;
    }
};

// Cuts text that is too long and always terminates it; null becomes "". A 300-character host in a
// 255-byte field keeps its first 254 characters.
void CopyCut(char* pszTo, std::size_t cchTo, const char* pszFrom)
{
    std::snprintf(pszTo, cchTo, "%s", pszFrom ? pszFrom : "");
}

// The FTP password and the proxy credentials are kept only until the
// download or the session that used them ends: wiped, the password back to
// its default.
void ForgetSecrets()
{
    // The whole buffer is wiped before the default goes in, because CopyCut writes only up to the
    // terminator and the tail of a longer password would stay behind it.
    SecureZeroMemory(g_settings.szPassword, sizeof g_settings.szPassword);
    SecureZeroMemory(g_settings.szCredentials, sizeof g_settings.szCredentials);
    CopyCut(g_settings.szPassword, sizeof g_settings.szPassword, WENDO_DEFAULT_FTP_PASSWORD);
}

// Adds a slash only when the base path lacks one: "/upd" and "/upd/" both give
// "/upd/dat-4102.zip", and an empty path gives "/dat-4102.zip".
std::string RemotePath(const std::string& strName)
{
    std::string strPath = g_settings.szBasePath;
    if (strPath.empty() || strPath.back() != '/') strPath += '/';
    return strPath + strName;
}

std::string LocalPath(const char* pszFolder, const std::string& strName)
{
    std::string strPath = pszFolder ? pszFolder : "";
    if (strPath.empty() || strPath.back() != '\\') strPath += '\\';
    return strPath + strName;
}

// Maps a failed transfer to a result code. A refusal for a single file (bSpecific) gives
// WENDO_NOTHING_NEWER, but for an archive just seen in the listing it gives WENDO_UNREACHABLE.
int FtpFetchCode(int nError, bool bSpecific)
{
    switch (nError) {
    case CFtpClient::kErrRefused: return bSpecific ? WENDO_NOTHING_NEWER : WENDO_UNREACHABLE;
    case CFtpClient::kErrAccept: return WENDO_UNREACHABLE;
    case CFtpClient::kErrLocalFile: return WENDO_LOCAL_WRITE;
    case CFtpClient::kErrStopped: return WENDO_STOPPED;
    default: return WENDO_FAILED;
    }
}

// Here bSpecific changes the authentication and receive errors: WENDO_UNREACHABLE for a single
// file, WENDO_FAILED for an archive. A refusal is WENDO_UNREACHABLE for both, unlike FtpFetchCode.
int ProxyFetchCode(int nError, bool bSpecific)
{
    switch (nError) {
    case CHttpProxyClient::kErrUnresolved:
    case CHttpProxyClient::kErrRefused: return WENDO_UNREACHABLE;
    case CHttpProxyClient::kErrAuthentication:
    case CHttpProxyClient::kErrReceive: return bSpecific ? WENDO_UNREACHABLE : WENDO_FAILED;
    case CHttpProxyClient::kErrLocalFile: return WENDO_LOCAL_WRITE;
    case CHttpProxyClient::kErrStopped: return WENDO_STOPPED;
    default: return WENDO_FAILED;
    }
}

// Used when the listing gave nothing above the target. Only kErrNoName counts as nothing newer,
// and only here is an authentication error reported as WENDO_PROXY_AUTH.
int ProxyListingCode(int nError)
{
    switch (nError) {
    case CHttpProxyClient::kErrNoName: return WENDO_NOTHING_NEWER;
    case CHttpProxyClient::kErrUnresolved:
    case CHttpProxyClient::kErrRefused: return WENDO_UNREACHABLE;
    case CHttpProxyClient::kErrAuthentication: return WENDO_PROXY_AUTH;
    default: return WENDO_FAILED;
    }
}

int DownloadDirect(const std::string& strTarget, const char* pszExt, const char* pszFolder)
{
    CFtpClient ftp(g_pfnProgress);
    if (!ftp.Login(g_settings.szHost, kFtpPort, g_settings.szUser, g_settings.szPassword)) return WENDO_UNREACHABLE;
    if (!ftp.List(g_settings.szBasePath)) return WENDO_UNREACHABLE;
    // The search starts from the caller's own version, so an unchanged strBest means nothing
    // newer. With target dat-4101.zip, the names 4100, 4103 and 4102 leave dat-4103.zip.
    std::string strBest = strTarget, strName;
    for (BOOL b = ftp.FindFirst(pszExt, strName); b; b = ftp.FindNext(pszExt, strName)) TakeIfNewer(strBest, strName);
    if (strBest == strTarget) return WENDO_NOTHING_NEWER;
    // During login and listing no client is in g_active, so a stop in that time leaves only the
    // flag; it is honoured here before the transfer starts.
    if (g_bStopRequest) return WENDO_STOPPED;
    BOOL bOk;
    {
        CFetching fetching(&ftp, nullptr);
        bOk = ftp.Retrieve(RemotePath(strBest).c_str(), LocalPath(pszFolder, strBest).c_str());
    }
    if (!bOk) return FtpFetchCode(ftp.GetError(), false);
    g_results.push_back({strBest, "UPDATE"});
    return WENDO_OK;
}

int DownloadByProxy(const std::string& strTarget, const char* pszExt, const char* pszFolder)
{
    CHttpProxyClient proxy(g_pfnProgress);
    proxy.SetProxy(g_settings.szProxy, g_settings.nProxyPort, g_settings.szCredentials);
    std::string strBest = strTarget, strName;
    // The proxy client has no separate login: the FTP user and password go along with the listing
    // request and again with the Get below.
    for (BOOL b = proxy.ListFirst(g_settings.szHost, g_settings.szBasePath, pszExt, strName, g_settings.szUser,
                                  g_settings.szPassword);
         b; b = proxy.ListNext(pszExt, strName))
        TakeIfNewer(strBest, strName);
    // The loop ends the same way for a finished and for a failed listing, so the client's error
    // decides which result the caller sees.
    if (strBest == strTarget) return ProxyListingCode(proxy.GetError());
    if (g_bStopRequest) return WENDO_STOPPED;
    BOOL bOk;
    {
        CFetching fetching(nullptr, &proxy);
        bOk = proxy.Get(g_settings.szHost, RemotePath(strBest).c_str(), LocalPath(pszFolder, strBest).c_str(),
                        g_settings.szUser, g_settings.szPassword);
    }
    if (!bOk) return ProxyFetchCode(proxy.GetError(), false);
    g_results.push_back({strBest, "UPDATE"});
    return WENDO_OK;
}

void EndConnection()
{
    g_pFtp.reset();
    g_pProxy.reset();
}

} // namespace

extern "C" {

// Returns 1, or 0 when Winsock 2.2 can't be started, in which case nothing is changed. A null
// callback keeps the one set before.
int WENDO_DRV_Initialise(WENDO_PROGRESS pfnProgress, int nValue)
{
    WSADATA wd;
    if (WSAStartup(MAKEWORD(2, 2), &wd) != 0) return 0;
    g_bStopRequest = false;
    if (pfnProgress) g_pfnProgress = pfnProgress;
    g_nInitValue = nValue;
    return 1;
}

// A null or empty user keeps the current one. A null password keeps the current one too, but an
// empty password replaces it. Host and base path are always overwritten, so null clears them.
void WENDO_SetUserInfo(const char* pszUser, const char* pszPassword, const char* pszHost, const char* pszBasePath)
{
    if (pszUser && *pszUser) CopyCut(g_settings.szUser, sizeof g_settings.szUser, pszUser);
    if (pszPassword) CopyCut(g_settings.szPassword, sizeof g_settings.szPassword, pszPassword);
    CopyCut(g_settings.szHost, sizeof g_settings.szHost, pszHost);
    CopyCut(g_settings.szBasePath, sizeof g_settings.szBasePath, pszBasePath);
}

// Every stored value is overwritten, null texts with "". A nonzero bUseProxy sends both kinds of
// download through the proxy. WENDO_FTPLogout and WENDO_Cleanup wipe the credentials, so set them
// again before the next proxy session that needs them.
void WENDO_SetProxies(const char* pszHost1, int nPort1, const char*, int, const char* pszProxyHost, int nProxyPort,
                      const char* pszCredentials, int bUseProxy)
{
    CopyCut(g_settings.szFirstHost, sizeof g_settings.szFirstHost, pszHost1);
    g_settings.nFirstPort = nPort1;
    CopyCut(g_settings.szProxy, sizeof g_settings.szProxy, pszProxyHost);
    g_settings.nProxyPort = nProxyPort;
    CopyCut(g_settings.szCredentials, sizeof g_settings.szCredentials, pszCredentials);
    g_settings.bUseProxy = bUseProxy;
}

int WENDO_DRV_Download(int bTar, const char* pszEngineVersion, const char* pszDatVersion, int, const char* pszFolder,
                       const char*)
{
    g_results.clear();
    std::string strTarget = ArchiveTarget(bTar != 0, pszEngineVersion ? pszEngineVersion : "",
                                          pszDatVersion ? pszDatVersion : "");
    const char* pszExt = bTar ? ".TAR" : ".ZIP";
    return g_settings.bUseProxy ? DownloadByProxy(strTarget, pszExt, pszFolder)
                                : DownloadDirect(strTarget, pszExt, pszFolder);
}

// Proxy mode returns WENDO_OK without checking the proxy, so a bad one shows up at the first file.
// Both clients get a null callback: single files report no progress.
int WENDO_FTPLogin(void)
{
    g_results.clear();
    EndConnection();
    if (g_settings.bUseProxy) {
        g_pProxy = std::make_unique<CHttpProxyClient>(nullptr);
        g_pProxy->SetProxy(g_settings.szProxy, g_settings.nProxyPort, g_settings.szCredentials);
        return WENDO_OK;
    }
    auto pFtp = std::make_unique<CFtpClient>(nullptr);
    if (!pFtp->Login(g_settings.szHost, kFtpPort, g_settings.szUser, g_settings.szPassword)) return WENDO_UNREACHABLE;
    if (!pFtp->List(g_settings.szBasePath))
        return pFtp->GetError() == CFtpClient::kErrAccept ? WENDO_UNREACHABLE : WENDO_FAILED;
    // Kept only after login and listing both worked; after a failure there is no session and
    // WENDO_DownloadSpecificFile returns WENDO_FAILED.
    g_pFtp = std::move(pFtp);
    return WENDO_OK;
}

int WENDO_DownloadSpecificFile(const char* pszFile, const char* pszFolder)
{
    // No connection is a failure: nothing was fetched.
    if (!g_pFtp && !g_pProxy) return WENDO_FAILED;
    // The name comes from the server's patch description: it must stay a
    // file of the destination folder.
    if (!pszFile || !IsPlainFileName(pszFile)) return WENDO_FAILED;
    std::string strRemote = RemotePath(pszFile), strLocal = LocalPath(pszFolder, pszFile);
    BOOL bOk;
    int nCode;
    if (g_pFtp) {
        CFetching fetching(g_pFtp.get(), nullptr);
        bOk = g_pFtp->Retrieve(strRemote.c_str(), strLocal.c_str());
        nCode = bOk ? WENDO_OK : FtpFetchCode(g_pFtp->GetError(), true);
    } else {
        CFetching fetching(nullptr, g_pProxy.get());
        // Host, user and password are read from g_settings at each file, so a setter or
        // WENDO_Cleanup called during a proxy session affects the next fetch.
        bOk = g_pProxy->Get(g_settings.szHost, strRemote.c_str(), strLocal.c_str(), g_settings.szUser,
                            g_settings.szPassword);
        nCode = bOk ? WENDO_OK : ProxyFetchCode(g_pProxy->GetError(), true);
    }
    if (bOk) g_results.push_back({pszFile, "ZORVIK"});
    return nCode;
}

// The result list stays, so the files of the session can still be read through
// WENDO_GetFileStatus.
void WENDO_FTPLogout(void)
{
    EndConnection();
    ForgetSecrets();
}

// Results are numbered from 0 in the order fetched. A caller can count up until 0 comes back; then
// every buffer passed is set to "" and the value to 0.
int WENDO_GetFileStatus(int nIndex, char* pszFile, char* pszText1, char* pszKind, int* pnValue, char* pszText2,
                        char* pszText3, char* pszText4)
{
    bool bExists = nIndex >= 0 && static_cast<std::size_t>(nIndex) < g_results.size();
    const ResultEntry* p = bExists ? &g_results[static_cast<std::size_t>(nIndex)] : nullptr;
    if (pszFile) CopyCut(pszFile, 256, p ? p->strFile.c_str() : "");
    if (pszKind) CopyCut(pszKind, 256, p ? p->strKind.c_str() : "");
    for (char* psz : {pszText1, pszText2, pszText3, pszText4})
        if (psz) *psz = '\0';
    if (pnValue) *pnValue = 0;
    return bExists ? 1 : 0;
}

// Leaves a kept connection open; WENDO_FTPLogout ends that.
void WENDO_Cleanup(void)
{
    g_results.clear();
    ForgetSecrets();
}

void WENDO_StopDownload(void)
{
    // Set before the lock is taken, so the request is on record even when no transfer is
    // registered.
    g_bStopRequest = true;
    {
        std::lock_guard<std::mutex> guard(g_active.lock);
        if (g_active.pFtp) g_active.pFtp->Stop();
        if (g_active.pProxy) g_active.pProxy->Stop();
    }
    WSACancelBlockingCall();
}

int WENDO_GetLastError(void)
{
    return 0;
}

int WENDO_ProxyAuthenticate(const char* pszUser, const char* pszPassword, char* pszOut, size_t cchOut)
{
    if (!pszOut || cchOut == 0) return 0;
    char szPlain[256];
    int cch = std::snprintf(szPlain, sizeof szPlain, "%s:%s", pszUser ? pszUser : "", pszPassword ? pszPassword : "");
    if (cch < 0) cch = 0;
    // snprintf returns the length the full text would need, not what it stored. A 200-character
    // user and a 100-character password give 301, while szPlain holds 255.
    if (cch > 255) cch = 255;
    std::size_t n = Base64Encode(szPlain, static_cast<std::size_t>(cch), pszOut, cchOut);
    SecureZeroMemory(szPlain, sizeof szPlain);
    return static_cast<int>(n);
}

void WENDO_ProxyDeauthenticate(char* pszUser, char* pszPassword, const char* pszBase64)
{
    if (!pszUser || !pszPassword || !pszBase64) return;
    *pszUser = *pszPassword = '\0';
    unsigned char plain[256];
    Base64DecodeLine(pszBase64, plain, sizeof plain);
    const char* pszPlain = reinterpret_cast<const char*>(plain);
    // Splits at the first colon: "user:a:b" gives "user" and "a:b". So a password may contain
    // colons and a user name may not. Without a colon both outputs stay empty.
    const char* pszColon = std::strchr(pszPlain, ':');
    if (!pszColon) return;
    std::size_t cchUser = static_cast<std::size_t>(pszColon - pszPlain);
    std::memcpy(pszUser, pszPlain, cchUser);
    pszUser[cchUser] = '\0';
    CopyCut(pszPassword, 256, pszColon + 1);
}

} // extern "C"
