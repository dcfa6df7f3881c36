// The rollback list of the update service: an install of DAT files as one
// unit. CRBActionCopy copies one file from a source folder over the DAT
// folder's file, keeping the installed one as its ".bak"; CRollbackList
// runs its actions in order and undoes the ones done when one fails. With a
// journal (InstallJournal.h) the list survives a crash of the service: the
// next start undoes what the journal names (RecoverInstall). One thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class CRollbackAction {
public:
    virtual ~CRollbackAction() = default;
    virtual BOOL PlanRollback() = 0;
    virtual BOOL Execute() = 0;
    virtual BOOL Rollback() = 0;
    virtual BOOL Cleanup() = 0;
};

class CRBActionCopy : public CRollbackAction {
public:
    CRBActionCopy(const std::string& strSourceDir, const std::string& strDestDir, const std::string& strFileName);

    BOOL PlanRollback() override;
    BOOL Execute() override;
    BOOL Rollback() override;
    BOOL Cleanup() override;

    std::string SourcePath() const { return m_strSourceDir + m_strFileName; }
    std::string DestPath() const { return m_strDestDir + m_strFileName; }
    std::string BackupPath() const { return m_strDestDir + m_strBackupName; }
    const std::string& FileName() const { return m_strFileName; }
    // TRUE when PlanRollback found an installed file (and kept it in the backup).
    BOOL HadOld() const { return m_bHadOld; }
    void SetHadOld(BOOL bHadOld) { m_bHadOld = bHadOld; }

    static void ClearFileAttributes(const std::string& strPath);
    // Copies through a temporary file in the destination's folder renamed
    // over the destination, so the destination is never missing or partial.
    static BOOL CopyReplacing(const std::string& strFrom, const std::string& strTo, DWORD* pdwError = nullptr);

private:
    std::string m_strSourceDir;
    std::string m_strDestDir;
    std::string m_strFileName;
    std::string m_strBackupName;
    BOOL m_bHadOld = FALSE;
};

// Withdraws the DAT folder's file (an EXTRA.DAT the new set lacks), keeping
// it in its backup like a copy.
class CRBActionRemove : public CRBActionCopy {
public:
    CRBActionRemove(const std::string& strDestDir, const std::string& strFileName)
        : CRBActionCopy(strDestDir, strDestDir, strFileName) {}
    BOOL Execute() override;
};

class CRollbackList {
public:
    // The actions stay the caller's.
    void AddTail(CRBActionCopy* pAction) { m_actions.push_back(pAction); }
    BOOL IsEmpty() const { return m_actions.empty(); }
    // The journal's path; without one the list keeps no journal.
    void SetJournal(const std::string& strPath) { m_strJournal = strPath; }

    // 0 every action ran; 1 one failed and every earlier one was undone; 2
    // one failed and an undo failed too. Every installed file is kept in its
    // backup, then the journal is written, then the files are replaced; the
    // caller removes the journal (EndInstallJournal) unless the result is 2.
    int Execute();
    // Undoes every action of the last Execute that returned 0 (the installed
    // set failed its test): 0, or 2 when an undo failed.
    int UndoAll();
    // 0 when every backup was removed, 3 at the first failure, 1 for an empty list.
    int Cleanup();

private:
    int Undo(size_t nLast);
    BOOL WriteJournal();

    std::vector<CRBActionCopy*> m_actions;
    size_t m_nDone = 0;
    std::string m_strJournal;
};

// The journal's path in a DAT folder (ending in a backslash).
std::string InstallJournalPath(const std::string& strDatFolder);
// Marks the start of an install (a journal without files), before the scanner
// lock is taken, so that a crash from here on is seen at the next start.
BOOL BeginInstallJournal(const std::string& strDatFolder);
void EndInstallJournal(const std::string& strDatFolder);
BOOL HasInstallJournal(const std::string& strDatFolder);
// Undoes the install a journal names: each file that had an installed
// version is restored from its backup, each new one removed; the journal
// goes when that succeeded. TRUE when nothing is left to undo.
BOOL RecoverInstall(const std::string& strDatFolder);

// Test-only: the DWORD "TestInstallHold" of the product key names a step of
// an install after which the service signals "Local\FreshelInstallHeld" and
// stays, for a test to kill it there: 1 to n the backups, n + 1 the journal,
// then each file replaced; and the steps of the cycle around it (below).
enum : DWORD {
    kHoldDownload = 100,   // the first progress of a download
    kHoldUnpacked = 101,   // the driver's update done, the new set unpacked
    kHoldTested = 102,     // the new set tested where it lies
    kHoldInstalled = 103,  // the installed set tested again
    kHoldMail = 104,       // the install mail
};
void TestInstallHold(DWORD dwStep);
