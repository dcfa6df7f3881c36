// The requirement and directory checks (Requirements.h): the Exchange
// version, the private store, the configuration file, the install and
// shared cluster folders, the service account among the accounts with
// rights on the site (its password proved through the credential check),
// and a cluster node's role and shared folder. The password is never traced.
#include "Requirements.h"

#include "AccountList.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "MsiSession.h"
#include "SetupNames.h"
#include "SetupServer.h"
#include "SspAuth.h"
#include "StoreControl.h"
#include "resource.h"

#include <cvxmfc/ExceptionReport.h>

namespace {

constexpr char kProductFolder[] = "\\Torvane\\Corvane Exchange";
// An account has full rights only when all of these bits are set in its access mask: 0x000100FF
// passes, while 0x000000FF lacks the high bit and leads to the question in VerifyExchangeAccount.
constexpr DWORD kFullRights = 0x000100FF;

// The name the checks look at: this computer, or on a cluster node the
// Exchange virtual server.
CString ExchangeServerName(BOOL bTrace)
{
    // The computer's own name is the fallback. It also stands when g_Server is null, since the
    // test below checks the pointer before it asks about the cluster.
    CString strServer = theApp.m_strComputerName;
    if (g_Server && g_Server->m_Cluster.IsCluster(theApp.m_strComputerName)) {
        strServer = g_Server->m_Cluster.GetExchangeVirtualServer(theApp.m_strComputerName);
        if (bTrace) TraceToInstallerF("<CVXI_CheckRequirements>Active node is %s", strServer.GetString());
    }
    return strServer;
}

// The program-files folder with the product's folder, its drive letter
// dropped, after the Exchange group's drive; empty when it cannot be read.
CString SharedLocation(MSIHANDLE hInstall, const CString& strDrive)
{
    CString strProgramFiles;
    if (GetMsiProperty(hInstall, CVX_PROP_PROGRAMFILES, strProgramFiles, kPropertyChars) != ERROR_SUCCESS ||
        strProgramFiles.IsEmpty()) {
        TraceToInstaller("<CollectClusterInformation>Failed to read ProgramFilesFolder property!");
        return "";
    }
    // The trailing backslash has to go first because kProductFolder begins with one. Mid(1) then
    // drops just the letter and keeps the colon: "C:\Program Files\" with the drive "S" becomes
    // "S:\Program Files\Torvane\Corvane Exchange".
    StripTrailingBackslash(strProgramFiles);
    strProgramFiles += kProductFolder;
    return strDrive + strProgramFiles.Mid(1);
}

// Turns a failure code into an exception, so that a nested step of CollectClusterInformation can
// leave all its branches at once. The thrown type must stay UINT, because the handler there
// matches that type exactly and would otherwise fall through to the catch-all, which drops the
// code.
void CheckCodeOf(UINT r)
{
    if (r != kActionSuccess) throw r;
}

// The backslash is added whatever strValue ends in, so the value should come without one. The
// caller's string is left as it was; only the property gets the longer form.
void SetWithBackslash(MSIHANDLE hInstall, LPCSTR pszProperty, const CString& strValue)
{
    MsiSetPropertyA(hInstall, pszProperty, strValue + "\\");
}

}  // namespace

// An identifier with no string in the resources gives an empty string, which callers can test for.
CString SetupString(UINT nId)
{
    CString s;
    s.LoadString(nId);
    return s;
}

// The string is used as a printf format with one string argument, so it may hold a single %s and
// no other specifier. A missing string yields an empty result instead of being formatted.
CString SetupFormatted(UINT nId, LPCSTR pszInsert)
{
    const CString strFormat = SetupString(nId);
    CString s;
    if (!strFormat.IsEmpty()) s.Format(strFormat, pszInsert);
    return s;
}

// Without a message box object nothing is shown and nUnattended is the answer. Each caller
// therefore picks that value as the decision to take when nobody is there to reply, which may
// differ from the button a user would normally press.
int SetupAsk(LPCSTR pszText, UINT uStyle, int nUnattended, int nEventClass)
{
    return g_MsgBox ? g_MsgBox->Show(pszText, uStyle, nUnattended, nEventClass) : nUnattended;
}

// With major version 5, minor version 5 needs service pack 3 or later, so 5.5 with service pack 2
// is refused, while minor version 6 and up passes whatever the service pack. Any other major
// version is refused.
BOOL IsSupportedExchangeVersion(DWORD dwMajor, DWORD dwMinor, DWORD dwServicePack)
{
    if (dwMajor != 5) return FALSE;
    return dwMinor >= 6 || (dwMinor == 5 && dwServicePack >= 3);
}

// Returns 0 when set-up may go on, otherwise the identifier of the text to show. The version
// numbers count only when the read returned S_OK; a result not listed here is reported as an
// unreachable server.
UINT ExchangeVersionMessage(HRESULT hrRead, DWORD dwMajor, DWORD dwMinor, DWORD dwServicePack)
{
    switch (hrRead) {
    case S_OK: return IsSupportedExchangeVersion(dwMajor, dwMinor, dwServicePack) ? 0 : IDS_EXCHANGE_UNSUPPORTED;
    case AVV_E_NODAPI: return IDS_NO_DIRECTORY_API;
    case AVV_E_TOOOLD: return IDS_EXCHANGE_TOO_OLD;
    case AVV_E_UNREACHABLE: return IDS_EXCHANGE_UNREACHABLE;
    case E_ACCESSDENIED: return IDS_EXCHANGE_ACCESS_DENIED;
    default: return IDS_EXCHANGE_UNREACHABLE;
    }
}

// Nothing is checked on removal, for a preselected run or when the product is already installed.
// Otherwise any result but a supported version shows its message and fails the action, which
// aborts the set-up.
UINT CheckRequirementsSteps(MSIHANDLE)
{
    if (IsCoreRemoved() || IsPreselected() || IsInstalledPropertySet()) return kActionSuccess;
    // Any non-empty value bypasses the check; its content does not matter.
    if (!theApp.m_strIgnoreCheckExchVersion.IsEmpty()) {
        TraceToInstaller("<CVXI_CheckRequirements>Bypassed Exchange version check.");
        return kActionSuccess;
    }
    TraceToInstaller("<CVXI_CheckRequirements>verifying Exchange version.");
    const CString strServer = ExchangeServerName(TRUE);
    DWORD dwVersion[2] = {}, dwServicePack = 0;
    const HRESULT hr = AvVersions_GetExchangeVersion(strServer, dwVersion, &dwServicePack);
    // The second element packs both numbers, major in the high word and minor in the low word:
    // 0x00050005 is version 5.5.
    const DWORD dwMajor = dwVersion[1] >> 16, dwMinor = dwVersion[1] & 0xFFFF;
    const UINT nMessage = ExchangeVersionMessage(hr, dwMajor, dwMinor, dwServicePack);
    if (nMessage == 0) return kActionSuccess;
    CString strText;
    // Only the unsupported text takes the two version numbers as arguments; the other messages are
    // used as they are loaded.
    if (nMessage == IDS_EXCHANGE_UNSUPPORTED) strText.Format(SetupString(nMessage), int(dwMajor), int(dwMinor));
    else strText = SetupString(nMessage);
    SetupAsk(strText, MB_ICONSTOP, IDOK, 101);
    TraceToInstallerF("<CVXI_CheckRequirements>'%s' - setup aborted", strText.GetString());
    return kActionFailure;
}

// Works from a cluster object of its own and reads the computer name afresh, so it depends neither
// on g_Server nor on the name held in theApp.
BOOL IsClusterComputer()
{
    CString strComputer;
    GetLocalComputerName(strComputer);
    CClusterSupport cluster;
    return cluster.IsCluster(strComputer);
}

namespace {

// On a cluster node: "Yes" when the folder the property names is right for
// its role (the install folder off the Exchange group's disks, the shared
// folder on one), else empty and the message shown.
UINT CheckFolderOnNode(MSIHANDLE hInstall, LPCSTR pszProperty, BOOL bOnGroupDisk, UINT nMessage)
{
    // Cleared before the test so that a "Yes" from an earlier attempt cannot survive a folder that
    // is now refused.
    MsiSetPropertyA(hInstall, CVX_PROP_PATHOK, "");
    CString strFolder;
    GetMsiProperty(hInstall, pszProperty, strFolder, kPropertyChars);
    // An empty folder is not tested and gets "Yes". For the install folder bOnGroupDisk is FALSE,
    // so a path on a group disk gives TRUE, differs, and is refused; for the shared folder the
    // same path matches and is accepted.
    if (!strFolder.IsEmpty() &&
        g_Server->m_Cluster.IsOnExchangeGroupDisk(theApp.m_strComputerName, strFolder) != bOnGroupDisk) {
        const CString strText = SetupString(nMessage);
        TraceToInstaller(strText);
        SetupAsk(strText, MB_ICONSTOP, IDOK, 101);
        return kActionSuccess;
    }
    MsiSetPropertyA(hInstall, CVX_PROP_PATHOK, "Yes");
    return kActionSuccess;
}

}  // namespace

UINT CheckInstallDirectorySteps(MSIHANDLE hInstall)
{
    return CheckFolderOnNode(hInstall, CVX_PROP_INSTALLDIR, FALSE, IDS_INSTALLDIR_ON_GROUP_DISK);
}

UINT CheckClusterDirectorySteps(MSIHANDLE hInstall)
{
    return CheckFolderOnNode(hInstall, CVX_PROP_CLUSTERFILES, TRUE, IDS_CLUSTERDIR_OFF_GROUP_DISK);
}

UINT CheckExchangeForCVXReq(MSIHANDLE)
{
    TraceToInstaller("<CheckExchangeForCVXReq>START");
    UINT r = kActionSuccess;
    try {
        // The server information is set up before the directory is queried. A negative result goes
        // back to the caller as it is, cast to UINT, and no message is shown here.
        const LONG hr = g_Server->SetServerInformation();
        if (hr < 0) return UINT(hr);
        const CString strServer = ExchangeServerName(FALSE);
        // On a cluster node the store is looked up under the virtual server's name and not the
        // node's own, as ExchangeServerName returns it.
        if (!g_Server->IsDAPIObjectPresent(strServer, "Microsoft Private MDB")) {
            const CString strText = SetupString(IDS_NO_PRIVATE_STORE);
            TraceToInstallerF("<CheckExchangeForCVXReq>Error: MsgBox:'%s'", strText.GetString());
            SetupAsk(strText, MB_ICONSTOP, IDOK, 101);
            r = kActionFailure;
        }
        TraceToInstaller("<CheckExchangeForCVXReq>END");
    } catch (...) {
        TraceToInstaller("<CheckExchangeForCVXReq>Fatal exception occured");
    }
    return r;
}

// Completes and proves the path of the configuration file; its contents are not read here. An
// absent or unreadable file is just traced, so the one failure code set here is that of the
// property update.
UINT LoadCVXConfigINI(MSIHANDLE hInstall)
{
    TraceToInstaller("<LoadCVXConfigINI>START");
    UINT r = kActionSuccess;
    try {
        CString strError, strPath = theApp.m_strConfigFile;
        if (strPath.IsEmpty()) {
            strError = SetupString(IDS_CONFIG_FILE_NONE);
        } else {
            BOOL bCompleted = FALSE;
            // A name without any backslash is taken as lying in the source folder: "setup.ini"
            // with the source "D:\Kit\" becomes "D:\Kit\setup.ini". A path that holds a backslash
            // is used as given.
            if (strPath.Find('\\') < 0) {
                CString strSource;
                if (GetMsiProperty(hInstall, CVX_PROP_SOURCEDIR, strSource, kSourceDirChars) == ERROR_SUCCESS) {
                    StripTrailingBackslash(strSource);
                    strPath = strSource + "\\" + strPath;
                    bCompleted = TRUE;
                }
            }
            // The file is opened only to find out whether it can be read, and the handle is closed
            // again below.
            HANDLE h = CreateFileA(strPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                strError.Format(SetupString(IDS_CONFIG_FILE_UNREADABLE), strPath.GetString(), int(GetLastError()));
            } else {
                // The property is rewritten only for a path completed above, and only once the
                // file has opened. The application's copy follows only if the property was set, so
                // the two keep naming the same file.
                if (bCompleted) {
                    r = MsiSetPropertyA(hInstall, CVX_PROP_CONFIGFILE, strPath);
                    TraceToInstallerF("<LoadCVXConfigINI>Set updated CVXCONFIGFILE property returned %#x", r);
                    if (r == ERROR_SUCCESS) theApp.m_strConfigFile = strPath;
                }
                CloseHandle(h);
            }
        }
        // A missing or unreadable file does not stop the set-up.
        if (!strError.IsEmpty()) TraceToInstallerF("<LoadCVXConfigINI>Error: '%s'", strError.GetString());
        TraceToInstaller("<LoadCVXConfigINI>END");
    } catch (...) {
        TraceToInstaller("<LoadCVXConfigINI>Fatal exception occured");
    }
    return r;
}

// Finds the account in the list from the directory, proves its password, then looks at its rights.
// Returns S_OK to go on, 1 when the user cancels the password message and E_FAIL otherwise. On a
// match strAccount takes the directory's spelling and strRole the text for its rights. pbProved
// may be null.
HRESULT VerifyExchangeAccount(CString& strAccount, LPCSTR pszPassword, CString& strRole, MSIHANDLE,
                              BOOL* pbProved)
{
    TraceToInstaller("<VerifyExchangeAccount> START");
    HRESULT hr = E_FAIL;
    BOOL bFound = FALSE;
    if (pbProved) *pbProved = FALSE;
    try {
        AccountInfoArray accounts;
        const HRESULT hrEnum = g_Server->EnumPossibleAdmins(accounts);
        TraceToInstallerF("<VerifyExchangeAccount>g_Server.EnumPossibleServiceAccounts returned 0x%lx", hrEnum);
        if (SUCCEEDED(hrEnum)) {
            TraceToInstaller("<VerifyExchangeAccount> Dumping available accounts START");
            for (int i = 0; i < accounts.GetSize(); ++i)
                TraceToInstallerF("DUMP: %s\\%s, AccessMask:0x%lx", accounts[i].strDomain.GetString(),
                                  accounts[i].strName.GetString(), accounts[i].dwAccessMask);
            TraceToInstaller("<VerifyExchangeAccount> Dumping available accounts FINISHED");
            // The search stops at the first match. The comparison covers domain and name together
            // and ignores case, so the caller must pass the account as "domain\name".
            for (int i = 0; i < accounts.GetSize() && !bFound; ++i) {
                const AccountInfo& a = accounts[i];
                CString strName;
                strName.Format("%s\\%s", a.strDomain.GetString(), a.strName.GetString());
                if (strName.CompareNoCase(strAccount) != 0) continue;
                bFound = TRUE;
                strAccount = strName;
                strRole = SetupString(RoleStringOfMask(a.dwAccessMask));
                hr = S_OK;
                bool bRefused = false;
                if (CheckUserCredentials(a.strDomain, a.strName, pszPassword ? pszPassword : "")) {
                    if (pbProved) *pbProved = TRUE;
                } else {
                    CString strText;
                    strText.Format(SetupString(IDS_PASSWORD_REFUSED), a.strDomain.GetString(), a.strName.GetString());
                    strText += SetupString(IDS_PASSWORD_HINT);
                    if (IsUIShown()) strText += SetupString(IDS_PASSWORD_OVERRIDE);
                    TraceToInstallerF("<VerifyExchangeAccount> MessageBox '%s'", strText.GetString());
                    // The box offers OK and Cancel, so IDNO stands for the unattended case, where
                    // a refused password fails the check. OK falls to the default and keeps S_OK:
                    // the user goes on with a password that *pbProved still reports as unproved.
                    switch (SetupAsk(strText, MB_OKCANCEL | MB_ICONEXCLAMATION, IDNO, 103)) {
                    case IDNO: hr = E_FAIL; bRefused = true; break;
                    // The value 1 is not negative, so SUCCEEDED would accept it; callers have to
                    // compare with S_OK to notice the cancel.
                    case IDCANCEL: hr = 1; break;
                    default: break;
                    }
                }
                // Skipped when the refused password has already failed the check. The comparison
                // needs every bit of kFullRights, not just some of them. Unattended, the answer is
                // yes and missing rights do not stop the set-up.
                if (!bRefused && (a.dwAccessMask & kFullRights) != kFullRights) {
                    CString strText;
                    strText.Format(SetupString(IDS_ACCOUNT_LACKS_FULL_RIGHTS), strName.GetString());
                    TraceToInstallerF("<VerifyExchangeAccount> MessageBox '%s'", strText.GetString());
                    if (SetupAsk(strText, MB_YESNO | MB_ICONQUESTION, IDYES, 103) != IDYES) hr = E_FAIL;
                }
            }
        }
        // Also reached when the list itself could not be read, so both cases end in the same
        // message.
        if (!bFound) {
            if (SUCCEEDED(hr)) hr = E_FAIL;
            CString strText;
            strText.Format(SetupString(IDS_ACCOUNT_NOT_FOUND), theApp.m_strServiceUser.GetString());
            SetupAsk(strText, MB_ICONSTOP, IDOK, 101);
        }
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, "CvxInst", __LINE__));
        // MFC exceptions are thrown by pointer, and the handler that ends their journey must free
        // them.
        e->Delete();
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", "CvxInst", __LINE__));
    }
    // A password can be right and the account still be turned down over its rights. Clearing the
    // flag here means that TRUE is reported only together with S_OK.
    if (hr != S_OK && pbProved) *pbProved = FALSE;
    TraceToInstallerF("<VerifyExchangeAccount> FINISHED - return value 0x%lx", hr);
    return hr;
}

// Settles the node's role and the shared folder, and publishes them as properties. On a computer
// outside a cluster it changes nothing. Steps that must stop throw a UINT, which becomes the
// return value below.
UINT CollectClusterInformation(MSIHANDLE hInstall)
{
    CClusterSupport& cluster = g_Server->m_Cluster;
    const CString& strComputer = theApp.m_strComputerName;
    if (!cluster.IsCluster(strComputer)) return kActionSuccess;
    TraceToInstaller("<CollectClusterInformation>START");
    UINT r = kActionSuccess;
    try {
        // A reference to the application's own member, so filling it here is what later steps see.
        CString& strShared = theApp.m_strClusterFilesLocation;
        CString strLocation;
        // Fills in the shared folder only when none is set yet, so a location chosen earlier wins
        // over the one found on the cluster. strLocation is captured by reference and must be
        // filled before the call.
        auto takeLocation = [&] {
            if (strShared.IsEmpty()) {
                strShared = strLocation;
                SetWithBackslash(hInstall, CVX_PROP_CLUSTERFILES, strShared);
            }
        };
        auto groupLocation = [&](CString& strOut) -> UINT {
            const CString strDrive = cluster.GetExchangeGroupDrive(strComputer);
            if (strDrive.IsEmpty()) {
                SetupAsk(SetupString(IDS_CLUSTER_NO_GROUP_DRIVE), MB_ICONSTOP, IDNO, 101);
                return kActionFailure;
            }
            strOut = SharedLocation(hInstall, strDrive);
            return strOut.IsEmpty() ? kActionFailure : kActionSuccess;
        };
        // On removal the folder comes from the existing cluster resource; without that resource
        // there is nothing to tell where the shared files are, and the action fails.
        if (IsCoreRemoved()) {
            if (!cluster.IsCVXOnCluster(strComputer, strLocation)) {
                TraceToInstaller("Could not find the Corvane cluster resource.");
                throw UINT(kActionFailure);
            }
            takeLocation();
        } else if (IsPreselected() || IsInstalledPropertySet()) {
            TraceToInstaller("<CollectClusterInformation>END");
            return kActionSuccess;
        } else if (cluster.IsActiveNode(strComputer)) {
            MsiSetPropertyA(hInstall, CVX_PROP_PASSIVENODE, "No");
            // A resource already present means the product is on the cluster, so installing again
            // from the active node ends as a user exit.
            if (cluster.IsCVXOnCluster(strComputer, strLocation)) {
                SetupAsk(SetupString(IDS_CLUSTER_ALREADY_INSTALLED), MB_ICONINFORMATION, IDOK, 103);
                throw UINT(kActionUserExit);
            }
            // Unattended, the active node answers yes and installs, whereas the passive node's
            // question further down answers no and leaves.
            if (SetupAsk(SetupString(IDS_CLUSTER_INSTALL_ACTIVE), MB_YESNO | MB_ICONQUESTION, IDYES, 103) != IDYES)
                throw UINT(kActionUserExit);
            if (strShared.IsEmpty()) {
                CheckCodeOf(groupLocation(strShared));
                SetWithBackslash(hInstall, CVX_PROP_CLUSTERFILES, strShared);
            }
        } else {
            MsiSetPropertyA(hInstall, CVX_PROP_PASSIVENODE, "Yes");
            if (!cluster.IsCVXOnCluster(strComputer, strLocation)) {
                if (SetupAsk(SetupString(IDS_CLUSTER_INSTALL_PASSIVE), MB_YESNO | MB_ICONQUESTION, IDNO, 103) != IDYES)
                    throw UINT(kActionUserExit);
                // The group is moved here before its drive is looked up, and the passive property
                // set above is turned back to "No", since the installation now continues as on an
                // active node.
                CClusterSupport::MoveExchangeGroup(strComputer);
                MsiSetPropertyA(hInstall, CVX_PROP_PASSIVENODE, "No");
                CheckCodeOf(groupLocation(strLocation));
            } else {
                CString strPath;
                // With the product already on the cluster, this node takes over the active node's
                // install path. If that path cannot be read, the install folder stays as it was.
                if (cluster.GetInstallPathFromActiveNode(strComputer, strPath)) {
                    theApp.m_strInstallDir = strPath;
                    SetWithBackslash(hInstall, CVX_PROP_INSTALLDIR, strPath);
                }
                TraceToInstallerF("<CollectClusterInformation>Location for local files: %s",
                                  theApp.m_strInstallDir.GetString());
            }
            // Serves both passive cases: strLocation holds either the folder built on the group's
            // drive after the move or the one reported by the existing resource.
            takeLocation();
        }
        TraceToInstallerF("<CollectClusterInformation>Location for shared cluster files: %s", strShared.GetString());
    } catch (UINT uCode) {
        r = uCode;
    } catch (...) {
        TraceToInstaller("<CollectClusterInformation>Fatal exception occured");
    }
    TraceToInstaller("<CollectClusterInformation>END");
    return r;
}
