// The configuration wrapper's registry methods. Every one checks its key
// and its caller first (RegistryAccess.h); keys opened are closed before
// the method returns.
#include "CVXConfigWrapper.h"

#include "RegistryAccess.h"

#include <oleauto.h>

#include <string>
#include <vector>

namespace {

// Owns one registry handle for the length of a method, so an early return still closes it. h stays
// null when nothing was opened, and the destructor then does nothing. Pass it by reference only: a
// copy would hold the same handle and close it a second time.
class Key {
public:
    ~Key()
    {
        if (h) RegCloseKey(h);
    }
    HKEY h = nullptr;
};

// The argument checks shared by every method: the subkey must be named (and
// for writes the value too), then the key must be one the wrapper may reach.
HRESULT CheckArgs(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, bool bWrite, CString& strSubkey,
                  CString& strValue)
{
    // With bWrite false an empty value name passes, and the registry takes it as the key's unnamed
    // default value. A null name fails either way.
    if (!pszwSubkey || !*pszwSubkey || !pszwValueName || (bWrite && !*pszwValueName)) return E_INVALIDARG;
    strSubkey = CString(pszwSubkey);
    strValue = CString(pszwValueName);
    // The converted subkey is the string checked here and opened later, so callers open strSubkey
    // and do not convert pszwSubkey again. The caller check runs only once the key has passed, so
    // a refused key is reported first.
    HRESULT hr = CheckRegistryKey(dwKey, strSubkey);
    if (SUCCEEDED(hr)) hr = CheckCallerAccess();
    return hr;
}

// The checks, then the key opened for reading; strValue is the value's name.
HRESULT OpenForRead(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, CString& strValue, Key& key)
{
    CString strSubkey;
    HRESULT hr = CheckArgs(dwKey, pszwSubkey, pszwValueName, false, strSubkey, strValue);
    if (FAILED(hr)) return hr;
    // Whatever keeps the key from opening, missing or denied, ends as the same error.
    return RegOpenKeyExA(RootKey(dwKey), strSubkey, 0, KEY_READ, &key.h) == ERROR_SUCCESS ? S_OK : REGDB_E_READREGDB;
}

// Makes no checks of its own: the caller must have passed CheckArgs with this strSubkey. With
// fCreate nonzero a missing key is created along with its missing parents; otherwise a missing key
// gives REGDB_E_READREGDB.
HRESULT OpenForWrite(DWORD dwKey, const CString& strSubkey, LONG fCreate, Key& key)
{
    HKEY root = RootKey(dwKey);
    if (fCreate) {
        if (RegCreateKeyExA(root, strSubkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr) != ERROR_SUCCESS)
            return REGDB_E_WRITEREGDB;
        return S_OK;
    }
    return RegOpenKeyExA(root, strSubkey, 0, KEY_WRITE, &key.h) == ERROR_SUCCESS ? S_OK : REGDB_E_READREGDB;
}

}  // namespace

STDMETHODIMP CCVXConfigWrapper::GetRegDWORDValue(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName,
                                                 DWORD* pdwValue)
{
    // Tested here although CheckArgs tests it again, so that a bad name gives E_INVALIDARG even
    // when the result pointer is null as well.
    if (!pszwSubkey || !*pszwSubkey || !pszwValueName) return E_INVALIDARG;
    if (!pdwValue) return E_POINTER;
    *pdwValue = 0;
    CString strValue;
    Key key;
    HRESULT hr = OpenForRead(dwKey, pszwSubkey, pszwValueName, strValue, key);
    if (FAILED(hr)) return hr;
    // The stored type is not asked for. More than four bytes fail the query, and fewer leave the
    // upper bytes of value at zero.
    DWORD value = 0, cb = sizeof value;
    if (RegQueryValueExA(key.h, strValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &cb) != ERROR_SUCCESS)
        return REGDB_E_INVALIDVALUE;
    *pdwValue = value;
    return S_OK;
}

// Asks for the size, then the data, and hands over a BSTR that the caller must free with
// SysFreeString. After the pointer check, a failure leaves the result null.
STDMETHODIMP CCVXConfigWrapper::GetRegSTRINGValue(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName,
                                                  BSTR* pbstrValue)
{
    if (!pszwSubkey || !*pszwSubkey || !pszwValueName) return E_INVALIDARG;
    if (!pbstrValue) return E_POINTER;
    *pbstrValue = nullptr;
    CString strValue;
    Key key;
    HRESULT hr = OpenForRead(dwKey, pszwSubkey, pszwValueName, strValue, key);
    if (FAILED(hr)) return hr;
    DWORD cb = 0;
    if (RegQueryValueExA(key.h, strValue, nullptr, nullptr, nullptr, &cb) != ERROR_SUCCESS) return REGDB_E_INVALIDVALUE;
    // The spare zero bytes end a value stored without a NUL. For "abc" stored with its NUL, cb is
    // 4, the buffer 6 and the text length below 3.
    std::vector<char> buf(cb + 2, '\0');
    DWORD cbRead = cb;
    // A value that grew since the size was asked no longer fits and fails here instead of being
    // cut short.
    if (RegQueryValueExA(key.h, strValue, nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()), &cbRead) !=
        ERROR_SUCCESS)
        return REGDB_E_INVALIDVALUE;
    CString strText(buf.data(), int(strnlen(buf.data(), std::min<size_t>(cbRead, cb))));
    int n = MultiByteToWideChar(CP_ACP, 0, strText, strText.GetLength(), nullptr, 0);
    // An empty text gives n = 0 and still a non-null, empty BSTR.
    BSTR b = SysAllocStringLen(nullptr, UINT(n));
    if (!b) return E_OUTOFMEMORY;
    if (n) MultiByteToWideChar(CP_ACP, 0, strText, strText.GetLength(), b, n);
    *pbstrValue = b;
    return S_OK;
}

// pdwSize goes in as the capacity of pbValue and comes back as the bytes read: 16 in and a 10-byte
// value give 10. A value larger than the buffer gives REGDB_E_INVALIDVALUE with size 0, so the
// needed size is not reported.
STDMETHODIMP CCVXConfigWrapper::GetRegBINARYValue(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName,
                                                  BYTE* pbValue, DWORD* pdwSize)
{
    if (!pszwSubkey || !*pszwSubkey || !pszwValueName) return E_INVALIDARG;
    if (!pbValue || !pdwSize) return E_POINTER;
    const DWORD cbBuffer = *pdwSize;
    *pdwSize = 0;  // nothing read until the read succeeds
    CString strValue;
    Key key;
    HRESULT hr = OpenForRead(dwKey, pszwSubkey, pszwValueName, strValue, key);
    if (FAILED(hr)) return hr;
    DWORD cb = cbBuffer;
    if (RegQueryValueExA(key.h, strValue, nullptr, nullptr, pbValue, &cb) != ERROR_SUCCESS) return REGDB_E_INVALIDVALUE;
    *pdwSize = cb;
    return S_OK;
}

// Both wrappers write through this function, so the checks sit here and not in their methods. They
// come before the open, so a refused call creates no key.
HRESULT PolicySetRegDWORDValue(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, DWORD dwValue, LONG fCreate)
{
    CString strSubkey, strValue;
    HRESULT hr = CheckArgs(dwKey, pszwSubkey, pszwValueName, true, strSubkey, strValue);
    if (FAILED(hr)) return hr;
    Key key;
    hr = OpenForWrite(dwKey, strSubkey, fCreate, key);
    if (FAILED(hr)) return hr;
    if (RegSetValueExA(key.h, strValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof dwValue) !=
        ERROR_SUCCESS)
        return REGDB_E_INVALIDVALUE;
    return S_OK;
}

HRESULT PolicySetRegSTRINGValue(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, LPWSTR pszwValue, LONG fCreate)
{
    CString strSubkey, strValue;
    HRESULT hr = CheckArgs(dwKey, pszwSubkey, pszwValueName, true, strSubkey, strValue);
    if (FAILED(hr)) return hr;
    // Tested after CheckArgs, so a refused key or caller is reported before a missing text.
    if (!pszwValue) return E_INVALIDARG;
    Key key;
    hr = OpenForWrite(dwKey, strSubkey, fCreate, key);
    if (FAILED(hr)) return hr;
    // The wide call keeps characters the ANSI code page lacks. The size is in bytes and counts the
    // NUL: L"abc" gives (3 + 1) * 2 = 8.
    if (RegSetValueExW(key.h, pszwValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszwValue),
                       DWORD((wcslen(pszwValue) + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
        return REGDB_E_INVALIDVALUE;
    return S_OK;
}

HRESULT PolicySetRegBINARYValue(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, BYTE* pbValue, DWORD dwSize,
                                LONG fCreate)
{
    CString strSubkey, strValue;
    HRESULT hr = CheckArgs(dwKey, pszwSubkey, pszwValueName, true, strSubkey, strValue);
    if (FAILED(hr)) return hr;
    // A null pointer with size 0 is accepted and stores an empty value.
    if (!pbValue && dwSize) return E_INVALIDARG;
    Key key;
    hr = OpenForWrite(dwKey, strSubkey, fCreate, key);
    if (FAILED(hr)) return hr;
    if (RegSetValueExW(key.h, pszwValueName, 0, REG_BINARY, pbValue, dwSize) != ERROR_SUCCESS)
        return REGDB_E_INVALIDVALUE;
    return S_OK;
}

STDMETHODIMP CCVXConfigWrapper::SetRegDWORDValue(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, DWORD dwValue,
                                                 LONG fCreate)
{
    return PolicySetRegDWORDValue(dwKey, pszwSubkey, pszwValueName, dwValue, fCreate);
}

STDMETHODIMP CCVXConfigWrapper::SetRegSTRINGValue(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName,
                                                  LPWSTR pszwValue, LONG fCreate)
{
    return PolicySetRegSTRINGValue(dwKey, pszwSubkey, pszwValueName, pszwValue, fCreate);
}

STDMETHODIMP CCVXConfigWrapper::SetRegBINARYValue(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName, BYTE* pbValue,
                                                  DWORD dwSize, LONG fCreate)
{
    return PolicySetRegBINARYValue(dwKey, pszwSubkey, pszwValueName, pbValue, dwSize, fCreate);
}

// CheckArgs is called as for a read, so an empty name is accepted and deletes the key's default
// value. The key itself stays, and a value that does not exist gives REGDB_E_INVALIDVALUE.
STDMETHODIMP CCVXConfigWrapper::DeleteRegValue(DWORD dwKey, LPWSTR pszwSubkey, LPWSTR pszwValueName)
{
    if (!pszwSubkey || !*pszwSubkey || !pszwValueName) return E_INVALIDARG;
    CString strSubkey, strValue;
    HRESULT hr = CheckArgs(dwKey, pszwSubkey, pszwValueName, false, strSubkey, strValue);
    if (FAILED(hr)) return hr;
    Key key;
    if (RegOpenKeyExA(RootKey(dwKey), strSubkey, 0, KEY_ALL_ACCESS, &key.h) != ERROR_SUCCESS)
        return REGDB_E_READREGDB;
    return RegDeleteValueA(key.h, strValue) == ERROR_SUCCESS ? S_OK : REGDB_E_INVALIDVALUE;
}
