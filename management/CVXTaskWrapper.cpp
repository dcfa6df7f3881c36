// The task wrapper: on-demand scan and DAT update tasks, their status, stop
// and release.
#include "CVXTaskWrapper.h"

#include "ExeModule.h"
#include "PolicyLogFile.h"
#include "PolicyPaths.h"
#include "RegistryAccess.h"
#include "ScanSettings.h"
#include "ScannerCommands.h"
#include "TaskTable.h"
#include "UpdateKey.h"

#include <cstring>

namespace {

// Copies the bytes because pb is a plain byte pointer with no promised alignment. The caller must
// know that four bytes exist at the offset.
DWORD ReadDword(const BYTE* pb, size_t offset)
{
    DWORD v;
    memcpy(&v, pb + offset, sizeof v);
    return v;
}

// A null string counts as empty, so the lists given to StartODTask may be null.
CString Ansi(LPCWSTR psz) { return psz ? CString(psz) : CString(); }

// ConfigDir, a '\' unless it ends with one, and "i386\".
bool ProgramFolder(CString& strFolder)
{
    CString strDir;
    // The empty test also protects the next line, which would otherwise index at -1.
    if (!GetConfigDir(strDir) || strDir.IsEmpty()) return false;
    // "C:\Cfg" and "C:\Cfg\" both end as "C:\Cfg\i386\". The final '\' matters, because the
    // callers append the program's name directly.
    if (strDir[strDir.GetLength() - 1] != '\\') strDir += '\\';
    strFolder = strDir + "i386\\";
    return true;
}

// Started hidden, at normal priority, inheriting no handles; the process
// handle goes to the task table.
bool StartProgram(const CString& strFolder, CString strCommand, TaskKind kind, DWORD* pdwId)
{
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    // CreateProcessA takes a writable command line, hence the parameter by value and GetBuffer. No
    // application name is given, so the program is found from the start of the command line and
    // its path has to be quoted. The program folder is also the working directory.
    BOOL bStarted = CreateProcessA(nullptr, strCommand.GetBuffer(0), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                                   nullptr, strFolder, &si, &pi);
    strCommand.ReleaseBuffer();
    if (!bStarted) {
        PolicyTrace("<CCVXTaskWrapper> CreateProcess failed %lu", GetLastError());
        return false;
    }
    // Only the process handle is needed later; closing this one does not affect the running
    // thread.
    CloseHandle(pi.hThread);
    if (!RecordTask(pi.dwProcessId, pi.hProcess, kind)) {
        PolicyTrace("<CCVXTaskWrapper> task %lu not recorded", pi.dwProcessId);
        return false;
    }
    *pdwId = pi.dwProcessId;
    return true;
}

// Asks the scanner to stop but cannot tell whether it obeys. If the mailslot cannot be opened it
// returns silently, and StopTask's wait and termination still follow.
void SendScannerStop()
{
    char szMailslot[MAX_PATH];
    wsprintfA(szMailslot, CVX_SCANNER_MAILSLOT_FORMAT, ".", CVX_SCANNER_APPID_ALONE);
    HANDLE h = CreateFileA(szMailslot, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    // Room for the 15 characters of a NetBIOS computer name and the NUL.
    char szComputer[16] = "";
    DWORD cb = sizeof szComputer;
    GetComputerNameA(szComputer, &cb);
    const CString strCommand = ScanStopCommand(szComputer, GetTickCount());
    DWORD dwWritten = 0;
    // The + 1 sends the terminating NUL with the text.
    WriteFile(h, LPCSTR(strCommand), DWORD(strCommand.GetLength() + 1), &dwWritten, nullptr);
    CloseHandle(h);
}

}  // namespace

// Reads fixed offsets up to 312 + 4 = 316 and is not told the size, so the caller must first
// compare it with kScanTaskBlockSize. The mailbox is tested before anything is stored, so a
// refused block leaves s unchanged.
HRESULT ApplyScanTaskBlock(const BYTE* pb, CSettings& s)
{
    const char* pszMailbox = reinterpret_cast<const char*>(pb);
    const size_t n = strnlen(pszMailbox, 264);
    if (n == 264) return E_INVALIDARG;
    s.m_strAdminMailbox = CString(pszMailbox, int(n));
    s.m_dwSelection = ReadDword(pb, 268);
    // Each tested bit becomes a 0 or 1 field: 0x80005 sets m_bHeuristics, m_bZips and m_bFAM and
    // clears the other three.
    const DWORD dwOptions = ReadDword(pb, 272);
    s.m_bHeuristics = (dwOptions & 0x1) ? 1 : 0;
    s.m_bMacros = (dwOptions & 0x2) ? 1 : 0;
    s.m_bZips = (dwOptions & 0x4) ? 1 : 0;
    s.m_bArchives = (dwOptions & 0x8) ? 1 : 0;
    s.m_bFAM = (dwOptions & 0x80000) ? 1 : 0;
    s.m_bDAM = (dwOptions & 0x100000) ? 1 : 0;
    s.m_bExtensionFilter = ReadDword(pb, 276);
    s.m_dwAction = ReadDword(pb, 280);
    s.m_bAutoReport = ReadDword(pb, 284);
    // The two flags are independent: quarantine is added even when the filter flag is not.
    s.m_dwSubjectFlags = (ReadDword(pb, 300) ? kSubjectFilterOn : 0) + (ReadDword(pb, 304) ? kSubjectQuarantine : 0);
    s.m_bBody = ReadDword(pb, 308);
    s.m_dwMessageAction = ReadDword(pb, 312);
    return S_OK;
}

void AppendPieces(const CString& strText, CStringList& list, LPCSTR pszSeparators)
{
    int start = 0;
    // For "a||b" the passes start at 0, 2 and 3 and add "a", nothing and "b"; start then becomes 5
    // and the loop ends. An empty text takes one pass and adds nothing.
    while (start <= strText.GetLength()) {
        int end = strText.Mid(start).FindOneOf(pszSeparators);
        end = end < 0 ? strText.GetLength() : start + end;
        if (end > start) list.AddTail(strText.Mid(start, end - start));
        start = end + 1;
    }
}

HRESULT AppendScanObjectNames(const CString& strObjects, CStringList& list)
{
    // The plug-in joins the folders and the mailboxes with a comma, so a
    // comma separates names here as it does for the scanner.
    CStringList pieces;
    AppendPieces(strObjects, pieces, "|,");
    POSITION pos = pieces.GetHeadPosition();
    while (pos) {
        CString strPiece = pieces.GetNext(pos);
        // Indexing the first character needs a non-empty piece, which AppendPieces guarantees.
        if (strPiece[0] == '<') {
            CString strExpanded = strPiece;
            if (FAILED(ExpandPathMacros(strPiece, strExpanded))) return E_UNEXPECTED;
            // An expansion to "C:\Mail\" is listed as "C:\Mail". One that leaves nothing is
            // dropped below.
            if (!strExpanded.IsEmpty() && strExpanded[strExpanded.GetLength() - 1] == '\\')
                strExpanded = strExpanded.Left(strExpanded.GetLength() - 1);
            strPiece = strExpanded;
        }
        if (!strPiece.IsEmpty()) list.AddTail(strPiece);
    }
    return S_OK;
}

// The quotes keep a folder with spaces in one piece. strProgramFolder must already end with '\',
// as ProgramFolder leaves it.
CString ScanTaskCommandLine(const CString& strProgramFolder, const CString& strSwitches)
{
    return "\"" + strProgramFolder + "Brelm.exe\" /NOGUI /TYPE=MANUAL /APPID=ALONE " + strSwitches;
}

CString ScanStopCommand(LPCSTR pszComputer, DWORD dwTick)
{
    CString str;
    str.Format(CVX_SCANNER_STOP "%s<%d>", pszComputer, int(dwTick));
    return str;
}

CCVXTaskWrapper::CCVXTaskWrapper() { PolicyTrace("<CCVXTaskWrapper> CONSTRUCTOR"); }

CCVXTaskWrapper::~CCVXTaskWrapper() { PolicyTrace("<CCVXTaskWrapper> DESTRUCTOR"); }

void CCVXTaskWrapper::FinalRelease()
{
    PolicyTrace("<CCVXTaskWrapper::FinalRelease> Entered");
    m_objects.Release();
    PolicyTrace("<CCVXTaskWrapper::FinalRelease> Completed");
}

STDMETHODIMP CCVXTaskWrapper::Init(LONG fNeedConfigObject)
{
    return InitPolicyObjects("CCVXTaskWrapper", false, fNeedConfigObject != 0, m_objects);
}

// Tests the arguments, the free slot and the caller, then fills a CSettings, has its items
// checked, and only then builds the switches and starts the scanner. The cookie is stored and
// returned only after the start succeeded; earlier failures return it as 0 once the arguments have
// passed.
STDMETHODIMP CCVXTaskWrapper::StartODTask(BYTE* pbSettings, DWORD dwSize, LPWSTR pszwObjects, LPWSTR pszwExtensions,
                                          LPWSTR pszwSubjects, DWORD* pdwCookie)
{
    if (!pbSettings || dwSize != kScanTaskBlockSize || !pdwCookie) return E_INVALIDARG;
    *pdwCookie = 0;
    // One scan per object: the slot stays taken after the scan has ended or been stopped, until
    // FreeCookie gets its cookie.
    if (m_dwScanTask != DWORD(-1)) return E_ACCESSDENIED;
    HRESULT hr = CheckCallerAccess();
    if (FAILED(hr)) return hr;
    CSettings settings;
    settings.m_ObjectNames.RemoveAll();
    settings.DeleteScanObjects();
    if (FAILED(AppendScanObjectNames(Ansi(pszwObjects), settings.m_ObjectNames))) {
        PolicyTrace("<CCVXTaskWrapper::StartODTask> a path macro of the objects cannot be expanded");
        return E_UNEXPECTED;
    }
    if (FAILED(ApplyScanTaskBlock(pbSettings, settings))) {
        PolicyTrace("<CCVXTaskWrapper::StartODTask> the administrator mailbox fills its field");
        return E_INVALIDARG;
    }
    settings.m_Extensions.RemoveAll();
    AppendPieces(Ansi(pszwExtensions), settings.m_Extensions);
    AppendPieces(Ansi(pszwSubjects), settings.m_SubjectLines);
    CString strItem, strSwitch;
    // Has to follow the filling of the lists and precede BuildSwitches, so that a refused item
    // never reaches the command line. The trace names the switch, not the item.
    if (settings.FindUnsafeItem(&strItem, &strSwitch)) {
        PolicyTrace("<CCVXTaskWrapper::StartODTask> refused an item of %s", LPCSTR(strSwitch));
        return E_INVALIDARG;
    }
    CString strFolder;
    if (!ProgramFolder(strFolder)) return E_UNEXPECTED;
    settings.BuildSwitches();
    const CString strCommand = ScanTaskCommandLine(strFolder, settings.GetSwitches());
    PolicyTrace("<CCVXTaskWrapper::StartODTask> %s", LPCSTR(strCommand));
    DWORD dwId = 0;
    if (!StartProgram(strFolder, strCommand, TaskKind::Scan, &dwId)) return E_UNEXPECTED;
    *pdwCookie = m_dwScanTask = dwId;
    return S_OK;
}

// Of the settings block only its presence and size are tested; its contents and the server list
// are not used. One update per object may hold the slot, as with scans.
STDMETHODIMP CCVXTaskWrapper::StartDATTask(BYTE* pbSettings, DWORD dwSize, LPWSTR, DWORD* pdwCookie)
{
    if (!pbSettings || dwSize != kUpdateTaskBlockSize || !pdwCookie) return E_INVALIDARG;
    *pdwCookie = 0;
    if (m_dwUpdateTask != DWORD(-1)) return E_ACCESSDENIED;
    HRESULT hr = CheckCallerAccess();
    if (FAILED(hr)) return hr;
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_UPDATE_KEY, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS)
        return E_UNEXPECTED;
    // Written before the program starts, so that the value is in place when it runs. It stays set
    // if the start then fails.
    const DWORD dwSilent = 1;
    const LONG e = RegSetValueExA(hKey, "Silent", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwSilent), sizeof dwSilent);
    // Closed before the result is tested, so a failed write does not leak the key.
    RegCloseKey(hKey);
    if (e != ERROR_SUCCESS) return E_UNEXPECTED;
    CString strFolder;
    if (!ProgramFolder(strFolder)) return E_UNEXPECTED;
    DWORD dwId = 0;
    if (!StartProgram(strFolder, "\"" + strFolder + "Vomex32.exe\"", TaskKind::Update, &dwId)) return E_UNEXPECTED;
    *pdwCookie = m_dwUpdateTask = dwId;
    return S_OK;
}

// Frees the object's slot so that the next start is accepted, and drops the table entry. It does
// not stop the program, and an unknown cookie also gives S_OK.
STDMETHODIMP CCVXTaskWrapper::FreeCookie(DWORD dwCookie)
{
    if (dwCookie == m_dwUpdateTask) m_dwUpdateTask = DWORD(-1);
    if (dwCookie == m_dwScanTask) m_dwScanTask = DWORD(-1);
    ForgetTask(dwCookie);
    return S_OK;
}

// Status 0 means running and 0xFFFFFFFF anything else, including an unknown cookie. The return
// value does not tell these apart: it is S_OK whenever pdwStatus is given.
STDMETHODIMP CCVXTaskWrapper::GetTaskStatus(DWORD dwCookie, DWORD* pdwStatus)
{
    if (!pdwStatus) return E_POINTER;
    *pdwStatus = 0xFFFFFFFF;
    if (HANDLE h = TaskProcess(dwCookie)) {
        DWORD dwCode = 0;
        if (GetExitCodeProcess(h, &dwCode) && dwCode == STILL_ACTIVE) *pdwStatus = 0;
        // The handle from TaskProcess is this method's to close, here as in StopTask.
        CloseHandle(h);
    }
    return S_OK;
}

// A scan is asked first and terminated only if it outlasts the grace; an update is terminated at
// once. The cookie stays valid afterwards, so the client still calls FreeCookie.
STDMETHODIMP CCVXTaskWrapper::StopTask(DWORD dwCookie)
{
    TaskKind kind;
    if (!FindTask(dwCookie, &kind)) {
        PolicyTrace("<CCVXTaskWrapper::StopTask> %lu is no task of this server", dwCookie);
        return E_INVALIDARG;
    }
    HRESULT hr = CheckCallerAccess();
    if (FAILED(hr)) return hr;
    // Taken before the stop is sent, so the wait and the termination concern the same process even
    // if it ends meanwhile.
    HANDLE h = TaskProcess(dwCookie);
    if (!h) return E_UNEXPECTED;
    hr = S_OK;
    if (kind == TaskKind::Scan) SendScannerStop();
    // For an update the first test is already true, so the wait is skipped.
    if (kind != TaskKind::Scan || WaitForSingleObject(h, kScanStopGraceMs) != WAIT_OBJECT_0) {
        // Termination also fails when the process has just ended by itself. The zero wait
        // recognises that case, and only a process still running gives E_UNEXPECTED.
        if (!TerminateProcess(h, 0) && WaitForSingleObject(h, 0) != WAIT_OBJECT_0) hr = E_UNEXPECTED;
    }
    CloseHandle(h);
    return hr;
}

// Goes through the same function as the configuration wrapper, so the key and caller checks are
// the same on both interfaces.
STDMETHODIMP CCVXTaskWrapper::SetRegDWORDValue(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, DWORD dwValue,
                                               LONG fCreate)
{
    return PolicySetRegDWORDValue(dwKey, pszwSubkey, pszwValueName, dwValue, fCreate);
}

STDMETHODIMP CCVXTaskWrapper::SetRegSTRINGValue(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, LPWSTR pszwValue,
                                                LONG fCreate)
{
    return PolicySetRegSTRINGValue(dwKey, pszwSubkey, pszwValueName, pszwValue, fCreate);
}

STDMETHODIMP CCVXTaskWrapper::SetRegBINARYValue(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, BYTE* pbValue,
                                                DWORD dwSize, LONG fCreate)
{
    return PolicySetRegBINARYValue(dwKey, pszwSubkey, pszwValueName, pbValue, dwSize, fCreate);
}
