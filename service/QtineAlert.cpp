// The alert mail of a filed item (CQtineObject::SendAlert) through the
// report message of Corvutil, and the purge of the agent's mailbox at start.
#include "QtineObject.h"
#include "QtineAlert.h"
#include "PropTags.h"
#include "SystemLogging.h"
#include "TraceLib.h"

#include "AVRptMsg.h"
#include "Edk.h"

#include <mapiutil.h>
#include <mapitags.h>

#include <cstdio>

namespace {

// Cuts an entry of the form name, type, address at its tabs. "A\tEX\tB" has tabs at 1 and 4, so
// the type is the 4 - 1 - 1 = 2 characters from position 2. Missing fields stay empty, and text
// after a third tab is dropped.
void Split(const CString& entry, CString& name, CString& type, CString& address)
{
    name.Empty();
    type.Empty();
    address.Empty();
    int a = entry.Find('\t');
    name = a < 0 ? entry : entry.Left(a);
    if (a < 0) return;
    int b = entry.Find('\t', a + 1);
    type = b < 0 ? entry.Mid(a + 1) : entry.Mid(a + 1, b - a - 1);
    if (b < 0) return;
    int c = entry.Find('\t', b + 1);
    address = c < 0 ? entry.Mid(b + 1) : entry.Mid(b + 1, c - b - 1);
}

} // namespace

// All six numbers must be read or the result is FALSE, and SystemTimeToFileTime refuses values out
// of range, such as month 13. "14 5 30 9 3 2001" becomes 14:05:30 on 9 March 2001. No time zone
// conversion is made.
BOOL QtineSentTime(LPCSTR pszSent, FILETIME& ft)
{
    SYSTEMTIME st{};
    if (!pszSent || sscanf(pszSent, "%hd %hd %hd %hd %hd %hd", reinterpret_cast<short*>(&st.wHour),
                           reinterpret_cast<short*>(&st.wMinute), reinterpret_cast<short*>(&st.wSecond),
                           reinterpret_cast<short*>(&st.wDay), reinterpret_cast<short*>(&st.wMonth),
                           reinterpret_cast<short*>(&st.wYear)) != 6)
        return FALSE;
    return SystemTimeToFileTime(&st, &ft);
}

// Quarantine takes precedence over the action: a quarantined attachment gives 103 even if the
// action is "DELETED", which alone would give 104. The comparison is case-sensitive, and an
// unknown or null action without quarantine gives 0, which SendAlert turns into an empty text.
UINT QtineActionText(int nQuarantined, LPCSTR pszAction, BOOL bWholeMessage)
{
    CString action(pszAction ? pszAction : "");
    if (nQuarantined) {
        if (bWholeMessage) return action == "SUBJBLOCKED" ? 140 : 141;
        return 103;
    }
    if (action == "DELETED") return bWholeMessage ? 142 : 104;
    if (action == "LOG") return 105;
    if (action == "CLEANED") return 106;
    if (action == "SUBJBLOCKED") return 140;
    return 0;
}

// Returns 1 when the report was submitted or nobody is to be told, and 0 when it should be tried
// again. Exceptions are caught here and also become 0, so the caller needs to look only at the
// result.
int CQtineObject::SendAlert(LPCSTR pszTicket, LPCSTR pszFileName, LPCSTR pszRawSender, LPCSTR pszRawRecipients,
                            LPCSTR pszSenderList, LPCSTR pszRecipientList, LPCSTR pszSubject, LPCSTR pszSent,
                            LPCSTR pszAction, LPCSTR pszReason, LPCSTR pszVirus, int nQuarantined, BOOL bWholeMessage)
{
    MTRACE("CQtineObject::SendAlert -START");
    try {
        CAVRptMsg report;
        report.m_pMsgStore = m_pStore;
        int nParties = 0;
        const ULONG ulWho = m_links.ConfigLong(PR_MSGOPTSOAADMIN);
        // The option is a set of independent bits: administrators, sender and recipients can be
        // chosen in any combination, and all those chosen go on the one report.
        if (ulWho & CVX_NOTIFY_ADMINS)
            for (const auto& p : m_links.NotifyList()) {
                report.AddRptMsgRecipByName(m_pSession, p.strName, p.strAddress, p.strType, 1);
                ++nParties;
            }
        CString name, type, address;
        if (ulWho & CVX_NOTIFY_SENDER) {
            Split(pszRawSender ? pszRawSender : "", name, type, address);
            report.AddRptMsgRecipByName(m_pSession, name, address, type, 0);
            ++nParties;
        }
        if (ulWho & CVX_NOTIFY_RECIPIENTS) {
            CString list(pszRawRecipients ? pszRawRecipients : "");
            int pos = 0;
            while (pos < list.GetLength()) {
                // Entries are separated by two tabs and their fields by one, so a field inside an
                // entry must not be empty. In "A\tEX\tB\t\tC\tEX\tD" the separator is at 6, the
                // first entry is the 6 characters before it, and the next starts at 8. A trailing
                // separator adds no entry, since pos then equals the length.
                int end = list.Find("\t\t", pos);
                CString entry = end < 0 ? list.Mid(pos) : list.Mid(pos, end - pos);
                if (entry.IsEmpty()) break;
                pos = end < 0 ? list.GetLength() : end + 2;
                Split(entry, name, type, address);
                report.AddRptMsgRecipByName(m_pSession, name, address, type, 0);
                ++nParties;
            }
        }
        // No chosen party is a finished case, not a failure: returning 0 would make the caller
        // keep an alert that has no one to go to.
        if (nParties == 0) {
            MTRACE("CQtineObject::SendAlert -END");
            return 1;
        }
        CString reason(pszReason ? pszReason : ""), action(pszAction ? pszAction : "");
        DWORD dwInfected = reason == "INFECTED", dwBlocked = reason == "BLOCKED";
        DWORD dwCleaned = action == "CLEANED", dwDeleted = action == "DELETED";
        // For a whole message the item shown is a fixed text from the string table, while the file
        // name is still passed beside it.
        CString item = bWholeMessage ? m_links.Text(143) : CString(pszFileName ? pszFileName : "");
        report.SetAttachmentDetails(item, pszFileName, dwInfected, dwCleaned, dwBlocked, dwDeleted, pszVirus);
        report.SetOrigFrom(pszSenderList);
        report.SetOrigTo(pszRecipientList);
        report.SetSubject(pszSubject);
        FILETIME ft{};
        // A sent time that cannot be read is left unset in the report; it does not hold the alert
        // back.
        if (QtineSentTime(pszSent, ft)) report.SetSent(ft);
        UINT nAction = QtineActionText(nQuarantined, pszAction, bWholeMessage);
        report.SetAction(nAction ? m_links.Text(nAction) : CString());
        report.SetSubjectMsg(QtineFormat1(m_links.Text(102), pszTicket));
        HRESULT hr = report.SubmitMsg();
        if (FAILED(hr)) {
            GeneralLogData none;
            CSystemLogging::glSysLog(kLogSystemFailure, 1712, 0xC0000418, m_links.Text(108), m_links.Text(138), none);
            MTRACE("<CQtineObject::SendAlert>SubmitMsg Failed <%x>", static_cast<unsigned>(hr));
            MTRACE("CQtineObject::SendAlert -END");
            return 0;  // the caller keeps the case for another try
        }
    } catch (CException* e) {
        // MFC exceptions are thrown by pointer and must be freed with Delete by whoever ends their
        // journey.
        e->Delete();
        MTRACE("CQtineObject::SendAlert - caught an exception");
        return 0;
    } catch (...) {
        MTRACE("CQtineObject::SendAlert - caught an exception");
        return 0;
    }
    MTRACE("CQtineObject::SendAlert -END");
    return 1;
}

// Reads the contents table in batches of up to 100 rows and deletes message by message, so one
// that cannot be deleted does not keep the others. The table is restricted to the entry id, which
// is all DeleteMessages needs.
void PurgeFolderMessages(IMAPIFolder* pFolder)
{
    LPMAPITABLE pTable = nullptr;
    if (!pFolder || FAILED(pFolder->GetContentsTable(0, &pTable))) return;
    SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
    pTable->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0);
    for (;;) {
        LPSRowSet pRows = nullptr;
        // Each QueryRows moves the cursor on, so the loop ends even when deletions fail. An empty
        // row set marks the end of the table and still has to be freed.
        if (FAILED(pTable->QueryRows(100, 0, &pRows)) || !pRows || pRows->cRows == 0) {
            if (pRows) FreeProws(pRows);
            break;
        }
        for (ULONG i = 0; i < pRows->cRows; ++i) {
            const SPropValue& v = pRows->aRow[i].lpProps[0];
            // A row whose entry id could not be supplied carries an error tag in this column; its
            // value must not be used as a binary.
            if (v.ulPropTag != PR_ENTRYID) continue;
            SBinary bin = v.Value.bin;
            ENTRYLIST list{1, &bin};
            pFolder->DeleteMessages(&list, 0, nullptr, 0);
        }
        FreeProws(pRows);
    }
    pTable->Release();
}

// Each folder is handled on its own: one that cannot be found or opened is passed over and the
// rest are still emptied. Without a session or a default store nothing happens.
void PurgeAgentMailbox(IMAPISession* pSession)
{
    // Inbox, Sent Items and Deleted Items are emptied. The Outbox is left:
    // it may hold reports still waiting to be sent.
    ULONG cb = 0;
    LPENTRYID pEid = nullptr;
    if (!pSession || FAILED(HrMAPIFindDefaultMsgStore(pSession, &cb, &pEid))) return;
    LPMDB pStore = nullptr;
    HRESULT hr = pSession->OpenMsgStore(0, cb, pEid, nullptr, MDB_WRITE | MAPI_BEST_ACCESS, &pStore);
    // The entry id is needed only for the open, so it is freed before the result is looked at and
    // neither way out leaks it.
    MAPIFreeBuffer(pEid);
    if (FAILED(hr)) return;
    auto purge = [&](ULONG cbId, LPENTRYID pId) {
        ULONG type = 0;
        LPMAPIFOLDER pFolder = nullptr;
        if (SUCCEEDED(pStore->OpenEntry(cbId, pId, nullptr, MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(&pFolder)))) {
            PurgeFolderMessages(pFolder);
            pFolder->Release();
        }
    };
    ULONG cbIn = 0;
    LPENTRYID pIn = nullptr;
    // The inbox is found as the receive folder of class "IPM". With flags 0 the class name is
    // taken as an ANSI string, which is why a narrow literal is cast here.
    if (SUCCEEDED(pStore->GetReceiveFolder(const_cast<LPTSTR>("IPM"), 0, &cbIn, &pIn, nullptr)) && pIn) {
        purge(cbIn, pIn);
        MAPIFreeBuffer(pIn);
    }
    // The store itself names these two folders by property. The entry id lies inside the
    // property's buffer, so that buffer is freed only after the purge.
    for (ULONG tag : {PR_IPM_SENTMAIL_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID}) {
        LPSPropValue p = nullptr;
        if (SUCCEEDED(HrGetOneProp(pStore, tag, &p))) {
            purge(p->Value.bin.cb, reinterpret_cast<LPENTRYID>(p->Value.bin.lpb));
            MAPIFreeBuffer(p);
        }
    }
    pStore->Release();
}
