// The removal driver: reads the record, checks that it names this server
// (or its cluster's Exchange virtual server), sets the folders the product
// owns, and runs the removal steps in their fixed order, each under its own
// condition; a failed step never stops the rest. Also the clean-up that
// CVXI_Install runs after the core is removed. Installer thread only.
#include "UninstSvr.h"
#include "PropTags.h"

#include "ClusterSupport.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "MsiSession.h"
#include "ProductKey.h"
#include "RemovalResource.h"
#include "SetupHelpers.h"
#include "SetupServer.h"
#include "UninstallNames.h"
#include "resource.h"

#include <cvxmfc/ExceptionReport.h>

#include <sddl.h>

namespace {

// A folder of its own below the temporary folder (TMP, else the set-up's),
// for the administrators and the system only.
CString CvxRemovalHoldingFolder()
{
    char szTmp[MAX_PATH] = {};
    CString base = GetEnvironmentVariableA("TMP", szTmp, MAX_PATH) ? CString(szTmp) : theApp.m_strTempFolder;
    char szName[MAX_PATH] = {};
    if (base.IsEmpty() || !GetTempFileNameA(base, "ZYT", 0, szName)) return CString();
    DeleteFileA(szName);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    PSECURITY_DESCRIPTOR pSD = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1,
                                                             &pSD, nullptr))
        sa.lpSecurityDescriptor = pSD;
    const BOOL made = CreateDirectoryA(szName, &sa);
    if (pSD) LocalFree(pSD);
    return made ? CString(szName) : CString();
}

CString Loaded(UINT nId)
{
    CString s;
    s.LoadString(nId);
    return s;
}

// The product's add-in folder on the server's "Add-ins" share, and the
// share's own folder when the server service names it.
void AddAddInFolders(CUninstSvr& svr, const CString& server)
{
    svr.AddOwnedFolder("\\\\" + server + "\\Add-ins\\ZytSAdm5");
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares", 0,
                      KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
        return;
    char buf[2048] = {};
    DWORD cb = sizeof buf - 2, type = 0;
    if (RegQueryValueExA(h, "Add-ins", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) == ERROR_SUCCESS &&
        (type == REG_MULTI_SZ || type == REG_SZ)) {
        for (const char* p = buf; *p && p < buf + cb; p += strlen(p) + 1)
            if (_strnicmp(p, "Path=", 5) == 0) svr.AddOwnedFolder(CString(p + 5) + "\\ZytSAdm5");
    }
    RegCloseKey(h);
}

struct Step {
    UINT nActionData;  // 0: none
    UINT nStart;       // 0: no messages at all
    LPCSTR pszTrace;
    UINT nFailure, nSuccess;
    bool bBox;         // error box and result on failure
    bool bResult;      // result on failure
};

}  // namespace

void CUninstSvr::Message(UINT nId, LPCSTR pszInsert)
{
    CString s;
    s.Format(Loaded(nId), pszInsert ? pszInsert : "");
    Log(s);
}

void CUninstSvr::MessageCode(UINT nId, HRESULT hr)
{
    CString s;
    s.Format(Loaded(nId), unsigned(hr));
    Log(s);
}

void CUninstSvr::ErrorBox(UINT nId, HRESULT hr)
{
    CString s;
    s.Format(Loaded(nId), unsigned(hr));
    if (g_MsgBox) g_MsgBox->Show(s, MB_ICONERROR, IDNO, 101);
}

HRESULT CUninstSvr::Uninstall(MSIHANDLE hInstall)
{
    m_hInstall = hInstall;
    g_pUninstSvr = this;
    HRESULT hr = E_FAIL;
    try {
        if (hInstall) {
            PMSIHANDLE rec = MsiCreateRecord(3);
            MsiRecordSetStringA(rec, 1, Loaded(IDS_RM_ACTION));
            MsiRecordSetStringA(rec, 2, Loaded(IDS_RM_ACTION_DESC));
            MsiRecordSetStringA(rec, 3, "[1]");
            MsiProcessMessage(hInstall, INSTALLMESSAGE_ACTIONSTART, rec);
        }
        Log(Loaded(IDS_UNINST_START));
        CString s;
        s.Format(Loaded(IDS_UNINST_RECORD), m_strUninstallFile.GetString());
        Log(s);
        hr = DoUninstall();
        Log(Loaded(hr >= 0 ? IDS_RM_DONE : IDS_RM_FAILED));
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, "UninstSvr", __LINE__));
        e->Delete();
        hr = E_FAIL;
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", "UninstSvr", __LINE__));
        hr = E_FAIL;
    }
    g_pUninstSvr = nullptr;
    return hr;
}

HRESULT CUninstSvr::DoUninstall()
{
    HRESULT result = S_OK;
    try {
        const CString local = theApp.m_strComputerName;
        CClusterSupport cluster;
        // Outside a cluster this node is the last by definition.
        const BOOL bCluster = cluster.IsCluster(local);
        const BOOL bLastNode = !bCluster || cluster.IsLastNodeInClusterDir(local);
        if (bCluster) {
            const CString virt = cluster.GetExchangeVirtualServer(local);
            CString folder = cluster.GetClusterDBInstallPath(virt);
            const int colon = folder.Find(':');
            if (colon >= 0) folder.SetAt(colon, '$');
            if (folder.IsEmpty() || folder[folder.GetLength() - 1] != '\\') folder += "\\";
            m_strUninstallFile.Format("\\\\%s\\%s%s", virt.GetString(), folder.GetString(), CVX_UNINSTALL_FILE);
            // The shared product folder is the product's own, in both forms.
            AddOwnedFolder("\\\\" + virt + "\\" + folder);
            CString localForm = "\\\\" + virt + "\\" + folder;
            MakeLocalPathFromAdminShare(virt, localForm);
            AddOwnedFolder(localForm);
        }
        CString server;
        ReadProfileString(CVX_UNINST_SERVERS, "Server0", server);
        if (server.IsEmpty()) {
            CDebugOut::Trace("<Server::DoUninstall> No server found!");
            Message(IDS_RM_NO_SERVER);
            ErrorBox(IDS_RM_NO_SERVER, 0);
            return E_FAIL;
        }
        Log(server);
        m_ServerList.AddTail(server);
        server = m_ServerList.GetTail();
        if (server != local && !CClusterSupport::IsExchangeVirtualServer(server)) {
            CDebugOut::Trace("<Server::DoUninstall> Uninstallation server is not local server!");
            Message(IDS_RM_NOT_LOCAL, server);
            CString s;
            s.Format(Loaded(IDS_RM_NOT_LOCAL), server.GetString());
            if (g_MsgBox) g_MsgBox->Show(s, MB_ICONERROR, IDNO, 101);
            return E_FAIL;
        }
        Message(IDS_RM_SERVER, server);
        AddAddInFolders(*this, server);
        if (g_Server && !g_Server->QTine.IsEmpty() && g_Server->QTineType == CVX_QTINE_DIRECTORY) SetQuarantineLocation(g_Server->QTine);
        else TakeRecordedQuarantineLocation();

        const BOOL bNoOthers = CheckOrgForVnServers(m_ServerList, "ZytSAdm5", server);
        m_bNoOtherServers = bNoOthers;
        const CString type = GetProfileString(CVX_UNINST_QUARANTINE, CVX_UNINST_TYPE, CVX_UNINST_TYPE_FOLDER);
        const CString exists = GetProfileString(CVX_UNINST_QUARANTINE, CVX_UNINST_EXISTS, CVX_UNINST_YES);
        const bool bQtineMade = exists == CVX_UNINST_NO;
        SendActionData(IDS_RM_AD_START);

        auto run = [&](bool bWhen, const Step& st, LPCSTR pszInsert, auto&& fn) {
            if (!bWhen) return;
            if (st.nActionData) SendActionData(st.nActionData);
            if (st.nStart) Message(st.nStart, pszInsert);
            const HRESULT hr = fn();
            if (FAILED(hr)) {
                TraceFormatted(st.pszTrace, hr);
                if (st.nFailure) MessageCode(st.nFailure, hr);
                if (st.bBox) ErrorBox(st.nFailure, hr);
                if (st.bBox || st.bResult) result = hr;
            } else if (st.nSuccess) {
                Message(st.nSuccess);
            }
        };
        run(type == CVX_UNINST_TYPE_DIRECTORY && bLastNode && bQtineMade,
            {0, IDS_RM_QTINE_DIR, "<Server::DoUninstall> RemoveDefaultQtineDirectory returned <%x>",
             IDS_RM_QTINE_DIR_FAILED, IDS_RM_QTINE_DIR_OK, false, false},
            server, [&] { return RemoveDefaultQtineDirectory(); });
        run(type == CVX_UNINST_TYPE_DATABASE && bLastNode && bQtineMade,
            {0, IDS_RM_QTINE_DB, "<Server::DoUninstall> RemoveDefaultQtineDatabase returned <%x>",
             IDS_RM_QTINE_DB_FAILED, IDS_RM_QTINE_DB_OK, false, false},
            server, [&] { return RemoveDefaultQtineDatabase(); });
        run(bLastNode && bNoOthers,
            {IDS_RM_AD_FORMS, IDS_RM_FORMS, "<Server::DoUninstall> RemoveForms returned <%x>", IDS_RM_FORMS_FAILED,
             IDS_RM_FORMS_OK, true, true},
            server, [&] { return RemoveForms(); });
        run(bLastNode,
            {0, IDS_RM_ADMIN, "<Server::DoUninstall> remove administration returned <%x>", IDS_RM_ADMIN_FAILED,
             IDS_RM_ADMIN_OK, true, true},
            server, [&] { return RemoveAdministration(); });
        run(bLastNode,
            {IDS_RM_AD_ACL, IDS_RM_ACL, "<Server::DoUninstall> RemoveACLfromFolder returned <%x>", IDS_RM_ACL_FAILED,
             IDS_RM_ACL_OK, true, true},
            server, [&] { return RemoveACLFromFolder(server); });
        run(true,
            {IDS_RM_AD_PRIVILEGES, IDS_RM_PRIVILEGES, "<Server::DoUninstall> RevokePrivileges returned <%x>",
             IDS_RM_PRIVILEGES_FAILED, IDS_RM_PRIVILEGES_OK, true, true},
            server, [&] { return RevokePrivileges(); });
        run(true,
            {0, IDS_RM_PERFMON, "<Server::DoUninstall> RemovePerfMons returned <%x>", IDS_RM_PERFMON_FAILED,
             IDS_RM_PERFMON_OK, true, true},
            local, [&] { return RemovePerfMons(local); });
        run(true, {0, 0, "<Server::DoUninstall> StopServices returned <%x>", 0, 0, false, true}, local,
            [&] { return StopServices(local, bLastNode); });
        run(true, {0, 0, "<Server::DoUninstall> RemoveServices returned <%x>", 0, 0, false, true}, local,
            [&] { return RemoveServices(local, bLastNode); });
        run(true,
            {0, IDS_RM_MANAGEMENT, "<Server::DoUninstall> RemoveCentralManagement returned <%x>",
             IDS_RM_MANAGEMENT_FAILED, IDS_RM_MANAGEMENT_OK, false, true},
            local, [&] { return RemoveCentralManagement(local); });
        run(true,
            {0, IDS_RM_ALERT, "<Server::DoUninstall> uninstall alert Service returned <%x>", IDS_RM_ALERT_FAILED,
             IDS_RM_ALERT_OK, true, true},
            local, [&] { return RemoveAlertService(local); });
        run(bLastNode,
            {0, IDS_RM_FILES, "<Server::DoUninstall> RemoveFilesFromServer returned <%x>", IDS_RM_FILES_FAILED,
             IDS_RM_FILES_OK, true, true},
            server, [&] { return RemoveFilesFromServer(server); });
        run(true,
            {0, IDS_RM_EVENTS,
             "<Server::DoUninstall> RemoveEventViewer failed (might have already been removed) returned <%x>",
             IDS_RM_EVENTS_FAILED, IDS_RM_EVENTS_OK, true, true},
            local, [&] { return RemoveEventViewer(local); });
        run(true,
            {IDS_RM_AD_CONTAINER, IDS_RM_CONTAINER,
             "<Server::DoUninstall> DeleteZYTCoontainer failed (might have already been removed) returned <%x>",
             IDS_RM_CONTAINER_FAILED, IDS_RM_CONTAINER_OK, true, true},
            server, [&] { return DeleteZYTContainer(server); });
        run(bLastNode,
            {0, IDS_RM_CLUSTER_FILES, "<Server::DoUninstall> RemoveFilesFromSharedDrive returned <%x>",
             IDS_RM_CLUSTER_FILES_FAILED, IDS_RM_CLUSTER_FILES_OK, true, true},
            server, [&] { return RemoveClusterFiles(server); });

        CDebugOut::Trace("Removing server from CVX cluster database");
        cluster.RemoveNodeFromClusterDB(local);
        return result;
    } CVX_REMOVAL_CATCH("UninstSvr")
    return E_FAIL;
}

// ---- the clean-up after the removal ------------------------------------------

void CUninstSvr::CleanupRegistryAfterUninstall()
{
    CDebugOut::Trace("<CUninstSvr::CleanupRegistryAfterUninstall> Cleaning up misc registry keys.");
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ | KEY_WRITE, &h) == ERROR_SUCCESS) {
        for (LPCSTR v :
             {"ConfigDir", "ConfigFile", "ProductVersion", "Public Folders", "All Public Folders", "LastScan",
              CVX_ENGINE_TIMEOUT_VALUE, CVX_UPDATE_VERSION_VALUE, CVX_ENGINE_EXTENSIONS_VALUE, "Mode",
              CVX_KEEP_DAYS_VALUE, CVX_KEEP_HOURS_VALUE, CVX_KEEP_MINUTES_VALUE, CVX_MAX_RECORDS_VALUE})
            RegDeleteValueA(h, v);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY "\\Update");
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY "\\CurrentEvents");
        RegDeleteKeyA(h, "Events");
        for (LPCSTR v : {"BdyScnOpt", "BdyScnOB", "BdyScnOBNotifyMethod", "BdyScnAction", "BdyScnMaxAlertDelay",
                         "ScanInMemorySize", "ScanAlways", "ReplaceName_Infected", "ReplaceName_Blocked", "MaxFolders",
                         "MaxScans", CVX_DEBUG_ON_VALUE, CVX_DEBUG_PATH_VALUE})
            RegDeleteValueA(h, v);
        RegDeleteKeyA(h, "Excluded Forms");
        DWORD nValues = 1;
        if (RegQueryInfoKeyA(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nValues, nullptr, nullptr,
                             nullptr, nullptr) == ERROR_SUCCESS &&
            nValues == 0) {
            RegCloseKey(h);
            h = nullptr;
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY);
        }
        if (h) RegCloseKey(h);
    }
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Torvane", 0, KEY_READ, &h) == ERROR_SUCCESS) {
        DWORD nKeys = 1, nValues = 1;
        const bool empty = RegQueryInfoKeyA(h, nullptr, nullptr, nullptr, &nKeys, nullptr, nullptr, &nValues, nullptr,
                                            nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                           nKeys == 0 && nValues == 0;
        RegCloseKey(h);
        if (empty) RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Torvane");
    }
}

void CUninstSvr::CleanupFilesAfterUninstall()
{
    CDebugOut::Trace("<CUninstSvr::CleanupFilesAfterUninstall> Cleaning up misc files.");
    CString dir = theApp.m_strInstallDir;
    if (dir.IsEmpty()) return;
    if (dir[dir.GetLength() - 1] == '\\') dir = dir.Left(dir.GetLength() - 1);
    const CString i386 = dir + "\\i386";
    DeleteLeftoverFiles(i386);
    RemoveDirectoryA(i386 + "\\QtineWrk");
    DeleteLeftoverFiles(i386 + "\\OldDats");
    RemoveDirectoryA(i386 + "\\OldDats");
    const CString lock = i386 + "\\LOCKED.CVX";
    bool bAtRestart = false;
    if (!DeleteFileA(lock) && GetFileAttributesA(lock) != INVALID_FILE_ATTRIBUTES) {
        // Held open: it waits for the restart in a folder of its own, which
        // nobody else can fill with a file of the same name meanwhile; a
        // file that cannot even be renamed goes at the restart where it is.
        bAtRestart = true;
        const CString folder = CvxRemovalHoldingFolder();
        char szTemp[MAX_PATH] = {};
        bool moved = false;
        if (!folder.IsEmpty() && GetTempFileNameA(folder, "ZYT", 0, szTemp)) {
            DeleteFileA(szTemp);
            if (MoveFileExA(lock, szTemp, 0)) {
                MoveFileExA(szTemp, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
                MoveFileExA(folder, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
                moved = true;
            }
        }
        if (!moved) {
            if (!folder.IsEmpty()) RemoveDirectoryA(folder);
            MoveFileExA(lock, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        }
    }
    DeleteFileA(i386 + "\\Mirlo32.exe");
    // What only the set-up wrote in the install folder goes with it; the
    // folder itself, and the maker's folder around it, when they are empty
    // (at the restart, after a lock file that waits there).
    for (LPCSTR f : {CVX_UNINSTALL_FILE, "Install.log", "Repair.log"}) DeleteFileA(dir + "\\" + f);
    // The maker's folder only by its name: an install folder chosen
    // elsewhere may sit in a folder that is not ours.
    const int slash = dir.ReverseFind('\\');
    const CString maker =
        slash > 3 && dir.Mid(slash + 1).CompareNoCase("Corvane Exchange") == 0 &&
                dir.Left(slash).Right(8).CompareNoCase("\\Torvane") == 0
            ? dir.Left(slash)
            : CString();
    for (const CString& d : {i386, dir, maker}) {
        if (d.IsEmpty() || RemoveDirectoryA(d)) continue;
        if (!bAtRestart || GetFileAttributesA(d) == INVALID_FILE_ATTRIBUTES) break;
        MoveFileExA(d, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
}

void CleanupAfterUninstall()
{
    CUninstSvr::CleanupRegistryAfterUninstall();
    CUninstSvr::CleanupFilesAfterUninstall();
}
