// CAVRptMsg: see AVRptMsg.h. Recipients are added by SMTP address, which
// the store's delivery maps to mailboxes.
#include "AVRptMsg.h"

#include <mapiutil.h>
#include <mapitags.h>

#include <cstring>

#ifndef PR_SMTP_ADDRESS_A
// Defined here only when the MAPI headers lack it, so the Exchange branch below compiles against
// either set.
#define PR_SMTP_ADDRESS_A PROP_TAG(PT_STRING8, 0x39FE)
#endif

namespace {

// Copies the string out, so the result outlives the MAPI buffer. The full tag is compared because
// MAPI can return a property it could not read under the same id with type PT_ERROR, whose value
// is not a string; that case, a null property and a null string all give "".
std::string Text(const SPropValue* p, ULONG tag)
{
    return p && p->ulPropTag == tag && p->Value.lpszA ? p->Value.lpszA : "";
}

// The result points into the row and is valid only as long as the row's properties are; null when
// the tag is absent.
const SPropValue* Find(const SRow& row, ULONG tag)
{
    for (ULONG i = 0; i < row.cValues; ++i)
        if (row.lpProps[i].ulPropTag == tag) return &row.lpProps[i];
    return nullptr;
}

} // namespace

CAVRptMsg::CAVRptMsg() = default;
CAVRptMsg::~CAVRptMsg() = default;

HRESULT CAVRptMsg::AddRptMsgRecipByName(IMAPISession* pSession, LPCSTR pszName, LPCSTR pszEmail, LPCSTR pszType,
                                        BOOL bAdmin)
{
    std::string name = pszName ? pszName : "", email = pszEmail ? pszEmail : "", type = pszType ? pszType : "";
    // The type is compared without regard to case. This path needs neither a session nor the
    // address book, so pSession may be null here.
    if (!email.empty() && _stricmp(type.c_str(), "SMTP") == 0) {
        m_parties.push_back({name.empty() ? email : name, email, bAdmin != FALSE});
        return S_OK;
    }
    if (!pSession || name.empty()) return MAPI_E_NOT_FOUND;
    LPADRBOOK ab = nullptr;
    HRESULT hr = pSession->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &ab);
    if (FAILED(hr)) return hr;
    LPADRLIST list = nullptr;
    // The list and its property array are separate allocations because ResolveName may free and
    // replace the array with a larger one, and FreePadrlist frees each on its own.
    hr = MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(&list));
    if (SUCCEEDED(hr)) {
        // Zeroing comes before the second allocation: if that one fails, cEntries is still 0 and
        // FreePadrlist frees just the list.
        std::memset(list, 0, CbNewADRLIST(1));
        hr = MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&list->aEntries[0].rgPropVals));
    }
    if (SUCCEEDED(hr)) {
        list->cEntries = 1;
        list->aEntries[0].cValues = 1;
        list->aEntries[0].rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_A;
        list->aEntries[0].rgPropVals[0].Value.lpszA = const_cast<LPSTR>(name.c_str());
        hr = ab->ResolveName(0, 0, nullptr, list);
    }
    // An unknown or ambiguous name makes ResolveName fail; its code goes back to the caller and no
    // party is added.
    if (SUCCEEDED(hr)) {
        // A view of the entry as ResolveName left it, with the new count and array; it owns
        // nothing.
        SRow row{0, list->aEntries[0].cValues, list->aEntries[0].rgPropVals};
        std::string addr = Text(Find(row, PR_SMTP_ADDRESS_A), PR_SMTP_ADDRESS_A);
        // An Exchange entry has type "EX" and a directory path as its e-mail address, so
        // PR_EMAIL_ADDRESS_A is used only when the type is SMTP.
        if (addr.empty() && _stricmp(Text(Find(row, PR_ADDRTYPE_A), PR_ADDRTYPE_A).c_str(), "SMTP") == 0)
            addr = Text(Find(row, PR_EMAIL_ADDRESS_A), PR_EMAIL_ADDRESS_A);
        std::string shown = Text(Find(row, PR_DISPLAY_NAME_A), PR_DISPLAY_NAME_A);
        if (addr.empty())
            hr = MAPI_E_NOT_FOUND;
        else
            m_parties.push_back({shown.empty() ? name : shown, addr, bAdmin != FALSE});
    }
    // Freed only now, since the row pointed into the list; the party holds its own copies.
    if (list) FreePadrlist(list);
    ab->Release();
    return hr;
}

void CAVRptMsg::SetAttachmentDetails(LPCSTR pszItem, LPCSTR pszFile, DWORD& dwInfected, DWORD& dwCleaned,
                                     DWORD& dwBlocked, DWORD& dwDeleted, LPCSTR pszVirus)
{
    m_item = pszItem ? pszItem : "";
    m_file = pszFile ? pszFile : "";
    m_virus = pszVirus ? pszVirus : "";
    m_infected = dwInfected;
    m_cleaned = dwCleaned;
    m_blocked = dwBlocked;
    m_deleted = dwDeleted;
}

// Flags are shown as Yes for any nonzero value. Fields never set appear as empty text or No, while
// the Sent line is left out unless SetSent was called and the time converts.
std::string CAVRptMsg::BodyText() const
{
    auto yn = [](DWORD d) { return d ? "Yes" : "No"; };
    std::string b = "Item: " + m_item + "\r\nFile: " + m_file + "\r\nVirus: " + m_virus + "\r\nInfected: " +
                    yn(m_infected) + "\r\nCleaned: " + yn(m_cleaned) + "\r\nBlocked: " + yn(m_blocked) +
                    "\r\nDeleted: " + yn(m_deleted) + "\r\nAction: " + m_action + "\r\nFrom: " + m_from +
                    "\r\nTo: " + m_to + "\r\nSubject: " + m_subject + "\r\n";
    if (m_bSent) {
        SYSTEMTIME st{};
        // No time zone conversion takes place, so the time is printed in the zone of the FILETIME,
        // normally UTC.
        if (FileTimeToSystemTime(&m_sent, &st)) {
            char t[64];
            wsprintfA(t, "Sent: %04u-%02u-%02u %02u:%02u:%02u\r\n", st.wYear, st.wMonth, st.wDay, st.wHour,
                      st.wMinute, st.wSecond);
            b += t;
        }
    }
    return b;
}

// Works in stages, with hr carrying the first failure past the later ones to the common release at
// the end. The parties and details are only read, not cleared.
HRESULT CAVRptMsg::SubmitMsg()
{
    if (!m_pMsgStore) return MAPI_E_INVALID_PARAMETER;
    if (m_parties.empty()) return MAPI_E_NO_RECIPIENTS;
    LPSPropValue outbox = nullptr;
    HRESULT hr = HrGetOneProp(m_pMsgStore, PR_IPM_OUTBOX_ENTRYID, &outbox);
    if (FAILED(hr)) return hr;
    ULONG type = 0;
    LPMAPIFOLDER folder = nullptr;
    hr = m_pMsgStore->OpenEntry(outbox->Value.bin.cb, reinterpret_cast<LPENTRYID>(outbox->Value.bin.lpb), nullptr,
                                MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(&folder));
    // Freed before hr is tested, so the failure path releases it too; the folder below is handled
    // the same way.
    MAPIFreeBuffer(outbox);
    if (FAILED(hr)) return hr;
    LPMESSAGE msg = nullptr;
    hr = folder->CreateMessage(nullptr, 0, &msg);
    folder->Release();
    if (FAILED(hr)) return hr;

    LPADRLIST list = nullptr;
    const ULONG n = static_cast<ULONG>(m_parties.size());
    hr = MAPIAllocateBuffer(CbNewADRLIST(n), reinterpret_cast<void**>(&list));
    if (SUCCEEDED(hr)) {
        std::memset(list, 0, CbNewADRLIST(n));
        // The count can be set before the entries are filled because the list is zeroed: if an
        // allocation fails at entry 2 of 5, the rest hold null arrays, which FreePadrlist
        // tolerates.
        list->cEntries = n;
        for (ULONG i = 0; i < n && SUCCEEDED(hr); ++i) {
            LPSPropValue v = nullptr;
            hr = MAPIAllocateBuffer(4 * sizeof(SPropValue), reinterpret_cast<void**>(&v));
            if (FAILED(hr)) break;
            list->aEntries[i].cValues = 4;
            list->aEntries[i].rgPropVals = v;
            v[0].ulPropTag = PR_RECIPIENT_TYPE;
            v[0].Value.l = MAPI_TO;
            v[1].ulPropTag = PR_DISPLAY_NAME_A;
            // Names and addresses are borrowed from m_parties, so that vector must not change
            // until ModifyRecipients returns. FreePadrlist frees the arrays, not these strings.
            v[1].Value.lpszA = const_cast<LPSTR>(m_parties[i].name.c_str());
            v[2].ulPropTag = PR_ADDRTYPE_A;
            v[2].Value.lpszA = const_cast<LPSTR>("SMTP");
            v[3].ulPropTag = PR_EMAIL_ADDRESS_A;
            v[3].Value.lpszA = const_cast<LPSTR>(m_parties[i].address.c_str());
        }
    }
    if (SUCCEEDED(hr)) hr = msg->ModifyRecipients(MODRECIP_ADD, list);
    if (list) FreePadrlist(list);
    // Kept in a local because the property array below points into it until SetProps returns.
    std::string body = BodyText();
    if (SUCCEEDED(hr)) {
        SPropValue p[3] = {};
        p[0].ulPropTag = PR_SUBJECT_A;
        p[0].Value.lpszA = const_cast<LPSTR>(m_reportSubject.c_str());
        p[1].ulPropTag = PR_BODY_A;
        p[1].Value.lpszA = const_cast<LPSTR>(body.c_str());
        p[2].ulPropTag = PR_MESSAGE_CLASS_A;
        p[2].Value.lpszA = const_cast<LPSTR>("IPM.Note");
        hr = msg->SetProps(3, p, nullptr);
    }
    // Submitting also saves the message. After an earlier failure it is released unsaved, so no
    // half-built report stays in the Outbox.
    if (SUCCEEDED(hr)) hr = msg->SubmitMessage(0);
    msg->Release();
    return hr;
}
