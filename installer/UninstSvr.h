// CUninstSvr: the removal object, one per removal, over the install folder:
// its server list, its removal log ("CvxUinst.log") and the path of the
// removal record it reads, and the ActionData messages of its progress.
// Installer thread only; g_pUninstSvr points at the running one.
#pragma once

#include "DebugOut.h"
#include "InstallLog.h"
#include "RemovalRecord.h"

#include <afx.h>
#include <afxcoll.h>
#include <cvxmfc/ExceptionReport.h>
#include <msi.h>
#include <msiquery.h>
#include <mapix.h>

#include <string>
#include <vector>

class CUninstSvr {
public:
    explicit CUninstSvr(const CString& strInstallDir);
    ~CUninstSvr();
    CUninstSvr(const CUninstSvr&) = delete;
    CUninstSvr& operator=(const CUninstSvr&) = delete;

    // The removal's frame: its start and end in the removal log; the steps
    // that undo the record's entries run between them.
    HRESULT Uninstall(MSIHANDLE hInstall);

    void SendActionData(UINT nId);
    void SendActionData(LPCSTR pszText);
    // One line of the removal log (file and installer log).
    void Log(LPCSTR pszText) { m_UninstLog.Write(pszText); }

    // The record's readers: every read of "Uninstll.ini" goes through them.
    // GetProfileString's text is valid until the next call.
    LPCSTR GetProfileString(LPCSTR pszSection, LPCSTR pszKey, LPCSTR pszDefault);
    int GetProfileInt(LPCSTR pszSection, LPCSTR pszKey, int nDefault);
    // A list's count, bounded by the entries its section holds.
    int GetListCount(LPCSTR pszSection, LPCSTR pszCountKey);
    BOOL ReadProfileString(const CString& strSection, const CString& strKey, CString& strOut);
    BOOL ReadProfileInt(const CString& strSection, const CString& strKey, int& nOut);

    // Folders the product owns: a recorded path is acted on only inside one
    // of them. The install folder is owned from the start.
    void AddOwnedFolder(LPCSTR pszFolder);
    // The quarantine folder the record names, taken only when it is the
    // innermost folder the installation recorded making for it.
    void TakeRecordedQuarantineLocation();
    void SetQuarantineLocation(LPCSTR pszFolder);

    // Removal of what the record lists (UninstallRemoval.cpp).
    HRESULT RemoveDefaultQtineDirectory();
    HRESULT RemoveDefaultQtineDatabase();
    HRESULT RemoveFilesFromServer(LPCSTR pszServer);
    HRESULT RemoveClusterFiles(LPCSTR pszServer);

    // The services (RemovalServices.cpp).
    HRESULT StopServices(CString strServer, BOOL bLastNode);
    HRESULT RemoveServices(CString strServer, BOOL bLastNode);
    HRESULT RemoveESEServices(CString strServer, BOOL bLastNode);
    HRESULT RemoveAlertService(CString strServer);
    // The policy server's registration and run-as secret, and the logon
    // rights the record says the installation gave (RemovalRegistrations.cpp).
    HRESULT RemoveCentralManagement(CString strServer);

    // Registrations outside the product's key (RemovalRegistrations.cpp).
    HRESULT RemovePerfMons(CString strServer);
    HRESULT RemoveEventViewer(CString strServer);
    HRESULT DeleteZYTContainer(CString strServer);

    // Other servers of the product (RemovalDirectory.cpp): FALSE whenever
    // the directory cannot tell, so that nothing shared is removed.
    BOOL CheckOrgForVnServers(CStringList& servers, LPCSTR pszObject, LPCSTR pszServer);
    BOOL CheckSiteForVnServers(CStringList& servers, LPCSTR pszObject, LPCSTR pszServer, LPCSTR pszSiteDN);
    BOOL ServerHasAdminObject(LPCSTR pszServerDN, LPCSTR pszObject, LPCSTR pszServer);
    // Directory rights, forms and administration objects.
    HRESULT RevokePrivileges();
    HRESULT RemoveForms();
    HRESULT RemoveAdministration();

    // Public folders (RemovalFolders.cpp).
    HRESULT RemoveACLFromFolder(CString strServer);
    HRESULT RemoveACLFromSubFolders(const CString& strAgent, IMAPIFolder* pFolder, IMsgStore* pStore,
                                    IMAPISession* pSession);
    HRESULT DeleteOrgFolder(CString strFolder, IMAPISession* pSession, CString strSite, CString strServer);

    // The driver (RemovalDriver.cpp).
    HRESULT DoUninstall();
    static void CleanupRegistryAfterUninstall();
    static void CleanupFilesAfterUninstall();

    // Message id with one text insert, or with a code, to the removal log.
    void Message(UINT nId, LPCSTR pszInsert = nullptr);
    void MessageCode(UINT nId, HRESULT hr);
    // The failure box (error icon, silent answer no, event 101).
    static void ErrorBox(UINT nId, HRESULT hr);

    CStringList m_ServerList;
    CUninstLog m_UninstLog;
    CString m_strUninstallFile;
    MSIHANDLE m_hInstall;
    DWORD m_dwAgentEntries;
    DWORD m_dwFoldersVisited;
    // FALSE while other servers may still carry the product: what the site
    // shares stays.
    BOOL m_bNoOtherServers = TRUE;

private:
    // The canonical form of a recorded path when it lies in an owned folder;
    // empty (skipped and logged) otherwise.
    CString OwnedPath(LPCSTR pszStep, LPCSTR pszValue, LPCSTR pszServer);
    void Skip(LPCSTR pszStep, LPCSTR pszValue, LPCSTR pszWhy);
    void RemoveRecordedDirectories(LPCSTR pszStep, LPCSTR pszSection, LPCSTR pszServer);

    // The record, read once while its file stays the same.
    const cvxrec::ProfileImage& Record();

    std::vector<std::string> m_OwnedFolders;
    std::string m_strQtineRoot;
    cvxrec::ProfileImage m_record;
    CString m_strRecordRead;  // path, size and time of the file read
};

// Deletes the known leftovers ("*.gid", "*.fts", "*.bak", "*.lst", "*.sav")
// in the folder itself, not below it. Always 0.
int DeleteLeftoverFiles(LPCSTR pszFolder);
// Cuts a trailing backslash (add FALSE) or appends one (add TRUE; the buffer
// must have room).
void AdjustTrailingBackslash(LPSTR pszPath, BOOL bAdd);

extern CUninstSvr* g_pUninstSvr;

// The catch clauses of the removal's steps: the fixed exception report with
// the source name and line is traced; the step then returns its failure.
#define CVX_REMOVAL_CATCH(source)                                       \
    catch (CException * e) {                                            \
        CDebugOut::Trace(CvxExceptionReport(e, (source), __LINE__));   \
        e->Delete();                                                    \
    }                                                                   \
    catch (...) { CDebugOut::Trace(CvxExceptionReport("Unknown", (source), __LINE__)); }

// The progress callback of the store and cluster operations: ActionData
// 2330 (stopping) or 2329 while a removal runs.
void ReportServiceProgress(LPCSTR pszService, DWORD dwStopping);
// Deletes a key with everything below it; a Win32 code.
LONG RecursiveRegDeleteKey(HKEY hParent, LPCSTR pszSubkey);
// The removal's clean-up in CVXI_Install: the product key's leftovers and
// the install folder's i386 leftovers.
void CleanupAfterUninstall();
// Whether the object exists, asked of the server's directory.
bool DirectoryObjectExists(LPCSTR pszServer, const CString& dn);
// The first container of a double-NUL list (HrEnumContainers) that is not
// below the site's configuration: where the agent's mailbox lives.
CString FirstRecipientsContainer(LPCSTR pszList);
// A directory batch import of one object (header and data line, tab
// separated): S_OK, or E_FAIL.
HRESULT HrImportDirectoryObject(LPCSTR pszServer, LPCSTR pszBasePoint, LPCSTR pszHeader, LPCSTR pszData);
