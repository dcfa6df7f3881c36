// The checks of the actions that prepare and validate the installation
// (PrepareActions.h): what CVXI_SetupInstall gathers before the upgrade
// step and the service account after it, the removal questions of
// CVXI_CreateConfig2 and the set-up archive's and the server's checks of
// CVXI_Validate. Each returns an installer code; installer thread only.
#include "PrepareActions.h"

#include "ComRunAs.h"
#include "CvxSetupApp.h"
#include "InstProgress.h"
#include "MsiSession.h"
#include "PolicyServerId.h"
#include "Requirements.h"
#include "SetupHelpers.h"
#include "SetupNames.h"
#include "SetupServer.h"
#include "StoreControl.h"
#include "resource.h"

namespace {

BOOL IsCluster() { return g_Server->m_Cluster.IsCluster(theApp.m_strComputerName); }

// The run counts as unattended for the set-up's service account below UI level 5.
BOOL IsUnattended() { return theApp.m_nUILevel <= 4; }

// The server's names and the agent's session; 1603 (its only failure,
// which is no negative result) fails the action.
UINT DefaultInstallInformation()
{
    const LONG r = g_Server->SetDefaultInstallInformation();
    TraceToInstallerF("<CVXI_SetupInstall>SetDefaultInstallInformation returned 0x%lx", r);
    return r == 0 ? kActionSuccess : kActionFailure;
}

// The account verified (0 from VerifyExchangeAccount) goes to the Server;
// SERVICE_USER_VALIDATED only when its password was proved, not when a
// failed proof was overridden.
HRESULT VerifyAndTakeAccount(MSIHANDLE hInstall)
{
    BOOL bProved = FALSE;
    const HRESULT hr = VerifyExchangeAccount(theApp.m_strServiceUser, theApp.m_strServicePassword,
                                             theApp.m_strServiceUserRole, hInstall, &bProved);
    TraceToInstallerF("<CVXI_SetupInstall>VerifyExchangeAccount returned 0x%lx", hr);
    // Compared with S_OK and not with SUCCEEDED, so another success code such as S_FALSE also
    // leaves the Server without the account. S_OK with bProved still FALSE is the overridden
    // proof: the account is taken, the property stays as it was.
    if (hr == S_OK) {
        if (bProved) MsiSetPropertyA(hInstall, CVX_PROP_SERVICE_USER_VALIDATED, "Yes");
        g_Server->SetServiceAccount(theApp.m_strServiceUser, theApp.m_strServicePassword, theApp.m_strServiceUserRole);
    }
    return hr;
}

// Ends a check with a message: the text is traced, shown, and the result is kActionFailure
// whatever the answer, so a caller can return it directly. A trace format, when given, must take
// the text as its one string argument.
UINT Refuse(UINT nMessage, LPCSTR pszTraceFormat = nullptr)
{
    const CString strText = SetupString(nMessage);
    if (pszTraceFormat) TraceToInstallerF(pszTraceFormat, strText.GetString());
    else TraceToInstaller(strText);
    SetupAsk(strText, MB_ICONSTOP, IDOK, 101);
    return kActionFailure;
}

// The install folder off the Exchange group's disks, the shared folder on one.
UINT CheckFolders()
{
    CClusterSupport& cluster = g_Server->m_Cluster;
    const CString& strComputer = theApp.m_strComputerName;
    // The two tests are opposites: the program files must stay off a disk that moves with the
    // group, the shared files must be on one. An empty path skips its own test, so with both empty
    // the check succeeds.
    if (!theApp.m_strInstallDir.IsEmpty() && cluster.IsOnExchangeGroupDisk(strComputer, theApp.m_strInstallDir))
        return Refuse(IDS_INSTALLDIR_ON_GROUP_DISK);
    if (!theApp.m_strClusterFilesLocation.IsEmpty() &&
        !cluster.IsOnExchangeGroupDisk(strComputer, theApp.m_strClusterFilesLocation))
        return Refuse(IDS_CLUSTERDIR_OFF_GROUP_DISK);
    return kActionSuccess;
}

}  // namespace

// kActionSuccess alone does not mean a new installation: *pbFresh is cleared first and set only
// after the last check, so the early successes and the failures leave it FALSE. The caller has to
// look at both.
UINT GatherSetupInformation(MSIHANDLE hInstall, BOOL* pbFresh)
{
    *pbFresh = FALSE;
    const BOOL bCluster = IsCluster();
    if (bCluster) {
        const UINT r = CollectClusterInformation(hInstall);
        TraceToInstallerF("<CVXI_SetupInstall>CollectClusterInformation %#x", r);
        if (r != kActionSuccess) return r;
    } else {
        // The installer property and its copy in theApp are emptied together, so no passive node
        // from elsewhere survives on a machine outside a cluster.
        MsiSetPropertyA(hInstall, CVX_PROP_PASSIVENODE, "");
        theApp.m_strPassiveNode.Empty();
    }
    // Comes before the tests that end the other kinds of run, so a removal or maintenance of an
    // installed product has its properties set as well.
    if (IsInstalled()) {
        TraceToInstaller("<CVXI_SetupInstall>IsInstalled returned !0");
        const UINT r = SetCVXProperties(hInstall);
        TraceToInstallerF("<CVXI_SetupInstall>SetCVXProperties %#x", r);
        if (r != kActionSuccess) return r;
    }
    // Must stay ahead of the cluster refusal below: these runs end here with success, so an
    // unattended removal or maintenance on a cluster is not turned away by it.
    if (IsCoreRemoved() || IsPreselected() || IsInstalledPropertySet()) return kActionSuccess;
    if (IsUnattended() && bCluster) {
        TraceToInstaller("<CVXI_SetupInstall>Silent installation is not supported on cluster servers.");
        return kActionFailure;
    }
    UINT r = LoadCVXConfigINI(hInstall);
    if (r != kActionSuccess) return r;
    g_Server->CheckStoreHotfixes();
    const CString strName = g_Server->m_Cluster.GetExchangeVirtualServer(theApp.m_strComputerName);
    // A local object, so the progress window does not outlive this function, whichever return is
    // taken.
    CInstProgress progress;
    progress.SetText(SetupFormatted(IDS_READING_SITE, strName));
    r = CheckExchangeForCVXReq(hInstall);
    if (r != kActionSuccess) return r;
    progress.SetText(SetupFormatted(IDS_GATHERING_SERVER, strName));
    r = DefaultInstallInformation();
    if (r != kActionSuccess) return r;
    progress.SetText(SetupString(IDS_VALIDATING));
    // Only a negative result fails here, while DefaultInstallInformation above fails on anything
    // other than 0.
    if (g_Server->Validate() < 0) return kActionFailure;
    *pbFresh = TRUE;
    return kActionSuccess;
}

UINT CheckSetupFolders()
{
    if (!IsCluster()) return kActionSuccess;
    TraceToInstaller("<CVXI_SetupInstall>This machine is in a cluster.");
    if (!g_Server->m_Cluster.IsActiveNode(theApp.m_strComputerName)) {
        TraceToInstaller("<CVXI_SetupInstall>This machine is in a cluster. Installing on PASSIVE node");
        return kActionSuccess;
    }
    TraceToInstaller("<CVXI_SetupInstall>This machine is in a cluster. Installing on ACTIVE node");
    return CheckFolders();
}

BOOL VerifyServiceAccount(MSIHANDLE hInstall)
{
    // The result is only traced. What decides is whether theApp holds a user name afterwards.
    TraceToInstallerF("<CVXI_SetupInstall>GetSERVICEACCOUNTProperties %#x", GetSERVICEACCOUNTProperties(hInstall));
    // Stands as the result when no user name was given, so an empty name returns FALSE without a
    // verification.
    HRESULT hr = E_FAIL;
    if (!theApp.m_strServiceUser.IsEmpty()) hr = VerifyAndTakeAccount(hInstall);
    // Adds trace lines only, because an unattended run may have nobody to see a message. The
    // return value is the same at each UI level, and the caller decides what a FALSE means.
    if (IsUnattended() && hr != S_OK) {
        if (theApp.m_strServiceUser.IsEmpty())
            TraceToInstaller("<CVXI_SetupInstall>Error:service account was not specified via command line.");
        else TraceToInstallerF("<CVXI_SetupInstall>Error: verification of service account failed(%#x)", hr);
    }
    return hr == S_OK;
}

// The counterpart of GatherSetupInformation for an installed product: a removal, or a run without
// the installed property, has nothing to do here and succeeds.
UINT MaintenanceAccount(MSIHANDLE hInstall)
{
    if (IsCoreRemoved() || !IsInstalledPropertySet()) return kActionSuccess;
    if (IsCluster()) {
        CString strLocation;
        if (!g_Server->m_Cluster.IsCVXOnCluster(theApp.m_strComputerName, strLocation)) {
            TraceToInstaller("Could not find the Corvane cluster resource.");
            return kActionFailure;
        }
        // A location already given is kept; only an empty one is filled from the cluster resource.
        // The two copies differ in form: for "S:\Shared" the member holds "S:\Shared" and the
        // property "S:\Shared\".
        if (theApp.m_strClusterFilesLocation.IsEmpty()) {
            theApp.m_strClusterFilesLocation = strLocation;
            MsiSetPropertyA(hInstall, CVX_PROP_CLUSTERFILES, strLocation + "\\");
        }
        TraceToInstallerF("<CVXI_SetupInstall>Location for shared cluster files: %s",
                          theApp.m_strClusterFilesLocation.GetString());
    }
    g_Server->CheckStoreHotfixes();
    CInstProgress progress;  // closed before the archive is stored
    progress.SetText(
        SetupFormatted(IDS_GATHERING_SERVER, g_Server->m_Cluster.GetExchangeVirtualServer(theApp.m_strComputerName)));
    const UINT rInfo = DefaultInstallInformation();
    if (rInfo != kActionSuccess) return rInfo;
    // The policy server's run-as identity is the account of the installation.
    LPWSTR pszAccount = nullptr, pszPassword = nullptr;
    // A failure does not end the action: the account already in theApp, if there is one, stays and
    // is the one verified below.
    const DWORD r = GetCOMRunAsAccountInformation(kPolicyServerAppId, &pszAccount, &pszPassword);
    TraceToInstallerF("<CVXI_SetupInstall>GetCOMRunAsAccountInformation returned %#x", unsigned(r));
    auto narrow = [](LPCWSTR w) {
        CString s;
        if (!w) return s;
        // The length from the first call includes the NUL: "abc" gives 4, an empty string 1, a
        // failure 0. So only n above 1 is converted, and ReleaseBuffer finds the end by that NUL.
        const int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
        if (n > 1) {
            WideCharToMultiByte(CP_ACP, 0, w, -1, s.GetBuffer(n), n, nullptr, nullptr);
            s.ReleaseBuffer();
        }
        return s;
    };
    if (r == 0) {
        theApp.m_strServiceUser = narrow(pszAccount);
        theApp.m_strServicePassword = narrow(pszPassword);
    }
    // Stands outside the success branch, so a buffer handed over is freed whatever r was. The wipe
    // must come before LocalFree, and its length is taken while the text is still there.
    if (pszPassword) {
        SecureZeroMemory(pszPassword, wcslen(pszPassword) * sizeof(WCHAR));
        LocalFree(pszPassword);
    }
    if (pszAccount) LocalFree(pszAccount);
    // The result is left aside on purpose of the flow: maintenance goes on with an unverified
    // account, but then the Server is not given it and SERVICE_USER_VALIDATED is not set here.
    if (!theApp.m_strServiceUser.IsEmpty()) VerifyAndTakeAccount(hInstall);
    return kActionSuccess;
}

UINT CreateConfigQuestions()
{
    const BOOL bCluster = IsCluster();
    CClusterSupport& cluster = g_Server->m_Cluster;
    const CString& strComputer = theApp.m_strComputerName;
    const BOOL bActive = bCluster && cluster.IsActiveNode(strComputer);
    if (IsRemoving() && bCluster) {
        // Four cases follow. Active but not last: told so and ended. Last but passive: asked, then
        // the group is moved to this node. Last and active, or passive and not last: on without a
        // question.
        const BOOL bLast = cluster.IsLastNodeInClusterDir(strComputer);
        if (!bLast && bActive) {
            SetupAsk(SetupString(IDS_CLUSTER_REMOVE_NOT_LAST), MB_ICONINFORMATION | MB_OK, IDOK, 103);
            return kActionUserExit;
        }
        if (bLast && !bActive) {
            if (SetupAsk(SetupString(IDS_CLUSTER_REMOVE_PASSIVE), MB_YESNO | MB_ICONQUESTION, IDNO, 103) != IDYES)
                return kActionUserExit;
            CClusterSupport::MoveExchangeGroup(strComputer);
        }
    }
    // The store goes down and up again: with a patch, or with the ESE swap in force.
    const BOOL bStoreRestart = IsPatching() || AvVersions_CheckEseControlActive() == S_OK;
    // Asked only where the store can be running, on a machine outside a cluster or on the active
    // node; a passive node goes on silently. bActive is FALSE outside a cluster, hence the
    // separate !bCluster.
    if (bStoreRestart && (!bCluster || bActive) &&
        SetupAsk(SetupString(IDS_ESE_SWAP_ACTIVE), MB_OKCANCEL | MB_ICONQUESTION, IDOK, 103) != IDOK)
        return kActionUserExit;
    return kActionSuccess;
}

UINT ValidateArchiveName()
{
    // One match is enough, and the virtual server is tried only when the archive is not this
    // computer's own.
    if (IsConfigForThisServer(theApp.m_strCurConfigFile, theApp.m_strComputerName) ||
        CClusterSupport::IsConfigForVirtualServer(theApp.m_strCurConfigFile))
        return kActionSuccess;
    CString strText;
    // The resource text serves as the format, so each translation of it must keep exactly one %s
    // for the file name.
    strText.Format(SetupString(IDS_ARCHIVE_NOT_THIS_SERVER), theApp.m_strCurConfigFile.GetString());
    TraceToInstaller(strText);
    SetupAsk(strText, MB_ICONSTOP, IDOK, 101);
    return kActionFailure;
}

UINT ValidateServer()
{
    UINT r = CheckFolders();
    if (r != kActionSuccess) return r;
    // On a cluster the private store is looked up under the virtual server's name and not the
    // node's, because the mailbox store belongs to the virtual server.
    CString strServer = theApp.m_strComputerName;
    if (IsCluster()) strServer = g_Server->m_Cluster.GetExchangeVirtualServer(theApp.m_strComputerName);
    if (!g_Server->IsDAPIObjectPresent(strServer, "Microsoft Private MDB")) return Refuse(IDS_NO_PRIVATE_STORE);
    return kActionSuccess;
}
