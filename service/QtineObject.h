// CQtineObject: files one claimed quarantine header (".wrk") and its data:
// into the dated quarantine folder or the quarantine database, then one log
// record, the alert mail and the removal of the work files. Made and used by
// the quarantine round only, inside the quarantine lock.
#pragma once

#include "QtineLinks.h"
#include "WorkFileFormat.h"

#include <mapix.h>

#include <string>

class CQtLogClient;

class CQtineObject {
public:
    CQtineObject(LPCSTR pszHeader, LPCSTR pszProgramFolder, LPCSTR pszWorkFolder, const CQtineLinks& links);
    virtual ~CQtineObject();
    CQtineObject(const CQtineObject&) = delete;
    CQtineObject& operator=(const CQtineObject&) = delete;

    // 1 when the item is done with (filed as configured, logged, reported,
    // work files removed); 0 when it stays in the work folder for a later
    // round (header unreadable, filing failed) or was moved aside as damaged
    // (m_bMovedAside). After 1, m_bAlertPending says the case stays for a
    // later round because its alert mail failed.
    int ProcessHeaderFile();
    // Moves the claimed header and its data whole into the damaged-cases
    // folder, with an event naming them; FALSE leaves both where they are.
    BOOL MoveAside(LPCSTR pszWhy);
    BOOL QtineToDirectory(LPCSTR pszTicket, LPCSTR pszFileName);
    BOOL CopyHeader(const CString& strTo);
    // 1 when the report went out or nobody is to get one; 0 when it could
    // not be submitted (or an exception was caught).
    int SendAlert(LPCSTR pszTicket, LPCSTR pszFileName, LPCSTR pszRawSender, LPCSTR pszRawRecipients,
                  LPCSTR pszSenderList, LPCSTR pszRecipientList, LPCSTR pszSubject, LPCSTR pszSent, LPCSTR pszAction,
                  LPCSTR pszReason, LPCSTR pszVirus, int nQuarantined, BOOL bWholeMessage);
    CString FormatAddressList(LPCSTR pszList);

    char m_szProgramFolder[MAX_PATH];
    char m_szHeader[MAX_PATH];
    char m_szWorkFolder[MAX_PATH];
    CString m_strQtineFolder;
    CQtLogClient* m_pLogClient = nullptr;
    IMAPISession* m_pSession = nullptr;
    IMsgStore* m_pStore = nullptr;
    BOOL m_bAlertPending = FALSE;
    BOOL m_bMovedAside = FALSE;

private:
    // What the log record and the alert say of a case.
    struct CaseTexts {
        CString senders, recipients, subject;  // "unknown" for a message never resolved
        CString message, reasonLine;
        DWORD dwActionCode = 0;
        WORD wBlocked = 0;
    };
    // The pieces of ProcessHeaderFile, in its order.
    BOOL ReadHeaderText(std::string& text);  // FALSE: gone, or not readable now
    CaseTexts DescribeCase(const cvxwork::HeaderValues& v, long lEventId);
    BOOL FileCase(const CString& ticket, const cvxwork::HeaderValues& v, const CaseTexts& t);
    BOOL FileIntoDatabase(const CString& ticket, const cvxwork::HeaderValues& v, const CaseTexts& t);
    void LogCase(const cvxwork::HeaderValues& v, long lEventId, const CaseTexts& t);
    // After a failed alert: TRUE when the case stays for another try.
    BOOL KeepForAnotherAlert(const CString& ticket, int nAlertTries);
    void RemoveWorkFiles(const CString& ticket);
    CString DataFileName(LPCSTR pszTicket) const;
    // Sets the claimed header's one "ALERTTRIES=" line to n.
    BOOL RecordAlertTry(int nTries);
    const CQtineLinks& m_links;
    // Of the header as ReadHeaderText read it: its whole text (when it was
    // read whole) and its time, so filing opens it no second time.
    std::string m_headerText;
    BOOL m_bHeaderWhole = FALSE;
    FILETIME m_ftHeader{};
    BOOL m_bHeaderTime = FALSE;
    BOOL m_bDataGone = FALSE;  // the data was moved into its item folder, or was not there
};

HRESULT ResolveAdmin(IMAPISession* pSession, LPCSTR pszName, CString& strType, CString& strAddress);
// Overwrites the file with zero bytes, then deletes it.
void WipeFile(LPCSTR pszFile);
// The damaged-cases folder beside the work folder: "%sQtineDamaged\" on the
// program folder.
CString QtineDamagedFolder(LPCSTR pszProgramFolder);
// Why a header cannot be filed as it stands ("empty", "binary", "cut short",
// "no reason"), or null when it can.
const char* HeaderDamage(const std::string& text, const cvxwork::HeaderValues& v);
// Tries of the alert mail a header records (its last "ALERTTRIES=" line).
int HeaderAlertTries(const std::string& text);
// How often a failed alert mail is tried in all before the case is removed
// without it.
inline constexpr int kQtineAlertTries = 5;
// Events of the quarantine road beyond the filing's records.
inline constexpr DWORD kEventCaseMovedAside = 0xC000042B;
inline constexpr DWORD kEventAlertGivenUp = 0xC000042C;
inline constexpr DWORD kEventQuarantineFull = 0xC000042D;
// The ticket of a header name: its base name in upper case.
CString TicketOfHeader(LPCSTR pszHeader);
// "%d-%b-%Y" of a local date, with English month names.
CString QuarantineDayName(const SYSTEMTIME& stLocal);
