// The install mail and the administrator mail: see ServerMail.h.
//
// Parts: the message in the agent's Outbox (OpenOutboxMessage), the
// recipients (the address book's first container by home server; the
// notification list by one-off entries), the properties, the attachments of
// drivers.ini, the two mails and their entries.
#include "ServerMail.h"

#include "AVSess.h"
#include "MapiInit.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "DriversIni.h"
#include "Edk.h"
#include "SystemLogging.h"
#include "UpdServer.h"

#include <mapiutil.h>
#include <mapitags.h>
#include <emsabtag.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Builds a mail in the agent's Outbox and submits it, either to the mailboxes of one server with
// driver files attached or to the configured notification list. Both MailUsers overloads go
// through MailWith, which holds MAPI and the session open while the chosen Send method runs. That
// method opens the message, adds the recipients, sets the properties and submits, in this order. A
// failure to open the message or add a recipient stops the mail, while failed properties or
// attachments are only traced and the mail still goes out.
const ULONG kPrHomeMta = PR_EMS_AB_HOME_MTA_A;

// Owns one interface pointer and releases it at the end of the scope. Out and Unknown hand out the
// raw address without releasing a pointer already held, so fill an instance once, and do not copy
// it: both copies would release the same reference.
template <class T>
struct Releaser {
    T* p = nullptr;
    ~Releaser()
    {
        if (p) p->Release();
    }
    T** Out() { return &p; }
    LPUNKNOWN* Unknown() { return reinterpret_cast<LPUNKNOWN*>(&p); }
};

// Hands hr through unchanged, so a call can be wrapped in place; successes leave no trace.
HRESULT Traced(HRESULT hr, LPCSTR pszStep)
{
    if (FAILED(hr)) ServiceTraceF("Server::SendInstallMail - %s failed <%x>", pszStep, static_cast<unsigned>(hr));
    return hr;
}

// A message created in the agent's Outbox of the session's default store.
HRESULT OpenOutboxMessage(IMAPISession* pSession, IMsgStore** ppStore, IMessage** ppMessage)
{
    ULONG cb = 0, type = 0;
    LPENTRYID pEid = nullptr;
    HRESULT hr = Traced(HrMAPIFindDefaultMsgStore(pSession, &cb, &pEid), "OpenMsgStore");
    if (SUCCEEDED(hr))
        hr = Traced(pSession->OpenMsgStore(0, cb, pEid, nullptr, MDB_WRITE | MAPI_BEST_ACCESS, ppStore), "OpenMsgStore");
    // The entry ID is needed only to open the store, so it goes before the result is tested and no
    // return path leaks it.
    MAPIFreeBuffer(pEid);
    if (FAILED(hr)) return hr;
    LPSPropValue pOutbox = nullptr;
    hr = Traced(HrGetOneProp(*ppStore, PR_IPM_OUTBOX_ENTRYID, &pOutbox), "GetProps");
    if (FAILED(hr)) return hr;
    Releaser<IMAPIFolder> outbox;
    // MAPI_MODIFY is needed because a message is created in this folder.
    hr = Traced((*ppStore)->OpenEntry(pOutbox->Value.bin.cb, reinterpret_cast<LPENTRYID>(pOutbox->Value.bin.lpb), nullptr,
                                      MAPI_MODIFY, &type, outbox.Unknown()),
                "Open Entry");
    MAPIFreeBuffer(pOutbox);
    if (FAILED(hr)) return hr;
    // The folder is released on return; the message lives on through the caller's own reference.
    return Traced(outbox.p->CreateMessage(nullptr, 0, ppMessage), "CreateMessage");
}

// A binary or string value copied into memory linked to pParent.
HRESULT CopyValue(const SPropValue& from, SPropValue& to, void* pParent)
{
    // The plain copy is enough for numbers. For binaries and strings it still points into the
    // source, so the pointer is replaced below; the new block is linked to pParent and goes when
    // that is freed.
    to = from;
    if (PROP_TYPE(from.ulPropTag) == PT_BINARY) {
        // An empty binary keeps the source's pointer, which its length of 0 keeps from being read.
        if (from.Value.bin.cb == 0) return S_OK;
        HRESULT hr = MAPIAllocateMore(from.Value.bin.cb, pParent, reinterpret_cast<void**>(&to.Value.bin.lpb));
        if (SUCCEEDED(hr)) std::memcpy(to.Value.bin.lpb, from.Value.bin.lpb, from.Value.bin.cb);
        return hr;
    }
    if (PROP_TYPE(from.ulPropTag) == PT_STRING8) {
        size_t cb = std::strlen(from.Value.lpszA) + 1;
        HRESULT hr = MAPIAllocateMore(static_cast<ULONG>(cb), pParent, reinterpret_cast<void**>(&to.Value.lpszA));
        if (SUCCEEDED(hr)) std::memcpy(to.Value.lpszA, from.Value.lpszA, cb);
        return hr;
    }
    return S_OK;
}

// One "to" recipient of the given properties (copied into a one-entry list).
HRESULT AddRecipient(IMessage* pMessage, const SPropValue* pProps, ULONG cProps)
{
    LPADRLIST pList = nullptr;
    HRESULT hr = MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(&pList));
    if (FAILED(hr)) return hr;
    pList->cEntries = 1;
    pList->aEntries[0].ulReserved1 = 0;
    // One more than the caller gave, for the recipient type: three properties make four values,
    // with the type in pv[3].
    pList->aEntries[0].cValues = cProps + 1;
    // The values need a block of their own, apart from the list, because FreePadrlist frees each
    // entry's array and then the list.
    hr = MAPIAllocateBuffer(sizeof(SPropValue) * (cProps + 1), reinterpret_cast<void**>(&pList->aEntries[0].rgPropVals));
    if (SUCCEEDED(hr)) {
        LPSPropValue pv = pList->aEntries[0].rgPropVals;
        // Copying leaves the caller the owner of its strings and entry IDs, so it may free them as
        // soon as this returns.
        for (ULONG i = 0; i < cProps && SUCCEEDED(hr); ++i) hr = CopyValue(pProps[i], pv[i], pv);
        pv[cProps].ulPropTag = PR_RECIPIENT_TYPE;
        pv[cProps].Value.l = MAPI_TO;
        // MODRECIP_ADD keeps the recipients already there, so each call adds one.
        if (SUCCEEDED(hr)) hr = pMessage->ModifyRecipients(MODRECIP_ADD, pList);
    }
    FreePadrlist(pList);
    return hr;
}

// Every entry of the address book's first container whose home-MTA names the server.
HRESULT AddServerMailboxes(IMAPISession* pSession, IMessage* pMessage, const CString& strServer)
{
    Releaser<IAddrBook> book;
    HRESULT hr = Traced(pSession->OpenAddressBook(0, nullptr, AB_NO_DIALOG, book.Out()), "OpenAddrBook");
    if (FAILED(hr)) return hr;
    ULONG type = 0;
    Releaser<IABContainer> root;
    // An entry ID of length 0 opens the root of the address book.
    hr = Traced(book.p->OpenEntry(0, nullptr, nullptr, 0, &type, root.Unknown()), "OpenRoot");
    Releaser<IMAPITable> hierarchy;
    if (SUCCEEDED(hr)) hr = Traced(root.p->GetHierarchyTable(0, hierarchy.Out()), "GetHierarchyTable");
    // Rows give their values in this column order, so index 0 is the entry ID. A value the row
    // lacks comes with an error tag in its place, which is why tags are compared before a value is
    // read.
    SizedSPropTagArray(2, hierCols) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_A}};
    LPSRowSet pContainers = nullptr;
    if (SUCCEEDED(hr))
        hr = Traced(HrQueryAllRows(hierarchy.p, reinterpret_cast<LPSPropTagArray>(&hierCols), nullptr, nullptr, 0, &pContainers),
                    "QueryRows");
    // An empty hierarchy or a container without an entry ID becomes a failure, as there is nothing
    // to open.
    if (SUCCEEDED(hr) && (pContainers->cRows == 0 || pContainers->aRow[0].lpProps[0].ulPropTag != PR_ENTRYID))
        hr = Traced(MAPI_E_NOT_FOUND, "Open Entry");
    Releaser<IABContainer> first;
    if (SUCCEEDED(hr)) {
        const SBinary& eid = pContainers->aRow[0].lpProps[0].Value.bin;
        hr = Traced(book.p->OpenEntry(eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), nullptr, 0, &type, first.Unknown()),
                    "Open Entry");
    }
    // Only now, since eid above points into these rows. The pointer is still null when an earlier
    // step failed, which FreeSRowSet accepts.
    FreeSRowSet(pContainers);
    Releaser<IMAPITable> contents;
    if (SUCCEEDED(hr)) hr = Traced(first.p->GetContentsTable(0, contents.Out()), "GetContentsTable");
    // The loop below relies on this order: pv[0] display name, pv[1] entry ID, pv[2] home MTA,
    // pv[3] address type.
    SizedSPropTagArray(4, cols) = {4, {PR_DISPLAY_NAME_A, PR_ENTRYID, kPrHomeMta, PR_ADDRTYPE_A}};
    LPSRowSet pRows = nullptr;
    if (SUCCEEDED(hr))
        hr = Traced(HrQueryAllRows(contents.p, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &pRows),
                    "QueryRows");
    // hr is tested first because pRows is null when the query was not reached. The first recipient
    // that cannot be added ends the loop, and the failure returned keeps the mail from being sent.
    for (ULONG i = 0; SUCCEEDED(hr) && i < pRows->cRows; ++i) {
        const SPropValue* pv = pRows->aRow[i].lpProps;
        // The tag test must come first, as an error value holds no string. The name is searched
        // case-sensitively anywhere in the value: "EX1" is found in "/cn=Servers/cn=EX1/cn=MTA".
        if (pv[2].ulPropTag != kPrHomeMta || !std::strstr(pv[2].Value.lpszA, strServer)) continue;
        if (pv[0].ulPropTag != PR_DISPLAY_NAME_A || pv[1].ulPropTag != PR_ENTRYID || pv[3].ulPropTag != PR_ADDRTYPE_A) continue;
        // These still point into pRows; AddRecipient copies them before the rows are freed.
        SPropValue props[3] = {pv[1], pv[3], pv[0]};
        hr = Traced(AddRecipient(pMessage, props, 3), "ModifyRecipients");
    }
    FreeSRowSet(pRows);
    return hr;
}

// Only the install mail writes to the event log; for the administrator mail the result is just
// traced.
HRESULT Submit(IMessage* pMessage, BOOL bInstall)
{
    HRESULT hr = pMessage->SubmitMessage(0);
    if (SUCCEEDED(hr)) {
        ServiceTraceF("Server::SendInstallMail - SubmitMessage succeeded <%x>", static_cast<unsigned>(hr));
        if (bInstall) UpdLog(kLogInformation, 0, 0x40000417, 3);
    } else {
        if (bInstall) {
            char sz[16];
            std::snprintf(sz, sizeof sz, "%x", static_cast<unsigned>(hr));
            UpdLog(kLogInformation, 0, 0xC0000418, 4, sz);
        }
        ServiceTraceF("Server::SendInstallMail - SubmitMessage failed <%x>", static_cast<unsigned>(hr));
    }
    return hr;
}

// bOpened tells a file that cannot be opened from an empty one, as both give an empty text.
std::string ReadText(const std::string& path, bool& bOpened)
{
    std::ifstream in(path, std::ios::binary);
    bOpened = in.is_open();
    std::string s;
    char buf[4096];
    // The last block is usually short, so read fails but gcount still counts its bytes: 5000 bytes
    // come as 4096, then 904, then 0, which ends the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        s.append(buf, static_cast<size_t>(in.gcount()));
        // Tested after the append, so a large file is cut, not refused: the 65th full block brings
        // the text to 266240 bytes and stops it.
        if (s.size() > 256 * 1024) break;
    }
    return s;
}

}  // namespace

// Each row's values are a block of their own and must go before the set that points to them. Null
// is accepted, so callers can free after a failed query.
void FreeSRowSet(LPSRowSet pRows)
{
    if (!pRows) return;
    for (ULONG i = 0; i < pRows->cRows; ++i) MAPIFreeBuffer(pRows->aRow[i].lpProps);
    MAPIFreeBuffer(pRows);
}

HRESULT Server::SetMessageDetails(IMessage* pMessage, const CString& strSubject, BOOL bInstall)
{
    CString strBody;
    strBody.LoadString(bInstall ? 37 : 39);
    // Exactly full for an install mail: five common properties and four more. Another property
    // needs a larger array.
    SPropValue v[9] = {};
    ULONG n = 0;
    // The comma orders the two assignments: the tag goes to v[n], then the value to the same
    // entry, and n moves on. The entries only point to the strings, so strSubject and strBody must
    // outlive SetProps.
    v[n].ulPropTag = PR_SUBJECT_A, v[n++].Value.lpszA = const_cast<LPSTR>(static_cast<LPCSTR>(strSubject));
    v[n].ulPropTag = PR_PRIORITY, v[n++].Value.l = PRIO_URGENT;
    v[n].ulPropTag = PR_MESSAGE_CLASS_A;
    v[n++].Value.lpszA = const_cast<LPSTR>(bInstall ? "IPM.Anti-Virus.Install" : "IPM.Note");
    v[n].ulPropTag = PR_IMPORTANCE, v[n++].Value.l = IMPORTANCE_HIGH;
    v[n].ulPropTag = PR_BODY_A, v[n++].Value.lpszA = const_cast<LPSTR>(static_cast<LPCSTR>(strBody));
    if (bInstall) {
        v[n].ulPropTag = PR_OBJECT_TYPE, v[n++].Value.l = MAPI_MESSAGE;
        v[n].ulPropTag = PR_HASATTACH, v[n++].Value.b = TRUE;
        v[n].ulPropTag = PR_ORIGINATOR_DELIVERY_REPORT_REQUESTED, v[n++].Value.b = TRUE;
        v[n].ulPropTag = PR_READ_RECEIPT_REQUESTED, v[n++].Value.b = TRUE;
    }
    // With no problem array asked for, a single property that could not be set goes unnoticed
    // here.
    return pMessage->SetProps(n, v, nullptr);
}

// Attaches what it can: an item that fails is traced and left out, and the rest go on. E_FAIL
// means the list could not be opened; a list without a count gives S_OK with nothing attached.
HRESULT Server::AddMailAttach(IMessage* pMessage, LPCSTR pszFolder)
{
    std::string folder = pszFolder ? pszFolder : "";
    bool bOpened = false;
    std::string text = ReadText(folder + updmail::kDriversIni, bOpened);
    if (!bOpened) return E_FAIL;
    updmail::List list = updmail::ParseDriversIni(text);
    if (!list.bHaveCount) {
        ServiceTraceF("Server::AddMailAttach - Couldnt Read from mailer ini file");
        return S_OK;
    }
    for (size_t i = 0; i < list.items.size(); ++i) {
        const updmail::Item& item = list.items[i];
        // Counted from 0, so the traces of a list of three run from 0 to 2 of 3.
        unsigned nItem = static_cast<unsigned>(i), nOf = list.nCount;
        ServiceTraceF("Server::AddMailAttach - Reading from mailer ini file item %d of %d", nItem, nOf);
        if (!item.bRead) {
            ServiceTraceF("Server::AddMailAttach - Error Reading from mailer ini file item %d of %d", nItem, nOf);
            continue;
        }
        // Only a file of the sibling folder itself is attached.
        if (!item.bPlain) {
            ServiceTraceF("Server::AddMailAttach - item %d names no plain file; left out", nItem);
            continue;
        }
        std::string path = updmail::AttachmentPath(folder, item), ext = updmail::AttachmentExtension(item.strFileName);
        Releaser<IStream> file;
        // The file is opened before the attachment is created, so an unreadable file leaves no
        // empty attachment behind.
        HRESULT hr = OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, STGM_READ, const_cast<LPSTR>(path.c_str()),
                                      nullptr, file.Out());
        ULONG num = 0;
        Releaser<IAttach> attach;
        if (SUCCEEDED(hr)) hr = pMessage->CreateAttach(nullptr, 0, &num, attach.Out());
        if (SUCCEEDED(hr)) {
            SPropValue v[8] = {};
            v[0].ulPropTag = PR_ATTACH_METHOD, v[0].Value.l = ATTACH_BY_VALUE;
            // The item's index in the list, so with item 1 left out the others keep positions 0
            // and 2.
            v[1].ulPropTag = PR_RENDERING_POSITION, v[1].Value.l = static_cast<LONG>(i);
            v[2].ulPropTag = PR_ATTACH_FILENAME_A, v[2].Value.lpszA = const_cast<LPSTR>(item.strFileName.c_str());
            v[3].ulPropTag = PR_DISPLAY_NAME_A, v[3].Value.lpszA = const_cast<LPSTR>(item.strDisplay.c_str());
            v[4].ulPropTag = PR_ATTACH_LONG_FILENAME_A, v[4].Value.lpszA = const_cast<LPSTR>(item.strFileName.c_str());
            v[5].ulPropTag = PR_ATTACH_EXTENSION_A, v[5].Value.lpszA = const_cast<LPSTR>(ext.c_str());
            v[6].ulPropTag = PR_OBJECT_TYPE, v[6].Value.l = MAPI_ATTACH;
            v[7].ulPropTag = PR_ATTACH_RENDERING, v[7].Value.bin.cb = 0, v[7].Value.bin.lpb = nullptr;
            hr = attach.p->SetProps(8, v, nullptr);
        }
        Releaser<IStream> data;
        if (SUCCEEDED(hr))
            hr = attach.p->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, data.Unknown());
        if (SUCCEEDED(hr)) {
            // STATFLAG_NONAME leaves out the name, which would otherwise have to be freed; only
            // the size is wanted, as the length to copy.
            STATSTG st{};
            hr = file.p->Stat(&st, STATFLAG_NONAME);
            if (SUCCEEDED(hr)) hr = file.p->CopyTo(data.p, st.cbSize, nullptr, nullptr);
        }
        // Saving goes from the inside out: the data stream, the attachment, and after the loop the
        // message. An attachment that fails before its own SaveChanges does not become part of the
        // message.
        if (SUCCEEDED(hr)) hr = data.p->Commit(0);
        if (SUCCEEDED(hr)) hr = attach.p->SaveChanges(0);
        if (FAILED(hr))
            ServiceTraceF("Server::AddMailAttach - item %d (%s) left out <%x>", nItem, path.c_str(), static_cast<unsigned>(hr));
    }
    // KEEP_OPEN_READWRITE keeps the message usable, as the caller still has to submit it.
    HRESULT hr = pMessage->SaveChanges(KEEP_OPEN_READWRITE);
    if (FAILED(hr)) ServiceTraceF("Server::AddMailAttach - Error saving changes to message <%x>", static_cast<unsigned>(hr));
    return hr;
}

// The site name is not used here. The results of the properties and the attachments are traced but
// do not change hr, so the mail is submitted even when no driver could be attached.
HRESULT Server::SendInstallMail(IMAPISession* pSession, const CString&, const CString& strServer, LPCSTR pszFolder,
                                const CString& strSubject)
{
    // Declared before the message so that it is released after it.
    Releaser<IMsgStore> store;
    Releaser<IMessage> message;
    HRESULT hr = OpenOutboxMessage(pSession, store.Out(), message.Out());
    if (SUCCEEDED(hr)) hr = AddServerMailboxes(pSession, message.p, strServer);
    if (SUCCEEDED(hr)) {
        ServiceTraceF("Server::SendInstallMail - SetMessageDetails returned <%x>",
                      static_cast<unsigned>(SetMessageDetails(message.p, strSubject, TRUE)));
        ServiceTraceF("Server::SendInstallMail - AddMailAttach returned <%x>",
                      static_cast<unsigned>(AddMailAttach(message.p, pszFolder)));
        hr = Submit(message.p, TRUE);
    }
    ServiceTraceF("Server::SendInstallMail() END");
    return hr;
}

HRESULT Server::SendAdminMail(IMAPISession* pSession, const CString& strSite, const CString& strServer,
                              const CString& strSubject)
{
    Releaser<IMsgStore> store;
    Releaser<IMessage> message;
    HRESULT hr = OpenOutboxMessage(pSession, store.Out(), message.Out());
    Releaser<IAddrBook> book;
    if (SUCCEEDED(hr)) hr = Traced(pSession->OpenAddressBook(0, nullptr, AB_NO_DIALOG, book.Out()), "OpenAddrBook");
    if (FAILED(hr)) return hr;
    CConfigObject cfg;
    cfg.m_strSiteDN = strSite;
    cfg.m_strServerName = strServer;
    cfg.DoLoadReally();
    // GetNext moves pos on and makes it null after the last entry. Unlike a failed attachment, a
    // failed recipient ends the loop and the mail is not submitted.
    for (POSITION pos = cfg.m_NotifyList.GetHeadPosition(); pos && SUCCEEDED(hr);) {
        auto* pNotify = static_cast<CNotifyObject*>(cfg.m_NotifyList.GetNext(pos));
        // Local copies, because v below points into them until AddRecipient has copied the values.
        CString name = pNotify->GetDisplayName(), type = pNotify->GetAddressType(), email = pNotify->GetEmailAddress();
        ULONG cb = 0;
        LPENTRYID pEid = nullptr;
        hr = book.p->CreateOneOff(const_cast<LPSTR>(static_cast<LPCSTR>(name)), const_cast<LPSTR>(static_cast<LPCSTR>(type)),
                                  const_cast<LPSTR>(static_cast<LPCSTR>(email)), 0, &cb, &pEid);
        if (SUCCEEDED(hr)) {
            SPropValue v[4] = {};
            v[0].ulPropTag = PR_ENTRYID, v[0].Value.bin.cb = cb, v[0].Value.bin.lpb = reinterpret_cast<LPBYTE>(pEid);
            v[1].ulPropTag = PR_ADDRTYPE_A, v[1].Value.lpszA = const_cast<LPSTR>(static_cast<LPCSTR>(type));
            v[2].ulPropTag = PR_DISPLAY_NAME_A, v[2].Value.lpszA = const_cast<LPSTR>(static_cast<LPCSTR>(name));
            v[3].ulPropTag = PR_EMAIL_ADDRESS_A, v[3].Value.lpszA = const_cast<LPSTR>(static_cast<LPCSTR>(email));
            hr = Traced(AddRecipient(message.p, v, 4), "ModifyRecipients");
            MAPIFreeBuffer(pEid);
        } else {
            Traced(hr, "CreateOneOff");
        }
    }
    if (FAILED(hr)) return hr;
    ServiceTraceF("Server::SendAdminMail - SetMessageDetails returned <%x>",
                  static_cast<unsigned>(SetMessageDetails(message.p, strSubject, FALSE)));
    // No SaveChanges is needed before this, as SubmitMessage saves the message itself.
    return Submit(message.p, FALSE);
}

namespace {

HRESULT MailWith(BOOL bInstall, LPCSTR pszFolder)
{
    // Keeps C++ exceptions from the callers, who get E_FAIL instead; the session object and the
    // MAPI use are undone on the way out.
    try {
        // MAPI as a service around the mail (the session object adds its own use).
        struct MapiUse {
            HRESULT hr;
            MapiUse()
            {
                MAPIINIT_0 init{MAPI_INIT_VERSION, CVX_MAPI_NT_SERVICE};
                hr = MAPIInitialize(&init);
            }
            ~MapiUse()
            {
                // Only a successful MAPIInitialize may be paired with an uninitialize.
                if (SUCCEEDED(hr)) MAPIUninitialize();
            }
        } mapi;
        // Declared after mapi, so it is destroyed first, while MAPI is still initialized.
        AVSess session("");
        // Logged before the session is opened, so an install mail that fails at logon still leaves
        // this entry.
        if (bInstall) UpdLog(kLogInformation, 0, 0x40000416, 2);
        IMAPISession* pSession = nullptr;
        HRESULT hr = session.hrCreate(&pSession);
        if (FAILED(hr)) {
            ServiceTraceF("<Server::MailUsers> Failed to create an AVSess <%x>", static_cast<unsigned>(hr));
            return hr;
        }
        ServiceTraceF("<Server::MailUsers> Created an AVSess <%x>", static_cast<unsigned>(hr));
        CString strSubject;
        strSubject.LoadString(bInstall ? 36 : 38);
        hr = bInstall ? Server::SendInstallMail(pSession, session.GetSiteName(), session.GetServerName(), pszFolder, strSubject)
                      : Server::SendAdminMail(pSession, session.GetSiteName(), session.GetServerName(), strSubject);
        ServiceTraceF("<Server::MailUsers> Send Install mail returned <%x>", static_cast<unsigned>(hr));
        // The store and the message were released when the Send method returned, so nothing opened
        // there outlives the session.
        pSession->Logoff(0, 0, 0);
        pSession->Release();
        return hr;
    } catch (...) {
        ServiceTraceF("<Server::MailUsers> exception");
        return E_FAIL;
    }
}

}  // namespace

HRESULT Server::MailUsers(LPCSTR pszFolder) { return MailWith(TRUE, pszFolder); }
// The administrator mail has no attachments, so the null folder is never read.
HRESULT Server::MailUsers() { return MailWith(FALSE, nullptr); }
