// The set-up information of the Server: the Administrator settings of the
// installing user and the product key's configuration file at the start,
// the server's place in the organisation and the agent's name from the
// directory, the install folder and service account, the installing user's
// check, the store hot-fix test, the install folder as a share of the
// server, the default quarantine location, and the quarantine defaults that
// CVXI_CreateConfig2 gives a fresh installation.
#include "SetupServer.h"
#include "PropTags.h"

#include "AVSess.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "InstProgress.h"
#include "MiscUtil.h"
#include "MsiSession.h"
#include "ProductKey.h"
#include "RegWrite.h"
#include "SetupHelpers.h"
#include "SetupDapi.h"
#include "StoreControl.h"
#include "SystemLogging.h"
#include "resource.h"

#include <cvxmfc/ExceptionReport.h>

#include <algorithm>

namespace {

// The program folder below the install share: the product ships its
// programs in "i386" on Intel servers (the 64-bit build included).
LPCSTR ArchitectureFolder()
{
    // The native query describes the machine even to a 32-bit process under WOW64, where
    // GetSystemInfo would report Intel. Such a process on a 64-bit computer gets AMD64 here, so
    // both values have to lead to the same folder.
    SYSTEM_INFO si = {};
    GetNativeSystemInfo(&si);
    const WORD a = si.wProcessorArchitecture;
    return (a == PROCESSOR_ARCHITECTURE_INTEL || a == PROCESSOR_ARCHITECTURE_AMD64) ? "i386" : "Alpha";
}

constexpr char kAdminCommonKey[] = CVX_ADMIN_COMMON_KEY;

// The name of the server in the directory: the computer, or on a cluster
// node the Exchange virtual server.
CString DirectoryServerName(CClusterSupport& cluster)
{
    // Starts from the computer name and replaces it only on a cluster node, because there the
    // directory knows the Exchange virtual server and not the node.
    CString name = theApp.m_strComputerName;
    if (cluster.IsCluster(name)) name = cluster.GetExchangeVirtualServer(name);
    return name;
}

// The exception being handled, traced with the fixed report.
void TraceCaught(int nLine)
{
    // Rethrows the current exception to sort it by type, so that callers need just one catch
    // (...). It may be called only from within a handler: with no exception in flight, the bare
    // throw ends the process.
    try {
        throw;
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, "SetupInformation", nLine));
        e->Delete();
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", "SetupInformation", nLine));
    }
}

}  // namespace

// The result is that of opening the product key, so a computer without that key gets a Win32 error
// such as ERROR_FILE_NOT_FOUND. Trouble with the Administrator's settings is traced and does not
// alter the result. An exception gives E_FAIL.
LONG Server::SetupInstall()
{
    try {
        CDebugOut::Trace("Server::SetupInstall");
        CString data;
        data.LoadString(IDS_SETUP_STARTED);
        GeneralLogData log;
        CSystemLogging::glSysLog(kLogInformation, 0, 0, g_szLogCaption, data, log);
        // The Administrator's name formats, for the languages whose own
        // formats the product's pages do not read.
        HKEY hAdmin = nullptr;
        DWORD dwLang = 0;
        // Stays true for a key created below, which therefore gets all three values. An existing
        // key is judged by its language: with AdminLangID missing, dwLang is 0 and nothing is
        // written.
        bool bWrite = true;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kAdminCommonKey, 0, KEY_READ | KEY_WRITE, &hAdmin) == ERROR_SUCCESS) {
            DWORD cb = sizeof dwLang;
            if (RegQueryValueExA(hAdmin, "AdminLangID", nullptr, nullptr, reinterpret_cast<BYTE*>(&dwLang), &cb) !=
                ERROR_SUCCESS)
                dwLang = 0;
            // Only these four languages are replaced. Since the write stores 1033, a later run
            // finds a value outside the list and leaves the user's settings alone.
            bWrite = dwLang == 1028 || dwLang == 1041 || dwLang == 1042 || dwLang == 2052;
        } else if (RegCreateKeyExA(HKEY_CURRENT_USER, kAdminCommonKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hAdmin,
                                   nullptr) != ERROR_SUCCESS) {
            // With a null handle, both the writes and the closing of the key are skipped.
            hAdmin = nullptr;
        }
        if (hAdmin && bWrite) {
            CRegWrites writes(hAdmin);
            writes.Dword("AdminLangID", 1033);
            writes.Text("ANGAutotextFormat", "%First%1Last");
            writes.Text("DNGAutotextFormat", "%First %Last");
            if (writes.Result() != ERROR_SUCCESS) {
                CString s;
                s.Format("Server::SetupInstall - RegSetValueEx %s failed <%lx>", writes.FailedName(),
                         static_cast<unsigned long>(writes.Result()));
                CDebugOut::Trace(s);
            }
        }
        if (hAdmin) RegCloseKey(hAdmin);

        HKEY hProduct = nullptr;
        const LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_QUERY_VALUE, &hProduct);
        if (r == ERROR_SUCCESS) {
            char sz[261] = {};
            // One byte less than the buffer holds: registry text need not end in a zero, and the
            // last byte of sz, never overwritten, supplies it.
            DWORD cb = 260, type = 0;
            if (RegQueryValueExA(hProduct, "ConfigFile", nullptr, &type, reinterpret_cast<BYTE*>(sz), &cb) ==
                    ERROR_SUCCESS &&
                type == REG_SZ) {
                // Only its name: the set-up archive lies in the set-up's own folder.
                const CString strValue = sz;
                // Takes the last separator of any kind. In "C:\Setup\a.cvx" that is index 8, which
                // leaves "a.cvx". Without a separator all three searches give -1, and the whole
                // value is used from index 0.
                const int nCut =
                    std::max({strValue.ReverseFind('\\'), strValue.ReverseFind('/'), strValue.ReverseFind(':')});
                // A value that is empty or ends in a separator holds no file name, and
                // m_strCurConfigFile then keeps what it had.
                if (nCut + 1 < strValue.GetLength()) theApp.m_strCurConfigFile = strValue.Mid(nCut + 1);
            }
            RegCloseKey(hProduct);
        }
        return r;
    } catch (...) {
        TraceCaught(__LINE__);
    }
    return E_FAIL;
}

namespace {

// Keeps the first agent session for the Server; any later one is logged
// off and released here. A failure of the release is traced only.
void KeepOrRelease(IMAPISession*& pSession, IMAPISession*& pKept, LPCSTR pszTrace)
{
    try {
        if (pSession && !pKept) {
            pKept = pSession;
        } else if (pSession) {
            pSession->Logoff(0, 0, 0);
            pSession->Release();
        }
        // The caller's pointer is cleared in both cases, as the session now either belongs to the
        // Server or is gone.
        pSession = nullptr;
    } catch (...) {
        CDebugOut::Trace(pszTrace);
    }
}

}  // namespace

// Fills the server, site and organisation names from one site query, then opens an agent session
// to learn the agent's display name. Returns 0 or E_UNEXPECTED; other methods here, such as
// GetInstallDirUNC, build on the m_strServer it sets.
LONG Server::SetServerInformation()
{
    try {
        CDebugOut::Trace("Server::SetServerInformation START");
        // Cleared before the query, so that a directory failure leaves empty members and not the
        // names of an earlier call.
        m_strServer.Empty();
        SourceMachine.Empty();
        Site.Empty();
        Org.Empty();
        OrgDN.Empty();
        SiteDN.Empty();
        m_strAgentName.Empty();
        CString name = DirectoryServerName(m_Cluster);
        SetupDapi dapi(theApp.m_hDapi);
        PDAPI_SITE_INFOA pSite = nullptr;
        PDAPI_EVENTA pEvent = nullptr;
        if (dapi.Bound()) {
            pEvent = dapi.pfnGetSiteInfo(0, name.GetBuffer(0), &pSite);
            name.ReleaseBuffer();
        }
        // Unbound functions take the same path as a failed query; pEvent is then still null, which
        // ReportDAPIError accepts.
        if (!dapi.Bound() || pEvent || !pSite) {
            theApp.ReportDAPIError(0xC000040A, pEvent);
            // Only the site block is freed here, because ReportDAPIError has already released the
            // event.
            dapi.Free(pSite);
            CDebugOut::Trace("<Server::SetServerInformation>fatal exception occured");
            return E_UNEXPECTED;
        }
        AVSess sess(name);
        IMAPISession* pSession = nullptr;
        // A failed session is no error at this point: the agent name stays empty and the method
        // goes on. SetDefaultInstallInformation is the stricter one.
        if (SUCCEEDED(sess.hrCreate(&pSession))) m_strAgentName = sess.GetAgentDisplayName();
        // The names lie in memory owned by the directory API, so they have to be taken over before
        // pSite is freed below.
        Org = pSite->pszOrganization;
        Site = pSite->pszSite;
        m_strServer = pSite->pszDSA;
        SourceMachine = theApp.m_strComputerName;
        // Organisation "Org" and site "HQ" give "/o=Org/ou=HQ" here and "/o=Org" for the
        // organisation alone.
        SiteDN.Format("/o=%s/ou=%s", Org.GetString(), Site.GetString());
        OrgDN.Format("/o=%s", Org.GetString());
        dapi.Free(pSite);
        KeepOrRelease(pSession, m_pSession, "<Server::SetServerInformation>general exception in releaseing AVSession");
        CDebugOut::Trace("Server::SetServerInformation END");
        return 0;
    } catch (...) {
        CDebugOut::Trace("<Server::SetServerInformation>fatal exception occured");
    }
    return E_UNEXPECTED;
}

// Runs SetServerInformation first, since the site and organisation names used below come from it,
// and then requires an agent session of its own. A failure of either, reported by its result code,
// becomes 1603, the installer's general failure code.
LONG Server::SetDefaultInstallInformation()
{
    LONG result = 0;
    try {
        CDebugOut::Trace("<Server::SetDefaultInstallInformation>START");
        const LONG hr = SetServerInformation();
        TraceFormatted("<Server::SetDefaultInstallInformation>SetExchServerInformation returned %#x", unsigned(hr));
        if (hr < 0) return 1603;
        AVSess sess(DirectoryServerName(m_Cluster));
        IMAPISession* pSession = nullptr;
        const HRESULT hrSess = sess.hrCreate(&pSession);
        TraceFormatted("<Server::SetDefaultInstallInformation>AVSession::hrCreate returned %#x", unsigned(hrSess));
        if (FAILED(hrSess)) {
            result = 1603;
        } else {
            m_strAgentName = sess.GetAgentDisplayName();
            SiteDN.Format("/o=%s/ou=%s", Org.GetString(), Site.GetString());
            OrgDN.Format("/o=%s", Org.GetString());
        }
        // Usually SetServerInformation has already stored its session in m_pSession, and this
        // second one is then logged off and released. A null session after a failed creation
        // passes through without effect.
        KeepOrRelease(pSession, m_pSession,
                      "<Server::SetDefaultInstallInformation>general exception in releaseing AVSession");
        CDebugOut::Trace("<Server::SetDefaultInstallInformation>END");
    } catch (...) {
        CDebugOut::Trace("<Server::SetDefaultInstallInformation>general exception");
    }
    return result;
}

// Only stores the values, with null taken as empty text; nothing is checked here, and the result
// is 0 in every case.
LONG Server::SetServiceAccount(LPCSTR pszAccount, LPCSTR pszPassword, LPCSTR pszRole)
{
    Account = pszAccount ? pszAccount : "";
    m_strPassword = pszPassword ? pszPassword : "";
    Role = pszRole ? pszRole : "";
    return 0;
}

LONG Server::SetInstallDirectory(LPCSTR pszDirectory)
{
    // A null or empty folder is refused before the assignment, so Dir keeps its former value.
    if (!pszDirectory || !*pszDirectory) return E_FAIL;
    Dir = pszDirectory;
    return 0;
}

// A user who fails the check and an exception during it both give E_FAIL; only the trace tells
// them apart.
LONG Server::Validate()
{
    try {
        if (!CheckCurrentUser()) {
            CDebugOut::Trace("<Server::Validate> CheckCurrentUser returned FALSE");
            return E_FAIL;
        }
        CDebugOut::Trace("<Server::Validate> All's well");
        return 0;
    } catch (...) {
        TraceCaught(__LINE__);
    }
    return E_FAIL;
}

LONG Server::CheckStoreHotfixes()
{
    const CString name = DirectoryServerName(m_Cluster);
    const HRESULT hr = AvVersions_CheckHotfixFiles(name, 1);
    // The finding is passed on through ScanOptAtt alone, as the method returns 0 whatever the test
    // yields. Results other than 0 and 1 leave the option unchanged.
    if (hr == 0 || hr == 1) ScanOptAtt = 1;
    return 0;
}

// The type selects the form of the text. On an Intel server, share "\\SRV1\C$\CVX", site "HQ" and
// server "SRV1" give "\\SRV1\C$\CVX\i386\Quarantine\HQ#SRV1" for a directory and
// "\\SRV1\C$\CVX\i386\Quarantine\QTine.mdb" for a database. Any other type is taken as a public
// folder, the one case that uses pSession.
LONG Server::GetDefaultQTineLocation(CString& strLocation, int nType, LPCSTR pszServer, LPCSTR pszInstallShare,
                                     LPCSTR pszSite, IMAPISession* pSession)
{
    CDebugOut::Trace("Server::GetDefaultQTineLocation START");
    if (nType == CVX_QTINE_DIRECTORY) {
        CDebugOut::Trace("Server::GetDefaultQTineLocation For DIR");
        strLocation.Format("%s\\%s\\%s\\%s#%s", pszInstallShare, ArchitectureFolder(), "Quarantine", pszSite,
                           pszServer);
    } else if (nType == CVX_QTINE_DATABASE) {
        CDebugOut::Trace("Server::GetDefaultQTineLocation For DB");
        strLocation.Format("%s\\%s\\%s\\%s", pszInstallShare, ArchitectureFolder(), "Quarantine", "QTine.mdb");
    } else {
        // Zeroed beforehand, so without a session the root is empty and the location begins with
        // "\Quarantine Folder". The last byte is set to zero again after the call, which keeps the
        // text bounded for Format.
        char szRoot[129] = {};
        if (pSession) MISCUTIL_GetExchangePublicFoldersText(pSession, szRoot, nullptr, nullptr);
        szRoot[128] = '\0';
        strLocation.Format("%s\\%s %s:%s", szRoot, "Quarantine Folder", pszSite, pszServer);
    }
    CDebugOut::Trace("Server::GetDefaultQTineLocation END");
    return 0;
}

// Needs m_strServer from SetServerInformation and, outside a cluster, the folder from
// SetInstallDirectory. Server "SRV1" and folder "C:\CVX\" give "\\SRV1\C$\CVX".
LONG Server::GetInstallDirUNC(CString& strPath)
{
    // On a cluster node the location of the cluster's files replaces the install folder. The colon
    // is changed in this copy, so Dir itself stays a local path.
    CString dir = m_Cluster.IsCluster(theApp.m_strComputerName) ? theApp.m_strClusterFilesLocation : Dir;
    const int colon = dir.Find(':');
    if (colon >= 0) dir.SetAt(colon, '$');
    strPath.Format("\\\\%s\\%s", m_strServer.GetString(), dir.GetString());
    // A folder given with its backslash would leave an empty level behind it.
    while (strPath.GetLength() > 2 && strPath[strPath.GetLength() - 1] == '\\') strPath.Delete(strPath.GetLength() - 1);
    return 0;
}

// Sets the quarantine defaults, but only once an agent session exists, because the location takes
// the site's short name from it. A failed session or an exception gives 1603. The server name and
// install folder must be set beforehand, as the share is built from them.
LONG Server::UpdateFernwickInformation()
{
    LONG result = 0;
    try {
        CDebugOut::Trace("<Server::UpdateFernwickInformation>START");
        CString format, gathering;
        format.LoadString(IDS_GATHERING_SERVER);
        gathering.Format(format, m_strServer.GetString());
        CInstProgress progress;
        progress.SetText(gathering);
        AVSess sess(m_strServer);
        IMAPISession* pSession = nullptr;
        const HRESULT hr = sess.hrCreate(&pSession);
        CString s;
        s.Format("<Server::UpdateFernwickInformation>AVSession::hrCreate returned %#x", unsigned(hr));
        CDebugOut::Trace(s);
        if (FAILED(hr)) {
            result = 1603;
        } else {
            QTineType = CVX_QTINE_DATABASE;
            DefQtine = 1;
            CString share;
            GetInstallDirUNC(share);
            GetDefaultQTineLocation(QTine, 2, m_strServer, share, sess.GetSiteShortName(), pSession);
        }
        // Tested apart from hr, so a session that was handed out is kept or released whichever
        // branch ran above.
        if (pSession) {
            if (!m_pSession) {
                m_pSession = pSession;  // kept for the Server's life
            } else {
                pSession->Logoff(0, 0, 0);
                pSession->Release();
            }
        }
        CDebugOut::Trace("<Server::UpdateFernwickInformation>END");
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", "SetupInformation", __LINE__));
        // Unlike a failure while releasing in KeepOrRelease, an exception here, even one from the
        // release, makes the whole step fail.
        result = 1603;
    }
    return result;
}
