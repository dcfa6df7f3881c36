// CMARLOConfig's write side: the agent's policy read section by section,
// converted to the server's forms and written through the configuration
// wrapper (properties, lists, registry values), then saved. Divided as: the
// list writers, the sections in the order the export calls them, the
// logging registry, the server list with the Update key, and the save.
// Password values are never traced (IsAgentPasswordKey).
#include "MARLOConfig.h"

#include "AgentKeys.h"
#include "ExchangeNames.h"
#include "MARLOTasks.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "UpdateKey.h"
#include "UpdateAccounts.h"

#include <oleauto.h>

#include <string>

namespace {

// HKEY_LOCAL_MACHINE as a plain 32-bit number, because the wrapper's registry methods take the
// root as a DWORD and not as a handle.
const DWORD kHklm = 0x80000002u;

// Converts ANSI text for the wrapper's LPWSTR parameters. The length is passed as -1, so the
// terminating zero is counted and becomes part of the string: "abc" gives a size of 4, not 3. Use
// the result through data(); appending to it would put text behind the zero. A null pointer is
// treated as empty text.
std::wstring WideOf(LPCSTR psz)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, psz ? psz : "", -1, nullptr, 0);
    // If the conversion fails, n is 0 and the string still holds one zero, so data() is a valid
    // empty text.
    std::wstring w(size_t(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, psz ? psz : "", -1, w.data(), n);
    return w;
}

// The section operations' frame: "START" (spelled "Properites") and "END".
struct WriteTrace {
    // The two names differ only in spelling, and only pszName is kept: End prints it, and several
    // sections hand it to TraceListFailure. The pointer is stored without a copy, so it must
    // outlive the trace object; string literals do.
    WriteTrace(LPCSTR pszStart, LPCSTR pszName) : name(pszName) { PluginTrace("<CMARLOConfig::%s> START", pszStart); }
    // Called explicitly on each return path rather than from a destructor, because it needs the
    // result. It turns other success codes, such as S_FALSE, into S_OK and hands the result back,
    // so a section can end with return trace.End(hr).
    HRESULT End(HRESULT hr)
    {
        if (SUCCEEDED(hr)) hr = S_OK;
        PluginTrace("<CMARLOConfig::%s> END, return value 0x%08lx", name, hr);
        return hr;
    }
    LPCSTR name;
};

// A list writer's failure, traced by its section operation.
HRESULT TraceListFailure(HRESULT hr, LPCSTR pszSection, LPCSTR pszWriter)
{
    // The result passes through unchanged, so the caller decides what a failure means: inside
    // MARLO_STEP it stops the section, and with the return value dropped it is merely traced.
    if (FAILED(hr)) PluginTrace("<CMARLOConfig::%s> %s failed, return value 0x%08lx", pszSection, pszWriter, hr);
    return hr;
}

}  // namespace

// Needs a variable named hr in scope. Once hr holds a failure the expression is not evaluated at
// all, so a chain of steps makes no further reads or writes and returns its first error. It
// expands to an if without braces, so never put an else directly behind it.
#define MARLO_STEP(expr) \
    if (SUCCEEDED(hr)) hr = (expr)

// --- list writers

HRESULT CMARLOConfig::WriteList(ULONG c, AgentPropertyCallback pfn, LPCSTR pszSection, LPCSTR pszKey,
                                HRESULT (STDMETHODCALLTYPE ICVXConfigWrapper::*set)(LPWSTR))
{
    // Checked before the agent is asked, so without a wrapper no policy value is read.
    if (!m_pICVXConfigWrapper) return E_UNEXPECTED;
    CString str;
    // The common path of the plain list writers: one agent string is read, widened and passed to
    // the setter given as a member pointer. If the read fails the setter is not called, and the
    // list held by the server stays as it was.
    HRESULT hr = GetMARLOStringProperty(c, pfn, pszSection, pszKey, str);
    if (FAILED(hr)) return hr;
    // The setters take a writable LPWSTR, so the text needs a local buffer that lives until the
    // call returns.
    std::wstring w = WideOf(str);
    hr = (m_pICVXConfigWrapper->*set)(w.data());
    return FAILED(hr) ? hr : S_OK;
}

// Does the same work as WriteList, with a trace at each step. WriteAdminProperties drops the
// result, so these traces and its own are the only sign of a failure here.
HRESULT CMARLOConfig::WriteAdminMailboxes(ULONG c, AgentPropertyCallback pfn)
{
    PluginTrace("<CMARLOConfig::WriteAdminMailboxes> START");
    HRESULT hr;
    if (!m_pICVXConfigWrapper) {
        hr = E_UNEXPECTED;
        PluginTrace("<CMARLOConfig::WriteAdminMailboxes> m_pICVXConfigWrapper is NULL, return value 0x%08lx", hr);
    } else {
        CString str;
        hr = GetMARLOStringProperty(c, pfn, "Administration", "szMailboxes", str);
        if (FAILED(hr)) {
            PluginTrace("<CMARLOConfig::WriteAdminMailboxes> GetMARLOStringProperty FAILED return value 0x%08lx", hr);
        } else {
            PluginTrace("<CMARLOConfig::WriteAdminMailboxes> GetMARLOStringProperty SUCCEEDED. strMailboxes=%s", LPCSTR(str));
            std::wstring w = WideOf(str);
            hr = m_pICVXConfigWrapper->SetNotifyList(w.data());
            if (FAILED(hr)) PluginTrace("<CMARLOConfig::WriteAdminMailboxes> SetNotifyList FAILED return value 0x%08lx", hr);
        }
    }
    if (SUCCEEDED(hr)) hr = S_OK;
    PluginTrace("<CMARLOConfig::WriteAdminMailboxes> END, return value 0x%08lx", hr);
    return hr;
}

// From here to WriteUpdateServers each writer only binds a section, a key and a setter to
// WriteList. Whether a failure ends the section is decided where the writer is called.
HRESULT CMARLOConfig::WriteOnAccessExtensions(ULONG c, AgentPropertyCallback pfn)
{
    return WriteList(c, pfn, "OnAccess_SO", "szOAExtensions", &ICVXConfigWrapper::SetOnAccessExtensionList);
}

HRESULT CMARLOConfig::WriteOnAccessABExtensions(ULONG c, AgentPropertyCallback pfn)
{
    return WriteList(c, pfn, "OnAccess_AB", "szABExtensions", &ICVXConfigWrapper::SetOnAccessABExtensionList);
}

HRESULT CMARLOConfig::WriteOnAccessABFilenames(ULONG c, AgentPropertyCallback pfn)
{
    return WriteList(c, pfn, "OnAccess_AB", "szABFilenames", &ICVXConfigWrapper::SetOnAccessABFilenameList);
}

HRESULT CMARLOConfig::WriteOnAccessSubjectLines(ULONG c, AgentPropertyCallback pfn)
{
    return WriteList(c, pfn, "OnAccess_MS", "szOAMSSubjectLines", &ICVXConfigWrapper::SetOASubjectBlockList);
}

HRESULT CMARLOConfig::WriteOnDemandExtensions(ULONG c, AgentPropertyCallback pfn)
{
    return WriteList(c, pfn, "OnDemand_SO", "szODExtensions", &ICVXConfigWrapper::SetOnDemandExtensionList);
}

HRESULT CMARLOConfig::WriteOnDemandSubjectLines(ULONG c, AgentPropertyCallback pfn)
{
    return WriteList(c, pfn, "OnDemand_MS", "szODMSSubjectLines", &ICVXConfigWrapper::SetODSubjectBlockList);
}

// WriteEncryptionProperties traces a failure of this list and still succeeds.
HRESULT CMARLOConfig::WriteTrustedObjects(ULONG c, AgentPropertyCallback pfn)
{
    return WriteList(c, pfn, "Encryption", "szSelectedMailboxes", &ICVXConfigWrapper::SetTrustedList);
}

// Called from WriteServerList, where a failure ends the work before the Update key is filled.
HRESULT CMARLOConfig::WriteUpdateServers(ULONG c, AgentPropertyCallback pfn)
{
    return WriteList(c, pfn, "Updating", "szUpdateServers", &ICVXConfigWrapper::SetServerList);
}

// The setter takes folders and mailboxes together, so WriteList does not fit. Both texts are read
// before the one call, and a failure of either read leaves the stored pair untouched.
HRESULT CMARLOConfig::WriteOnDemandObjects(ULONG c, AgentPropertyCallback pfn)
{
    if (!m_pICVXConfigWrapper) return E_UNEXPECTED;
    CString strFolders, strMailboxes;
    HRESULT hr = GetMARLOStringProperty(c, pfn, "OnDemand_MB", "szFolders", strFolders);
    MARLO_STEP(GetMARLOStringProperty(c, pfn, "OnDemand_MB", "szMailboxes", strMailboxes));
    if (FAILED(hr)) return hr;
    std::wstring folders = WideOf(strFolders), mailboxes = WideOf(strMailboxes);
    hr = m_pICVXConfigWrapper->SetOnDemandObjectList(folders.data(), mailboxes.data());
    return FAILED(hr) ? hr : S_OK;
}

// --- sections

HRESULT CMARLOConfig::WriteAdminProperties(ULONG c, AgentPropertyCallback pfn)
{
    WriteTrace trace("WriteAdminProperites", "WriteAdminProperties");
    if (!m_pICVXConfigWrapper) return trace.End(E_UNEXPECTED);
    const LPCSTR s = "Administration";
    ULONG ulDatabase = 0, ulDirectory = 0, ulMinutes = 0;
    HRESULT hr = GetMARLODWORDProperty(c, pfn, s, "fQuarantineToDatabase", &ulDatabase);
    MARLO_STEP(GetMARLODWORDProperty(c, pfn, s, "fQuarantineToDirectory", &ulDirectory));
    // 2 (database) only with the database flag alone.
    const ULONG ulType = (ulDatabase && !ulDirectory) ? 2 : 1;
    // With both flags set, or neither, the type is 1. ulType is computed even after a failed read,
    // but this step is then skipped, so a type derived from missing flags is never written.
    MARLO_STEP(WriteCVXDWORDProperty(PR_QTINE_TYPE, ulType));
    MARLO_STEP(CopyAgentStringToProperty(c, pfn, PR_QTINE_DIRNAME, s, "szDirectoryName"));
    MARLO_STEP(CopyAgentStringToProperty(c, pfn, PR_QTINE_DBNAME, s, "szDatabasePath"));
    // This property repeats the name of the location in use, so its source key must follow ulType:
    // the database path for 2, the directory name for 1.
    MARLO_STEP(CopyAgentStringToProperty(c, pfn, PR_QTINEEID_NAME, s, ulType == 2 ? "szDatabasePath" : "szDirectoryName"));
    MARLO_STEP(GetMARLODWORDProperty(c, pfn, s, "nScanningTimeout", &ulMinutes));
    // The agent gives minutes and the registry value is in milliseconds: 5 becomes 300000. The
    // product fits a ULONG up to 71582 minutes.
    if (SUCCEEDED(hr))
        SetRegDword(CVX_PRODUCT_KEY, CVX_ENGINE_TIMEOUT_VALUE, ulMinutes * 60000, FALSE);  // result not checked
    // hr is deliberately not assigned: a failed mailbox list does not fail the section, so the
    // sections after it still run.
    if (SUCCEEDED(hr)) TraceListFailure(WriteAdminMailboxes(c, pfn), "WriteAdminProperties", "WriteAdminMailboxes");
    return trace.End(hr);
}

HRESULT CMARLOConfig::WriteNotificationProperties(ULONG c, AgentPropertyCallback pfn)
{
    WriteTrace trace("WriteNotificationProperites", "WriteNotificationProperties");
    if (!m_pICVXConfigWrapper) return trace.End(E_UNEXPECTED);
    HRESULT hr = S_OK;
    CString str;
    ULONG v = 0;
    for (const auto& k : kReplacedTextKeys) {
        MARLO_STEP(GetMARLOStringProperty(c, pfn, "Notification_RT", k.key, str));
        // The agent's text marks a line break with a bar: "a|b" is stored as "a" and "b" on two
        // lines. The replacement must come between the read and the write, and it is skipped after
        // a failure like the steps around it.
        if (SUCCEEDED(hr)) str.Replace("|", "\r\n");
        MARLO_STEP(WriteCVXStringProperty(k.tag, str));
    }
    MARLO_STEP(CopyAgentDWORDToProperty(c, pfn, PR_MSGOPTSOAADMIN, "Notification_OA", "nOANotify"));
    for (const auto& k : kOutcomeTextKeys) MARLO_STEP(CopyAgentStringToProperty(c, pfn, k.tag, "Notification_OD", k.key));
    for (const auto& k : kOutcomeRecipientKeys) {
        // Starts from zero for each key, so no flags carry over from the key before.
        v = 0;
        // The table holds only the tail of the agent's key; the prefix "nOD" is added here.
        MARLO_STEP(GetMARLODWORDProperty(c, pfn, "Notification_OD", CString("nOD") + k.key, &v));
        // Only the three recipient bits are let through; any other bit in the agent's number is
        // dropped.
        MARLO_STEP(WriteCVXDWORDProperty(k.tag, v & (CVX_NOTIFY_SENDER | CVX_NOTIFY_RECIPIENTS | CVX_NOTIFY_ADMINS)));
    }
    return trace.End(hr);
}

HRESULT CMARLOConfig::WriteOnAccessProperties(ULONG c, AgentPropertyCallback pfn)
{
    WriteTrace trace("WriteOnAccessProperites", "WriteOnAccessProperties");
    if (!m_pICVXConfigWrapper) return trace.End(E_UNEXPECTED);
    HRESULT hr = S_OK;
    ULONG v = 0;
    // Reads one number into the shared v and tells whether the whole chain still holds. After an
    // earlier failure it does not ask the agent and returns false, so code of the form "if
    // (number(...)) hr = ..." cannot overwrite the first error. v is valid only until the next
    // call.
    auto number = [&](LPCSTR pszSection, LPCSTR pszKey) {
        v = 0;
        MARLO_STEP(GetMARLODWORDProperty(c, pfn, pszSection, pszKey, &v));
        return SUCCEEDED(hr);
    };
    // Builds each key from the prefix and the table's tail, such as "fOAMS" and "Size" to
    // "fOAMSSize", and ORs in the tag of each nonzero answer. After a failed read the mask is
    // incomplete, so write it only through MARLO_STEP. It goes through number and therefore
    // overwrites v.
    auto flags = [&](LPCSTR pszSection, LPCSTR pszPrefix, const AgentKeyTag* p, size_t n) {
        ULONG ul = 0;
        for (size_t i = 0; i < n; ++i)
            if (number(pszSection, CString(pszPrefix) + p[i].key) && v) ul |= p[i].tag;
        return ul;
    };
    // The agent's 0, 1 and 2 become 1, 2 and 3, and a larger number falls back to 1. The converted
    // value is also kept in the object, because SaveConfig later works out the scanning mode from
    // it.
    if (number("OnAccess_SO", "nOASOScanningMethod")) {
        static const ULONG kMethod[] = {1, 2, 3};
        m_ulAttachmentMethod = v < 3 ? kMethod[v] : 1;
        hr = WriteCVXDWORDProperty(PR_OA_ATT_SCANOPT, m_ulAttachmentMethod);
    }
    const ULONG ulOptions = flags("OnAccess_SO", "fOA", kScanOptionKeys, sizeof kScanOptionKeys / sizeof kScanOptionKeys[0]);
    MARLO_STEP(WriteCVXDWORDProperty(PR_MBSCANOPT, ulOptions));
    MARLO_STEP(CopyAgentDWORDToProperty(c, pfn, PR_MBSCANSELFILE, "OnAccess_SO", "nOAScanFilesType"));
    // The action tables live with the task code and are shared with it, so the policy and a
    // scheduled scan turn the same agent number into the same server code.
    if (number("OnAccess_SO", "nOASOScanAction")) hr = WriteCVXDWORDProperty(PR_MBSCANACTION, AttachmentActionFromAgent(v));
    // Unlike the attachment method, 0 stays 0 here and is also the fallback, while 1 and 2 become
    // 2 and 3. A stored 0 adds no bit to the mode in SaveConfig.
    if (number("OnAccess_MS", "nOAMSScanningMethod")) {
        static const ULONG kMethod[] = {0, 2, 3};
        m_ulMessageMethod = v < 3 ? kMethod[v] : 0;
        hr = WriteCVXDWORDProperty(PR_OA_MSG_SCANOPT, m_ulMessageMethod);
    }
    static const AgentKeyTag kSubjects[] = {{"BlockMessages", 0x1000000}, {"QuarantineMessages", 0x2000000}};
    // The row count is passed by hand, so a row added to the table needs it raised as well.
    const ULONG ulSubjects = flags("OnAccess_MS", "fOAMS", kSubjects, 2);
    MARLO_STEP(WriteCVXDWORDProperty(PR_MBSOABLOCKFLAGS, ulSubjects));
    // The agent's yes or no becomes the flag bit itself, not 1.
    if (number("OnAccess_MS", "fOAMSScanMessageBodies")) hr = WriteCVXDWORDProperty(PR_OA_MSG_BDYFLAGS, v ? CVX_BODYFLAG_SCAN : 0);
    if (number("OnAccess_MS", "nOAMSScanAction")) hr = WriteCVXDWORDProperty(PR_OA_MSG_SCANACTION, MessageActionFromAgent(v));
    // Blocking all excludes the selective kinds: the name-based extensions replace the 1.
    ULONG ulBlock = 0;
    if (number("OnAccess_AB", "fBlockAll") && v) ulBlock = 1;
    // A plain assignment and not an OR: with both keys set the 1 is replaced, where an OR would
    // leave 3.
    if (number("OnAccess_AB", "fBlockNameBasedExt") && v) ulBlock = 2;
    static const AgentKeyTag kBlock[] = {{"NameBasedFile", 0x4}, {"Size", 0x8}, {"EncryptedArchives", 0x10}};
    // The remaining kinds are added on top of the 1 or 2. With name-based extensions, a size limit
    // and quarantine set, the value grows from 0x2 to 0xA here and to 0x2A on the next line.
    ulBlock |= flags("OnAccess_AB", "fBlock", kBlock, 3);
    if (number("OnAccess_AB", "fQTBlockedAtt") && v) ulBlock |= 0x20;
    MARLO_STEP(WriteCVXDWORDProperty(PR_MBSBLOCKOPT, ulBlock));
    // The agent's size is multiplied by 1024, so 10 is stored as 10240.
    if (number("OnAccess_AB", "nBlockSize")) hr = WriteCVXDWORDProperty(PR_MBSBLOCKSIZE, v * 1024);
    // Registry values, only where their key exists; results not checked.
    static const struct {
        // The keys spelled with "sz" are read as numbers too, since all rows go through number.
        LPCSTR key, subkey, name;
    } kRegistry[] = {{"fOAAVAPIBackground", exchange::kPestscanKey, "BackgroundScanning"},
                     {"fOAAVAPIAutoIncrease", CVX_PRODUCT_KEY, CVX_UPDATE_VERSION_VALUE},
                     {"szOAAVAPIOpenRetry", exchange::kPestscanKey, "OpenRetryDelay"},
                     {"szOAAVAPISendRetry", exchange::kPestscanKey, "SendRetryInterval"},
                     {"szOAAVAPISendRetries", exchange::kPestscanKey, "SendRetries"}};
    // A failed registry write is ignored, but a failed agent read is not: it sets hr, ends the
    // remaining rows and skips the lists below.
    for (const auto& r : kRegistry)
        if (number("OnAccess_SO", r.key)) SetRegDword(r.subkey, r.name, v, FALSE);
    // In this section a failed list counts: it stops the lists after it and becomes the section's
    // result. Properties and registry values written above are not taken back.
    MARLO_STEP(TraceListFailure(WriteOnAccessExtensions(c, pfn), trace.name, "WriteOnAccessExtensions"));
    MARLO_STEP(TraceListFailure(WriteOnAccessABExtensions(c, pfn), trace.name, "WriteOnAccessABExtensions"));
    MARLO_STEP(TraceListFailure(WriteOnAccessABFilenames(c, pfn), trace.name, "WriteOnAccessABFilenames"));
    MARLO_STEP(TraceListFailure(WriteOnAccessSubjectLines(c, pfn), trace.name, "WriteOnAccessSubjectLines"));
    return trace.End(hr);
}

HRESULT CMARLOConfig::WriteOnDemandProperties(ULONG c, AgentPropertyCallback pfn)
{
    WriteTrace trace("WriteOnDemandProperites", "WriteOnDemandProperties");
    if (!m_pICVXConfigWrapper) return trace.End(E_UNEXPECTED);
    HRESULT hr = S_OK;
    ULONG v = 0;
    // Follows the same contract as its namesake in WriteOnAccessProperties: false after any
    // failure, and v good until the next call.
    auto number = [&](LPCSTR pszSection, LPCSTR pszKey) {
        v = 0;
        MARLO_STEP(GetMARLODWORDProperty(c, pfn, pszSection, pszKey, &v));
        return SUCCEEDED(hr);
    };
    if (number("OnDemand_MB", "nScanMBType")) hr = WriteCVXDWORDProperty(PR_ODSCANWHAT, ScanScopeFromAgent(v));
    MARLO_STEP(CopyAgentDWORDToProperty(c, pfn, PR_ODSCANDOREPORT, "OnDemand_MB", "fSendODReport"));
    ULONG ulOptions = 0;
    // The option table is the one used for on-access scanning; only the prefix differs, so a row
    // added there must have an "fOA" and an "fOD" key in the agent's policy.
    for (const AgentKeyTag& f : kScanOptionKeys)
        if (number("OnDemand_SO", CString("fOD") + f.key) && v) ulOptions |= f.tag;
    MARLO_STEP(WriteCVXDWORDProperty(PR_ODSCANOPT, ulOptions));
    MARLO_STEP(CopyAgentDWORDToProperty(c, pfn, PR_ODSCANSELFILE, "OnDemand_SO", "nODScanFilesType"));
    if (number("OnDemand_SO", "nODScanAction")) hr = WriteCVXDWORDProperty(PR_ODSCANACTION, AttachmentActionFromAgent(v));
    ULONG ulSubjects = 0;
    if (number("OnDemand_MS", "fODMSBlockMessages") && v) ulSubjects = 0x1000000;
    // Adds to the blocking bit, so both answers together give 0x3000000, with the same bit values
    // as the on-access subjects.
    if (number("OnDemand_MS", "fODMSQuarantineMessages") && v) ulSubjects |= 0x2000000;
    MARLO_STEP(WriteCVXDWORDProperty(PR_MBSODBLOCKFLAGS, ulSubjects));
    if (number("OnDemand_MS", "fODMSScanMessageBodies")) hr = WriteCVXDWORDProperty(PR_OD_MSG_BDYFLAGS, v ? CVX_BODYFLAG_SCAN : 0);
    if (number("OnDemand_MS", "nODMSScanAction")) hr = WriteCVXDWORDProperty(PR_OD_MSG_SCANACTION, MessageActionFromAgent(v));
    ULONG ulMode = 0;
    if (number("OnDemand_IS", "fIncScanSinceLast") && v) ulMode = 1;
    // The time-based mode wins: with both keys set the 1 is replaced by 2, and with neither the
    // mode stays 0.
    if (number("OnDemand_IS", "fIncScanSinceTime") && v) ulMode = 2;
    MARLO_STEP(WriteCVXDWORDProperty(PR_ODSCANINC, ulMode));
    // The time is copied whatever the mode, so it is stored even when the mode does not select it.
    MARLO_STEP(CopyAgentDWORDToProperty(c, pfn, PR_ODSCANINCSINCE, "OnDemand_IS", "nScanIncSinceTime"));
    if (SUCCEEDED(hr)) TraceListFailure(WriteOnDemandObjects(c, pfn), trace.name, "WriteOnDemandObjects");  // only traced
    MARLO_STEP(TraceListFailure(WriteOnDemandExtensions(c, pfn), trace.name, "WriteOnDemandExtensions"));
    MARLO_STEP(TraceListFailure(WriteOnDemandSubjectLines(c, pfn), trace.name, "WriteOnDemandSubjectLines"));
    return trace.End(hr);
}

HRESULT CMARLOConfig::WriteEncryptionProperties(ULONG c, AgentPropertyCallback pfn)
{
    WriteTrace trace("WriteEncryptionProperites", "WriteEncryptionProperties");
    if (!m_pICVXConfigWrapper) return trace.End(E_UNEXPECTED);
    ULONG v = 0;
    HRESULT hr = GetMARLODWORDProperty(c, pfn, "Encryption", "nTrustType", &v);
    static const ULONG kTrust[] = {0, 2, 1};
    // The agent and the server number these types differently: 1 becomes 2, 2 becomes 1, and 0 or
    // anything above 2 becomes 0. The range test guards the table index.
    MARLO_STEP(WriteCVXDWORDProperty(PR_TRUST_TYPE, v < 3 ? kTrust[v] : 0));
    MARLO_STEP(CopyAgentDWORDToProperty(c, pfn, PR_TRUST_PGP, "Encryption", "fTrustZYTPGP"));
    if (SUCCEEDED(hr)) TraceListFailure(WriteTrustedObjects(c, pfn), trace.name, "WriteTrustedObjects");  // only traced
    return trace.End(hr);
}

HRESULT CMARLOConfig::WriteAlertingProperties(ULONG c, AgentPropertyCallback pfn)
{
    WriteTrace trace("WriteAlertingProperites", "WriteAlertingProperties");
    if (!m_pICVXConfigWrapper) return trace.End(E_UNEXPECTED);
    return trace.End(CopyAgentDWORDToProperty(c, pfn, PR_ALERTING, "Alerting", "fEnableAlarion"));
}

HRESULT CMARLOConfig::WriteLoggingProperties(ULONG c, AgentPropertyCallback pfn)
{
    WriteTrace trace("WriteLoggingProperites", "WriteLoggingProperties");
    if (!m_pICVXConfigWrapper) return trace.End(E_UNEXPECTED);
    const LPCSTR s = "Logging";
    static const struct {
        LPCSTR key;
        ULONG tag;
    } kCopies[] = {{"fLogSystemFailure", PR_LOG_SYS}, {"fLogErrors", PR_LOG_ERROR},      {"fLogWarnings", PR_LOG_WARN},
                   {"fLogInformational", PR_LOG_INFO}, {"fLogServerAdmin", PR_LOG_SERV}};
    HRESULT hr = S_OK;
    // The loop keeps its place in the chain: after one failed copy the rest are skipped.
    for (const auto& k : kCopies) MARLO_STEP(CopyAgentDWORDToProperty(c, pfn, k.tag, s, k.key));
    ULONG ulServer = 0, ulEventLog = 0, ulRecords = 0, ulDays = 0, ulLimitDays = 0;
    MARLO_STEP(GetMARLODWORDProperty(c, pfn, s, "fLogAVServer", &ulServer));
    MARLO_STEP(GetMARLODWORDProperty(c, pfn, s, "fLogEventLog", &ulEventLog));
    // The event log counts only together with the server flag: 1 and 1 give 2, 1 and 0 give 1, and
    // a server flag of 0 gives 0 whatever the event log flag says.
    MARLO_STEP(WriteCVXDWORDProperty(PR_LOG_SERVER, (ulServer && ulEventLog) ? 2 : ulServer));
    MARLO_STEP(GetMARLODWORDProperty(c, pfn, s, "nLogMaxRecords", &ulRecords));
    MARLO_STEP(WriteCVXDWORDProperty(PR_LOG_SIZE, ulRecords));
    MARLO_STEP(CopyAgentStringToProperty(c, pfn, PR_LOG_PATH, s, "szLogPath"));
    MARLO_STEP(GetMARLODWORDProperty(c, pfn, s, "nLogMaxDays", &ulDays));
    MARLO_STEP(GetMARLODWORDProperty(c, pfn, s, "fLogLimitDays", &ulLimitDays));
    // Comes last because the registry holds either an age limit or a record limit, and choosing
    // needs the flag and both numbers. The record count has by then gone to PR_LOG_SIZE in either
    // case.
    MARLO_STEP(WriteLoggingRegistry(ulLimitDays, ulRecords, ulDays));
    return trace.End(hr);
}

// Leaves just one kind of limit in each key. With the day limit on and 30 days, minutes and hours
// become 0, days becomes 30 and the record limit is deleted. With it off and 5000 records, the
// three age values are deleted and the record limit becomes 5000. With a wrapper present the
// result is S_OK, since no single write is checked.
HRESULT CMARLOConfig::WriteLoggingRegistry(ULONG fLimitDays, ULONG ulMaxRecords, ULONG ulMaxDays)
{
    PluginTrace("<CMARLOConfig::WriteLoggingRegistry> START");
    HRESULT hr = S_OK;
    if (!m_pICVXConfigWrapper) {
        hr = E_UNEXPECTED;
    } else {
        // The log database's key, then the product key; results not checked.
        for (LPCSTR pszKey : {CVX_LOGDB_KEY, CVX_PRODUCT_KEY}) {
            std::wstring key = WideOf(pszKey);
            // Works on the key of the current pass. Dropping the result means a value that is
            // already absent does not stop the others.
            auto remove = [&](LPCSTR pszName) {
                std::wstring name = WideOf(pszName);
                m_pICVXConfigWrapper->DeleteRegValue(kHklm, key.data(), name.data());
            };
            if (!fLimitDays) {
                remove(CVX_KEEP_MINUTES_VALUE);
                remove(CVX_KEEP_HOURS_VALUE);
                remove(CVX_KEEP_DAYS_VALUE);
                SetRegDword(pszKey, CVX_MAX_RECORDS_VALUE, ulMaxRecords, FALSE);
            } else {
                SetRegDword(pszKey, CVX_KEEP_MINUTES_VALUE, 0, FALSE);
                SetRegDword(pszKey, CVX_KEEP_HOURS_VALUE, 0, FALSE);
                SetRegDword(pszKey, CVX_KEEP_DAYS_VALUE, ulMaxDays, FALSE);
                remove(CVX_MAX_RECORDS_VALUE);
            }
        }
    }
    PluginTrace("<CMARLOConfig::WriteLoggingRegistry> END, return value 0x%08lx", hr);
    return hr;
}

// Works in two stages. The update source, local path and server list go out as properties and a
// list; then the Update key is filled by WriteUpdateKeyFromAgent, which sees the agent and the
// registry only through the sink's functions. CMARLOTasks::GetDATSettings hands the same routine a
// sink over the task wrapper.
HRESULT CMARLOConfig::WriteServerList(ULONG c, AgentPropertyCallback pfn)
{
    if (!m_pICVXConfigWrapper) return E_UNEXPECTED;
    const LPCSTR s = "Updating";
    std::wstring key = WideOf(CVX_UPDATE_KEY);
    // The functions put into the sink capture this method's locals by reference, so the sink must
    // not be kept after the method returns.
    UpdateKeySink sink;
    sink.getString = [&](LPCSTR pszKey, CString& str) { return GetMARLOStringProperty(c, pfn, s, pszKey, str); };
    sink.getDword = [&](LPCSTR pszKey, ULONG* pul) { return GetMARLODWORDProperty(c, pfn, s, pszKey, pul); };
    sink.setString = [&](LPCSTR pszName, LPCSTR pszValue) {
        std::wstring name = WideOf(pszName), value = WideOf(pszValue);
        HRESULT hr = m_pICVXConfigWrapper->SetRegSTRINGValue(kHklm, key.data(), name.data(), value.data(), TRUE);
        // Clears the wide copy before its memory is released; a plain memset could be optimised
        // away. The result is saved first, because the clearing has to wait until the write is
        // done.
        SecureZeroMemory(value.data(), value.size() * sizeof(wchar_t));
        return hr;
    };
    sink.setDword = [&](LPCSTR pszName, ULONG ulValue) { return SetRegDword(CVX_UPDATE_KEY, pszName, ulValue, TRUE); };
    sink.setBinary = [&](LPCSTR pszName, BYTE* pb, DWORD cb) {
        std::wstring name = WideOf(pszName);
        return m_pICVXConfigWrapper->SetRegBINARYValue(kHklm, key.data(), name.data(), pb, cb, TRUE);
    };
    // Runs only when the shared routine asks for the library.
    sink.agentLibrary = [&] { return LoadAgentSharedLibrary(); };
    sink.pszTraceName = "<CMARLOConfig::WriteServerList>";

    ULONG ulMethod = 0;
    HRESULT hr = GetMARLODWORDProperty(c, pfn, s, "nUpdateMethodType", &ulMethod);
    if (FAILED(hr)) return hr;
    WriteCVXDWORDProperty(PR_UPD_SOURCE, ulMethod);  // result not checked
    // Method 1 is stored as "O" and any other number as "W". GetDATSettings uses the same rule, so
    // change both together.
    if (FAILED(hr = sink.setString("Source", ulMethod == 1 ? "O" : "W"))) return hr;
    if (FAILED(hr = CopyAgentStringToProperty(c, pfn, PR_UPD_SOURCEDIR, s, "szLocalPath"))) return hr;
    // Must succeed before the Update key is filled; otherwise the method returns here with
    // "Source" already written.
    if (FAILED(hr = WriteUpdateServers(c, pfn))) {
        PluginTrace("<CMARLOConfig::WriteServerList> WriteServerList failed, return value 0x%08lx", hr);
        return hr;
    }
    return WriteUpdateKeyFromAgent(sink);
}

// Call it after the sections have run on the real wrapper: the mode comes from the two methods
// that WriteOnAccessProperties left in the object, and RehearsePolicy resets both to 0.
HRESULT CMARLOConfig::SaveConfig()
{
    PluginTrace("<CMARLOConfig::SaveConfig> START");
    HRESULT hr = S_OK;
    if (!m_pICVXConfigWrapper) {
        hr = E_UNEXPECTED;
    } else {
        ULONG ulCurrent = 0;
        // An unreadable mode becomes all ones. The computed mode lies between 0 and 7, so the two
        // then differ and the mode is written and the store restarted.
        if (FAILED(GetRegDword(CVX_PRODUCT_KEY, "Mode", &ulCurrent))) ulCurrent = 0xFFFFFFFFu;
        // Bit 1: MAPI scanning, 2: the store's virus-scanning interface, 4: direct store scanning.
        auto modeOf = [](ULONG ulMethod) -> ULONG { return ulMethod == 1 ? 2 : ulMethod == 3 ? 1 : ulMethod == 2 ? 4 : 0; };
        // The mode is the union of both methods: attachment method 1 gives 2, message method 3
        // gives 1, together 3. Equal methods give a single bit, and a method of 0 gives none.
        const ULONG ulMode = modeOf(m_ulAttachmentMethod) | modeOf(m_ulMessageMethod);
        // The configuration is saved before the mode is touched. If this fails, the mode stays as
        // it was and the store is not restarted; if the mode is unchanged, the store keeps
        // running.
        hr = m_pICVXConfigWrapper->SaveConfig();
        if (FAILED(hr)) {
            PluginTrace("<CMARLOConfig::SaveConfig> SaveConfig failed, return value 0x%08lx", hr);
        } else if (ulMode != ulCurrent) {
            // Each step depends on the one before: the store is stopped only once the new mode is
            // written, and started only after a successful stop. The first failure is the one
            // returned.
            if (FAILED(hr = SetRegDword(CVX_PRODUCT_KEY, "Mode", ulMode, FALSE)))
                PluginTrace("<CMARLOConfig::SaveConfig> ICVXConfigWrapper::SetRegDWORDValue failed, return value 0x%08lx", hr);
            else if (FAILED(hr = m_pICVXConfigWrapper->StopMSStore()))
                PluginTrace("<CMARLOConfig::SaveConfig> StopMSStore failed, return value 0x%08lx", hr);
            else if (FAILED(hr = m_pICVXConfigWrapper->StartMSStore()))
                PluginTrace("<CMARLOConfig::SaveConfig> StartMSStore failed, return value 0x%08lx", hr);
        }
    }
    if (SUCCEEDED(hr)) hr = S_OK;
    PluginTrace("<CMARLOConfig::SaveConfig> END, return value 0x%08lx", hr);
    return hr;
}

// --- the rehearsal

namespace {

// A wrapper that takes every write and changes nothing: the write side runs
// over it first, so a policy the agent cannot give whole is refused before
// anything of the server changes.
class CPolicyRehearsal : public ICVXConfigWrapper {
public:
    // Hands out the object for its own interface and IUnknown, and clears the pointer for any
    // other.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ICVXConfigWrapper)) return E_NOINTERFACE;
        *ppv = this;
        return S_OK;
    }
    // The object lives on the stack of RehearsePolicy, so the counts are fixed numbers and Release
    // must never delete it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Init() override { return S_OK; }
    // The getters clear their output and fail. A section that had to read a value back from the
    // wrapper would therefore fail its rehearsal; sections must rely on the agent's values.
    STDMETHODIMP GetStringProperty(DWORD, BSTR* p) override { return Nothing(p); }
    STDMETHODIMP GetDWORDProperty(DWORD, DWORD* p) override { return Nothing(p); }
    STDMETHODIMP GetNotifyList(IPersistMemory** pp) override { return Nothing(pp); }
    STDMETHODIMP GetTrustedList(IPersistMemory** pp) override { return Nothing(pp); }
    STDMETHODIMP GetOnAccessABExtensionList(IPersistMemory** pp) override { return Nothing(pp); }
    STDMETHODIMP GetOnAccessABFilenameList(IPersistMemory** pp) override { return Nothing(pp); }
    STDMETHODIMP GetOnDemandExtensionList(IPersistMemory** pp) override { return Nothing(pp); }
    STDMETHODIMP GetOnDemandObjectList(IPersistMemory** pp) override { return Nothing(pp); }
    // Setters accept anything, so a failure during a rehearsal comes from reading or converting
    // the policy and never from a write.
    STDMETHODIMP SetDWORDProperty(DWORD, DWORD) override { return S_OK; }
    STDMETHODIMP SetStringProperty(DWORD, LPWSTR) override { return S_OK; }
    STDMETHODIMP GetRegDWORDValue(DWORD, LPWSTR, LPWSTR, DWORD* p) override { return Nothing(p); }
    STDMETHODIMP SetRegDWORDValue(DWORD, LPWSTR, LPWSTR, DWORD, LONG) override { return S_OK; }
    STDMETHODIMP DeleteRegValue(DWORD, LPWSTR, LPWSTR) override { return S_OK; }
    STDMETHODIMP SetNotifyList(LPWSTR) override { return S_OK; }
    STDMETHODIMP SetTrustedList(LPWSTR) override { return S_OK; }
    STDMETHODIMP SetOnDemandObjectList(LPWSTR, LPWSTR) override { return S_OK; }
    STDMETHODIMP SetOnDemandExtensionList(LPWSTR) override { return S_OK; }
    STDMETHODIMP SetOnAccessABExtensionList(LPWSTR) override { return S_OK; }
    STDMETHODIMP SetOnAccessABFilenameList(LPWSTR) override { return S_OK; }
    STDMETHODIMP GetOnAccessExtensionList(IPersistMemory** pp) override { return Nothing(pp); }
    STDMETHODIMP SetOnAccessExtensionList(LPWSTR) override { return S_OK; }
    STDMETHODIMP GetVersionInfo(DWORD, BSTR* p) override { return Nothing(p); }
    STDMETHODIMP GetODSubjectBlockList(IPersistMemory** pp) override { return Nothing(pp); }
    STDMETHODIMP SetODSubjectBlockList(LPWSTR) override { return S_OK; }
    STDMETHODIMP GetOASubjectBlockList(IPersistMemory** pp) override { return Nothing(pp); }
    STDMETHODIMP SetOASubjectBlockList(LPWSTR) override { return S_OK; }
    // Saving and restarting the store are not among the policy sections. They fail here, so a
    // section that began to call them would show up in the rehearsal.
    STDMETHODIMP SaveConfig() override { return E_NOTIMPL; }
    STDMETHODIMP StartMSStore() override { return E_NOTIMPL; }
    STDMETHODIMP StopMSStore() override { return E_NOTIMPL; }
    STDMETHODIMP GetServerList(IPersistMemory** pp) override { return Nothing(pp); }
    STDMETHODIMP SetServerList(LPWSTR) override { return S_OK; }
    STDMETHODIMP GetRegSTRINGValue(DWORD, LPWSTR, LPWSTR, BSTR* p) override { return Nothing(p); }
    STDMETHODIMP SetRegSTRINGValue(DWORD, LPWSTR, LPWSTR, LPWSTR, LONG) override { return S_OK; }
    STDMETHODIMP GetRegBINARYValue(DWORD, LPWSTR, LPWSTR, BYTE*, DWORD* pcb) override { return Nothing(pcb); }
    STDMETHODIMP SetRegBINARYValue(DWORD, LPWSTR, LPWSTR, BYTE*, DWORD, LONG) override { return S_OK; }

private:
    // T() is a null pointer for the string and list outputs and 0 for the numbers.
    template <class T>
    static HRESULT Nothing(T* p)
    {
        if (p) *p = T();
        return E_NOTIMPL;
    }
};

}  // namespace

// Returns the result of a full pass over the same sections as the real write. Lists whose failure
// is only traced, such as the admin mailboxes and the trusted objects, do not make it fail.
HRESULT CMARLOConfig::RehearsePolicy(ULONG c, AgentPropertyCallback pfn)
{
    if (!m_pICVXConfigWrapper) return E_UNEXPECTED;
    PluginTrace("<CMARLOConfig::RehearsePolicy> START");
    CPolicyRehearsal rehearsal;
    ICVXConfigWrapper* pReal = m_pICVXConfigWrapper;
    m_pICVXConfigWrapper = &rehearsal;
    const HRESULT hr = WritePolicySections(c, pfn);
    m_pICVXConfigWrapper = pReal;
    // The pass has set both methods although nothing was written. They are cleared so that
    // SaveConfig cannot derive a mode from a rehearsal.
    m_ulAttachmentMethod = m_ulMessageMethod = 0;
    PluginTrace("<CMARLOConfig::RehearsePolicy> END, return value 0x%08lx", hr);
    return hr;
}

HRESULT CMARLOConfig::WritePolicySections(ULONG c, AgentPropertyCallback pfn)
{
    // The order is fixed by this table. The first failure skips the remaining sections, and
    // nothing undoes those already written, which is why the rehearsal uses the same table.
    HRESULT (CMARLOConfig::*const kSteps[])(ULONG, AgentPropertyCallback) = {
        &CMARLOConfig::WriteAdminProperties,    &CMARLOConfig::WriteNotificationProperties,
        &CMARLOConfig::WriteOnAccessProperties, &CMARLOConfig::WriteOnDemandProperties,
        &CMARLOConfig::WriteServerList,         &CMARLOConfig::WriteEncryptionProperties,
        &CMARLOConfig::WriteLoggingProperties,  &CMARLOConfig::WriteAlertingProperties};
    HRESULT hr = S_OK;
    for (auto step : kSteps)
        if (SUCCEEDED(hr)) hr = (this->*step)(c, pfn);
    return FAILED(hr) ? hr : S_OK;
}
