// The Update key's download values from the agent (see UpdateAccounts.h).
#include "UpdateAccounts.h"

#include "Base64.h"
#include "CredentialKey.h"
#include "CyclicXorCodec.h"
#include "MARLOConfig.h"

#include <oleauto.h>

#include <cstring>
#include <string>

namespace {

// A decoded agent password (empty when it cannot be decoded), wiped after use.
struct Secret {
    // Wipes size() characters, so the text must still be held here in full; shortening or clearing
    // it earlier would leave password bytes behind.
    ~Secret() { SecureZeroMemory(text.data(), text.size()); }
    std::string text;
};

// Leaves out empty when the agent library gives no string, so callers see a failed decode and an
// empty password alike.
void Decode(HMODULE hLibrary, const CString& strEncoded, Secret& out)
{
    BSTR b = CMARLOConfig::DecodeAgentString(hLibrary, strEncoded);
    if (!b) return;
    const int n = WideCharToMultiByte(CP_ACP, 0, b, -1, nullptr, 0, nullptr, nullptr);
    // The length of -1 makes n count the terminator: "abc" gives n = 4, and the resize below drops
    // it to 3. A failed conversion gets one zero character and ends up empty.
    out.text.assign(size_t(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, b, -1, out.text.data(), n, nullptr, nullptr);
    out.text.resize(strlen(out.text.c_str()));
    // The wipe comes before SysFreeString because the freed string's memory may be kept and reused
    // with its content intact.
    SecureZeroMemory(b, SysStringByteLen(b));
    SysFreeString(b);
}

// One user and password pair; false when either key is absent.
bool ReadPair(const UpdateKeySink& sink, LPCSTR pszUserKey, LPCSTR pszPwdKey, CString& strUser, Secret& pwd)
{
    CString strEncoded;
    if (FAILED(sink.getString(pszUserKey, strUser)) || FAILED(sink.getString(pszPwdKey, strEncoded))) return false;
    Decode(sink.agentLibrary(), strEncoded, pwd);
    // Even the encoded form is cleared. ReleaseBuffer then measures the zeroed text and sets the
    // length to 0.
    SecureZeroMemory(strEncoded.GetBuffer(0), strEncoded.GetLength());
    strEncoded.ReleaseBuffer();
    return true;
}

// Agent key to a value; a key the agent does not have leaves the value.
HRESULT Copy(const UpdateKeySink& sink, LPCSTR pszKey, LPCSTR pszName, bool bNumber)
{
    // A missing key yields S_FALSE, which passes the caller's FAILED test, so the sequence goes
    // on; only a failed write stops it.
    if (bNumber) {
        ULONG v = 0;
        return FAILED(sink.getDword(pszKey, &v)) ? S_FALSE : sink.setDword(pszName, v);
    }
    CString str;
    return FAILED(sink.getString(pszKey, str)) ? S_FALSE : sink.setString(pszName, str);
}

}  // namespace

// Values written before a failure stay written; nothing is rolled back.
HRESULT WriteUpdateKeyFromAgent(const UpdateKeySink& sink)
{
    const CCyclicXorCodec codec(CVX_CREDENTIAL_KEY);
    HRESULT hr;
    if (FAILED(hr = Copy(sink, "szInternetServer", "DBServer", false))) return hr;
    if (FAILED(hr = Copy(sink, "szInternetPath", "ScriptLoc", false))) return hr;
    {
        CString strUser;
        Secret pwd;
        if (ReadPair(sink, "szInternetUser", "szInternetPwd", strUser, pwd)) {
            // Starts as "" so that an empty password is stored as an empty "bsf" rather than
            // treated as an encoding failure. The encoding is done before "asf" is written, so a
            // refused password leaves the old pair whole.
            char szText[CCyclicXorCodec::kMaxBase64] = "";
            if (!pwd.text.empty() && !codec.EncodeBase64(pwd.text.c_str(), szText, sizeof szText)) {
                PluginTrace("%s the FTP password is too long", sink.pszTraceName);
                return E_INVALIDARG;
            }
            if (FAILED(hr = sink.setString("asf", strUser))) return hr;
            hr = sink.setString("bsf", szText);
            // Wiped before the result is tested, so a failed write clears it too.
            SecureZeroMemory(szText, sizeof szText);
            if (FAILED(hr)) return hr;
        }
    }
    if (FAILED(hr = Copy(sink, "fInternetUseProxy", "Useproxy", true))) return hr;
    if (FAILED(hr = Copy(sink, "szInternetProxyServer", "Ftpproxy", false))) return hr;
    if (FAILED(hr = Copy(sink, "nInternetProxyPort", "Ftpport", true))) return hr;
    {
        CString strUser;
        Secret pwd;
        if (ReadPair(sink, "szInternetProxyUser", "szInternetProxyPwd", strUser, pwd)) {
            // The proxy account as the download library's WENDO_ProxyAuthenticate builds it: Base64 of "user:password".
            char szPlain[256], szAccount[520], szText[CCyclicXorCodec::kMaxBase64];
            int cch = snprintf(szPlain, sizeof szPlain, "%s:%s", LPCSTR(strUser), pwd.text.c_str());
            cch = cch < 0 ? 0 : (cch > 255 ? 255 : cch);
            // The 255 bytes szPlain can hold become 340 Base64 characters, which fit in szAccount.
            Base64Encode(szPlain, size_t(cch), szAccount, sizeof szAccount);
            SecureZeroMemory(szPlain, sizeof szPlain);
            // The account holds at least the ":" ("Og==" in Base64), so it is never empty and a
            // result of 0 can only mean failure.
            const size_t n = codec.EncodeBase64(szAccount, szText, sizeof szText);
            SecureZeroMemory(szAccount, sizeof szAccount);
            if (!n) {
                PluginTrace("%s the proxy account is too long", sink.pszTraceName);
                return E_INVALIDARG;
            }
            hr = sink.setString("Authentication", szText);
            SecureZeroMemory(szText, sizeof szText);
            if (FAILED(hr)) return hr;
        }
    }
    if (FAILED(hr = Copy(sink, "szRemoteDirectory", "SourceDir", false))) return hr;
    CString strUser;
    Secret pwd;
    if (!ReadPair(sink, "szRemoteUser", "szRemotePwd", strUser, pwd)) return S_OK;
    std::uint8_t user[CCyclicXorCodec::kMaxBlock], pass[CCyclicXorCodec::kMaxBlock];
    // Both halves are encoded before either is written, so one that does not fit keeps the other
    // out of the key. These go in as raw bytes through setBinary, without the Base64 step used
    // above.
    const size_t cbUser = codec.Encode(strUser, user, sizeof user), cbPass = codec.Encode(pwd.text.c_str(), pass, sizeof pass);
    if (!cbUser || !cbPass) {
        SecureZeroMemory(pass, sizeof pass);
        PluginTrace("%s the share account is too long", sink.pszTraceName);
        return E_INVALIDARG;
    }
    hr = sink.setBinary("rda", user, DWORD(cbUser));
    if (SUCCEEDED(hr)) hr = sink.setBinary("rdb", pass, DWORD(cbPass));
    SecureZeroMemory(pass, sizeof pass);
    // Any success code from the sink, S_FALSE included, is returned as S_OK.
    return FAILED(hr) ? hr : S_OK;
}
