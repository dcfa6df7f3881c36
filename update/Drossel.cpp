// Drossel32.dll, the update driver: a full DAT update (the newest "dat-"
// archive downloaded through WENDOLIB.DLL or taken from a folder or share,
// unpacked through TORARCHIV.DLL into a new "CVXUPD.nnn" folder of the
// install folder), single files for incremental patching, DAT versions.
//
// Threads of a full update: the caller's (waits, reports 5, 6 and 7), the
// worker (reports 3) and the transfer thread (the download library reports
// 0). StopUpdate, from any thread, only sets the stop flag and asks the
// download library to stop under g_wendoLock, which also guards the
// library's binding; the worker always joins the transfer thread before it
// unloads the library, so the library never goes while a call is inside it.
// Nothing here changes the process's current folder. Decoded credentials
// live only in local buffers that are wiped after use and never traced.
//
// Divided into: module state; settings; files; reaching the source; the
// download library; unpacking; the worker of a full update and the exports.
#include "DrosselApi.h"
#include "DriverText.h"
#include "UpdateKey.h"
#include "WendoApi.h"

#include "Torarchiv.h"

#include <windows.h>
#include <wincrypt.h>
#include <winnetwk.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace drvtext;

// SHA-256 through the AES provider (the build targets Windows 2000 headers).
#ifndef PROV_RSA_AES
#define PROV_RSA_AES 24
#endif
#ifndef CALG_SHA_256
#define CALG_SHA_256 (ALG_CLASS_HASH | ALG_TYPE_ANY | 12)
#endif

namespace {

// ---- Module state ------------------------------------------------------------

HMODULE g_hModule = nullptr;
bool g_bWin9x = false;
std::atomic<bool> g_bStop{false};
std::atomic<bool> g_bTransfer{false};
std::atomic<DWORD> g_dwTransferThread{0};  // the thread moving data while g_bTransfer

// Marks the calling thread as the one moving data for its lifetime.
struct CTransferMark {
    CTransferMark()
    {
        g_dwTransferThread = GetCurrentThreadId();
        g_bTransfer = true;
    }
    ~CTransferMark()
    {
        g_bTransfer = false;
        g_dwTransferThread = 0;
    }
};
DROSSEL_PROGRESS g_pfnProgress = nullptr;
std::string g_strInstall;   // with a trailing backslash
std::string g_strKeyPath;
std::string g_strResult;    // the new folder of the last full update

struct Wendo {
    HMODULE h = nullptr;
    decltype(&WENDO_DRV_Initialise) init = nullptr;
    decltype(&WENDO_SetUserInfo) setUser = nullptr;
    decltype(&WENDO_SetProxies) setProxies = nullptr;
    decltype(&WENDO_DRV_Download) download = nullptr;
    decltype(&WENDO_StopDownload) stop = nullptr;
    decltype(&WENDO_GetFileStatus) status = nullptr;
    decltype(&WENDO_Cleanup) cleanup = nullptr;
    decltype(&WENDO_DownloadSpecificFile) specific = nullptr;
    decltype(&WENDO_FTPLogin) login = nullptr;
    decltype(&WENDO_FTPLogout) logout = nullptr;
};
std::mutex g_wendoLock;  // g_wendo's handle and entries
Wendo g_wendo;

void Report(int nType, const char* pszText1, const char* pszText2 = "", int nValue = 0)
{
    if (g_pfnProgress) g_pfnProgress(pszText1, pszText2, nType, nValue);
}

std::string WithSlash(std::string s)
{
    if (s.empty() || (s.back() != '\\' && s.back() != '/')) s += '\\';
    return s;
}

std::string WithoutSlash(std::string s)
{
    while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s;
}

void PumpMessages()
{
    MSG msg;
    while (!g_bStop && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Waits for the thread's end, dispatching this thread's messages and calling
// onRound every ~200 ms; returns the thread's exit code (kNoThread when it
// cannot be read).
template <class F>
int JoinPumping(HANDLE hThread, F onRound)
{
    for (;;) {
        DWORD w = MsgWaitForMultipleObjects(1, &hThread, FALSE, 200, QS_ALLINPUT);
        if (w == WAIT_OBJECT_0) break;
        if (w == WAIT_FAILED) return kNoThread;
        onRound();
        PumpMessages();
    }
    DWORD dwCode = kNoThread;
    if (!GetExitCodeThread(hThread, &dwCode)) dwCode = kNoThread;
    return static_cast<int>(dwCode);
}

template <class F>
DWORD WINAPI ThreadBody(void* p)
{
    return static_cast<DWORD>((*static_cast<F*>(p))());
}

template <class F>
HANDLE StartThread(F* pBody)
{
    return CreateThread(nullptr, 0, &ThreadBody<F>, pBody, 0, nullptr);
}

// ---- Settings ----------------------------------------------------------------

class CUpdateKeyHandle {
public:
    explicit CUpdateKeyHandle(REGSAM sam = KEY_READ)
    {
        if (g_strKeyPath.empty() ||
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, g_strKeyPath.c_str(), 0, sam, &m_hKey) != ERROR_SUCCESS)
            m_hKey = nullptr;
    }
    ~CUpdateKeyHandle()
    {
        if (m_hKey) RegCloseKey(m_hKey);
    }
    CUpdateKeyHandle(const CUpdateKeyHandle&) = delete;
    CUpdateKeyHandle& operator=(const CUpdateKeyHandle&) = delete;
    operator HKEY() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

// The download values; the decoded secrets are wiped by the destructor.
struct DownloadSettings {
    std::string strServer, strScriptLoc, strProxy, strUser;
    DWORD dwPort = 0, dwUseProxy = 0;
    char szProxyAuth[260] = {};
    char szPassword[260] = {};
    ~DownloadSettings()
    {
        updkey::WipeSecret(szProxyAuth, sizeof szProxyAuth);
        updkey::WipeSecret(szPassword, sizeof szPassword);
    }
};

// kOk, or kNoSetting when one of the six required values is absent.
int ReadDownloadSettings(DownloadSettings& s)
{
    CUpdateKeyHandle key;
    std::string strAuth;
    if (!updkey::ReadString(key, updkey::kDBServer, s.strServer) ||
        !updkey::ReadString(key, updkey::kScriptLoc, s.strScriptLoc) ||
        !updkey::ReadString(key, updkey::kFtpProxy, s.strProxy) ||
        !updkey::ReadString(key, updkey::kAuthentication, strAuth) ||
        !updkey::ReadNumber(key, updkey::kFtpPort, s.dwPort) || !updkey::ReadNumber(key, updkey::kUseProxy, s.dwUseProxy))
        return kNoSetting;
    updkey::WipeSecret(strAuth.data(), strAuth.size());
    updkey::ReadScrambled(key, updkey::kAuthentication, updkey::Form::Base64, s.szProxyAuth, sizeof s.szProxyAuth);
    if (!updkey::ReadString(key, updkey::kFtpUser, s.strUser)) s.strUser.clear();
    updkey::ReadScrambled(key, updkey::kFtpPassword, updkey::Form::Base64, s.szPassword, sizeof s.szPassword);
    return kOk;
}

void ApplyDownloadSettings(const Wendo& w, const DownloadSettings& s)
{
    w.init(reinterpret_cast<WENDO_PROGRESS>(g_pfnProgress), 1);
    w.setUser(s.strUser.c_str(), s.szPassword, s.strServer.c_str(), s.strScriptLoc.c_str());
    w.setProxies("", 0, "", 0, s.strProxy.c_str(), static_cast<int>(s.dwPort), s.szProxyAuth,
                 static_cast<int>(s.dwUseProxy));
}

bool ReadSource(char& chSource, std::string* pstrDir)
{
    CUpdateKeyHandle key;
    std::string s;
    chSource = updkey::ReadString(key, updkey::kSource, s) && !s.empty() ? s[0] : 'X';
    return !pstrDir || updkey::ReadString(key, updkey::kSourceDir, *pstrDir);
}

bool IsPendingRestart()
{
    CUpdateKeyHandle key;
    BYTE buf[updkey::kMaxString + 1] = {};
    DWORD dwType = 0, cb = updkey::kMaxString;
    if (!key || RegQueryValueExA(key, updkey::kPendingDriver, nullptr, &dwType, buf, &cb) != ERROR_SUCCESS)
        return false;
    if (dwType == REG_DWORD && cb == sizeof(DWORD)) {
        DWORD dw;
        std::memcpy(&dw, buf, sizeof dw);
        return IsPendingDword(dw);
    }
    return dwType == REG_SZ && IsPendingText(reinterpret_cast<const char*>(buf));
}

// The archive hash list, when the settings hold one (REG_SZ or
// REG_MULTI_SZ, at most 16 KB; the entries of a multi-string are lines).
bool ReadHashList(std::string& strList)
{
    CUpdateKeyHandle key;
    std::vector<char> buf(16 * 1024 + 2, 0);
    DWORD dwType = 0, cb = static_cast<DWORD>(buf.size() - 2);
    if (!key || RegQueryValueExA(key, updkey::kArchiveHashes, nullptr, &dwType, reinterpret_cast<BYTE*>(buf.data()),
                                 &cb) != ERROR_SUCCESS)
        return false;
    if (dwType != REG_SZ && dwType != REG_MULTI_SZ) return false;
    strList.assign(buf.data(), cb);
    for (char& c : strList)
        if (c == '\0') c = '\n';
    return true;
}

// ---- Files -------------------------------------------------------------------

bool ReadDatVersion(const std::string& path, std::uint32_t& dwVersion)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::uint8_t header[kDatHeaderSize];
    DWORD got = 0;
    bool ok = ReadFile(h, header, sizeof header, &got, nullptr) && got == sizeof header;
    CloseHandle(h);
    if (!ok) return false;
    dwVersion = *DatVersion(header);
    return true;
}

bool IsFolder(const std::string& path)
{
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::string& path)
{
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A name that stays a file of the folder it is joined to.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name.find_first_of("\\/:") == std::string::npos && name.find("..") == std::string::npos;
}

std::vector<std::string> ListFiles(const std::string& folder, const char* pszPattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((WithSlash(folder) + pszPattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
    while (names.size() < 100000 && FindNextFileA(h, &fd));
    FindClose(h);
    return names;
}

// The SHA-256 of a file as 64 lower-case hexadecimal digits; "" on failure.
std::string Sha256OfFile(const std::string& path)
{
    std::string digest;
    HCRYPTPROV hProv = 0;
    HCRYPTHASH hHash = 0;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE && CryptAcquireContextA(&hProv, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
        CryptCreateHash(hProv, CALG_SHA_256, 0, 0, &hHash)) {
        std::vector<BYTE> buf(64 * 1024);
        DWORD got = 0;
        bool ok = true;
        while (ok && ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) && got)
            ok = CryptHashData(hHash, buf.data(), got, 0) != 0;
        BYTE value[32];
        DWORD cb = sizeof value;
        if (ok && CryptGetHashParam(hHash, HP_HASHVAL, value, &cb, 0) && cb == sizeof value) {
            static const char kHex[] = "0123456789abcdef";
            for (BYTE b : value) digest += kHex[b >> 4], digest += kHex[b & 15];
        }
    }
    if (hHash) CryptDestroyHash(hHash);
    if (hProv) CryptReleaseContext(hProv, 0);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return digest;
}

// An archive the settings' hash list does not name, or names with another
// digest, is refused.
bool IsArchiveExpected(const std::string& strArchivePath, const std::string& strName)
{
    std::string list;
    if (!ReadHashList(list)) return true;
    std::optional<std::string> expected = ExpectedHash(list, strName);
    return expected && !expected->empty() && Sha256OfFile(strArchivePath) == *expected;
}

void RemoveFolderWithFiles(const std::string& folder)
{
    for (const std::string& n : ListFiles(folder, "*")) DeleteFileA((WithSlash(folder) + n).c_str());
    RemoveDirectoryA(folder.c_str());
}

DWORD CALLBACK CopyProgress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE,
                           LPVOID)
{
    return g_bStop ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

// Copies with the stop flag as the cancel switch; the file lands under a
// temporary name and is renamed over the destination.
bool CopyReplacing(const std::string& from, const std::string& to)
{
    std::string tmp = to + ".tmp~";
    BOOL bCancel = FALSE;
    BOOL ok = CopyFileExA(from.c_str(), tmp.c_str(), &CopyProgress, nullptr, &bCancel, 0);
    if (ok) ok = MoveFileExA(tmp.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) DeleteFileA(tmp.c_str());
    return ok != 0;
}

// ---- Reaching the source -----------------------------------------------------

// A share is connected by its server and share components with the
// credentials of "Rda" and "Rdb"; any other folder must be a folder on a
// drive that exists. Returns kOk and, for a share, the connected name.
int ReachFolder(const std::string& strDir, std::string& strConnected)
{
    strConnected.clear();
    if (!g_bWin9x && strDir.size() > 2 && strDir[0] == '\\' && strDir[1] == '\\') {
        std::optional<std::string> root = ShareRoot(strDir);
        if (!root) return kUnreachable;
        char szUser[260] = {}, szPassword[260] = {};
        int nCode = kOk;
        {
            CUpdateKeyHandle key(KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY);
            if (!updkey::ReadScrambled(key, updkey::kShareUser, updkey::Form::Binary, szUser, sizeof szUser) ||
                !updkey::ReadScrambled(key, updkey::kSharePassword, updkey::Form::Binary, szPassword, sizeof szPassword))
                nCode = kNoSetting;
        }
        if (nCode == kOk) {
            NETRESOURCEA nr{};
            nr.dwType = RESOURCETYPE_DISK;
            nr.lpRemoteName = const_cast<char*>(root->c_str());
            if (WNetAddConnection2A(&nr, *szPassword ? szPassword : nullptr, *szUser ? szUser : nullptr, 0) == NO_ERROR)
                strConnected = *root;
            else
                nCode = kUnreachable;
        }
        updkey::WipeSecret(szUser, sizeof szUser);
        updkey::WipeSecret(szPassword, sizeof szPassword);
        return nCode;
    }
    if (strDir.size() < 2 || strDir[1] != ':') return kUnreachable;
    char szRoot[4] = {strDir[0], ':', '\\', 0};
    UINT uType = GetDriveTypeA(szRoot);
    if (uType == DRIVE_UNKNOWN || uType == DRIVE_NO_ROOT_DIR) return kUnreachable;
    return IsFolder(WithoutSlash(strDir)) ? kOk : kUnreachable;
}

void Disconnect(const std::string& strConnected)
{
    if (!strConnected.empty()) WNetCancelConnection2A(strConnected.c_str(), 0, TRUE);
}

// ---- The download library ----------------------------------------------------

// Binds the library from the install folder (kNoLibrary, kNoEntry).
int BindWendo(bool bSingleFiles)
{
    std::lock_guard<std::mutex> lock(g_wendoLock);
    if (!g_wendo.h) g_wendo.h = LoadLibraryA((g_strInstall + "WENDOLIB.DLL").c_str());
    if (!g_wendo.h) return kNoLibrary;
    Wendo& w = g_wendo;
    auto get = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
            reinterpret_cast<void (*)()>(GetProcAddress(w.h, name)));
        return fn != nullptr;
    };
    bool ok = get(w.init, "WENDO_DRV_Initialise") & get(w.setUser, "WENDO_SetUserInfo") &
              get(w.setProxies, "WENDO_SetProxies") & get(w.download, "WENDO_DRV_Download") &
              get(w.stop, "WENDO_StopDownload") & get(w.status, "WENDO_GetFileStatus") &
              get(w.cleanup, "WENDO_Cleanup");
    if (bSingleFiles)
        ok = get(w.specific, "WENDO_DownloadSpecificFile") & get(w.login, "WENDO_FTPLogin") &
             get(w.logout, "WENDO_FTPLogout") & ok;
    return ok ? kOk : kNoEntry;
}

void UnbindWendo()
{
    std::lock_guard<std::mutex> lock(g_wendoLock);
    if (g_wendo.h) FreeLibrary(g_wendo.h);
    g_wendo = Wendo{};
}

// Called when a stop is asked for while data moves.
void AskWendoToStop()
{
    std::lock_guard<std::mutex> lock(g_wendoLock);
    if (g_wendo.h && g_wendo.stop) g_wendo.stop();
}

// The transfer thread of a full update: the newest archive above the
// installed version into the download folder.
int TransferNewest(const std::string& strFolder, std::uint32_t dwInstalled, std::string& strFile)
{
    DownloadSettings s;
    if (int nCode = ReadDownloadSettings(s); nCode != kOk) return nCode;
    Wendo w;
    {
        std::lock_guard<std::mutex> lock(g_wendoLock);
        w = g_wendo;
    }
    ApplyDownloadSettings(w, s);
    int r;
    {
        CTransferMark mark;
        r = g_bStop ? WENDO_STOPPED
                    : w.download(0, "", std::to_string(dwInstalled).c_str(), 0, WithSlash(strFolder).c_str(), "");
    }
    if (r == WENDO_OK) {
        char szFile[260] = {}, sz1[260], szKind[260], sz2[260], sz3[260];
        int nValue = 0;
        w.status(0, szFile, sz1, szKind, &nValue, sz2, sz3, nullptr);
        strFile = szFile;
    }
    int nCode = MapDownloadCode(r);
    w.cleanup();
    return nCode;
}

// Downloads the newest archive ('W'); the file name is checked to be a
// plain candidate name above the installed version.
int DownloadNewest(const std::string& strFolder, std::uint32_t dwInstalled, std::string& strFile)
{
    int nCode = BindWendo(false);
    if (nCode != kOk) {
        UnbindWendo();
        return nCode;
    }
    auto body = [&]() { return TransferNewest(strFolder, dwInstalled, strFile); };
    HANDLE hThread = StartThread(&body);
    if (!hThread) {
        nCode = kNoThread;
    } else {
        bool bAsked = false;
        nCode = JoinPumping(hThread, [&] {
            if (g_bStop && g_bTransfer && !bAsked) {
                AskWendoToStop();
                bAsked = true;
            }
        });
        CloseHandle(hThread);
    }
    UnbindWendo();
    if (g_bStop) return kStopped;
    if (nCode == kOk && (!ArchiveCandidate(strFile, dwInstalled) || strFile.find_first_of("\\/:") != std::string::npos ||
                         !IsFile(WithSlash(strFolder) + strFile)))
        nCode = kDownloadFailed;
    return nCode;
}

// ---- Unpacking ---------------------------------------------------------------

int Unpack(const std::string& strArchive, const std::string& strNewFolder)
{
    HMODULE h = LoadLibraryA("TORARCHIV.DLL");
    if (!h) return kNoLibrary;
    auto get = [&](const char* name) { return reinterpret_cast<void (*)()>(GetProcAddress(h, name)); };
    auto set = reinterpret_cast<PFN_torArcSetWorkSpace>(get("torArcSetWorkSpace"));
    auto open = reinterpret_cast<PFN_torArcOpenArch>(get("torArcOpenArch"));
    auto first = reinterpret_cast<PFN_torArcFindFirst>(get("torArcFindFirst"));
    auto extract = reinterpret_cast<PFN_torArcExtract>(get("torArcExtract"));
    auto next = reinterpret_cast<PFN_torArcFindNext>(get("torArcFindNext"));
    auto close = reinterpret_cast<PFN_torArcCloseArch>(get("torArcCloseArch"));
    if (!set || !open || !first || !extract || !next || !close) {
        FreeLibrary(h);
        return kNoEntry;
    }
    Report(3, "Applying Patch", "", 0);
    std::vector<unsigned char> ws(TORARC_WORKSPACE_SIZE), find(TORARC_FIND_SIZE);
    int nCode = kBadArchive;
    if (set(ws.data(), strArchive.c_str()) && open(ws.data(), find.data(), strArchive.c_str())) {
        int nFind = first(ws.data(), find.data());
        int nValue = 0;
        bool ok = true;
        while (nFind == TORARC_FOUND && !g_bStop) {
            if (!extract(ws.data(), find.data(), strNewFolder.c_str())) {
                ok = false;
                break;
            }
            nFind = next(ws.data(), find.data());
            if (nValue < 80) Report(3, "Applying Patch", "", nValue += 20);
        }
        close(ws.data());
        if (g_bStop) nCode = kStopped;
        else if (ok && (nFind == TORARC_FOUND || nFind == TORARC_NOMORE)) nCode = kOk;
    }
    FreeLibrary(h);
    return nCode;
}

// Reserves the first free "CVXUPD.nnn" of the install folder by creating it.
int MakeNewFolder(std::string& strFolder)
{
    for (int n = 0; n < kNewFolderCount; ++n) {
        std::string path = g_strInstall + NewFolderName(n);
        if (CreateDirectoryA(path.c_str(), nullptr)) {
            strFolder = path;
            return kOk;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return kNoFolderName;
    }
    return kNoFolderName;
}

// ---- The worker of a full update ---------------------------------------------

int RunFullUpdate()
{
    if (IsPendingRestart()) return kPendingRestart;
    char chSource;
    std::string strDir;
    bool bHaveDir = ReadSource(chSource, &strDir);
    if (chSource != 'W' && chSource != 'O') return kNoSetting;
    if (!bHaveDir || strDir.empty()) return kNoSetting;
    std::uint32_t dwInstalled = 0;
    if (!ReadDatVersion(g_strInstall + "scan.dat", dwInstalled)) return kNoScanDat;

    std::string strConnected;
    int nCode = ReachFolder(strDir, strConnected);
    if (nCode == kOk) {
        std::string strArchive;
        if (chSource == 'W') {
            nCode = DownloadNewest(strDir, dwInstalled, strArchive);
        } else {
            std::optional<std::string> chosen = ChooseArchive(ListFiles(strDir, "*.zip"), dwInstalled);
            if (chosen) strArchive = *chosen;
            nCode = chosen ? kOk : IsFile(WithSlash(strDir) + "EXTRA.DAT") ? kExtraOnly : kNothingNewer;
        }
        std::string strNew;
        if ((nCode == kOk || nCode == kExtraOnly) && !g_bStop) {
            int nFolder = MakeNewFolder(strNew);
            if (nFolder != kOk) nCode = nFolder;
            else if (nCode == kOk && !IsArchiveExpected(WithSlash(strDir) + strArchive, strArchive)) nCode = kBadArchive;
            else if (nCode == kOk) nCode = Unpack(WithSlash(strDir) + strArchive, strNew);
            if (nCode == kOk || nCode == kExtraOnly) {
                bool bCopied = CopyReplacing(WithSlash(strDir) + "EXTRA.DAT", WithSlash(strNew) + "EXTRA.DAT");
                if (!bCopied && nCode == kExtraOnly) nCode = kExtraCopyFailed;
            }
            if (nCode == kOk || nCode == kExtraOnly) g_strResult = strNew;
            else RemoveFolderWithFiles(strNew);
        }
        // A downloaded archive that was refused or did not unpack is not kept.
        if (chSource == 'W' && !strArchive.empty() && nCode != kOk && nCode != kExtraOnly &&
            strArchive.find_first_of("\\/:") == std::string::npos)
            DeleteFileA((WithSlash(strDir) + strArchive).c_str());
    }
    Disconnect(strConnected);
    Report(3, "Applying Patch", "", 100);
    return nCode;
}

// The machine-wide mark of a running update or fetch; null when another
// holds it.
HANDLE TakeUpdateMutex()
{
    HANDLE h = CreateMutexA(nullptr, TRUE, DROSSEL_UPDATE_MUTEX);
    if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

void ReleaseUpdateMutex(HANDLE h)
{
    ReleaseMutex(h);
    CloseHandle(h);
}

void CopyOut(char* pszOut, const std::string& s)
{
    if (!pszOut) return;
    size_t n = s.size() < MAX_PATH - 1 ? s.size() : MAX_PATH - 1;
    std::memcpy(pszOut, s.data(), n);
    pszOut[n] = '\0';
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID)
{
    if (dwReason == DLL_PROCESS_ATTACH) {
        g_hModule = hInstance;
        g_bWin9x = (GetVersion() & 0x80000000u) != 0;
        g_strResult.clear();
    }
    return TRUE;
}

extern "C" {

int PerformUpdate(int, void*, int, const char* pszInstallFolder, char* pszNewFolder, const char* pszKeyPath,
                  DROSSEL_PROGRESS pfnProgress)
{
    g_bStop = false;
    g_bTransfer = false;
    g_strKeyPath = pszKeyPath ? pszKeyPath : "";
    g_pfnProgress = pfnProgress;
    g_strInstall = WithSlash(pszInstallFolder ? pszInstallFolder : "");
    HANDLE hMutex = TakeUpdateMutex();
    if (!hMutex) return kBusy;
    g_strResult.clear();
    auto body = [] { return RunFullUpdate(); };
    HANDLE hWorker = StartThread(&body);
    int nCode = kNoThread;
    if (hWorker) {
        Report(6, "Starting");
        nCode = JoinPumping(hWorker, [] { Report(5, "Refresh"); });
        CloseHandle(hWorker);
    }
    // The stop is read once, after the worker's end: a stop that came after
    // the folder was made answers "stopped", so the folder goes too.
    bool bStopped = g_bStop;
    if (bStopped && !g_strResult.empty()) {
        RemoveFolderWithFiles(g_strResult);
        g_strResult.clear();
    }
    ReleaseUpdateMutex(hMutex);
    CopyOut(pszNewFolder, g_strResult);
    Report(7, "Finishing");
    return bStopped ? kStopped : nCode;
}

void StopUpdate(void)
{
    g_bStop = true;
    if (g_bTransfer) AskWendoToStop();
    // The transfer ends at the download library's next step; the worker
    // joins it before anything is unloaded. Asked from the transfer's own
    // progress (a client that went away), there is nothing to wait for.
    if (g_dwTransferThread == GetCurrentThreadId()) return;
    for (int i = 0; i < 200 && g_bTransfer; ++i) Sleep(100);
}

int NewerDriverDate(const char* pszInstalled, const char* pszNew)
{
    std::uint32_t dwOld = 0, dwNew = 0;
    if (!pszInstalled || !pszNew || !ReadDatVersion(pszInstalled, dwOld) || !ReadDatVersion(pszNew, dwNew)) return 0;
    return dwNew > dwOld ? 1 : 0;
}

int PreserveDrivers(void)
{
    static HANDLE s_hKept = nullptr;
    if (!s_hKept) {
        HANDLE h = CreateMutexA(nullptr, TRUE, DROSSEL_PRESERVE_MUTEX);
        if (h && GetLastError() != ERROR_ALREADY_EXISTS) {
            ReleaseMutex(h);
            s_hKept = h;
        } else if (h) {
            CloseHandle(h);
        }
    }
    return 1;
}

int ZorvikLoadLibrary(const char* pszInstallFolder, const char* pszKeyPath, DROSSEL_PROGRESS pfnProgress)
{
    g_pfnProgress = pfnProgress;
    if (!pszInstallFolder || !*pszInstallFolder || std::strlen(pszInstallFolder) >= MAX_PATH) return kNoThread;
    g_strInstall = WithSlash(pszInstallFolder);
    {
        std::lock_guard<std::mutex> lock(g_wendoLock);
        if (!g_wendo.h) g_wendo.h = LoadLibraryA((g_strInstall + "WENDOLIB.DLL").c_str());
        if (!g_wendo.h) return kNoLibrary;
    }
    g_strKeyPath = pszKeyPath ? pszKeyPath : "";
    if (g_strKeyPath.empty()) return kNoSetting;
    DownloadSettings s;
    if (ReadDownloadSettings(s) != kOk) return kNoSetting;
    if (BindWendo(true) != kOk) return kNoEntry;
    ApplyDownloadSettings(g_wendo, s);
    return kOk;
}

int ZorvikLoginFTPSite(void)
{
    DownloadSettings s;
    ReadDownloadSettings(s);
    Report(8, "Logging into ", s.strServer.c_str());
    std::lock_guard<std::mutex> lock(g_wendoLock);
    return g_wendo.login ? MapDownloadCode(g_wendo.login()) : kDownloadFailed;
}

void ZorvikLogoutFTPSite(void)
{
    DownloadSettings s;
    ReadDownloadSettings(s);
    Report(9, "Logging out of ", s.strServer.c_str());
    std::lock_guard<std::mutex> lock(g_wendoLock);
    if (g_wendo.logout) g_wendo.logout();
    if (g_wendo.cleanup) g_wendo.cleanup();
}

int ZorvikGetFile(const char* pszFile, const char* pszFolder)
{
    if (!pszFile || !pszFolder) return kUnreachable;
    HANDLE hMutex = TakeUpdateMutex();
    if (!hMutex) return kBusy;
    g_bStop = false;
    std::string strFile = pszFile, strFolder = pszFolder;
    auto body = [&]() -> int {
        char chSource;
        ReadSource(chSource, nullptr);
        if (chSource == 'W') {
            Wendo w;
            {
                std::lock_guard<std::mutex> lock(g_wendoLock);
                w = g_wendo;
            }
            if (!w.specific) return kNoSetting;
            CTransferMark mark;
            return MapDownloadCode(w.specific(strFile.c_str(), strFolder.c_str()));
        }
        if (chSource != 'O') return kNoSetting;
        std::string strDir;
        if (!ReadSource(chSource, &strDir)) return kNoSetting;
        // Only a plain name of the source folder is copied.
        if (!IsPlainName(strFile)) return kLoginFailed;
        std::string strConnected;
        int nCode = ReachFolder(strDir, strConnected);
        if (nCode == kOk) {
            CTransferMark mark;
            nCode = CopyReplacing(WithSlash(WithoutSlash(strDir)) + strFile, WithSlash(strFolder) + strFile)
                        ? kOk
                        : kLoginFailed;
        }
        Disconnect(strConnected);
        return nCode;
    };
    HANDLE hThread = StartThread(&body);
    int nCode = kNoThread;
    if (hThread) {
        bool bAsked = false;
        nCode = JoinPumping(hThread, [&] {
            Report(5, "Refresh");
            if (g_bStop && g_bTransfer && !bAsked) {
                AskWendoToStop();
                bAsked = true;
            }
        });
        CloseHandle(hThread);
    }
    // As for a full update, the stop is read once: a fetch that ended before
    // it was read still answers "stopped", so the file it fetched goes too.
    bool bStopped = g_bStop;
    if (bStopped && IsPlainName(strFile)) DeleteFileA((WithSlash(strFolder) + strFile).c_str());
    // With a hash list, a fetched file (DELTA.INI, a patch) is checked as an
    // archive is: one the list does not name, or whose digest differs, goes.
    if (!bStopped && nCode == kOk && IsPlainName(strFile) &&
        !IsArchiveExpected(WithSlash(strFolder) + strFile, strFile)) {
        DeleteFileA((WithSlash(strFolder) + strFile).c_str());
        nCode = kBadArchive;
    }
    ReleaseUpdateMutex(hMutex);
    return bStopped ? kStopped : nCode;
}

void ZorvikUnloadLibrary(void)
{
    {
        std::lock_guard<std::mutex> lock(g_wendoLock);
        if (g_wendo.cleanup) g_wendo.cleanup();
    }
    UnbindWendo();
    g_strKeyPath.clear();
}

}  // extern "C"
