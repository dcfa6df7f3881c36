// The plug-in's tasks: the on-demand scan's settings from the agent to the
// policy server's task wrapper, and the task followed by its cookie.
#include "MARLOTasks.h"

#include "Base64.h"
#include "CredentialKey.h"
#include "CyclicXorCodec.h"
#include "MARLOConfig.h"
#include "UpdateKey.h"

#include <objbase.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

void PutDword(BYTE* pb, size_t offset, DWORD v) { memcpy(pb + offset, &v, sizeof v); }

std::wstring WideText(const CString& str)
{
    int n = MultiByteToWideChar(CP_ACP, 0, str, str.GetLength(), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    if (n) MultiByteToWideChar(CP_ACP, 0, str, str.GetLength(), w.data(), n);
    return w;
}

const DWORD kHklm = 0x80000002u;

// A decoded agent password (empty when it cannot be decoded), wiped after use.
struct Secret {
    ~Secret() { SecureZeroMemory(text.data(), text.size()); }
    std::string text;
};

void Decode(HMODULE hLibrary, const CString& strEncoded, Secret& out)
{
    BSTR b = CMARLOConfig::DecodeAgentString(hLibrary, strEncoded);
    if (!b) return;
    const int n = WideCharToMultiByte(CP_ACP, 0, b, -1, nullptr, 0, nullptr, nullptr);
    out.text.assign(size_t(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, b, -1, out.text.data(), n, nullptr, nullptr);
    out.text.resize(strlen(out.text.c_str()));
    SecureZeroMemory(b, SysStringByteLen(b));
    SysFreeString(b);
}

}  // namespace

DWORD ScanScopeFromAgent(ULONG ulType)
{
    static const DWORD kScope[] = {0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x20, 0x21, 0x22};
    return ulType < sizeof kScope / sizeof kScope[0] ? kScope[ulType] : 0;
}

DWORD AttachmentActionFromAgent(ULONG ulAction)
{
    static const DWORD kActions[] = {0x40000, 0x80, 0x200, 0x20000, 0x8000};
    return ulAction < 5 ? kActions[ulAction] : 0x40000;
}

DWORD MessageActionFromAgent(ULONG ulAction)
{
    static const DWORD kActions[] = {0x40000, 0x40, 0x400, 0x10000, 0x4000};
    return ulAction < 5 ? kActions[ulAction] : 0x40000;
}

CString JoinScanObjects(const CString& strFolders, const CString& strMailboxes)
{
    CString str = strFolders;
    if (!strFolders.IsEmpty() && !strMailboxes.IsEmpty() && strFolders[strFolders.GetLength() - 1] != ',') str += ',';
    return str + strMailboxes;
}

CMARLOTasks::~CMARLOTasks()
{
    if (m_pICVXTaskWrapper) m_pICVXTaskWrapper->Release();
    if (m_hAgentLibrary) FreeLibrary(m_hAgentLibrary);
}

HRESULT CMARLOTasks::Init(LONG fNeedConfigObject)
{
    PluginTrace("<CMARLOTasks::Init> START");
    if (m_pICVXTaskWrapper) {
        m_pICVXTaskWrapper->Release();
        m_pICVXTaskWrapper = nullptr;
    }
    HRESULT hr = CoCreateInstance(CLSID_CVXTaskWrapper, nullptr, CLSCTX_LOCAL_SERVER, IID_ICVXTaskWrapper,
                                  reinterpret_cast<void**>(&m_pICVXTaskWrapper));
    if (SUCCEEDED(hr)) {
        hr = m_pICVXTaskWrapper->Init(fNeedConfigObject);
        if (FAILED(hr)) {
            m_pICVXTaskWrapper->Release();
            m_pICVXTaskWrapper = nullptr;
        }
    }
    PluginTrace("<CMARLOTasks::Init> END, return value 0x%08lx", hr);
    return hr;
}

HRESULT CMARLOTasks::GetMARLOStringProperty(ULONG c1, ULONG c2, AgentTaskCallback pfn, LPCSTR pszSection,
                                            LPCSTR pszKey, CString& strValue)
{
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

HRESULT CMARLOTasks::GetODSettings(ULONG c1, ULONG c2, AgentTaskCallback pfn, BYTE* pb)
{
    if (!pb) return E_POINTER;
    PluginTrace("<CMARLOTasks::GetODSettings> START");
    memset(pb, 0, MARLO_OD_BLOCK_SIZE);
    HRESULT hr = S_OK;
    ULONG v = 0;
    CString str;
    auto number = [&](LPCSTR pszSection, LPCSTR pszKey) {
        if (SUCCEEDED(hr)) hr = GetMARLODWORDProperty(c1, c2, pfn, pszSection, pszKey, &v);
        return SUCCEEDED(hr);
    };
    if (number("ScheduleOnDemand_MB", "nScanMBType")) PutDword(pb, 268, ScanScopeFromAgent(v));
    if (SUCCEEDED(hr)) hr = GetMARLOStringProperty(c1, c2, pfn, "ScheduleOnDemand_MB", "szODTaskNotify", str);
    if (SUCCEEDED(hr)) {
        // The field holds 263 characters and the zero; a longer text is cut.
        memcpy(pb, LPCSTR(str), std::min<size_t>(size_t(str.GetLength()), 263));
    }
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
    if (SUCCEEDED(hr)) PutDword(pb, 272, dwOptions);
    if (number("ScheduleOnDemand_SO", "nODScanFilesType")) PutDword(pb, 276, v ? 1 : 0);
    if (number("ScheduleOnDemand_SO", "nODScanAction")) {
        PutDword(pb, 280, AttachmentActionFromAgent(v));
        PutDword(pb, 296, 3);
    }
    if (number("ScheduleOnDemand_MS", "fODMSBlockMessages")) PutDword(pb, 300, v ? 1 : 0);
    if (number("ScheduleOnDemand_MS", "fODMSQuarantineMessages")) PutDword(pb, 304, v ? 1 : 0);
    if (number("ScheduleOnDemand_MS", "fODMSScanMessageBodies")) PutDword(pb, 308, v ? 1 : 0);
    if (number("ScheduleOnDemand_MS", "nODMSScanAction")) PutDword(pb, 312, MessageActionFromAgent(v));
    PluginTrace("<CMARLOTasks::GetODSettings> END, return value 0x%08lx", hr);
    return hr;
}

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

HRESULT CMARLOTasks::DoOnDemandTask(ULONG c1, ULONG c2, AgentTaskCallback pfn, DWORD* pdwCookie)
{
    PluginTrace("<CMARLOTasks::DoOnDemandTask> START");
    HRESULT hr = S_OK;
    if (!pdwCookie) {
        hr = E_POINTER;
    } else if (!m_pICVXTaskWrapper) {
        hr = E_UNEXPECTED;
    } else {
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

HRESULT CMARLOTasks::FreeCookie(DWORD dwCookie)
{
    HRESULT hr = m_pICVXTaskWrapper ? m_pICVXTaskWrapper->FreeCookie(dwCookie) : E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = S_OK;
    PluginTrace("<CMARLOTasks::FreeCookie> returned 0x%08lx", hr);
    return hr;
}

HRESULT CMARLOTasks::GetTaskStatus(DWORD dwCookie, DWORD* pdwStatus)
{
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
    if (FAILED(GetMARLOStringProperty(c1, c2, pfn, pszSection, pszKey, str))) return S_FALSE;
    std::wstring subkey = WideText(pszSubkey), name = WideText(pszValueName), value = WideText(str);
    HRESULT hr = m_pICVXTaskWrapper->SetRegSTRINGValue(kHklm, subkey.data(), name.data(), value.data(), TRUE);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CMARLOTasks::GetDATSettings(ULONG c1, ULONG c2, AgentTaskCallback pfn)
{
    if (!m_pICVXTaskWrapper) return E_UNEXPECTED;
    const char* const kSection = "ScheduleDATUpdate";
    std::wstring key = WideText(CVX_UPDATE_KEY);
    auto setString = [&](LPCSTR pszName, const char* pszValue) {
        std::wstring name = WideText(pszName), value = WideText(pszValue);
        HRESULT hr = m_pICVXTaskWrapper->SetRegSTRINGValue(kHklm, key.data(), name.data(), value.data(), TRUE);
        SecureZeroMemory(value.data(), value.size() * sizeof(wchar_t));
        return hr;
    };
    auto setBinary = [&](LPCSTR pszName, BYTE* pb, DWORD cb) {
        std::wstring name = WideText(pszName);
        return m_pICVXTaskWrapper->SetRegBINARYValue(kHklm, key.data(), name.data(), pb, cb, TRUE);
    };
    const CCyclicXorCodec codec(CVX_CREDENTIAL_KEY);
    ULONG ulMethod = 0;
    HRESULT hr = GetMARLODWORDProperty(c1, c2, pfn, kSection, "nUpdateMethodType", &ulMethod);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = setString("Source", ulMethod == 1 ? "O" : "W"))) return hr;
    const struct {
        LPCSTR pszKey, pszValue;
        bool bNumber;
    } kCopies1[] = {{"szInternetServer", "DBServer", false}, {"szInternetPath", "ScriptLoc", false}},
      kCopies2[] = {{"fInternetUseProxy", "Useproxy", true},
                    {"szInternetProxyServer", "Ftpproxy", false},
                    {"nInternetProxyPort", "Ftpport", true}};
    auto copy = [&](const auto& list) {
        for (const auto& c : list) {
            HRESULT h = c.bNumber ? CopyAgentDWORDToRegValue(c1, c2, pfn, CVX_UPDATE_KEY, c.pszValue, kSection, c.pszKey)
                                  : CopyAgentStringToRegValue(c1, c2, pfn, CVX_UPDATE_KEY, c.pszValue, kSection, c.pszKey);
            if (FAILED(h)) return h;
        }
        return S_OK;
    };
    if (FAILED(hr = copy(kCopies1))) return hr;
    HMODULE hLibrary = m_hAgentLibrary;
    auto readPair = [&](LPCSTR pszUserKey, LPCSTR pszPwdKey, CString& strUser, Secret& pwd) {
        CString strEncoded;
        if (FAILED(GetMARLOStringProperty(c1, c2, pfn, kSection, pszUserKey, strUser)) ||
            FAILED(GetMARLOStringProperty(c1, c2, pfn, kSection, pszPwdKey, strEncoded)))
            return false;
        if (!hLibrary) {
            CMARLOConfig loader;
            hLibrary = m_hAgentLibrary = loader.LoadAgentSharedLibrary();
            loader.m_hAgentLibrary = nullptr;  // kept by this object
        }
        Decode(hLibrary, strEncoded, pwd);
        SecureZeroMemory(strEncoded.GetBuffer(0), strEncoded.GetLength());
        strEncoded.ReleaseBuffer();
        return true;
    };
    {
        CString strUser;
        Secret pwd;
        if (readPair("szInternetUser", "szInternetPwd", strUser, pwd)) {
            char szText[CCyclicXorCodec::kMaxBase64];
            if (!pwd.text.empty() && !codec.EncodeBase64(pwd.text.c_str(), szText, sizeof szText)) {
                PluginTrace("<CMARLOTasks::GetDATSettings> the FTP password is too long");
                return E_INVALIDARG;
            }
            if (pwd.text.empty()) szText[0] = 0;
            if (FAILED(hr = setString("asf", strUser))) return hr;
            hr = setString("bsf", szText);
            SecureZeroMemory(szText, sizeof szText);
            if (FAILED(hr)) return hr;
        }
    }
    if (FAILED(hr = copy(kCopies2))) return hr;
    {
        CString strUser;
        Secret pwd;
        if (readPair("szInternetProxyUser", "szInternetProxyPwd", strUser, pwd)) {
            // The proxy account as the download library's WENDO_ProxyAuthenticate builds it: Base64 of "user:password".
            char szPlain[256], szAccount[520], szText[CCyclicXorCodec::kMaxBase64];
            int cch = snprintf(szPlain, sizeof szPlain, "%s:%s", LPCSTR(strUser), pwd.text.c_str());
            cch = cch < 0 ? 0 : (cch > 255 ? 255 : cch);
            Base64Encode(szPlain, size_t(cch), szAccount, sizeof szAccount);
            SecureZeroMemory(szPlain, sizeof szPlain);
            const size_t n = codec.EncodeBase64(szAccount, szText, sizeof szText);
            SecureZeroMemory(szAccount, sizeof szAccount);
            if (!n) {
                PluginTrace("<CMARLOTasks::GetDATSettings> the proxy account is too long");
                return E_INVALIDARG;
            }
            hr = setString("Authentication", szText);
            SecureZeroMemory(szText, sizeof szText);
            if (FAILED(hr)) return hr;
        }
    }
    hr = CopyAgentStringToRegValue(c1, c2, pfn, CVX_UPDATE_KEY, "SourceDir", kSection, "szRemoteDirectory");
    if (FAILED(hr)) return hr;
    CString strUser;
    Secret pwd;
    if (!readPair("szRemoteUser", "szRemotePwd", strUser, pwd)) return S_OK;
    std::uint8_t user[CCyclicXorCodec::kMaxBlock], pass[CCyclicXorCodec::kMaxBlock];
    const size_t cbUser = codec.Encode(strUser, user, sizeof user), cbPass = codec.Encode(pwd.text.c_str(), pass, sizeof pass);
    if (!cbUser || !cbPass) {
        SecureZeroMemory(pass, sizeof pass);
        PluginTrace("<CMARLOTasks::GetDATSettings> the share account is too long");
        return E_INVALIDARG;
    }
    hr = setBinary("rda", user, DWORD(cbUser));
    if (SUCCEEDED(hr)) hr = setBinary("rdb", pass, DWORD(cbPass));
    SecureZeroMemory(pass, sizeof pass);
    return FAILED(hr) ? hr : S_OK;
}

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
        std::vector<BYTE> block(1844, 0);
        wchar_t szNone[1] = {0};
        DWORD dwCookie = 0;
        hr = m_pICVXTaskWrapper->StartDATTask(block.data(), DWORD(block.size()), szNone, &dwCookie);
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
