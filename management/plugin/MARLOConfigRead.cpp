// CMARLOConfig's read side: the server's settings sent to the agent one
// section at a time, with the codes turned into the console's texts and
// flags. Divided as: the fixed texts, the version reply, the list readers,
// then the ten sections in the order the export calls them. Nothing here
// changes the server's configuration.
#include "MARLOConfig.h"
#include "OnAccessBlock.h"

#include "AgentKeys.h"
#include "ConfigRecords.h"
#include "ExchangeNames.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "UpdateKey.h"

#include <oleauto.h>

#include <ctime>

namespace {

// The predefined handle value of HKEY_LOCAL_MACHINE as a plain number. GetRegDword and SetRegDword
// both pass it, so the subkeys they are given are relative to that hive.
const DWORD kHklm = 0x80000002u;
const char kMapiMethod[] = "Microsoft Messaging API (MAPI)";

// Turns a mask of CVX_NOTIFY bits into a bar-separated text, in table order rather than bit order.
// With the sender and admin bits set the result is "Sender|Administrator". A mask of 0 gives an
// empty string, and bits outside the table are dropped silently.
CString RecipientText(ULONG v)
{
    CString str;
    static const struct {
        ULONG bit;
        LPCSTR text;
    } kWho[] = {{CVX_NOTIFY_SENDER, "Sender"}, {CVX_NOTIFY_RECIPIENTS, "Recipient"}, {CVX_NOTIFY_ADMINS, "Administrator"}};
    for (const auto& w : kWho) {
        if (!(v & w.bit)) continue;
        // The bar goes in front of every text but the first, so no trailing separator has to be
        // cut off.
        if (!str.IsEmpty()) str += '|';
        str += w.text;
    }
    return str;
}

// The code is used directly as the index, so the order of the texts is fixed by the stored values:
// 3 gives kMapiMethod. ULONG cannot be negative, so one upper check is enough; the literal 4 must
// grow together with the table.
LPCSTR MethodText(ULONG v)
{
    static const LPCSTR kTexts[] = {"None (Disabled)", "Microsoft Exchange Antivirus API (AVAPI)",
                                    "Direct Message Store scanning (ESE)", kMapiMethod};
    return v < 4 ? kTexts[v] : "Unknown";
}

struct CodeText {
    ULONG code;
    LPCSTR text;
};

// Compares the whole value, not single bits. 0x80 finds its text in kAttachmentActions, but 0x280,
// which joins two listed codes, matches no row and gives "Unknown".
template <size_t N>
LPCSTR TextOf(const CodeText (&table)[N], ULONG v)
{
    for (const CodeText& c : table)
        if (c.code == v) return c.text;
    return "Unknown";
}

const CodeText kAttachmentActions[] = {
    {0x80, "Quarantine attachment without attempting to disinfect"},
    {0x200, "Quarantine attachment on failure to disinfect"},
    {0x8000, "Delete attachment without attempting to disinfect"},
    {0x20000, "Delete attachment on failure to disinfect"},
    {0x40000, "Log infection and continue without attempting to disinfect"}};
// Apart from 0x40000 these codes differ from those for attachments (0x40 here, 0x80 there), so
// looking a value up in the wrong table mostly yields "Unknown" instead of an error.
const CodeText kMessageActions[] = {
    {0x40, "Quarantine message without attempting to disinfect"},
    {0x400, "Quarantine message on failure to disinfect"},
    {0x4000, "Delete message without attempting to disinfect"},
    {0x10000, "Delete message on failure to disinfect"},
    {0x40000, "Log infection and continue without attempting to disinfect"}};
const CodeText kTrust[] = {{0, "Everyone"}, {1, "No-one"}, {2, "Listed mailboxes"}};

// The value holds a mode bit and a selection. 0x10 or 0x20 picks the prefix and is cleared, and
// what is left must be 0 to 2. 0x21 becomes "Scan & Resolve only selected folders and mailboxes".
// With both bits set only 0x10 is cleared, so 0x30 leaves 0x20, which is out of range and gives
// "Unknown".
CString ScanWhatText(ULONG v)
{
    LPCSTR prefix = "Scan ";
    if (v & 0x10) {
        v &= ~0x10u;
        prefix = "Resolve ";
    } else if (v & 0x20) {
        v &= ~0x20u;
        prefix = "Scan & Resolve ";
    }
    static const LPCSTR kRest[] = {"all folders and mailboxes", "only selected folders and mailboxes",
                                   "folders and mailboxes except those selected"};
    // The range check comes after the mode bit is removed; checked earlier, every value with a
    // prefix bit would be refused. The CString around prefix is needed because two plain char
    // pointers cannot be joined with +.
    return v < 3 ? CString(prefix) + kRest[v] : CString("Unknown");
}

// Works on its own copy, so the caller's string keeps its line breaks. Only the pair is replaced:
// "a\r\nb" becomes "a|b", while a lone "\n" stays.
CString CrLfToBar(CString str)
{
    str.Replace("\r\n", "|");
    return str;
}

// Takes seconds since 1970 and formats them in the server's time zone. Zero is not special: it
// prints as the epoch, not as an empty text. Only a time that localtime cannot convert returns an
// empty string. The part in parentheses has no % codes, so strftime copies it literally as a hint
// to the reader.
CString LocalTimeText(ULONG ulSeconds)
{
    const time_t t = time_t(ulSeconds);
    struct tm local {};
    char buf[64] = "";
    if (const struct tm* p = localtime(&t)) {
        // localtime returns storage that later calls reuse, so the fields are copied before they
        // are formatted.
        local = *p;
        strftime(buf, sizeof buf, "%m/%d/%Y %H:%M (mm/dd/yyyy hh:mm)", &local);
    }
    return buf;
}

// Wide copies of registry names for the wrapper.
struct WideName {
    explicit WideName(LPCSTR psz) : text(psz ? psz : "") {}
    // The returned pointer belongs to this object: it is valid until the next get() or the end of
    // the WideName. That is why callers keep named locals across the wrapper call. The buffer is
    // sized by the byte length plus one, and the length of -1 makes the conversion write the
    // terminator too.
    LPWSTR get()
    {
        wide.assign(size_t(text.GetLength()) + 1, L'\0');
        MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), int(wide.size()));
        return wide.data();
    }
    CString text;
    std::wstring wide;
};

}  // namespace

// Cuts one value out of a reply made of NAME=value lines ending in CR LF. For "NDATS=4100\r\n" the
// key is at 0, the equals sign at 5 and the line end at 10, so 4 characters from position 6 are
// returned. The key is found as a substring at its first occurrence, so it must not appear earlier
// inside another name or value. A missing key or a last line without CR LF gives the default.
CString VersionReplyValue(const CString& strReply, LPCSTR pszKey, LPCSTR pszDefault)
{
    const int at = strReply.Find(pszKey);
    if (at < 0) return pszDefault;
    const int eq = strReply.Find('=', at), end = strReply.Find("\r\n", at);
    if (eq < 0 || end < 0) return pszDefault;
    // When the first equals sign lies beyond the line end it belongs to a later line, so this key
    // has no value and the result is empty, not the default.
    return end < eq ? CString() : strReply.Mid(eq + 1, end - eq - 1);
}

// Once the wrapper has been called, *pulValue is overwritten even if the call failed, so a value
// preset by the caller does not survive a failed read. Only a missing wrapper leaves it untouched.
// Check the result before using the number.
HRESULT CMARLOConfig::GetRegDword(LPCSTR pszSubkey, LPCSTR pszValueName, ULONG* pulValue)
{
    if (!m_pICVXConfigWrapper) return E_UNEXPECTED;
    WideName key(pszSubkey), name(pszValueName);
    DWORD dw = 0;
    HRESULT hr = m_pICVXConfigWrapper->GetRegDWORDValue(kHklm, key.get(), name.get(), &dw);
    *pulValue = dw;
    return hr;
}

// The writing counterpart, with the same hive and the same widening of names. The section readers
// below do not call it.
HRESULT CMARLOConfig::SetRegDword(LPCSTR pszSubkey, LPCSTR pszValueName, ULONG ulValue, LONG fCreate)
{
    if (!m_pICVXConfigWrapper) return E_UNEXPECTED;
    WideName key(pszSubkey), name(pszValueName);
    return m_pICVXConfigWrapper->SetRegDWORDValue(kHklm, key.get(), name.get(), ulValue, fCreate);
}

// --- list readers

HRESULT CMARLOConfig::SendList(ULONG c, AgentPropertyCallback pfn,
                               HRESULT (STDMETHODCALLTYPE ICVXConfigWrapper::*get)(IPersistMemory**), bool bRecords,
                               bool bKeepEmpty, LPCSTR pszSection, LPCSTR pszKey)
{
    // Common body of the single-list readers below. The caller picks the wrapper's getter through
    // a member pointer, says whether the block holds address records or plain strings, and names
    // the section and key. The entries go out as one bar-separated property.
    if (!m_pICVXConfigWrapper) return E_UNEXPECTED;
    IPersistMemory* pBlock = nullptr;
    HRESULT hr = (m_pICVXConfigWrapper->*get)(&pBlock);
    if (FAILED(hr)) return hr;
    // A getter may report success and still hand back no block, so the pointer is checked apart
    // from hr.
    if (!pBlock) return E_UNEXPECTED;
    CString strText;
    // CObList holds bare pointers and does not delete the objects, so the records are deleted by
    // hand before the return, also when reading or sending failed. CStringList holds its strings
    // itself and needs no such step.
    CObList records;
    CStringList strings;
    // Both lists derive from CObject; the casts give the two arms of the conditional one common
    // type. Only the list chosen by bRecords is filled.
    hr = ReadListFromMemBlock(pBlock, bRecords ? static_cast<CObject&>(records) : static_cast<CObject&>(strings));
    // The entries have been read into the list by now, so the block is released here, before hr is
    // looked at, and no path can leak it.
    pBlock->Release();
    if (SUCCEEDED(hr)) {
        // The flag that chose the list must also choose the iterator. The cast to CAddressRecord
        // is unchecked, so bRecords may be true only for getters whose block holds such records.
        for (POSITION pos = bRecords ? records.GetHeadPosition() : strings.GetHeadPosition(); pos;) {
            CString strEntry = bRecords ? static_cast<CAddressRecord*>(records.GetNext(pos))->GetDisplayName()
                                        : strings.GetNext(pos);
            // Skipping empties turns "a", "", "b" into "a|b"; with bKeepEmpty the gap stays
            // visible as "a||b".
            if (strEntry.IsEmpty() && !bKeepEmpty) continue;
            strText += strEntry + "|";
        }
        // Each entry brought its own bar, so the last one is cut off. A list whose only entry is
        // empty shrinks from "|" to nothing here.
        if (!strText.IsEmpty()) strText = strText.Left(strText.GetLength() - 1);
        // An empty text sends no property at all and still counts as success, so the agent cannot
        // tell an empty list by an empty value.
        if (!strText.IsEmpty()) hr = SetMARLOStringProperty(c, pfn, pszSection, pszKey, strText);
    }
    while (!records.IsEmpty()) delete records.RemoveHead();
    // Other success codes, such as S_FALSE, are folded into S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// The one reader here that keeps empty entries, so a record without a display name still takes its
// place between the bars.
HRESULT CMARLOConfig::ReadAdminMailboxes(ULONG c, AgentPropertyCallback pfn)
{
    return SendList(c, pfn, &ICVXConfigWrapper::GetNotifyList, true, true, "Administration", "szMailboxes");
}

HRESULT CMARLOConfig::ReadOnAccessExtensions(ULONG c, AgentPropertyCallback pfn)
{
    return SendList(c, pfn, &ICVXConfigWrapper::GetOnAccessExtensionList, false, false, "OnAccess", "szOAExtensions");
}

HRESULT CMARLOConfig::ReadOnAccessABExtensions(ULONG c, AgentPropertyCallback pfn)
{
    return SendList(c, pfn, &ICVXConfigWrapper::GetOnAccessABExtensionList, false, false, "OnAccess", "szABExtensions");
}

HRESULT CMARLOConfig::ReadOnAccessABFilenames(ULONG c, AgentPropertyCallback pfn)
{
    return SendList(c, pfn, &ICVXConfigWrapper::GetOnAccessABFilenameList, false, false, "OnAccess", "szABFilenames");
}

HRESULT CMARLOConfig::ReadOnAccessSubjectLines(ULONG c, AgentPropertyCallback pfn)
{
    return SendList(c, pfn, &ICVXConfigWrapper::GetOASubjectBlockList, false, false, "OnAccess", "szOAMSSubjectLines");
}

HRESULT CMARLOConfig::ReadOnDemandExtensions(ULONG c, AgentPropertyCallback pfn)
{
    return SendList(c, pfn, &ICVXConfigWrapper::GetOnDemandExtensionList, false, false, "OnDemand", "szODExtensions");
}

HRESULT CMARLOConfig::ReadOnDemandSubjectLines(ULONG c, AgentPropertyCallback pfn)
{
    return SendList(c, pfn, &ICVXConfigWrapper::GetODSubjectBlockList, false, false, "OnDemand", "szODMSSubjectLines");
}

// Reads address records like the admin mailboxes, but drops those without a display name.
HRESULT CMARLOConfig::ReadTrustedObjects(ULONG c, AgentPropertyCallback pfn)
{
    return SendList(c, pfn, &ICVXConfigWrapper::GetTrustedList, true, false, "Encryption", "szSelectedMailboxes");
}

HRESULT CMARLOConfig::ReadServerList(ULONG c, AgentPropertyCallback pfn)
{
    return SendList(c, pfn, &ICVXConfigWrapper::GetServerList, false, false, "Updating", "szUpdateServers");
}

// Does not use SendList because one stored list feeds two properties: scan objects of type 3 go to
// szFolders and all others to szMailboxes, each keeping the stored order.
HRESULT CMARLOConfig::ReadOnDemandObjects(ULONG c, AgentPropertyCallback pfn)
{
    if (!m_pICVXConfigWrapper) return E_UNEXPECTED;
    IPersistMemory* pBlock = nullptr;
    HRESULT hr = m_pICVXConfigWrapper->GetOnDemandObjectList(&pBlock);
    if (FAILED(hr)) return hr;
    if (!pBlock) return E_UNEXPECTED;
    CObList records;
    hr = ReadListFromMemBlock(pBlock, records);
    pBlock->Release();
    CString strFolders, strMailboxes;
    // A failed read skips the loop but still reaches the clean-up below, as the list may already
    // hold some records.
    for (POSITION pos = records.GetHeadPosition(); SUCCEEDED(hr) && pos;) {
        const CObject* p = records.GetNext(pos);
        // The runtime check guards the static_cast after it. A single object of another class
        // makes the whole read fail, and neither property is sent.
        if (!p->IsKindOf(RUNTIME_CLASS(CScanObject))) {
            hr = E_UNEXPECTED;
            break;
        }
        const auto* o = static_cast<const CScanObject*>(p);
        if (o->m_strName.IsEmpty()) continue;
        // A star after the name marks a folder whose subfolders are included. "Sales" with
        // subfolders and "HR" without give "Sales*|HR".
        if (o->m_nType == 3)
            strFolders += o->m_strName + (o->m_bSubFolders ? "*|" : "|");
        else
            strMailboxes += o->m_strName + "|";
    }
    while (!records.IsEmpty()) delete records.RemoveHead();
    // Must stay after the deletion of the records, or an error would leak them.
    if (FAILED(hr)) return hr;
    if (!strFolders.IsEmpty()) strFolders = strFolders.Left(strFolders.GetLength() - 1);
    if (!strMailboxes.IsEmpty()) strMailboxes = strMailboxes.Left(strMailboxes.GetLength() - 1);
    if (!strFolders.IsEmpty()) hr = SetMARLOStringProperty(c, pfn, "OnDemand", "szFolders", strFolders);
    // As in SendList, an empty half is left out rather than sent as an empty text.
    if (SUCCEEDED(hr) && !strMailboxes.IsEmpty()) hr = SetMARLOStringProperty(c, pfn, "OnDemand", "szMailboxes", strMailboxes);
    return FAILED(hr) ? hr : S_OK;
}

// --- sections

namespace {

// The frame of every section: START, no wrapper, END.
class SectionTrace {
public:
    // Two names are taken because the START and END lines spell the section differently in most
    // readers; log searches have to allow for both.
    SectionTrace(LPCSTR pszStart, LPCSTR pszName) : m_name(pszName)
    {
        PluginTrace("<CMARLOConfig::%s> START", pszStart);
    }
    // END is written here and not by a destructor, so every return of a section has to go through
    // End. It folds all success codes into S_OK and hands the result back, which lets it stand in
    // the return statement.
    HRESULT End(HRESULT hr)
    {
        if (SUCCEEDED(hr)) hr = S_OK;
        PluginTrace("<CMARLOConfig::%s> END, return value 0x%08lx", m_name, hr);
        return hr;
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the sections pass literals.
    LPCSTR m_name;
};

}  // namespace

// The read steps below chain on hr: each runs only while every earlier one succeeded.
#define MARLO_STEP(expr) \
    if (SUCCEEDED(hr)) hr = (expr)

HRESULT CMARLOConfig::ReadGeneralProperties(ULONG c, AgentPropertyCallback pfn)
{
    SectionTrace trace("ReadGeneralProperites", "ReadGeneralProperties");
    if (!m_pICVXConfigWrapper) return trace.End(E_UNEXPECTED);
    CString str;
    // GetConfigDir and GetProductVersion report plain success or failure, which is turned into an
    // HRESULT so that they fit the chain. Either one failing ends the section.
    HRESULT hr = GetConfigDir(str) ? S_OK : E_UNEXPECTED;
    // A skipped step does not evaluate its expression either, so after a failure no further read
    // or callback happens.
    MARLO_STEP(SetMARLOStringProperty(c, pfn, "General", "szInstallDir", str));
    MARLO_STEP(GetProductVersion(str) ? S_OK : E_UNEXPECTED);
    MARLO_STEP(SetMARLOStringProperty(c, pfn, "General", "szProductVer", str));
    if (FAILED(hr)) return trace.End(hr);
    CString strReply;
    BSTR bstr = nullptr;
    // The result is deliberately kept out of hr: without a version reply the section goes on with
    // an empty strReply, and VersionReplyValue then returns each row's default.
    if (SUCCEEDED(m_pICVXConfigWrapper->GetVersionInfo(3, &bstr)) && bstr) strReply = CString(bstr);
    // SysFreeString accepts null, so the call needs no check after a failed query.
    SysFreeString(bstr);
    static const struct {
        // key is the property name for the agent, name the entry in the version reply, and def
        // what is sent when that entry is missing. Only the extra DAT names fall back to "-"
        // instead of an empty text.
        LPCSTR key, name, def;
    } kKeys[] = {{"szEngineVer", "APIVERSION", ""},
                 {"szVirDefVer", "NDATS", ""},
                 {"szVirDefDate", "DRVDATE", ""},
                 {"szExtraDATNames", "EDATNAMES", "-"}};
    for (const auto& k : kKeys) MARLO_STEP(SetMARLOStringProperty(c, pfn, "General", k.key, VersionReplyValue(strReply, k.name, k.def)));
    return trace.End(hr);
}

HRESULT CMARLOConfig::ReadAdminProperties(ULONG c, AgentPropertyCallback pfn)
{
    SectionTrace trace("ReadAdminProperites", "ReadAdminProperties");
    if (!m_pICVXConfigWrapper) return trace.End(E_UNEXPECTED);
    const LPCSTR s = "Administration";
    HRESULT hr = ReadAdminMailboxes(c, pfn);
    if (FAILED(hr)) {
        PluginTrace("<CMARLOConfig::ReadAdminProperties> ReadAdminMailboxes failed, return value 0x%08lx", hr);
        return trace.End(hr);
    }
    ULONG ulLocation = 0, ulTimeout = 0;
    MARLO_STEP(ReadCVXDWORDProperty(PR_QTINE_TYPE, &ulLocation));
    // 2 sets the database flag and 1 the directory flag; any other value leaves both at 0. The
    // database name and the directory name are copied whichever is active.
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fQuarantineToDatabase", ulLocation == 2 ? 1 : 0));
    MARLO_STEP(CopyStringPropertyToAgent(c, pfn, PR_QTINE_DBNAME, s, "szDatabasePath"));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fQuarantineToDirectory", ulLocation == 1 ? 1 : 0));
    MARLO_STEP(CopyStringPropertyToAgent(c, pfn, PR_QTINE_DIRNAME, s, "szDirectoryName"));
    // The timeout is optional: if the registry value cannot be read, the property is left out and
    // the section still succeeds. Values below 60000 are raised to it, so the result is at least
    // 1, and the division rounds down: 30000 gives 1, 150000 gives 2.
    if (SUCCEEDED(hr) && SUCCEEDED(GetRegDword(CVX_PRODUCT_KEY, CVX_ENGINE_TIMEOUT_VALUE, &ulTimeout)))
        hr = SetMARLODWORDProperty(c, pfn, s, "nScanningTimeout", (ulTimeout > 60000 ? ulTimeout : 60000) / 60000);
    return trace.End(hr);
}

HRESULT CMARLOConfig::ReadNotificationProperties(ULONG c, AgentPropertyCallback pfn)
{
    SectionTrace trace("ReadNotificationProperites", "ReadNotificationProperties");
    if (!m_pICVXConfigWrapper) return trace.End(E_UNEXPECTED);
    const LPCSTR s = "Notification";
    HRESULT hr = S_OK;
    CString str;
    ULONG v = 0;
    for (const auto& k : kReplacedTextKeys) {
        MARLO_STEP(ReadCVXStringProperty(k.tag, &str));
        // These texts may span several lines, so their line breaks are sent as bars. The outcome
        // texts further down are copied without this step.
        MARLO_STEP(SetMARLOStringProperty(c, pfn, s, k.key, CrLfToBar(str)));
    }
    MARLO_STEP(ReadCVXDWORDProperty(PR_MSGOPTSOAADMIN, &v));
    MARLO_STEP(SetMARLOStringProperty(c, pfn, s, "nOANotify", RecipientText(v)));
    for (const auto& k : kOutcomeTextKeys) MARLO_STEP(CopyStringPropertyToAgent(c, pfn, k.tag, s, k.key));
    for (const auto& k : kOutcomeRecipientKeys) {
        MARLO_STEP(ReadCVXDWORDProperty(k.tag, &v));
        // The agent's key is put together from the fixed prefix and the row's key, so renaming a
        // table entry renames the property the console sees.
        MARLO_STEP(SetMARLOStringProperty(c, pfn, s, CString("szODOpt") + k.key, RecipientText(v)));
    }
    return trace.End(hr);
}

HRESULT CMARLOConfig::ReadOnAccessProperties(ULONG c, AgentPropertyCallback pfn)
{
    SectionTrace trace("ReadOnAccessProperites", "ReadOnAccessProperties");
    if (!m_pICVXConfigWrapper) return trace.End(E_UNEXPECTED);
    const LPCSTR s = "OnAccess";
    HRESULT hr = S_OK;
    ULONG v = 0, ulOptions = 0, ulSubjects = 0, ulBlock = 0;
    // Logs a failed sub-reader and passes its result through unchanged, so it can wrap a call
    // inside a step without breaking the chain.
    auto failed = [&](HRESULT h, LPCSTR pszReader) {
        if (FAILED(h)) PluginTrace("<CMARLOConfig::ReadOnAccessProperties> %s failed, return value 0x%08lx", pszReader, h);
        return h;
    };
    MARLO_STEP(ReadCVXDWORDProperty(PR_OA_ATT_SCANOPT, &v));
    MARLO_STEP(SetMARLOStringProperty(c, pfn, s, "szOASOScanningMethod", MethodText(v)));
    MARLO_STEP(ReadCVXDWORDProperty(PR_MBSCANOPT, &ulOptions));
    // In this table the tag field is a bit mask, not a property tag. The on-demand section walks
    // the same table with the prefix "fOD", so a new row appears in both sections.
    for (const AgentKeyTag& b : kScanOptionKeys)
        MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, CString("fOA") + b.key, (ulOptions & b.tag) ? 1 : 0));
    MARLO_STEP(CopyDWORDPropertyToAgent(c, pfn, PR_MBSCANSELFILE, s, "nOAScanFilesType"));
    MARLO_STEP(failed(ReadOnAccessExtensions(c, pfn), "ReadOnAccessExtensions"));
    MARLO_STEP(ReadCVXDWORDProperty(PR_MBSCANACTION, &v));
    MARLO_STEP(SetMARLOStringProperty(c, pfn, s, "szOASOScanAction", TextOf(kAttachmentActions, v)));
    MARLO_STEP(ReadCVXDWORDProperty(PR_OA_MSG_SCANOPT, &v));
    MARLO_STEP(SetMARLOStringProperty(c, pfn, s, "szOAMSScanningMethod", MethodText(v)));
    MARLO_STEP(ReadCVXDWORDProperty(PR_MBSOABLOCKFLAGS, &ulSubjects));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fOAMSBlockMessages", (ulSubjects & VSSUBJ_BLOCK) ? 1 : 0));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fOAMSQuarantineMessages", (ulSubjects & VSSUBJ_QUARANTINE) ? 1 : 0));
    MARLO_STEP(failed(ReadOnAccessSubjectLines(c, pfn), "ReadOnAccessSubjectLines"));
    MARLO_STEP(ReadCVXDWORDProperty(PR_OA_MSG_BDYFLAGS, &v));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fOAMSScanMessageBodies", (v & CVX_BODYFLAG_SCAN) ? 1 : 0));
    MARLO_STEP(ReadCVXDWORDProperty(PR_OA_MSG_SCANACTION, &v));
    MARLO_STEP(SetMARLOStringProperty(c, pfn, s, "szOAMSScanAction", TextOf(kMessageActions, v)));
    MARLO_STEP(ReadCVXDWORDProperty(PR_MBSBLOCKOPT, &ulBlock));
    // Bit 0x20 only says whether blocked attachments are quarantined and is sent on its own as
    // fQTBlockedAtt, so it must not count as a kind of blocking. 0x26 leaves 0x06, which sets
    // fBlockSome along with the extension and file name flags; 0x20 alone leaves 0 and sets
    // fBlockNone. Exactly one of the none, all and some flags is 1.
    const ULONG ulKinds = ulBlock & ~0x20u;
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fBlockNone", ulKinds == 0 ? 1 : 0));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fBlockAll", ulKinds == 1 ? 1 : 0));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fBlockSome", ulKinds > 1 ? 1 : 0));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fBlockNameBasedExt", (ulBlock & 0x02) ? 1 : 0));
    MARLO_STEP(failed(ReadOnAccessABExtensions(c, pfn), "ReadOnAccessABExtensions"));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fBlockNameBasedFile", (ulBlock & 0x04) ? 1 : 0));
    MARLO_STEP(failed(ReadOnAccessABFilenames(c, pfn), "ReadOnAccessABFilenames"));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fBlockSize", (ulBlock & 0x08) ? 1 : 0));
    MARLO_STEP(ReadCVXDWORDProperty(PR_MBSBLOCKSIZE, &v));
    // Integer division drops the remainder: 1536 is sent as 1, and anything below 1024 as 0.
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "nBlockSize", v / 1024));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fBlockEncryptedArchives", (ulBlock & 0x10) ? 1 : 0));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fQTBlockedAtt", (ulBlock & 0x20) ? 1 : 0));
    // Registry values: skipped when they cannot be read.
    static const struct {
        LPCSTR subkey, name, key;
        bool bFlag;
    } kRegistry[] = {{exchange::kPestscanKey, "BackgroundScanning", "fOAAVAPIBackground", true},
                     {CVX_PRODUCT_KEY, CVX_UPDATE_VERSION_VALUE, "fOAAVAPIAutoIncrease", true},
                     {exchange::kPestscanKey, "OpenRetryDelay", "szOAAVAPIOpenRetry", false},
                     {exchange::kPestscanKey, "SendRetryInterval", "szOAAVAPISendRetry", false},
                     {exchange::kPestscanKey, "SendRetries", "szOAAVAPISendRetries", false}};
    for (const auto& r : kRegistry) {
        // A value that cannot be read is passed over without touching hr, so the rows after it
        // still run. A failed send does set hr, and the remaining rows are then skipped.
        if (FAILED(hr) || FAILED(GetRegDword(r.subkey, r.name, &v))) continue;
        // Flag rows are reduced to 0 or 1; the retry values go out as stored.
        hr = SetMARLODWORDProperty(c, pfn, s, r.key, r.bFlag ? (v ? 1 : 0) : v);
    }
    return trace.End(hr);
}

HRESULT CMARLOConfig::ReadOnDemandProperties(ULONG c, AgentPropertyCallback pfn)
{
    SectionTrace trace("ReadOnDemandProperites", "ReadOnDemandProperties");
    if (!m_pICVXConfigWrapper) return trace.End(E_UNEXPECTED);
    const LPCSTR s = "OnDemand";
    HRESULT hr = S_OK;
    ULONG v = 0, ulOptions = 0, ulSubjects = 0;
    auto failed = [&](HRESULT h, LPCSTR pszReader) {
        if (FAILED(h)) PluginTrace("<CMARLOConfig::ReadOnDemandProperties> %s failed, return value 0x%08lx", pszReader, h);
        return h;
    };
    MARLO_STEP(ReadCVXDWORDProperty(PR_ODSCANWHAT, &v));
    MARLO_STEP(SetMARLOStringProperty(c, pfn, s, "szScanMBType", ScanWhatText(v)));
    MARLO_STEP(failed(ReadOnDemandObjects(c, pfn), "ReadOnDemandObjects"));
    MARLO_STEP(CopyDWORDPropertyToAgent(c, pfn, PR_ODSCANDOREPORT, s, "fSendODReport"));
    // Nothing is read for the method: on-demand scanning reports MAPI as a constant, for
    // attachments here and for messages below.
    MARLO_STEP(SetMARLOStringProperty(c, pfn, s, "szODSOScanningMethod", kMapiMethod));
    MARLO_STEP(ReadCVXDWORDProperty(PR_ODSCANOPT, &ulOptions));
    for (const AgentKeyTag& b : kScanOptionKeys)
        MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, CString("fOD") + b.key, (ulOptions & b.tag) ? 1 : 0));
    MARLO_STEP(CopyDWORDPropertyToAgent(c, pfn, PR_ODSCANSELFILE, s, "nODScanFilesType"));
    MARLO_STEP(failed(ReadOnDemandExtensions(c, pfn), "ReadOnDemandExtensions"));
    MARLO_STEP(ReadCVXDWORDProperty(PR_ODSCANACTION, &v));
    MARLO_STEP(SetMARLOStringProperty(c, pfn, s, "szODScanAction", TextOf(kAttachmentActions, v)));
    MARLO_STEP(SetMARLOStringProperty(c, pfn, s, "szODMSScanningMethod", kMapiMethod));
    MARLO_STEP(ReadCVXDWORDProperty(PR_MBSODBLOCKFLAGS, &ulSubjects));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fODMSBlockMessages", (ulSubjects & VSSUBJ_BLOCK) ? 1 : 0));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fODMSQuarantineMessages", (ulSubjects & VSSUBJ_QUARANTINE) ? 1 : 0));
    MARLO_STEP(failed(ReadOnDemandSubjectLines(c, pfn), "ReadOnDemandSubjectLines"));
    MARLO_STEP(ReadCVXDWORDProperty(PR_OD_MSG_BDYFLAGS, &v));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fODMSScanMessageBodies", (v & CVX_BODYFLAG_SCAN) ? 1 : 0));
    MARLO_STEP(ReadCVXDWORDProperty(PR_OD_MSG_SCANACTION, &v));
    MARLO_STEP(SetMARLOStringProperty(c, pfn, s, "szODMSScanAction", TextOf(kMessageActions, v)));
    MARLO_STEP(ReadCVXDWORDProperty(PR_ODSCANINC, &v));
    // 1 and 2 each set one of the two flags; any other value leaves both at 0, meaning neither
    // incremental mode is reported.
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fIncScanSinceLast", v == 1 ? 1 : 0));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fIncScanSinceTime", v == 2 ? 1 : 0));
    MARLO_STEP(ReadCVXDWORDProperty(PR_ODSCANINCSINCE, &v));
    // The time is sent whatever the mode is, so it means something only together with
    // fIncScanSinceTime.
    MARLO_STEP(SetMARLOStringProperty(c, pfn, s, "szScanIncSinceTime", LocalTimeText(v)));
    return trace.End(hr);
}

HRESULT CMARLOConfig::ReadUpdatingProperties(ULONG c, AgentPropertyCallback pfn)
{
    SectionTrace trace("ReadUpdatingProperties", "ReadUpdatingProperties");
    if (!m_pICVXConfigWrapper) return trace.End(E_UNEXPECTED);
    const LPCSTR s = "Updating";
    ULONG ulSource = 0;
    if (FAILED(ReadCVXDWORDProperty(PR_UPD_SOURCE, &ulSource))) ulSource = 0;  // an unreadable source counts as 0
    // Since an unreadable source counts as 0, it is reported as the Internet method. The three
    // flags cover all values (0, 1 and above 1), so exactly one of them is set.
    HRESULT hr = SetMARLODWORDProperty(c, pfn, s, "fUpdateMethodInternet", ulSource == 0 ? 1 : 0);
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fUpdateMethodRemote", ulSource == 1 ? 1 : 0));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fUpdateMethodLocal", ulSource > 1 ? 1 : 0));
    MARLO_STEP(CopyStringPropertyToAgent(c, pfn, PR_UPD_SOURCEDIR, s, "szLocalPath"));
    // The assignment inside the condition keeps the reader's result in hr, so a failure is both
    // logged and stops the steps that follow.
    if (SUCCEEDED(hr) && FAILED(hr = ReadServerList(c, pfn)))
        PluginTrace("<CMARLOConfig::ReadServerList> ReadServerList failed, return value 0x%08lx", hr);
    // The account names and passwords of the Update key are not reported.
    static const struct {
        LPCSTR name, key;
        bool bNumber;
    } kUpdate[] = {{"DBServer", "szInternetServer", false}, {"ScriptLoc", "szInternetPath", false},
                   {"Useproxy", "fInternetUseProxy", true},  {"Ftpproxy", "szInternetProxyServer", false},
                   {"Ftpport", "nInternetProxyPort", true},  {"SourceDir", "szRemoteDirectory", false}};
    // bNumber picks the helper that matches the registry type. Unlike the optional registry values
    // of the on-access section, a failure returned here ends the section.
    for (const auto& u : kUpdate)
        MARLO_STEP(u.bNumber ? CopyRegDWORDValueToAgent(c, pfn, CVX_UPDATE_KEY, u.name, s, u.key)
                             : CopyRegSTRINGValueToAgent(c, pfn, CVX_UPDATE_KEY, u.name, s, u.key));
    return trace.End(hr);
}

HRESULT CMARLOConfig::ReadEncryptionProperties(ULONG c, AgentPropertyCallback pfn)
{
    SectionTrace trace("ReadEncryptionProperites", "ReadEncryptionProperties");
    if (!m_pICVXConfigWrapper) return trace.End(E_UNEXPECTED);
    ULONG v = 0;
    HRESULT hr = ReadCVXDWORDProperty(PR_TRUST_TYPE, &v);
    MARLO_STEP(SetMARLOStringProperty(c, pfn, "Encryption", "szTrustType", TextOf(kTrust, v)));
    // The mailbox list is read for every trust type, not only for "Listed mailboxes", so the agent
    // may receive names that the current type does not use.
    if (SUCCEEDED(hr) && FAILED(hr = ReadTrustedObjects(c, pfn)))
        PluginTrace("<CMARLOConfig::ReadEncryptionProperites> ReadTrustedObjects failed, return value 0x%08lx", hr);
    MARLO_STEP(ReadCVXDWORDProperty(PR_TRUST_PGP, &v));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, "Encryption", "fTrustZYTPGP", v ? 1 : 0));
    return trace.End(hr);
}

HRESULT CMARLOConfig::ReadLoggingProperties(ULONG c, AgentPropertyCallback pfn)
{
    SectionTrace trace("ReadLoggingProperites", "ReadLoggingProperties");
    if (!m_pICVXConfigWrapper) return trace.End(E_UNEXPECTED);
    const LPCSTR s = "Logging";
    HRESULT hr = S_OK;
    static const struct {
        LPCSTR key;
        ULONG tag;
    } kCopies[] = {{"fLogSystemFailure", PR_LOG_SYS}, {"fLogErrors", PR_LOG_ERROR},     {"fLogWarnings", PR_LOG_WARN},
                   {"fLogInformational", PR_LOG_INFO}, {"fLogAVServer", PR_LOG_SERVER}, {"fLogServerAdmin", PR_LOG_SERV}};
    for (const auto& k : kCopies) MARLO_STEP(CopyDWORDPropertyToAgent(c, pfn, k.tag, s, k.key));
    ULONG v = 0;
    // The same property already went out through the table as fLogAVServer. It is read again
    // because only values above 1 set fLogEventLog: 1 gives 0, 2 gives 1.
    MARLO_STEP(ReadCVXDWORDProperty(PR_LOG_SERVER, &v));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fLogEventLog", v > 1 ? 1 : 0));
    if (FAILED(hr)) return trace.End(hr);
    // The log database's keep times: the first one missing ends the reading.
    ULONG ulMinutes = 0, ulHours = 0, ulDays = 1;
    // Counts how many of the three values could be read, in the order minutes, hours, days. The
    // minutes and hours serve only this count; they are not sent.
    int nRead = 0;
    if (SUCCEEDED(GetRegDword(CVX_LOGDB_KEY, CVX_KEEP_MINUTES_VALUE, &ulMinutes))) {
        ++nRead;
        if (SUCCEEDED(GetRegDword(CVX_LOGDB_KEY, CVX_KEEP_HOURS_VALUE, &ulHours))) {
            ++nRead;
            if (SUCCEEDED(GetRegDword(CVX_LOGDB_KEY, CVX_KEEP_DAYS_VALUE, &ulDays))) ++nRead;
        }
    }
    // The two limit flags are opposites: a complete set of keep times means a limit by days, and
    // any missing value means a limit by number of records.
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fLogLimitRecords", nRead == 3 ? 0 : 1));
    MARLO_STEP(CopyDWORDPropertyToAgent(c, pfn, PR_LOG_SIZE, s, "nLogMaxRecords"));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "fLogLimitDays", nRead == 3 ? 1 : 0));
    MARLO_STEP(SetMARLODWORDProperty(c, pfn, s, "nLogMaxDays", nRead >= 2 ? ulDays : 1));
    MARLO_STEP(CopyStringPropertyToAgent(c, pfn, PR_LOG_PATH, s, "szLogPath"));
    return trace.End(hr);
}

HRESULT CMARLOConfig::ReadAlertingProperties(ULONG c, AgentPropertyCallback pfn)
{
    SectionTrace trace("ReadAlertingProperites", "ReadAlertingProperties");
    if (!m_pICVXConfigWrapper) return trace.End(E_UNEXPECTED);
    return trace.End(CopyDWORDPropertyToAgent(c, pfn, PR_ALERTING, "Alerting", "fEnableAlarion"));
}

HRESULT CMARLOConfig::ReadVersionProperties(ULONG c, AgentPropertyCallback pfn)
{
    SectionTrace trace("ReadVersionProperites", "ReadVersionProperties");
    if (!m_pICVXConfigWrapper) return trace.End(E_UNEXPECTED);
    const LPCSTR s = "Version";
    // Falls back to "Unknown" when the query fails or returns no string, so a version that cannot
    // be had never ends the section.
    auto versionInfo = [&](DWORD dwType) {
        BSTR bstr = nullptr;
        CString str = "Unknown";
        if (SUCCEEDED(m_pICVXConfigWrapper->GetVersionInfo(dwType, &bstr)) && bstr) str = CString(bstr);
        SysFreeString(bstr);
        return str;
    };
    HRESULT hr = SetMARLOStringProperty(c, pfn, s, "szSAdminVersion", versionInfo(1));
    if (FAILED(hr)) return trace.End(hr);
    // If this query fails, the text "Unknown" is searched like a real reply. It contains none of
    // the keys, so each row takes its default: "Unknown" for the versions and the date, "0" for
    // the two counts.
    const CString strReply = versionInfo(3);
    static const struct {
        LPCSTR key, name, def;
    } kKeys[] = {{"szAVServerVersion", "SRVVERSION", "Unknown"}, {"szEngineVersion", "APIVERSION", "Unknown"},
                 {"szDATVersion", "NDATS", "Unknown"},           {"szDriverDate", "DRVDATE", "Unknown"},
                 {"nVirusCount", "NVIRUSES", "0"},               {"nExtraVirusCount", "NEXVIRUSES", "0"}};
    for (const auto& k : kKeys) MARLO_STEP(SetMARLOStringProperty(c, pfn, s, k.key, VersionReplyValue(strReply, k.name, k.def)));
    return trace.End(hr);
}
