// CQtineObject: files one claimed quarantine header (".wrk") and its data:
// into the dated quarantine folder or the quarantine database, then one log
// record, the alert mail and the removal of the work files. Made and used by
// the quarantine round only, inside the quarantine lock.
#pragma once

#include "QtineLinks.h"
#include "WorkFileFormat.h"

#include <mapix.h>

class CQtLogClient;

class CQtineObject {
public:
    CQtineObject(LPCSTR pszHeader, LPCSTR pszProgramFolder, LPCSTR pszWorkFolder, const CQtineLinks& links);
    virtual ~CQtineObject();
    CQtineObject(const CQtineObject&) = delete;
    CQtineObject& operator=(const CQtineObject&) = delete;

    // 1 when the item is done with (filed as configured, logged, reported,
    // work files removed); 0 when it stays in the work folder for a later
    // round (header unreadable, filing failed).
    int ProcessHeaderFile();
    BOOL QtineToDirectory(LPCSTR pszTicket, LPCSTR pszFileName);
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

private:
    CString DataFileName(LPCSTR pszTicket) const;
    const CQtineLinks& m_links;
};

HRESULT ResolveAdmin(IMAPISession* pSession, LPCSTR pszName, CString& strType, CString& strAddress);
// Overwrites the file with zero bytes, then deletes it.
void WipeFile(LPCSTR pszFile);
// The ticket of a header name: its base name in upper case.
CString TicketOfHeader(LPCSTR pszHeader);
// "%d-%b-%Y" of a local date, with English month names.
CString QuarantineDayName(const SYSTEMTIME& stLocal);
