// resutils.dll: the property-list look-ups callers of the cluster API use.
// Values found are copies in LocalAlloc memory that the caller frees with
// LocalFree. Lists are parsed with bounds checks (they come from callers).
#include "PropertyList.h"
// The toolchain's resapi.h spells the convention "_stdcall", which strict
// C++ mode does not define, and names a file-time value type that its
// clusapi.h leaves out (only a look-up we do not offer uses it).
#ifndef _stdcall
#define _stdcall __stdcall
#endif
#include <clusapi.h>
typedef struct CLUSPROP_FILETIME* PCLUSPROP_FILETIME;
#include <resapi.h>
#include <cstring>

using namespace cvxclus;

namespace {

// The named property of a list: 0, ERROR_FILE_NOT_FOUND or ERROR_INVALID_DATA.
DWORD Find(const void* list, DWORD cb, LPCWSTR name, Property& out)
{
    if (!list || !name) return ERROR_INVALID_PARAMETER;
    auto props = ParsePropertyList(std::span<const BYTE>(static_cast<const BYTE*>(list), cb));
    if (!props) return ERROR_INVALID_DATA;
    for (auto& p : *props)
        if (lstrcmpiW(p.name.c_str(), name) == 0) { out = std::move(p); return 0; }
    return ERROR_FILE_NOT_FOUND;
}

BYTE* Copy(const void* data, size_t n)
{
    BYTE* p = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, n ? n : 1));
    if (p && n) std::memcpy(p, data, n);
    return p;
}

} // namespace

DWORD WINAPI ResUtilFindSzProperty(const PVOID pPropertyList, DWORD cbPropertyListSize, LPCWSTR pszPropertyName,
                                   LPWSTR* pszPropertyValue)
{
    Property p;
    if (DWORD e = Find(pPropertyList, cbPropertyListSize, pszPropertyName, p)) return e;
    auto text = PropertyText(p);
    if (!text) return ERROR_INVALID_DATA;
    if (!pszPropertyValue) return 0;
    auto* w = reinterpret_cast<LPWSTR>(Copy(text->c_str(), (text->size() + 1) * sizeof(WCHAR)));
    if (!w) return ERROR_NOT_ENOUGH_MEMORY;
    *pszPropertyValue = w;
    return 0;
}

DWORD WINAPI ResUtilFindBinaryProperty(const PVOID pPropertyList, DWORD cbPropertyListSize, LPCWSTR pszPropertyName,
                                       LPBYTE* pbPropertyValue, LPDWORD pcbPropertyValueSize)
{
    Property p;
    if (DWORD e = Find(pPropertyList, cbPropertyListSize, pszPropertyName, p)) return e;
    if (SyntaxFormat(p.syntax) != CLUSPROP_FORMAT_BINARY) return ERROR_INVALID_DATA;
    if (pbPropertyValue) {
        BYTE* b = Copy(p.data.data(), p.data.size());
        if (!b) return ERROR_NOT_ENOUGH_MEMORY;
        *pbPropertyValue = b;
    }
    if (pcbPropertyValueSize) *pcbPropertyValueSize = static_cast<DWORD>(p.data.size());
    return 0;
}

// Takes one binary value at *ppPropertyList, gives a copy of it (unless it
// equals the old value, which is then given back), and moves the list
// pointer and its remaining size past the value.
DWORD WINAPI ResUtilGetBinaryProperty(LPBYTE* ppbOutValue, LPDWORD pcbOutValueSize, const PCLUSPROP_BINARY pValueStruct,
                                      const LPBYTE pbOldValue, DWORD cbOldValueSize, LPBYTE* ppPropertyList,
                                      LPDWORD pcbPropertyListSize)
{
    if (!ppbOutValue || !pcbOutValueSize || !pValueStruct || !ppPropertyList || !pcbPropertyListSize)
        return ERROR_INVALID_PARAMETER;
    DWORD remaining = *pcbPropertyListSize;
    if (remaining < 8) return ERROR_INVALID_PARAMETER;
    DWORD syntax, length;
    std::memcpy(&syntax, pValueStruct, 4);
    std::memcpy(&length, reinterpret_cast<const BYTE*>(pValueStruct) + 4, 4);
    if (SyntaxFormat(syntax) != CLUSPROP_FORMAT_BINARY) return ERROR_INVALID_PARAMETER;
    DWORD padded = (length + 3) & ~DWORD{3};
    if (length > remaining - 8 || padded > remaining - 8) return ERROR_INVALID_PARAMETER;
    const BYTE* data = reinterpret_cast<const BYTE*>(pValueStruct) + 8;
    if (pbOldValue && cbOldValueSize == length && std::memcmp(pbOldValue, data, length) == 0) {
        *ppbOutValue = pbOldValue;
        *pcbOutValueSize = cbOldValueSize;
    } else {
        BYTE* b = Copy(data, length);
        if (!b) return ERROR_NOT_ENOUGH_MEMORY;
        *ppbOutValue = b;
        *pcbOutValueSize = length;
    }
    *ppPropertyList += 8 + padded;
    *pcbPropertyListSize = remaining - 8 - padded;
    return 0;
}
