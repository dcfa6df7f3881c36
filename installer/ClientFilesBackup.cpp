// The old client add-on's file kept across the 4.0 uninstaller (see
// ClientFilesBackup.h). The copies stay in the temporary folder until the
// restart moves them back.
#include "ClientFilesBackup.h"

#include "DebugOut.h"
#include "SetupHelpers.h"

#include <vector>

namespace {
constexpr char kClientKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quellant Exchange AV Client";
}

CCvx40xClientFilesBackup::CCvx40xClientFilesBackup()
{
    // The table size has to be set while the map is empty, before BackupFile stores the first
    // pair.
    m_Backups.InitHashTable(17);
    if (IsClientLocal()) m_bBackedUp = BackupFiles() ? 1 : 0;
}

// Restores only after a successful backup; without the add-on, or after a failed copy, nothing is
// moved. The object's lifetime must therefore enclose the run of the old uninstaller.
CCvx40xClientFilesBackup::~CCvx40xClientFilesBackup()
{
    if (m_bBackedUp == 1) m_bRestored = RestoreFiles() ? 1 : 0;
    m_Backups.RemoveAll();
}

// The add-on counts as installed when its uninstall key can be opened; no value is read.
BOOL CCvx40xClientFilesBackup::IsClientLocal()
{
    HKEY h = nullptr;
    const LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kClientKey, 0, KEY_QUERY_VALUE, &h);
    TraceFormatted("<CCvx40xClientFilesBackup::IsClientLocal> RegOpenKeyEx returned %#x", unsigned(r));
    if (r != ERROR_SUCCESS) return FALSE;
    RegCloseKey(h);
    return TRUE;
}

bool CCvx40xClientFilesBackup::BackupFiles()
{
    char szWindows[MAX_PATH] = {};
    GetWindowsDirectoryA(szWindows, MAX_PATH);
    return BackupFile(CString(szWindows) + "\\EXCHANGE.DRV");
}

bool CCvx40xClientFilesBackup::BackupFile(const CString& strFile)
{
    CString copy;
    if (!MakeTempCopy(strFile, copy)) return false;
    // Maps the original path to its copy, and only once the copy exists, so RestoreFiles finds no
    // pair without a file behind it.
    m_Backups.SetAt(strFile, copy);
    return true;
}

bool CCvx40xClientFilesBackup::MakeTempCopy(const CString& strFile, CString& strCopy)
{
    std::vector<char> folder(MAX_PATH);
    DWORD n = GetTempPathA(DWORD(folder.size()), folder.data());
    // On a short buffer the call returns the size needed with the terminator, on success the
    // length without it. If 300 is needed, the second call gets 300 bytes and returns 299, which
    // passes the check below.
    if (n > folder.size()) {
        folder.resize(n);
        n = GetTempPathA(DWORD(folder.size()), folder.data());
    }
    if (!n || n >= folder.size()) return false;
    char szCopy[MAX_PATH] = {};
    if (!GetTempFileNameA(folder.data(), "CVB", 0, szCopy)) return false;
    strCopy = szCopy;
    // GetTempFileNameA has already created an empty file under this name, so the copy must be
    // allowed to overwrite.
    return CopyFileA(strFile, szCopy, FALSE) != 0;
}

bool CCvx40xClientFilesBackup::RestoreFiles()
{
    bool ok = true;
    // GetNextAssoc moves the position on and sets it to null after the last pair; a failed move is
    // remembered but the other pairs are still handled.
    for (POSITION pos = m_Backups.GetStartPosition(); pos;) {
        CString file, copy;
        m_Backups.GetNextAssoc(pos, file, copy);
        if (!MoveFileExA(copy, file, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_DELAY_UNTIL_REBOOT))
            ok = false;
    }
    return ok;
}
