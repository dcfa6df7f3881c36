// CAVRptMsg: the report message of the outside utility library Corvutil, as
// far as the scanning service's alert mail relies on it. Collects recipients
// and the details of one scanned item, then builds the report in the given
// store's Outbox and submits it through MAPI. One object per report, used
// on one thread.
#pragma once

#include <windows.h>
#include <mapix.h>

#include <string>
#include <vector>

class CAVRptMsg {
public:
    CAVRptMsg();
    ~CAVRptMsg();
    CAVRptMsg(const CAVRptMsg&) = delete;
    CAVRptMsg& operator=(const CAVRptMsg&) = delete;

    // The store the report is built in; set before any other call (borrowed).
    IMsgStore* m_pMsgStore = nullptr;

    // Adds a party: an SMTP address is taken as it is; an empty address or an
    // Exchange one is resolved by display name through the session's address
    // book. A party that does not resolve is left out (MAPI_E_NOT_FOUND).
    HRESULT AddRptMsgRecipByName(IMAPISession* pSession, LPCSTR pszName, LPCSTR pszEmail, LPCSTR pszType,
                                 BOOL bAdmin);
    void SetAttachmentDetails(LPCSTR pszItem, LPCSTR pszFile, DWORD& dwInfected, DWORD& dwCleaned, DWORD& dwBlocked,
                              DWORD& dwDeleted, LPCSTR pszVirus);
    void SetOrigFrom(LPCSTR psz) { m_from = psz ? psz : ""; }
    void SetOrigTo(LPCSTR psz) { m_to = psz ? psz : ""; }
    void SetSubject(LPCSTR psz) { m_subject = psz ? psz : ""; }
    void SetSent(const FILETIME& ft) { m_sent = ft; m_bSent = true; }
    void SetAction(LPCSTR psz) { m_action = psz ? psz : ""; }
    void SetSubjectMsg(LPCSTR psz) { m_reportSubject = psz ? psz : ""; }
    // Builds and sends the report; MAPI_E_NO_RECIPIENTS when no party was added.
    HRESULT SubmitMsg();

    // The report's body text (what SubmitMsg sends).
    std::string BodyText() const;

private:
    struct Party {
        std::string name, address;
        bool admin;
    };
    std::vector<Party> m_parties;
    std::string m_item, m_file, m_virus, m_from, m_to, m_subject, m_action, m_reportSubject;
    DWORD m_infected = 0, m_cleaned = 0, m_blocked = 0, m_deleted = 0;
    FILETIME m_sent{};
    bool m_bSent = false;
};
