// The update service's two mails, sent as the server's anti-virus agent
// through Extended MAPI from the agent's Outbox: the install mail (class
// "IPM.Anti-Virus.Install") to the mailboxes this server serves, with the
// client files "drivers.ini" lists attached (UPDATECLIENTS), and the
// administrator mail to the configuration's notification recipients when
// the engine could not be unloaded (STOPSCANNER). Each mail uses its own
// agent session, on the calling thread; failures are traced and returned.
#pragma once

#include <afx.h>

#include <mapix.h>

class Server {
public:
    // The install mail with the files of drivers.ini in the folder.
    static HRESULT MailUsers(LPCSTR pszFolder);
    // The administrator mail.
    static HRESULT MailUsers();

    static HRESULT SendInstallMail(IMAPISession* pSession, const CString& strSite, const CString& strServer,
                                   LPCSTR pszFolder, const CString& strSubject);
    static HRESULT SendAdminMail(IMAPISession* pSession, const CString& strSite, const CString& strServer,
                                 const CString& strSubject);
    static HRESULT SetMessageDetails(IMessage* pMessage, const CString& strSubject, BOOL bInstall);
    static HRESULT AddMailAttach(IMessage* pMessage, LPCSTR pszFolder);
};

void FreeSRowSet(LPSRowSet pRows);
