// The rollback list: see RollbackList.h.
//
// Order that keeps a whole set installed across a crash: every installed
// file is first copied to its backup (the installed files untouched); then
// the journal naming the files is written (temporary file, renamed); only
// then is each new file copied to a temporary name and renamed over the
// installed one. The journal goes once every file is in place or every
// replaced one is restored. A start that finds the journal restores every
// file it names from its backup (or removes a file that had none): the set
// is the old one again, whole. No step leaves a DAT file missing.
#include "RollbackList.h"

#include "InstallJournal.h"
#include "ProductKey.h"
#include "UpdServer.h"
#include "UpdateKey.h"

#include <fstream>
#include <iterator>

namespace {

std::string WithSlash(std::string s)
{
    if (!s.empty() && s.back() != '\\') s += '\\';
    return s;
}

bool IsFile(const std::string& path)
{
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string s;
    char buf[4096];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        s.append(buf, static_cast<size_t>(in.gcount()));
        if (s.size() > 64 * 1024) break;
    }
    return s;
}

// Writes the text through a temporary file renamed over the path.
BOOL WriteReplacing(const std::string& path, const std::string& text)
{
    std::string tmp = path + ".tmp~";
    HANDLE h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    DWORD put = 0;
    BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size() &&
              FlushFileBuffers(h);
    CloseHandle(h);
    ok = ok && MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) DeleteFileA(tmp.c_str());
    return ok;
}

}  // namespace

// Test-only: the DWORD "TestInstallHold" of the product key names a step of
// the install (1 the first backup, ...) after which the service signals the
// event "Local\FreshelInstallHeld" and stays, so that a test can kill it
// there. Absent or 0 in every real installation.
void TestInstallHold(DWORD dwStep)
{
    static const DWORD s_dwHold = [] {
        DWORD dw = 0;
        HKEY h;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &h) == ERROR_SUCCESS) {
            updkey::ReadNumber(h, "TestInstallHold", dw);
            RegCloseKey(h);
        }
        return dw;
    }();
    if (!s_dwHold || s_dwHold != dwStep) return;
    if (HANDLE hEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Local\\FreshelInstallHeld")) {
        ServiceTraceF("<CRollbackList> held after step %lu", static_cast<unsigned long>(dwStep));
        SetEvent(hEvent);
        CloseHandle(hEvent);
        Sleep(INFINITE);
    }
}


// ---- CRBActionCopy -----------------------------------------------------------

CRBActionCopy::CRBActionCopy(const std::string& strSourceDir, const std::string& strDestDir,
                             const std::string& strFileName)
    : m_strSourceDir(WithSlash(strSourceDir)), m_strDestDir(WithSlash(strDestDir)), m_strFileName(strFileName),
      m_strBackupName(updjournal::BackupName(strFileName))
{
    ServiceTraceF("<CRBActionCopy::CRBActionCopy> srcDir = %s", m_strSourceDir.c_str());
    ServiceTraceF("<CRBActionCopy::CRBActionCopy> destDir = %s", m_strDestDir.c_str());
    ServiceTraceF("<CRBActionCopy::CRBActionCopy> filename = %s", m_strFileName.c_str());
    ServiceTraceF("<CRBActionCopy::CRBActionCopy> backup = %s", m_strBackupName.c_str());
}

void CRBActionCopy::ClearFileAttributes(const std::string& strPath)
{
    DWORD a = GetFileAttributesA(strPath.c_str());
    const DWORD kClear = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (a == INVALID_FILE_ATTRIBUTES || !(a & kClear)) return;
    DWORD dwKept = a & ~kClear;
    SetFileAttributesA(strPath.c_str(), dwKept ? dwKept : FILE_ATTRIBUTE_NORMAL);
}

BOOL CRBActionCopy::CopyReplacing(const std::string& strFrom, const std::string& strTo, DWORD* pdwError)
{
    std::string tmp = strTo + ".tmp~";
    ClearFileAttributes(tmp);
    BOOL ok = CopyFileA(strFrom.c_str(), tmp.c_str(), FALSE);
    if (ok) {
        ClearFileAttributes(tmp);
        ok = MoveFileExA(tmp.c_str(), strTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    DWORD dwError = ok ? 0 : GetLastError();
    if (!ok) DeleteFileA(tmp.c_str());
    if (pdwError) *pdwError = dwError;
    return ok;
}

BOOL CRBActionCopy::PlanRollback()
{
    m_bHadOld = IsFile(DestPath());
    if (!m_bHadOld) return TRUE;  // nothing to keep
    ClearFileAttributes(BackupPath());
    DWORD dwError = 0;
    BOOL ok = CopyReplacing(DestPath(), BackupPath(), &dwError);
    ServiceTraceF("<CRBActionCopy::PlanRollback> file copy %s resultcode 0x%08x", m_strFileName.c_str(),
                  static_cast<unsigned>(dwError));
    return ok;
}

BOOL CRBActionCopy::Execute()
{
    ClearFileAttributes(DestPath());
    DWORD dwError = 0;
    BOOL ok = CopyReplacing(SourcePath(), DestPath(), &dwError);
    ServiceTraceF("<CRBActionCopy::Execute> %s file copy resultcode %#x", m_strFileName.c_str(),
                  static_cast<unsigned>(dwError));
    return ok;
}

BOOL CRBActionCopy::Rollback()
{
    // A file that had an installed version gets it back in one rename; one
    // that had none is removed. A backup left by an earlier install is never
    // taken for this file's.
    ClearFileAttributes(DestPath());
    if (!m_bHadOld) {
        BOOL ok = DeleteFileA(DestPath().c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
        ServiceTraceF("<CRBActionCopy::Rollback> Step (1) returned %d", ok);
        return ok;
    }
    BOOL ok = CopyReplacing(BackupPath(), DestPath());
    ServiceTraceF("<CRBActionCopy::Rollback> Step (2) returned %d", ok);
    return ok;
}

BOOL CRBActionRemove::Execute()
{
    ClearFileAttributes(DestPath());
    BOOL ok = DeleteFileA(DestPath().c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    ServiceTraceF("<CRBActionRemove::Execute> %s removed: %d", FileName().c_str(), ok);
    return ok;
}

BOOL CRBActionCopy::Cleanup()
{
    if (!IsFile(BackupPath())) return TRUE;
    ClearFileAttributes(BackupPath());
    BOOL ok = DeleteFileA(BackupPath().c_str());
    ServiceTraceF("<CRBActionCopy::Cleanup> Step (1) returned %d", ok);
    return ok;
}

// ---- CRollbackList -----------------------------------------------------------

BOOL CRollbackList::WriteJournal()
{
    if (m_strJournal.empty()) return TRUE;
    std::vector<updjournal::Entry> entries;
    for (const CRBActionCopy* a : m_actions) entries.push_back({a->FileName(), a->HadOld() != FALSE});
    return WriteReplacing(m_strJournal, updjournal::Format(entries));
}

int CRollbackList::Execute()
{
    m_nDone = 0;
    if (m_actions.empty()) return 0;
    DWORD dwStep = 0;
    for (CRBActionCopy* a : m_actions) {
        if (!a->PlanRollback()) return 1;  // nothing replaced yet
        TestInstallHold(++dwStep);
    }
    if (!WriteJournal()) return 1;
    TestInstallHold(++dwStep);
    for (CRBActionCopy* a : m_actions) {
        if (!a->Execute()) return Undo(m_nDone);
        ++m_nDone;
        TestInstallHold(++dwStep);
    }
    return 0;
}

int CRollbackList::Undo(size_t nCount)
{
    int r = 1;
    for (size_t i = nCount; i-- > 0;)
        if (!m_actions[i]->Rollback()) r = 2;
    return r;
}

int CRollbackList::UndoAll()
{
    int r = Undo(m_nDone) == 1 ? 0 : 2;
    m_nDone = 0;
    return r;
}

int CRollbackList::Cleanup()
{
    if (m_actions.empty()) return 1;
    for (size_t i = m_actions.size(); i-- > 0;)
        if (!m_actions[i]->Cleanup()) return 3;
    return 0;
}

// ---- The journal at the service's start --------------------------------------

std::string InstallJournalPath(const std::string& strDatFolder) { return WithSlash(strDatFolder) + updjournal::kJournalName; }

BOOL BeginInstallJournal(const std::string& strDatFolder)
{
    return WriteReplacing(InstallJournalPath(strDatFolder), updjournal::Format({}));
}

void EndInstallJournal(const std::string& strDatFolder) { DeleteFileA(InstallJournalPath(strDatFolder).c_str()); }

BOOL HasInstallJournal(const std::string& strDatFolder) { return IsFile(InstallJournalPath(strDatFolder)); }

BOOL RecoverInstall(const std::string& strDatFolder)
{
    std::string path = InstallJournalPath(strDatFolder);
    if (!IsFile(path)) return TRUE;
    std::optional<std::vector<updjournal::Entry>> entries = updjournal::Parse(ReadWhole(path));
    if (!entries) {
        // Not one of ours, or cut short before its rename: nothing was replaced
        // under a journal that was never complete.
        ServiceTraceF("<RecoverInstall> unreadable install journal %s; removed", path.c_str());
        DeleteFileA(path.c_str());
        return TRUE;
    }
    BOOL ok = TRUE;
    for (const updjournal::Entry& e : *entries) {
        CRBActionCopy action(strDatFolder, strDatFolder, e.strName);
        action.SetHadOld(e.bHadOld);
        if (e.bHadOld && !IsFile(action.BackupPath())) {
            ServiceTraceF("<RecoverInstall> backup of %s missing", e.strName.c_str());
            ok = FALSE;
            continue;
        }
        if (!action.Rollback()) ok = FALSE;
    }
    ServiceTraceF("<RecoverInstall> undid an interrupted install of %u file(s): %d",
                  static_cast<unsigned>(entries->size()), ok);
    if (ok) DeleteFileA(path.c_str());
    return ok;
}
