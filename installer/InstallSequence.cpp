// Server::Install, the body of CVXI_Install: the product put on the Exchange
// server in one fixed order (removal record, cluster copy, quarantine,
// rights, forms, product key, administration extension and add-ins, older
// extension, alert and update registry, event sources, first configuration,
// store registration, scanning mode, services, counters). Each step is
// logged and its failure reported; the sequence runs on to its end.
// Installer thread only. Divided into: the helpers (path forms, the counted
// step, the action-start message); Server::Install; the forms step
// (Server::InstallForms).
#include "SetupServer.h"
#include "PropTags.h"

#include "ConfigRecords.h"
#include "Conversion.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "MsiSession.h"
#include "ProductKey.h"
#include "RegMod.h"
#include "ServiceControl.h"
#include "ServiceNames.h"
#include "SetupNames.h"
#include "SystemLogging.h"
#include "UninstallNames.h"
#include "resource.h"

#include <cvxmfc/ExceptionReport.h>

namespace {

constexpr char kModule[] = "InstallSequence";

CString WithBackslash(CString s)
{
    // "C:\App" becomes "C:\App\", a path that already ends in a backslash stays as it is, and an
    // empty one becomes "\".
    if (s.IsEmpty() || s[s.GetLength() - 1] != '\\') s += "\\";
    return s;
}

// The first ":" of a folder as "$", for the administrative share.
CString AdminShareForm(CString s)
{
    // "C:\App" becomes "C$\App"; a path without a colon comes back unchanged.
    const int colon = s.Find(':');
    if (colon >= 0) s.SetAt(colon, '$');
    return s;
}

CString Loaded(UINT nId)
{
    // The result of LoadString is not looked at: an identifier without a string gives an empty
    // text.
    CString s;
    s.LoadString(nId);
    return s;
}

// One step that counts for the result: "<what>." before it (the caller),
// "<what> - OK." or "<failed>, error code = 0X..." after it.
void CountedStep(Server& server, HRESULT& hard, LPCSTR pszWhat, LPCSTR pszFailed, UINT nError, LPCSTR pszInsert,
                 HRESULT hr)
{
    CString s;
    // The step itself has already run by now: callers put its call in the argument list, and only
    // its result arrives here. That is why the "before" line must be written by the caller.
    if (FAILED(hr)) {
        server.DoError(nError, hr, pszInsert, nullptr);
        // Set on failure and left alone on success, so a later step that works cannot hide an
        // earlier one that failed. The actual code goes to DoError and the log, while the result
        // is plain E_FAIL.
        hard = E_FAIL;
        s.Format("%s, error code = 0X%08lX", pszFailed, hr);
    } else {
        s.Format("%s - OK.", pszWhat);
    }
    server.m_InstallLog.Write(s);
}

void SendActionStart(MSIHANDLE hInstall)
{
    // Without an installer handle there is no session to tell, and the installation goes on
    // without the messages.
    if (!hInstall) return;
    MSIHANDLE hRec = MsiCreateRecord(3);
    if (!hRec) return;
    MsiRecordSetStringA(hRec, 1, Loaded(IDS_INSTALL_ACTION));
    MsiRecordSetStringA(hRec, 2, Loaded(IDS_INSTALL_ACTION_TEXT));
    // Field 3 is the template for the action data that follows: "[1]" shows the first field of
    // each data record.
    MsiRecordSetStringA(hRec, 3, "[1]");
    MsiProcessMessage(hInstall, INSTALLMESSAGE_ACTIONSTART, hRec);
    MsiCloseHandle(hRec);
    // Action data does not move the progress bar: the steps move it.
    hRec = MsiCreateRecord(3);
    if (!hRec) return;
    // A 1 in field 1 marks this record as information about the action. The 0 in field 3 switches
    // off the ticks per action data message, so the 1 in field 2 has no effect.
    MsiRecordSetInteger(hRec, 1, 1);
    MsiRecordSetInteger(hRec, 2, 1);
    MsiRecordSetInteger(hRec, 3, 0);
    MsiProcessMessage(hInstall, INSTALLMESSAGE_PROGRESS, hRec);
    MsiCloseHandle(hRec);
}

}  // namespace

HRESULT Server::Install(MSIHANDLE hInstall)
{
    // hard is what the function returns. soft holds a failed service start, which brings up the
    // closing report but leaves the return value alone.
    HRESULT hard = S_OK, soft = S_OK;
    const CString computer = theApp.m_strComputerName;
    // The handle and the callback pointer are valid only during the run. Both are cleared after
    // the catch blocks, so an exception does not leave them set.
    m_hInstall = hInstall;
    g_pCallbackServer = this;
    try {
        CDebugOut::Trace("<Server::Install> START");
        SendActionStart(hInstall);
        CString s;
        s.Format("Installing to server %s.", computer.GetString());
        m_InstallLog.Write(s);
        const BOOL bCluster = m_Cluster.IsCluster(computer);
        // IsActiveNode is asked only on a cluster, so bActive is false on a single server. Tests
        // that must also let a single server through need "!bCluster ||" in front, as the patch
        // step below has.
        const BOOL bActive = bCluster && m_Cluster.IsActiveNode(computer);
        // A full run needs a full-install node, or the active cluster node in a patch or
        // maintenance run. A limited run leaves out quarantine, privileges, forms, the
        // administration extension, the add-ins and the stored configuration; the registry,
        // service and counter steps run either way.
        const BOOL bFull = m_Cluster.IsFullInstallNode(computer) || (bActive && (IsPatching() || IsInstalled()));
        s.Format("DoFullInstall = %d", bFull);
        CDebugOut::Trace(s);
        SourceMachine = computer;
        m_InstallLog.Write(bFull ? "Running full installation." : "Running limited installation.");

        // The previous record, before it is made anew.
        m_bFirstPermissions =
            GetPrivateProfileIntA(CVX_UNINST_PERMISSIONS, CVX_UNINST_COUNT, 0, WithBackslash(Dir) + CVX_UNINSTALL_FILE) == 3;
        FixFormsRegistry();
        // On a cluster the list gets the Exchange virtual server, not the name of this node.
        ServerList.AddTail(bCluster ? m_Cluster.GetExchangeVirtualServer(computer) : computer);

        m_InstallLog.Write("Creating file for uninstall information.");
        if (CreateUninstallFile(Dir)) {
            m_InstallLog.Write("Creating file for uninstall information - OK.");
        } else {
            // CreateUninstallFile only says yes or no, so a general E_FAIL stands in for the error
            // code. The run goes on without stopping here.
            DoError(IDS_UNINSTALL_FILE_FAILED, E_FAIL, computer, nullptr);
            hard = E_FAIL;
            m_InstallLog.Write("Failed to create file for uninstall information.");
        }
        // The count belongs to the single server entry, written further down under index 0.
        WriteUninstallInt(CVX_UNINST_SERVERS, CVX_UNINST_COUNT, 1);

        if (bCluster) {
            m_InstallLog.Write("Copying files to shared cluster location.");
            CDebugOut::Trace("<Server::Install>CopyAndAdjustForCluster");
            const HRESULT hr = CopyAndAdjustForCluster();
            if (FAILED(hr)) {
                DoError(IDS_CLUSTER_COPY_FAILED, hr, nullptr, nullptr);
                hard = E_FAIL;
                s.Format("Failed to copy files to shared cluster location, error code = 0X%08lX", hr);
                m_InstallLog.Write(s);
            } else {
                m_InstallLog.Write("Copying files to shared cluster location - OK.");
            }
        }

        // In a patch run on a cluster only the active node does this; a single server always does.
        if (IsPatching() && (!bCluster || bActive)) PatchStartExchange();

        // Takes what follows the first "=": "/o=Acme" gives "Acme", and a name without "=" is used
        // whole. The result serves only as text in the progress messages below.
        const int eq = OrgDN.Find('=');
        const CString org = eq >= 0 ? OrgDN.Mid(eq + 1) : OrgDN;
        DoProgress(IDS_PROGRESS_QUARANTINE, 0, org, nullptr);
        // An empty location (no quarantine chosen) has nothing to create.
        if (bFull && !QTine.IsEmpty() && QTineType == CVX_QTINE_DIRECTORY) {
            m_InstallLog.Write("Creating quarantine directory.");
            CountedStep(*this, hard, "Creating quarantine directory", "Failed to create quarantine directory",
                        IDS_QTINE_DIR_FAILED, nullptr, AddQtineDirectory());
        } else if (bFull && !QTine.IsEmpty() && QTineType == CVX_QTINE_DATABASE) {
            m_InstallLog.Write("Creating quarantine database.");
            CountedStep(*this, hard, "Creating quarantine database", "Failed to create quarantine database",
                        IDS_QTINE_DB_FAILED, nullptr, AddQtineDatabase());
        }

        DoProgress(IDS_PROGRESS_PRIVILEGES, 0, org, nullptr);
        if (bFull) {
            m_InstallLog.Write("Setting up Corvane privileges.");
            CountedStep(*this, hard, "Setting up Corvane privileges", "Failed to set up Corvane privileges",
                        IDS_PRIVILEGES_FAILED, nullptr, SetPrivileges());
        }

        DoProgress(IDS_PROGRESS_FORMS, 0, org, nullptr);
        if (bFull) {
            m_InstallLog.Write("Installing anti-virus forms.");
            CDebugOut::Trace("Installing forms");
            InstallForms();
            m_InstallLog.Write("Installing anti-virus forms - OK.");
        } else {
            CDebugOut::Trace("Skipping forms, as DoFullInstall was false");
        }

        m_nFileCount = m_nDirCount = 0;
        DoProgress(IDS_PROGRESS_PRODUCT_KEY, 0, m_strServer, nullptr);
        // The share path of the install folder: with server MAIL1 and Dir "C:\App" it is
        // "\\?\UNC\MAIL1\C$\App". The "\\?\" prefix lifts the MAX_PATH limit, and Windows then
        // takes the path literally, so it must be complete and use backslashes only.
        const CString uncInstall = "\\\\?\\UNC\\" + m_strServer + "\\" + AdminShareForm(Dir);
        CString key;
        key.Format(CVX_UNINST_SERVER_N, 0);
        WriteUninstallString(CVX_UNINST_SERVERS, key, m_strServer);

        RegMod hklm(computer, HKEY_LOCAL_MACHINE);
        RegMod product;
        // If either key cannot be opened or created, product stays closed and the run continues.
        // The later uses of product, for the scanning mode, therefore test IsOpen first.
        if (hklm.IsOpen() &&
            hklm.CreateKey(CVX_PRODUCT_KEY, product.GetKeyAddress(), nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr)) {
            // On a cluster ConfigDir is not written by this step; the other two values are.
            if (!bCluster) product.SetValue("ConfigDir", theApp.m_strInstallDir);
            product.SetValue("ConfigFile", theApp.m_strCurConfigFile);
            product.SetValue("ProductVersion", CVX_PRODUCT_VERSION_TEXT);
        }

        DoProgress(IDS_PROGRESS_PROCESSOR, 0, computer, nullptr);
        // Needed before programFolder is built below, which picks the "i386" or "alpha" folder by
        // this type.
        m_nProcessorType = GetProcessorType(computer);

        if (bFull) {
            m_InstallLog.Write("Installing Corvane administration extension for Microsoft Exchange.");
            CDebugOut::Trace("Installing admin extensions");
            DoProgress(IDS_PROGRESS_ADMIN_EXT, 0, m_strServer, nullptr);
            CountedStep(*this, hard, "Installing Corvane administration extension for Microsoft Exchange",
                        "Failed to install Corvane administration extension for Microsoft Exchange",
                        IDS_ADMIN_EXT_FAILED, m_strServer, SetupAdministration());

            m_InstallLog.Write("Copying files to the Corvane add-in directory.");
            CDebugOut::Trace("Copying files to exchange add-ins");
            DoProgress(IDS_PROGRESS_ADDINS, 0, Dir, m_strServer);
            CString copying;
            copying.Format(Loaded(IDS_ADDINS_COPYING), m_strServer.GetString(), uncInstall.GetString());
            DoActionData(copying);
            CountedStep(*this, hard, "Copying files to the Corvane add-in directory",
                        "Failed to copy files to the Corvane add-in directory", IDS_ADDINS_FAILED, m_strServer,
                        CopyAddIns(&m_nDirCount));
        } else {
            CDebugOut::Trace("Not Installing admin extensions - DoFullInstall was false");
            // The skipped steps still move the progress bar by fixed amounts: 100000 here, 700000
            // for the add-ins and 700000 for the configuration, 1500000 in all for a limited run.
            IncrementProgress(100000);
            CDebugOut::Trace("Not Copying files to exchange add-ins - DoFullInstall = FALSE");
            IncrementProgress(700000);
        }

        // What an old 4.5 administration extension left, in a run that is
        // neither a patch nor a maintenance run.
        if (!IsPatching() && !IsInstalled()) RemoveOldAdministration();

        DoProgress(IDS_PROGRESS_ALERT_REGISTRY, 0, computer, nullptr);
        m_InstallLog.Write("Setting up Alarion and On-Line Update registry.");
        CountedStep(*this, hard, "Setting up Alarion and On-Line Update registry",
                    "Failed to set up Alarion and On-Line Update registry", IDS_ALERT_REGISTRY_FAILED, computer,
                    SetupAlertPlusUpdateRegistry(computer, uncInstall));

        DoProgress(IDS_PROGRESS_EVENT_VIEWER, 0, computer, nullptr);
        m_InstallLog.Write("Setting up event viewer.");
        if (SetUpEventViewer(computer, uncInstall)) {
            m_InstallLog.Write("Setting up event viewer - OK.");
        } else {
            // SetUpEventViewer gives no error code, so 0 is passed on, and the failure is counted
            // by hand instead of through CountedStep.
            DoError(IDS_EVENT_VIEWER_FAILED, 0, computer, nullptr);
            hard = E_FAIL;
            m_InstallLog.Write("Failed to set up event viewer.");
        }

        // The first configuration, unless the run keeps the one there is.
        DWORD dwMode = 0;
        CString keep;
        // Any text at all in the property means keep, even "0"; only a missing, unreadable or
        // empty property lets a new configuration be stored.
        const BOOL bKeep =
            GetMsiProperty(m_hInstall, CVX_PROP_KEEPCONFIG, keep, 1024) == ERROR_SUCCESS && !keep.IsEmpty();
        if (bFull) {
            CDebugOut::Trace("Storing config");
            DoProgress(IDS_STORING_CONFIG, 0, m_strServer, nullptr);
            if (!bKeep) {
                m_InstallLog.Write("Saving the configuration to the DAPI information store.");
                // On a cluster the configuration is given the shared files location, otherwise the
                // install folder; both go in as administrative share paths on m_strServer.
                const CString path =
                    bCluster ? "\\\\?\\UNC\\" + m_strServer + "\\" + AdminShareForm(theApp.m_strClusterFilesLocation)
                             : uncInstall;
                // The configuration takes the carried scans over; the
                // converter writes their run state later from copies.
                CObList carried;
                // Without a converter the position starts null and nothing is copied. The copies
                // wait in carried while StoreConfig runs and then move, in the same order, into
                // ExtraSchedList, which must not hold them any sooner or StoreConfig would take
                // them too. The list holds bare pointers, so the copies pass from one list to the
                // other without being deleted.
                for (POSITION pos = m_pConverter ? ExtraSchedList.GetHeadPosition() : nullptr; pos;)
                    if (auto* ev = dynamic_cast<CEventObject*>(ExtraSchedList.GetNext(pos)))
                        carried.AddTail(new CEventObject(*ev));
                // StoreConfig also receives the address of dwMode. When this step is skipped,
                // dwMode is still 0 at this point.
                CountedStep(*this, hard, "Saving the configuration to the DAPI information store",
                            "Failed to save the configuration to the DAPI information store", IDS_STORE_CONFIG_FAILED,
                            m_strServer, StoreConfig(path, &dwMode));
                while (!carried.IsEmpty()) ExtraSchedList.AddTail(carried.RemoveHead());
            }
        } else {
            CDebugOut::Trace("Not Storing config - DoFullInstall is false");
            IncrementProgress(700000);
        }

        // The trailing backslash is part of the value. With Dir "C:\App", processor type 1 gives
        // "C:\App\i386\" and any other type "C:\App\alpha\"; a cluster uses the i386 folder of the
        // shared location whatever the type.
        const CString programFolder =
            bCluster ? WithBackslash(theApp.m_strClusterFilesLocation) + "i386\\"
                     : WithBackslash(Dir) + (m_nProcessorType == 1 ? "i386\\" : "alpha\\");
        // The alert product's service, and the on-access scanner when the
        // stop step took it down; their starts are not looked at.
        StartServiceOnServer(computer, CVX_ALERT_SERVICE);
        // The flags are searched as plain text: the scanner is started when its service name
        // occurs anywhere in the string. If the properties cannot be read, it is not started here.
        if (GetServiceActionProperties() == ERROR_SUCCESS && g_strServiceActionFlags.Find(CVX_ONACCESS_SERVICE) >= 0) {
            DoProgress(IDS_STARTING_ONACCESS, 0, computer, nullptr);
            StartServiceOnServer(computer, CVX_ONACCESS_SERVICE);
        }
        m_InstallLog.Write("Updating scanning service registry information.");
        CountedStep(*this, hard, "Updating scanning service registry information",
                    "Failed to update scanning service registry information", IDS_VSAPI_FAILED, computer,
                    SetServiceReg(computer, programFolder));

        // The policy server, registered from this node's own program folder,
        // before its identity and permissions are written to its AppID.
        m_InstallLog.Write("Registering the central management server.");
        CountedStep(*this, hard, "Registering the central management server",
                    "Failed to register the central management server", IDS_POLICY_SERVER_FAILED, computer,
                    RegisterPolicyServer(WithBackslash(Dir) + "i386\\"));
        ConfigureMARLOIntegration(computer);

        // A maintenance run that keeps the configuration keeps its mode.
        if (bFull && bKeep && IsInstalled() && product.IsOpen()) {
            // cb starts at 4, the size of a DWORD, so a longer value fails with ERROR_MORE_DATA.
            // That, a missing value and a value of another type all lead to mode 0.
            DWORD cb = sizeof(dwMode), type = 0;
            if (RegQueryValueExA(product.GetKey(), CVX_MODE_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(&dwMode),
                                 &cb) != ERROR_SUCCESS ||
                type != REG_DWORD)
                dwMode = 0;
        }
        s.Format("CVXI_Install<Server::Install> Current Scanning mode = %lu", dwMode);
        CDebugOut::Trace(s);
        if (product.IsOpen()) {
            // The check gets the address of the mode and may change it. It must stay ahead of
            // SetValue and InstallServices, so that the registry and the services are given the
            // same checked value.
            CheckScanningMode(&dwMode);
            product.SetValue(CVX_MODE_VALUE, dwMode);
            s.Format("CVXI_Install<Server::Install>Scanning mode set to %lu", dwMode);
            CDebugOut::Trace(s);
        }

        // A service that could not be created fails the installation: the
        // product does not work without it.
        bool bStart = true;
        // A patch run creates no services and goes straight to starting them, with bStart still
        // true.
        if (!IsPatching()) {
            m_InstallLog.Write("Installing Corvane services.");
            // A failure here is logged and makes the result E_FAIL, but it is not passed to
            // DoError as in the counted steps.
            const HRESULT hr = InstallServices(computer, programFolder, dwMode);
            if (FAILED(hr)) {
                hard = E_FAIL;
                s.Format("Failed to install Corvane services, error code = 0X%08lX", hr);
                m_InstallLog.Write(s);
                s.Format("CVXI_Install<Server::Install> Not starting services. InstallServices returned %d.", int(hr));
                CDebugOut::Trace(s);
                bStart = false;
            } else {
                m_InstallLog.Write("Installing Corvane services - OK.");
            }
        }
        if (bStart) {
            m_InstallLog.Write("Starting Corvane services.");
            const HRESULT hr = StartServices(computer, programFolder);
            if (FAILED(hr)) {
                // Kept apart from hard: if the start is all that failed, Install still returns
                // S_OK and the administrator learns of it from the log and the closing report.
                soft = hr;
                s.Format("Failed to start Corvane services, error code = 0X%08lX", hr);
                m_InstallLog.Write(s);
            } else {
                m_InstallLog.Write("Starting Corvane services - OK.");
            }
        }

        DoProgress(IDS_PROGRESS_PERFMON, 0, computer, nullptr);
        m_InstallLog.Write("Installing performance monitors.");
        CountedStep(*this, hard, "Installing performance monitors", "Failed to install performance monitors",
                    IDS_PERFMON_FAILED, computer, InstallPerfMons(computer, Dir, programFolder));

        // Done for every cluster node that gets this far, active or not, and whatever the earlier
        // steps returned.
        if (bCluster) m_Cluster.AddNodeToClusterDB(computer, theApp.m_strClusterFilesLocation);
        CDebugOut::Trace("About to run conversion with extra information");
        if (m_pConverter) {
            CDebugOut::Trace("running with extra information");
            // Must come after the configuration step, which puts the copied scans back into
            // ExtraSchedList. A failure is only logged and changes neither hard nor soft.
            if (!m_pConverter->SaveExtraInformation())
                m_InstallLog.Write("Failed to save the earlier version's update settings and scan run state.");
        }

        if (bActive) {
            m_InstallLog.Write("Copying uninstall information file to shared cluster location.");
            // The copy is taken near the end because the steps above add to the record, among them
            // the server entry and the forms. An earlier copy would lack those entries.
            if (CopyUninstallFile(Dir, theApp.m_strClusterFilesLocation)) {
                m_InstallLog.Write("Copying uninstall information file to shared cluster location - OK.");
            } else {
                hard = E_FAIL;
                m_InstallLog.Write("Failed to copy uninstall information file to shared cluster location.");
            }
        }
        IncrementProgress(500000);

        // One report covers both kinds of failure, and it appears once, however many steps failed.
        if (FAILED(hard) || FAILED(soft)) {
            CString report;
            report.Format(Loaded(IDS_INSTALL_REPORT), "Install.log");
            // Without a message box object nothing is shown, but the entry in the system log is
            // still written.
            if (g_MsgBox) g_MsgBox->Show(report, MB_ICONINFORMATION, IDOK, kLogError);
            GeneralLogData data;
            CSystemLogging::glSysLog(kLogInformation, 0, 0, g_szLogCaption, Loaded(IDS_INSTALL_REPORT_LOG), data);
        }
        CDebugOut::Trace("Server::Install END");
    } catch (CException* e) {
        // An exception ends the sequence where it was thrown: the remaining steps, the copy of the
        // record and the closing report are all left out, and only the trace tells the cause.
        CDebugOut::Trace(CvxExceptionReport(e, kModule, __LINE__));
        // An MFC exception caught by pointer has to be released by its handler through Delete.
        e->Delete();
        hard = E_FAIL;
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
        hard = E_FAIL;
    }
    m_hInstall = 0;
    g_pCallbackServer = nullptr;
    return hard;
}

// The result is S_OK whatever happens. Failures are reported from inside, to the trace and the
// system log, so forms never turn the installation into a failed one.
HRESULT Server::InstallForms()
{
    try {
        CDebugOut::Trace("Server::InstallForms START");
        const LCID lcid = GetSystemDefaultLCID();
        CString s;
        // A failure of the folder step is only traced; both forms are still tried.
        HRESULT hr = ChecknCreateOrgFolder(lcid);
        if (FAILED(hr)) {
            s.Format("<Server::InstallForms> ChecknCreateOrgFolder returned <%x>", unsigned(hr));
            CDebugOut::Trace(s);
        }
        // Each row joins an install method to its failure text, its trace format and its entry in
        // the removal record. A new form needs a row with the next key, "Form3", and a higher
        // count below.
        const struct {
            HRESULT (Server::*install)(LCID);
            UINT failure;
            LPCSTR trace, key, form;
        } forms[] = {{&Server::AVSumFormInstall, IDS_SUMMARY_FORM_FAILED,
                      "<Server::InstallForms> AVSumFormInstall returned <%x>", "Form1",
                      "IPM.Anti-Virus.OnDemandReport.45"},
                     {&Server::AVFormInstall, IDS_REPORT_FORM_FAILED, "<Server::InstallForms> AVFormInstall returned <%x>",
                      "Form2", "IPM.Anti-Virus.Report.45"}};
        for (const auto& f : forms) {
            // The methods are reached through member pointers, called on this object in table
            // order; a failed summary form does not keep the report form from being tried.
            hr = (this->*f.install)(lcid);
            if (FAILED(hr)) {
                CString text;
                text.Format(Loaded(f.failure), hr);
                GeneralLogData data;
                CSystemLogging::glSysLog(kLogError, 0, 0, g_szLogCaption, text, data);
                s.Format(f.trace, unsigned(hr));
                CDebugOut::Trace(s);
            }
            // Written whether or not the form went in, so the record names both forms after a
            // complete pass.
            WriteUninstallString(CVX_UNINST_ORGFORMS, f.key, f.form);
        }
        // Must equal the number of rows in the table, since the entries are keyed "Form1" and
        // "Form2". An exception in the loop skips this line, and the count is then not written.
        WriteUninstallInt(CVX_UNINST_ORGFORMS, CVX_UNINST_COUNT, 2);
        CDebugOut::Trace("Server::InstallForms END");
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, kModule, __LINE__));
        e->Delete();
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, __LINE__));
    }
    return S_OK;
}
