// The set-up information the installation needs from the Server: the install
// folder as a share of the server, the default quarantine location, and the
// quarantine defaults that CVXI_CreateConfig2 gives a fresh installation.
#include "SetupServer.h"

#include "AVSess.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "MiscUtil.h"
#include "MsiSession.h"
#include "resource.h"

#include <cvxmfc/ExceptionReport.h>

namespace {

// The program folder below the install share: the product ships its
// programs in "i386" on Intel servers (the 64-bit build included).
LPCSTR ArchitectureFolder()
{
    SYSTEM_INFO si = {};
    GetNativeSystemInfo(&si);
    const WORD a = si.wProcessorArchitecture;
    return (a == PROCESSOR_ARCHITECTURE_INTEL || a == PROCESSOR_ARCHITECTURE_AMD64) ? "i386" : "Alpha";
}

}  // namespace

LONG Server::GetDefaultQTineLocation(CString& strLocation, int nType, LPCSTR pszServer, LPCSTR pszInstallShare,
                                     LPCSTR pszSite, IMAPISession* pSession)
{
    CDebugOut::Trace("Server::GetDefaultQTineLocation START");
    if (nType == 1) {
        CDebugOut::Trace("Server::GetDefaultQTineLocation For DIR");
        strLocation.Format("%s\\%s\\%s\\%s#%s", pszInstallShare, ArchitectureFolder(), "Quarantine", pszSite,
                           pszServer);
    } else if (nType == 2) {
        CDebugOut::Trace("Server::GetDefaultQTineLocation For DB");
        strLocation.Format("%s\\%s\\%s\\%s", pszInstallShare, ArchitectureFolder(), "Quarantine", "QTine.mdb");
    } else {
        char szRoot[129] = {};
        if (pSession) MISCUTIL_GetExchangePublicFoldersText(pSession, szRoot, nullptr, nullptr);
        szRoot[128] = '\0';
        strLocation.Format("%s\\%s %s:%s", szRoot, "Quarantine Folder", pszSite, pszServer);
    }
    CDebugOut::Trace("Server::GetDefaultQTineLocation END");
    return 0;
}

LONG Server::GetInstallDirUNC(CString& strPath)
{
    CString dir = m_Cluster.IsCluster(theApp.m_strComputerName) ? theApp.m_strClusterFilesLocation : Dir;
    const int colon = dir.Find(':');
    if (colon >= 0) dir.SetAt(colon, '$');
    strPath.Format("\\\\%s\\%s", m_strServer.GetString(), dir.GetString());
    // A folder given with its backslash would leave an empty level behind it.
    while (strPath.GetLength() > 2 && strPath[strPath.GetLength() - 1] == '\\') strPath.Delete(strPath.GetLength() - 1);
    return 0;
}

LONG Server::UpdateFernwickInformation()
{
    LONG result = 0;
    try {
        CDebugOut::Trace("<Server::UpdateFernwickInformation>START");
        DoProgress(IDS_GATHERING_SERVER, 0, m_strServer, nullptr);
        AVSess sess(m_strServer);
        IMAPISession* pSession = nullptr;
        const HRESULT hr = sess.hrCreate(&pSession);
        CString s;
        s.Format("<Server::UpdateFernwickInformation>AVSession::hrCreate returned %#x", unsigned(hr));
        CDebugOut::Trace(s);
        if (FAILED(hr)) {
            result = 1603;
        } else {
            QTineType = 2;
            DefQtine = 1;
            CString share;
            GetInstallDirUNC(share);
            GetDefaultQTineLocation(QTine, 2, m_strServer, share, sess.GetSiteShortName(), pSession);
        }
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
        result = 1603;
    }
    return result;
}
