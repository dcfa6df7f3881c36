// The product's files in the shared cluster folder: the node that owns the
// store makes the folders and copies the installed files there, every other
// node only records the same folders and files in its "Uninstll.ini"; each
// node's registry then points at the shared copy. Installer thread only.
#include "../platform/exchange/ExchangeNames.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "ProductKey.h"
#include "RegWrite.h"
#include "SetupServer.h"
#include "StepsResource.h"
#include "UninstallNames.h"

#include <cvxmfc/ExceptionReport.h>

#include <vector>

namespace {

constexpr char kModule[] = "ClusterCopy";

// The text value under a key of this machine; the registry's error, traced.
LONG SetLocalText(LPCSTR pszKey, LPCSTR pszName, const CString& strValue)
{
    // The key is opened, not created: a missing key gives an error back to the caller and no value
    // is written.
    HKEY h = nullptr;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_SET_VALUE, &h);
    if (r == ERROR_SUCCESS) {
        r = CvxRegSetText(h, pszName, strValue);
        RegCloseKey(h);
    }
    if (r != ERROR_SUCCESS) {
        CString s;
        s.Format("<Server::CopyAndAdjustForCluster> %s\\%s not set: %ld", pszKey, pszName, static_cast<long>(r));
        CDebugOut::Trace(s);
    }
    return r;
}

}  // namespace

// Handles the files of one folder, without subfolders. With bCopy each is copied and then
// recorded; without it this node's own installed files serve only as the list of names to record
// under the shared folder. One handled file is enough for S_OK, so a failure means that the folder
// was missing or that nothing in it was handled.
HRESULT Server::CopyClusterFileWildcard(LPCSTR pszSource, LPCSTR pszTarget, LPCSTR pszPattern, BOOL bCopy)
{
    CDebugOut::Trace("Server::CopyClusterFileWildcard START");
    HRESULT hr = E_FAIL;
    WIN32_FIND_DATAA fd{};
    HANDLE h = FindFirstFileA(CString(pszSource) + "\\" + pszPattern, &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            // The install log and the uninstall record belong to the node itself, so they are
            // neither copied to the shared folder nor listed.
            if (!_stricmp(fd.cFileName, "Install.log") || !_stricmp(fd.cFileName, CVX_UNINSTALL_FILE)) continue;
            CString target = CString(pszTarget) + "\\" + fd.cFileName;
            if (bCopy) {
                CString format, text;
                format.LoadString(IDS_CLUSTER_FILE_COPY);
                text.Format(format, pszTarget, fd.cFileName);
                DoActionData(text);
                // A file that could not be copied is passed over before it is counted, so the
                // record names only files that reached the target.
                if (!CopyFileA(CString(pszSource) + "\\" + fd.cFileName, target, FALSE)) continue;
            }
            hr = S_OK;
            CString key;
            key.Format(CVX_UNINST_FILE_N, ++m_nFileCount);
            WriteUninstallString(CVX_UNINST_CLUSTERFILES, key, target);
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    CDebugOut::Trace("Server::CopyClusterFileWildcard END");
    return hr;
}

// Works in a fixed order: folders, files, totals, and the registry last, so that the registry is
// not pointed at the shared folder before the files have been handled. An error in the file step
// returns early and leaves the registry values as they were.
HRESULT Server::CopyAndAdjustForCluster()
{
    try {
        CDebugOut::Trace("<Server::CopyAndAdjustForCluster> START");
        const CString& computer = theApp.m_strComputerName;
        // 1 is a success code different from S_OK: FAILED is false for it, and nothing has been
        // changed on a computer outside a cluster.
        if (!m_Cluster.IsCluster(computer)) return 1;
        const BOOL bCopy = m_Cluster.IsActiveNode(computer);
        const CString location = theApp.m_strClusterFilesLocation;

        // The levels of the location from the outermost below the drive,
        // then its own folders.
        std::vector<CString> folders;
        CString withSlash = location;
        if (withSlash.IsEmpty() || withSlash[withSlash.GetLength() - 1] != '\\') withSlash += "\\";
        int first = withSlash.Find('\\');
        // Starts after the first backslash to leave out the drive root. For S:\Apps\CVX the added
        // final backslash lets the loop find positions 7 and 11, which give S:\Apps and then
        // S:\Apps\CVX. Parents come before children because CreateDirectoryA makes one level at a
        // time.
        for (int at = first < 0 ? -1 : withSlash.Find('\\', first + 1); at > 0; at = withSlash.Find('\\', at + 1))
            folders.push_back(withSlash.Left(at));
        for (LPCSTR sub : {"\\Forms", "\\Forms\\i386", "\\i386", "\\i386\\Quarantine", "\\Log"})
            folders.push_back(location + sub);
        int nDirs = 0;
        for (size_t i = 0; i < folders.size(); ++i) {
            bool seen = false;
            // Compared without regard to case, as Windows does with paths, so that one folder does
            // not get two numbers.
            for (size_t j = 0; j < i && !seen; ++j) seen = folders[j].CompareNoCase(folders[i]) == 0;
            if (seen) continue;
            // On the active node a folder that already exists also fails here, so it is traced and
            // not recorded; the other nodes skip the creation and record every folder in the list.
            if (bCopy && !CreateDirectoryA(folders[i], nullptr)) {
                CString s;
                s.Format("<Server::CopyAndAdjustForCluster> CreateDirectory %s returned: %lu", folders[i].GetString(),
                         GetLastError());
                CDebugOut::Trace(s);
                continue;
            }
            CString key;
            key.Format(CVX_UNINST_DIR_N, ++nDirs);
            WriteUninstallString(CVX_UNINST_CLUSTERDIRS, key, folders[i]);
        }

        // Reset once for all three copies: if the first handles 12 files, the second goes on with
        // number 13.
        m_nFileCount = 0;
        // Each folder needs its own pair because the wildcard copy does not descend into
        // subfolders.
        const struct {
            CString from, to;
        } copies[] = {{Dir, location}, {Dir + "\\Forms\\i386", location + "\\Forms\\i386"},
                      {Dir + "\\i386", location + "\\i386"}};
        for (const auto& c : copies) {
            HRESULT hr = CopyClusterFileWildcard(c.from, c.to, "*.*", bCopy);
            if (FAILED(hr)) {
                CString s;
                s.Format("<Server::CopyAndAdjustForCluster> CopyClusterFileWildcard from %s to %s failed: 0x%08lx",
                         c.from.GetString(), c.to.GetString(), hr);
                CDebugOut::Trace(s);
                return hr;
            }
        }
        WriteUninstallInt(CVX_UNINST_CLUSTERFILES, CVX_UNINST_FILECOUNT, m_nFileCount);
        WriteUninstallInt(CVX_UNINST_CLUSTERDIRS, CVX_UNINST_DIRCOUNT, nDirs);

        CDebugOut::Trace("<Server::CopyAndAdjustForCluster> Adjusting registry values for cluster");
        LONG r = ERROR_SUCCESS;
        // Keeps the first error but lets the remaining values be written, so one missing key does
        // not hold back the others.
        auto keep = [&r](LONG rSet) {
            if (r == ERROR_SUCCESS) r = rSet;
        };
        keep(SetLocalText(CVX_PRODUCT_KEY, "ConfigDir", location));
        keep(SetLocalText(CVX_PRODUCT_KEY "\\Update", "SourceDir", location + "\\i386\\" + "Update"));
        keep(SetLocalText(CVX_LOGDB_KEY, "DefaultDatabase", location + "\\LOG\\LOGFILE.MDB"));
        keep(SetLocalText(exchange::kPestscanKey, exchange::kPestscanLibrary,
                          location + "\\i386\\" + "CVXVS" + ".DLL"));
        CDebugOut::Trace("<Server::CopyAndAdjustForCluster> END");
        // ERROR_SUCCESS becomes S_OK; a missing key, error 2, becomes 0x80070002.
        return HRESULT_FROM_WIN32(r);
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, kModule, __LINE__));
        e->Delete();
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
    }
    return E_FAIL;
}
