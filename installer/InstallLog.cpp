// The set-up and removal logs (see InstallLog.h). A line is on disk when
// Write returns; a file that cannot be opened loses the line (traced) and
// the next Write tries again.
#include "InstallLog.h"

#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "MsiSession.h"

namespace {

// The handle is the only state: while it is invalid the next Write creates the file, and
// CREATE_ALWAYS empties what is there. A Write after Close therefore starts the log again and
// drops the earlier lines.
struct LogFile {
    HANDLE h = INVALID_HANDLE_VALUE;

    void Close()
    {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }

    void Write(const CString& strPath, LPCSTR pszText)
    {
        if (h == INVALID_HANDLE_VALUE) {
            h = CreateFileA(strPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            // The early return also keeps the line from the installer log, because
            // SendInstallerText comes after it.
            if (h == INVALID_HANDLE_VALUE) {
                CString strCause;
                strCause.Format("%s: error %lu", strPath.GetString(), GetLastError());
                CDebugOut::Trace(CvxExceptionReport(strCause, "Uninstlg", __LINE__));
                return;
            }
        }
        CString strLine = pszText ? pszText : "";
        strLine += "\r\n";
        DWORD written = 0;
        WriteFile(h, strLine.GetString(), DWORD(strLine.GetLength()), &written, nullptr);
        FlushFileBuffers(h);
        SendInstallerText(g_hInstallerHandle, INSTALLMESSAGE_INFO, pszText);
    }
};

LogFile g_installLog;
LogFile g_uninstLog;

CString InFolder(const CString& strFolder, LPCSTR pszName)
{
    CString s = strFolder;
    // The empty test has to come first, since an empty string has no last character to read.
    if (s.IsEmpty() || s[s.GetLength() - 1] != '\\') s += "\\";
    return s + pszName;
}

}  // namespace

CInstallLog::~CInstallLog() { g_installLog.Close(); }

void CInstallLog::Write(LPCSTR pszText)
{
    // The name is worked out on each call but counts only while the file is closed. Once it is
    // open, a change of folder or of the installed property does not move the log.
    g_installLog.Write(InFolder(theApp.m_strInstallDir, IsInstalledPropertySet() ? CVX_REPAIR_LOG : CVX_INSTALL_LOG),
                       pszText);
}

CUninstLog::~CUninstLog() { g_uninstLog.Close(); }

void CUninstLog::Write(LPCSTR pszText) { g_uninstLog.Write(InFolder(theApp.m_strTempFolder, CVX_UNINSTALL_LOG), pszText); }
