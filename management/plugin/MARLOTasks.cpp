// The plug-in's tasks: the on-demand scan's settings from the agent to the
// policy server's task wrapper, and the task followed by its cookie.
#include "MARLOTasks.h"

#include "MARLOConfig.h"
#include "UpdateAccounts.h"
#include "UpdateKey.h"

#include <objbase.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies bytes instead of casting the pointer, so the offset need not be aligned. There is no
// range check: offset plus 4 must stay within the block.
void PutDword(BYTE* pb, size_t offset, DWORD v) { memcpy(pb + offset, &v, sizeof v); }

// Converts by explicit length, so unlike WideOf the terminating zero is not counted: "abc" gives a
// size of 3. The string still keeps its own zero behind the text, so data() can be passed as an
// LPWSTR. Empty text gives a count of 0 and skips the second call.
std::wstring WideText(const CString& str)
{
    int n = MultiByteToWideChar(CP_ACP, 0, str, str.GetLength(), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    if (n) MultiByteToWideChar(CP_ACP, 0, str, str.GetLength(), w.data(), n);
    return w;
}

const DWORD kHklm = 0x80000002u;

}  // namespace

// The nine types form three groups of three: the group number goes into the high digit and the
// place within it into the low one, so 5 gives 0x12. A type of 9 or more falls back to 0. The
// policy and the scheduled task both convert through this function.
DWORD ScanScopeFromAgent(ULONG ulType)
{
    static const DWORD kScope[] = {0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x20, 0x21, 0x22};
    return ulType < sizeof kScope / sizeof kScope[0] ? kScope[ulType] : 0;
}

// Agent number 1 gives 0x80. An unknown number falls back to 0x40000, the same code as for 0.
DWORD AttachmentActionFromAgent(ULONG ulAction)
{
    static const DWORD kActions[] = {0x40000, 0x80, 0x200, 0x20000, 0x8000};
    return ulAction < 5 ? kActions[ulAction] : 0x40000;
}

// Has the same order and fallback as the attachment actions but its own codes for 1 to 4, such as
// 0x40 for 1, so the two functions cannot stand in for each other.
DWORD MessageActionFromAgent(ULONG ulAction)
{
    static const DWORD kActions[] = {0x40000, 0x40, 0x400, 0x10000, 0x4000};
    return ulAction < 5 ? kActions[ulAction] : 0x40000;
}

CString JoinScanObjects(const CString& strFolders, const CString& strMailboxes)
{
    CString str = strFolders;
    // The comma is added only between two non-empty lists, and not twice: "A" and "B" give "A,B",
    // and so do "A," and "B", while an empty first list gives just "B". The empty test must come
    // first, because the last character is read at length minus 1.
    if (!strFolders.IsEmpty() && !strMailboxes.IsEmpty() && strFolders[strFolders.GetLength() - 1] != ',') str += ',';
    return str + strMailboxes;
}

CMARLOTasks::~CMARLOTasks()
{
    if (m_pICVXTaskWrapper) m_pICVXTaskWrapper->Release();
    // The library handle is owned by this object once GetDATSettings has loaded it.
    if (m_hAgentLibrary) FreeLibrary(m_hAgentLibrary);
}

HRESULT CMARLOTasks::Init(LONG fNeedConfigObject)
{
    PluginTrace("<CMARLOTasks::Init> START");
    // Init may be called again; the earlier wrapper is released first so that its reference is not
    // lost.
    if (m_pICVXTaskWrapper) {
        m_pICVXTaskWrapper->Release();
        m_pICVXTaskWrapper = nullptr;
    }
    HRESULT hr = CreateServerObject(CLSID_CVXTaskWrapper, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                    IID_ICVXTaskWrapper, reinterpret_cast<void**>(&m_pICVXTaskWrapper));
    // Only an exact S_OK leads on to the wrapper's own Init; any other result is returned as it
    // is.
    if (hr == S_OK) {
        PluginTrace("<CMARLOTasks::Init> CoCreateInstance CLSID_CVXConfigWrapper returned 0x%08lx", hr);
        // A wrapper whose Init failed stays held; the destructor releases it.
        hr = m_pICVXTaskWrapper->Init(fNeedConfigObject);
        if (SUCCEEDED(hr)) {
            PluginTrace("<CMARLOTasks::Init> m_pICVXTaskWrapper->Init() returned 0x%08lx", hr);
            hr = S_OK;
        }
    }
    PluginTrace("<CMARLOTasks::Init> END, return value 0x%08lx", hr);
    return hr;
}

HRESULT CMARLOTasks::GetMARLOStringProperty(ULONG c1, ULONG c2, AgentTaskCallback pfn, LPCSTR pszSection,
                                            LPCSTR pszKey, CString& strValue)
{
    // Adapts the task callback for the shared reader: the lambda adds the two context numbers,
    // section and key, and ReadAgentString supplies just buffer, type and size.
    return ReadAgentString([&](void* pData, ULONG ulType, ULONG_PTR ulSize) {
        return pfn(c1, c2, pszSection, pszKey, pData, ulType, ulSize);
    }, "CMARLOTasks", pszKey, strValue);
}

HRESULT CMARLOTasks::GetMARLODWORDProperty(ULONG c1, ULONG c2, AgentTaskCallback pfn, LPCSTR pszSection,
                                           LPCSTR pszKey, ULONG* pulValue)
{
    return ReadAgentDword([&](void* pData, ULONG ulType, ULONG_PTR ulSize) {
        return pfn(c1, c2, pszSection, pszKey, pData, ulType, ulSize);
    }, "CMARLOTasks", pszKey, pulValue);
}

// Fills the block passed to StartODTask, each setting at a fixed byte offset. pb must have room
// for MARLO_OD_BLOCK_SIZE bytes. The first failed read stops all further ones and leaves the block
// partly filled, so its contents count only on success.
HRESULT CMARLOTasks::GetODSettings(ULONG c1, ULONG c2, AgentTaskCallback pfn, BYTE* pb)
{
    if (!pb) return E_POINTER;
    PluginTrace("<CMARLOTasks::GetODSettings> START");
    // Fields that are not set below stay zero, and the notify text gets its terminator from here.
    memset(pb, 0, MARLO_OD_BLOCK_SIZE);
    HRESULT hr = S_OK;
    ULONG v = 0;
    CString str;
    // After a failure v keeps an older value, so use it only where this returned true.
    auto number = [&](LPCSTR pszSection, LPCSTR pszKey) {
        if (SUCCEEDED(hr)) hr = GetMARLODWORDProperty(c1, c2, pfn, pszSection, pszKey, &v);
        return SUCCEEDED(hr);
    };
    if (number("ScheduleOnDemand_MB", "nScanMBType")) PutDword(pb, 268, ScanScopeFromAgent(v));
    if (SUCCEEDED(hr)) hr = GetMARLOStringProperty(c1, c2, pfn, "ScheduleOnDemand_MB", "szODTaskNotify", str);
    // A text of 300 characters is cut to 263. The byte at 263 stays zero from the memset, and the
    // next field begins at 264.
    if (SUCCEEDED(hr)) {
        // The field holds 263 characters and the zero; a longer text is cut.
        memcpy(pb, LPCSTR(str), std::min<size_t>(size_t(str.GetLength()), 263));
    }
    // Any nonzero answer is stored as 1. Offset 264 gets its 3 whether the answer is yes or no.
    if (number("ScheduleOnDemand_MB", "fSendODReport")) {
        PutDword(pb, 284, v ? 1 : 0);
        PutDword(pb, 264, 3);
    }
    static const struct {
        LPCSTR pszKey;
        DWORD dwBit;
    } kOptions[] = {{"fODFileHeuristics", 0x1},      {"fODFindAllMacros", 0x80000}, {"fODMacroHeuristics", 0x2},
                    {"fODDeleteAllMacros", 0x100000}, {"fODExpandArchives", 0x8},    {"fODExpandCompressed", 0x4},
                    {"fODScanMalicious", 0x4000000},  {"fODIgnoreJokes", 0x8000000}};
    DWORD dwOptions = 0;
    for (const auto& o : kOptions)
        if (number("ScheduleOnDemand_SO", o.pszKey) && v) dwOptions |= o.dwBit;
    // Written once, after all options are read: file heuristics and archives alone give 0x1 | 0x8
    // = 0x9. If any read failed, the incomplete mask is left out.
    if (SUCCEEDED(hr)) PutDword(pb, 272, dwOptions);
    if (number("ScheduleOnDemand_SO", "nODScanFilesType")) PutDword(pb, 276, v ? 1 : 0);
    // An agent action of 1 puts 0x80 at offset 280. The 3 at offset 296 goes with it for every
    // action.
    if (number("ScheduleOnDemand_SO", "nODScanAction")) {
        PutDword(pb, 280, AttachmentActionFromAgent(v));
        PutDword(pb, 296, 3);
    }
    if (number("ScheduleOnDemand_MS", "fODMSBlockMessages")) PutDword(pb, 300, v ? 1 : 0);
    if (number("ScheduleOnDemand_MS", "fODMSQuarantineMessages")) PutDword(pb, 304, v ? 1 : 0);
    if (number("ScheduleOnDemand_MS", "fODMSScanMessageBodies")) PutDword(pb, 308, v ? 1 : 0);
    // Uses the message table and not the attachment one, so an agent action of 1 puts 0x40 here.
    if (number("ScheduleOnDemand_MS", "nODMSScanAction")) PutDword(pb, 312, MessageActionFromAgent(v));
    PluginTrace("<CMARLOTasks::GetODSettings> END, return value 0x%08lx", hr);
    return hr;
}

// Joins both lists into one text, where the policy's setter takes them separately. On a failed
// read strObjects is left unchanged.
HRESULT CMARLOTasks::GetODObjects(ULONG c1, ULONG c2, AgentTaskCallback pfn, CString& strObjects)
{
    CString strFolders, strMailboxes;
    HRESULT hr = GetMARLOStringProperty(c1, c2, pfn, "ScheduleOnDemand_MB", "szFolders", strFolders);
    if (SUCCEEDED(hr)) hr = GetMARLOStringProperty(c1, c2, pfn, "ScheduleOnDemand_MB", "szMailboxes", strMailboxes);
    if (SUCCEEDED(hr)) strObjects = JoinScanObjects(strFolders, strMailboxes);
    return hr;
}

HRESULT CMARLOTasks::GetODExtensions(ULONG c1, ULONG c2, AgentTaskCallback pfn, CString& strValue)
{
    return GetMARLOStringProperty(c1, c2, pfn, "ScheduleOnDemand_SO", "szODExtensions", strValue);
}

HRESULT CMARLOTasks::GetODSubjectLines(ULONG c1, ULONG c2, AgentTaskCallback pfn, CString& strValue)
{
    return GetMARLOStringProperty(c1, c2, pfn, "ScheduleOnDemand_MS", "szODMSSubjectLines", strValue);
}

// Collects all settings and lists from the agent before anything is started, so an incomplete task
// definition starts no scan. The returned cookie is what GetTaskStatus, StopTask and FreeCookie
// take.
HRESULT CMARLOTasks::DoOnDemandTask(ULONG c1, ULONG c2, AgentTaskCallback pfn, DWORD* pdwCookie)
{
    PluginTrace("<CMARLOTasks::DoOnDemandTask> START");
    HRESULT hr = S_OK;
    if (!pdwCookie) {
        hr = E_POINTER;
    } else if (!m_pICVXTaskWrapper) {
        hr = E_UNEXPECTED;
    } else {
        // The size must be the constant GetODSettings clears and StartODTask is told.
        BYTE block[MARLO_OD_BLOCK_SIZE];
        CString strObjects, strExtensions, strSubjects;
        if (FAILED(hr = GetODSettings(c1, c2, pfn, block)))
            PluginTrace("<CMARLOTasks::DoOnDemandTask> GetODSettings failed, return value 0x%08lx", hr);
        else if (FAILED(hr = GetODObjects(c1, c2, pfn, strObjects)))
            PluginTrace("<CMARLOTasks::DoOnDemandTask> GetODObjects failed, return value 0x%08lx", hr);
        else if (FAILED(hr = GetODExtensions(c1, c2, pfn, strExtensions)))
            PluginTrace("<CMARLOTasks::DoOnDemandTask> GetODExtensions failed, return value 0x%08lx", hr);
        else if (FAILED(hr = GetODSubjectLines(c1, c2, pfn, strSubjects)))
            PluginTrace("<CMARLOTasks::DoOnDemandTask> GetODSubjectLines failed, return value 0x%08lx", hr);
        if (SUCCEEDED(hr)) {
            std::wstring objects = WideText(strObjects), extensions = WideText(strExtensions),
                         subjects = WideText(strSubjects);
            // The cookie is received in a local and copied out only on success, so the caller's
            // variable is unchanged after a failure.
            DWORD dwCookie = 0;
            hr = m_pICVXTaskWrapper->StartODTask(block, MARLO_OD_BLOCK_SIZE, objects.data(), extensions.data(),
                                                 subjects.data(), &dwCookie);
            if (FAILED(hr)) {
                PluginTrace("<CMARLOTasks::DoOnDemandTask> StartODTask failed, return value 0x%08lx", hr);
            } else {
                *pdwCookie = dwCookie;
                hr = S_OK;
            }
        }
    }
    PluginTrace("<CMARLOTasks::DoOnDemandTask> END, return value 0x%08lx", hr);
    return hr;
}

// Without a wrapper, meaning before a successful creation in Init, the result is E_UNEXPECTED, as
// in StopTask and GetTaskStatus.
HRESULT CMARLOTasks::FreeCookie(DWORD dwCookie)
{
    HRESULT hr = m_pICVXTaskWrapper ? m_pICVXTaskWrapper->FreeCookie(dwCookie) : E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = S_OK;
    PluginTrace("<CMARLOTasks::FreeCookie> returned 0x%08lx", hr);
    return hr;
}

HRESULT CMARLOTasks::GetTaskStatus(DWORD dwCookie, DWORD* pdwStatus)
{
    // The output is cleared before the wrapper is asked, so after any later failure the caller
    // sees 0 and not an old status.
    if (!pdwStatus) return E_POINTER;
    *pdwStatus = 0;
    HRESULT hr = E_UNEXPECTED;
    if (m_pICVXTaskWrapper) {
        DWORD dwStatus = 0;
        hr = m_pICVXTaskWrapper->GetTaskStatus(dwCookie, &dwStatus);
        if (SUCCEEDED(hr)) {
            *pdwStatus = dwStatus;
            hr = S_OK;
        }
    }
    PluginTrace("<CMARLOTasks::GetTaskStatus> returned 0x%08lx", hr);
    return hr;
}

// Only stops the task; the cookie is given back separately through FreeCookie.
HRESULT CMARLOTasks::StopTask(DWORD dwCookie)
{
    HRESULT hr = m_pICVXTaskWrapper ? m_pICVXTaskWrapper->StopTask(dwCookie) : E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = S_OK;
    PluginTrace("<CMARLOTasks::StopTask> returned 0x%08lx", hr);
    return hr;
}

HRESULT CMARLOTasks::CopyAgentDWORDToRegValue(ULONG c1, ULONG c2, AgentTaskCallback pfn, LPCSTR pszSubkey,
                                              LPCSTR pszValueName, LPCSTR pszSection, LPCSTR pszKey)
{
    if (!m_pICVXTaskWrapper) return E_UNEXPECTED;
    ULONG v = 0;
    // A value the agent cannot give is not an error: the registry keeps what it has and the result
    // is S_FALSE. That passes a FAILED test, so a caller that must know whether something was
    // written has to compare with S_OK.
    if (FAILED(GetMARLODWORDProperty(c1, c2, pfn, pszSection, pszKey, &v))) return S_FALSE;
    std::wstring subkey = WideText(pszSubkey), name = WideText(pszValueName);
    HRESULT hr = m_pICVXTaskWrapper->SetRegDWORDValue(kHklm, subkey.data(), name.data(), v, TRUE);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CMARLOTasks::CopyAgentStringToRegValue(ULONG c1, ULONG c2, AgentTaskCallback pfn, LPCSTR pszSubkey,
                                               LPCSTR pszValueName, LPCSTR pszSection, LPCSTR pszKey)
{
    if (!m_pICVXTaskWrapper) return E_UNEXPECTED;
    CString str;
    // Reports a missing agent value with S_FALSE, as the number version does.
    if (FAILED(GetMARLOStringProperty(c1, c2, pfn, pszSection, pszKey, str))) return S_FALSE;
    std::wstring subkey = WideText(pszSubkey), name = WideText(pszValueName), value = WideText(str);
    HRESULT hr = m_pICVXTaskWrapper->SetRegSTRINGValue(kHklm, subkey.data(), name.data(), value.data(), TRUE);
    return FAILED(hr) ? hr : S_OK;
}

// Fills the same Update key as CMARLOConfig::WriteServerList, but from the "ScheduleDATUpdate"
// section and through the task wrapper, without touching the update properties or the server list.
// The sink refers to locals here, so it is used only within this call.
HRESULT CMARLOTasks::GetDATSettings(ULONG c1, ULONG c2, AgentTaskCallback pfn)
{
    if (!m_pICVXTaskWrapper) return E_UNEXPECTED;
    const char* const kSection = "ScheduleDATUpdate";
    std::wstring key = WideText(CVX_UPDATE_KEY);
    UpdateKeySink sink;
    sink.getString = [&](LPCSTR pszKey, CString& str) { return GetMARLOStringProperty(c1, c2, pfn, kSection, pszKey, str); };
    sink.getDword = [&](LPCSTR pszKey, ULONG* pul) { return GetMARLODWORDProperty(c1, c2, pfn, kSection, pszKey, pul); };
    sink.setString = [&](LPCSTR pszName, LPCSTR pszValue) {
        std::wstring name = WideText(pszName), value = WideText(pszValue);
        HRESULT hr = m_pICVXTaskWrapper->SetRegSTRINGValue(kHklm, key.data(), name.data(), value.data(), TRUE);
        // Clears the wide copy once the write is done and before its memory is released.
        SecureZeroMemory(value.data(), value.size() * sizeof(wchar_t));
        return hr;
    };
    sink.setDword = [&](LPCSTR pszName, ULONG ulValue) {
        std::wstring name = WideText(pszName);
        return m_pICVXTaskWrapper->SetRegDWORDValue(kHklm, key.data(), name.data(), ulValue, TRUE);
    };
    sink.setBinary = [&](LPCSTR pszName, BYTE* pb, DWORD cb) {
        std::wstring name = WideText(pszName);
        return m_pICVXTaskWrapper->SetRegBINARYValue(kHklm, key.data(), name.data(), pb, cb, TRUE);
    };
    sink.agentLibrary = [&] {
        // Loads the library on first need and reuses it afterwards; if loading gave null, the next
        // request tries again. The temporary config object only does the loading. Its handle is
        // then set to null, so this object alone owns the library and frees it in the destructor.
        if (!m_hAgentLibrary) {
            CMARLOConfig loader;
            m_hAgentLibrary = loader.LoadAgentSharedLibrary();
            loader.m_hAgentLibrary = nullptr;  // kept by this object
        }
        return m_hAgentLibrary;
    };
    sink.pszTraceName = "<CMARLOTasks::GetDATSettings>";
    ULONG ulMethod = 0;
    HRESULT hr = GetMARLODWORDProperty(c1, c2, pfn, kSection, "nUpdateMethodType", &ulMethod);
    if (FAILED(hr)) return hr;
    // Written before the shared routine runs; a failure here leaves the rest of the Update key as
    // it was.
    if (FAILED(hr = sink.setString("Source", ulMethod == 1 ? "O" : "W"))) return hr;
    return WriteUpdateKeyFromAgent(sink);
}

// The settings travel through the registry: GetDATSettings must have filled the Update key before
// the task starts, and its failure starts nothing.
HRESULT CMARLOTasks::DoDATTask(ULONG c1, ULONG c2, AgentTaskCallback pfn, DWORD* pdwCookie)
{
    PluginTrace("<CMARLOTasks::DoDATTask> START");
    HRESULT hr;
    if (!pdwCookie) {
        hr = E_POINTER;
    } else if (!m_pICVXTaskWrapper) {
        hr = E_UNEXPECTED;
    } else if (FAILED(hr = GetDATSettings(c1, c2, pfn))) {
        PluginTrace("<CMARLOTasks::DoDATTask> GetDATSettings failed, return value 0x%08lx", hr);
    } else {
        // The block carries no settings, only 1844 zero bytes.
        std::vector<BYTE> block(1844, 0);
        // An empty text in a writable array, because the parameter is an LPWSTR and a literal is
        // constant.
        wchar_t szNone[1] = {0};
        DWORD dwCookie = 0;
        hr = m_pICVXTaskWrapper->StartDATTask(block.data(), DWORD(block.size()), szNone, &dwCookie);
        // As with the on-demand scan, the caller's cookie is set only if the start succeeded.
        if (FAILED(hr)) {
            PluginTrace("<CMARLOTasks::DoDATTask> StartDATTask failed, return value 0x%08lx", hr);
        } else {
            *pdwCookie = dwCookie;
            hr = S_OK;
        }
    }
    PluginTrace("<CMARLOTasks::DoDATTask> END, return value 0x%08lx", hr);
    return hr;
}
