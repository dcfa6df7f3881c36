// The update run (see UpdateSystem.h): the servers that update from the
// internet first, then those that read a folder or share; each server's
// outcome in one message box and, for most outcomes, a product log record.
#include "UpdateSystem.h"

#include "SAdmin.h"
#include "SystemLogging.h"
#include "TraceLib.h"
#include "UpdatePipeName.h"
#include "WaitTimes.h"
#include "resource.h"

#include <cstdio>
#include <cstring>

// Carries out one update run on its own thread, entirely inside InitInstance, which returns FALSE
// so that no message loop follows. A first loop asks the servers for their source and builds the
// run list; a second updates the servers on it, by a remote patch or by copying files and then
// calling UpdateFiles. The servers share one m_client, so SetPipe must come before any request to
// the next one. ReportStatus reads the outcome from m_client, and so must run before the client is
// pointed elsewhere.
IMPLEMENT_DYNCREATE(CUpdateSystem, CWinThread)

namespace {

// CopyFiles adds 100 / 4 to the progress for each name, so that divisor must follow the length of
// this list.
const char* const kDatFiles[] = {"Scan.dat", "Names.dat", "Clean.dat", "Extra.dat"};
const char kExtraDat[] = "Extra.dat";

CString Text(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

bool IsThisComputer(const CString& strServer) {
    char local[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD n = sizeof local;
    ::GetComputerNameA(local, &n);
    // Compares with the plain computer name, ignoring case; a full DNS name of this same machine
    // counts as another computer and gets a share path.
    return strServer.CompareNoCase(local) == 0;
}

// A row holds the status, the message, the log class and the log text, with 0 for no message or no
// record. Statuses 0 and 11 thus end silently, while 9, 87 and 119 show a message but log nothing.
const CUpdateSystem::StatusReport kReports[] = {
    {0, 0, 0, 0},
    {11, 0, 0, 0},
    {9, IDS_UPD_ROLLED_BACK, 0, 0},
    {87, IDS_UPD_INTERNET_FAILED, 0, 0},
    {103, IDS_UPD_STATUS_103, 101, IDS_UPD_LOG_103},
    {108, IDS_UPD_STATUS_108, 101, IDS_UPD_LOG_108},
    {110, IDS_UPD_CURRENT, 103, IDS_UPD_LOG_CURRENT},
    {111, IDS_UPD_STATUS_111, 101, IDS_UPD_LOG_111},
    {112, IDS_UPD_ENGINE_FAILED, 101, IDS_UPD_LOG_ENGINE_FAILED},
    {114, IDS_UPD_BAD_SOURCE, 101, IDS_UPD_LOG_114},
    {118, IDS_UPD_STATUS_118, 101, IDS_UPD_LOG_118},
    {119, IDS_UPD_STATUS_119, 0, 0},
    {120, IDS_UPD_STATUS_120, 101, IDS_UPD_LOG_120},
    {121, IDS_UPD_STATUS_121, 101, IDS_UPD_LOG_121},
};

}  // namespace

// The thread object outlives its thread, so m_bFinished can still be read afterwards; whoever
// created the object has to delete it.
CUpdateSystem::CUpdateSystem() { m_bAutoDelete = FALSE; }

CUpdateSystem::~CUpdateSystem() = default;

int CUpdateSystem::ExitInstance() { return static_cast<int>(m_msgCur.wParam); }

CUpdateSystem::StatusReport CUpdateSystem::ReportOf(int nStatus) {
    for (const StatusReport& r : kReports)
        if (r.nStatus == nStatus) return r;
    // A status without a row gets the general texts, into which ReportStatus puts the number.
    return {nStatus, IDS_UPD_STATUS_OTHER, 101, IDS_UPD_LOG_OTHER};
}

CString CUpdateSystem::SourceFileOf(const CString& strFolder, LPCSTR pszName) {
    CString path;
    path.Format(strFolder.Right(1) == "\\" ? "%s%s" : "%s\\%s", static_cast<LPCSTR>(strFolder), pszName);
    return path;
}

CString CUpdateSystem::UpdateFolderOf(const CString& strServer, const CString& strInstallDir, int nPlatform) {
    CString folder = strInstallDir;
    if (folder.GetLength() > 2 && folder.Right(1) != "\\") folder += "\\";
    // Platform 101 selects i386; any other value selects alpha.
    folder += nPlatform == 101 ? "i386\\" : "alpha\\";
    folder += "Update";
    // The service names a folder of its own computer; another server's is
    // reached through that drive's administrative share.
    if (!IsThisComputer(strServer) && folder.GetLength() >= 3 && folder[1] == ':' && folder[2] == '\\') {
        CString unc;
        // For server MAIL2, platform 101 and C:\Vantol, the folder is C:\Vantol\i386\Update by
        // now; Mid(2) drops the drive and colon, giving \\MAIL2\C$\Vantol\i386\Update.
        unc.Format("\\\\%s\\%c$%s", static_cast<LPCSTR>(strServer), folder[0], static_cast<LPCSTR>(folder.Mid(2)));
        folder = unc;
    }
    return folder;
}

void CUpdateSystem::Progress(int nPercent, LPCSTR pszState) {
    if (m_pfnCallback) m_pfnCallback(nPercent, pszState, this);
}

// The box blocks this thread until it is answered, so the servers still to come wait for the user.
void CUpdateSystem::Message(const CString& strText) {
    ::MessageBoxA(nullptr, strText, SAdminApp()->m_pszAppName, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

BOOL CUpdateSystem::InitInstance() {
    GeneralLogData items;
    const CString logText = Text(IDS_UPD_LOG_TEXT);
    CSystemLogging::glSysLog(103, 0, 0, logText, Text(IDS_UPD_LOG_START), items);
    try {
        CStringList run;
        for (POSITION pos = m_servers.GetHeadPosition(); pos;) {
            const CString server = m_servers.GetNext(pos);
            m_client.SetPipe(server, CVX_UPDATE_PIPE_NAME);
            Progress(0, "SERVER:" + server);
            Progress(0, "QUERYING");
            const char source = m_client.QuerySource();
            // Adding at the head puts these servers before the 'O' ones but reverses their own
            // order: A with 'O', then B and C with 'W', run as C, B, A.
            if (source == 'W') {
                run.AddHead(server);
            } else if (source == 'O') {
                run.AddTail(server);
            } else if (m_client.TimedOut()) {
                CString text;
                text.Format(Text(IDS_UPD_NO_ANSWER), static_cast<LPCSTR>(server));
                Message(text);
            } else if (source == 0) {
                Message(Text(IDS_UPD_UNREACHABLE) + " " + server);
            } else {
                MTRACE("CUpdateSystem::InitInstance - %s has the source %d; left out", static_cast<LPCSTR>(server), source);
            }
        }
        for (POSITION pos = run.GetHeadPosition(); pos;) {
            UpdateServer(run.GetNext(pos));
            // pos is already null after the last server, so the pause falls only between two
            // servers.
            if (pos) ::Sleep(CvxWaitMs(1000));
        }
    } catch (CException* e) {
        // MFC exceptions are thrown as pointers and must be freed with Delete. Since the try block
        // encloses both loops, an exception drops the servers not yet done.
        e->Delete();
        MTRACE("CUpdateSystem::InitInstance - exception");
    } catch (...) {
        MTRACE("CUpdateSystem::InitInstance - exception");
    }
    CSystemLogging::glSysLog(103, 0, 0, logText, Text(IDS_UPD_LOG_END), items);
    // Set after the try block and the closing log record, so it becomes TRUE after a failed run as
    // well.
    m_bFinished = TRUE;
    return FALSE;
}

void CUpdateSystem::UpdateServer(const CString& strServer) {
    m_client.SetPipe(strServer, CVX_UPDATE_PIPE_NAME);
    Progress(0, "SERVER:" + strServer);
    if (m_bCopyFiles) {
        CopyFiles(strServer);
    } else {
        m_client.RemotePatch(m_pfnCallback, this);
        ReportStatus(strServer);
    }
}

void CUpdateSystem::CopyFiles(const CString& strServer) {
    const CString installDir = m_client.GetInstallDir();
    // Tested before the folder, because ReportStatus has its own message for a timeout.
    if (m_client.TimedOut()) {
        ReportStatus(strServer);
        return;
    }
    // No folder from the service (its pipe not opened, or no reply): the
    // files would go to a folder of this computer and the update be lost.
    if (installDir.IsEmpty()) {
        MTRACE("CUpdateSystem::CopyFiles - %s gave no install folder", static_cast<LPCSTR>(strServer));
        Message(Text(IDS_UPD_UNREACHABLE) + " " + strServer);
        return;
    }
    const CString folder = UpdateFolderOf(strServer, installDir, SAdminApp()->GetServerPlatform(strServer));
    // A folder left from an earlier update is fine. CreateDirectoryA makes only the last level, so
    // the platform folder must already exist.
    if (!::CreateDirectoryA(folder, nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        CString text;
        text.Format("(%s) %s", static_cast<LPCSTR>(strServer), static_cast<LPCSTR>(Text(IDS_UPD_NO_FOLDER)));
        Message(text);
        return;
    }
    int percent = 0;
    for (const char* name : kDatFiles) {
        if (m_client.m_bCancel) break;
        const CString source = SourceFileOf(m_szSourceDir, name);
        const CString target = folder + "\\" + name;
        DWORD attrs = ::GetFileAttributesA(target);
        // CopyFileA cannot overwrite a read-only or hidden file, so these attributes are taken off
        // an existing target first.
        if (attrs != INVALID_FILE_ATTRIBUTES)
            ::SetFileAttributesA(target, attrs & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        const bool extra = std::strcmp(name, kExtraDat) == 0;
        // An Extra.dat left from an earlier copy must not be taken again.
        if (extra) ::DeleteFileA(target);
        if (!::CopyFileA(source, target, FALSE)) {
            MTRACE("CUpdateSystem::CopyFiles - %s to %s failed <error = %lu>", static_cast<LPCSTR>(source),
                   static_cast<LPCSTR>(target), ::GetLastError());
            // Extra.dat may be absent from the source, so its failure is only traced. A failure of
            // another file is shown, and the loop goes on to the next.
            if (!extra) {
                CString text;
                text.Format("%s : %s", static_cast<LPCSTR>(Text(IDS_UPD_COPY_FAILED)), name);
                Message(text);
            }
        }
        // Counts files tried, not files copied: 25, 50, 75, 100.
        percent += 100 / 4;
        Progress(percent, CString("FILECOPY: ") + name);
        ::Sleep(CvxWaitMs(300));
    }
    Progress(100, "UPDATING");
    m_client.UpdateFiles();
    ReportStatus(strServer);
}

void CUpdateSystem::ReportStatus(const CString& strServer) {
    GeneralLogData items;
    // Comes before the status, which is looked at only when the service has answered in time.
    if (m_client.TimedOut()) {
        CString text;
        text.Format(Text(IDS_UPD_NO_ANSWER), static_cast<LPCSTR>(strServer));
        Message(text);
        CSystemLogging::glSysLog(101, 0, 0, Text(IDS_UPD_LOG_TEXT), text, items);
        return;
    }
    const int status = static_cast<int>(m_client.m_lStatus);
    const StatusReport r = ReportOf(status);
    MTRACE("CUpdateSystem::ReportStatus - %s: %d", static_cast<LPCSTR>(strServer), status);
    if (r.nMessageId) {
        CString text = Text(r.nMessageId);
        // Only the general text takes the status number; the others are shown as loaded.
        if (r.nMessageId == IDS_UPD_STATUS_OTHER) text.Format(Text(IDS_UPD_STATUS_OTHER), status);
        Message(text);
    }
    if (r.nLogId) {
        CString data = Text(r.nLogId);
        if (r.nLogId == IDS_UPD_LOG_OTHER) data.Format(Text(IDS_UPD_LOG_OTHER), status);
        CSystemLogging::glSysLog(r.nLogClass, 0, 0, Text(IDS_UPD_LOG_TEXT), data, items);
    }
}
