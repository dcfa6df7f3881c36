// The removal's reads of "Uninstll.ini" and the removal of what it lists:
// quarantine directories, the add-in files and directories with their
// shared-file counts, and the cluster share's files. The record is outside
// input: each path is made canonical and acted on only inside a folder the
// product owns; anything else, and every empty entry, is skipped and logged.
// Installer thread only (GetProfileString's buffer is process-wide).
#include "UninstSvr.h"

#include "ClusterSupport.h"
#include "DebugOut.h"
#include "RemovalRecord.h"
#include "SetupHelpers.h"
#include "UninstallNames.h"

#include <cvxmfc/ExceptionReport.h>

#include <cstring>

namespace {

// Reads the removal record through a cached image and deletes the files and folders it lists. The
// removal steps take a bounded count from GetListCount, fetch numbered entries with
// GetProfileString, and pass them through OwnedPath, which tests them against m_OwnedFolders. The
// owned folders, and for quarantine m_strQtineRoot, must therefore be set before a removal step
// runs. Files go before their directories, and lists are walked from the last entry to the first.
// A failure on one entry is traced and the walk goes on.
constexpr char kSharedDlls[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
// Each pattern must be "*" followed by an extension, because MatchesPattern skips exactly one
// character to get the extension.
constexpr const char* kLeftovers[] = {"*.gid", "*.fts", "*.bak", "*.lst", "*.sav"};

// Each GetProfileString call overwrites this buffer, so callers copy the text into a CString
// before they read another key.
char g_szProfileText[1024];

HRESULT HrFromError(DWORD dwError)
{
    // A Win32 code such as 5 becomes 0x80070005; 0 stays 0, and a value with the top bit set is
    // taken as an HRESULT already and passed through.
    return int(dwError) > 0 ? HRESULT(0x80070000u | (dwError & 0xFFFF)) : HRESULT(dwError);
}

// A file that cannot be opened, is empty or exceeds kMaxRecordBytes gives an image without
// entries, so the removal finds nothing listed instead of failing.
cvxrec::ProfileImage LoadRecord(const CString& strPath)
{
    HANDLE h = CreateFileA(strPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::vector<uint8_t> bytes;
    LARGE_INTEGER size{};
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0 && uint64_t(size.QuadPart) <= cvxrec::kMaxRecordBytes) {
        bytes.resize(size_t(size.QuadPart));
        DWORD cb = 0;
        if (!ReadFile(h, bytes.data(), DWORD(bytes.size()), &cb, nullptr)) cb = 0;
        // Cuts the buffer to what was really read: a short read keeps its part, a failed one
        // leaves nothing.
        bytes.resize(cb);
    } else if (size.QuadPart > 0) {
        CDebugOut::Trace("<CUninstSvr::GetProfileString> removal record too large, read as empty");
    }
    CloseHandle(h);
    return cvxrec::ProfileImage(bytes);
}

std::string ThisComputer()
{
    char sz[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD cch = sizeof sz;
    // On success cch holds the length without the terminator. A failure gives an empty name.
    return GetComputerNameA(sz, &cch) ? std::string(sz, cch) : std::string();
}

// Strips leading backslashes, so "\\SRV" and "SRV" compare as the same server; null gives an empty
// name.
std::string BareServer(LPCSTR pszServer)
{
    std::string s = pszServer ? pszServer : "";
    while (!s.empty() && s.front() == '\\') s.erase(0, 1);
    return s;
}

// The recorded name matches only when its extension is the pattern's: a
// search also matches short names ("NOTES~1.BAK" of "notes.bakery").
bool MatchesPattern(const char* pszName, const char* pszPattern)
{
    const char* ext = pszPattern + 1;  // ".gid"
    size_t n = std::strlen(pszName), e = std::strlen(ext);
    // The name must be longer than the extension, so a file called just ".bak" is not matched.
    return n > e && _stricmp(pszName + n - e, ext) == 0;
}

}  // namespace

void AdjustTrailingBackslash(LPSTR pszPath, BOOL bAdd)
{
    if (!pszPath || !*pszPath) return;
    char* end = pszPath + std::strlen(pszPath);
    // CharPrevA steps by whole characters, so a double-byte character whose second byte equals a
    // backslash is not taken for a separator.
    char* last = CharPrevA(pszPath, end);
    const bool slash = *last == '\\' && last + 1 == end;
    if (slash && !bAdd)
        *last = '\0';
    else if (!slash && bAdd)
        end[0] = '\\', end[1] = '\0';
}

int DeleteLeftoverFiles(LPCSTR pszFolder)
{
    try {
        // With an empty folder the search text would be the bare pattern, and the sweep would run
        // in the current directory.
        if (!pszFolder || !*pszFolder) return 0;
        for (const char* pattern : kLeftovers) {
            char szSearch[MAX_PATH] = {};
            lstrcpynA(szSearch, pszFolder, MAX_PATH);
            AdjustTrailingBackslash(szSearch, TRUE);
            if (std::strlen(szSearch) + std::strlen(pattern) >= MAX_PATH) continue;
            std::strcat(szSearch, pattern);
            WIN32_FIND_DATAA fd;
            HANDLE h = FindFirstFileA(szSearch, &fd);
            if (h == INVALID_HANDLE_VALUE) continue;
            do {
                // In this do-while loop, continue jumps to the FindNextFileA test, so a
                // passed-over entry still advances the search.
                if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !MatchesPattern(fd.cFileName, pattern))
                    continue;
                CString path = pszFolder;
                // The two extra characters are room for the backslash and its terminator.
                AdjustTrailingBackslash(path.GetBuffer(path.GetLength() + 2), TRUE);
                path.ReleaseBuffer();
                // The result is not checked: a file that stays makes the later RemoveDirectoryA in
                // the calling step fail, and that failure is traced.
                DeleteFileA(path + fd.cFileName);
            } while (FindNextFileA(h, &fd));
            FindClose(h);
        }
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, __FILE__, __LINE__));
        e->Delete();
    }
    return 0;
}

const cvxrec::ProfileImage& CUninstSvr::Record()
{
    // A list of n entries is n reads: the file is read again only when it
    // changed (another path, size or time).
    WIN32_FILE_ATTRIBUTE_DATA fa{};
    // If the attributes cannot be read, the stamp is the path alone. A record that disappears thus
    // changes the stamp and is loaded again, as empty.
    CString stamp = m_strUninstallFile;
    if (GetFileAttributesExA(m_strUninstallFile, GetFileExInfoStandard, &fa))
        stamp.Format("%s|%lu|%lu|%lu|%lu", m_strUninstallFile.GetString(), fa.nFileSizeHigh, fa.nFileSizeLow,
                     fa.ftLastWriteTime.dwHighDateTime, fa.ftLastWriteTime.dwLowDateTime);
    if (stamp != m_strRecordRead) {
        m_record = LoadRecord(m_strUninstallFile);
        // Set after the load, so an exception in LoadRecord leaves the old stamp and the next call
        // tries again.
        m_strRecordRead = stamp;
    }
    return m_record;
}

LPCSTR CUninstSvr::GetProfileString(LPCSTR pszSection, LPCSTR pszKey, LPCSTR pszDefault)
{
    const std::string s = Record()
                              .String(pszSection ? pszSection : "", pszKey ? pszKey : "",
                                      pszDefault ? pszDefault : "", sizeof g_szProfileText);
    // Copies the terminator too and checks no length itself, so it relies on the size given to
    // String to keep the text within 1023 characters.
    std::memcpy(g_szProfileText, s.c_str(), s.size() + 1);
    return g_szProfileText;
}

int CUninstSvr::GetProfileInt(LPCSTR pszSection, LPCSTR pszKey, int nDefault)
{
    return Record().Int(pszSection ? pszSection : "", pszKey ? pszKey : "", nDefault);
}

// Callers loop up to this number, so it comes from the entries found and not from the recorded
// figure. If the record says 50 and ListCount gives 4, the mismatch is traced and 4 is returned.
int CUninstSvr::GetListCount(LPCSTR pszSection, LPCSTR pszCountKey)
{
    const int n = Record().ListCount(pszSection ? pszSection : "", pszCountKey ? pszCountKey : "");
    const int recorded = GetProfileInt(pszSection, pszCountKey, 0);
    if (recorded > n) TraceFormatted("<CUninstSvr> [%s] %s=%d holds only %d entries", pszSection, pszCountKey, recorded, n);
    return n;
}

// A missing key is no failure: it gives an empty text and TRUE. FALSE is returned only after an
// MFC exception.
BOOL CUninstSvr::ReadProfileString(const CString& strSection, const CString& strKey, CString& strOut)
{
    try {
        strOut = GetProfileString(strSection, strKey, "");
        return TRUE;
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, __FILE__, __LINE__));
        e->Delete();
        return FALSE;
    }
}

// A missing key gives 0 and TRUE, so the caller cannot tell it from a recorded 0.
BOOL CUninstSvr::ReadProfileInt(const CString& strSection, const CString& strKey, int& nOut)
{
    try {
        nOut = GetProfileInt(strSection, strKey, 0);
        return TRUE;
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, __FILE__, __LINE__));
        e->Delete();
        return FALSE;
    }
}

// Stores the canonical form, since OwnedPath compares canonical paths. A folder added twice does
// no harm, because the search there stops at the first match.
void CUninstSvr::AddOwnedFolder(LPCSTR pszFolder)
{
    std::string c = cvxrec::CanonicalPath(pszFolder ? pszFolder : "", ThisComputer());
    // A drive's root is never the product's own folder.
    if (c.empty() || c.size() <= 3) return;
    m_OwnedFolders.push_back(c);
}

// Besides owning the folder, this sets the root that RemoveDefaultQtineDirectory uses to tell the
// quarantine folder from its parents. A second call replaces that root, but the earlier folder
// stays owned.
void CUninstSvr::SetQuarantineLocation(LPCSTR pszFolder)
{
    std::string c = cvxrec::CanonicalPath(pszFolder ? pszFolder : "", ThisComputer());
    if (c.empty() || c.size() <= 3) return;
    m_strQtineRoot = c;
    m_OwnedFolders.push_back(c);
}

// The folders made are recorded outermost first, so the entry numbered DirCount is the innermost.
// With Dir1 "D:\Cvx" and Dir2 "D:\Cvx\Qtine", only a recorded location of "D:\Cvx\Qtine" is
// accepted.
void CUninstSvr::TakeRecordedQuarantineLocation()
{
    // Held in a CString because the reads below reuse the shared text buffer.
    const CString root = GetProfileString(CVX_UNINST_QUARANTINE, CVX_UNINST_QTINE_DIRECTORY, "");
    const int n = GetListCount(CVX_UNINST_QUARANTINE, CVX_UNINST_DIRCOUNT);
    if (root.IsEmpty() || n <= 0) return;
    CString key;
    key.Format(CVX_UNINST_DIR_N, n);
    const std::string own = ThisComputer();
    const std::string a = cvxrec::CanonicalPath(root.GetString(), own),
                      b = cvxrec::CanonicalPath(GetProfileString(CVX_UNINST_QUARANTINE, key, ""), own);
    // Without the test for empty, two paths that both fail to become canonical would count as
    // equal.
    if (a.empty() || a != b) {
        Skip("TakeRecordedQuarantineLocation", root, "not the folder the installation made");
        return;
    }
    SetQuarantineLocation(root);
}

void CUninstSvr::Skip(LPCSTR pszStep, LPCSTR pszValue, LPCSTR pszWhy)
{
    CString s;
    s.Format("<CUninstSvr::%s> skipped recorded path \"%s\": %s", pszStep, pszValue, pszWhy);
    CDebugOut::Trace(s);
    Log(s);
}

CString CUninstSvr::OwnedPath(LPCSTR pszStep, LPCSTR pszValue, LPCSTR pszServer)
{
    // Only this computer's administrative shares are read as its own drives.
    const std::string own = ThisComputer();
    const std::string server = BareServer(pszServer);
    // No server name means this computer. For another server an empty name is passed to
    // CanonicalPath, so its shares are not mistaken for local drives.
    const bool local = server.empty() || _stricmp(server.c_str(), own.c_str()) == 0;
    std::string why;
    std::string c = cvxrec::CanonicalPath(pszValue, local ? own : std::string(), &why);
    if (c.empty()) {
        Skip(pszStep, pszValue, why.c_str());
        return CString();
    }
    // The canonical form is returned, so the callers act on the very path that was checked and not
    // on the recorded text.
    for (const std::string& root : m_OwnedFolders)
        if (cvxrec::IsInside(c, root)) return CString(c.c_str());
    Skip(pszStep, pszValue, "outside the product's folders");
    return CString();
}

// A section's "Dir%d" entries, last first; empty ones are passed over.
void CUninstSvr::RemoveRecordedDirectories(LPCSTR pszStep, LPCSTR pszSection, LPCSTR pszServer)
{
    const int nDirs = GetListCount(pszSection, CVX_UNINST_DIRCOUNT);
    // Going backwards removes a folder recorded after its parent before that parent, which
    // RemoveDirectoryA needs because it only takes empty folders.
    for (int i = nDirs; i >= 1; --i) {
        CString key;
        key.Format(CVX_UNINST_DIR_N, i);
        CString dir = GetProfileString(pszSection, key, "");
        // The assignment inside the test replaces the recorded text with the checked path, and the
        // lines below use that. OwnedPath has already logged a refusal.
        if (dir.IsEmpty() || (dir = OwnedPath(pszStep, dir, pszServer)).IsEmpty()) continue;
        // Leftover files would keep the folder from being empty.
        DeleteLeftoverFiles(dir);
        if (!RemoveDirectoryA(dir)) {
            CString s;
            s.Format("<CUninstSvr::%s> failed to remove directory %s, error <%d>", pszStep, dir.GetString(),
                     int(GetLastError()));
            CDebugOut::Trace(s);
        }
    }
}

// Works through the recorded quarantine folders from innermost to outermost. The result is S_OK if
// each removal tried succeeded, otherwise the code of the last one that failed; skipped entries do
// not change it.
HRESULT CUninstSvr::RemoveDefaultQtineDirectory()
{
    try {
        CDebugOut::Trace("CUninstSvr::RemoveDefaultQtineDirectory");
        HRESULT hr = S_OK;
        const int nCount = GetListCount(CVX_UNINST_QUARANTINE, CVX_UNINST_DIRCOUNT);
        for (int i = nCount; i >= 1; --i) {
            CString key;
            key.Format(CVX_UNINST_DIR_N, i);
            CString value = GetProfileString(CVX_UNINST_QUARANTINE, key, "");
            if (value.IsEmpty()) {
                // The value is empty, so the key, such as "Dir3", is logged in its place.
                Skip("RemoveDefaultQtineDirectory", key, "empty entry");
                continue;
            }
            // The installation records the folders it made outermost first:
            // a folder holding the quarantine location is only removed when
            // empty, and not swept.
            std::string why;
            std::string c = cvxrec::CanonicalPath(value.GetString(), ThisComputer(), &why);
            CString dir;
            bool sweep = true;
            // Parents of the quarantine folder need not be owned, so they are let through here
            // without OwnedPath. With the root at "D:\Cvx\Qtine", the entry "D:\Cvx" passes, while
            // "D:\" is kept out by the length test.
            if (!c.empty() && !m_strQtineRoot.empty() && cvxrec::IsInside(m_strQtineRoot, c) && c.size() > 3) {
                dir = c.c_str();
                // The root is already known to lie inside c, so this holds only when both are the
                // same folder. "D:\Cvx" is not swept, and its removal fails if it still holds
                // anything.
                sweep = cvxrec::IsInside(c, m_strQtineRoot);
            } else {
                dir = OwnedPath("RemoveDefaultQtineDirectory", value, nullptr);
                if (dir.IsEmpty()) continue;
            }
            if (sweep) DeleteLeftoverFiles(dir);
            if (!RemoveDirectoryA(dir)) {
                // Saved at once, because the formatting that follows could change the thread's
                // last error.
                const DWORD dwError = GetLastError();
                CString s;
                s.Format("<CUninstSvr::RemoveDirectory> failed to remove directory %s, error <%d>", dir.GetString(),
                         int(dwError));
                CDebugOut::Trace(s);
                hr = HrFromError(dwError);
            }
        }
        return hr;
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, "UninstSvr", __LINE__));
        e->Delete();
        return E_FAIL;
    }
}

HRESULT CUninstSvr::RemoveDefaultQtineDatabase()
{
    CDebugOut::Trace("CUninstSvr::RemoveDefaultQtineDatabase");
    return S_OK;
}

// Deletes the listed files of one server, respecting the shared-file counts in that server's
// registry, then removes the listed directories. Failures on single entries are only traced, so
// S_OK does not mean that everything is gone; E_FAIL follows an MFC exception.
HRESULT CUninstSvr::RemoveFilesFromServer(LPCSTR pszServer)
{
    try {
        CDebugOut::Trace("CUninstSvr::RemoveFilesFromServer");
        const CString server = pszServer ? pszServer : "";
        const int nFiles = GetListCount(CVX_UNINST_FILES, CVX_UNINST_FILECOUNT);
        for (int i = nFiles; i >= 1; --i) {
            CString key;
            key.Format(CVX_UNINST_FILE_N, i);
            CString value = GetProfileString(CVX_UNINST_FILES, key, "");
            if (value.IsEmpty() || value.Find(server) < 0) continue;  // another server's file
            CString path = OwnedPath("RemoveFilesFromServer", value, server);
            if (path.IsEmpty()) continue;
            CString s;
            // A read-only attribute would make the deletion fail. If it cannot be cleared, the
            // deletion is still tried.
            if (!SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL)) {
                s.Format("<CUninstSvr::RemoveFilesFromServer> failed to set attribs on file %s, error <%d>",
                         path.GetString(), int(GetLastError()));
                CDebugOut::Trace(s);
            }
            // A file on one of the server's drives is counted under its
            // drive path; the share form names the same file.
            CString local;
            if (path.GetLength() >= 3 && path[1] == ':')
                local = path;
            else if (path.Left(2) == "\\\\") {
                // For "\\SRV\D$\Cvx\a.dll" the search gives a = 5, so path[6] is the drive letter,
                // path[7] the "$", and Mid(8) is "\Cvx\a.dll"; local becomes "D:\Cvx\a.dll". A
                // share such as "\\SRV\Cvx" leaves local empty.
                int a = path.Find('\\', 2);
                if (a > 0 && path.GetLength() > a + 3 && path[a + 2] == '$' && path[a + 3] == '\\')
                    local = CString(path[a + 1]) + ":" + path.Mid(a + 3);
            }
            // One of these must be set for the entry to count as done; dwError is read only when
            // both are still false.
            bool removed = false, kept = false;
            DWORD dwError = 0;
            HKEY hkRemote = nullptr, hk = nullptr;
            CString machine = server.Left(2) == "\\\\" ? server : "\\\\" + server;
            // Without a drive path there is no value name to look up, so no connection is made and
            // the file is deleted without a count.
            if (local.IsEmpty() || RegConnectRegistryA(machine, HKEY_LOCAL_MACHINE, &hkRemote) != ERROR_SUCCESS) {
                // Reset so that the close below is skipped on this branch.
                hkRemote = nullptr;
                removed = DeleteFileA(path) != 0;
                dwError = GetLastError();
            } else if ((dwError = RegCreateKeyExA(hkRemote, kSharedDlls, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                                  nullptr, &hk, nullptr)) == ERROR_SUCCESS) {
                DWORD dwType = 0, dwCount = 0, cb = sizeof dwCount;
                LONG r = RegQueryValueExA(hk, local, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwCount), &cb);
                // A count of 2 is written back as 1 and the file stays for its other user. A count
                // of 1 or 0 falls through to the deletion.
                if (r == ERROR_SUCCESS && dwType == REG_DWORD && cb == sizeof dwCount && dwCount >= 2) {
                    --dwCount;
                    dwError = RegSetValueExA(hk, local, 0, REG_DWORD, reinterpret_cast<BYTE*>(&dwCount), sizeof dwCount);
                    // If the new count cannot be written, the file is still not deleted, and the
                    // entry is traced as failed.
                    kept = dwError == ERROR_SUCCESS;
                } else if (r != ERROR_FILE_NOT_FOUND && !(r == ERROR_SUCCESS && dwType == REG_DWORD)) {
                    // A count that is not ours to read: the file stays shared.
                    Skip("RemoveFilesFromServer", path, "its shared-file count is unreadable");
                    // Covers a value of another type and read errors other than "not found". A
                    // value that does not exist goes to the deletion below instead.
                    kept = true;
                } else {
                    // The count goes only with the file it counted.
                    removed = DeleteFileA(path) != 0;
                    dwError = GetLastError();
                    // The value is deleted only if the query found one and the file is really
                    // gone; otherwise the count would no longer match the disk.
                    if (removed && r == ERROR_SUCCESS) RegDeleteValueA(hk, local);
                }
                RegCloseKey(hk);
            }
            if (hkRemote) RegCloseKey(hkRemote);
            if (!removed && !kept) {
                s.Format("<CUninstSvr::RemoveFilesFromServer> failed to remove file %s, error <%d>", path.GetString(),
                         int(dwError));
                CDebugOut::Trace(s);
            }
        }
        // Must follow the file loop, since a directory still holding its files cannot be removed.
        RemoveRecordedDirectories("RemoveFilesFromServer", CVX_UNINST_DIRECTORIES, server);
        return S_OK;
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, "UninstSvr", __LINE__));
        e->Delete();
        return E_FAIL;
    }
}

// Unlike RemoveFilesFromServer, this consults no shared-file counts and does not filter entries by
// server name: each entry inside an owned folder is deleted.
HRESULT CUninstSvr::RemoveClusterFiles(LPCSTR pszServer)
{
    try {
        CDebugOut::Trace("CUninstSvr::RemoveClusterFiles");
        CClusterSupport cluster;
        // S_FALSE tells the caller that the server is no cluster and that nothing was touched.
        if (!cluster.IsCluster(pszServer)) return S_FALSE;
        const int nFiles = GetListCount(CVX_UNINST_CLUSTERFILES, CVX_UNINST_FILECOUNT);
        for (int i = nFiles; i >= 1; --i) {
            CString key;
            key.Format(CVX_UNINST_FILE_N, i);
            CString value = GetProfileString(CVX_UNINST_CLUSTERFILES, key, "");
            if (value.IsEmpty()) continue;
            CString path = OwnedPath("RemoveClusterFiles", value, pszServer);
            if (path.IsEmpty()) continue;
            CString s;
            if (!SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL)) {
                s.Format("<CUninstSvr::RemoveClusterFiles> failed to set attribs on file %s, error <%d>",
                         path.GetString(), int(GetLastError()));
                CDebugOut::Trace(s);
            }
            // A failed deletion is traced and the loop goes on; the result stays S_OK.
            if (!DeleteFileA(path)) {
                s.Format("<CUninstSvr::RemoveClusterFiles> failed to remove file %s, error <%d>", path.GetString(),
                         int(GetLastError()));
                CDebugOut::Trace(s);
            }
        }
        // Runs last for the same reason as in RemoveFilesFromServer: the files must be gone first.
        RemoveRecordedDirectories("RemoveClusterFiles", CVX_UNINST_CLUSTERDIRS, pszServer);
        return S_OK;
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, "UninstSvr", __LINE__));
        e->Delete();
        return E_FAIL;
    }
}
