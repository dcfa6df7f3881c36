// Server: the installation of the product on one Exchange server as the
// custom actions see it. One per custom action (g_Server, made by
// CCvxSetupApp::Initialise, deleted by Uninitialise); it holds the set-up
// information and initial settings, brings up the set-up's logging (event
// source "MirloInstall", "CvxInst.log") for its life, and reports every
// step to Windows Installer and the system log. Installer thread only.
#pragma once

#include "ClusterSupport.h"
#include "EIDList.h"
#include "InstallLog.h"

#include <afx.h>
#include <afxcoll.h>
#include <mapix.h>
#include <msi.h>
#include <msiquery.h>

#include <vector>

class ConversionObject;
class PermissionOperation;
class UninstallableActions;
struct AccountInfo;
template <class TYPE, class ARG_TYPE> class CArray;

// The set-up archive's schema this version writes.
inline constexpr int kArchiveSchema = 5;

// The removal's half of the logon rights (LogonRights.cpp): the right taken
// from the account when it holds it; FALSE when the policy or the account
// cannot be reached.
BOOL RevokeLogonRight(LPCSTR pszServer, LPCSTR pszAccount, LPCSTR pszRight);

class Server : public CObject {
    DECLARE_SERIAL(Server)
public:
    Server();  // for the run-time class only: no defaults, no logging
    explicit Server(const CString& strDir);
    ~Server() override;

    // Message helpers: nothing is sent while m_hInstall is 0.
    void DoActionData(LPCSTR pszText);
    void DoActionDataId(UINT nId);
    void IncrementProgress(int nCount);
    void DoProgress(UINT nId, int nWeight, LPCSTR pszText1, LPCSTR pszText2);
    void DoError(UINT nId, HRESULT hrCode, LPCSTR pszText1, LPCSTR pszText2);

    // The removal record "Uninstll.ini" (UninstallFile.cpp).
    BOOL CreateUninstallFile(const CString& strDir);
    int WriteUninstallString(LPCSTR pszSection, LPCSTR pszKey, LPCSTR pszValue);
    int WriteUninstallInt(LPCSTR pszSection, LPCSTR pszKey, int nValue);
    // Copies the record of one folder over that of another.
    BOOL CopyUninstallFile(const CString& strFrom, const CString& strTo);

    // The policy server's identity and DCOM permissions (ComRunAs.cpp): 0,
    // E_FAIL only after an exception; CreateDCOMSecurity 0 or the failed
    // call's HRESULT.
    HRESULT ConfigureMARLOIntegration(LPCSTR pszServer);
    // The policy server and its proxy DLL of the program folder registered
    // (PolicyServerSetup.cpp): 0, or the first failure.
    HRESULT RegisterPolicyServer(LPCSTR pszProgramFolder);
    HRESULT CreateDCOMSecurity(LPCSTR pszAccount, LPCSTR pszAppId);

    // The service account's logon rights on a server (LogonRights.cpp):
    // TRUE when the account holds the right afterwards.
    BOOL GrantServiceLogonRight(LPCSTR pszServer, LPCSTR pszAccount);
    BOOL GrantBatchLogonRight(LPCSTR pszServer, LPCSTR pszAccount);
    // Either right by its name; one the account did not hold is recorded.
    BOOL GrantLogonRight(LPCSTR pszServer, LPCSTR pszAccount, LPCSTR pszRight);

    // The set-up archive "%s$%s.cvx" in the set-up temporary folder
    // (SetupArchive.cpp). Store: 0, or kArchiveStoreFailed; load: 0, or
    // kArchiveLoadFailed, also when the archive did not read whole.
    int StoreConfiguration();
    int LoadConfiguration();
    void Serialize(CArchive& ar) override;
    void Serialize4(CArchive& ar);
    void Serialize3(CArchive& ar);
    void Serialize2(CArchive& ar);
    void Serialize1(CArchive& ar);
    void EmptyBeforeLoad();
    // The password scrambler of schemas 1 to 3 (its own inverse).
    static void ScrambleString(CString& strText);
    CString ArchivePath() const;

    // The upgrade step: the first converter whose answer is yes becomes the
    // Server's and runs its DoUpgrade (Conversion.cpp).
    // The earlier installations found and answered (UpgradeDetection.cpp):
    // 0, or E_FAIL with *pnResult 1 when the user stopped the set-up.
    HRESULT ConfirmUninstalls(int* pnResult);
    // The whole upgrade step of the first phase: 0, 1 when the user stopped
    // the set-up, or the failure. ConfirmDatabaseSupport: the schema
    // library checked (a missing one is no failure).
    HRESULT CheckForUpgrades(MSIHANDLE hInstall);
    HRESULT ConfirmDatabaseSupport();
    // The product codes of the earlier 5.x releases: the fixed one and those
    // Windows Installer found for this package's upgrade code.
    std::vector<CString> EarlierReleaseCodes();
    HRESULT IsCurrentInstall(LPCSTR pszSubkey);
    HRESULT GetCVXVersion(CString& strVersion);
    // 0, or 0x80040110 when the version is below the minimum (both compared
    // part by part as numbers).
    static HRESULT CheckCVXVersion(LPCSTR pszVersion, LPCSTR pszMinimum);
    HRESULT DoUpgrades();
    // Each name of the ";"-separated list resolved in the address book of
    // m_pSession (a name it does not know replaced by the fallback
    // recipient) and added at the tail of OblList; FALSE at the first name
    // that gave none (ConverterLookups.cpp).
    BOOL CreateNotifyObjectForName(LPCSTR pszNames);
    // The old administration extension's removal through the converter (or
    // a temporary 4.5 one); failures are traced only (Conversion.cpp).
    void RemoveOldAdministration();
    // The registry script step (0, or E_FAIL after an exception) and the
    // older products' uninstallers (OlderUninstallers.cpp): TRUE when the
    // uninstaller ran to its end or is gone; SetSilentParams TRUE when it
    // put a silent switch into the command line.
    HRESULT SetupAlertPlusUpdateRegistry(LPCSTR pszServer, LPCSTR pszInstallShare);
    BOOL SpawnUninstaller(LPCSTR pszName);
    static BOOL SetSilentParams(CString& strCommand);
    BOOL Sneak404UninstallerInByTheBackDoor(LPCSTR pszName);
    // Whether the stop of the services must stop the alert product's service.
    BOOL ShouldStopAlarionService(BOOL bOlderVersionChosen);

    // Stops the product's services (and the store when it must) and renames
    // the engine files (StopServices.cpp); 0, or E_FAIL after an exception.
    HRESULT StopServices(MSIHANDLE hInstall);

    // The store registration's "Version" from the engine and DAT files of
    // the program folder and the previous number (ScanVersion.cpp): 0 (also
    // without a DAT file: the number is then unchanged), or
    // kScanDatUnreadable when the DAT file cannot be opened or is too short.
    int ComputeScanVersion(LPCSTR pszProgramFolder, DWORD* pdwVersion, DWORD dwPrevious);

    // Security descriptors (Permissions.cpp). MakeSDAbsolute: 0 and a new
    // absolute copy (its parts in buffers of their own, freed with
    // FreeAbsoluteSD), or a Win32 error. ModifyACL gives the account's allow
    // entries a new mask (0 removes them); the new list lives in newAcl:
    // 0, E_FAIL when the account has none or the list would be empty, or a
    // Win32 error.
    static DWORD MakeSDAbsolute(PSECURITY_DESCRIPTOR pSelfRelative, PSECURITY_DESCRIPTOR* ppAbsolute);
    static void FreeAbsoluteSD(PSECURITY_DESCRIPTOR pAbsolute);
    static HRESULT ModifyACL(PSECURITY_DESCRIPTOR pSD, LPCSTR pszAccount, DWORD dwNewMask, LPCSTR pszServer,
                             std::vector<BYTE>& newAcl);
    static void DumpAces(PACL pAcl);
    // Rights on directory objects (DirectoryPermissions.cpp): an operation
    // applied to an object's "NT-Security-Descriptor" (0 or E_FAIL), the
    // service account's grant on the site and its configuration (recorded
    // under [PERMISSIONS]), the removal of an account's entries.
    HRESULT PerformPermsOnDAPIObjects(LPCSTR pszObject, LPCSTR pszBase, LPCSTR pszNaming,
                                      PermissionOperation& operation);
    BOOL RemovePermsFromDAPIObject(LPCSTR pszObject, LPCSTR pszBase, LPCSTR pszNaming, LPCSTR pszAccount);
    BOOL RemoveAccountPermissions(LPCSTR pszObject, LPCSTR pszBase, LPCSTR pszNaming, LPCSTR pszAccount);
    HRESULT SetPermissions(LPCSTR pszObject, LPCSTR pszBase, DWORD dwMask, LPCSTR pszNaming);
    HRESULT SetPrivileges();
    // The installing user's rights on the site: TRUE when an allow entry
    // naming the user ("domain\name", any case; the first such entry
    // decides), or, when none names the user, one of the user's groups,
    // holds 0x000100A7. FindACL alone looks at the named entries only.
    BOOL CheckCurrentUser();
    static BOOL FindACL(PSECURITY_DESCRIPTOR pSD, LPCSTR pszAccount, LPCSTR pszServer, BOOL* pbNamed = nullptr);
    static BOOL HoldsRightsThroughGroup(PSECURITY_DESCRIPTOR pSD);
    // The accounts with rights on the site object, groups expanded into
    // their users (AccountList.cpp): appended to the array; S_OK, or E_FAIL
    // when the directory could not be read.
    HRESULT EnumPossibleAdmins(CArray<AccountInfo, const AccountInfo&>& accounts);
    void AddToAccountListExpandGroups(const AccountInfo& account, CArray<AccountInfo, const AccountInfo&>& accounts);
    // The service-account picker for the server's site (PickAdmin.cpp):
    // the three values come back changed only when *pbAccepted is TRUE.
    // Always 0.
    static long ShowAdminAccountDialog(LPCSTR pszServer, CString& strAccount, CString& strPassword, CString& strRole,
                                       BOOL* pbAccepted);

    // The quarantine location (Quarantine.cpp): 0 or the failure's HRESULT.
    HRESULT MakeQtineDirectory(LPCSTR pszPath);
    HRESULT MakeQtineDatabase(LPCSTR pszPath);
    HRESULT AddQtineDirectory();
    HRESULT AddQtineDatabase();
    void GetLogAndQuarantineBinFolder(CString& strFolder);
    // The log database's schema library: 0, kSchemaLibraryNotLoaded or
    // ERROR_PROC_NOT_FOUND (an entry is missing).
    HRESULT LoadSchemaLibrary();
    void FreeSchemaLibrary();

    // The registrations with Windows on a server (Counters.cpp): the
    // processor type (1 Intel, also the 64-bit build's; 2 Alpha; 0 else),
    // the event sources (TRUE when the registry and the Application log key
    // opened) and the counters (0 when loaded already or the loader started).
    int GetProcessorType(LPCSTR pszServer);
    BOOL SetUpEventViewer(LPCSTR pszServer, LPCSTR pszInstallPath);
    HRESULT InstallPerfMons(LPCSTR pszServer, LPCSTR pszInstallDir, LPCSTR pszProgramFolder);
    // The organisation forms folder and its rights (FormsFolder.cpp); the
    // server's public store with administrative rights and the root of its
    // public folders (both given to the caller, also the store on a failure).
    HRESULT ChecknCreateOrgFolder(LCID lcid);
    HRESULT GetManageStorePublicFolder(LPCSTR pszSiteDN, LPCSTR pszServer, LPMAPIFOLDER* ppFolder, LPMDB* ppStore);
    void AddPublicStoreTarget(CObList& targets);
    // The two forms (Forms.cpp): the configuration file for the server's
    // language (a bare name in the install folder), completed and installed.
    HRESULT AVSumFormInstall(LCID lcid);
    HRESULT AVFormInstall(LCID lcid);
    int GetLanguageFormFile(const CString& strBaseFile, CString& strFile);
    HRESULT FormInstall(const CString& strFile, LCID lcid);
    // The administration extension and its add-in files (AddIns.cpp):
    // CopyAddIns E_FAIL also when a file that is there could not be copied.
    HRESULT SetupAdministration();
    HRESULT CreateServerAdminExtension(int nProcessorType);
    HRESULT AddServerAdminToDirectory();
    HRESULT HrEDKImportObject(LPCSTR pszServer, LPCSTR pszBasePoint, LPCSTR pszColumns, LPCSTR pszValues);
    HRESULT CopyAddIns(int* pnDirCount);
    BOOL CopyAdminFile(LPCSTR pszSource, LPCSTR pszTarget, LPCSTR pszFolder);
    BOOL CopyAdminFileWildcard(LPCSTR pszSourceFolder, LPCSTR pszTargetFolder, LPCSTR pszPattern);
    // The shared cluster folder (ClusterCopy.cpp): 1 off a cluster, 0, or
    // the failed copy's result.
    HRESULT CopyAndAdjustForCluster();
    HRESULT CopyClusterFileWildcard(LPCSTR pszSource, LPCSTR pszTarget, LPCSTR pszPattern, BOOL bCopy);

    // The scanning mode (ScanningMode.cpp); null pointers are left alone.
    void CheckScanningMode(DWORD* pdwMode);
    void ReconcileScanMethods(DWORD* pdwAttachment, DWORD* pdwMessage);
    // Keeps the first of texts equal without case.
    void RemoveDuplicateEntries(CStringList* pList);

    // The service steps (ServiceSetup.cpp).
    HRESULT SetServiceReg(LPCSTR pszServer, LPCSTR pszProgramFolder);
    HRESULT InstallESEServices(LPCSTR pszServer, LPCSTR pszProgramFolder);
    // A service's cluster resource; a failure is logged and reported.
    HRESULT CreateClusterResource(LPCSTR pszServer, LPCSTR pszService, LPCSTR pszDisplay);
    HRESULT InstallServices(LPCSTR pszServer, LPCSTR pszProgramFolder, DWORD dwMode);
    HRESULT StartServices(LPCSTR pszServer, LPCSTR pszProgramFolder);
    HRESULT PatchStartExchange();

    // The set-up information (SetupInformation.cpp): the install folder as
    // "\\server\C$\..." (the cluster folder on a node), the default
    // quarantine location (1 directory, 2 database, else a public folder),
    // and the quarantine defaults of a fresh installation (0 or 1603).
    // SetupInstall: 0 when the product key exists, else the Win32 error of
    // opening it, E_FAIL after an exception. SetServerInformation: 0, or
    // E_UNEXPECTED when the directory cannot tell the site.
    // SetDefaultInstallInformation: 0 or 1603 (no agent session).
    // SetInstallDirectory: E_FAIL for an empty folder. Validate: E_FAIL when
    // the installing user lacks the rights. CheckStoreHotfixes: always 0;
    // current store hot-fix files make the attachments' method 1.
    LONG SetupInstall();
    LONG SetServerInformation();
    LONG SetDefaultInstallInformation();
    LONG SetServiceAccount(LPCSTR pszAccount, LPCSTR pszPassword, LPCSTR pszRole);
    LONG SetInstallDirectory(LPCSTR pszDirectory);
    LONG Validate();
    LONG CheckStoreHotfixes();
    static LONG GetDefaultQTineLocation(CString& strLocation, int nType, LPCSTR pszServer, LPCSTR pszInstallShare,
                                        LPCSTR pszSite, IMAPISession* pSession);
    LONG GetInstallDirUNC(CString& strPath);
    LONG UpdateFernwickInformation();
    // The first configuration (FirstConfig.cpp) from the set-up information,
    // strPath the long UNC install path; adds the scanning-mode bits to
    // *pdwMode. 0, the save's failure, or E_FAIL after an exception.
    HRESULT StoreConfig(CString strPath, DWORD* pdwMode);
    static CString ImportFailureText(LONG nReason, const CString& strFirst, const CString& strSecond, HRESULT hr);

    // The installation's sequence (CVXI_Install): 0 when every step that
    // counts succeeded, E_FAIL when one failed or an exception was caught.
    HRESULT Install(MSIHANDLE hInstall);
    // The forms step: the organisation forms folder and the two forms; its
    // failures go to the system log only (always 0).
    HRESULT InstallForms();
    // TRUE when the object exists below the server's object in the directory
    // ("Install_CheckPrivMDB" 0 takes the private store as present).
    BOOL IsDAPIObjectPresent(LPCSTR pszServer, LPCSTR pszObject);
    // The uninstall entry (InstallCleanup.cpp): the older products chosen for
    // removal, by their uninstallers (E_FAIL when one failed), then, when the
    // core goes, the removal engine (its failure is traced only).
    HRESULT Uninstall(MSIHANDLE hInstall);
    // After an installation: the set-up archives and the 4.5 remnants (always
    // 0). CleanUpCVX45Remnants: 0 files removed, 1 nothing to remove or the
    // same folder, E_UNEXPECTED no 4.5 folder recorded.
    HRESULT CleanupInstall();
    HRESULT CleanUpCVX45Remnants();
    // The forms registry names the Exchange forms provider (put back by the
    // destructor).
    void FixFormsRegistry();
    // The removal script of the record an earlier installation left in Dir
    // (RemovalScript.cpp): S_OK, or E_FAIL after an exception.
    HRESULT LoadUninstallableActions();

    CString SourceMachine;
    CString m_strServer;  // archived as "Server"
    CString Site;
    CString Org;
    CString Dir;
    DWORD UpdSource;
    CString UpdSourceDir;
    CStringList ServerList;
    DWORD UpdInstall;
    BOOL m_bFirstPermissions;
    CString m_strFormsProvider;
    BOOL m_bRestoreFormsProvider;
    BOOL m_bDeleteFormsKey;
    MSIHANDLE m_hInstall;
    CObList OblList;
    CString QTine;
    DWORD cbQtine;
    LPBYTE eidQtine;
    int QTineType;
    CString qtinemsg, disinfectmsg, qtattachmsg, replaceattachmsg, disinfectqtmsg, delmsg, logcontmsg;
    DWORD MBScanOpts, MBScanAction, MBBlockOpt, MBBlockSize;
    DWORD ODScanOpts, ODScanAction, ODScanWhat, ODDoReport, ODScanInc;
    CTime ODScanSince;
    DWORD OAScanOpts, OAScanAction, AuthnRecip, OAScanWhat, OAOptAdmin;
    CObList TrustList;
    DWORD TrustType, TrustPGP;
    CObList ExtraSchedList;
    CEIDlist FolderListOA, ExclListOA, FolderListOD, MailBoxListOD;
    DWORD MBScanSel, ODScanSel, FoldScanSel;
    CStringList FoldExtensions, MailboxExtensions, Extensions, MBBlockExt, MBBlockFile;
    DWORD LogSysFail, LogError, LogWarn, LogInfo, LogSAdmin, LogUAdmin, LogServer;
    DWORD LogSize, LogDays, Alerting, ScanningTimeout, ScanOptAtt, ScanOptMsg;
    DWORD MsgSubjBlocking, BodyScanFlags, SubjBlockingOD, BodyScanFlagsOD, ActionOnMalBodyOD, BodyScanAction;
    CString MsgReplacedTxtGen, MsgReplacedTxtEncr, MsgTxtOnUpdateFailure, MsgReplacedMsgonBdyVirus, MsgReplacedMsgGen,
        MsgReplacedIfEncr, MsgReplacedOnUpdateFailure;
    CObList QTineList;
    CString m_strPassword;
    int DefQtine;
    CString SiteDN, OrgDN, Account, Role;
    int Schedule;
    CTime SchedTime;
    int DontAddEveryOne;
    int m_nGetExchVersionChoice, m_nCheckExchVersionChoice, m_nCvx50XUpgradeChoice, m_nCvx45XUpgradeChoice,
        m_nCvx40XUninstallChoice, m_nCvx40XUpgradeChoice, m_nCheckCvxVersionChoice, m_nCvxComp40XUninstallChoice,
        m_nTorvaneUninstallChoice, m_nTorvaneUpgradeChoice, m_nTarskUninstallChoice, m_nTarskUpgradeChoice,
        m_nLoadQtineDBLibChoice, m_nQtineDBLibProcChoice, m_nUpgradeChoice, m_nSchedOnInstallChoice;
    LPMAPISESSION m_pSession;
    CString m_strAgentName;
    CString m_strUninstallFile;
    int m_nProcessorType;
    int m_nFileCount, m_nDirCount;
    CInstallLog m_InstallLog;
    HMODULE m_hSchemaDll;
    FARPROC m_pfnDoCreateDatabase, m_pfnDoCheckDatabase;
    DWORD m_dwPreviousRights;
    ConversionObject* m_pConverter;
    BOOL m_bArchiveFailed;
    // The schema of the archive being stored or loaded: the converter's
    // record has its own form in each (5 is ours, 3 and 4 the earlier version's).
    int m_nArchiveSchema = kArchiveSchema;
    CClusterSupport m_Cluster;
    UninstallableActions* m_pUninstallActions;

private:
    void SetDefaults();
    void SerializeFields(CArchive& ar, int nSchema);
    void SerializeConverter(CArchive& ar);
    void ArchiveFailed();
    void Teardown();
};

inline constexpr int kArchiveStoreFailed = 29;
inline constexpr int kArchiveLoadFailed = 110;
inline constexpr int kScanDatUnreadable = 20;
inline constexpr HRESULT kSchemaLibraryNotLoaded = HRESULT(0x80029C4AL);

// The log database's schema library named by the LogDB key's "SchemaDLL"
// (empty when missing or not a string).
void GetSchemaDllPath(CString& strPath);

// The store stop's and start's progress, shown through the Server that a
// step made the target (null: nothing is shown).
extern Server* g_pCallbackServer;
void ServiceProgressCallback(LPCSTR pszName, DWORD dwFlag);

// Creates (or empties) a file readable by the administrators and the system
// only and writes cb bytes to it; 0 or a Win32 error.
DWORD CvxWriteAdminsOnlyFile(LPCSTR pszPath, const void* pData, DWORD cb);

// The forms registry key the forms step may change and the destructor restores.
inline constexpr char kFormsRegistryKey[] = "SOFTWARE\\Microsoft\\Exchange\\Forms Registry";
// The set-up's event-log source and its system-log component.
inline constexpr char kSetupEventSource[] = "MirloInstall";
inline constexpr DWORD kSetupLogComponent = 204;
