// The plug-in's configuration access (see MARLOConfig.h): the callback's
// two-step string read, the property and registry copies, the registry
// reads and the agent's decoder.
#include "MARLOConfig.h"

#include "ConfigRecords.h"
#include "DebugOut.h"
#include "ProcAddress.h"
#include "ProductKey.h"

#include <oleauto.h>

#include <string>
#include <vector>

namespace {

const DWORD kRegisterRead = 0x20019;  // KEY_READ
const ULONG kAgentTextBuffer = 5000;
// The numeric value of HKEY_LOCAL_MACHINE, in the plain DWORD form passed to the wrapper's
// registry calls. ReadRegistryText opens its key directly and uses the real handle instead.
const DWORD kHklm = 0x80000002u;

// An ANSI text as a wide string (null stays null).
class Wide {
public:
    // Converts in two passes: the first call measures, the second fills. The count includes the
    // terminating zero, so "abc" gives n = 4. A conversion that fails still yields an empty text
    // rather than null; get() returns null only for a null input.
    explicit Wide(LPCSTR psz)
    {
        if (!psz) return;
        int n = MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0);
        m_text.assign(size_t(n > 0 ? n : 1), L'\0');
        if (n > 0) MultiByteToWideChar(CP_ACP, 0, psz, -1, m_text.data(), n);
        m_null = false;
    }
    // The pointer belongs to this object. In a call such as f(Wide(psz).get()) the temporary lives
    // until the full expression ends, so the pointer is good for that call but must not be kept
    // after it.
    LPWSTR get() { return m_null ? nullptr : m_text.data(); }

private:
    std::wstring m_text;
    bool m_null = true;
};

// Decides whether a value is left out of the agent read and write traces. The comparison ignores
// case, so a key spelled in another case is withheld too; a null key counts as no password.
bool IsPasswordKey(LPCSTR pszKey)
{
    return pszKey && (_stricmp(pszKey, "szInternetPwd") == 0 || _stricmp(pszKey, "szInternetProxyPwd") == 0 ||
                      _stricmp(pszKey, "szRemotePwd") == 0);
}

// The record classes a list of the configuration may hold (named here, so
// that their classes are registered for the archive in this module too).
bool IsListRecord(const CObject* p)
{
    // IsKindOf also accepts classes derived from these three. A null entry is refused, which
    // matters because an archive can hold null object pointers.
    return p && (p->IsKindOf(RUNTIME_CLASS(CNotifyObject)) || p->IsKindOf(RUNTIME_CLASS(CTrustObject)) ||
                 p->IsKindOf(RUNTIME_CLASS(CScanObject)));
}

// Leaves strOut untouched when it returns FALSE, whether the key cannot be opened, the value is
// missing or its data is longer than 260 bytes.
BOOL ReadRegistryText(LPCSTR pszKey, LPCSTR pszValue, CString& strOut)
{
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, kRegisterRead, &hKey) != ERROR_SUCCESS) return FALSE;
    char buf[261] = "";
    // One byte less than the buffer is offered, because registry data need not end in a zero. With
    // a full 260 bytes the terminator below goes to buf[260], the last element.
    DWORD cb = 260;
    LONG rc = RegQueryValueExA(hKey, pszValue, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb);
    RegCloseKey(hKey);
    if (rc != ERROR_SUCCESS) return FALSE;
    buf[cb < 260 ? cb : 260] = 0;
    strOut = buf;
    return TRUE;
}

}  // namespace

// Must run while COM is still initialized on the thread, since it releases a COM object; RunWith
// in CvxPlug.cpp deletes the bridge before its ComScope ends for this reason. The agent library is
// unloaded here too, so a module handle from LoadAgentSharedLibrary is not to be used after the
// object is gone.
CMARLOConfig::~CMARLOConfig()
{
    if (m_pICVXConfigWrapper) m_pICVXConfigWrapper->Release();
    m_pICVXConfigWrapper = nullptr;
    if (m_hAgentLibrary) FreeLibrary(m_hAgentLibrary);
    m_hAgentLibrary = nullptr;
}

HRESULT CreateServerObject(REFCLSID clsid, DWORD dwClsContext, REFIID iid, void** ppv)
{
    HRESULT hr = CoCreateInstance(clsid, nullptr, dwClsContext, iid, ppv);
    // Only these three codes lead to another activation, and only once: any other failure, or a
    // second one of the same kind, goes back to the caller as it is.
    if (hr == CO_E_SERVER_STOPPING || hr == RPC_E_DISCONNECTED || hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED)) {
        PluginTrace("<CreateServerObject> The server was leaving (0x%08lx): activating again", hr);
        hr = CoCreateInstance(clsid, nullptr, dwClsContext, iid, ppv);
    }
    return hr;
}

// Has to succeed before the property and registry copies can work; without a wrapper they answer
// E_UNEXPECTED. A repeated call releases the earlier wrapper first, so no reference is lost.
HRESULT CMARLOConfig::Init()
{
    PluginTrace("<CMARLOConfig::Init> START");
    if (m_pICVXConfigWrapper) {
        m_pICVXConfigWrapper->Release();
        m_pICVXConfigWrapper = nullptr;
    }
    HRESULT hr = CreateServerObject(CLSID_CVXConfigWrapper, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER |
                                    CLSCTX_REMOTE_SERVER, IID_ICVXConfigWrapper,
                                    reinterpret_cast<void**>(&m_pICVXConfigWrapper));
    if (hr == S_OK) {
        PluginTrace("<CMARLOConfig::Init> CoCreateInstance CLSID_CVXConfigWrapper returned 0x%08lx", hr);
        // Creating the object is only the first half; the wrapper's own Init decides the result.
        // If it fails, the pointer stays in the member and is released by the next Init or by the
        // destructor, so callers must go by the result and not by the pointer.
        hr = m_pICVXConfigWrapper->Init();
        if (SUCCEEDED(hr)) {
            PluginTrace("<CMARLOConfig::Init> m_pICVXConfigWrapper->Init() returned 0x%08lx", hr);
            hr = S_OK;
        }
    } else {
        m_pICVXConfigWrapper = nullptr;
    }
    PluginTrace("<CMARLOConfig::Init> END, return value 0x%08lx", hr);
    return hr;
}

// Writes to *pstrValue only on success, and turns any success code into S_OK. A null BSTR from the
// wrapper reads as an empty text.
HRESULT CMARLOConfig::ReadCVXStringProperty(ULONG ulTag, CString* pstrValue)
{
    HRESULT hr;
    if (!pstrValue) {
        hr = E_POINTER;
    } else if (!m_pICVXConfigWrapper) {
        hr = E_UNEXPECTED;
    } else {
        BSTR bstr = nullptr;
        hr = m_pICVXConfigWrapper->GetStringProperty(ulTag, &bstr);
        if (SUCCEEDED(hr)) {
            *pstrValue = CString(bstr ? bstr : L"");
            PluginTrace("<CMARLOConfig::ReadCVXStringProperty> Read CVX string property id=%d, value=%s", int(ulTag),
                  static_cast<LPCSTR>(*pstrValue));
            hr = S_OK;
        }
        // Reached on failure as well; SysFreeString accepts null, so no test is needed.
        SysFreeString(bstr);
    }
    PluginTrace("<CMARLOConfig::ReadCVXStringProperty> returned 0x%08lx", hr);
    return hr;
}

// Unlike the string read, this clears the output before anything can fail, so after a failure the
// caller finds 0 and not an old value.
HRESULT CMARLOConfig::ReadCVXDWORDProperty(ULONG ulTag, ULONG* pulValue)
{
    HRESULT hr;
    if (!pulValue) {
        hr = E_POINTER;
    } else {
        *pulValue = 0;
        if (!m_pICVXConfigWrapper) {
            hr = E_UNEXPECTED;
        } else {
            DWORD dw = 0;
            hr = m_pICVXConfigWrapper->GetDWORDProperty(ulTag, &dw);
            if (SUCCEEDED(hr)) {
                *pulValue = dw;
                PluginTrace("<CMARLOConfig::ReadCVXDWORDProperty> Read CVX DWORD property id=%d, value=%d", int(ulTag),
                      int(dw));
                hr = S_OK;
            }
        }
    }
    PluginTrace("<CMARLOConfig::ReadCVXDWORDProperty> returned 0x%08lx", hr);
    return hr;
}

HRESULT CMARLOConfig::WriteCVXStringProperty(ULONG ulTag, LPCSTR pszValue)
{
    HRESULT hr;
    if (!m_pICVXConfigWrapper) {
        hr = E_UNEXPECTED;
    } else {
        PluginTrace("<CMARLOConfig::WriteCVXStringProperty> Writing CVX string property %d, value=%s", int(ulTag),
              pszValue ? pszValue : "");
        // A null value is written as an empty text. Because Wide never gives null for a non-null
        // input, a null BSTR here can only mean that memory ran out.
        BSTR bstr = SysAllocString(Wide(pszValue ? pszValue : "").get());
        if (!bstr) {
            hr = E_OUTOFMEMORY;
        } else {
            hr = m_pICVXConfigWrapper->SetStringProperty(ulTag, bstr);
            // An input BSTR stays the caller's under COM rules, so it is freed here whether or not
            // the wrapper took the value.
            SysFreeString(bstr);
            if (SUCCEEDED(hr)) hr = S_OK;
        }
    }
    PluginTrace("<CMARLOConfig::WriteCVXStringProperty> returned 0x%08lx", hr);
    return hr;
}

HRESULT CMARLOConfig::WriteCVXDWORDProperty(ULONG ulTag, ULONG ulValue)
{
    HRESULT hr;
    if (!m_pICVXConfigWrapper) {
        hr = E_UNEXPECTED;
    } else {
        PluginTrace("<CMARLOConfig::WriteCVXDWORDProperty> Writing CVX DWORD property %d, value=%d", int(ulTag), int(ulValue));
        hr = m_pICVXConfigWrapper->SetDWORDProperty(ulTag, ulValue);
        if (SUCCEEDED(hr)) hr = S_OK;
    }
    PluginTrace("<CMARLOConfig::WriteCVXDWORDProperty> returned 0x%08lx", hr);
    return hr;
}

void PluginTrace(LPCSTR pszFormat, ...)
{
    char buf[1024];
    va_list args;
    va_start(args, pszFormat);
    // A line longer than 1023 characters is cut to fit the buffer; long property values may
    // therefore appear shortened in the trace although the value itself is whole.
    vsnprintf(buf, sizeof buf, pszFormat, args);
    va_end(args);
    buf[sizeof buf - 1] = 0;
    CDebugOut::Trace(buf);
}

bool IsAgentPasswordKey(LPCSTR pszKey) { return IsPasswordKey(pszKey); }

// May call the agent twice for one value. The caller must go by the result, because strValue can
// already hold the probe's short text when the second read fails.
HRESULT ReadAgentString(const AgentRead& readValue, LPCSTR pszClass, LPCSTR pszKey, CString& strValue)
{
    HRESULT hr = S_OK;
    char small[2] = {0, 0};
    ULONG cb = 1;
    ULONG ok = readValue(small, MARLO_AGENT_STRING, ULONG_PTR(&cb));
    // A refused probe is an error only if the agent did not raise the count. A failure with a
    // larger count is the normal "buffer too small" answer and leads to the second read; success
    // with a count of at most 1 means the value already fits in the small buffer.
    if (!ok && cb <= 1) {
        hr = E_UNEXPECTED;
    } else {
        small[1] = 0;
        strValue = small;
        if (cb > 1) {
            // The agent may or may not count the terminating zero: one byte more.
            std::vector<char> buf;
            try {
                // For "hello" the agent may report 6 (with the zero) or 5 (without). The buffer
                // then has 7 or 6 bytes while the agent is still told 6 or 5, so the last byte
                // lies beyond what it may fill and is free for the terminator.
                buf.assign(size_t(cb) + 1, '\0');
            } catch (...) {
                hr = E_OUTOFMEMORY;
            }
            if (SUCCEEDED(hr)) {
                if (!readValue(buf.data(), MARLO_AGENT_STRING, ULONG_PTR(&cb))) {
                    hr = E_UNEXPECTED;
                } else {
                    buf.back() = 0;
                    strValue = buf.data();
                }
                // The text may be a password, so the buffer is wiped after a failed read as well.
                // SecureZeroMemory is used because the compiler may drop an ordinary memset on
                // memory about to be freed.
                SecureZeroMemory(buf.data(), buf.size());
            }
        }
        if (SUCCEEDED(hr))
            PluginTrace("<%s::GetMARLOStringProperty> Read MARLO string property id=%s, value=%s", pszClass, pszKey,
                  IsPasswordKey(pszKey) ? "" : static_cast<LPCSTR>(strValue));
    }
    PluginTrace("<%s::GetMARLOStringProperty> Key = %s, returned 0x%08lx", pszClass, pszKey, hr);
    return hr;
}

// Sets *pulValue only when the agent answers; after a failure the caller keeps what it had there,
// which is why the copy methods start from 0.
HRESULT ReadAgentDword(const AgentRead& readValue, LPCSTR pszClass, LPCSTR pszKey, ULONG* pulValue)
{
    HRESULT hr;
    if (!pulValue) {
        hr = E_INVALIDARG;
    } else {
        ULONG value = 0, cb = 4;
        if (!readValue(&value, MARLO_AGENT_DWORD, ULONG_PTR(&cb))) {
            hr = E_UNEXPECTED;
        } else {
            *pulValue = value;
            PluginTrace("<%s::GetMARLODWORDProperty> Read MARLO DWORD property id=%s, value=%d", pszClass, pszKey,
                  int(value));
            hr = S_OK;
        }
    }
    PluginTrace("<%s::GetMARLODWORDProperty> Key = %s, returned 0x%08lx", pszClass, pszKey, hr);
    return hr;
}

HRESULT CMARLOConfig::GetMARLOStringProperty(ULONG ulContext, AgentPropertyCallback pfn, LPCSTR pszSection,
                                             LPCSTR pszKey, CString& strValue)
{
    // The lambda binds context, section and key, leaving ReadAgentString with just data, type and
    // size. It captures by reference, which is fine because it is used only during this call.
    return ReadAgentString([&](void* pData, ULONG ulType, ULONG_PTR ulSize) {
        return pfn(ulContext, pszSection, pszKey, pData, ulType, ulSize);
    }, "CMARLOConfig", pszKey, strValue);
}

HRESULT CMARLOConfig::GetMARLODWORDProperty(ULONG ulContext, AgentPropertyCallback pfn, LPCSTR pszSection,
                                            LPCSTR pszKey, ULONG* pulValue)
{
    return ReadAgentDword([&](void* pData, ULONG ulType, ULONG_PTR ulSize) {
        return pfn(ulContext, pszSection, pszKey, pData, ulType, ulSize);
    }, "CMARLOConfig", pszKey, pulValue);
}

HRESULT CMARLOConfig::SetMARLOStringProperty(ULONG ulContext, AgentPropertyCallback pfn, LPCSTR pszSection,
                                             LPCSTR pszKey, LPCSTR pszValue)
{
    HRESULT hr;
    if (!pszValue) {
        hr = E_INVALIDARG;
    } else {
        PluginTrace("<CMARLOConfig::SetMARLOStringProperty> Writing MARLO string property id=%s, value=%s", pszKey,
              IsPasswordKey(pszKey) ? "" : pszValue);
        // A writable copy; a longer text is cut to what the buffer holds.
        std::vector<char> buf(kAgentTextBuffer, '\0');
        // At most 4999 characters are taken, so the zero-filled buffer always keeps a terminator.
        // A text of 6000 characters is sent as 4999 plus the zero, with a size of 5000, and the
        // result is still S_OK.
        size_t n = strnlen(pszValue, kAgentTextBuffer - 1);
        memcpy(buf.data(), pszValue, n);
        hr = pfn(ulContext, pszSection, pszKey, buf.data(), MARLO_AGENT_STRING, ULONG_PTR(n + 1)) ? S_OK : E_UNEXPECTED;
    }
    PluginTrace("<CMARLOConfig::SetMARLOStringProperty> Key = %s, returned 0x%08lx", pszKey, hr);
    return hr;
}

HRESULT CMARLOConfig::SetMARLODWORDProperty(ULONG ulContext, AgentPropertyCallback pfn, LPCSTR pszSection,
                                            LPCSTR pszKey, ULONG ulValue)
{
    PluginTrace("<CMARLOConfig::SetMARLODWORDProperty> Writing MARLO DWORD property id=%s, value=%d", pszKey, int(ulValue));
    // On a write the size argument is the byte count itself, not the address of one as on a read.
    HRESULT hr = pfn(ulContext, pszSection, pszKey, &ulValue, MARLO_AGENT_DWORD, 4) ? S_OK : E_UNEXPECTED;
    PluginTrace("<CMARLOConfig::SetMARLODWORDProperty> Key = %s, returned 0x%08lx", pszKey, hr);
    return hr;
}

HRESULT CMARLOConfig::CopyStringPropertyToAgent(ULONG ulContext, AgentPropertyCallback pfn, ULONG ulTag,
                                                LPCSTR pszSection, LPCSTR pszKey)
{
    CString strValue;
    HRESULT hr = ReadCVXStringProperty(ulTag, &strValue);
    if (FAILED(hr)) return hr;
    // An empty property is not sent at all and counts as success, so the agent gets no call for
    // that key. CopyRegSTRINGValueToAgent differs: it sends an empty registry text.
    if (strValue.IsEmpty()) return S_OK;
    hr = SetMARLOStringProperty(ulContext, pfn, pszSection, pszKey, strValue);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CMARLOConfig::CopyDWORDPropertyToAgent(ULONG ulContext, AgentPropertyCallback pfn, ULONG ulTag,
                                               LPCSTR pszSection, LPCSTR pszKey)
{
    if (!m_pICVXConfigWrapper) return E_UNEXPECTED;
    ULONG value = 0;
    HRESULT hr = ReadCVXDWORDProperty(ulTag, &value);
    if (SUCCEEDED(hr)) hr = SetMARLODWORDProperty(ulContext, pfn, pszSection, pszKey, value);
    return FAILED(hr) ? hr : S_OK;
}

// The write goes ahead only if the agent gave the number, so a missing value leaves the property
// as it was. The agent's failure is passed on, which stops a caller that chains on the result.
HRESULT CMARLOConfig::CopyAgentDWORDToProperty(ULONG ulContext, AgentPropertyCallback pfn, ULONG ulTag,
                                               LPCSTR pszSection, LPCSTR pszKey)
{
    if (!m_pICVXConfigWrapper) return E_UNEXPECTED;
    ULONG value = 0;
    HRESULT hr = GetMARLODWORDProperty(ulContext, pfn, pszSection, pszKey, &value);
    if (SUCCEEDED(hr)) hr = WriteCVXDWORDProperty(ulTag, value);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CMARLOConfig::CopyAgentStringToProperty(ULONG ulContext, AgentPropertyCallback pfn, ULONG ulTag,
                                                LPCSTR pszSection, LPCSTR pszKey)
{
    if (!m_pICVXConfigWrapper) return E_UNEXPECTED;
    CString strValue;
    HRESULT hr = GetMARLOStringProperty(ulContext, pfn, pszSection, pszKey, strValue);
    if (SUCCEEDED(hr)) hr = WriteCVXStringProperty(ulTag, strValue);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CMARLOConfig::CopyRegSTRINGValueToAgent(ULONG ulContext, AgentPropertyCallback pfn, LPCSTR pszSubkey,
                                                LPCSTR pszValueName, LPCSTR pszSection, LPCSTR pszKey)
{
    if (!m_pICVXConfigWrapper) return E_UNEXPECTED;
    if (!pszSubkey || !pszValueName) return E_POINTER;
    BSTR bstr = nullptr;
    HRESULT hr = m_pICVXConfigWrapper->GetRegSTRINGValue(kHklm, Wide(pszSubkey).get(), Wide(pszValueName).get(), &bstr);
    // Reading and sending are judged differently: a registry value that cannot be read is skipped
    // with S_OK, while an agent that refuses the value makes the copy fail.
    if (FAILED(hr)) return S_OK;  // nothing to send
    CString strValue(bstr ? bstr : L"");
    SysFreeString(bstr);
    hr = SetMARLOStringProperty(ulContext, pfn, pszSection, pszKey, strValue);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CMARLOConfig::CopyRegDWORDValueToAgent(ULONG ulContext, AgentPropertyCallback pfn, LPCSTR pszSubkey,
                                               LPCSTR pszValueName, LPCSTR pszSection, LPCSTR pszKey)
{
    if (!m_pICVXConfigWrapper) return E_UNEXPECTED;
    if (!pszSubkey || !pszValueName) return E_POINTER;
    DWORD value = 0;
    HRESULT hr = m_pICVXConfigWrapper->GetRegDWORDValue(kHklm, Wide(pszSubkey).get(), Wide(pszValueName).get(), &value);
    // As with the string copy, an unreadable value is skipped, so the agent is not sent a 0 that
    // the registry does not hold.
    if (FAILED(hr)) return S_OK;
    hr = SetMARLODWORDProperty(ulContext, pfn, pszSection, pszKey, value);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CMARLOConfig::CopyAgentDWORDToRegValue(ULONG ulContext, AgentPropertyCallback pfn, LPCSTR pszSubkey,
                                               LPCSTR pszValueName, LPCSTR pszSection, LPCSTR pszKey)
{
    if (!m_pICVXConfigWrapper) return E_UNEXPECTED;
    ULONG value = 0;
    // S_FALSE tells that the agent gave no value and the registry was left alone. It passes
    // SUCCEEDED, so a caller that must tell "written" from "not given" has to compare with S_OK.
    // The copies into properties return the failure instead.
    if (FAILED(GetMARLODWORDProperty(ulContext, pfn, pszSection, pszKey, &value))) return S_FALSE;
    HRESULT hr = m_pICVXConfigWrapper->SetRegDWORDValue(kHklm, Wide(pszSubkey).get(), Wide(pszValueName).get(), value, 1);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CMARLOConfig::CopyAgentStringToRegValue(ULONG ulContext, AgentPropertyCallback pfn, LPCSTR pszSubkey,
                                                LPCSTR pszValueName, LPCSTR pszSection, LPCSTR pszKey)
{
    if (!m_pICVXConfigWrapper) return E_UNEXPECTED;
    CString strValue;
    // Same rule as for the number: no text from the agent means S_FALSE and no registry write.
    if (FAILED(GetMARLOStringProperty(ulContext, pfn, pszSection, pszKey, strValue))) return S_FALSE;
    HRESULT hr = m_pICVXConfigWrapper->SetRegSTRINGValue(kHklm, Wide(pszSubkey).get(), Wide(pszValueName).get(),
                                                        Wide(strValue).get(), 1);
    return FAILED(hr) ? hr : S_OK;
}

BOOL CMARLOConfig::GetConfigDir(CString& strDir) { return ReadRegistryText(CVX_PRODUCT_KEY, "ConfigDir", strDir); }

BOOL CMARLOConfig::GetProductVersion(CString& strVersion)
{
    return ReadRegistryText(CVX_PRODUCT_KEY, "ProductVersion", strVersion);
}

BOOL CMARLOConfig::GetAgentInstallPath(CString& strPath)
{
    return ReadRegistryText(MARLO_AGENT_KEY, "Installed Path", strPath);
}

HMODULE CMARLOConfig::LoadAgentSharedLibrary()
{
    // The module is loaded once and kept for the object's life; callers borrow the handle and must
    // not free it. After a failed load the member is still null, so the next call tries again.
    if (m_hAgentLibrary) return m_hAgentLibrary;
    CString strPath;
    if (!GetAgentInstallPath(strPath)) return nullptr;
    // The empty test comes first because the index GetLength() - 1 would be -1 for an empty text.
    // "C:\Agent" and "C:\Agent\" both lead to "C:\Agent\zytshr32.dll".
    if (strPath.IsEmpty() || strPath[strPath.GetLength() - 1] != '\\') strPath += '\\';
    strPath += "zytshr32.dll";
    // With this flag and a full path, Windows looks for the library's own dependencies in the
    // library's folder rather than in that of the host program.
    m_hAgentLibrary = LoadLibraryExA(strPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return m_hAgentLibrary;
}

// The caller owns the returned BSTR and frees it with SysFreeString. Null means no module, no
// text, no "DecodeString" export or no memory for the result.
BSTR CMARLOConfig::DecodeAgentString(HMODULE hModule, LPCSTR pszEncoded)
{
    if (!hModule || !pszEncoded) return nullptr;
    using DecodeFn = ULONG(WINAPI*)(LPCSTR, ULONG, LPSTR, ULONG, ULONG*);
    auto pfn = GetProcAddressAs<DecodeFn>(hModule, "DecodeString");
    if (!pfn) return nullptr;
    const ULONG cchEncoded = ULONG(strlen(pszEncoded));
    // A first guess that usually saves a second call: 10 encoded characters give a capacity of 280
    // and a buffer of 281 bytes. If the decoder then asks for 400, the buffer grows to 401 and the
    // decoding is run again from the start.
    ULONG cbCapacity = 2 * cchEncoded + 260, cbNeeded = 0;
    std::vector<char> buf(cbCapacity + 1, '\0');
    pfn(pszEncoded, cchEncoded, buf.data(), cbCapacity, &cbNeeded);
    if (cbNeeded > cbCapacity) {
        cbCapacity = cbNeeded;
        buf.assign(size_t(cbCapacity) + 1, '\0');
        pfn(pszEncoded, cchEncoded, buf.data(), cbCapacity, &cbNeeded);
    }
    buf.back() = 0;  // the decoder's text ends inside the buffer
    Wide w(buf.data());
    BSTR b = SysAllocString(w.get());
    // Done only after the BSTR has its own copy of the text.
    SecureZeroMemory(buf.data(), buf.size());
    return b;
}

// On success the list owns newly created records, which the caller must delete in the case of a
// CObList. The returns ahead of the load come before the list is touched.
HRESULT ReadListFromMemBlock(IPersistMemory* pBlock, CObject& list)
{
    if (!pBlock) return E_POINTER;
    ULONG cb = 0;
    HRESULT hr = pBlock->GetSizeMax(&cb);
    if (FAILED(hr)) return hr;
    // Checked before the allocation, so a wrong size from the block cannot demand more than 16 MB.
    if (cb > MARLO_MEMBLOCK_MAX) return E_UNEXPECTED;
    // A size of 0 still allocates one byte, which keeps data() a usable pointer for Save.
    std::vector<BYTE> bytes(cb ? cb : 1);
    hr = pBlock->Save(bytes.data(), FALSE, cb);
    // Save must answer exactly S_OK; another success code is turned into E_UNEXPECTED, so that a
    // caller testing FAILED does not take the list as loaded.
    if (hr != S_OK) return FAILED(hr) ? hr : E_UNEXPECTED;
    try {
        // CMemFile only borrows the vector's bytes and does not free them, so the vector has to
        // outlive both the file and the archive.
        CMemFile file(bytes.data(), UINT(cb));
        CArchive ar(&file, CArchive::load);
        list.Serialize(ar);
        // Bytes left over mean the image was not the list's.
        if (ar.GetBytesLeft() != 0) AfxThrowArchiveException(CArchiveException::badIndex);
        ar.Close();
        // The archive can create any serializable class it knows, so a well-formed image may still
        // hold objects of the wrong kind. They are checked here, before a caller casts them. A
        // string list has no objects and skips this step.
        if (auto* pObList = dynamic_cast<CObList*>(&list))
            for (POSITION pos = pObList->GetHeadPosition(); pos;)
                if (!IsListRecord(pObList->GetNext(pos))) AfxThrowArchiveException(CArchiveException::badClass);
    } catch (CException* e) {
        // MFC throws its exceptions as pointers, and the catcher has to release them through
        // Delete.
        e->Delete();
        hr = E_UNEXPECTED;
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    if (FAILED(hr)) {
        // A load can fail halfway with some records already in the list. CObList holds bare
        // pointers and does not delete what they point to, so each record is deleted as it is
        // removed; a CStringList owns its strings, and RemoveAll is enough.
        if (auto* pObList = dynamic_cast<CObList*>(&list)) {
            while (!pObList->IsEmpty()) delete pObList->RemoveHead();
        } else if (auto* pStrings = dynamic_cast<CStringList*>(&list)) {
            pStrings->RemoveAll();
        }
    }
    return hr;
}
