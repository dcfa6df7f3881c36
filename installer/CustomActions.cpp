// The custom actions: the CVXI_ exports Windows Installer calls, one per
// action (the agent and alert-product ones are in AgentActions.cpp), and
// the frame every set-up action runs in. The frame builds theApp's
// per-action state and g_Server (Initialise), runs the action's steps,
// always tears both down (Uninitialise), traces each stage and turns every
// failure into the action's result; no exception leaves.
// A step fails by returning an installer code, or by throwing it as UINT.
// Divided into: the frame (RunSteps, RunFrame) and the checks that throw;
// each action's steps (stop services, set-up archive, validation, first
// configuration, install, uninstall); the debug message boxes; the exports,
// in the package's order.
#include "Conversion.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "MsiSession.h"
#include "PrepareActions.h"
#include "ProductKey.h"
#include "Requirements.h"
#include "SetupHelpers.h"
#include "SetupNames.h"
#include "SetupServer.h"
#include "resource.h"
#include "UninstSvr.h"

#define CVXI_EXPORT extern "C" UINT __stdcall

namespace {

enum class Mode { Full, Basic, ResourcesOnly };

struct Texts {
    LPCSTR first, last;          // first and last trace
    LPCSTR boxStart, boxEnd;     // the debugging message boxes
    LPCSTR failure;              // the trace of a failed step, with the result
    LPCSTR init;                 // the trace of Initialise's result
    LPCSTR uninitOk, uninitEx;   // the traces of the teardown
};

using Steps = UINT (*)(MSIHANDLE);

UINT RunSteps(MSIHANDLE hInstall, Steps steps, bool bCatchAll)
{
    try {
        return steps ? steps(hInstall) : kActionSuccess;
    } catch (UINT uCode) {
        return uCode;
    } catch (CException* e) {
        // Not a step's code: the step failed all the same.
        CDebugOut::Trace(CvxExceptionReport(e, "CvxInst", __LINE__));
        e->Delete();
    } catch (...) {
        if (bCatchAll) TraceToInstaller("<CVXI_CreateConfig2>general exception");
    }
    return kActionFailure;
}

UINT RunFrame(MSIHANDLE hInstall, const Texts& t, Mode mode, Steps steps, bool bCatchAll = false)
{
    TraceToInstaller(t.first, hInstall);
    if (DisplayMessageBoxes()) ShowDebugBox(t.boxStart);
    UINT r;
    {
        BOOL bResources = mode == Mode::ResourcesOnly;
        BOOL bDirectory = mode != Mode::Basic;
        r = theApp.Initialise(hInstall, bResources, bDirectory);
        CString s;
        s.Format(t.init, r);
        TraceToInstaller(s, hInstall);
        if (r == kActionSuccess) {
            r = RunSteps(hInstall, steps, bCatchAll);
            if (r != kActionSuccess && t.failure) {
                s.Format(t.failure, r);
                TraceToInstaller(s, hInstall);
            }
        }
    }
    try {
        theApp.Uninitialise();
        TraceToInstaller(t.uninitOk, hInstall);
    } catch (...) {
        TraceToInstaller(t.uninitEx, hInstall);
    }
    if (DisplayMessageBoxes()) ShowDebugBox(t.boxEnd);
    TraceToInstaller(t.last, hInstall);
    return r;
}

// An HRESULT step: 1603 when it failed.
void Check(HRESULT hr)
{
    if (FAILED(hr)) throw UINT(kActionFailure);
}

// An installer-code step: its code when it failed.
void CheckCode(UINT r)
{
    if (r != kActionSuccess) throw r;
}

// The properties, with the action's trace of their result.
void CheckProperties(MSIHANDLE hInstall, LPCSTR pszTrace)
{
    const UINT r = GetCVXProperties(hInstall);
    TraceToInstallerF(pszTrace, r);
    CheckCode(r);
}

void TraceResult(LPCSTR pszFormat, HRESULT hr) { TraceToInstallerF(pszFormat, static_cast<unsigned>(hr)); }

UINT StopServicesSteps(MSIHANDLE hInstall)
{
    CheckProperties(hInstall, "<CVXI_StopServices> GetCVXProperties.Initialise - %#x");
    // Whether the installation keeps the configuration it finds.
    if (IsPatching()) {
        MsiSetPropertyA(hInstall, CVX_PROP_KEEPCONFIG, "Yes");
    } else if (!IsRemoving() && IsInstalledPropertySet()) {
        const BOOL bCluster = g_Server->m_Cluster.IsCluster(theApp.m_strComputerName);
        if (!bCluster || g_Server->m_Cluster.IsActiveNode(theApp.m_strComputerName)) {
            CString text;
            text.LoadString(IDS_KEEP_CONFIGURATION);
            if (g_MsgBox && g_MsgBox->Show(text, MB_YESNO | MB_ICONQUESTION, IDNO, 103) == IDYES)
                MsiSetPropertyA(hInstall, CVX_PROP_KEEPCONFIG, "Yes");
        }
    }
    const HRESULT hr = g_Server->StopServices(hInstall);
    TraceResult("<CVXI_StopServices> g_Server.StopServices returned %#x", hr);
    Check(hr);
    return kActionSuccess;
}

// The set-up archive's failures fail the action.
void CheckArchive(int nResult)
{
    if (nResult != 0) throw UINT(kActionFailure);
}

// What an action took from the set-up archive, for the installer's log
// (the service password never).
void TraceLoadedArchive(LPCSTR pszAction)
{
    const Server& s = *g_Server;
    CString t;
    t.Format("<%s> set-up archive %s: Server=%s, Org=%s, Site=%s, Dir=%s, Account=%s, Role=%s, ScanningTimeout=%lu, "
             "converter=%s, QTine=%s, MBScanOpts=%#lx, ODScanAction=%#lx, OblList=%d, TrustList=%d, ExtraSchedList=%d, "
             "MBBlockExt=%d",
             pszAction, theApp.m_strCurConfigFile.GetString(), s.m_strServer.GetString(), s.Org.GetString(),
             s.Site.GetString(), s.Dir.GetString(), s.Account.GetString(), s.Role.GetString(), s.ScanningTimeout,
             s.m_pConverter ? s.m_pConverter->ClassName() : "none", s.QTine.GetString(),
             static_cast<unsigned long>(s.MBScanOpts), static_cast<unsigned long>(s.ODScanAction),
             int(s.OblList.GetCount()), int(s.TrustList.GetCount()), int(s.ExtraSchedList.GetCount()),
             int(s.MBBlockExt.GetCount()));
    TraceToInstaller(t);
}

// The set-up archive loaded, with the action's trace of the result.
void LoadArchive(LPCSTR pszAction, LPCSTR pszTrace)
{
    const int nLoaded = g_Server->LoadConfiguration();
    TraceToInstallerF(pszTrace, unsigned(nLoaded));
    CheckArchive(nLoaded);
    TraceLoadedArchive(pszAction);
}

// The set-up archive's name built from this server's names.
void BuildArchiveName()
{
    const Server& s = *g_Server;
    BuildConfigFileName(s.m_strServer, s.Site, s.Org, theApp.m_strCurConfigFile);
    TraceToInstaller("Built config file name for this server.");
}

// The archive stored under the current name; the name and the set-up
// values go back to the installer.
void StoreArchive(MSIHANDLE hInstall, LPCSTR pszAction)
{
    const int nStored = g_Server->StoreConfiguration();
    TraceToInstallerF("<%s>StoreConfiguration returned %#x", pszAction, unsigned(nStored));
    CheckArchive(nStored);
    const UINT r = SetCVXProperties(hInstall);
    TraceToInstallerF("<%s>SetCVXProperties returned %#x", pszAction, r);
    CheckCode(r);
}

// The first phase: the set-up information gathered into the Server, the
// upgrade step, the service account, and the archive the later actions load.
UINT SetupInstallSteps(MSIHANDLE hInstall)
{
    CheckCode(GetCVXProperties(hInstall));
    Server& s = *g_Server;
    const LONG hr = s.SetupInstall();
    TraceToInstallerF("<CVXI_SetupInstall>SetupInstall returned %#x", unsigned(hr));
    if (hr < 0) throw UINT(kActionFailure);
    BOOL bFresh = FALSE;
    CheckCode(GatherSetupInformation(hInstall, &bFresh));
    if (bFresh) {
        const HRESULT hrUpgrades = s.CheckForUpgrades(hInstall);
        if (hrUpgrades == 1) {
            TraceToInstaller("<CVXI_SetupInstall>CheckForUpgrades cancelled");
            throw UINT(kActionUserExit);
        }
        if (FAILED(hrUpgrades)) TraceToInstaller("<CVXI_SetupInstall>CheckForUpgrades failed");
        Check(hrUpgrades);
        BuildArchiveName();
        CheckCode(CheckSetupFolders());
        VerifyServiceAccount(hInstall);
    } else if (!IsCoreRemoved() && IsInstalledPropertySet()) {
        CheckCode(MaintenanceAccount(hInstall));
        // The name the product key gave; an installation without one gets its own.
        if (theApp.m_strCurConfigFile.IsEmpty()) BuildArchiveName();
    } else {
        return kActionSuccess;
    }
    // The folder this phase installs to (a passive node's may have changed).
    s.SetInstallDirectory(theApp.m_strInstallDir);
    StoreArchive(hInstall, "CVXI_SetupInstall");
    return kActionSuccess;
}

// The archive checked against this server before it is used.
UINT ValidateSteps(MSIHANDLE hInstall)
{
    if (IsRemoving()) return kActionSuccess;
    CheckProperties(hInstall, "<CVXI_Validate> GetCVXProperties returned %#x");
    CheckCode(ValidateArchiveName());
    LoadArchive("CVXI_Validate", "CVXI_Validate - g_Server.LoadConfiguration returned %#x");
    CheckCode(ValidateServer());
    const LONG hr = g_Server->Validate();
    TraceResult("CVXI_Validate - g_Server.Validate returned %#x", hr);
    Check(hr);
    return kActionSuccess;
}

// Whether the first phase converted an earlier product's settings.
BOOL UpgradeChosen(const Server& s)
{
    for (int choice : {s.m_nCvx50XUpgradeChoice, s.m_nCvx45XUpgradeChoice, s.m_nCvx40XUpgradeChoice,
                       s.m_nTarskUpgradeChoice, s.m_nTorvaneUpgradeChoice})
        if (choice == IDYES) return TRUE;
    return s.m_pConverter != nullptr;
}

// The removal's questions; the archive again, with this phase's folder and
// account and, unless an upgrade converted one, the default quarantine.
UINT CreateConfigSteps(MSIHANDLE hInstall)
{
    CheckCode(CreateConfigQuestions());
    if (IsRemoving()) return kActionSuccess;
    CheckProperties(hInstall, "<CVXI_CreateConfig2>GetCVXProperties returned %#x");
    const CString strInstallDir = theApp.m_strInstallDir;
    LoadArchive("CVXI_CreateConfig2", "<CVXI_CreateConfig2>LoadConfiguration returned %#x");
    Server& s = *g_Server;
    s.SetInstallDirectory(strInstallDir);
    if (theApp.m_strInstallDir != s.Dir) {
        theApp.m_strInstallDir = s.Dir;
        MsiSetPropertyA(hInstall, CVX_PROP_INSTALLDIR, s.Dir + "\\");
    }
    if (!theApp.m_strServiceUser.IsEmpty())
        s.SetServiceAccount(theApp.m_strServiceUser, theApp.m_strServicePassword, theApp.m_strServiceUserRole);
    // The settings an upgrade converted stand over the default quarantine.
    if (!UpgradeChosen(s)) s.UpdateFernwickInformation();
    BuildArchiveName();
    StoreArchive(hInstall, "CVXI_CreateConfig2");
    return kActionSuccess;
}

UINT InstallSteps(MSIHANDLE hInstall)
{
    CheckProperties(hInstall, "<CVXI_Install> GetCVXProperties returned %#x");
    if (IsRemoving()) {
        // The clean-up after the removal of the core; a removal of other
        // features leaves everything as it is.
        if (IsCoreRemoved() && !IsUpgradeRemoval()) CleanupAfterUninstall();
        return kActionSuccess;
    }
    Server& s = *g_Server;
    const int nLoaded = s.LoadConfiguration();
    TraceToInstallerF("<CVXI_Install>LoadConfiguration returned %#x", unsigned(nLoaded));
    CheckArchive(nLoaded);
    TraceLoadedArchive("CVXI_Install");
    if (s.Dir.IsEmpty()) s.Dir = theApp.m_strInstallDir;
    if (!theApp.m_strServiceUser.IsEmpty()) {
        s.Account = theApp.m_strServiceUser;
        s.m_strPassword = theApp.m_strServicePassword;
        s.Role = theApp.m_strServiceUserRole;
    }
    if (s.m_strServer.IsEmpty()) s.m_strServer = theApp.m_strComputerName;
    const HRESULT hr = s.Install(hInstall);
    TraceResult("<CVXI_Install>Install returned %#x", hr);
    if (FAILED(hr)) {
        // The archive may hold the update credentials: it goes in any case.
        DeleteConfigFiles();
        throw UINT(kActionFailure);
    }
    TraceResult("<CVXI_Install>CleanUpInstall returned %#x", s.CleanupInstall());
    return kActionSuccess;
}

UINT UninstallSteps(MSIHANDLE hInstall)
{
    CheckProperties(hInstall, "<CVXI_Uninstall> GetCVXProperties returned %#x");
    if (!IsRemoving()) {
        const int nLoaded = g_Server->LoadConfiguration();
        TraceToInstallerF("<CVXI_Uninstall> LoadConfiguration returned %#x", unsigned(nLoaded));
        CheckArchive(nLoaded);
        TraceLoadedArchive("CVXI_Uninstall");
    }
    const HRESULT hr = g_Server->Uninstall(hInstall);
    TraceResult("<CVXI_Uninstall> Uninstall returned %#x", hr);
    Check(hr);
    return kActionSuccess;
}

}  // namespace

void ShowDebugBox(LPCSTR pszText) { MessageBoxA(GetDesktopWindow(), pszText, "CvxInst.Dll", MB_OK | MB_SETFOREGROUND); }

BOOL DisplayMessageBoxes()
{
    CDebugOut::Trace("DisplayMessageBoxes - START");
    HKEY hKey = nullptr;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_QUERY_VALUE, &hKey);
    CString s;
    s.Format("DisplayMessageBoxes - RegOpenKeyEx returned %d", int(r));
    CDebugOut::Trace(s);
    BOOL bShow = FALSE;
    if (r == ERROR_SUCCESS) {
        DWORD dwValue = 0, cb = sizeof dwValue;
        LONG q = RegQueryValueExA(hKey, "DebugMessageBoxes", nullptr, nullptr, reinterpret_cast<LPBYTE>(&dwValue), &cb);
        s.Format("DisplayMessageBoxes - RegQueryValueEx returned %d, %#x", int(q), unsigned(dwValue));
        CDebugOut::Trace(s);
        bShow = q == ERROR_SUCCESS && dwValue != 0;
        RegCloseKey(hKey);
    }
    CDebugOut::Trace("DisplayMessageBoxes - END");
    return bShow;
}

CVXI_EXPORT CVXI_CheckRequirements(MSIHANDLE hInstall)
{
    static const Texts t = {"<CVXI_CheckRequirements>START", "<CVXI_CheckRequirements>END",
                            "CVXI_CheckRequirements - START", "CVXI_CheckRequirements - END",
                            "CVXI_CheckRequirements - Error %#x", "<CVXI_CheckRequirements>Initialize returned %#x",
                            "<CVXI_CheckRequirements>Uninitialise succeeded",
                            "<CVXI_CheckRequirements>Uninitialise exception"};
    return RunFrame(hInstall, t, Mode::Basic, CheckRequirementsSteps);
}

CVXI_EXPORT CVXI_SetupInstall(MSIHANDLE hInstall)
{
    static const Texts t = {"<CVXI_SetupInstall>START", "<CVXI_SetupInstall>END", "CVXI_SetupInstall - START",
                            "CVXI_SetupInstall - END", "<CVXI_SetupInstall>Error %#X",
                            "<CVXI_SetupInstall>Initialize returned %#x", "<CVXI_SetupInstall>Uninitialise succeeded",
                            "<CVXI_SetupInstall>Uninitialise exception"};
    return RunFrame(hInstall, t, Mode::Full, SetupInstallSteps);
}

CVXI_EXPORT CVXI_EnumAdminAccounts(MSIHANDLE hInstall)
{
    TraceToInstaller("<CVXI_EnumAdminAccounts>START", hInstall);
    UINT r = kActionFailure;
    try {
        r = theApp.Initialise(hInstall, TRUE, TRUE);
        if (r == kActionSuccess) {
            GetCVXProperties(hInstall);
            CString strServer = theApp.m_strComputerName;
            if (g_Server->m_Cluster.IsCluster(strServer))
                strServer = g_Server->m_Cluster.GetExchangeVirtualServer(theApp.m_strComputerName);
            MsiSetPropertyA(hInstall, CVX_PROP_DLG_USER_OK, "No");
            BOOL bAccepted = FALSE;
            r = UINT(Server::ShowAdminAccountDialog(strServer, theApp.m_strServiceUser, theApp.m_strServicePassword,
                                                    theApp.m_strServiceUserRole, &bAccepted));
            if (r == kActionSuccess && bAccepted) {
                MsiSetPropertyA(hInstall, CVX_PROP_DLG_USER, theApp.m_strServiceUser);
                MsiSetPropertyA(hInstall, CVX_PROP_DLG_USER_ROLE, theApp.m_strServiceUserRole);
                MsiSetPropertyA(hInstall, CVX_PROP_DLG_USER_PASSWORD, theApp.m_strServicePassword);
                MsiSetPropertyA(hInstall, CVX_PROP_DLG_USER_OK, "Yes");
            }
        }
    } catch (...) {
    }
    theApp.Uninitialise();
    TraceToInstaller("<CVXI_EnumAdminAccounts>END", hInstall);
    return r;
}

CVXI_EXPORT CVXI_CheckInstallDirectory(MSIHANDLE hInstall)
{
    static const Texts t = {"<CVXI_CheckInstallDirectory>START", "<CVXI_CheckInstallDirectory>END",
                            "CVXI_CheckInstallDirectory - START", "CVXI_CheckInstallDirectory - END",
                            "<CVXI_CheckInstallDirectory>Exception catched, error %#x",
                            "<CVXI_CheckInstallDirectory> Initialise returned %#x",
                            "<CVXI_CheckInstallDirectory>Uninitialise succeeded",
                            "<CVXI_CheckInstallDirectory>Uninitialise exception"};
    // Off a cluster any folder will do, without the application object.
    if (!IsClusterComputer()) {
        TraceToInstaller(t.first, hInstall);
        MsiSetPropertyA(hInstall, CVX_PROP_PATHOK, "Yes");
        TraceToInstaller(t.last, hInstall);
        return kActionSuccess;
    }
    RunFrame(hInstall, t, Mode::ResourcesOnly, CheckInstallDirectorySteps);
    return kActionSuccess;
}

CVXI_EXPORT CVXI_CheckClusterDirectory(MSIHANDLE hInstall)
{
    static const Texts t = {"<CVXI_CheckClusterDirectory>START", "<CVXI_CheckClusterDirectory>END",
                            "CVXI_CheckClusterDirectory - START", "CVXI_CheckClusterDirectory - END",
                            "<CVXI_CheckClusterDirectory>Exception catched, error %#x",
                            "<CVXI_CheckClusterDirectory> Initialise returned %#x",
                            "<CVXI_CheckClusterDirectory>Uninitialise succeeded",
                            "<CVXI_CheckClusterDirectory>Uninitialise exception"};
    // Off a cluster CVXI_PathOK keeps what the package gave it.
    if (!IsClusterComputer()) {
        TraceToInstaller(t.first, hInstall);
        TraceToInstaller(t.last, hInstall);
        return kActionSuccess;
    }
    RunFrame(hInstall, t, Mode::ResourcesOnly, CheckClusterDirectorySteps);
    return kActionSuccess;
}

CVXI_EXPORT CVXI_Validate(MSIHANDLE hInstall)
{
    CString strFirst;
    strFirst.Format("<CVXI_Validate> START - MSIHANDLE = %#x", unsigned(hInstall));
    const Texts t = {strFirst, "<CVXI_Validate>END returning %#x", "CVXI_Validate Start", "CVXI_Validate Finish",
                     "CVXI_Validate Error=%d", "<CVXI_Validate> Initialise returned %#x",
                     "<CVXI_Validate>Uninitialise succeeded", "<CVXI_Validate>Uninitialise exception"};
    // The last trace carries the result.
    Texts frame = t;
    frame.last = "";
    UINT r = RunFrame(hInstall, frame, Mode::Full, ValidateSteps);
    CString strLast;
    strLast.Format(t.last, r);
    TraceToInstaller(strLast, hInstall);
    return r;
}

CVXI_EXPORT CVXI_StopServices(MSIHANDLE hInstall)
{
    static const Texts t = {"<CVXI_StopServices> START", "<CVXI_StopServices> END", "CVXI_StopServices - START",
                            "CVXI_StopServices - END", "<CVXI_StopServices> error %#x",
                            "<CVXI_StopServices> theApp.Initialise - %#x", "<CVXI_StopServices> Uninitialise succeeded",
                            "<CVXI_StopServices> Uninitialise exception"};
    return RunFrame(hInstall, t, Mode::Full, StopServicesSteps);
}

CVXI_EXPORT CVXI_CreateConfig2(MSIHANDLE hInstall)
{
    static const Texts t = {"<CVXI_CreateConfig2>START", "<CVXI_CreateConfig2>END", "CVXI_CreateConfig2 - START",
                            "CVXI_CreateConfig2 Finish", "CVXI_CreateConfig2 Error=%d",
                            "<CVXI_CreateConfig2>Initialise returned %#x", "<CVXI_CreateConfig2>Uninitialise succeeded",
                            "<CVXI_CreateConfig2>Uninitialise exception"};
    return RunFrame(hInstall, t, Mode::Full, CreateConfigSteps, true);
}

CVXI_EXPORT CVXI_Install(MSIHANDLE hInstall)
{
    static const Texts t = {"<CVXI_Install> START", "<CVXI_Install>END", "CVXI_Install - START", "CVXI_Install - END",
                            "<CVXI_Install>error %#x", "<CVXI_Install> Initialise returned %#x",
                            "<CVXI_Install>Uninitialise succeeded", "<CVXI_Install>Uninitialise exception"};
    return RunFrame(hInstall, t, Mode::Full, InstallSteps);
}

CVXI_EXPORT CVXI_Uninstall(MSIHANDLE hInstall)
{
    static const Texts t = {"<CVXI_Uninstall> START", "<CVXI_Uninstall>END", "CVXI_Uninstall - START",
                            "CVXI_Uninstall - END", "CVXI_Uninstall Error=%d", "<CVXI_Uninstall> Initialise returned %#x",
                            "<CVXI_Uninstall>Uninitialise succeeded", "<CVXI_Uninstall>Uninitialise exception"};
    return RunFrame(hInstall, t, Mode::Full, UninstallSteps);
}
