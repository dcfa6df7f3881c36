// Typed reads and writes of the update settings key: see UpdateKey.h.
#include "UpdateKey.h"

#include "CredentialKey.h"
#include "CyclicXorCodec.h"

#include <cstring>

// Moves single registry values between a key the caller has opened and plain C++ types, checking
// size and, where the form needs it, type on the way in. Scrambled values pass through one shared
// codec, so a text must be read back in the same Form it was written in. Apart from that constant
// codec the functions share no state, and they neither open nor close keys.
static_assert(sizeof(CVX_CREDENTIAL_KEY) - 1 == 19, "CVX_CREDENTIAL_KEY must hold 19 characters");

namespace updkey {

namespace {

const CCyclicXorCodec& Codec()
{
    // Built on first use, which C++ does once even when several threads arrive together.
    static const CCyclicXorCodec codec(CVX_CREDENTIAL_KEY);
    return codec;
}

}  // namespace

bool ReadString(HKEY hKey, LPCSTR pszName, std::string& strOut)
{
    char buf[kMaxString + 2] = {};
    // The limit leaves room for 1023 characters and their terminator; a longer value fails the
    // query. The spare last byte of buf ends a 1024-byte value stored without a terminator.
    DWORD dwType = 0, cb = kMaxString + 1;
    if (!hKey || RegQueryValueExA(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(buf), &cb) != ERROR_SUCCESS)
        return false;
    if (dwType != REG_SZ) return false;
    buf[cb < sizeof buf ? cb : sizeof buf - 1] = '\0';
    strOut.assign(buf);
    return true;
}

bool ReadNumber(HKEY hKey, LPCSTR pszName, DWORD& dwOut)
{
    DWORD dwType = 0, dw = 0, cb = sizeof dw;
    if (!hKey || RegQueryValueExA(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(&dw), &cb) != ERROR_SUCCESS)
        return false;
    if (dwType != REG_DWORD || cb != sizeof dw) return false;
    // Assigned only on success, so a default the caller put there survives a false return.
    dwOut = dw;
    return true;
}

// cb is output only: whatever it holds on entry, pOut must have room for kMaxScrambled bytes.
bool ReadBytes(HKEY hKey, LPCSTR pszName, BYTE* pOut, DWORD& cb)
{
    DWORD dwType = 0, cbRead = kMaxScrambled;
    if (!hKey || RegQueryValueExA(hKey, pszName, nullptr, &dwType, pOut, &cbRead) != ERROR_SUCCESS) return false;
    cb = cbRead;
    return true;
}

bool ReadScrambled(HKEY hKey, LPCSTR pszName, Form form, char* pszOut, size_t cchOut)
{
    if (!pszOut || cchOut == 0) return false;
    // Cleared first, so a later false return leaves an empty text rather than old contents.
    pszOut[0] = '\0';
    BYTE buf[kMaxScrambled + 1] = {};
    DWORD dwType = 0, cb = kMaxScrambled;
    if (!hKey || RegQueryValueExA(hKey, pszName, nullptr, &dwType, buf, &cb) != ERROR_SUCCESS) return false;
    if (form == Form::Base64) {
        if (dwType != REG_SZ) return false;
        // A registry string may lack its terminator. buf has one byte beyond the read limit, so
        // index 255 is still inside.
        buf[cb] = 0;
        Codec().DecodeBase64(reinterpret_cast<const char*>(buf), pszOut, cchOut);
    } else {
        Codec().Decode(buf, cb, pszOut, cchOut);
    }
    WipeSecret(buf, sizeof buf);
    return true;
}

LONG WriteString(HKEY hKey, LPCSTR pszName, const std::string& strValue)
{
    // The size of a REG_SZ counts the terminator: "abc" is stored as 4 bytes.
    return RegSetValueExA(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(strValue.c_str()),
                          static_cast<DWORD>(strValue.size() + 1));
}

LONG WriteNumber(HKEY hKey, LPCSTR pszName, DWORD dwValue)
{
    return RegSetValueExA(hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof dwValue);
}

LONG WriteScrambled(HKEY hKey, LPCSTR pszName, Form form, const char* pszText)
{
    if (pszText && std::strlen(pszText) > CCyclicXorCodec::kMaxText) return ERROR_INVALID_PARAMETER;
    LONG lResult;
    if (form == Form::Base64) {
        char szText[CCyclicXorCodec::kMaxBase64] = {};
        Codec().EncodeBase64(pszText, szText, sizeof szText);
        lResult = RegSetValueExA(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(szText),
                                 static_cast<DWORD>(std::strlen(szText) + 1));
        WipeSecret(szText, sizeof szText);
    } else {
        BYTE block[CCyclicXorCodec::kMaxBlock] = {};
        size_t cb = Codec().Encode(pszText, block, sizeof block);
        lResult = RegSetValueExA(hKey, pszName, 0, REG_BINARY, block, static_cast<DWORD>(cb));
        WipeSecret(block, sizeof block);
    }
    return lResult;
}

void WipeSecret(void* p, size_t cb)
{
    // Stores through a volatile pointer must be kept even when the buffer is not read again.
    volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
    while (cb--) *q++ = 0;
}

}  // namespace updkey
