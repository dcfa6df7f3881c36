// CUninstSvr: the removal object, one per removal, over the install folder:
// its server list, its removal log ("CvxUinst.log") and the path of the
// removal record it reads, and the ActionData messages of its progress.
// Installer thread only; g_pUninstSvr points at the running one.
#pragma once

#include "InstallLog.h"

#include <afx.h>
#include <afxcoll.h>
#include <msi.h>
#include <msiquery.h>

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
    BOOL ReadProfileString(const CString& strSection, const CString& strKey, CString& strOut);
    BOOL ReadProfileInt(const CString& strSection, const CString& strKey, int& nOut);

    // Folders the product owns: a recorded path is acted on only inside one
    // of them. The install folder is owned from the start.
    void AddOwnedFolder(LPCSTR pszFolder);
    void SetQuarantineLocation(LPCSTR pszFolder);

    // Removal of what the record lists (UninstallRemoval.cpp).
    HRESULT RemoveDefaultQtineDirectory();
    HRESULT RemoveDefaultQtineDatabase();
    HRESULT RemoveFilesFromServer(LPCSTR pszServer);
    HRESULT RemoveClusterFiles(LPCSTR pszServer);

    CStringList m_ServerList;
    CUninstLog m_UninstLog;
    CString m_strUninstallFile;
    MSIHANDLE m_hInstall;
    DWORD m_dwAgentEntries;
    DWORD m_dwFoldersVisited;

private:
    // The canonical form of a recorded path when it lies in an owned folder;
    // empty (skipped and logged) otherwise.
    CString OwnedPath(LPCSTR pszStep, LPCSTR pszValue, LPCSTR pszServer);
    void Skip(LPCSTR pszStep, LPCSTR pszValue, LPCSTR pszWhy);
    void RemoveRecordedDirectories(LPCSTR pszStep, LPCSTR pszSection, LPCSTR pszServer);

    std::vector<std::string> m_OwnedFolders;
    std::string m_strQtineRoot;
};

// Deletes the known leftovers ("*.gid", "*.fts", "*.bak", "*.lst", "*.sav")
// in the folder itself, not below it. Always 0.
int DeleteLeftoverFiles(LPCSTR pszFolder);
// Cuts a trailing backslash (add FALSE) or appends one (add TRUE; the buffer
// must have room).
void AdjustTrailingBackslash(LPSTR pszPath, BOOL bAdd);

extern CUninstSvr* g_pUninstSvr;
