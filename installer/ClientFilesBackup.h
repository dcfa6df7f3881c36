// CCvx40xClientFilesBackup: keeps the old mail-client add-on's file
// "EXCHANGE.DRV" across the 4.0 release's own uninstaller: copied away when
// made (when the add-on is installed), put back in its place at the next
// restart when destroyed. Installer thread only.
#pragma once

#include <afx.h>
#include <afxtempl.h>

class CCvx40xClientFilesBackup {
public:
    CCvx40xClientFilesBackup();
    virtual ~CCvx40xClientFilesBackup();
    CCvx40xClientFilesBackup(const CCvx40xClientFilesBackup&) = delete;
    CCvx40xClientFilesBackup& operator=(const CCvx40xClientFilesBackup&) = delete;

    static BOOL IsClientLocal();
    bool BackupFiles();
    bool BackupFile(const CString& strFile);
    static bool MakeTempCopy(const CString& strFile, CString& strCopy);
    bool RestoreFiles();

    BYTE m_bRestored = 0;
    BYTE m_bBackedUp = 0;
    CMap<CString, LPCSTR, CString, LPCSTR> m_Backups{10};
};
